// Disabling, enabling and restoring items on the fake PowerShell: the backup record, the
// read-back, the roll-back, and that nothing but the named item moves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "base/winpath.hpp"
#include "startup/change.hpp"
#include "startup/scan.hpp"
#include "support/fakes.hpp"
#include "support/scripted_fs.hpp"
#include "support/startup_machine.hpp"

namespace velundra::startup {
namespace {

using platform::Hive;
using test::kDataDir;
using test::RunValue;
using test::StartupMachine;

using Values = std::vector<std::tuple<std::string, std::string, uint32_t>>;

class StartupChange : public StartupMachine {
 protected:
  std::vector<StartupItem> user_run_items() {
    auto r = read_run_key_items("HKCU", "user");
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::vector<StartupItem>{};
  }
  std::vector<StartupItem> task_and_service_items() {
    auto tasks = read_scheduled_task_items();
    auto services = read_service_items();
    EXPECT_TRUE(tasks.ok() && services.ok());
    std::vector<StartupItem> all = tasks.ok() ? *tasks : std::vector<StartupItem>{};
    if (services.ok()) all.insert(all.end(), services->begin(), services->end());
    return all;
  }
  // The scripts run since the last call.
  std::vector<std::string> new_runs() {
    auto all = run_scripts();
    std::vector<std::string> fresh(all.begin() + static_cast<long>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }
  json task(const std::string& name) {
    const json state = powershell_state();
    for (const auto& t : state["tasks"]) {
      if (t["name"] == name) return t;
    }
    return nullptr;
  }
  json service(const std::string& name) {
    const json state = powershell_state();
    for (const auto& s : state["services"]) {
      if (s["name"] == name) return s;
    }
    return nullptr;
  }

  // Disables and restores each hostile Run value among neighbours that a wildcard or a cut
  // name would hit: exactly that value goes and comes back, nothing else moves.
  void change_hostile_names(const std::vector<std::string>& hostile) {
    std::vector<RunValue> values;
    for (size_t i = 0; i < hostile.size(); ++i) values.push_back({hostile[i], "C:\\App\\" + std::to_string(i) + ".exe"});
    for (const char* n : {"Up1", "Upx", "it", "tab", "line", "a", "padded", "left"}) values.push_back({n, "n.exe"});
    set_run_values(values, {});
    install();
    Values before = run_key(Hive::CurrentUser);
    ASSERT_EQ(before.size(), values.size());
    std::sort(before.begin(), before.end());
    auto items = user_run_items();
    ASSERT_EQ(items.size(), values.size());
    for (const auto& n : hostile) {
      SCOPED_TRACE(n);
      auto r = change_startup_item(items, kDataDir, "registryRun:user:" + n, false);
      ASSERT_TRUE(r.ok()) << r.error().code;
      const Values now = run_key(Hive::CurrentUser);
      EXPECT_EQ(now.size(), values.size() - 1) << "exactly that value went";
      for (const auto& [name, data, type] : now) EXPECT_NE(name, n);
      ASSERT_TRUE(restore_startup_backup(kDataDir, "registryRun:user:" + n).ok());
    }
    Values after = run_key(Hive::CurrentUser);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    for (const auto& r : runs()) {
      if (r["script"] == "remove-run") {
        EXPECT_NE(std::find(hostile.begin(), hostile.end(), r["env"]["VL_NAME"]), hostile.end());
      }
    }
  }
  size_t seen_ = 0;
};

TEST_F(StartupChange, DisablingARunValueKeepsItsKindForTheRestore) {
  set_run_values({{"Keep", "keep.exe"}, {"Tray", "%ProgramFiles%\\Tray\\tray.exe /min", true}}, {});
  install();
  const Values before = run_key(Hive::CurrentUser);
  auto items = user_run_items();
  new_runs();

  auto done = change_startup_item(items, kDataDir, "registryRun:user:Tray", false);
  ASSERT_TRUE(done.ok()) << done.error().code;
  EXPECT_EQ(done->configuredState, "disabled");
  EXPECT_EQ(new_runs(), (std::vector<std::string>{"remove-run", "run-presence"}));
  EXPECT_EQ(run_key(Hive::CurrentUser), (Values{before[0]}));
  auto backups = load_startup_backups(kDataDir);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].itemId, "registryRun:user:Tray");
  EXPECT_EQ(backups[0].previous, "%ProgramFiles%\\Tray\\tray.exe /min");
  EXPECT_EQ(backups[0].previousState, "enabled");
  EXPECT_EQ(backups[0].valueKind, RunValueKind::ExpandString);
  EXPECT_FALSE(backups[0].restoredAtMs);

  auto restored = restore_startup_backup(kDataDir, "registryRun:user:Tray");
  ASSERT_TRUE(restored.ok()) << restored.error().code;
  EXPECT_EQ(new_runs(), (std::vector<std::string>{"read-run", "set-run", "run-presence"}));
  EXPECT_EQ(run_key(Hive::CurrentUser), before) << "re-created as an expand string with its former data";
  EXPECT_EQ(startup_item_json(*restored)["configuredState"], "enabled");
  EXPECT_EQ(restored->runtimeState, "unknown");
  EXPECT_EQ(restored->trust, "从修改前的备份恢复。");
  EXPECT_FALSE(restored->friendlyName);
  EXPECT_EQ(pending_startup_backups(kDataDir), 0u);
  auto again = restore_startup_backup(kDataDir, "registryRun:user:Tray");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), app_error("no_backup", "没有找到可以撤销的记录。"));
}

