// Closing the program during a startup scan: the PowerShell run under way is ended, and no
// further one is started.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "app/runtime.hpp"
#include "startup/scan.hpp"
#include "support/startup_machine.hpp"

namespace velundra::startup {
namespace {

using test::StartupMachine;

class StartupScanStop : public StartupMachine {};

// Every reader's script hangs. Once the first run says it hangs (its own word, not a
// time), the stop request is set: that run is ended and the scan goes on to its end
// without starting another run; the script sources read as not available.
TEST_F(StartupScanStop, TheRunUnderWayEndsAndNoOtherStarts) {
  add_failure({{"script", "*"}, {"mode", "hang"}});
  install();
  const std::string signal = machine.root() + "/hangs";
  std::remove(signal.c_str());
  ::setenv("VELUNDRA_FAKE_HANG_FILE", signal.c_str(), 1);
  std::atomic<bool> stopping{false};
  std::thread watcher([&] {
    for (;;) {
      std::ifstream in(signal);
      std::string line;
      if (std::getline(in, line) && !in.eof()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stopping = true;
  });
  StartupScan scan;
  {
    detail::JobOfRuntime job(&stopping);
    scan = scan_startup_items(system_folders(), test::kDataDir);
  }
  watcher.join();
  ::unsetenv("VELUNDRA_FAKE_HANG_FILE");
  EXPECT_EQ(runs().size(), 1u) << "no run was started after the stop request";
  size_t unavailable = 0;
  for (const auto& c : scan.coverage) {
    if (!c.available) {
      ++unavailable;
      EXPECT_EQ(c.note, "shell_unavailable") << c.source;
    }
  }
  EXPECT_EQ(unavailable, 6u) << "the three Run keys, the tasks, the services and the packages";
}

}  // namespace
}  // namespace velundra::startup
