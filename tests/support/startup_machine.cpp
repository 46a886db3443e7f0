#include "support/startup_machine.hpp"

#include "base/text.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace velundra::test {
namespace {

std::string reg_quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string reg_expand(const std::string& s) {
  std::string out = "hex(2):";
  const std::u16string units = utf8_to_utf16(s) + u'\0';
  char buf[8];
  for (size_t i = 0; i < units.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%s%02x,%02x", i ? "," : "", units[i] & 0xFF, units[i] >> 8);
    out += buf;
  }
  return out;
}

std::string reg_block(const std::string& key, const std::vector<RunValue>& values) {
  std::string text = "[" + key + "]\r\n";
  for (const auto& v : values) text += reg_quote(v.name) + "=" + (v.expand ? reg_expand(v.data) : reg_quote(v.data)) + "\r\n";
  return text + "\r\n";
}

}  // namespace

platform::OsResult<platform::ChildResult> TimeUpWhenTheFakeHangs::run(
    const std::string& program, const std::vector<std::string>& args, const std::map<std::string, std::string>& extraEnv,
    std::optional<std::chrono::milliseconds> timeout, const std::atomic<bool>* stop) {
  const std::string signal = dir_ + "/hang-" + std::to_string(::getpid()) + "-" + std::to_string(++runs_);
  std::remove(signal.c_str());
  std::map<std::string, std::string> env = extraEnv;
  env["VELUNDRA_FAKE_HANG_FILE"] = signal;
  std::atomic<bool> done{false}, ended{false};
  // The fake's pid leads the child's process group (the runner starts every child so).
  std::thread watcher([&] {
    while (!done) {
      std::ifstream in(signal);
      std::string line;
      if (std::getline(in, line) && !in.eof()) {
        const pid_t pid = static_cast<pid_t>(std::stol(line));
        ended = ::kill(-pid, SIGKILL) == 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto result = inner_->run(program, args, env, timeout, stop);
  done = true;
  watcher.join();
  std::remove(signal.c_str());
  if (ended) return fail(platform::os_error(platform::winerr::kWaitTimeout));
  return result;
}

void StartupMachine::SetUp() {
  machine.standard_user();
  const char* path = std::getenv("PATH");
  savedPath_ = path ? path : "/usr/bin:/bin";
  ::setenv("PATH", (std::string(VELUNDRA_FAKES_DIR) + ":" + savedPath_).c_str(), 1);
  set_powershell(psState);
}

void StartupMachine::TearDown() { ::setenv("PATH", savedPath_.c_str(), 1); }

void StartupMachine::remove_powershell_from_path() { ::setenv("PATH", savedPath_.c_str(), 1); }

void StartupMachine::set_run_values(const std::vector<RunValue>& user, const std::vector<RunValue>& machineValues) {
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
  if (!user.empty()) text += reg_block(std::string("HKEY_CURRENT_USER\\") + kRunKey, user);
  if (!machineValues.empty()) text += reg_block(std::string("HKEY_LOCAL_MACHINE\\") + kRunKey, machineValues);
  machine.write_reg("20-run.reg", text);
}

void StartupMachine::set_run_values_32(const std::vector<RunValue>& values) {
  machine.write_reg("21-run32.reg", "Windows Registry Editor Version 5.00\r\n\r\n" +
                                        reg_block(std::string("HKEY_LOCAL_MACHINE\\") + kRunKey32, values));
}

void StartupMachine::set_powershell(const json& state) {
  psState = state;
  std::ofstream out(machine.root() + "/powershell.json", std::ios::binary | std::ios::trunc);
  out << to_pretty(psState);
}

void StartupMachine::add_failure(const json& rule) {
  json state = powershell_state();
  if (!state.contains("failures")) state["failures"] = json::array();
  state["failures"].push_back(rule);
  set_powershell(state);
}

void StartupMachine::set_admin(bool admin) { machine.config()["isAdmin"] = admin; }

std::vector<std::tuple<std::string, std::string, uint32_t>> StartupMachine::run_key(platform::Hive hive,
                                                                                  platform::RegView view) {
  std::vector<std::tuple<std::string, std::string, uint32_t>> out;
  auto key = platform::registry().open(hive, kRunKey, view);
  if (!key) return out;
  for (const auto& v : key->values()) out.emplace_back(v.name, platform::reg_string(v).value_or("?"), v.type);
  return out;
}

std::vector<json> StartupMachine::runs() const {
  std::vector<json> out;
  std::ifstream in(machine.root() + "/powershell-log.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(json::parse(line));
  }
  return out;
}

std::vector<std::string> StartupMachine::run_scripts() const {
  std::vector<std::string> ids;
  for (const auto& r : runs()) ids.push_back(r["script"].is_null() ? "?" : r["script"].get<std::string>());
  return ids;
}

json StartupMachine::powershell_state() const {
  std::ifstream in(machine.root() + "/powershell.json");
  std::stringstream ss;
  ss << in.rdbuf();
  return json::parse(ss.str());
}

}  // namespace velundra::test
