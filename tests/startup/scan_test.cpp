// The startup scan and the three commands, end to end over the fake PowerShell.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "base/winpath.hpp"
#include "startup/scan.hpp"
#include "support/folders.hpp"
#include "support/startup_machine.hpp"

namespace velundra::startup {
namespace {

using platform::Hive;
using test::kDataDir;
using test::RunValue;
using test::StartupMachine;

// Builds a bare item with only its source, name and command set; the id stays empty and every
// other field keeps its default, so tests that need an id or a state set them afterwards (see
// scanned below).
StartupItem run_item(const std::string& name, const std::string& command,
                     StartupSource source = StartupSource::RegistryRun) {
  StartupItem item;
  item.source = source;
  item.name = name;
  item.command = command;
  return item;
}

// The program part of a command line, as these cases expect: a quoted path yields what lies inside
// the quotes, even when the closing quote is missing; an unquoted path keeps its spaces up to the
// end of its file name, so "Program Files (x86)" survives; blanks around the text are trimmed;
// %-references stay unexpanded; a command that is empty, blank or only a pair of quotes yields
// nullopt.
TEST(StartupLinking, TheProgramTextOfACommand) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"\"C:\\Program Files\\Tool\\Tool.EXE\" --tray", "C:\\Program Files\\Tool\\Tool.EXE"},
      {"\"C:\\Program Files\\Tool\\tool.exe", "C:\\Program Files\\Tool\\tool.exe"},
      {"C:\\Program Files (x86)\\Tunely\\Tunely.Exe -min", "C:\\Program Files (x86)\\Tunely\\Tunely.Exe"},
      {"  %LOCALAPPDATA%\\app\\run.cmd /x ", "%LOCALAPPDATA%\\app\\run.cmd"},
      {"C:/tools/sync.exe", "C:/tools/sync.exe"},
      {"C:\\工具\\云盘.exe", "C:\\工具\\云盘.exe"},
      {"toolpro.exe --min", "toolpro.exe"},
      {"\"\"", std::nullopt},
      {"   ", std::nullopt},
  };
  // Each failure is labelled with its command, so one broken case does not hide the others.
  for (const auto& [command, text] : cases) EXPECT_EQ(program_text(command), text) << command;
}

