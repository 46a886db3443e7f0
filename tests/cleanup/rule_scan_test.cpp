// The cleanup scan: the budget arithmetic, what each item reports, administrator gating,
// the file cap and the second pass, with a fake monotonic clock.
#include <gtest/gtest.h>

#include <mutex>

#include "cleanup/rule_scan.hpp"
#include "support/fakes.hpp"
#include "support/machine.hpp"
#include "support/scripted_fs.hpp"

namespace velundra {
namespace {

using std::chrono::milliseconds;

TEST(ScanBudget, SlotsShareTheRemainingTimeByWeightAboveTheFloor) {
  struct Step {
    int64_t elapsedMs;
    uint64_t weight;
    int64_t floorMs;
    int64_t slotMs;
    uint64_t weightLeft;
  };
  // A quick scan: W = 31 and 6,000 ms at the start.
  ScanBudget quick(milliseconds(6000), 31);
  const std::vector<Step> steps = {
      {0, 6, 8000, 8000, 25},    // 6 x (6000 / 31 = 193) = 1158, below the heavy floor
      {0, 1, 300, 300, 24},      // 6000 / 25 = 240, below the light floor
      {1000, 6, 8000, 8000, 18}, // 6 x (5000 / 24 = 208) = 1248
      {1999, 1, 300, 300, 17},
      {5999, 1, 300, 300, 16},   // one millisecond left
      {9000, 6, 8000, 8000, 10}, // spent: exactly the floor
      {9000, 1, 300, 300, 9},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(quick.take(milliseconds(s.elapsedMs), s.weight, milliseconds(s.floorMs)).count(), s.slotMs)
        << "elapsed " << s.elapsedMs;
    EXPECT_EQ(quick.remaining_weight(), s.weightLeft);
  }
  // Where the share is large enough, the weight decides: 20,000 ms over W = 2.
  ScanBudget wide(milliseconds(20000), 2);
  EXPECT_EQ(wide.take(std::chrono::microseconds(400), 1, milliseconds(300)).count(), 10000);
  EXPECT_EQ(wide.take(milliseconds(10000), 6, milliseconds(300)).count(), 60000) << "W is never below 1";
  EXPECT_EQ(wide.remaining_weight(), 0u);
}

TEST(ScanBudget, WeightsOfTheTable) {
  const auto rules = build_cleanup_rules(system_folders());
  uint64_t quick = 0, deep = 0;
  for (const auto& r : rules) {
    deep += rule_weight(r);
    if (std::string(r.tier) != "deep") quick += rule_weight(r);
  }
  EXPECT_EQ(quick, 31u);
  EXPECT_EQ(deep, 42u);
  EXPECT_EQ(rule_floor(rules[0]).count(), 8000);
  EXPECT_EQ(rule_floor(rules[1]).count(), 300);
}

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.standard_user();
    machine.install();
    clock = std::make_shared<test::FakeClock>();
    clock->filetime = 116444736000000000ULL + static_cast<uint64_t>(nowMs) * 10000ULL;
    scripted = std::make_shared<test::ScriptedFileSystem>(platform::current().fs);
    keep.edit().clock = clock;
    keep.edit().fs = scripted;
  }

  void old_file(const std::string& path, size_t size, double days) {
    machine.write(path, std::string(size, 'x'));
    machine.set_mtime(path, nowMs - static_cast<int64_t>(days * 86'400'000));
  }

  const CleanupScanItem& item(const CleanupScanReport& r, const std::string& id) {
    for (const auto& i : r.items) {
      if (i.id == id) return i;
    }
    throw std::runtime_error("no item " + id);
  }

  const int64_t nowMs = 1'790'000'000'000;
  const std::string local = "C:\\Users\\demo\\AppData\\Local";
  test::TempMachine machine;
  test::PlatformOverride keep;
  std::shared_ptr<test::FakeClock> clock;
  std::shared_ptr<test::ScriptedFileSystem> scripted;
};

