// The cleanup-rule table, its explanations, and the rule engine on small machines.
#include <gtest/gtest.h>

#include <set>

#include "cleanup/explanations.hpp"
#include "cleanup/rule_scan.hpp"
#include "cleanup/rules.hpp"
#include "support/fakes.hpp"
#include "support/folders.hpp"
#include "support/machine.hpp"
#include "support/scripted_fs.hpp"

namespace velundra {
namespace {

SystemFolders demo_folders(const std::string& drive = "C:") { return test::user_folders("demo", drive); }

TEST(CleanupRules, TableOrderFlagsAndCounts) {
  const auto rules = build_cleanup_rules(demo_folders());
  const std::vector<std::string> ids = {
      "system.user-temp", "system.thumbnail-cache", "system.crash-dumps", "system.error-reports",
      "system.shader-cache", "system.update-download", "system.stale-partial-downloads",
      "deep.delivery-optimization", "deep.windows-upgrade-leftovers", "deep.windows-old", "deep.memory-dumps",
      "deep.windows-logs", "deep.font-cache", "deep.electron-crash-dumps", "browser.chrome-cache",
      "browser.edge-cache", "browser.firefox-cache", "browser.domestic-cache", "recycle.bin", "dev.npm-cache",
      "dev.pnpm-cache", "dev.yarn-cache", "dev.pip-cache", "deep.nuget-cache", "deep.cargo-cache",
      "deep.gradle-cache", "deep.docker-cache"};
  ASSERT_EQ(rules.size(), 27u);
  std::vector<std::string> got;
  std::map<std::string, int> groups;
  int basic = 0, defaults = 0, admin = 0, closed = 0, recycle = 0;
  std::set<std::string> adminIds;
  for (const auto& r : rules) {
    got.push_back(r.id);
    groups[r.group]++;
    basic += std::string(r.tier) == "basic";
    defaults += r.defaultSelected;
    admin += r.requiresAdmin;
    closed += r.needsAppClosed;
    recycle += r.isRecycleBin;
    if (r.requiresAdmin) adminIds.insert(r.id);
    EXPECT_EQ(std::string(r.tier) == "deep", std::string(r.id).starts_with("deep.")) << r.id;
  }
  EXPECT_EQ(got, ids);
  EXPECT_EQ(groups, (std::map<std::string, int>{{"system", 14}, {"browser", 4}, {"recycle", 1}, {"developer", 8}}));
  EXPECT_EQ(basic, 16);
  EXPECT_EQ(defaults, 10);
  EXPECT_EQ(admin, 6);
  EXPECT_EQ(closed, 4);
  EXPECT_EQ(recycle, 1);
  EXPECT_EQ(adminIds, (std::set<std::string>{"system.update-download", "deep.delivery-optimization",
                                             "deep.windows-upgrade-leftovers", "deep.windows-old",
                                             "deep.windows-logs", "deep.font-cache"}));
  EXPECT_EQ(rules[6].maxDepth, 3u);
  EXPECT_EQ(rules[11].maxDepth, 4u);
  EXPECT_EQ(rules[13].maxDepth, 2u);
  EXPECT_FALSE(rules[0].maxDepth.has_value());
  EXPECT_EQ(std::get<DirTarget>(rules[8].targets[0]).path, "C:\\Windows\\$WINDOWS.~BT");
  EXPECT_EQ(std::get<DirTarget>(rules[14].targets[0]).path,
            "C:\\Users\\demo\\AppData\\Local\\Google\\Chrome\\User Data\\ShaderCache");
  EXPECT_EQ(rules[14].targets.size(), 9u);
  EXPECT_EQ(rules[15].targets.size(), 8u);
  EXPECT_EQ(rule_group_order("recycle"), 2);
  EXPECT_EQ(rule_group_order("developer"), 3);
  EXPECT_EQ(rule_group_order("System"), 3);
}

TEST(CleanupRules, WindowsOldSitsAtTheDriveRootWhateverTheDriveText) {
  for (const std::string drive : {"C:", "C:\\", "C:\\\\"}) {
    const auto rules = build_cleanup_rules(demo_folders(drive));
    EXPECT_EQ(std::get<DirTarget>(rules[9].targets[0]).path, "C:\\Windows.old") << drive;
  }
}

TEST(CleanupRules, ExplanationsAndTitles) {
  EXPECT_EQ(cleanup_rule_title("recycle.bin"), "回收站");
  EXPECT_EQ(cleanup_rule_title("deep.docker-cache"), "Docker 数据盘");
  EXPECT_EQ(cleanup_rule_title("abc.def"), "清理项 abc.def");
  EXPECT_EQ(cleanup_rule_title("RECYCLE.BIN"), "清理项 RECYCLE.BIN");
  EXPECT_EQ(cleanup_rule_title(""), "清理项 ");
  const auto unknown = cleanup_rule_explanation("recycle.bin ");
  EXPECT_STREQ(unknown.title, "");
  EXPECT_STREQ(unknown.what, "这个清理项没有登记说明。");
  EXPECT_STREQ(unknown.why, "没有登记来源。");
  EXPECT_STREQ(unknown.caution, "请先不要清理，把这一项告诉开发者。");
  const auto temp = cleanup_rule_explanation("system.user-temp");
  EXPECT_STREQ(temp.caution, "删掉不影响软件使用；正被占用的会自动跳过，下次运行会重新生成。");
  // Every rule of the table has its own explanation.
  for (const auto& r : build_cleanup_rules(demo_folders())) {
    EXPECT_STRNE(cleanup_rule_explanation(r.id).title, "") << r.id;
  }
}

// The rules that take what nothing rebuilds (data inside containers and volumes, the old
// system's leftover personal files, what the recycle bin still holds) say that it is gone
// for good, and none of them is ticked for the user.
TEST(CleanupRules, RulesThatLoseDataForGoodSaySoAndAreNotTicked) {
  const auto rules = build_cleanup_rules(demo_folders());
  struct Case {
    const char* id;
    const char* says;
  };
  const Case cases[] = {
      {"deep.docker-cache", "永久丢失，无法恢复"},
      {"deep.windows-old", "找不回来"},
      {"recycle.bin", "找不回来"},
  };
  for (const Case& c : cases) {
    const std::string caution = cleanup_rule_explanation(c.id).caution;
    EXPECT_NE(caution.find(c.says), std::string::npos) << c.id << ": " << caution;
    const CleanupRule* rule = find_cleanup_rule(rules, c.id);
    ASSERT_NE(rule, nullptr) << c.id;
    EXPECT_FALSE(rule->defaultSelected) << c.id;
    EXPECT_STREQ(rule->risk, "caution") << c.id;
  }
}

TEST(RuleEngine, FiltersDecideByNameAndAge) {
  const int64_t now = 1'800'000'000'000;
  const int64_t day = 86'400'000;
  struct Case {
    FileFilter filter;
    std::string name;
    int64_t ageMs;
    bool want;
  };
  const FileFilter partial = AllOf{{OlderThanDays{7}, Extensions{{"crdownload", "part"}, std::nullopt}}};
  const std::vector<Case> cases = {
      {AnyFile{}, "x", 0, true},
      {OlderThanDays{3}, "a", 3 * day, true},
      {OlderThanDays{3}, "a", 3 * day - 1, false},
      {OlderThanDays{3}, "a", -day, false},
      {NamePrefix{{"thumbcache_"}}, "THUMBCACHE_256.db", 0, true},
      {NamePrefix{{"thumbcache_"}}, "xthumbcache_", 0, false},
      {NamePrefix{{"FontCache"}}, "fontcache-system.dat", 0, true},
      {Extensions{{"log"}, std::nullopt}, "A.LOG", 0, true},
      {Extensions{{"log"}, std::nullopt}, "x.tar.log", 0, true},
      {Extensions{{"log"}, std::nullopt}, "log", 0, false},
      {Extensions{{"log"}, std::nullopt}, "catalog", 0, false},
      {Extensions{{"log", "etl"}, 14u}, "a.etl", 14 * day, true},
      {Extensions{{"log", "etl"}, 14u}, "a.etl", 13 * day, false},
      {partial, "video.mp4.crdownload", 8 * day, true},
      {partial, "video.mp4.crdownload", 6 * day, false},
      {partial, "video.mp4", 30 * day, false},
      {AllOf{}, "anything", 0, true},
      {NamePrefix{{"ÄB"}}, "äbc", 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_matches(c.filter, FileFacts{c.name, now - c.ageMs, now}), c.want) << c.name << " " << c.ageMs;
  }
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.standard_user();
    machine.install();
  }
  test::TempMachine machine;
};

TEST_F(EngineTest, ExpansionKeepsRealFoldersOnly) {
  const std::string ud = "C:\\Users\\demo\\AppData\\Local\\Google\\Chrome\\User Data";
  machine.mkdir(ud + "\\ShaderCache");
  machine.write(ud + "\\GrShaderCache", "a file, not a folder");
  machine.mkdir(ud + "\\Default\\Cache");
  machine.mkdir(ud + "\\Default\\Code Cache");
  machine.mkdir(ud + "\\Profile 3\\GPUCache");
  machine.mkdir(ud + "\\Profiles\\Cache");
  machine.mkdir(ud + "\\System Profile\\Media Cache");
  machine.mkdir("C:\\elsewhere\\Cache");
  machine.symlink(ud + "\\Guest Profile", machine.host("C:\\elsewhere"));
  machine.mkdir("C:\\elsewhere\\DawnCache");
  machine.symlink(ud + "\\Profile 4\\GPUCache", machine.host("C:\\elsewhere\\Cache"));
  machine.symlink(ud + "\\DawnWebGPUCache", machine.host("C:\\elsewhere\\DawnCache"));
  const CleanupRule rule = browser_profile_rule("browser.chrome-cache", ud, {"ShaderCache", "GrShaderCache", "DawnWebGPUCache"});
  auto roots = expand_rule_targets(rule.targets);
  std::sort(roots.begin() + 1, roots.end());
  EXPECT_EQ(roots, (std::vector<std::string>{ud + "\\ShaderCache", ud + "\\Default\\Cache", ud + "\\Default\\Code Cache",
                                             ud + "\\Profile 3\\GPUCache", ud + "\\System Profile\\Media Cache"}));
  // A Children target with any and no subpaths takes every real child folder.
  machine.mkdir("C:\\base\\one");
  machine.mkdir("C:\\base\\two");
  machine.write("C:\\base\\file.txt");
  machine.symlink("C:\\base\\link", machine.host("C:\\elsewhere"));
  auto children = expand_rule_targets({ChildrenTarget{"C:\\base", {}, {}, {}, true}, DirTarget{"C:\\missing"},
                                       DirTarget{"C:\\base\\one"}});
  std::sort(children.begin(), children.begin() + 2);
  EXPECT_EQ(children, (std::vector<std::string>{"C:\\base\\one", "C:\\base\\two", "C:\\base\\one"}));
  EXPECT_TRUE(expand_rule_targets({ChildrenTarget{"C:\\missing", {}, {}, {}, true}}).empty());
  // Subpaths that name one folder in two letter cases give it once.
  machine.mkdir("C:\\Roaming\\Code\\Crashpad\\reports");
  EXPECT_EQ(expand_rule_targets({ChildrenTarget{"C:\\Roaming", {}, {}, {"Crashpad\\reports", "crashpad\\reports"}, true}}),
            std::vector<std::string>{"C:\\Roaming\\Code\\Crashpad\\reports"});
  EXPECT_FALSE(is_real_dir("C:\\base\\link"));
  EXPECT_TRUE(is_real_dir("C:\\base\\one"));
}

TEST_F(EngineTest, CollectorHonoursDepthSkipsLinksAndRecordsFailures) {
  const int64_t now = now_ms();
  const std::string root = "C:\\Users\\demo\\Downloads";
  for (const std::string rel : {"a.part", "1\\b.part", "1\\2\\c.part", "1\\2\\3\\d.part", "1\\2\\3\\4\\e.part",
                                "1\\keep.txt"}) {
    machine.write(root + "\\" + rel, "12345");
    machine.set_mtime(root + "\\" + rel, now - 10 * 86'400'000LL);
  }
  machine.write(root + "\\fresh.part", "x");
  machine.write("C:\\outside\\secret.part", "s");
  machine.set_mtime("C:\\outside\\secret.part", now - 10 * 86'400'000LL);
  machine.symlink(root + "\\dirlink", machine.host("C:\\outside"));
  machine.symlink(root + "\\filelink.part", machine.host("C:\\outside\\secret.part"));
  const auto rules = build_cleanup_rules(system_folders());
  const CleanupRule& partial = rules[6];
  ASSERT_EQ(std::string(partial.id), "system.stale-partial-downloads");
  CollectedFiles c;
  collect_rule_files(partial, root, 0, now, c);
  std::vector<std::string> files;
  for (const auto& f : c.files) files.push_back(f.path);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{root + "\\1\\2\\3\\d.part", root + "\\1\\2\\c.part", root + "\\1\\b.part",
                                             root + "\\a.part"}));
  EXPECT_EQ(c.files[0].size, 5u);
  std::vector<std::string> folders = c.folders;
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{root, root + "\\1", root + "\\1\\2", root + "\\1\\2\\3"}));
  EXPECT_TRUE(c.failures.empty());

  // Denied folders and unreadable entries are recorded; vanished ones are not.
  test::PlatformOverride keep;
  auto scripted = std::make_shared<test::ScriptedFileSystem>(platform::current().fs);
  scripted->failListing[winpath::path_key(root + "\\1\\2")] = platform::winerr::kAccessDenied;
  scripted->failStat[winpath::path_key(root + "\\a.part")] = platform::winerr::kAccessDenied;
  scripted->failStat[winpath::path_key(root + "\\fresh.part")] = platform::winerr::kFileNotFound;
  keep.edit().fs = scripted;
  CollectedFiles d;
  collect_rule_files(partial, root, 0, now, d);
  ASSERT_EQ(d.failures.size(), 2u);
  std::sort(d.failures.begin(), d.failures.end(), [](auto& a, auto& b) { return a.code < b.code; });
  EXPECT_EQ(d.failures[0].path, root + "\\1\\2");
  EXPECT_EQ(d.failures[0].code, "readdir_failed");
  EXPECT_EQ(d.failures[1].path, root + "\\a.part");
  EXPECT_EQ(d.failures[1].code, "stat_failed");
  EXPECT_EQ(d.files.size(), 1u) << "only 1\\b.part is left readable";
  EXPECT_NE(std::find(d.folders.begin(), d.folders.end(), root + "\\1\\2"), d.folders.end())
      << "a denied folder is still recorded";
  CollectedFiles missing;
  collect_rule_files(partial, "C:\\nothing", 0, now, missing);
  EXPECT_TRUE(missing.failures.empty());
  EXPECT_EQ(missing.folders, std::vector<std::string>{"C:\\nothing"});
}

}  // namespace
}  // namespace velundra
