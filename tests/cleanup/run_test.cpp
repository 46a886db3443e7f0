// The cleanup run through the real dispatcher: what it deletes and keeps, the folders it
// removes, its failures, its progress events, the settings.json markers, canaries
// behind every kind of link and mount that must survive it, a chain of folders thousands of levels
// deep walked on a small stack and one past the host's path limit, a folder swapped for a
// link after its folder was listed, a file changed between its listing and its delete, and
// sparse files, which free what they take on disk.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "app/system_folders.hpp"
#include "cleanup/rule_scan.hpp"
#include "cleanup/rules.hpp"
#include "cleanup/run.hpp"
#include "disk/folder_sizes.hpp"
#include "settings/settings.hpp"
#include "support/fakes.hpp"
#include "support/machine.hpp"
#include "support/mounts.hpp"
#include "support/deep_chain.hpp"
#include "support/scripted_fs.hpp"
#include "support/small_stack.hpp"

namespace velundra {
namespace {

namespace fs = std::filesystem;

const std::string kLocal = "C:\\Users\\demo\\AppData\\Local";
const std::string kTemp = kLocal + "\\Temp";
const std::string kSettings = "C:\\Users\\demo\\AppData\\Roaming\\com.velundra.cleaner\\velundra\\settings.json";
constexpr uint64_t MiB = 1024 * 1024;

// While it lives, the process may hold only 256 files open.
class FewOpenFiles {
 public:
  FewOpenFiles() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) throw std::runtime_error("getrlimit");
    struct rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) throw std::runtime_error("setrlimit");
  }
  ~FewOpenFiles() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  FewOpenFiles(const FewOpenFiles&) = delete;
  FewOpenFiles& operator=(const FewOpenFiles&) = delete;

 private:
  struct rlimit saved_{};
};

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.standard_user();
    machine.install();
    shell.setup();
  }

  void old_file(const std::string& path, size_t size = 10, double days = 10) {
    machine.write(path, std::string(size, 'x'));
    machine.set_mtime(path, test::days_ago_ms(days));
  }

  // Every report's totals agree with its items: the failures too, each counted in the item
  // of the rule that met it.
  json run(const std::vector<std::string>& ids, bool dry) {
    auto a = shell.invoke("run_cleanup", {{"selectedIds", ids}, {"dryRun", dry}});
    EXPECT_TRUE(a.ok) << a.text;
    const json report = a.value();
    uint64_t failed = 0, deleted = 0;
    for (const auto& item : report["items"]) {
      failed += item["failedFiles"].get<uint64_t>();
      deleted += item["deletedFiles"].get<uint64_t>();
    }
    EXPECT_EQ(report["failedFiles"], failed) << report.dump();
    EXPECT_EQ(report["failedFiles"], report["failures"].size()) << report.dump();
    EXPECT_EQ(report["deletedFiles"], deleted) << report.dump();
    return report;
  }

  std::vector<json> progress() const {
    std::vector<json> out;
    for (const auto& e : shell.events()) {
      if (e.name == "cleanup://progress") out.push_back(e.payload);
    }
    return out;
  }

  static std::set<std::string> codes(const json& report) {
    std::set<std::string> out;
    for (const auto& f : report["failures"]) out.insert(f["code"].get<std::string>() + " " + f["path"].get<std::string>());
    return out;
  }

  test::TempMachine machine;
  test::TestShell shell;
};

TEST_F(RunTest, RemovesMatchingFilesAndOnlyTheFoldersItEmptied) {
  old_file(kTemp + "\\a.tmp", 100);
  old_file(kTemp + "\\deep\\er\\b.tmp", 50);
  old_file(kTemp + "\\mixed\\c.tmp", 25);
  machine.write(kTemp + "\\mixed\\fresh.tmp", "new");
  machine.write(kTemp + "\\new.tmp", "new");
  machine.mkdir(kTemp + "\\empty-before");
  machine.mkdir(kTemp + "\\deep\\also-empty-before");
  old_file(kTemp + "\\desktop.ini", 5);
  old_file(kLocal + "\\CrashDumps\\app.dmp", 1000, 0);

  const json report = run({"system.user-temp", "system.crash-dumps"}, false);
  EXPECT_EQ(report["freedBytes"], 1175);
  EXPECT_EQ(report["deletedFiles"], 4);
  EXPECT_EQ(report["failedFiles"], 0);
  EXPECT_EQ(codes(report), (std::set<std::string>{}));
  // desktop.ini, which the guard refuses on every run, is left out: no failure, and it stays.
  EXPECT_TRUE(machine.exists(kTemp + "\\desktop.ini"));
  EXPECT_EQ(report["items"], json::parse(R"([{"id":"system.user-temp","freedBytes":175,"deletedFiles":3,"failedFiles":0},
                                             {"id":"system.crash-dumps","freedBytes":1000,"deletedFiles":1,"failedFiles":0}])"));
  EXPECT_FALSE(machine.exists(kTemp + "\\a.tmp"));
  EXPECT_FALSE(machine.exists(kTemp + "\\deep\\er")) << "emptied by the run";
  EXPECT_TRUE(machine.exists(kTemp + "\\deep")) << "still holds a folder the run did not empty";
  EXPECT_TRUE(machine.exists(kTemp + "\\deep\\also-empty-before"));
  EXPECT_TRUE(machine.exists(kTemp + "\\empty-before"));
  EXPECT_TRUE(machine.exists(kTemp + "\\mixed\\fresh.tmp"));
  EXPECT_TRUE(machine.exists(kTemp + "\\new.tmp"));
  EXPECT_TRUE(machine.exists(kTemp + "\\desktop.ini"));
  EXPECT_TRUE(machine.exists(kLocal + "\\CrashDumps")) << "a rule's root is never removed";
  EXPECT_FALSE(machine.exists(kLocal + "\\CrashDumps\\app.dmp"));

  // One event as each rule ends (and, on a slow machine, more while one is under way).
  std::vector<std::string> finished;
  for (const auto& e : progress()) {
    if (e["inProgress"] == false) finished.push_back(to_compact(e));
  }
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(finished[0], R"({"currentRuleId":"system.user-temp","freedBytes":175,"deletedFiles":3,"inProgress":false,)"
                         R"("ruleFreedBytes":175,"ruleDeletedFiles":3})");
  EXPECT_EQ(finished[1], R"({"currentRuleId":"system.crash-dumps","freedBytes":1175,"deletedFiles":4,"inProgress":false,)"
                         R"("ruleFreedBytes":1000,"ruleDeletedFiles":1})");
}

