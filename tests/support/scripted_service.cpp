#include "support/scripted_service.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>

#include "base/text.hpp"
#include "support/piped_child.hpp"

namespace velundra::test {

ScriptedService::ScriptedService(const std::string& script, const std::vector<std::string>& extraArgs) {
  // A service that died must fail the test, not kill the test process.
  ::signal(SIGPIPE, SIG_IGN);
  const std::string path = std::string(VELUNDRA_SOURCE_DIR) + "/tests/fakes/" + script;
  // The interpreter the build found, never what PATH holds: a wrapper found earlier on
  // PATH can take seconds to start.
  std::vector<std::string> words = {VELUNDRA_PYTHON, "-u", path};
  for (size_t i = 0; i < extraArgs.size(); ++i) {
    words.push_back(extraArgs[i]);
    if (extraArgs[i] == "--host" && i + 1 < extraArgs.size()) host_ = extraArgs[i + 1];
  }
  const PipedChild child = spawn_piped(std::move(words), environment_with({}));
  pid_ = child.pid;
  toChild_ = child.in;
  fromChild_ = child.out;
  const auto first = parse_json_strict(read_line());
  if (!first.ok() || !first->contains("port")) throw std::runtime_error("the fake service did not name its port");
  port_ = (*first)["port"].get<int>();
}

ScriptedService::~ScriptedService() {
  if (toChild_ >= 0) ::close(toChild_);  // the service stops at the end of its input
  if (fromChild_ >= 0) ::close(fromChild_);
  if (pid_ > 0) {
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      ::usleep(20000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string ScriptedService::base_url() const { return "http://" + host_ + ":" + std::to_string(port_); }

std::string ScriptedService::read_line() {
  // Past the longest wait a control command asks for (a minute): the bound only ends a test
  // whose fake never answers, however busy the machine is.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  for (;;) {
    const size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("the fake service did not answer");
    pollfd p{fromChild_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::read(fromChild_, buf, sizeof buf);
    if (n <= 0) throw std::runtime_error("the fake service ended");
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

json ScriptedService::control(const json& command) {
  const std::string line = to_compact(command) + "\n";
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(toChild_, line.data() + done, line.size() - done);
    if (n <= 0) throw std::runtime_error("the fake service does not listen");
    done += static_cast<size_t>(n);
  }
  auto answer = parse_json_strict(read_line());
  if (!answer.ok()) throw std::runtime_error("unreadable answer of the fake service: " + answer.error());
  if (answer->contains("error")) throw std::runtime_error("the fake service refused: " + to_compact(*answer));
  return *answer;
}

void ScriptedService::script(const std::vector<json>& replies, const json& otherwise) {
  json command = json::object();
  command["op"] = "script";
  command["replies"] = replies;
  if (!otherwise.is_null()) command["otherwise"] = otherwise;
  control(command);
}

json ScriptedService::requests() { return control({{"op", "requests"}})["requests"]; }

void ScriptedService::clear_requests() { control({{"op", "clear"}}); }

std::optional<std::string> ScriptedService::header(const json& request, const std::string& name) {
  for (const auto& h : request["headers"]) {
    if (ascii_lower(h[0].get<std::string>()) == ascii_lower(name)) return h[1].get<std::string>();
  }
  return std::nullopt;
}

}  // namespace velundra::test