TEST_F(StartupChange, ARecordWithoutAKindIsRestoredAsAPlainString) {
  install();
  const BackupEntry old{"registryRun:machine:Old", StartupSource::RegistryRun, "Old", "machine", "%X%\\old.exe",
                        "enabled", 1, {}, {}};
  machine.write(machine_backup_store().path, startup_backups_text({old}));
  auto refused = restore_startup_backup(kDataDir, "registryRun:machine:Old");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "admin_required");
  EXPECT_TRUE(runs().empty());
  set_admin(true);
  install();
  ASSERT_TRUE(restore_startup_backup(kDataDir, "registryRun:machine:Old").ok());
  EXPECT_EQ(run_key(Hive::LocalMachine), (Values{{"Old", "%X%\\old.exe", platform::reg::kSz}}));
  EXPECT_TRUE(run_key(Hive::CurrentUser).empty());
}

TEST_F(StartupChange, RefusedChangesTouchNeitherTheMachineNorTheFile) {
  set_run_values({{"Mine", "mine.exe"}}, {{"Shared", "shared.exe"}});
  install();
  auto items = user_run_items();
  auto hklm = read_run_key_items("HKLM", "machine");
  ASSERT_TRUE(hklm.ok());
  items.insert(items.end(), hklm->begin(), hklm->end());
  StartupItem folder;
  folder.id = "startupFolder:user:a.lnk";
  folder.source = StartupSource::StartupFolder;
  folder.controlCapability = "none";
  items.push_back(folder);
  new_runs();
  const std::pair<std::string, AppError> cases[] = {
      {"registryRun:machine:Shared",
       app_error("admin_required", "这一项需要管理员权限。请用“以管理员身份重新打开Velundra”后再改。")},
      {"registryRun:user:Gone", app_error("not_found", "这个启动项已经不存在了，请重新扫描。")},
      {"registryRun:user:mine", app_error("not_found", "这个启动项已经不存在了，请重新扫描。")},
      {"startupFolder:user:a.lnk", app_error("not_controllable", "这一项本版只做展示，不能直接修改。")},
  };
  for (const auto& [id, want] : cases) {
    auto r = change_startup_item(items, kDataDir, id, false);
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error(), want) << id;
  }
  EXPECT_TRUE(new_runs().empty());
  EXPECT_FALSE(machine.exists(std::string(kDataDir) + "\\startup-backups.json"));
}

TEST_F(StartupChange, AChangeThatFailsOrDoesNotReadBackLeavesTheValueAsItWas) {
  struct Case {
    const char* what;
    std::vector<json> rules;
    AppError want;
    std::vector<std::string> scripts;
  };
  const char* unconfirmedRollBack = "改完读回来发现没生效，改回原样也没能确认。请重新扫描看看这一项现在的状态。";
  const Case cases[] = {
      {"denied", {{{"script", "remove-run"}, {"mode", "access_denied"}}},
       app_error("access_denied", "系统拒绝了这次修改（需要管理员权限）。没有做任何改变。"), {"remove-run"}},
      {"failed", {{{"script", "remove-run"}, {"mode", "error"}}},
       app_error("shell_failed", "修改没有生效，已经恢复成原来的样子。"), {"remove-run", "run-presence"}},
      {"failed, and the state cannot be read",
       {{{"script", "remove-run"}, {"mode", "error"}}, {{"script", "run-presence"}, {"mode", "error"}}},
       app_error("shell_failed", "修改没有生效，读回来也没能确认这一项还是原来的样子。请重新扫描看看它现在的状态。"),
       {"remove-run", "run-presence"}},
      {"no effect", {{{"script", "remove-run"}, {"mode", "empty"}}},
       app_error("verify_failed", "改完读回来发现没生效，已经改回原样。"),
       {"remove-run", "run-presence", "set-run", "run-presence"}},
      {"read-back in another letter case", {{{"script", "run-presence"}, {"mode", "output"}, {"stdout", "Absent\r\n"}}},
       app_error("verify_failed", "改完读回来发现没生效，已经改回原样。"),
       {"remove-run", "run-presence", "set-run", "run-presence"}},
      {"read-back fails", {{{"script", "run-presence"}, {"mode", "error"}}},
       app_error("verify_failed", "改完读回来发现没生效，已经改回原样。"),
       {"remove-run", "run-presence", "set-run", "run-presence"}},
      {"the roll-back fails",
       {{{"script", "remove-run"}, {"mode", "empty"}}, {{"script", "set-run"}, {"mode", "error"}}},
       app_error("verify_failed", unconfirmedRollBack), {"remove-run", "run-presence", "set-run"}},
      {"the roll-back does not read back",
       {{{"script", "run-presence"}, {"mode", "error"}, {"times", 2}}},
       app_error("verify_failed", unconfirmedRollBack), {"remove-run", "run-presence", "set-run", "run-presence"}},
  };
  set_run_values({{"Tray", "\"C:\\Tray\\tray.exe\" --quiet"}, {"Other", "other.exe"}}, {});
  install();
  const Values before = run_key(Hive::CurrentUser);
  auto items = user_run_items();
  size_t records = 0;
  for (const auto& c : cases) {
    for (json rule : c.rules) {
      if (!rule.contains("times")) rule["times"] = 1;
      add_failure(rule);
    }
    new_runs();
    auto r = change_startup_item(items, kDataDir, "registryRun:user:Tray", false);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.want) << c.what;
    EXPECT_EQ(new_runs(), c.scripts) << c.what;
    // After a roll-back the value is back in its place; nothing else changed.
    auto now = run_key(Hive::CurrentUser);
    std::sort(now.begin(), now.end());
    Values want = before;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(now, want) << c.what;
    EXPECT_EQ(pending_startup_backups(kDataDir), ++records) << c.what << ": the record stays pending";
  }
}

