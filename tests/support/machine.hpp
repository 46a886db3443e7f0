// Small simulated machines in temporary folders, and a shell that runs commands through
// the real dispatcher and hands back their answers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/host.hpp"
#include "base/json.hpp"
#include "commands.hpp"
#include "platform/platform.hpp"

namespace velundra::test {

// A machine folder under /tmp, removed again at the end of the test. The stand-in
// platform over it is installed as the process's platform by install().
class TempMachine {
 public:
  TempMachine();
  ~TempMachine();
  TempMachine(const TempMachine&) = delete;
  TempMachine& operator=(const TempMachine&) = delete;

  const std::string& root() const { return root_; }
  // machine.json as an object; change it before install().
  json& config() { return config_; }
  // Sets one variable of the machine's environment.
  void set_env(const std::string& name, const std::string& value);
  // The usual profile variables of a user "demo" (USERPROFILE, APPDATA, LOCALAPPDATA, ...).
  void standard_user();

  // The host path of a Windows path on one of the machine's drives (no case matching); the
  // program's folder under ProgramData lies in the machine's admin/ folder, as the
  // stand-in maps it.
  std::string host(const std::string& windowsPath) const;
  // Writes a file at a Windows path, creating its folders; returns the host path.
  std::string write(const std::string& windowsPath, const std::string& bytes = "");
  void mkdir(const std::string& windowsPath);
  // A file of `size` bytes at a Windows path: allocated, or sparse (taking almost nothing
  // on disk). Throws when the host refuses.
  void sized_file(const std::string& windowsPath, uint64_t size, bool allocate = true);
  // Sets the last-write and last-access time (Unix ms) of a host path.
  void set_mtime(const std::string& windowsPath, int64_t unixMs);
  // Writes `bytes` over the file at `offset`, in place, and puts its last-access and
  // last-write times back to the nanosecond, as tools that keep times do: the same file,
  // size and write time, another content (only its change time moves). Throws when the
  // host refuses.
  void rewrite_keeping_times(const std::string& windowsPath, uint64_t offset, const std::string& bytes);
  // Gives a file or folder the creation time (Unix ms) Windows would tell (machine.json's
  // creationTimes); before install().
  void set_created(const std::string& windowsPath, int64_t unixMs);
  bool exists(const std::string& windowsPath) const;
  std::string read(const std::string& windowsPath) const;
  // A symbolic link at a Windows path pointing to a host target.
  void symlink(const std::string& windowsPath, const std::string& hostTarget);
  // Another name (a hard link) at a Windows path for the file at `existingWindowsPath`,
  // creating its folders.
  void hard_link(const std::string& windowsPath, const std::string& existingWindowsPath);
  // Adds a .reg file to the registry folder.
  void write_reg(const std::string& fileName, const std::string& text);

  // Writes machine.json and installs the stand-in over this machine.
  void install();

 private:
  std::string root_;
  json config_ = json::object();
};

// A front end for tests: the real runtime, events recorded, and calls answered in order.
class TestShell : public ShellHost {
 public:
  TestShell();
  ~TestShell() override;

  struct Answer {
    bool ok = false;
    std::string text;  // the reply, or the rejection value as compact JSON
    std::chrono::steady_clock::time_point answeredAt{};
    json value() const;
  };
  struct Event {
    std::string name;
    json payload;
  };

  void emit(const std::string& event, const json& payload) override;
  Runtime& runtime() override { return runtime_; }
  std::optional<std::string> app_data_dir() override;
  void set_app_data_dir(std::optional<std::string> dir) {
    appDataOverride_ = true;
    appData_ = std::move(dir);
  }

  // Runs setup_app once.
  void setup();
  // Dispatches a call and waits for its answer (unknown names are rejected as the shell
  // does). Fails the test after `timeout`.
  Answer invoke(const std::string& name, const json& args = json::object(),
                std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Starts a call and returns at once; wait() collects its answer.
  int start(const std::string& name, const json& args = json::object());
  Answer wait(int callId, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Whether a started call has been answered yet (its answer stays for wait()).
  bool answered(int callId) const;

  std::vector<Event> events() const;

 private:
  class Slot;
  Runtime runtime_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<int, Answer> answers_;
  int nextId_ = 1;
  std::vector<Event> events_;
  bool appDataOverride_ = false;
  std::optional<std::string> appData_;
};

// Unix ms of "now minus n days".
int64_t days_ago_ms(double days);

// `n` bytes that repeat no pattern, the same for the same seed.
std::string random_bytes(size_t n, uint32_t seed);

// Bytes as a .reg file writes binary data: "00,01,ff".
std::string reg_hex(const std::string& bytes);
// A text as a .reg file writes it between quotes: "\" and '"' escaped.
std::string reg_quoted(std::string_view text);

}  // namespace velundra::test
