// The fakes start through the interpreter the build found, whatever `python3` PATH holds:
// a version manager's shim first on PATH takes about a second a start, and the tests start
// the fake PowerShell hundreds of times. The program still finds "powershell" on PATH.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "startup/powershell.hpp"
#include "startup/scripts.hpp"
#include "support/scripted_service.hpp"
#include "support/startup_machine.hpp"

namespace velundra::test {
namespace {

class Fakes : public StartupMachine {};

TEST_F(Fakes, StartThroughTheBuildsInterpreterWhateverPathHolds) {
  // A folder first on PATH whose python3 and python only leave a mark and fail.
  const std::string shims = machine.root() + "/shims";
  std::filesystem::create_directories(shims);
  for (const char* name : {"python3", "python"}) {
    const std::string path = shims + "/" + name;
    std::ofstream(path) << "#!/bin/sh\necho \"$0\" >> '" << shims << "/started'\nexit 97\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  set_run_values({{"Tray", "tray.exe"}}, {});
  install();
  ::setenv("PATH", (shims + ":" + std::getenv("PATH")).c_str(), 1);

  auto read = startup::run_powershell(startup::scripts::read_run_values(), {{startup::scripts::kHive, "HKCU"}});
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_NE(read->find("Tray\ttray.exe"), std::string::npos) << *read;
  EXPECT_EQ(run_scripts(), std::vector<std::string>{"read-run"});
  for (const char* script : {"account_service.py", "chat_endpoint.py"}) {
    ScriptedService service(script);  // throws when the service does not start
    EXPECT_GT(service.port(), 0) << script;
  }
  EXPECT_FALSE(std::filesystem::exists(shims + "/started")) << "a fake started through PATH's python3";
}

}  // namespace
}  // namespace velundra::test