// A change that hits its time limit may have been made or not: the read-back decides what
// the user reads, never an unchecked "put back as it was".
TEST_F(StartupChange, AChangeThatHitsItsTimeLimitIsReadBackAndToldAsFound) {
  struct Case {
    const char* what;
    json rule;
    bool valueGone;
    std::optional<AppError> error;  // none: the change took effect
    std::vector<std::string> scripts;
  };
  const Case cases[] = {
      {"made, then out of time", {{"script", "remove-run"}, {"mode", "hang_after"}, {"times", 1}}, true, std::nullopt,
       {"remove-run", "run-presence"}},
      {"out of time before anything", {{"script", "remove-run"}, {"mode", "hang"}, {"times", 1}}, false,
       app_error("shell_unavailable", "PowerShell 在时限内没有完成修改。读回来看，这一项没有改成，还是修改前的设置。"),
       {"remove-run", "run-presence"}},
      {"the read-back out of time too", {{"script", "*"}, {"mode", "hang"}, {"times", 2}}, false,
       app_error("shell_unavailable",
                 "PowerShell 在时限内没有完成修改，之后也没能读回这一项现在的状态：它可能已经改了，也可能没改。请重新扫描看看。"),
       {"remove-run", "run-presence"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(machine.root() + "/registry/zz-powershell.reg");  // the last case's changes
    set_run_values({{"Tray", "tray.exe"}, {"Other", "other.exe"}}, {});
    set_powershell(json::object());
    install();
    auto items = user_run_items();
    add_failure(c.rule);
    new_runs();
    test::PlatformOverride keep;
    // The limit passes when the fake hangs, not at some seconds that a loaded machine may
    // spend starting it.
    keep.edit().child = std::make_shared<test::TimeUpWhenTheFakeHangs>(platform::current().child, machine.root());
    auto r = change_startup_item(items, kDataDir, "registryRun:user:Tray", false);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error(), *c.error) << c.what;
    } else {
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message;
      EXPECT_EQ(r->configuredState, "disabled") << c.what;
    }
    EXPECT_EQ(new_runs(), c.scripts) << c.what;
    Values want = {{"Other", "other.exe", platform::reg::kSz}};
    if (!c.valueGone) want.insert(want.begin(), {"Tray", "tray.exe", platform::reg::kSz});
    EXPECT_EQ(run_key(Hive::CurrentUser), want) << c.what;
  }
}

// An item listed from its backup is switched on by its record; when that cannot be done,
// the user is told so about enabling, which is what they asked for.
TEST_F(StartupChange, EnablingAnItemListedFromItsBackupWordsItsRefusalsForEnabling) {
  const BackupEntry machineRecord{"registryRun:machine:Old", StartupSource::RegistryRun, "Old", "machine", "old.exe",
                                  "enabled", 1, {}, {}};
  const BackupEntry mismatched{"registryRun:user:Other", StartupSource::RegistryRun, "*", "user", "x.exe", "enabled", 2,
                               {}, {}};
  // The machine's record as the elevated copy left it in the administrators' folder; this
  // copy is not elevated.
  set_admin(true);
  install();
  ASSERT_TRUE(save_backup_store(machine_backup_store(), {machineRecord}).ok());
  set_admin(false);
  install();
  ASSERT_TRUE(save_startup_backups(kDataDir, {mismatched}).ok());
  const auto listed = [](const std::string& id) {
    StartupItem item;
    item.id = id;
    item.source = StartupSource::RegistryRun;
    item.controlCapability = "disable";
    item.fromBackup = true;
    return item;
  };
  const std::vector<StartupItem> items = {listed("registryRun:machine:Old"), listed("registryRun:user:Other"),
                                          listed("registryRun:user:Never")};
  const std::pair<std::string, AppError> cases[] = {
      {"registryRun:machine:Old",
       app_error("admin_required", "启用这一项需要管理员权限。请用“以管理员身份重新打开Velundra”后再试。")},
      {"registryRun:user:Other", app_error("not_controllable", "这一项本版只做展示，不能启用。")},
      {"registryRun:user:Never", app_error("no_backup", "没有找到这一项的备份记录，没法启用。")},
  };
  for (const auto& [id, want] : cases) {
    auto r = change_startup_item(items, kDataDir, id, true);
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error(), want) << id;
    // The same record asked to be undone keeps the words of undoing.
    EXPECT_EQ(restore_startup_backup(kDataDir, id).error().message.find("启用"), std::string::npos) << id;
  }
  EXPECT_TRUE(runs().empty());
}

// Run values "Tool" + an unpaired surrogate and "Tool" + U+FFFD: Windows hands both names
// over as "Tool" + U+FFFD, as the stand-in does. They are listed as two items that no
// change takes, so a change meant for one can never reach the other.
TEST_F(StartupChange, RunValuesWhoseNamesReadAlikeAreListedApartAndNeverChanged) {
  std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n\"Tool";
  text += char16_t(0xD800);
  text += u"\"=\"a.exe\"\r\n\"Tool\uFFFD\"=\"b.exe\"\r\n\"Plain\"=\"p.exe\"\r\n";
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  machine.write_reg("20-run.reg", bytes);
  install();
  const auto items = user_run_items();
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& item : items) listed.emplace_back(item.id, item.controlCapability);
  const std::string alike = "registryRun:user:Tool\uFFFD";
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{
                        {alike + "#1", "none"}, {alike + "#2", "none"}, {"registryRun:user:Plain", "disable"}}));
  new_runs();
  const std::pair<std::string, std::string> refused[] = {
      {alike, "not_found"}, {alike + "#1", "not_controllable"}, {alike + "#2", "not_controllable"}};
  for (const auto& [id, code] : refused) {
    auto r = change_startup_item(items, kDataDir, id, false);
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error().code, code) << id;
  }
  EXPECT_TRUE(new_runs().empty());
  EXPECT_FALSE(machine.exists(std::string(kDataDir) + "\\startup-backups.json"));
  EXPECT_TRUE(change_startup_item(items, kDataDir, "registryRun:user:Plain", false).ok());
}

