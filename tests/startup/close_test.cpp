// Closing the program while startup items are read or changed: the PowerShell run under way
// is ended, no further one is started, and what a change did is found on the next start.
// A front end killed outright takes its PowerShell with it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/runtime.hpp"
#include "startup/backups.hpp"
#include "startup/change.hpp"
#include "startup/scan.hpp"
#include "support/piped_child.hpp"
#include "support/startup_machine.hpp"

namespace velundra::startup {
namespace {

using test::StartupMachine;

class StartupClose : public StartupMachine {
 protected:
  void SetUp() override {
    StartupMachine::SetUp();
    signal_ = machine.root() + "/hangs";
    ::setenv("VELUNDRA_FAKE_HANG_FILE", signal_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VELUNDRA_FAKE_HANG_FILE");
    StartupMachine::TearDown();
  }

  // The pid of the first run that said it hangs, waiting for its word (never a time).
  pid_t hung_pid() const {
    for (;;) {
      std::ifstream in(signal_);
      std::string line;
      if (std::getline(in, line) && !in.eof()) return static_cast<pid_t>(std::stol(line));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Runs `job` as a job of a runtime that is asked to close once a PowerShell says it
  // hangs; the pid of that PowerShell.
  template <class Job>
  pid_t close_when_it_hangs(Job job) {
    std::remove(signal_.c_str());
    std::atomic<bool> stopping{false};
    pid_t hung = 0;
    std::thread closer([&] {
      hung = hung_pid();
      stopping = true;
    });
    {
      detail::JobOfRuntime running(&stopping);
      job();
    }
    closer.join();
    return hung;
  }

  std::string signal_;
};

// Every reader's script hangs. Once the first run says it hangs, the program closes: that
// run is ended and the scan goes on to its end without starting another run; the script
// sources read as not available.
TEST_F(StartupClose, DuringAScanTheRunUnderWayEndsAndNoOtherStarts) {
  add_failure({{"script", "*"}, {"mode", "hang"}});
  install();
  StartupScan scan;
  close_when_it_hangs([&] { scan = scan_startup_items(system_folders(), test::kDataDir); });
  EXPECT_EQ(runs().size(), 1u) << "no run was started after the close";
  size_t unavailable = 0;
  for (const auto& c : scan.coverage) {
    if (!c.available) {
      ++unavailable;
      EXPECT_EQ(c.note, "shell_unavailable") << c.source;
    }
  }
  EXPECT_EQ(unavailable, 6u) << "the three Run keys, the tasks, the services and the packages";
}

// The change's PowerShell hangs, before or after it made the change, and the program
// closes: the change ends without a read-back or a roll-back (each would wait as long
// again), its record stays pending with what was asked, and the next scan reads the item as
// the machine holds it: still switched on, or switched off and listed from its record.
TEST_F(StartupClose, DuringAChangeItEndsAndTheNextScanReadsTheItemAsItIs) {
  struct Case {
    const char* what;
    const char* mode;
    bool made;
  };
  for (const Case& c : {Case{"closed before the change was made", "hang", false},
                        Case{"closed after the change was made", "hang_after", true}}) {
    std::filesystem::remove(machine.root() + "/registry/zz-powershell.reg");
    std::filesystem::remove_all(machine.root() + "/drives/C/Users/demo/AppData/Roaming/velundra");
    set_run_values({{"Tray", "tray.exe"}}, {});
    set_powershell(json::object());
    add_failure({{"script", "remove-run"}, {"mode", c.mode}});
    install();
    auto items = read_run_key_items("HKCU", "user");
    ASSERT_TRUE(items.ok()) << c.what;
    std::filesystem::remove(machine.root() + "/powershell-log.jsonl");
    AppResult<StartupItem> changed = err("none", "");
    const pid_t hung =
        close_when_it_hangs([&] { changed = change_startup_item(*items, test::kDataDir, "registryRun:user:Tray", false); });
    ASSERT_FALSE(changed.ok()) << c.what;
    EXPECT_EQ(changed.error().code, "shell_unavailable") << c.what;
    EXPECT_EQ(changed.error().message,
              "程序正在关闭，这次修改没有等到结束：它可能已经改了，也可能没改。下次打开后请重新扫描看看这一项现在的状态。")
        << c.what;
    EXPECT_EQ(run_scripts(), std::vector<std::string>{"remove-run"}) << c.what << ": nothing ran after the close";
    EXPECT_EQ(::kill(hung, 0), -1) << c.what << ": the hung PowerShell still runs";

    const auto records = load_startup_backups(test::kDataDir);
    ASSERT_EQ(records.size(), 1u) << c.what;
    EXPECT_EQ(records[0].itemId, "registryRun:user:Tray") << c.what;
    EXPECT_EQ(records[0].previousState, "enabled") << c.what;
    EXPECT_FALSE(records[0].restoredAtMs.has_value()) << c.what << ": the record stays pending";

    // The next start: no failure any more, a scan of the machine as it is.
    set_powershell(json::object());
    const StartupScan next = scan_startup_items(system_folders(), test::kDataDir);
    const StartupItem* tray = nullptr;
    for (const auto& item : next.items) {
      if (item.id == "registryRun:user:Tray") tray = &item;
    }
    ASSERT_NE(tray, nullptr) << c.what;
    EXPECT_EQ(tray->configuredState, c.made ? "disabled" : "enabled") << c.what;
    EXPECT_EQ(tray->fromBackup, c.made) << c.what;
    EXPECT_TRUE(tray->hasBackup) << c.what << ": the change can be undone from its record";
  }
}

// A front end killed outright (no close at all) while its startup scan waits for a
// PowerShell that never answers: the PowerShell ends too, shown by the end of the process
// itself (a pidfd turns readable when it ends), not by a time.
TEST_F(StartupClose, AKilledFrontEndsPowerShellEndsWithIt) {
  add_failure({{"script", "*"}, {"mode", "hang"}});
  install();
  std::remove(signal_.c_str());
  test::PipedChild cli = test::spawn_piped(
      {VELUNDRA_CLI_PATH, "scan_startup"},
      test::environment_with({"VELUNDRA_MACHINE=" + machine.root(), "XDG_CONFIG_HOME=" + machine.root() + "/host-config"}));
  const pid_t hung = hung_pid();
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, hung, 0));
  if (ended < 0) {
    ::kill(cli.pid, SIGKILL);
    cli.wait();
    ::kill(hung, SIGKILL);
    GTEST_SKIP() << "this host has no pidfd_open to watch another process end";
  }
  ASSERT_EQ(::kill(cli.pid, SIGKILL), 0);
  EXPECT_EQ(cli.wait(), -SIGKILL);
  pollfd watch{ended, POLLIN, 0};
  // The bound only keeps a failing run from waiting for ever; a passing one returns as the
  // PowerShell ends.
  const int ready = ::poll(&watch, 1, 120000);
  ::close(ended);
  EXPECT_EQ(ready, 1) << "the PowerShell of the killed front end still runs";
  if (ready != 1) ::kill(hung, SIGKILL);
}

}  // namespace
}  // namespace velundra::startup
