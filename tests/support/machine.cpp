#include "support/machine.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "app/system_folders.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "commands.hpp"
#include "platform/posix/standin.hpp"

namespace velundra::test {
namespace fs = std::filesystem;

// mkdtemp replaces the trailing XXXXXX in the buffer itself, which is why it gets tmpl.data(); the
// folder it makes is unique and readable by the owner only. drives/C is made at once so that C:
// maps somewhere even before any drive config is given.
TempMachine::TempMachine() {
  std::string tmpl = (fs::temp_directory_path() / "velundra-test-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  root_ = made;
  fs::create_directories(root_ + "/drives/C");
  // Keep the data-protection key of tests inside the machine's folder, away from the user's.
  ::setenv("XDG_CONFIG_HOME", (root_ + "/host-config").c_str(), 1);
}

// Only the error_code overloads are used, so nothing thrown can leave the destructor.
TempMachine::~TempMachine() {
  std::error_code ec;
  // Links and read-only files must not stop the clean-up.
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(root_, ec);
}

// The environment object is made on the first call; a second call with the same name replaces the
// value.
void TempMachine::set_env(const std::string& name, const std::string& value) {
  if (!config_.contains("environment")) config_["environment"] = json::object();
  config_["environment"][name] = value;
}

void TempMachine::standard_user() {
  set_env("USERPROFILE", "C:\\Users\\demo");
  set_env("APPDATA", "C:\\Users\\demo\\AppData\\Roaming");
  set_env("LOCALAPPDATA", "C:\\Users\\demo\\AppData\\Local");
  set_env("SystemDrive", "C:");
  set_env("SystemRoot", "C:\\Windows");
  set_env("ProgramData", "C:\\ProgramData");
  set_env("ProgramFiles", "C:\\Program Files");
  set_env("ProgramW6432", "C:\\Program Files");
  set_env("ProgramFiles(x86)", "C:\\Program Files (x86)");
  set_env("USERNAME", "demo");
  set_env("COMPUTERNAME", "DEMO-PC");
  set_env("TEMP", "C:\\Users\\demo\\AppData\\Local\\Temp");
  set_env("TMP", "C:\\Users\\demo\\AppData\\Local\\Temp");
}

// A path under the admin folder, compared without case, goes below root/admin:
// "C:\ProgramData\com.velundra.cleaner\a\b.db" gives root/admin/a/b.db. Other paths go below their
// drive's folder: "d:\Games\x.exe" gives root/drives/D/Games/x.exe, or the folder
// config_["drives"]["D"] names.
std::string TempMachine::host(const std::string& windowsPath) const {
  const winpath::Components c = winpath::split(winpath::normalize_path(windowsPath));
  // The administrators' folder under the machine's ProgramData (which the environment
  // does not move) stands in a folder of the machine's own.
  const winpath::Components admin = winpath::split("C:\\ProgramData\\com.velundra.cleaner");
  if (c.parts.size() >= admin.parts.size() && ascii_lower(c.prefix) == ascii_lower(admin.prefix) &&
      std::equal(admin.parts.begin(), admin.parts.end(), c.parts.begin(),
                 [](const std::string& a, const std::string& b) { return ascii_lower(a) == ascii_lower(b); })) {
    std::string out = root_ + "/admin";
    for (size_t i = admin.parts.size(); i < c.parts.size(); ++i) out += "/" + c.parts[i];
    return out;
  }
  std::string letter = c.prefix.substr(0, 1);
  for (char& ch : letter) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string out = root_ + "/drives/" + letter;
  if (config_.contains("drives") && config_["drives"].contains(letter)) {
    const std::string d = config_["drives"][letter].get<std::string>();
    // A drive folder that starts with '/' is taken as an absolute host path; anything else is
    // relative to the root.
    out = d[0] == '/' ? d : root_ + "/" + d;
  }
  for (const auto& p : c.parts) out += "/" + p;
  return out;
}

// The file is truncated, so writing again replaces the old contents rather than appending.
std::string TempMachine::write(const std::string& windowsPath, const std::string& bytes) {
  const std::string h = host(windowsPath);
  fs::create_directories(fs::path(h).parent_path());
  std::ofstream out(h, std::ios::binary | std::ios::trunc);
  out << bytes;
  return h;
}

// write() first makes the file (empty, truncated) and its folders, so open needs no O_CREAT.
// posix_fallocate returns an error number while ftruncate returns -1, and the single rc != 0 test
// catches both. ftruncate only extends the length, which leaves the file sparse.
void TempMachine::sized_file(const std::string& windowsPath, uint64_t size, bool allocate) {
  const std::string h = write(windowsPath);
  const int fd = ::open(h.c_str(), O_WRONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + h);
  const int rc = allocate ? ::posix_fallocate(fd, 0, static_cast<off_t>(size)) : ::ftruncate(fd, static_cast<off_t>(size));
  ::close(fd);
  if (rc != 0) throw std::runtime_error("cannot size " + h);
}

void TempMachine::mkdir(const std::string& windowsPath) { fs::create_directories(host(windowsPath)); }

// Both times get the same value, split into seconds and nanoseconds: 1500 ms gives tv_sec 1 and
// tv_nsec 500000000. AT_SYMLINK_NOFOLLOW sets a link's own times, not its target's.
void TempMachine::set_mtime(const std::string& windowsPath, int64_t unixMs) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = unixMs / 1000;
  times[0].tv_nsec = times[1].tv_nsec = (unixMs % 1000) * 1000000;
  ::utimensat(AT_FDCWD, host(windowsPath).c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The times are read before the write. The stream lives in its own scope so that it is flushed and
// closed before utimensat; a flush after the restore would move the write time again. in|out opens
// without truncating and fails on a missing file.
void TempMachine::rewrite_keeping_times(const std::string& windowsPath, uint64_t offset, const std::string& bytes) {
  const std::string path = host(windowsPath);
  struct stat before{};
  if (::stat(path.c_str(), &before) != 0) throw std::runtime_error("stat " + path);
  {
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("rewrite " + path);
  }
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + path);
}

// operator[] creates creationTimes on first use. The key is the Windows path exactly as given, not
// normalized.
void TempMachine::set_created(const std::string& windowsPath, int64_t unixMs) {
  config_["creationTimes"][windowsPath] = unixMs;
}

// lstat counts a link whose target is missing as existing.
bool TempMachine::exists(const std::string& windowsPath) const {
  struct stat st{};
  return ::lstat(host(windowsPath).c_str(), &st) == 0;
}

// A missing or empty file reads as an empty string.
std::string TempMachine::read(const std::string& windowsPath) const {
  std::ifstream in(host(windowsPath), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// hostTarget is written into the link verbatim, not mapped; a relative target resolves from the
// link's own folder.
void TempMachine::symlink(const std::string& windowsPath, const std::string& hostTarget) {
  const std::string h = host(windowsPath);
  fs::create_directories(fs::path(h).parent_path());
  fs::create_symlink(hostTarget, h);
}

// Both paths are mapped; create_hard_link throws when the existing file is missing.
void TempMachine::hard_link(const std::string& windowsPath, const std::string& existingWindowsPath) {
  const std::string h = host(windowsPath);
  fs::create_directories(fs::path(h).parent_path());
  fs::create_hard_link(host(existingWindowsPath), h);
}

// Each file name is its own file in registry/; the same name overwrites it.
void TempMachine::write_reg(const std::string& fileName, const std::string& text) {
  fs::create_directories(root_ + "/registry");
  std::ofstream out(root_ + "/registry/" + fileName, std::ios::binary | std::ios::trunc);
  out << text;
}

void TempMachine::install() {
  {
    std::ofstream out(root_ + "/machine.json", std::ios::binary | std::ios::trunc);
    out << to_pretty(config_);
  }
  auto p = platform::standin::make_standin(root_);
  if (!p.ok()) throw std::runtime_error(p.error());
  platform::install(std::move(p).value());
}

// ---- TestShell ----

class TestShell::Slot : public Resolver {
 public:
  // Resolver handed to the dispatcher for one call id; it only keeps a raw pointer to its shell.
  Slot(TestShell* shell, int id) : shell_(shell), id_(id) {}
  void resolve(std::string replyJson) override { done(true, std::move(replyJson)); }
  void reject(json rejection) override { done(false, to_compact(rejection)); }

 private:
  // The answer is stored under the lock and the waiters are woken after it is released. notify_all
  // is needed because threads waiting for different ids share one condition variable.
  void done(bool ok, std::string text) {
    {
      std::lock_guard lock(shell_->mu_);
      auto& a = shell_->answers_[id_];
      a.ok = ok;
      a.text = std::move(text);
      a.answeredAt = std::chrono::steady_clock::now();
    }
    shell_->cv_.notify_all();
  }
  TestShell* shell_;
  int id_;
};

// The numbers 4 and 8 are passed to Runtime as they stand.
TestShell::TestShell() : runtime_(4, 8) {}

// Shutdown runs in the body, before mu_, cv_ and answers_ are destroyed; runtime_ is declared
// first, so it is destroyed last.
TestShell::~TestShell() { runtime_.shutdown(); }

// A text that does not parse as JSON gives null.
json TestShell::Answer::value() const {
  auto parsed = parse_json_strict(text);
  return parsed.ok() ? *parsed : json(nullptr);
}

void TestShell::emit(const std::string& event, const json& payload) {
  std::lock_guard lock(mu_);
  events_.push_back({event, payload});
}

// Once set_app_data_dir was called, even with nullopt, the host's own folder is no longer
// consulted.
std::optional<std::string> TestShell::app_data_dir() {
  if (appDataOverride_) return appData_;
  return ShellHost::app_data_dir();
}

void TestShell::setup() { setup_app(*this); }

// Ids start at 1 and only grow, taken under the lock so concurrent starts never share one. An
// unknown name is rejected through the same Slot, so wait() still gets an answer. An answer given
// before start returns simply waits in answers_.
int TestShell::start(const std::string& name, const json& args) {
  int id = 0;
  {
    std::lock_guard lock(mu_);
    id = nextId_++;
  }
  Invoke call;
  call.name = name;
  call.args = args;
  call.resolver = std::make_shared<Slot>(this, id);
  if (!dispatch_invoke(*this, call)) ShellHost::reject_unknown(call);
  return id;
}

// The predicate covers answers stored before the wait began. On timeout the failure does not stop
// the test, and the returned text "\"timeout\"" parses through value() to the string "timeout".
// The answer is copied and stays in the map, so waiting twice returns it again.
TestShell::Answer TestShell::wait(int id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return answers_.count(id) > 0; })) {
    ADD_FAILURE() << "call " << id << " was not answered in time";
    return Answer{false, "\"timeout\""};
  }
  return answers_[id];
}

bool TestShell::answered(int id) const {
  std::lock_guard lock(mu_);
  return answers_.count(id) > 0;
}

TestShell::Answer TestShell::invoke(const std::string& name, const json& args, std::chrono::milliseconds timeout) {
  return wait(start(name, args), timeout);
}

std::vector<TestShell::Event> TestShell::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

// 1.5 days subtracts 129600000 ms from now_ms().
int64_t days_ago_ms(double days) { return now_ms() - static_cast<int64_t>(days * 86400000.0); }

// Each byte is the low 8 bits of one mt19937 output; the engine's sequence is fixed by the
// standard, so a seed gives the same bytes everywhere.
std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// a"b\c becomes a\"b\\c.
std::string reg_quoted(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// Each byte gives two lower-case hex digits and a comma, which fit in buf with the terminator. The
// last comma is dropped: "\x00\x01\xff" gives "00,01,ff", and no bytes give "".
std::string reg_hex(const std::string& bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x,", b);
    out += buf;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace velundra::test