// Each item is named by the program the map names for the file it starts: the program whose
// install folder holds it, whatever another program's executable or folder is called; the one
// a folder on its path names as its own; for a bare file name, the one program with an
// executable of that name.
TEST(StartupLinking, ItemsGetTheNameOfTheProgramTheMapNamesForTheirFile) {
  // The user folders of "demo"; local is its LocalAppData path, used below to put programs and
  // items under that folder.
  const SystemFolders folders = test::user_folders("demo");
  const std::string local = folders.localAppData;
  // Builds one map entry; installFolders and executables are the two keys an item can be matched
  // by, and either may be empty.
  const auto program = [](std::string id, std::string name, std::vector<std::string> installs,
                          std::vector<std::string> exes) {
    MappedProgram p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.installFolders = std::move(installs);
    p.executables = std::move(exes);
    return p;
  };
  // The order of entries matters: the updater entry comes first and carries the executable names
  // Update.exe and launcher.exe, so a match by file name alone would pick it; the expectations
  // show that the install folder holding the file wins over it.
  const ProgramMap map({
      // Listed first, with the executable names of the programs below.
      program("updater", "Updater Pro", {"C:\\Tools\\Updater Pro"}, {"Update.exe", "launcher.exe"}),
      program("same", "Same Tool", {"C:\\Tools\\Same"}, {"same.EXE"}),
      program("tunely", "Tunely Music", {"C:\\Program Files\\Tunely"}, {}),
      program("chat", "Parley Chat", {local + "\\Parley"}, {"Parley.exe"}),
      program("ember", "Ember Quest", {"D:\\Games\\Ember Quest"}, {"launcher.exe"}),
      program("toolpro", "ToolPro", {}, {"ToolPro.exe"}),
      program("alpha", "Alpha Twice", {}, {"twice.exe"}),
      program("beta", "Beta Twice", {}, {"TWICE.EXE"}),
      program("spotlight", "Spotlight Radio", {}, {}),
      // Its name's words are "steam", "exe" and "evil"; the other's "data" and "rescue".
      program("evil", "Steam\u202Eexe.evil", {}, {}),
      program("rescue", "Data Rescue", {}, {}),
  });
  // Each item's expected name sits at the same index in the list below, so the items must keep
  // their order through linking.
  std::vector<StartupItem> items = {
      run_item("Same", "\"C:\\Tools\\Same\\Same.exe\" --tray"),
      run_item("Music.lnk", "C:\\Program Files\\Tunely\\tunely.exe", StartupSource::StartupFolder),
      // Its updater is called Update.exe, as Updater Pro's is.
      run_item("parley chat", local + "\\Parley\\Update.exe --processStart Parley.exe"),
      run_item("ParleyUpdate", local + "\\Parley\\Update.exe --processStart Parley.exe"),
      // launcher.exe is Updater Pro's name too: the install folder decides.
      run_item("EQ", "\"D:\\Games\\Ember Quest\\launcher.exe\""),
      // No install folder: the folder on its path that names it.
      run_item("radio", "\"" + local + "\\Spotlight Radio\\radio.exe\" /hidden"),
      run_item("TOOLPRO", "toolpro.exe --min"),
      run_item("Twice", "twice.exe"),
      // A file of no listed program's folder, named by no program.
      run_item("Helper", "C:\\Utils\\helper.exe"),
      // Nothing in the Windows folder or a temporary folder, and no file by its own name
      // ("….exe"), nor anything in ProgramData by that folder's name.
      run_item("SecurityHealth", "C:\\Windows\\System32\\SecurityHealthSystray.exe"),
      run_item("Security\u200BHealth", local + "\\Temp\\sechealth.exe"),
      run_item("Agent", "C:\\ProgramData\\Vendor\\agent.exe"),
      run_item("Same service", "same", StartupSource::Service),
      run_item("Same task", "C:\\Tools\\Same\\Same.exe", StartupSource::ScheduledTask),
  };
  // Linking fills friendlyName in place and neither drops nor reorders items.
  link_startup_items(items, map, folders);
  std::vector<std::optional<std::string>> names;
  for (const StartupItem& item : items) names.push_back(item.friendlyName);
  // Traced: "Same" gets Same Tool through its install folder, although the exe's letter case
  // differs from same.EXE; "parley chat" and "TOOLPRO" get nothing because their own names already
  // match the program's name in another letter case; "Twice" gets nothing because twice.exe and
  // TWICE.EXE belong to two programs; the task on Same.exe is named just as a Run value on that
  // file would be.
  EXPECT_EQ(names, (std::vector<std::optional<std::string>>{
                       "Same Tool", "Tunely Music",
                       std::nullopt,  // the item already bears the program's name
                       "Parley Chat", "Ember Quest", "Spotlight Radio",
                       std::nullopt,  // the item already bears the program's name
                       std::nullopt,  // two programs have an executable of that name
                       std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                       std::nullopt,  // a service without its image in the registry
                       "Same Tool"}));  // a task is named as a Run value of its file is
}

// The order is by the source's name as text, so packagedStartupTask, registryRun, scheduledTask,
// service and startupFolder follow one another alphabetically; inside one source the order is by
// the lower-cased name.
TEST(StartupLinking, SortedBySourceNameThenLowerCaseName) {
  std::vector<StartupItem> items = {
      run_item("b", "", StartupSource::StartupFolder), run_item("Zed", "", StartupSource::RegistryRun),
      run_item("svc", "", StartupSource::Service),     run_item("alpha", "", StartupSource::RegistryRun),
      run_item("pkg", "", StartupSource::PackagedStartupTask), run_item("\\t", "", StartupSource::ScheduledTask),
      run_item("ALPHA", "", StartupSource::RegistryRun),
  };
  // "alpha" and "ALPHA" have equal keys; ALPHA comes after alpha in the input, and marking it
  // shows whether the sort keeps that order.
  items[6].id = "second";
  sort_startup_items(items);
  std::vector<std::string> names;
  for (const auto& i : items) names.push_back(i.name);
  EXPECT_EQ(names, (std::vector<std::string>{"pkg", "alpha", "ALPHA", "Zed", "\\t", "svc", "b"}));
  EXPECT_EQ(items[2].id, "second") << "equal keys keep their order";
}

// Builds a record by aggregate initialisation in the struct's field order; the trailing 1 and {}
// fill the remaining fields with the same values for every record here.
BackupEntry record(const std::string& id, StartupSource source, const std::string& scope, const std::string& name,
                   const std::string& previous, const std::string& previousState = "enabled",
                   std::optional<int64_t> restoredAtMs = std::nullopt) {
  return {id, source, name, scope, previous, previousState, 1, restoredAtMs, {}};
}

// An item as a source would list it: enabled, with the given id, and with the command name +
// ".exe", so the Back record's "Back.exe" matches it while the Theirs record's "ours.exe" does
// not.
StartupItem scanned(const std::string& id, StartupSource source, const std::string& name) {
  StartupItem item = run_item(name, name + ".exe", source);
  item.id = id;
  item.configuredState = "enabled";
  return item;
}