TEST_F(StartupChange, AFailedBackupChangesNothing) {
  set_run_values({{"Tray", "tray.exe"}}, {});
  install();
  auto items = user_run_items();
  new_runs();
  test::PlatformOverride o;
  auto scripted = std::make_shared<test::ScriptedFileSystem>(platform::current().fs);
  scripted->failCreate[winpath::path_key(kDataDir)] = platform::winerr::kDiskFull;
  o.edit().fs = scripted;
  auto r = change_startup_item(items, kDataDir, "registryRun:user:Tray", false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "backup_failed");
  EXPECT_TRUE(r.error().message.starts_with("备份失败，未做任何修改：")) << r.error().message;
  EXPECT_GT(r.error().message.size(), std::string("备份失败，未做任何修改：").size());
  EXPECT_TRUE(new_runs().empty());
  EXPECT_EQ(run_key(Hive::CurrentUser).size(), 1u);
}

TEST_F(StartupChange, ABackupFileThatCannotBeReadStopsTheChangeBeforeAnythingChanges) {
  // The file is there but cannot be opened (held by another program, or denied): a change
  // would otherwise write a fresh file over every earlier record.
  set_run_values({{"Tray", "tray.exe"}, {"Other", "other.exe"}}, {});
  install();
  auto items = user_run_items();
  ASSERT_TRUE(change_startup_item(items, kDataDir, "registryRun:user:Other", false).ok());
  const std::string path = std::string(kDataDir) + "\\startup-backups.json";
  const std::string before = machine.read(path);
  new_runs();
  for (uint32_t error : {platform::winerr::kSharingViolation, platform::winerr::kAccessDenied}) {
    SCOPED_TRACE(error);
    test::PlatformOverride o;
    auto scripted = std::make_shared<test::ScriptedFileSystem>(platform::current().fs);
    scripted->failRead[winpath::path_key(path)] = error;
    o.edit().fs = scripted;
    auto r = change_startup_item(items, kDataDir, "registryRun:user:Tray", false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "backup_failed");
    EXPECT_EQ(r.error().message, "备份失败，未做任何修改：" + platform::os_error(error).text());
    // Nor is the record it cannot see reported as missing.
    auto restored = restore_startup_backup(kDataDir, "registryRun:user:Other");
    ASSERT_FALSE(restored.ok());
    EXPECT_NE(restored.error().code, "no_backup");
  }
  EXPECT_TRUE(new_runs().empty()) << "no change was made";
  EXPECT_EQ(run_key(Hive::CurrentUser).size(), 1u);
  EXPECT_EQ(machine.read(path), before);
  EXPECT_FALSE(machine.exists(path + ".bad"));
  ASSERT_TRUE(restore_startup_backup(kDataDir, "registryRun:user:Other").ok()) << "the record is still there";
}

TEST_F(StartupChange, ABackupFileThatDoesNotReadIsKeptAsideBeforeItIsReplaced) {
  // A record of a source this version does not know (written by a newer one), and a file
  // that is not JSON: each is kept, none overwritten by the next, and the change goes on.
  set_run_values({{"Tray", "tray.exe"}}, {});
  install();
  const std::string path = std::string(kDataDir) + "\\startup-backups.json";
  const std::string damaged[] = {
      R"({"entries":[{"itemId":"x","source":"futureSource","name":"n","scope":"user","previous":"p","previousState":"enabled","createdAtMs":1}]})",
      "{\"entries\":[",
  };
  for (const auto& text : damaged) {
    machine.write(path, text);
    auto changed = change_startup_item(user_run_items(), kDataDir, "registryRun:user:Tray", false);
    ASSERT_TRUE(changed.ok()) << changed.error().code;
    EXPECT_EQ(load_startup_backups(kDataDir).size(), 1u);
    ASSERT_TRUE(restore_startup_backup(kDataDir, "registryRun:user:Tray").ok());
  }
  EXPECT_EQ(machine.read(path + ".bad"), damaged[0]);
  EXPECT_EQ(machine.read(path + ".bad.1"), damaged[1]);
  EXPECT_FALSE(machine.exists(path + ".bad.2")) << "a sound file is replaced without a copy";
}