TEST_F(RunTest, ProgressComesAtLeastEveryQuarterSecondInsideARule) {
  for (int i = 0; i < 10; ++i) old_file(kTemp + "\\f" + std::to_string(i) + ".tmp", 10);
  old_file(kLocal + "\\CrashDumps\\app.dmp", 1000, 0);
  // Each deletion takes 100 ms of a clock that only the deletions move.
  test::PlatformOverride keep;
  auto clock = std::make_shared<test::FakeClock>();
  clock->filetime = platform::clock().system_filetime();
  auto scripted = std::make_shared<test::ScriptedFileSystem>(platform::current().fs);
  scripted->beforeDelete = [&](const std::string&) { clock->advance(std::chrono::milliseconds(100)); };
  keep.edit().clock = clock;
  keep.edit().fs = scripted;
  run({"system.user-temp", "system.crash-dumps"}, false);
  std::vector<std::string> seen;
  for (const auto& e : progress()) {
    seen.push_back(e["currentRuleId"].get<std::string>() + (e["inProgress"] == true ? " under way " : " done ") +
                   std::to_string(e["ruleDeletedFiles"].get<uint64_t>()) + " " +
                   std::to_string(e["deletedFiles"].get<uint64_t>()) + " " + std::to_string(e["freedBytes"].get<uint64_t>()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "system.user-temp under way 3 3 30",  // 300 ms after the start
                      "system.user-temp under way 6 6 60",
                      "system.user-temp under way 9 9 90",
                      "system.user-temp done 10 10 100",
                      "system.crash-dumps done 1 11 1100",  // too soon for an event under way
                  }));
}

TEST_F(RunTest, ADryRunChangesNothing) {
  old_file(kTemp + "\\a.tmp", 100);
  old_file(kTemp + "\\sub\\b.tmp", 50);
  machine.write(kTemp + "\\new.tmp", "new");
  old_file("C:\\Users\\demo\\Desktop\\gone.iso", 777, 0);
  ASSERT_TRUE(platform::shell().move_to_recycle_bin("C:\\Users\\demo\\Desktop\\gone.iso").recycled);

  const json report = run({"recycle.bin", "system.user-temp"}, true);
  EXPECT_EQ(report["dryRun"], true);
  EXPECT_EQ(report["freedBytes"], 927);
  EXPECT_EQ(report["deletedFiles"], 3);
  ASSERT_EQ(report["items"].size(), 2u);
  EXPECT_EQ(report["items"][0]["id"], "system.user-temp") << "table order, not the order asked";
  EXPECT_EQ(report["items"][1]["id"], "recycle.bin");
  EXPECT_TRUE(machine.exists(kTemp + "\\a.tmp"));
  EXPECT_TRUE(machine.exists(kTemp + "\\sub\\b.tmp"));
  EXPECT_EQ(platform::shell().query_recycle_bin("C:\\").value().items, 1u);
  EXPECT_FALSE(machine.exists(kSettings)) << "a dry run never writes settings.json";
  EXPECT_EQ(progress().size(), 2u);
}

TEST_F(RunTest, EmptiesTheRecycleBinAndReportsWhatLeftIt) {
  old_file("C:\\Users\\demo\\Desktop\\gone.iso", 777, 0);
  old_file("C:\\Users\\demo\\Desktop\\folder\\x.txt", 23, 0);
  ASSERT_TRUE(platform::shell().move_to_recycle_bin("C:\\Users\\demo\\Desktop\\gone.iso").recycled);
  ASSERT_TRUE(platform::shell().move_to_recycle_bin("C:\\Users\\demo\\Desktop\\folder").recycled);
  json report = run({"recycle.bin"}, false);
  EXPECT_EQ(report["items"][0]["freedBytes"], 800);
  EXPECT_EQ(report["items"][0]["deletedFiles"], 2);
  EXPECT_EQ(platform::shell().query_recycle_bin("C:\\").value().items, 0u);
  report = run({"recycle.bin"}, false);
  EXPECT_EQ(report["items"][0]["freedBytes"], 0);
  EXPECT_EQ(report["failures"], json::array());
}