TEST_F(ScanTest, QuickScanMeasuresBasicRulesAndTicksNoAdminRuleForAUser) {
  old_file(local + "\\Temp\\old.tmp", 1000, 10);
  old_file(local + "\\Temp\\sub\\older.tmp", 500, 30);
  old_file(local + "\\Temp\\new.tmp", 7000, 1);
  old_file(local + "\\Microsoft\\Windows\\Explorer\\thumbcache_256.db", 300, 0);
  old_file(local + "\\Microsoft\\Windows\\Explorer\\ExplorerStartupLog.etl", 50, 0);
  old_file("C:\\Windows\\SoftwareDistribution\\Download\\kb1.cab", 4000, 2);
  old_file("C:\\Windows.old\\Windows\\big.bin", 9000, 100);
  old_file(local + "\\npm-cache\\_cacache\\a", 20, 0);
  old_file("C:\\Users\\demo\\Desktop\\gone.iso", 777, 0);
  ASSERT_TRUE(platform::shell().move_to_recycle_bin("C:\\Users\\demo\\Desktop\\gone.iso").recycled);
  for (int i = 0; i < 13; ++i) {
    old_file(local + "\\Mozilla\\Firefox\\Profiles\\p" + std::to_string(i) + ".default\\cache2\\entry", 10, 0);
  }

  const auto rules = build_cleanup_rules(system_folders());
  const auto r = scan_cleanup_task(rules, system_folders(), false);
  ASSERT_EQ(r.items.size(), 27u);
  const auto& temp = item(r, "system.user-temp");
  EXPECT_EQ(temp.bytes, 1500u);
  EXPECT_EQ(temp.fileCount, 2u);
  EXPECT_EQ(temp.roots, std::vector<std::string>{local + "\\Temp"});
  EXPECT_TRUE(temp.defaultSelected);
  EXPECT_FALSE(temp.truncated);
  EXPECT_EQ(item(r, "system.thumbnail-cache").bytes, 300u);
  // What a rule that needs administrator rights found is told as far as it could be read
  // (the folder sizes tell the same folder so), and never ticked for a user.
  const auto& update = item(r, "system.update-download");
  EXPECT_EQ(update.bytes, 4000u);
  EXPECT_EQ(update.fileCount, 1u);
  EXPECT_FALSE(update.limited);
  EXPECT_FALSE(update.defaultSelected);
  EXPECT_TRUE(update.requiresAdmin);
  EXPECT_EQ(update.roots.size(), 1u) << "the folder is still walked";
  const auto& old = item(r, "deep.windows-old");
  EXPECT_EQ(old.bytes, 0u);
  EXPECT_TRUE(old.roots.empty());
  EXPECT_FALSE(old.defaultSelected);
  const auto& bin = item(r, "recycle.bin");
  EXPECT_EQ(bin.bytes, 777u);
  EXPECT_EQ(bin.fileCount, 1u);
  EXPECT_EQ(bin.roots, std::vector<std::string>{"回收站"});
  // Emptying the bin cannot be undone: it is measured but never ticked, and not called safe.
  EXPECT_FALSE(bin.defaultSelected);
  EXPECT_EQ(bin.risk, "caution");
  const auto& firefox = item(r, "browser.firefox-cache");
  EXPECT_EQ(firefox.roots.size(), 12u);
  EXPECT_EQ(firefox.bytes, 130u) << "all 13 roots are measured";
  const auto& npm = item(r, "dev.npm-cache");
  EXPECT_EQ(npm.bytes, 20u);
  EXPECT_FALSE(npm.defaultSelected);
  EXPECT_EQ(r.totalBytes, 1500u + 300u + 4000u + 777u + 130u + 20u);
  EXPECT_EQ(r.defaultBytes, 1500u + 300u + 130u);
  EXPECT_EQ(r.scannedAtMs, nowMs);
  EXPECT_EQ(r.elapsedMs, 0u);

  // An administrator's deep scan shows the withheld and the deep rules.
  machine.config()["isAdmin"] = true;
  machine.install();
  keep.edit().clock = clock;
  const auto d = scan_cleanup_task(rules, system_folders(), true);
  EXPECT_EQ(item(d, "system.update-download").bytes, 4000u);
  EXPECT_TRUE(item(d, "system.update-download").defaultSelected);
  EXPECT_EQ(item(d, "deep.windows-old").bytes, 9000u);
  EXPECT_EQ(item(d, "deep.windows-old").roots, std::vector<std::string>{"C:\\Windows.old"});
  EXPECT_FALSE(item(d, "deep.windows-old").defaultSelected);
  EXPECT_EQ(d.defaultBytes, 1500u + 300u + 4000u + 130u);
  const json j = cleanup_scan_report_json(d);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j["items"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "group", "risk", "tier", "defaultSelected", "requiresAdmin", "bytes",
                                            "fileCount", "roots", "limited", "truncated", "appRunning",
                                            "inUseBy", "inUseBytes", "inUseFiles"}));
  keys.clear();
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"items", "totalBytes", "defaultBytes", "scannedAtMs", "elapsedMs"}));
}