// The cap of 200 drops the oldest records that are done with (restored, or followed by a
// newer record of the same item) and never a pending one, however old.
TEST_F(StartupChange, TheCapDropsOnlyRecordsThatAreDoneWith) {
  const auto rec = [](const std::string& name, int64_t at, std::optional<int64_t> restored) {
    return BackupEntry{"registryRun:user:" + name, StartupSource::RegistryRun, name, "user", name + ".exe", "enabled",
                       at, restored, {}};
  };
  struct Case {
    const char* what;
    std::vector<BackupEntry> before;
    size_t kept;              // records after the new one is added
    std::string first;        // the oldest record kept
    bool oldestStillPending;  // the first record of `before` is still there, pending
  };
  std::vector<BackupEntry> pendingThenRestored{rec("Old", 1, std::nullopt)};
  std::vector<BackupEntry> allPending;
  std::vector<BackupEntry> replaced{rec("Old", 1, std::nullopt)};
  for (int i = 0; i < 200; ++i) {
    pendingThenRestored.push_back(rec("R" + std::to_string(i), 10 + i, 500 + i));
    allPending.push_back(rec("P" + std::to_string(i), 10 + i, std::nullopt));
    replaced.push_back(rec(i == 150 ? "Old" : "P" + std::to_string(i), 10 + i, std::nullopt));
  }
  const Case cases[] = {
      {"one pending, then 200 restored", pendingThenRestored, 200, "registryRun:user:Old", true},
      {"200 pending", allPending, 201, "registryRun:user:P0", true},
      {"a pending record replaced by a newer one of its item", replaced, 201, "registryRun:user:P0", false},
  };
  // One value of its own for each case, switched off on top of the records.
  set_run_values({{"Tray0", "t.exe"}, {"Tray1", "t.exe"}, {"Tray2", "t.exe"}, {"Tray3", "t.exe"}}, {});
  install();
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tray = "registryRun:user:Tray" + std::to_string(round++);
    ASSERT_TRUE(save_startup_backups(kDataDir, c.before).ok());
    auto changed = change_startup_item(user_run_items(), kDataDir, tray, false);
    ASSERT_TRUE(changed.ok()) << changed.error().code << ": " << changed.error().message;
    const auto kept = load_startup_backups(kDataDir);
    ASSERT_EQ(kept.size(), c.kept);
    EXPECT_EQ(kept.front().itemId, c.first);
    EXPECT_EQ(kept.back().itemId, tray);
    const BackupEntry& oldest = c.before.front();
    EXPECT_EQ(kept.front().itemId == oldest.itemId && kept.front().createdAtMs == oldest.createdAtMs &&
                  !kept.front().restoredAtMs,
              c.oldestStillPending);
  }
  // The pending record that the old rule dropped can still be undone: its value comes back.
  ASSERT_TRUE(save_startup_backups(kDataDir, pendingThenRestored).ok());
  ASSERT_TRUE(change_startup_item(user_run_items(), kDataDir, "registryRun:user:Tray3", false).ok());
  auto back = restore_startup_backup(kDataDir, "registryRun:user:Old");
  ASSERT_TRUE(back.ok()) << back.error().code;
  EXPECT_EQ(run_key(Hive::CurrentUser), (Values{{"Old", "Old.exe", platform::reg::kSz}}));
}

TEST_F(StartupChange, TasksAndServicesAreSwitchedAndARoundTripLeavesNothingToUndo) {
  set_powershell({
      {"tasks",
       {{{"path", "\\Vendor\\"}, {"name", "Update"}, {"triggers", {"Logon"}}, {"execute", "up.exe"}, {"state", "Ready"}},
        {{"path", "\\Other\\"}, {"name", "Update"}, {"triggers", {"Logon"}}, {"execute", "o.exe"}, {"state", "Ready"}}}},
      {"services",
       {{{"name", "Sync"}, {"displayName", "同步服务"}, {"startType", "Automatic"}, {"status", "Running"}},
        {{"name", "Sync2"}, {"displayName", "Sync 2"}, {"startType", "Automatic"}, {"status", "Running"}}}},
  });
  set_admin(true);
  install();
  auto items = task_and_service_items();

  auto off = change_startup_item(items, kDataDir, "scheduledTask:machine:\\Vendor\\Update", false);
  ASSERT_TRUE(off.ok()) << off.error().code;
  EXPECT_EQ(task("Update")["state"], "Disabled");
  EXPECT_EQ(powershell_state()["tasks"][1]["state"], "Ready") << "the task of the same name elsewhere stays";
  items = task_and_service_items();
  auto on = change_startup_item(items, kDataDir, "scheduledTask:machine:\\Vendor\\Update", true);
  ASSERT_TRUE(on.ok()) << on.error().code;
  EXPECT_EQ(task("Update")["state"], "Ready");
  // Switched back on, it is as it was: its record is done with, and nothing is left to undo.
  EXPECT_EQ(pending_startup_backups(kDataDir), 0u);
  EXPECT_EQ(restore_startup_backup(kDataDir, "scheduledTask:machine:\\Vendor\\Update").error().code, "no_backup");
  EXPECT_EQ(task("Update")["state"], "Ready");
  // Off again, then undone: one record, and the undo switches it back on.
  items = task_and_service_items();
  ASSERT_TRUE(change_startup_item(items, kDataDir, "scheduledTask:machine:\\Vendor\\Update", false).ok());

  auto svc = change_startup_item(items, kDataDir, "service:machine:Sync", false);
  ASSERT_TRUE(svc.ok()) << svc.error().code;
  EXPECT_EQ(svc->configuredState, "disabled");
  EXPECT_EQ(svc->runtimeState, "running");
  EXPECT_EQ(service("Sync")["startType"], "Disabled");
  EXPECT_EQ(service("Sync2")["startType"], "Automatic");
  EXPECT_EQ(pending_startup_backups(kDataDir), 2u);

  auto undone = restore_startup_backup(kDataDir, "scheduledTask:machine:\\Vendor\\Update");
  ASSERT_TRUE(undone.ok()) << undone.error().code;
  EXPECT_EQ(undone->configuredState, "enabled");
  EXPECT_EQ(task("Update")["state"], "Ready");
  EXPECT_EQ(restore_startup_backup(kDataDir, "scheduledTask:machine:\\Vendor\\Update").error().code, "no_backup");

  ASSERT_TRUE(restore_startup_backup(kDataDir, "service:machine:Sync").ok());
  EXPECT_EQ(service("Sync")["startType"], "Automatic");
  EXPECT_EQ(pending_startup_backups(kDataDir), 0u);
}