TEST_F(RunTest, SettingsMarkersAroundARealRun) {
  // A run that was interrupted left its marker.
  machine.write(kSettings, R"({"version":1,"theme":"dark","cleanupInProgress":123})");
  EXPECT_EQ(shell.invoke("system_overview").value()["cleanupInterruptedAtMs"], 123);
  run({"system.user-temp"}, true);
  EXPECT_EQ(shell.invoke("system_overview").value()["cleanupInterruptedAtMs"], 123) << "a dry run leaves it";

  // The marker is set while the run lasts: seen from inside the job.
  old_file(kTemp + "\\a.tmp", 100);
  test::PlatformOverride keep;
  auto scripted = std::make_shared<test::ScriptedFileSystem>(platform::current().fs);
  std::optional<int64_t> seenDuringRun;
  scripted->beforeDelete = [&](const std::string&) {
    seenDuringRun = read_settings_file(kSettings).cleanupInProgress;
  };
  keep.edit().fs = scripted;
  const int64_t before = now_ms();
  const json report = run({"system.user-temp", "no.such-rule"}, false);
  ASSERT_TRUE(seenDuringRun.has_value());
  EXPECT_GE(*seenDuringRun, before);
  const SettingsFile after = read_settings_file(kSettings);
  EXPECT_FALSE(after.cleanupInProgress.has_value());
  ASSERT_TRUE(after.lastCleanup.has_value());
  EXPECT_GE(after.lastCleanup->finishedAtMs, *seenDuringRun);
  EXPECT_EQ(after.lastCleanup->freedBytes, 100u);
  EXPECT_EQ(after.lastCleanup->deletedFiles, 1u);
  EXPECT_EQ(after.theme, "dark") << "the rest of the settings is kept";
  const json overview = shell.invoke("system_overview").value();
  EXPECT_EQ(overview["cleanupInterruptedAtMs"], nullptr);
  EXPECT_EQ(overview["lastCleanup"]["freedBytes"], 100);

  // Ids of no rule (ids compare byte for byte) are refused as an empty selection is: the
  // record of the run that did happen stays.
  const auto nothing = shell.invoke("run_cleanup", {{"selectedIds", {"no.such-rule", "SYSTEM.USER-TEMP"}}, {"dryRun", false}});
  ASSERT_FALSE(nothing.ok);
  EXPECT_EQ(nothing.text, R"({"code":"nothing_selected","message":"还没有选中任何要清理的项目。"})");
  const SettingsFile kept = read_settings_file(kSettings);
  EXPECT_EQ(kept.lastCleanup->freedBytes, 100u);
  EXPECT_EQ(kept.lastCleanup->finishedAtMs, after.lastCleanup->finishedAtMs);
  EXPECT_FALSE(kept.cleanupInProgress.has_value());
}