// Which items the backup records add to a scan: only those switched off here whose source
// no longer shows them and could be read, each once, as its newest pending record has it.
TEST(StartupBackedUpItems, SwitchedOffItemsThatTheSourcesNoLongerShow) {
  // Seven coverage rows, all readable except registryRun:machine, with no note and a count of 0;
  // the unreadable row is what keeps the Unread record out below.
  StartupScan scan;
  for (const char* label : {"registryRun:user", "registryRun:machine", "registryRun:machine32", "startupFolder",
                            "scheduledTask", "service", "packagedStartupTask"}) {
    scan.coverage.push_back({label, std::string(label) != "registryRun:machine", std::nullopt, 0});
  }
  // Four items already found by the sources; the task is set to disabled, as a source shows a task
  // that is switched off but still present.
  scan.items = {scanned("registryRun:user:Back", StartupSource::RegistryRun, "Back"),
                scanned("registryRun:user:Plain", StartupSource::RegistryRun, "Plain"),
                scanned("scheduledTask:machine:\\T", StartupSource::ScheduledTask, "\\T"),
                scanned("registryRun:user:Theirs", StartupSource::RegistryRun, "Theirs")};
  scan.items[2].configuredState = "disabled";
  // Later records in the vector are newer: the two records for Off are told apart only by their
  // command, and the expected command is the second one.
  const std::vector<BackupEntry> backups = {
      record("registryRun:user:Off", StartupSource::RegistryRun, "user", "Off", "old.exe"),
      record("registryRun:user:Off", StartupSource::RegistryRun, "user", "Off", "newer.exe"),
      record("registryRun:machine32:Off32", StartupSource::RegistryRun, "machine32", "Off32", "C:\\x86\\o.exe"),
      // its value is back in the key: listed once, from the source
      record("registryRun:user:Back", StartupSource::RegistryRun, "user", "Back", "Back.exe"),
      // made again by another program with a command of its own: no undo is offered
      record("registryRun:user:Theirs", StartupSource::RegistryRun, "user", "Theirs", "ours.exe"),
      // brought back by its restore and removed since by someone else
      record("registryRun:user:Undone", StartupSource::RegistryRun, "user", "Undone", "u.exe", "enabled", 5),
      // a key that could not be read says nothing about its values
      record("registryRun:machine:Unread", StartupSource::RegistryRun, "machine", "Unread", "m.exe"),
      record("scheduledTask:machine:\\T", StartupSource::ScheduledTask, "machine", "\\T", "t.exe"),
      record("service:machine:Svc", StartupSource::Service, "machine", "同步服务", "Svc"),
      // the newest pending record holds it switched off already
      record("service:machine:WasOff", StartupSource::Service, "machine", "Was off", "WasOff", "disabled"),
      // shown only, or edited by hand into a record that names something else
      record("startupFolder:user:a.lnk", StartupSource::StartupFolder, "user", "a.lnk", "C:\\a.lnk"),
      record("registryRun:user:Other", StartupSource::RegistryRun, "user", "Else", "e.exe"),
      record("registryRun:wow:W", StartupSource::RegistryRun, "wow", "W", "w.exe"),
  };
  // Added items are appended after the existing ones in record order, not sorted again, so Off,
  // Off32 and Svc follow Theirs.
  add_backed_up_items(scan, backups);

  // Only (id, state, fromBackup, hasBackup) are compared; the fields checked below come from the
  // record.
  std::vector<std::tuple<std::string, std::string, bool, bool>> got;
  for (const auto& i : scan.items) got.emplace_back(i.id, i.configuredState, i.fromBackup, i.hasBackup);
  // Traced: Back and the task are already listed, so they only gain hasBackup; Theirs has a
  // command other than its record's, so it gains nothing; Undone (restored), Unread (unreadable
  // key), WasOff (already off), the folder link, Other (its record names Else) and the wow scope
  // add nothing.
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::string, bool, bool>>{
                     {"registryRun:user:Back", "enabled", false, true},
                     {"registryRun:user:Plain", "enabled", false, false},
                     {"scheduledTask:machine:\\T", "disabled", false, true},
                     {"registryRun:user:Theirs", "enabled", false, false},
                     {"registryRun:user:Off", "disabled", true, true},
                     {"registryRun:machine32:Off32", "disabled", true, true},
                     {"service:machine:Svc", "disabled", true, true},
                 }));
  // Index 4 is the first appended item, Off.
  const StartupItem& off = scan.items[4];
  EXPECT_EQ(off.command, "newer.exe") << "the newest record";
  EXPECT_EQ(off.trust, "已停用（已从启动项中移除，可随时启用）");
  EXPECT_EQ(off.controlCapability, "disable");
  EXPECT_FALSE(off.requiresAdmin);
  // Index 5 is Off32 from the machine32 scope, which needs an administrator; Off is in the user
  // scope and does not.
  EXPECT_TRUE(scan.items[5].requiresAdmin);
  // For a service, the record's name becomes the item's name and its previous value becomes the
  // command, which here is the service's key name.
  const StartupItem& svc = scan.items[6];
  EXPECT_EQ(svc.name, "同步服务");
  EXPECT_EQ(svc.command, "Svc");
  EXPECT_EQ(svc.trust, trust_text(StartupSource::Service));
  // Both flags must reach the JSON the front end reads, not only the struct.
  const json j = startup_item_json(off);
  EXPECT_EQ(j["fromBackup"], true);
  EXPECT_EQ(j["hasBackup"], true);
}