TEST_F(StartupChange, ATaskThatStillReadsReadyIsSwitchedBack) {
  set_powershell({{"tasks", {{{"path", "\\"}, {"name", "T"}, {"triggers", {"Boot"}}, {"state", "Ready"}}}}});
  set_admin(true);
  install();
  auto items = task_and_service_items();
  add_failure({{"script", "task-state"}, {"mode", "output"}, {"stdout", "Ready\r\n"}, {"times", 1}});
  new_runs();
  auto r = change_startup_item(items, kDataDir, "scheduledTask:machine:\\T", false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), app_error("verify_failed", "改完读回来发现没生效，已经改回原样。"));
  EXPECT_EQ(new_runs(), (std::vector<std::string>{"disable-task", "task-state", "enable-task", "task-state"}));
  EXPECT_EQ(task("T")["state"], "Ready");
}

TEST_F(StartupChange, RestoreRefusesRecordsItCannotActOnFaithfully) {
  set_admin(true);
  install();
  const std::vector<BackupEntry> records = {
      {"startupFolder:user:a.lnk", StartupSource::StartupFolder, "a.lnk", "user", "C:\\a.lnk", "enabled", 1, {}, {}},
      // The id names another value than the record's name.
      {"registryRun:user:Other", StartupSource::RegistryRun, "*", "user", "x.exe", "enabled", 2, {}, {}},
      {"scheduledTask:user:\\T", StartupSource::ScheduledTask, "\\T", "user", "t.exe", "enabled", 4, {}, {}},
      // A service's id carries its service name, which the record keeps as previous.
      {"service:machine:Spooler", StartupSource::Service, "Print Spooler", "machine", "Other", "enabled", 3, {}, {}},
  };
  ASSERT_TRUE(save_startup_backups(kDataDir, {records.begin(), records.end() - 1}).ok());
  machine.write(machine_backup_store().path, startup_backups_text({records.back()}));
  for (const auto& r : records) {
    auto out = restore_startup_backup(kDataDir, r.itemId);
    ASSERT_FALSE(out.ok()) << r.itemId;
    EXPECT_EQ(out.error(), app_error("not_controllable", "这一项本版只做展示，不能撤销。")) << r.itemId;
  }
  EXPECT_TRUE(runs().empty());
  EXPECT_EQ(pending_startup_backups(kDataDir), records.size());
}

TEST_F(StartupChange, ARestoreWhoseRecordCannotBeSavedStillSucceeds) {
  set_powershell({{"services", {{{"name", "Sync"}, {"displayName", "Sync"}, {"startType", "Automatic"}}}}});
  set_admin(true);
  install();
  const BackupEntry rec{"service:machine:Sync", StartupSource::Service, "Sync", "machine", "Sync", "disabled", 1, {}, {}};
  machine.write(machine_backup_store().path, startup_backups_text({rec}));
  test::PlatformOverride o;
  auto scripted = std::make_shared<test::ScriptedFileSystem>(platform::current().fs);
  scripted->failCreate[winpath::path_key(winpath::parent(machine_backup_store().path))] = platform::winerr::kDiskFull;
  o.edit().fs = scripted;
  auto r = restore_startup_backup(kDataDir, "service:machine:Sync");
  ASSERT_TRUE(r.ok()) << r.error().code;
  EXPECT_EQ(r->configuredState, "disabled");
  EXPECT_EQ(service("Sync")["startType"], "Disabled");
  EXPECT_EQ(pending_startup_backups(kDataDir), 1u);
}

