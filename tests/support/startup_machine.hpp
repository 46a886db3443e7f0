// A simulated machine with the fake PowerShell of tests/fakes on PATH (its launcher in
// the build's fakes/ folder, through the interpreter the build found): Run values in a
// .reg file, tasks, services and packages in powershell.json, and the fake's run log.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "platform/platform.hpp"
#include "support/machine.hpp"

namespace velundra::test {

inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The machine's Run key of 32-bit programs, as the 64-bit view names it.
inline constexpr const char* kRunKey32 = "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kDataDir = "C:\\Users\\demo\\AppData\\Roaming\\velundra";

// One Run value as a .reg line writes it: a quoted string, or hex(2) for an expand string.
struct RunValue {
  std::string name;
  std::string data;
  bool expand = false;
};

// Runs children as `inner` does, and ends a run of the fake PowerShell as out of time
// (WAIT_TIMEOUT, the child and what it started ended, as the runner's own limit does) as
// soon as the fake says that it hangs: a time limit that passes when the child will never
// answer, however long a loaded machine took to start it. The limit the caller gives still
// applies; a run that does not hang ends as it ends.
class TimeUpWhenTheFakeHangs : public platform::ChildProcess {
 public:
  // `dir` holds one signal file per run.
  TimeUpWhenTheFakeHangs(std::shared_ptr<platform::ChildProcess> inner, std::string dir)
      : inner_(std::move(inner)), dir_(std::move(dir)) {}
  using platform::ChildProcess::run;
  platform::OsResult<platform::ChildResult> run(const std::string& program, const std::vector<std::string>& args,
                                                const std::map<std::string, std::string>& extraEnv,
                                                std::optional<std::chrono::milliseconds> timeout,
                                                const std::atomic<bool>* stop) override;

 private:
  std::shared_ptr<platform::ChildProcess> inner_;
  std::string dir_;
  std::atomic<int> runs_{0};
};

class StartupMachine : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the Run values of both hives into registry/20-run.reg.
  void set_run_values(const std::vector<RunValue>& user, const std::vector<RunValue>& machineValues);
  // Writes the Run values of 32-bit programs (HKLM's WOW6432Node) into registry/21-run32.reg.
  void set_run_values_32(const std::vector<RunValue>& values);
  // Writes powershell.json (tasks, services, packages, failures, ...).
  void set_powershell(const json& state);
  // Adds one failure rule to powershell.json.
  void add_failure(const json& rule);
  void set_admin(bool admin);
  // Writes machine.json and installs the stand-in (call after the setters of the machine).
  void install() { machine.install(); }
  // Hides the fake: "powershell" is then not found.
  void remove_powershell_from_path();

  // What the registry holds in a Run key now: (name, text, type) in key order. The 32-bit
  // view of HKLM is the Run key of 32-bit programs.
  std::vector<std::tuple<std::string, std::string, uint32_t>> run_key(
      platform::Hive hive, platform::RegView view = platform::RegView::Native64);
  // The fake's runs so far, each {"script": id, "env": {...}, "pid": n}.
  std::vector<json> runs() const;
  // The script ids of the runs so far.
  std::vector<std::string> run_scripts() const;
  json powershell_state() const;

  TempMachine machine;
  json psState = json::object();

 private:
  std::string savedPath_;
};

}  // namespace velundra::test