// Each add_program call appends one Uninstall key to uninstall_ and rewrites the whole .reg file,
// so programs added earlier stay on the fake machine; paths are passed with doubled backslashes
// because .reg strings escape them.
class StartupScanTest : public StartupMachine {
 protected:
  void add_program(const std::string& sub, const std::string& name, const std::string& icon, const std::string& folder) {
    uninstall_ += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + sub + "]\r\n" +
                  "\"DisplayName\"=\"" + name + "\"\r\n\"DisplayIcon\"=\"" + icon + "\"\r\n\"InstallLocation\"=\"" +
                  folder + "\"\r\n\r\n";
    machine.write_reg("30-uninstall.reg", "Windows Registry Editor Version 5.00\r\n\r\n" + uninstall_);
  }
  // Accumulates the Uninstall keys in the order they were added.
  std::string uninstall_;
};

// Coverage rows come in a fixed order with the number of items each source gave: two user Run
// values, one value in each machine view, one link, and one task, service and package from the
// fake PowerShell.
TEST_F(StartupScanTest, EverySourceWithCoverageCountsAndLinkedNames) {
  set_run_values({{"云盘", "\"C:\\Apps\\CloudBox\\cloudbox.exe\" --autostart"}, {"Tray", "C:\\t\\tray.exe"}},
                 {{"Panel", "\"C:\\Program Files\\SoundWorks\\SoundWorks.exe\" /s"}});
  set_run_values_32({{"Panel", "\"C:\\Program Files (x86)\\Panel32\\panel.exe\""}});
  add_program("CloudBox", "CloudBox 云盘", "C:\\\\Apps\\\\CloudBox\\\\cloudbox.exe,0", "C:\\\\Apps\\\\CloudBox");
  add_program("SoundWorks", "SoundWorks Audio", "C:\\\\Program Files\\\\SoundWorks\\\\sw.exe", "C:\\\\Program Files\\\\SoundWorks");
  machine.write("C:\\Users\\demo\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\便签.lnk", "L");
  set_powershell({
      {"tasks", {{{"path", "\\"}, {"name", "Off"}, {"triggers", {"Logon"}}, {"execute", "panel.exe"}, {"state", "Disabled"}}}},
      {"services", {{{"name", "Sync"}, {"displayName", "Sync"}, {"startType", "Automatic"}, {"status", "Running"}}}},
      {"packages", {{{"name", "A"}, {"packageFullName", "A.Startup_1_x64__z"}}}},
  });
  install();
  // The fake registry, folder and PowerShell output are read in one pass, as the program would
  // read them.
  const StartupScan scan = scan_startup_items(system_folders(), test::kDataDir);
  std::vector<std::tuple<std::string, bool, uint64_t>> coverage;
  for (const auto& c : scan.coverage) coverage.emplace_back(c.source, c.available, c.count);
  EXPECT_EQ(coverage, (std::vector<std::tuple<std::string, bool, uint64_t>>{{"registryRun:user", true, 2},
                                                                            {"registryRun:machine", true, 1},
                                                                            {"registryRun:machine32", true, 1},
                                                                            {"startupFolder", true, 1},
                                                                            {"scheduledTask", true, 1},
                                                                            {"service", true, 1},
                                                                            {"packagedStartupTask", true, 1}}));
  std::vector<std::string> ids;
  for (const auto& i : scan.items) ids.push_back(i.id);
  // Ids sort by source, then by lower-cased name; "registryRun:user:Tray" comes before
  // "registryRun:user:云盘" because ASCII bytes sort below the multibyte UTF-8 ones.
  EXPECT_EQ(ids, (std::vector<std::string>{"packagedStartupTask:user:A.Startup_1_x64__z", "registryRun:machine:Panel",
                                           "registryRun:machine32:Panel", "registryRun:user:Tray", "registryRun:user:云盘", "scheduledTask:machine:\\Off",
                                           "service:machine:Sync", "startupFolder:user:便签.lnk"}));
  // The machine Panel is named through the install folder, even though the program's DisplayIcon
  // points at a different exe, sw.exe.
  EXPECT_EQ(scan.items[1].friendlyName, "SoundWorks Audio") << "through the install folder";
  EXPECT_EQ(scan.items[4].friendlyName, "CloudBox 云盘") << "through the executable";
  EXPECT_FALSE(scan.items[3].friendlyName);
  // The task runs the bare name panel.exe, and no listed program has an executable of that name,
  // so the task stays unnamed.
  EXPECT_FALSE(scan.items[5].friendlyName) << "a bare name that no listed program has";
  // Seven items are enabled; the task, whose state is Disabled, is the one counted as disabled.
  EXPECT_EQ(scan.enabledCount, 7u);
  EXPECT_EQ(scan.disabledCount, 1u);
  EXPECT_FALSE(scan.isAdmin);
  // The key order of the scan's JSON is pinned, not only its contents, and a missing note is
  // written as null.
  const json j = startup_scan_json(scan);
  EXPECT_EQ(j["coverage"][0], json::parse(R"({"source":"registryRun:user","available":true,"note":null,"count":2})"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"items", "coverage", "scannedAtMs", "elapsedMs", "isAdmin", "enabledCount",
                                            "disabledCount"}));
}