TEST_F(RunTest, RefusesAnEmptySelection) {
  auto a = shell.invoke("run_cleanup", {{"selectedIds", json::array()}, {"dryRun", false}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.text, R"({"code":"nothing_selected","message":"还没有选中任何要清理的项目。"})");
  EXPECT_FALSE(machine.exists(kSettings));
}

TEST_F(RunTest, DeletionFailuresAreCountedByKind) {
  old_file(kTemp + "\\vanishes.tmp", 10);
  old_file(kTemp + "\\locked.tmp", 20);
  old_file(kTemp + "\\broken.tmp", 30);
  old_file(kTemp + "\\fine.tmp", 40);
  test::PlatformOverride keep;
  auto scripted = std::make_shared<test::ScriptedFileSystem>(platform::current().fs);
  scripted->failDelete[winpath::path_key(kTemp + "\\locked.tmp")] = platform::winerr::kAccessDenied;
  scripted->failDelete[winpath::path_key(kTemp + "\\broken.tmp")] = platform::winerr::kIoDevice;
  scripted->beforeDelete = [&](const std::string& path) {
    if (winpath::same_path(path, kTemp + "\\vanishes.tmp")) fs::remove(machine.host(path));
  };
  keep.edit().fs = scripted;
  const json report = run({"system.user-temp", "system.user-temp"}, false);
  EXPECT_EQ(report["items"].size(), 1u) << "a rule selected twice runs once";
  EXPECT_EQ(report["deletedFiles"], 1);
  EXPECT_EQ(report["freedBytes"], 40);
  EXPECT_EQ(report["failedFiles"], 3);
  EXPECT_EQ(codes(report), (std::set<std::string>{"already_gone " + kTemp + "\\vanishes.tmp",
                                                  "in_use_or_denied " + kTemp + "\\locked.tmp",
                                                  "unlink_failed " + kTemp + "\\broken.tmp"}));
}

// A link of each kind inside (or on the way to) a rule's folders, pointing at a folder
// outside every root whose files must survive the run.
TEST_F(RunTest, CanariesBehindLinksSurvive) {
  const std::string outside = "C:\\Users\\demo\\Documents\\keep";
  struct Canary {
    std::string what;
    std::function<void()> plant;
    std::string rule;
    std::string mustSurvive;
  };
  const std::string chrome = kLocal + "\\Google\\Chrome\\User Data";
  const std::vector<Canary> canaries = {
      {"a folder link inside the temp folder",
       [&] { machine.symlink(kTemp + "\\linked", machine.host(outside + "\\a")); },
       "system.user-temp", outside + "\\a\\old.tmp"},
      {"a file link inside the temp folder",
       [&] { machine.symlink(kTemp + "\\old-link.tmp", machine.host(outside + "\\b\\old.tmp")); },
       "system.user-temp", outside + "\\b\\old.tmp"},
      {"the rule's own folder is a link",
       [&] { machine.symlink(kLocal + "\\CrashDumps", machine.host(outside + "\\c")); },
       "system.crash-dumps", outside + "\\c\\old.tmp"},
      {"a browser profile that is a link",
       [&] {
         machine.mkdir(chrome);
         machine.symlink(chrome + "\\Default", machine.host(outside + "\\d"));
         old_file(outside + "\\d\\Cache\\data_1");
       },
       "browser.chrome-cache", outside + "\\d\\Cache\\data_1"},
      {"a profile's cache folder that is a link",
       [&] { machine.symlink(chrome + "\\Profile 2\\Cache", machine.host(outside + "\\e")); },
       "browser.chrome-cache", outside + "\\e\\old.tmp"},
      {"a link on the way to a rule's folder",
       [&] {
         machine.symlink(kLocal + "\\Mozilla", machine.host(outside + "\\f"));
         old_file(outside + "\\f\\Firefox\\Profiles\\x.default\\cache2\\entry");
       },
       "browser.firefox-cache", outside + "\\f\\Firefox\\Profiles\\x.default\\cache2\\entry"},
  };
  std::vector<std::string> ids;
  for (const auto& c : canaries) {
    old_file(c.mustSurvive);
    c.plant();
    ids.push_back(c.rule);
  }
  old_file(kTemp + "\\ordinary.tmp");
  const json report = run(ids, false);
  for (const auto& c : canaries) EXPECT_TRUE(machine.exists(c.mustSurvive)) << c.what;
  EXPECT_TRUE(machine.exists(kTemp + "\\linked")) << "the link itself is left alone";
  EXPECT_TRUE(machine.exists(kTemp + "\\old-link.tmp"));
  EXPECT_FALSE(machine.exists(kTemp + "\\ordinary.tmp"));
  EXPECT_EQ(report["deletedFiles"], 1);
}

// The user's documents mounted where the run walks (as a mount point or junction would
// put them on Windows): inside the temp folder, as a rule's own folder, and over a folder
// of the temp folder after it was listed. The run takes the temp folder's own old files
// and leaves every file the documents hold, compared file by file.
TEST_F(RunTest, TheDocumentsMountedWhereTheRunWalksSurvive) {
  const std::string docs = "C:\\Users\\demo\\Documents";
  old_file(docs + "\\old.tmp");
  old_file(docs + "\\work\\draft.tmp");
  old_file(kTemp + "\\first.tmp");
  old_file(kTemp + "\\cache\\own.tmp");
  machine.mkdir(kTemp + "\\sub");
  machine.mkdir(kLocal + "\\CrashDumps");
  const auto before = test::files_below(machine.host(docs));
  std::vector<test::TestMount> mounts;
  for (const std::string& at : {kTemp + "\\sub", kLocal + "\\CrashDumps"}) {
    std::string why;
    auto mounted = test::TestMount::bind(machine.host(docs), machine.host(at), why);
    if (!mounted) GTEST_SKIP() << why;
    mounts.push_back(std::move(*mounted));
  }
  test::PlatformOverride keep;
  auto scripted = std::make_shared<test::ScriptedFileSystem>(platform::current().fs);
  std::string lateWhy;
  scripted->beforeDelete = [&](const std::string&) {
    if (mounts.size() > 2 || !lateWhy.empty()) return;
    auto late = test::TestMount::bind(machine.host(docs), machine.host(kTemp + "\\cache"), lateWhy);
    if (late) mounts.push_back(std::move(*late));
  };
  keep.edit().fs = scripted;
  const json report = run({"system.user-temp", "system.crash-dumps"}, false);
  ASSERT_TRUE(lateWhy.empty()) << lateWhy;
  ASSERT_EQ(mounts.size(), 3u) << "the late mount was made during the run";
  EXPECT_EQ(test::files_below(machine.host(docs)), before);
  EXPECT_FALSE(machine.exists(kTemp + "\\first.tmp"));
  EXPECT_EQ(report["deletedFiles"], 1) << report.dump();
  mounts.clear();
  EXPECT_TRUE(machine.exists(kTemp + "\\cache\\own.tmp")) << "the folder under the late mount was not reached";
  EXPECT_TRUE(machine.exists(kTemp + "\\sub"));
}

TEST_F(RunTest, AFolderSwappedForALinkAfterTheCheckIsNotFollowed) {
  const std::string outside = "C:\\Users\\demo\\Documents\\keep";
  old_file(kTemp + "\\cache\\old.tmp", 10);
  old_file(outside + "\\old.tmp", 10);
  test::PlatformOverride keep;
  auto scripted = std::make_shared<test::ScriptedFileSystem>(platform::current().fs);
  scripted->beforeDelete = [&](const std::string&) {
    fs::rename(machine.host(kTemp + "\\cache"), machine.host(kTemp + "\\moved"));
    fs::create_directory_symlink(machine.host(outside), machine.host(kTemp + "\\cache"));
  };
  keep.edit().fs = scripted;
  const json report = run({"system.user-temp"}, false);
  EXPECT_TRUE(machine.exists(outside + "\\old.tmp"));
  EXPECT_EQ(report["deletedFiles"], 0);
  EXPECT_EQ(report["failedFiles"], 1);
}

// A chain of folders 1,900 levels deep below Temp, as another program may plant it. The
// scan, the dry run and the real run walk it on a 256 KiB stack while the process may hold
// only 256 files open (far fewer than the chain has levels); the real run deletes its stale
// files and removes the folders it emptied, up to the one that keeps a fresh file.
TEST_F(RunTest, AChainOfFoldersThousandsOfLevelsDeepIsCleanedOnASmallStack) {
  constexpr size_t kLevels = 1900;
  const std::string bottom = test::chain_path(kTemp, kLevels);
  const std::string middle = test::chain_path(kTemp, 950);
  const std::string kept = test::chain_path(kTemp, 700);
  test::make_chain(machine.host(kTemp), kLevels);
  struct Tidy {
    std::string base;
    ~Tidy() { test::remove_chain(base, kLevels); }
  } tidy{machine.host(kTemp)};
  old_file(bottom + "\\old.tmp", 10);
  old_file(middle + "\\mid.tmp", 20);
  machine.write(kept + "\\fresh.tmp", "new");

  ASSERT_LT(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()), 128);
  const FewOpenFiles few;

  const SystemFolders folders = system_folders();
  const std::vector<CleanupRule> rules = build_cleanup_rules(folders);
  CleanupScanReport scan;
  CleanupRunReport dry, real;
  test::run_on_small_stack([&] {
    scan = scan_cleanup_task(rules, folders, false);
    dry = run_cleanup_task(rules, folders, {"system.user-temp"}, true, {});
  });
  const CleanupScanItem* measured = nullptr;
  for (const auto& item : scan.items) {
    if (item.id == "system.user-temp") measured = &item;
  }
  ASSERT_NE(measured, nullptr);
  EXPECT_EQ(measured->fileCount, 2u);
  EXPECT_EQ(measured->bytes, 30u);
  EXPECT_FALSE(measured->truncated);
  EXPECT_EQ(dry.deletedFiles, 2u);
  EXPECT_EQ(dry.freedBytes, 30u);
  EXPECT_TRUE(dry.failures.empty()) << dry.failures.front().code << " " << dry.failures.front().path;
  EXPECT_TRUE(machine.exists(bottom + "\\old.tmp"));

  test::run_on_small_stack([&] { real = run_cleanup_task(rules, folders, {"system.user-temp"}, false, {}); });
  EXPECT_EQ(real.deletedFiles, 2u);
  EXPECT_EQ(real.freedBytes, 30u);
  EXPECT_TRUE(real.failures.empty()) << real.failures.front().code << " " << real.failures.front().path;
  EXPECT_FALSE(machine.exists(bottom + "\\old.tmp"));
  EXPECT_FALSE(machine.exists(middle));
  EXPECT_FALSE(machine.exists(kept + "\\d")) << "emptied by the run";
  EXPECT_TRUE(machine.exists(kept + "\\fresh.tmp"));
}