// Records for the machine's places planted in the user's file, which any program of the
// user can write: an administrator's copy neither lists nor applies them, and keeps them.
// Its own records of such changes go to the machine's folder, and only from there is a
// machine item switched back on.
TEST_F(StartupChange, MachineRecordsAreTrustedOnlyFromTheAdministratorsFolder) {
  set_run_values({{"Tray", "tray.exe"}}, {{"Agent", "agent.exe"}});
  set_powershell({{"services", {{{"name", "Sync"}, {"displayName", "Sync"}, {"startType", "Disabled"}}}}});
  set_admin(true);
  install();
  const std::vector<BackupEntry> planted = {
      {"registryRun:machine:Evil", StartupSource::RegistryRun, "Evil", "machine", "C:\\Users\\demo\\evil.exe", "enabled",
       1, {}, {}},
      {"registryRun:machine32:Evil32", StartupSource::RegistryRun, "Evil32", "machine32", "e.exe", "enabled", 2, {}, {}},
      {"service:machine:Sync", StartupSource::Service, "Sync", "machine", "Sync", "enabled", 3, {}, {}},
  };
  ASSERT_TRUE(save_startup_backups(kDataDir, planted).ok());
  const std::string userFile = std::string(kDataDir) + "\\startup-backups.json";
  const std::string plantedText = machine.read(userFile);
  new_runs();
  EXPECT_TRUE(load_startup_backups(kDataDir).empty());
  EXPECT_EQ(pending_startup_backups(kDataDir), 0u);
  for (const BackupEntry& e : planted) {
    auto r = restore_startup_backup(kDataDir, e.itemId);
    ASSERT_FALSE(r.ok()) << e.itemId;
    EXPECT_EQ(r.error().code, "no_backup") << e.itemId;
  }
  EXPECT_TRUE(new_runs().empty()) << "nothing was run";
  EXPECT_EQ(service("Sync")["startType"], "Disabled");

  // The administrator's own change of a machine value: its record lands in the machine's
  // folder, which it sets to administrators' alone; the user's file keeps what it had.
  auto items = read_run_key_items("HKLM", "machine");
  ASSERT_TRUE(items.ok());
  ASSERT_TRUE(change_startup_item(*items, kDataDir, "registryRun:machine:Agent", false).ok());
  const std::string machineFile = machine_backup_store().path;
  EXPECT_TRUE(machine.exists(machineFile));
  EXPECT_EQ(machine.host(machineFile), machine.root() + "/admin/startup-backups.json");
  EXPECT_TRUE(platform::fs().is_admin_only(winpath::parent(machineFile)).value());
  EXPECT_EQ(machine.read(userFile), plantedText);
  ASSERT_EQ(load_startup_backups(kDataDir).size(), 1u);
  EXPECT_EQ(load_startup_backups(kDataDir)[0].itemId, "registryRun:machine:Agent");
  // A change of a user's value keeps the planted records in the user's file, unused.
  ASSERT_TRUE(change_startup_item(user_run_items(), kDataDir, "registryRun:user:Tray", false).ok());
  auto userRecords = load_startup_backups_for_change(kDataDir);
  ASSERT_TRUE(userRecords.ok());
  EXPECT_EQ(userRecords->size(), planted.size() + 1);
  EXPECT_EQ(pending_startup_backups(kDataDir), 2u);

  // A machine folder that others may write is not believed: its records are not listed.
  ASSERT_EQ(::chmod((machine.root() + "/admin").c_str(), 0777), 0);
  EXPECT_EQ(pending_startup_backups(kDataDir), 1u) << "only the user's own record";
  ASSERT_EQ(::chmod((machine.root() + "/admin").c_str(), 0755), 0);

  // The unelevated copy may not write there, and says what a restore needs.
  set_admin(false);
  install();
  auto denied = restore_startup_backup(kDataDir, "registryRun:machine:Agent");
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().code, "admin_required");
  EXPECT_EQ(platform::fs().write_new_file(winpath::join(winpath::parent(machineFile), "x.json"), "{}", false).error().code,
            platform::winerr::kAccessDenied);
  set_admin(true);
  install();
  ASSERT_TRUE(restore_startup_backup(kDataDir, "registryRun:machine:Agent").ok());
  EXPECT_EQ(run_key(Hive::LocalMachine), (Values{{"Agent", "agent.exe", platform::reg::kSz}}));
}

// Another program changed the item after it was switched off here. Put back as it was
// (the value written again with the same command, the task and the service switched on
// again), the restore changes nothing, says so and marks the record restored; changed to a
// third state (another command, a service set to start by hand), the item keeps what that
// program put there, the record stays, the scan lists the item as it is without an undo,
// and the refusal speaks of what the user asked.
// Machine records this copy does not believe, but that an elevated copy protects again and
// then believes (an earlier copy's folder, records owned by the administrator's own
// account): a copy that is not elevated says an administrator must start the program,
// not that there is nothing to undo.
TEST_F(StartupChange, RecordsAnAdministratorWouldProtectAgainAskForOneToStartTheProgram) {
  set_run_values({}, {{"Agent", "agent.exe"}});
  set_admin(true);
  install();
  auto items = read_run_key_items("HKLM", "machine");
  ASSERT_TRUE(items.ok());
  ASSERT_TRUE(change_startup_item(*items, kDataDir, "registryRun:machine:Agent", false).ok());
  set_admin(false);
  install();
  // How the records read: not believed, and whether an elevated copy would put them right.
  class Unbelieved : public test::ForwardingFileSystem {
   public:
    using ForwardingFileSystem::ForwardingFileSystem;
    bool repairable = false;
    platform::OsResult<AdminOnlyRead> read_admin_only_file(const std::string& path, uint64_t limit) override {
      auto read = inner_->read_admin_only_file(path, limit);
      if (!read.ok()) return read;
      return AdminOnlyRead{std::move(read->bytes), false, repairable};
    }
  };
  test::PlatformOverride keep;
  auto unbelieved = std::make_shared<Unbelieved>(platform::current().fs);
  keep.edit().fs = unbelieved;
  for (const bool repairable : {true, false}) {
    SCOPED_TRACE(repairable ? "an elevated copy would protect them again" : "another account's");
    unbelieved->repairable = repairable;
    EXPECT_TRUE(load_startup_backups(kDataDir).empty());
    auto r = restore_startup_backup(kDataDir, "registryRun:machine:Agent");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, repairable ? "admin_required" : "no_backup");
  }
}