// A scheduled task and a service whose program lies in a listed program's folder are named
// by that program, as a Run value of the same file is: a task by its command, a service by
// its image as the registry holds it under the service's key.
TEST_F(StartupScanTest, TasksAndServicesAreNamedByTheProgramWhoseFolderHoldsTheirFile) {
  // The two install folders contain spaces and parentheses, so folder matching must compare whole
  // paths rather than the first word.
  const std::string seewo = "C:\\Program Files (x86)\\Seewo\\EasiNote5";
  const std::string huorong = "C:\\Program Files\\Huorong\\Sysdiag";
  add_program("EasiNote", "希沃白板5", seewo + "\\swenlauncher\\swenlauncher.exe", seewo);
  add_program("Huorong", "火绒安全软件", huorong + "\\bin\\HipsMain.exe", huorong);
  add_program("Jiyu", "极域电子教室", "C:\\Mythware\\StudentMain.exe", "C:\\Mythware");
  set_run_values({{"EasiNote", "\"C:\\Program Files (x86)\\Seewo\\EasiNote5\\EasiUpdate.exe\" /auto"}}, {});
  // The services' image paths exist only in this .reg file, since the fake PowerShell's service
  // rows carry no path; STUDSRV's image is quoted, Spooler's lies in the Windows folder and so is
  // never named.
  machine.write_reg("40-services.reg",
                    "Windows Registry Editor Version 5.00\r\n\r\n"
                    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\STUDSRV]\r\n"
                    "\"ImagePath\"=\"\\\"C:\\\\Mythware\\\\STUDSRV.exe\\\"\"\r\n\r\n"
                    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Spooler]\r\n"
                    "\"ImagePath\"=\"C:\\\\Windows\\\\System32\\\\spoolsv.exe\"\r\n\r\n");
  set_powershell({
      {"tasks",
       {{{"path", "\\Seewo\\"}, {"name", "EasiNoteUpdate"}, {"triggers", {"Logon"}},
         {"execute", "\"C:\\Program Files (x86)\\Seewo\\EasiNote5\\EasiUpdate.exe\""}, {"state", "Ready"}},
        {{"path", "\\"}, {"name", "HuorongUpdate"}, {"triggers", {"Boot"}},
         {"execute", huorong + "\\bin\\HipsUpdate.exe"}, {"state", "Ready"}},
        {{"path", "\\"}, {"name", "Other"}, {"triggers", {"Logon"}}, {"execute", "C:\\Tools\\other.exe"}, {"state", "Ready"}}}},
      {"services",
       {{{"name", "STUDSRV"}, {"displayName", "STUDSRV"}, {"startType", "Automatic"}, {"status", "Running"}},
        {{"name", "Spooler"}, {"displayName", "Print Spooler"}, {"startType", "Automatic"}, {"status", "Running"}}}},
  });
  install();
  const StartupScan scan = scan_startup_items(system_folders(), test::kDataDir);
  std::map<std::string, std::optional<std::string>> named;
  // A map by id makes the checks independent of the sorted order; looking up an id that was never
  // listed would insert nullopt, so each id checked here must exist.
  for (const StartupItem& item : scan.items) named[item.id] = item.friendlyName;
  EXPECT_EQ(named["registryRun:user:EasiNote"], "希沃白板5");
  EXPECT_EQ(named["scheduledTask:machine:\\Seewo\\EasiNoteUpdate"], "希沃白板5");
  EXPECT_EQ(named["scheduledTask:machine:\\HuorongUpdate"], "火绒安全软件");
  EXPECT_EQ(named["scheduledTask:machine:\\Other"], std::nullopt);
  EXPECT_EQ(named["service:machine:STUDSRV"], "极域电子教室");
  EXPECT_EQ(named["service:machine:Spooler"], std::nullopt);
}