const CleanupScanItem& scan_item(const CleanupScanReport& scan, const std::string& id) {
  for (const auto& i : scan.items) {
    if (i.id == id) return i;
  }
  throw std::runtime_error("no item " + id);
}

const CleanupRunItem& run_item(const CleanupRunReport& run, const std::string& id) {
  for (const auto& i : run.items) {
    if (i.id == id) return i;
  }
  throw std::runtime_error("no item " + id);
}

// A chain past the host's path limit (4,096 bytes) below Temp, with stale files at its top,
// its middle and its bottom and a fresh one: the scan, the dry run and the real run count
// the same three files, the real run deletes them, and none of them says it was limited.
// The process may hold 256 files open, far fewer than the chain has levels.
TEST_F(RunTest, TheScanAndBothRunsAgreeOnAChainPastThePathLimit) {
  // The machine's clock runs at a hundredth of the host's: the scan has the budget it needs
  // to go down the whole chain, however busy the machine is.
  machine.config()["monotonicRate"] = 0.01;
  machine.install();
  struct Case {
    size_t levels;
    std::string name;
  };
  for (const Case& c : {Case{3000, "d"}, Case{500, std::string(100, 'n')}}) {
    SCOPED_TRACE(std::to_string(c.levels) + " levels of " + std::to_string(c.name.size()) + "-character names");
    machine.mkdir(kTemp);
    auto chain = std::make_unique<test::DeepChain>(machine.host(kTemp), c.levels, c.name);
    ASSERT_GT(chain->path(machine.host(kTemp), c.levels).size(), 4096u);
    const int64_t stale = test::days_ago_ms(10);
    chain->write(1, "top.tmp", std::string(10, 'x'), stale);
    chain->write(c.levels / 2, "middle.tmp", std::string(20, 'x'), stale);
    chain->write(c.levels, "bottom.tmp", std::string(30, 'x'), stale);
    chain->write(c.levels - 1, "fresh.tmp", "new", now_ms());

    const FewOpenFiles few;

    const SystemFolders folders = system_folders();
    const std::vector<CleanupRule> rules = build_cleanup_rules(folders);
    const CleanupScanReport scan = scan_cleanup_task(rules, folders, false);
    const CleanupScanItem& scanned = scan_item(scan, "system.user-temp");
    EXPECT_EQ(scanned.fileCount, 3u);
    EXPECT_EQ(scanned.bytes, 60u);
    EXPECT_FALSE(scanned.truncated);
    EXPECT_FALSE(scanned.limited);

    const CleanupRunReport dry = run_cleanup_task(rules, folders, {"system.user-temp"}, true, {});
    EXPECT_EQ(dry.deletedFiles, 3u);
    EXPECT_EQ(dry.freedBytes, 60u);
    EXPECT_TRUE(dry.failures.empty());
    EXPECT_TRUE(chain->exists(c.levels, "bottom.tmp"));

    const CleanupRunReport real = run_cleanup_task(rules, folders, {"system.user-temp"}, false, {});
    EXPECT_EQ(real.deletedFiles, 3u);
    EXPECT_EQ(real.freedBytes, 60u);
    EXPECT_TRUE(real.failures.empty()) << real.failures.front().code << " " << real.failures.front().path;
    EXPECT_FALSE(chain->exists(c.levels - 1, "d"));
    EXPECT_TRUE(chain->exists(c.levels - 1, "fresh.tmp"));
    EXPECT_FALSE(chain->exists(1, "top.tmp"));
  }
}