// The recycle bin says what it holds of the user's own folders (any account's Documents,
// Desktop, Pictures, Videos, Music and Downloads): how many, and the first few names; what
// came from elsewhere (Temp, a folder of the drive's root) is not counted.
TEST_F(ScanTest, TheRecycleBinSaysHowManyOfTheUsersOwnFilesItHolds) {
  const auto bin_of = [&] {
    const auto r = scan_cleanup_task(build_cleanup_rules(system_folders()), system_folders(), false);
    return *item(r, "recycle.bin").bin;
  };
  const RecycleBinContents empty = bin_of();
  EXPECT_TRUE(empty.known);
  EXPECT_EQ(empty.userFiles, 0u);
  for (const std::string& path : {std::string("C:\\Users\\demo\\Documents\\a.docx"), std::string("C:\\Users\\demo\\Desktop\\年度报告.pdf"),
                                  std::string("C:\\Users\\demo\\Pictures\\旅行\\x.jpg"), std::string("C:\\Users\\guest\\Downloads\\y.zip"),
                                  local + "\\Temp\\t.tmp", std::string("C:\\Data\\Documents\\b.txt"),
                                  std::string("C:\\Users\\demo\\notes.txt")}) {
    old_file(path, 10, 1);
    ASSERT_TRUE(platform::shell().move_to_recycle_bin(path).recycled) << path;
  }
  const RecycleBinContents held = bin_of();
  EXPECT_TRUE(held.known);
  EXPECT_EQ(held.userFiles, 4u);
  EXPECT_EQ(held.userFileNames, (std::vector<std::string>{"a.docx", "x.jpg", "y.zip"}));
  const json scan = cleanup_scan_report_json(scan_cleanup_task(build_cleanup_rules(system_folders()), system_folders(), false));
  for (const auto& i : scan["items"]) {
    if (i["id"] == "recycle.bin") {
      EXPECT_EQ(i["bin"], json::parse(R"({"known":true,"userFiles":4,"userFileNames":["a.docx","x.jpg","y.zip"]})"));
    } else {
      EXPECT_FALSE(i.contains("bin")) << i["id"];
    }
  }
}

TEST_F(ScanTest, DeniedFoldersLimitAndTheCapTruncates) {
  old_file(local + "\\CrashDumps\\a.dmp", 10, 0);
  old_file(local + "\\CrashDumps\\locked\\b.dmp", 10, 0);
  old_file(local + "\\CrashDumps\\c.dmp", 10, 0);
  old_file(local + "\\CrashDumps\\d.dmp", 10, 0);
  scripted->failListing[winpath::path_key(local + "\\CrashDumps\\locked")] = platform::winerr::kAccessDenied;
  const auto rules = build_cleanup_rules(system_folders());
  const CleanupRule& dumps = rules[2];
  const auto roots = expand_rule_targets(dumps.targets);
  const auto far = clock->monotonic() + std::chrono::hours(1);
  const RuleMeasure m = measure_rule(dumps, roots, system_folders(), nowMs, far);
  EXPECT_EQ(m.files, 3u);
  EXPECT_TRUE(m.limited);
  EXPECT_FALSE(m.truncated);
  const RuleMeasure capped = measure_rule(dumps, roots, system_folders(), nowMs, far, 2);
  EXPECT_EQ(capped.files, 2u);
  EXPECT_TRUE(capped.truncated);
  // Past the deadline nothing is counted.
  clock->advance(std::chrono::seconds(2));
  const RuleMeasure late = measure_rule(dumps, roots, system_folders(), nowMs, far - std::chrono::hours(2));
  EXPECT_EQ(late.files, 0u);
  EXPECT_TRUE(late.truncated);
  // A rule whose folders are missing measures 0 and is not limited.
  const RuleMeasure none = measure_rule(rules[3], expand_rule_targets(rules[3].targets), system_folders(), nowMs, far);
  EXPECT_EQ(none.files, 0u);
  EXPECT_FALSE(none.limited);
  EXPECT_FALSE(none.truncated);
}