// An item whose program file is gone says so; one whose program cannot be told apart from
// a gone one (a bare name found through PATH, an unknown reference, a service) does not.
TEST_F(StartupScanTest, RunValuesAndTasksWhoseProgramFileIsGone) {
  // LOCALAPPDATA must be set for %LOCALAPPDATA% to expand; only panel.exe, update.exe and
  // watch.exe exist on the fake disk, so every other absolute path counts as gone.
  machine.set_env("LOCALAPPDATA", "C:\\Users\\demo\\AppData\\Local");
  machine.write("C:\\Program Files\\Sound Works\\panel.exe", "MZ");
  machine.write("C:\\Users\\demo\\AppData\\Local\\Vendor\\update.exe", "MZ");
  machine.write("C:\\Tools\\watch.exe", "MZ");
  // Traced: Gone and GoneExpanded name absent files and are flagged; Bare may be found through
  // PATH, Unknown's variable is not set, Network is a share, Empty has no program, so none of
  // these can be told gone.
  set_run_values({{"Quoted", "\"C:\\Program Files\\Sound Works\\panel.exe\" /s"},
                  {"Expanded", "%LOCALAPPDATA%\\Vendor\\update.exe /check", true},
                  {"Gone", "C:\\Program Files\\Old Tool\\tool.exe --tray"},
                  {"GoneExpanded", "\"%LOCALAPPDATA%\\Old\\run.exe\"", true},
                  {"Bare", "rundll32.exe shell32.dll,Control_RunDLL"},
                  {"Unknown", "%NOT_SET%\\x.exe", true},
                  {"Network", "\\\\server\\share\\x.exe"},
                  {"Empty", ""}},
                 {});
  // Report's file was never written, so the task is flagged; the service is named like a missing
  // path yet stays unflagged, because services are never judged this way.
  set_powershell({
      {"tasks", {{{"path", "\\"}, {"name", "Watch"}, {"triggers", {"Logon"}}, {"execute", "C:\\Tools\\watch.exe"}, {"state", "Ready"}},
                 {{"path", "\\"}, {"name", "Report"}, {"triggers", {"Boot"}}, {"execute", "C:\\Vendor\\report.exe"}, {"state", "Ready"}}}},
      {"services", {{{"name", "C:\\gone.exe"}, {"displayName", "Svc"}, {"startType", "Automatic"}, {"status", "Running"}}}},
  });
  install();
  const StartupScan scan = scan_startup_items(system_folders(), test::kDataDir);
  std::map<std::string, bool> missing;
  for (const auto& item : scan.items) missing[item.id] = item.programMissing;
  EXPECT_EQ(missing, (std::map<std::string, bool>{{"registryRun:user:Bare", false},
                                                  {"registryRun:user:Empty", false},
                                                  {"registryRun:user:Expanded", false},
                                                  {"registryRun:user:Gone", true},
                                                  {"registryRun:user:GoneExpanded", true},
                                                  {"registryRun:user:Network", false},
                                                  {"registryRun:user:Quoted", false},
                                                  {"registryRun:user:Unknown", false},
                                                  {"scheduledTask:machine:\\Report", true},
                                                  {"scheduledTask:machine:\\Watch", false},
                                                  {"service:machine:C:\\gone.exe", false}}));
  // The flag must also reach each item's JSON, item by item.
  for (const auto& item : scan.items) {
    EXPECT_EQ(startup_item_json(item)["programMissing"], item.programMissing) << item.id;
  }
}

// Only the machine startup folder is read without PowerShell; the other six sources, Run keys
// included, report shell_unavailable with a count of 0.
TEST_F(StartupScanTest, WithoutPowerShellTheFoldersAreStillListed) {
  machine.write("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Tool.lnk", "L");
  install();
  remove_powershell_from_path();
  const StartupScan scan = scan_startup_items(system_folders(), test::kDataDir);
  ASSERT_EQ(scan.coverage.size(), 7u);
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
  // A link in the ProgramData startup folder belongs to the machine scope, which its id shows.
  EXPECT_EQ(scan.items[0].id, "startupFolder:machine:Tool.lnk");
  EXPECT_EQ(scan.enabledCount + scan.disabledCount, 1u);
}