// Temp\a\b is swapped for a link to a folder outside once Temp\a has been listed, before
// the walk goes down into it: neither the scan nor a run enters the link, and the real
// folder, moved aside, is no longer in the listing they walk.
TEST_F(RunTest, AFolderSwappedForALinkAfterItsFolderWasListedIsNeverEntered) {
  const std::string outside = "C:\\Users\\demo\\Documents\\keep";
  old_file(kTemp + "\\a\\mine.tmp", 10);
  old_file(kTemp + "\\a\\b\\inner.tmp", 20);
  old_file(outside + "\\precious.tmp", 1000);
  test::PlatformOverride keep;
  auto hooked = std::make_shared<test::HookedFileSystem>(platform::current().fs);
  bool swapped = false;
  hooked->listed = test::swap_for_link_after_listing(kTemp + "\\a", machine.host(kTemp + "\\a\\b"),
                                                     machine.host(kTemp + "\\moved"), machine.host(outside), swapped);
  keep.edit().fs = hooked;
  const SystemFolders folders = system_folders();
  const std::vector<CleanupRule> rules = build_cleanup_rules(folders);

  // Temp is listed before Temp\a: what the walks count is Temp\a\mine.tmp alone.
  const CleanupScanItem scanned = scan_item(scan_cleanup_task(rules, folders, false), "system.user-temp");
  ASSERT_TRUE(swapped);
  EXPECT_EQ(scanned.fileCount, 1u);
  EXPECT_EQ(scanned.bytes, 10u);
  EXPECT_FALSE(scanned.limited) << "a link in a folder's place holds nothing the run would take";

  for (bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "real run");
    fs::remove(machine.host(kTemp + "\\a\\b"));
    if (fs::exists(machine.host(kTemp + "\\moved"))) {
      fs::rename(machine.host(kTemp + "\\moved"), machine.host(kTemp + "\\a\\b"));
    }
    old_file(kTemp + "\\a\\mine.tmp", 10);
    swapped = false;
    const CleanupRunReport run = run_cleanup_task(rules, folders, {"system.user-temp"}, dry, {});
    ASSERT_TRUE(swapped);
    EXPECT_EQ(run.deletedFiles, 1u);
    EXPECT_EQ(run.freedBytes, 10u);
    EXPECT_TRUE(machine.exists(outside + "\\precious.tmp"));
  }
}

// A folder in Temp whose listing says its entries are not on this disk (a cloud files
// placeholder not populated, RECALL_ON_OPEN) is neither opened by the scan nor by a run:
// what lies in it stays, and only Temp's own old file is counted and deleted.
TEST_F(RunTest, AFolderKeptInTheCloudIsNeitherScannedNorEntered) {
  old_file(kTemp + "\\mine.tmp", 10);
  old_file(kTemp + "\\Synced\\theirs.tmp", 500);
  // A browser profile of that kind, whose cache a rule looks for below each profile.
  const std::string profiles = "C:\\Users\\demo\\AppData\\Local\\Mozilla\\Firefox\\Profiles";
  old_file(profiles + "\\Synced\\cache2\\entry", 300);
  test::PlatformOverride keep;
  auto hooked = std::make_shared<test::HookedFileSystem>(platform::current().fs);
  std::mutex mu;
  std::vector<std::string> opened;
  hooked->entry = [&](const std::string& folder, platform::DirEntry& e) {
    const std::string path = winpath::join(folder, e.name);
    if (winpath::same_path(path, kTemp + "\\Synced") || winpath::same_path(path, profiles + "\\Synced")) {
      e.info.attributes |= platform::attr::kReparsePoint | platform::attr::kRecallOnOpen;
      e.info.reparseTag = 0x9000601A;  // IO_REPARSE_TAG_CLOUD_6
    }
  };
  hooked->opened = [&](const std::string& folder) {
    std::lock_guard lock(mu);
    if (winpath::path_key(folder).find("synced") != std::string::npos) opened.push_back(folder);
  };
  keep.edit().fs = hooked;
  const SystemFolders folders = system_folders();
  const std::vector<CleanupRule> rules = build_cleanup_rules(folders);
  const CleanupScanItem scanned = scan_item(scan_cleanup_task(rules, folders, false), "system.user-temp");
  EXPECT_EQ(scanned.fileCount, 1u);
  EXPECT_EQ(scanned.bytes, 10u);
  const CleanupScanItem firefox = scan_item(scan_cleanup_task(rules, folders, false), "browser.firefox-cache");
  EXPECT_EQ(firefox.fileCount, 0u);
  const CleanupRunReport run = run_cleanup_task(rules, folders, {"system.user-temp"}, false, {});
  EXPECT_EQ(run.deletedFiles, 1u);
  EXPECT_TRUE(machine.exists(kTemp + "\\Synced\\theirs.tmp"));
  EXPECT_TRUE(machine.exists(kTemp + "\\Synced"));
  std::lock_guard lock(mu);
  EXPECT_EQ(opened, std::vector<std::string>{});
}

