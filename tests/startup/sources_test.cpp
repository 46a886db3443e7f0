// The five source readers over the fake PowerShell and the machine's startup folders.
#include <gtest/gtest.h>

#include "startup/items.hpp"
#include "support/startup_machine.hpp"

namespace velundra::startup {
namespace {

using test::RunValue;
using test::StartupMachine;

// Tests how the startup readers turn a simulated machine and fake PowerShell output into
// StartupItem lists, plus the line parser beneath them. Each fixture test stages registry exports,
// files or cmdlet JSON through `machine`, set_powershell or set_run_values, then calls install()
// before its first read. Readers return a result whose ok() and error() are checked before it is
// dereferenced. In every case shown, an item id is source, scope and name joined by colons, so the
// scope keeps same-named entries apart.
class StartupSources : public StartupMachine {};

// The input mixes CRLF and LF endings, blank and whitespace-only lines, a line that opens with a
// tab, percent escapes and a final line with no ending.
TEST(ScriptLines, SplitTrimAndDecodeEachField) {
  const auto rows = parse_script_lines(
      "\xEF\xBB\xBF"
      "first\tC:\\a.exe /s\tString\r\n"
      "\r\n   \r\n"
      "tab%09name\t%25APPDATA%25\\b.exe\r\n"
      "\tno name\r\n"
      "%20edge%20\tline%0Abreak\n"
      "lonely");
  // Four rows, not five: blank lines vanish, and so does the line whose first field is empty.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"first", "C:\\a.exe /s", "String"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"tab\tname", "%APPDATA%\\b.exe"}));
  // The decoded spaces survive, so trimming acts on the raw text. The decoded %0A stays inside the
  // field instead of splitting the line.
  EXPECT_EQ(rows[2], (std::vector<std::string>{" edge ", "line\nbreak"}));
  EXPECT_EQ(rows[3], (std::vector<std::string>{"lonely"}));
}

TEST_F(StartupSources, RunKeysGiveOneItemPerNamedValue) {
  // Three Run keys are exported: HKCU with a default value, a quoted path, an empty string and an
  // expand-string, then native HKLM and the WOW6432Node key, which both reuse the name "Same".
  machine.write_reg("20-run.reg",
                    "Windows Registry Editor Version 5.00\r\n\r\n"
                    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n"
                    "@=\"C:\\\\default.exe\"\r\n"
                    "\"Same\"=\"\\\"C:\\\\Tools\\\\same.exe\\\" --tray\"\r\n"
                    "\"Empty\"=\"\"\r\n"
                    "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n\r\n"
                    "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n"
                    "\"Same\"=\"C:\\\\machine.exe\"\r\n\r\n"
                    "[HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n"
                    "\"Same\"=\"C:\\\\Program Files (x86)\\\\same32.exe\"\r\n"
                    "\"Old32\"=\"old32.exe\"\r\n");
  install();
  auto user = read_run_key_items("HKCU", "user");
  ASSERT_TRUE(user.ok()) << user.error();
  ASSERT_EQ(user->size(), 3u) << "the default value gives no item";
  // Items keep file order, so 0 is Same, 1 is Empty and 2 is Expand.
  const StartupItem& same = (*user)[0];
  EXPECT_EQ(same.id, "registryRun:user:Same");
  // The .reg escaping is undone, leaving literal quotes and single backslashes.
  EXPECT_EQ(same.command, "\"C:\\Tools\\same.exe\" --tray");
  // A user-scope Run item reports enabled, an unknown runtime state and a disable capability. It
  // needs no admin, has a null friendlyName and all backup and missing flags false.
  EXPECT_EQ(startup_item_json(same),
            json::parse(R"({"id":"registryRun:user:Same","source":"registryRun","name":"Same",
              "command":"\"C:\\Tools\\same.exe\" --tray","configuredState":"enabled","runtimeState":"unknown",
              "controlCapability":"disable","scope":"user","trust":"来自注册表启动项，停用前先确认是不是你要用的软件。",
              "requiresAdmin":false,"friendlyName":null,"fromBackup":false,"hasBackup":false,"programMissing":false})"));
  EXPECT_EQ((*user)[1].command, "");
  EXPECT_EQ((*user)[2].command, "%A%") << "environment references stay unexpanded";
  EXPECT_EQ((*user)[2].valueKind, RunValueKind::ExpandString);
  EXPECT_EQ((*user)[0].valueKind, RunValueKind::String);

  auto hklm = read_run_key_items("HKLM", "machine");
  ASSERT_TRUE(hklm.ok());
  ASSERT_EQ(hklm->size(), 1u);
  EXPECT_EQ((*hklm)[0].id, "registryRun:machine:Same");
  // Unlike user scope, the machine scope needs admin.
  EXPECT_TRUE((*hklm)[0].requiresAdmin);

  // The Run key of 32-bit programs is a scope of its own, read apart from the native one.
  auto wow = read_run_key_items("HKLM32", "machine32");
  ASSERT_TRUE(wow.ok()) << wow.error();
  ASSERT_EQ(wow->size(), 2u);
  EXPECT_EQ((*wow)[0].id, "registryRun:machine32:Same");
  EXPECT_EQ((*wow)[0].command, "C:\\Program Files (x86)\\same32.exe");
  EXPECT_EQ((*wow)[0].scope, "machine32");
  EXPECT_TRUE((*wow)[0].requiresAdmin);
  EXPECT_EQ((*wow)[1].id, "registryRun:machine32:Old32");
}

// With nothing staged, an absent key reads as success with zero items, not as an error.
TEST_F(StartupSources, AMissingRunKeyIsAnEmptyList) {
  install();
  auto r = read_run_key_items("HKLM", "machine");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->empty());
}

TEST_F(StartupSources, StartupFoldersListFilesButNotFoldersOrDesktopIni) {
  const std::string user = "C:\\Users\\demo\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
  const std::string common = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
  // DESKTOP.INI is uppercase yet still skipped, so the name match ignores case. The subfolder and
  // the link to a folder give no items either.
  machine.write(user + "\\DESKTOP.INI", "[.ShellClassInfo]");
  machine.mkdir(user + "\\Sub");
  machine.write(user + "\\网盘.lnk", "L");
  machine.symlink(user + "\\Linked", machine.host("C:\\Users\\demo"));
  machine.write(common + "\\Tool.lnk", "L");
  install();
  const auto items = read_startup_folder_items(startup_folders(system_folders()));
  // Only the two .lnk files count, with the user folder listed before the common one.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "startupFolder:user:网盘.lnk");
  EXPECT_EQ(items[0].command, user + "\\网盘.lnk");
  // Folder items carry no control capability, and only the common folder needs admin.
  EXPECT_EQ(items[0].controlCapability, "none");
  EXPECT_FALSE(items[0].requiresAdmin);
  EXPECT_EQ(items[1].id, "startupFolder:machine:Tool.lnk");
  EXPECT_TRUE(items[1].requiresAdmin);
}

TEST_F(StartupSources, TasksServicesAndPackagesAsTheirCmdletsReportThem) {
  set_powershell({
      {"tasks",
       {{{"path", "\\Vendor\\"}, {"name", "Ready"}, {"triggers", {"Logon"}}, {"execute", "C:\\up.exe"},
         {"arguments", "/q"}, {"state", "Ready"}},
        {{"path", "\\"}, {"name", "Off"}, {"triggers", {"Boot"}}, {"execute", "off.exe"}, {"state", "Disabled"}},
        {{"path", "\\"}, {"name", "Busy"}, {"triggers", {"Daily", "Logon"}}, {"state", "Running"}},
        {{"path", "\\"}, {"name", "Daily only"}, {"triggers", {"Daily"}}, {"execute", "d.exe"}, {"state", "Ready"}}}},
      {"services",
       {{{"name", "Spooler"}, {"displayName", "Print Spooler"}, {"startType", "Automatic"}, {"status", "Running"}},
        {{"name", "Pause"}, {"displayName", "暂停的服务"}, {"startType", "Automatic"}, {"status", "Paused"}},
        {{"name", "Manual"}, {"displayName", "Manual"}, {"startType", "Manual"}, {"status", "Running"}}}},
      {"packages",
       {{{"name", "Vendor.Chat"}, {"packageFullName", "Vendor.ChatStartup_1.0_x64__8wekyb"}},
        {{"name", "Vendor.Mail"}, {"packageFullName", "Vendor.Mail_1.0_x64__8wekyb"}},
        {{"name", "Other.autostart"}, {"packageFullName", "Other.autostart_2.1_x64__abc"}}}},
  });
  install();
  auto tasks = read_scheduled_task_items();
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  // "Daily only" is dropped and Busy is kept, so a task counts only when some trigger is Logon or
  // Boot.
  ASSERT_EQ(tasks->size(), 3u);
  // The name is path plus task name. The command is execute and arguments joined by a space, or
  // empty when execute is absent. Disabled maps to configured disabled, Ready to idle and Running
  // to running.
  const std::tuple<std::string, std::string, std::string, std::string> wantTasks[] = {
      {"\\Vendor\\Ready", "C:\\up.exe /q", "enabled", "idle"},
      {"\\Off", "off.exe", "disabled", "idle"},
      {"\\Busy", "", "enabled", "running"},
  };
  for (size_t i = 0; i < tasks->size(); ++i) {
    const auto& t = (*tasks)[i];
    EXPECT_EQ(std::tie(t.name, t.command, t.configuredState, t.runtimeState), wantTasks[i]);
    EXPECT_EQ(t.id, "scheduledTask:machine:" + t.name);
    EXPECT_TRUE(t.requiresAdmin);
  }

  auto services = read_service_items();
  ASSERT_TRUE(services.ok()) << services.error();
  // The Manual service is left out; only Automatic start types are listed.
  ASSERT_EQ(services->size(), 2u);
  EXPECT_EQ((*services)[0].id, "service:machine:Spooler");
  EXPECT_EQ((*services)[0].name, "Print Spooler");
  // The display name becomes the item name, while the service name serves as the command.
  EXPECT_EQ((*services)[0].command, "Spooler");
  EXPECT_EQ((*services)[0].runtimeState, "running");
  EXPECT_EQ((*services)[1].name, "暂停的服务");
  // A Paused status is reported as stopped.
  EXPECT_EQ((*services)[1].runtimeState, "stopped");

  auto packages = read_packaged_app_items();
  ASSERT_TRUE(packages.ok()) << packages.error();
  // Vendor.Mail is dropped. The kept packages carry "Startup" or "autostart" in their full name,
  // and the id uses that full name.
  ASSERT_EQ(packages->size(), 2u);
  EXPECT_EQ((*packages)[0].id, "packagedStartupTask:user:Vendor.ChatStartup_1.0_x64__8wekyb");
  EXPECT_EQ((*packages)[0].controlCapability, "none");
  EXPECT_FALSE((*packages)[0].requiresAdmin);
  EXPECT_EQ((*packages)[1].name, "Other.autostart_2.1_x64__abc");
}

TEST_F(StartupSources, LineEndsAndFailuresOfTheRun) {
  set_run_values({{"One", "1.exe"}, {"Two", "2.exe"}}, {});
  // psState is copied so that lineEnd can change between two reads of the same values.
  json state = psState;
  state["lineEnd"] = "lf";
  set_powershell(state);
  install();
  auto lf = read_run_key_items("HKCU", "user");
  ASSERT_TRUE(lf.ok());
  state["lineEnd"] = "crlf";
  // install() is not called again here, so the fake's new state takes effect on the next call.
  set_powershell(state);
  auto crlf = read_run_key_items("HKCU", "user");
  ASSERT_TRUE(crlf.ok());
  ASSERT_EQ(lf->size(), 2u);
  ASSERT_EQ(crlf->size(), 2u);
  // Checking the last item catches a trailing carriage return left on the final line under CRLF.
  EXPECT_EQ((*lf)[1].command, (*crlf)[1].command);
  EXPECT_EQ((*crlf)[1].command, "2.exe");

  // The injected failure makes the read-run script fail, and the reader passes the mode string
  // through as its error.
  add_failure({{"script", "read-run"}, {"mode", "access_denied"}});
  auto denied = read_run_key_items("HKCU", "user");
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error(), "access_denied");
}

}  // namespace
}  // namespace velundra::startup