// What a user switches off stays on the list after the program is opened again, and
// switching it on brings it back once, enabled.
TEST_F(StartupScanTest, SwitchedOffItemsStayListedAcrossARestartAndComeBackOnce) {
  // Four items are switched off; Keep stays on as the control, whose hasBackup must stay false.
  set_run_values({{"DingTalk", "C:\\d\\DingTalk.exe /background"}, {"Keep", "keep.exe"}}, {});
  set_run_values_32({{"Helper32", "\"C:\\Program Files (x86)\\H\\h.exe\""}});
  set_powershell({
      {"tasks", {{{"path", "\\Vendor\\"}, {"name", "Updater"}, {"triggers", {"Logon"}}, {"execute", "up.exe"},
                  {"state", "Ready"}}}},
      {"services", {{{"name", "CloudSvc"}, {"displayName", "云盘服务"}, {"startType", "Automatic"},
                     {"status", "Running"}}}},
  });
  // Machine-scope items can only be changed by an administrator, so admin is on for the whole
  // test.
  set_admin(true);
  install();
  // The bool says whether switching off removes the item from its source, so that it can only come
  // back from its record; the task stays in its source, switched off.
  const std::pair<std::string, bool> changed[] = {{"registryRun:user:DingTalk", true},
                                                  {"registryRun:machine32:Helper32", true},
                                                  {"scheduledTask:machine:\\Vendor\\Updater", false},
                                                  {"service:machine:CloudSvc", true}};
  {
    // The scope ends the first shell before the second one is made, which stands for closing the
    // program and opening it again.
    test::TestShell before;
    before.setup();
    for (const auto& [id, gone] : changed) {
      auto off = before.invoke("set_startup_state", {{"itemId", id}, {"enable", false}});
      ASSERT_TRUE(off.ok) << off.text;
      EXPECT_EQ(off.value()["item"]["hasBackup"], true) << id;
    }
  }
  // Switching Helper32 off removed it from the 32-bit view of the machine Run key.
  EXPECT_TRUE(run_key(Hive::LocalMachine, platform::RegView::Wow32).empty());
  // The items as a program opened afterwards lists them.
  auto listed = [](const json& scan) {
    std::map<std::string, std::vector<json>> byId;
    for (const auto& i : scan["items"]) byId[i["id"].get<std::string>()].push_back(i);
    return byId;
  };
  test::TestShell after;
  after.setup();
  auto scan = after.invoke("scan_startup", {{"token", nullptr}});
  ASSERT_TRUE(scan.ok) << scan.text;
  auto byId = listed(scan.value());
  for (const auto& [id, gone] : changed) {
    ASSERT_EQ(byId[id].size(), 1u) << id;
    EXPECT_EQ(byId[id][0]["configuredState"], "disabled") << id;
    EXPECT_EQ(byId[id][0]["fromBackup"], gone) << id;
    EXPECT_EQ(byId[id][0]["hasBackup"], true) << id;
  }
  EXPECT_EQ(byId["registryRun:user:DingTalk"][0]["command"], "C:\\d\\DingTalk.exe /background");
  EXPECT_EQ(byId["service:machine:CloudSvc"][0]["name"], "云盘服务");
  EXPECT_EQ(byId["registryRun:user:Keep"][0]["hasBackup"], false);
  // Only Keep is enabled; the four changed items are counted as disabled, including those listed
  // from their records.
  EXPECT_EQ(scan.value()["enabledCount"], 1);
  EXPECT_EQ(scan.value()["disabledCount"], 4);

  // "启用" on a row listed from its backup is its restore: no new record, one less pending.
  auto on = after.invoke("set_startup_state", {{"itemId", "registryRun:user:DingTalk"}, {"enable", true}});
  ASSERT_TRUE(on.ok) << on.text;
  EXPECT_EQ(on.value()["item"]["configuredState"], "enabled");
  EXPECT_EQ(on.value()["item"]["hasBackup"], false);
  EXPECT_EQ(on.value()["backups"], 3);
  const auto appData = after.app_data_dir();
  ASSERT_TRUE(appData);
  EXPECT_EQ(load_startup_backups(winpath::join(*appData, "velundra")).size(), 4u);
  // The other three are brought back through the restore command.
  for (const char* id : {"registryRun:machine32:Helper32", "scheduledTask:machine:\\Vendor\\Updater",
                         "service:machine:CloudSvc"}) {
    auto back = after.invoke("restore_startup_item", {{"itemId", id}});
    ASSERT_TRUE(back.ok) << id << back.text;
    EXPECT_EQ(back.value()["item"]["configuredState"], "enabled") << id;
  }
  // Helper32 goes back to the 32-bit view with its original text and plain string type, and not
  // into the native machine key.
  EXPECT_EQ(run_key(Hive::LocalMachine, platform::RegView::Wow32),
            (std::vector<std::tuple<std::string, std::string, uint32_t>>{
                {"Helper32", "\"C:\\Program Files (x86)\\H\\h.exe\"", platform::reg::kSz}}));
  EXPECT_TRUE(run_key(Hive::LocalMachine).empty()) << "the 32-bit value went back to its own key";

  // After all four are restored, each is listed once, from its source, enabled, with no record
  // left pending.
  auto again = after.invoke("scan_startup", {{"token", nullptr}});
  ASSERT_TRUE(again.ok) << again.text;
  byId = listed(again.value());
  for (const auto& [id, gone] : changed) {
    ASSERT_EQ(byId[id].size(), 1u) << id;
    EXPECT_EQ(byId[id][0]["configuredState"], "enabled") << id;
    EXPECT_EQ(byId[id][0]["fromBackup"], false) << id;
    EXPECT_EQ(byId[id][0]["hasBackup"], false) << id;
  }
  // The four restored items plus Keep.
  EXPECT_EQ(again.value()["items"].size(), 5u);
}