// Between the listing that judged a file and its delete, the file is made again, rewritten
// or given another time: it is kept and reported, and only the file that stayed as listed
// is deleted and counted.
TEST_F(RunTest, AFileThatChangedSinceItWasListedIsKept) {
  struct Case {
    std::string name;
    std::function<void(const std::string& host)> change;  // none: left as listed
  };
  const std::vector<Case> cases = {
      {"same.tmp", nullptr},
      {"recreated.tmp",
       [](const std::string& host) {
         fs::remove(host);
         std::ofstream(host) << std::string(10, 'y');
       }},
      {"rewritten.tmp", [](const std::string& host) { std::ofstream(host, std::ios::app) << "more"; }},
      {"retimed.tmp",
       [this](const std::string&) { machine.set_mtime(kTemp + "\\retimed.tmp", test::days_ago_ms(20)); }},
  };
  for (const Case& c : cases) old_file(kTemp + "\\" + c.name, 10);
  test::PlatformOverride keep;
  auto hooked = std::make_shared<test::HookedFileSystem>(platform::current().fs);
  hooked->beforeDelete = [&](const std::string&, const std::string& name) {
    for (const Case& c : cases) {
      if (c.name == name && c.change) c.change(machine.host(kTemp + "\\" + name));
    }
  };
  keep.edit().fs = hooked;
  const SystemFolders folders = system_folders();
  const CleanupRunReport run =
      run_cleanup_task(build_cleanup_rules(folders), folders, {"system.user-temp"}, false, {});
  EXPECT_EQ(run.deletedFiles, 1u);
  EXPECT_EQ(run.freedBytes, 10u);
  EXPECT_FALSE(machine.exists(kTemp + "\\same.tmp"));
  std::set<std::string> kept;
  for (const auto& f : run.failures) kept.insert(f.code + " " + f.path);
  std::set<std::string> expected;
  for (const Case& c : cases) {
    if (!c.change) continue;
    expected.insert("changed_since_listed " + kTemp + "\\" + c.name);
    EXPECT_TRUE(machine.exists(kTemp + "\\" + c.name)) << c.name;
  }
  EXPECT_EQ(kept, expected);
  EXPECT_EQ(machine.read(kTemp + "\\recreated.tmp"), std::string(10, 'y'));
}