TEST_F(ScanTest, ManyFoldersAreMeasuredLevelByLevelToTheDepthLimitAndTheCap) {
  // Stale partial downloads (at most three levels below the folder): in each of 30 folders
  // one match and one file of another kind, and a chain of folders four levels deeper.
  const std::string downloads = "C:\\Users\\demo\\Downloads";
  old_file(downloads + "\\top.part", 1, 30);
  for (int i = 0; i < 30; ++i) {
    std::string folder = downloads + "\\d" + std::to_string(i);
    for (int depth = 1; depth <= 5; ++depth) {
      old_file(folder + "\\x.crdownload", 10, 30);
      old_file(folder + "\\keep.txt", 100, 30);
      folder += "\\sub";
    }
  }
  struct Watched : test::ScriptedFileSystem {
    using ScriptedFileSystem::ScriptedFileSystem;
    platform::OsResult<std::unique_ptr<platform::DirReader>> open_dir(const std::string& path) override {
      {
        std::lock_guard lock(mu);
        listed.push_back(path);
      }
      return ScriptedFileSystem::open_dir(path);
    }
    std::mutex mu;
    std::vector<std::string> listed;
  };
  auto watched = std::make_shared<Watched>(platform::current().fs);
  watched->failListing[winpath::path_key(downloads + "\\d5\\sub")] = platform::winerr::kAccessDenied;
  keep.edit().fs = watched;
  const auto rules = build_cleanup_rules(system_folders());
  const CleanupRule* partial = find_cleanup_rule(rules, "system.stale-partial-downloads");
  ASSERT_TRUE(partial);
  const auto roots = expand_rule_targets(partial->targets);
  const auto far = clock->monotonic() + std::chrono::hours(1);

  // Levels 0 to 3: the top file, then three levels of 30 folders, less the two files behind
  // the denied folder (levels 2 and 3 of d5).
  const RuleMeasure m = measure_rule(*partial, roots, system_folders(), nowMs, far);
  EXPECT_EQ(m.files, 1u + 3 * 30 - 2);
  EXPECT_EQ(m.bytes, 1u + 10 * (3 * 30 - 2));
  EXPECT_TRUE(m.limited);
  EXPECT_FALSE(m.truncated);
  for (const auto& path : watched->listed) {
    EXPECT_EQ(path.find("\\sub\\sub\\sub"), std::string::npos) << path << " lies below the depth limit";
  }

  // The cap ends the measure after exactly that many counted files, inside a level.
  const RuleMeasure capped = measure_rule(*partial, roots, system_folders(), nowMs, far, 45);
  EXPECT_EQ(capped.files, 45u);
  EXPECT_EQ(capped.bytes, 1u + 10 * 44);
  EXPECT_TRUE(capped.truncated);
}

TEST_F(ScanTest, ARuleCutShortWithNothingFoundGetsTheTimeLeft) {
  old_file(local + "\\Microsoft\\Windows\\Explorer\\thumbcache_96.db", 64, 0);
  old_file(local + "\\Microsoft\\Windows\\Explorer\\iconcache_16.db", 36, 0);
  // The first listing of the thumbnail folder takes 400 ms, more than its 300 ms slot.
  bool slowed = false;
  auto inner = platform::current().fs;
  struct SlowFs : test::ScriptedFileSystem {
    using ScriptedFileSystem::ScriptedFileSystem;
    std::function<void(const std::string&)> onList;
    platform::OsResult<std::unique_ptr<platform::DirReader>> open_dir(const std::string& path) override {
      if (onList) onList(path);
      return ScriptedFileSystem::open_dir(path);
    }
  };
  auto slow = std::make_shared<SlowFs>(inner);
  slow->onList = [&](const std::string& path) {
    if (!slowed && winpath::same_path(path, local + "\\Microsoft\\Windows\\Explorer")) {
      slowed = true;
      clock->advance(milliseconds(400));
    }
  };
  keep.edit().fs = slow;
  const auto r = scan_cleanup_task(build_cleanup_rules(system_folders()), system_folders(), false);
  ASSERT_TRUE(slowed);
  const auto& thumbs = item(r, "system.thumbnail-cache");
  EXPECT_EQ(thumbs.bytes, 100u) << "measured again in the second pass";
  EXPECT_EQ(thumbs.fileCount, 2u);
  EXPECT_FALSE(thumbs.truncated);
  EXPECT_EQ(r.elapsedMs, 400u);

  // When the budget is spent, there is no second pass.
  slowed = false;
  slow->onList = [&](const std::string& path) {
    if (!slowed && winpath::same_path(path, local + "\\Microsoft\\Windows\\Explorer")) {
      slowed = true;
      clock->advance(milliseconds(5800));
    }
  };
  const auto spent = scan_cleanup_task(build_cleanup_rules(system_folders()), system_folders(), false);
  EXPECT_EQ(item(spent, "system.thumbnail-cache").bytes, 0u);
  EXPECT_TRUE(item(spent, "system.thumbnail-cache").truncated);
}

}  // namespace
}  // namespace velundra