// Records written by the earlier build (tests/fixtures) on the demo machine's kind of items:
// the pending ones whose value is gone are listed, the restored one is not.
TEST_F(StartupScanTest, TheRecordsOfAnEarlierFileAreListed) {
  // The fixture is copied byte for byte into the data folder as the user's record file.
  std::ifstream in(std::string(VELUNDRA_SOURCE_DIR) + "/tests/fixtures/startup-backups.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  machine.write(std::string(kDataDir) + "\\startup-backups.json", text.str());
  set_run_values({{"DingTalk", "C:\\d\\DingTalk.exe"}}, {});
  set_powershell({{"tasks", {{{"path", "\\CloudBox\\"}, {"name", "CloudBox Update"}, {"triggers", {"Logon"}},
                              {"execute", "update.exe"}, {"state", "Disabled"}}}}});
  install();
  const StartupScan scan = scan_startup_items(system_folders(), kDataDir);
  std::vector<std::tuple<std::string, std::string, bool>> got;
  for (const auto& i : scan.items) got.emplace_back(i.id, i.configuredState, i.fromBackup);
  // Only Run records in the user scope whose values are gone are added; the task's record adds
  // nothing, since the task still exists, and the service record in the user's file is not listed.
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::string, bool>>{
                     {"registryRun:user:DingTalk", "enabled", false},
                     {"registryRun:user:VendorUpdate", "disabled", true},
                     {"registryRun:user:云盘同步", "disabled", true},
                     {"scheduledTask:machine:\\CloudBox\\CloudBox Update", "disabled", false},
                 }))
      << "the records of the machine's service and task in the user's file are not listed";
  // The value kind comes from the record, so an expandable value keeps its kind when it is brought
  // back.
  EXPECT_EQ(scan.items[1].valueKind, RunValueKind::ExpandString);
  // Where an administrator's copy keeps them, they are.
  machine.write(machine_backup_store().path, text.str());
  const StartupScan withMachine = scan_startup_items(system_folders(), kDataDir);
  got.clear();
  for (const auto& i : withMachine.items) got.emplace_back(i.id, i.configuredState, i.fromBackup);
  EXPECT_EQ(got.back(), std::make_tuple(std::string("service:machine:CloudBoxSvc"), std::string("disabled"), true));
  EXPECT_EQ(got.size(), 5u);
}

// Runs the three commands through the dispatcher as the front end would: scan, switch off,
// restore, then restore again.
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
  // Switching off leaves one pending record.
  EXPECT_EQ(off.value()["backups"], 1);
  auto back = shell.invoke("restore_startup_item", {{"itemId", "registryRun:user:Tray"}});
  ASSERT_TRUE(back.ok) << back.text;
  // The whole restored item is pinned, with the trust text of a restore, no record left and
  // alreadyAsBefore false because the value really had to be written back.
  EXPECT_EQ(back.value(), json::parse(R"({"item":{"id":"registryRun:user:Tray","source":"registryRun","name":"Tray",
      "command":"C:\\t\\tray.exe","configuredState":"enabled","runtimeState":"unknown","controlCapability":"disable",
      "scope":"user","trust":"从修改前的备份恢复。","requiresAdmin":false,"friendlyName":null,"fromBackup":false,
      "hasBackup":false,"programMissing":false},"backups":0,"alreadyAsBefore":false})"));
  // The user Run key holds Tray again, one value in all.
  EXPECT_EQ(run_key(platform::Hive::CurrentUser).size(), 1u);
  // A second restore has no pending record to use, and answers with the code no_backup.
  auto none = shell.invoke("restore_startup_item", {{"itemId", "registryRun:user:Tray"}});
  EXPECT_EQ(none.value()["code"], "no_backup");
}

}  // namespace
}  // namespace velundra::startup