TEST_F(StartupChange, ARestoreLeavesWhatAnotherProgramPutThereAndNeverSticks) {
  struct Case {
    std::string name;
    std::string id;
    bool putBack = false;  // the other program put back the state before the change
  };
  const Case cases[] = {
      {"a Run value made again with the same command", "registryRun:user:Tray", true},
      {"a task switched on again", "scheduledTask:machine:\\T", true},
      {"a service set to start automatically again", "service:machine:Sync", true},
      {"a Run value made again with its own command", "registryRun:user:Tray", false},
      {"a service set to start by hand", "service:machine:Sync", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_run_values({{"Tray", "tray.exe"}}, {});
    set_powershell({{"tasks", {{{"path", "\\"}, {"name", "T"}, {"triggers", {"Logon"}}, {"state", "Ready"}}}},
                    {"services", {{{"name", "Sync"}, {"displayName", "Sync"}, {"startType", "Automatic"}}}}});
    set_admin(true);
    install();
    std::vector<StartupItem> items = user_run_items();
    const auto others = task_and_service_items();
    items.insert(items.end(), others.begin(), others.end());
    ASSERT_TRUE(change_startup_item(items, kDataDir, c.id, false).ok());
    // The other program.
    json state = powershell_state();
    if (c.id.starts_with("registryRun")) {
      StartupItem theirs;
      theirs.source = StartupSource::RegistryRun;
      theirs.name = "Tray";
      theirs.scope = "user";
      theirs.command = c.putBack ? "tray.exe" : "C:\\Other\\tray.exe --its-own";
      theirs.configuredState = "disabled";
      ASSERT_TRUE(apply_startup_change(theirs, true).ok());
    } else if (c.id.starts_with("scheduledTask")) {
      state["tasks"][0]["state"] = "Ready";
    } else {
      state["services"][0]["startType"] = c.putBack ? "Automatic" : "Manual";
    }
    if (!c.id.starts_with("registryRun")) set_powershell(state);
    install();
    const Values valueBefore = run_key(Hive::CurrentUser);
    const json stateBefore = powershell_state();
    const uint64_t pendingBefore = pending_startup_backups(kDataDir);
    new_runs();

    // The list: an undo is offered only while it can do something or say that it is done.
    const StartupScan scan = scan_startup_items(system_folders(), kDataDir);
    const auto listed = std::find_if(scan.items.begin(), scan.items.end(), [&](const StartupItem& i) { return i.id == c.id; });
    ASSERT_NE(listed, scan.items.end());
    EXPECT_EQ(listed->hasBackup, c.putBack);
    if (c.id.starts_with("service") && !c.putBack) {
      EXPECT_EQ(listed->configuredState, "manual") << "as it really is, not as its backup has it";
      EXPECT_EQ(listed->trust, "启动类型：手动。停用后被别的程序改成了手动启动，这里不再撤销。");
    }
    new_runs();

    bool already = false;
    auto r = restore_startup_backup(kDataDir, c.id, RestoreAs::Undo, &already);
    if (c.putBack) {
      ASSERT_TRUE(r.ok()) << r.error().code;
      EXPECT_TRUE(already);
      EXPECT_EQ(r->configuredState, "enabled");
      EXPECT_EQ(pending_startup_backups(kDataDir), pendingBefore - 1) << "the record is restored";
      // Asked again, there is nothing left to undo.
      EXPECT_EQ(restore_startup_backup(kDataDir, c.id).error().code, "no_backup");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_FALSE(already);
      EXPECT_EQ(r.error(), app_error("changed_elsewhere",
                                     "这一项停用后被别的程序改成了别的样子，为了不覆盖它的修改，没有撤销。"));
      EXPECT_EQ(restore_startup_backup(kDataDir, c.id, RestoreAs::Enable).error(),
                app_error("changed_elsewhere", "这一项停用后被别的程序改成了别的样子，为了不覆盖它的修改，没有启用。"));
      EXPECT_EQ(pending_startup_backups(kDataDir), pendingBefore) << "the record stays";
    }
    for (const std::string& script : new_runs()) {
      EXPECT_TRUE(script == "read-run" || script == "task-state" || script == "service-start-type")
          << script << ": only read, never changed";
    }
    EXPECT_EQ(run_key(Hive::CurrentUser), valueBefore);
    EXPECT_EQ(powershell_state(), stateBefore);
  }
}

TEST_F(StartupChange, HostileQuotesAndScriptTextInNamesAreChangedExactly) {
  change_hostile_names({"it's \xE2\x80\x98left\xE2\x80\x99 \xE2\x80\x9A\xE2\x80\x9B \"quoted\"",
                               "a; Remove-Item C:\\ -Recurse $(Stop-Computer) back`tick", "*"});
}

TEST_F(StartupChange, WildcardsTabsLineBreaksAndChineseInNamesAreChangedExactly) {
  change_hostile_names({"Up?", "tab\there 开机助手\nline", " padded 100% "});
}

TEST_F(StartupChange, HostileTaskAndServiceNamesAddressExactlyOneOfThem) {
  set_powershell({
      {"tasks",
       {{{"path", "\\Ven'dor\\"}, {"name", "Up* ‘now’ $(x)"}, {"triggers", {"Logon"}}, {"state", "Ready"}},
        {{"path", "\\Ven'dor\\"}, {"name", "Up1 ‘now’ $(x)"}, {"triggers", {"Logon"}}, {"state", "Ready"}}}},
      {"services",
       {{{"name", "svc*"}, {"displayName", "星号服务"}, {"startType", "Automatic"}, {"status", "Running"}},
        {{"name", "svc1"}, {"displayName", "one"}, {"startType", "Automatic"}, {"status", "Running"}}}},
  });
  set_admin(true);
  install();
  auto items = task_and_service_items();
  ASSERT_TRUE(change_startup_item(items, kDataDir, "scheduledTask:machine:\\Ven'dor\\Up* ‘now’ $(x)", false).ok());
  ASSERT_TRUE(change_startup_item(items, kDataDir, "service:machine:svc*", false).ok());
  const json state = powershell_state();
  EXPECT_EQ(state["tasks"][0]["state"], "Disabled");
  EXPECT_EQ(state["tasks"][1]["state"], "Ready");
  EXPECT_EQ(state["services"][0]["startType"], "Disabled");
  EXPECT_EQ(state["services"][1]["startType"], "Automatic");
  const auto logged = runs();
  const json& env = logged[logged.size() - 4]["env"];
  EXPECT_EQ(env.size(), 2u);
  EXPECT_EQ(env["VL_TASK_PATH"], "\\Ven'dor\\");
  EXPECT_EQ(env["VL_TASK_NAME"], "Up* ‘now’ $(x)");
}

}  // namespace
}  // namespace velundra::startup
