// The startup scan and the three commands, end to end over the fake PowerShell.
#include <gtest/gtest.h>

#include "startup/scan.hpp"
#include "support/startup_machine.hpp"

namespace velundra::startup {
namespace {

using test::RunValue;
using test::StartupMachine;

StartupItem run_item(const std::string& name, const std::string& command,
                     StartupSource source = StartupSource::RegistryRun) {
  StartupItem item;
  item.source = source;
  item.name = name;
  item.command = command;
  return item;
}

TEST(StartupLinking, TheProgramKeyOfACommand) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"\"C:\\Program Files\\Tool\\Tool.EXE\" --tray", "tool"},
      {"\"C:\\Program Files\\Tool\\tool.exe", "tool"},
      // Only ".exe" and ".EXE" are taken off.
      {"C:\\Program Files (x86)\\Tunely\\Tunely.Exe -min", "tunely.exe"},
      {"  %LOCALAPPDATA%\\app\\run.cmd /x ", "run.cmd"},
      {"C:/tools/sync.exe", "sync"},
      {"C:\\工具\\云盘.exe", "云盘"},
      {"\"\"", std::nullopt},
      {"   ", std::nullopt},
      {"C:\\dir\\.exe", std::nullopt},
  };
  for (const auto& [command, key] : cases) EXPECT_EQ(program_key(command), key) << command;
}

TEST(StartupLinking, RunAndFolderItemsGetTheNameOfTheProgramTheyStart) {
  std::vector<StartupItem> items = {
      run_item("Same", "\"C:\\Tools\\Same.exe\" --tray"),
      run_item("Music.lnk", "C:\\Program Files\\Tunely\\tunely.exe", StartupSource::StartupFolder),
      run_item("TOOLPRO", "C:\\x\\toolpro.exe"),
      run_item("Mixed", "C:\\m\\Mixed.exe"),
      run_item("Twice", "C:\\twice.exe"),
      run_item("Same service", "same", StartupSource::Service),
      run_item("Same task", "C:\\Tools\\Same.exe", StartupSource::ScheduledTask),
  };
  const std::vector<ProgramNames> programs = {
      {"Alpha Twice", "twice.exe", std::nullopt},
      {"Beta Twice", "TWICE.EXE", std::nullopt},
      {"Mixed Case", "Mixed.Exe", std::nullopt},
      {"Same Tool", "same.EXE", std::nullopt},
      {"ToolPro", "ToolPro.exe", std::nullopt},
      {"Tunely Music", std::nullopt, "C:\\Program Files\\Tunely"},
  };
  link_startup_items(items, programs);
  EXPECT_EQ(items[0].friendlyName, "Same Tool");
  EXPECT_EQ(items[1].friendlyName, "Tunely Music") << "through the install folder's name";
  EXPECT_FALSE(items[2].friendlyName) << "the item already bears the program's name";
  EXPECT_FALSE(items[3].friendlyName) << "an ending in mixed case stays in the index key";
  EXPECT_EQ(items[4].friendlyName, "Alpha Twice") << "the first program keeps its key";
  EXPECT_FALSE(items[5].friendlyName);
  EXPECT_FALSE(items[6].friendlyName);
}

TEST(StartupLinking, SortedBySourceNameThenLowerCaseName) {
  std::vector<StartupItem> items = {
      run_item("b", "", StartupSource::StartupFolder), run_item("Zed", "", StartupSource::RegistryRun),
      run_item("svc", "", StartupSource::Service),     run_item("alpha", "", StartupSource::RegistryRun),
      run_item("pkg", "", StartupSource::PackagedStartupTask), run_item("\\t", "", StartupSource::ScheduledTask),
      run_item("ALPHA", "", StartupSource::RegistryRun),
  };
  items[6].id = "second";
  sort_startup_items(items);
  std::vector<std::string> names;
  for (const auto& i : items) names.push_back(i.name);
  EXPECT_EQ(names, (std::vector<std::string>{"pkg", "alpha", "ALPHA", "Zed", "\\t", "svc", "b"}));
  EXPECT_EQ(items[2].id, "second") << "equal keys keep their order";
}

class StartupScanTest : public StartupMachine {
 protected:
  void add_program(const std::string& sub, const std::string& name, const std::string& icon, const std::string& folder) {
    uninstall_ += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + sub + "]\r\n" +
                  "\"DisplayName\"=\"" + name + "\"\r\n\"DisplayIcon\"=\"" + icon + "\"\r\n\"InstallLocation\"=\"" +
                  folder + "\"\r\n\r\n";
    machine.write_reg("30-uninstall.reg", "Windows Registry Editor Version 5.00\r\n\r\n" + uninstall_);
  }
  std::string uninstall_;
};