// Docker's disk image, sparse: 2 GiB long, almost nothing on disk, beside a file that takes
// all it holds. The scan, the dry run, the real run and the last-cleanup line all count what
// the files take on disk, as the disk view of the folder does.
TEST_F(RunTest, FilesCountTheBytesTheyTakeOnDisk) {
  const std::string disk = kLocal + "\\Docker\\wsl\\disk";
  machine.sized_file(disk + "\\docker_data.vhdx", 2048 * MiB, false);
  machine.sized_file(disk + "\\swap.vhdx", 20 * MiB, true);
  const SystemFolders folders = system_folders();
  const std::vector<CleanupRule> rules = build_cleanup_rules(folders);
  const DiskUsageReport view = scan_disk_usage_folder(kLocal + "\\Docker\\wsl", 1, nullptr, nullptr);
  ASSERT_EQ(view.totalFiles, 2u);
  EXPECT_GE(view.totalBytes, 20 * MiB);
  EXPECT_LT(view.totalBytes, 21 * MiB) << "the sparse image takes almost nothing";

  const CleanupScanReport scan = scan_cleanup_task(rules, folders, true);
  const CleanupScanItem& scanned = scan_item(scan, "deep.docker-cache");
  EXPECT_EQ(scanned.fileCount, 2u);
  EXPECT_EQ(scanned.bytes, view.totalBytes);
  const CleanupRunReport dry = run_cleanup_task(rules, folders, {"deep.docker-cache"}, true, {});
  EXPECT_EQ(run_item(dry, "deep.docker-cache").freedBytes, view.totalBytes);

  auto a = shell.invoke("run_cleanup", {{"selectedIds", {"deep.docker-cache"}}, {"dryRun", false}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.value()["freedBytes"], view.totalBytes);
  EXPECT_EQ(a.value()["deletedFiles"], 2);
  const SettingsFile after = read_settings_file(kSettings);
  ASSERT_TRUE(after.lastCleanup.has_value());
  EXPECT_EQ(after.lastCleanup->freedBytes, view.totalBytes);
}


// Small sparse files promise what they take, not their length: one of 15 MiB and fifty of
// 1 MiB in Temp free almost nothing, so the scan, both runs and the last-cleanup line say
// so, and a small file with real content still counts its length.
TEST_F(RunTest, SmallSparseFilesCountWhatTheyTakeOnDisk) {
  machine.sized_file(kTemp + "\\sparse\\big.tmp", 15 * MiB, false);
  for (int i = 0; i < 50; ++i) machine.sized_file(kTemp + "\\sparse\\small" + std::to_string(i) + ".tmp", MiB, false);
  old_file(kTemp + "\\note.tmp", 1000);
  machine.set_mtime(kTemp + "\\sparse\\big.tmp", test::days_ago_ms(10));
  for (int i = 0; i < 50; ++i) machine.set_mtime(kTemp + "\\sparse\\small" + std::to_string(i) + ".tmp", test::days_ago_ms(10));
  const SystemFolders folders = system_folders();
  const std::vector<CleanupRule> rules = build_cleanup_rules(folders);
  const DiskUsageReport view = scan_disk_usage_folder(kTemp, 2, nullptr, nullptr);
  ASSERT_EQ(view.totalFiles, 52u);
  EXPECT_LT(view.totalBytes, 2 * MiB) << "the sparse files take almost nothing";
  EXPECT_GE(view.totalBytes, 1000u) << "the note counts its length";

  const CleanupScanReport scan = scan_cleanup_task(rules, folders, true);
  const CleanupScanItem& scanned = scan_item(scan, "system.user-temp");
  EXPECT_EQ(scanned.fileCount, 52u);
  EXPECT_EQ(scanned.bytes, view.totalBytes);
  const CleanupRunReport dry = run_cleanup_task(rules, folders, {"system.user-temp"}, true, {});
  EXPECT_EQ(run_item(dry, "system.user-temp").freedBytes, view.totalBytes);
  auto a = shell.invoke("run_cleanup", {{"selectedIds", {"system.user-temp"}}, {"dryRun", false}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.value()["freedBytes"], view.totalBytes);
  EXPECT_EQ(a.value()["deletedFiles"], 52);
  const SettingsFile after = read_settings_file(kSettings);
  ASSERT_TRUE(after.lastCleanup.has_value());
  EXPECT_EQ(after.lastCleanup->freedBytes, view.totalBytes);
}

// pnpm's layout: a project's node_modules hold hard links of the store's files, so emptying
// the store frees only what no project links to. In Temp, a file whose twin lies in
// Documents frees nothing, and two names of one file both in Temp free it once. The scan,
// the dry run, the real run and the last-cleanup line all say what the disk gets back; the
// folder view of the profile counts each file once.
TEST_F(RunTest, AFileWithHardLinksFreesItsSpaceOnlyWithItsLastName) {
  const std::string store = kLocal + "\\pnpm\\store\\v3\\files";
  const std::string project = "C:\\Users\\demo\\Documents\\site\\node_modules\\.pnpm";
  machine.sized_file(store + "\\00\\react.js", 10 * MiB);
  machine.sized_file(store + "\\01\\vue.js", 8 * MiB);
  machine.sized_file(store + "\\02\\unused.js", 2 * MiB);
  machine.hard_link(project + "\\react\\index.js", store + "\\00\\react.js");
  machine.hard_link(project + "\\vue\\index.js", store + "\\01\\vue.js");
  machine.sized_file(kTemp + "\\twin.dat", 2 * MiB);
  machine.hard_link("C:\\Users\\demo\\Documents\\twin.dat", kTemp + "\\twin.dat");
  machine.sized_file(kTemp + "\\pair\\a.bin", 20 * MiB);
  machine.hard_link(kTemp + "\\pair-b.bin", kTemp + "\\pair\\a.bin");
  for (const char* name : {"\\twin.dat", "\\pair\\a.bin"}) machine.set_mtime(kTemp + name, test::days_ago_ms(10));
  const uint64_t unused = platform::fs().size_on_disk(store + "\\02\\unused.js").value();
  const uint64_t pair = platform::fs().size_on_disk(kTemp + "\\pair\\a.bin").value();
  ASSERT_GE(pair, 20 * MiB);
  const std::vector<std::string> ids = {"dev.pnpm-cache", "system.user-temp"};

  const SystemFolders folders = system_folders();
  const std::vector<CleanupRule> rules = build_cleanup_rules(folders);
  const CleanupScanReport scan = scan_cleanup_task(rules, folders, true);
  EXPECT_EQ(scan_item(scan, "dev.pnpm-cache").bytes, unused);
  EXPECT_EQ(scan_item(scan, "dev.pnpm-cache").fileCount, 3u);
  EXPECT_EQ(scan_item(scan, "system.user-temp").bytes, pair);
  EXPECT_EQ(scan_item(scan, "system.user-temp").fileCount, 3u);
  const CleanupRunReport dry = run_cleanup_task(rules, folders, ids, true, {});
  EXPECT_EQ(run_item(dry, "dev.pnpm-cache").freedBytes, unused);
  EXPECT_EQ(run_item(dry, "system.user-temp").freedBytes, pair);

  // What the host says the profile takes: each file once, by its blocks, whatever names it has.
  auto taken = [&] {
    std::map<std::pair<uint64_t, uint64_t>, uint64_t> files;
    for (const auto& f : fs::recursive_directory_iterator(machine.host("C:\\Users\\demo"))) {
      struct stat st{};
      if (::lstat(f.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) files[{st.st_dev, st.st_ino}] = st.st_blocks * 512ULL;
    }
    uint64_t sum = 0;
    for (const auto& [id, bytes] : files) sum += bytes;
    return sum;
  };
  const DiskUsageReport before = scan_disk_usage_folder("C:\\Users\\demo", 1, nullptr, nullptr);
  EXPECT_EQ(before.totalBytes, taken());
  EXPECT_LT(before.totalBytes, 50 * MiB) << "the linked files counted once";

  const json real = run(ids, false);
  EXPECT_EQ(real["freedBytes"], unused + pair);
  EXPECT_EQ(real["deletedFiles"], 6);
  EXPECT_EQ(real["failedFiles"], 0);
  const SettingsFile after = read_settings_file(kSettings);
  ASSERT_TRUE(after.lastCleanup.has_value());
  EXPECT_EQ(after.lastCleanup->freedBytes, unused + pair);
  // The names outside the cleaned folders keep the files.
  EXPECT_FALSE(machine.exists(store + "\\00\\react.js"));
  EXPECT_EQ(fs::file_size(machine.host(project + "\\react\\index.js")), 10 * MiB);
  EXPECT_EQ(fs::file_size(machine.host("C:\\Users\\demo\\Documents\\twin.dat")), 2 * MiB);
  uint64_t kept = 0;
  for (const std::string& path : {project + "\\react\\index.js", project + "\\vue\\index.js",
                                 std::string("C:\\Users\\demo\\Documents\\twin.dat")}) {
    kept += platform::fs().size_on_disk(path).value();
  }
  EXPECT_EQ(scan_disk_usage_folder("C:\\Users\\demo\\Documents", 2, nullptr, nullptr).totalBytes, kept);
}

}  // namespace
}  // namespace velundra