TEST_F(StartupScanTest, EverySourceWithCoverageCountsAndLinkedNames) {
  set_run_values({{"云盘", "\"C:\\Apps\\CloudBox\\cloudbox.exe\" --autostart"}, {"Tray", "C:\\t\\tray.exe"}},
                 {{"Panel", "\"C:\\Program Files\\SoundWorks\\SoundWorks.exe\" /s"}});
  add_program("CloudBox", "CloudBox 云盘", "C:\\\\Apps\\\\CloudBox\\\\cloudbox.exe,0", "C:\\\\Apps\\\\CloudBox");
  add_program("SoundWorks", "SoundWorks Audio", "C:\\\\Program Files\\\\SoundWorks\\\\sw.exe", "C:\\\\Program Files\\\\SoundWorks");
  machine.write("C:\\Users\\demo\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\便签.lnk", "L");
  set_powershell({
      {"tasks", {{{"path", "\\"}, {"name", "Off"}, {"triggers", {"Logon"}}, {"execute", "panel.exe"}, {"state", "Disabled"}}}},
      {"services", {{{"name", "Sync"}, {"displayName", "Sync"}, {"startType", "Automatic"}, {"status", "Running"}}}},
      {"packages", {{{"name", "A"}, {"packageFullName", "A.Startup_1_x64__z"}}}},
  });
  install();
  const StartupScan scan = scan_startup_items(system_folders(), test::kDataDir);
  std::vector<std::tuple<std::string, bool, uint64_t>> coverage;
  for (const auto& c : scan.coverage) coverage.emplace_back(c.source, c.available, c.count);
  EXPECT_EQ(coverage, (std::vector<std::tuple<std::string, bool, uint64_t>>{{"registryRun:user", true, 2},
                                                                            {"registryRun:machine", true, 1},
                                                                            {"startupFolder", true, 1},
                                                                            {"scheduledTask", true, 1},
                                                                            {"service", true, 1},
                                                                            {"packagedStartupTask", true, 1}}));
  std::vector<std::string> ids;
  for (const auto& i : scan.items) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"packagedStartupTask:user:A.Startup_1_x64__z", "registryRun:machine:Panel",
                                           "registryRun:user:Tray", "registryRun:user:云盘", "scheduledTask:machine:\\Off",
                                           "service:machine:Sync", "startupFolder:user:便签.lnk"}));
  EXPECT_EQ(scan.items[1].friendlyName, "SoundWorks Audio") << "through the install folder";
  EXPECT_EQ(scan.items[3].friendlyName, "CloudBox 云盘") << "through the executable";
  EXPECT_FALSE(scan.items[2].friendlyName);
  EXPECT_FALSE(scan.items[4].friendlyName) << "tasks are never linked";
  EXPECT_EQ(scan.enabledCount, 6u);
  EXPECT_EQ(scan.disabledCount, 1u);
  EXPECT_FALSE(scan.isAdmin);
  const json j = startup_scan_json(scan);
  EXPECT_EQ(j["coverage"][0], json::parse(R"({"source":"registryRun:user","available":true,"note":null,"count":2})"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"items", "coverage", "scannedAtMs", "elapsedMs", "isAdmin", "enabledCount",
                                            "disabledCount"}));
}

TEST_F(StartupScanTest, WithoutPowerShellTheFoldersAreStillListed) {
  machine.write("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Tool.lnk", "L");
  install();
  remove_powershell_from_path();
  const StartupScan scan = scan_startup_items(system_folders(), test::kDataDir);
  ASSERT_EQ(scan.coverage.size(), 6u);
  for (const auto& c : scan.coverage) {
    if (c.source == "startupFolder") {
      EXPECT_TRUE(c.available);
      EXPECT_EQ(c.count, 1u);
      EXPECT_FALSE(c.note);
    } else {
      EXPECT_FALSE(c.available) << c.source;
      EXPECT_EQ(c.note, "shell_unavailable") << c.source;
      EXPECT_EQ(c.count, 0u) << c.source;
    }
  }
  ASSERT_EQ(scan.items.size(), 1u);
  EXPECT_EQ(scan.items[0].id, "startupFolder:machine:Tool.lnk");
  EXPECT_EQ(scan.enabledCount + scan.disabledCount, 1u);
}

TEST_F(StartupScanTest, TheCommandsChangeAndRestoreThroughTheDispatcher) {
  set_run_values({{"Tray", "C:\\t\\tray.exe"}}, {{"Panel", "panel.exe"}});
  install();
  test::TestShell shell;
  shell.setup();
  auto scan = shell.invoke("scan_startup", {{"token", nullptr}});
  ASSERT_TRUE(scan.ok) << scan.text;
  EXPECT_EQ(scan.value()["items"].size(), 2u);

  auto off = shell.invoke("set_startup_state", {{"itemId", "registryRun:user:Tray"}, {"enable", false}});
  ASSERT_TRUE(off.ok) << off.text;
  EXPECT_EQ(off.value()["item"]["configuredState"], "disabled");
  EXPECT_EQ(off.value()["backups"], 1);
  auto back = shell.invoke("restore_startup_item", {{"itemId", "registryRun:user:Tray"}});
  ASSERT_TRUE(back.ok) << back.text;
  EXPECT_EQ(back.value(), json::parse(R"({"item":{"id":"registryRun:user:Tray","source":"registryRun","name":"Tray",
      "command":"C:\\t\\tray.exe","configuredState":"enabled","runtimeState":"unknown","controlCapability":"disable",
      "scope":"user","trust":"从修改前的备份恢复。","requiresAdmin":false,"friendlyName":null},"backups":0})"));
  EXPECT_EQ(run_key(platform::Hive::CurrentUser).size(), 1u);
  auto none = shell.invoke("restore_startup_item", {{"itemId", "registryRun:user:Tray"}});
  EXPECT_EQ(none.value()["code"], "no_backup");
}

}  // namespace
}  // namespace velundra::startup
