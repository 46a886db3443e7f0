// The folder-size scan: hints and owners, ordering, the 16 MiB rule, hard links, progress events,
// cancellation, the bounded measuring threads and the two commands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "disk/folder_sizes.hpp"
#include "disk/large_files.hpp"
#include "platform/platform.hpp"
#include "support/fakes.hpp"
#include "support/forwarding_fs.hpp"
#include "support/machine.hpp"

namespace velundra {
namespace {

using namespace std::chrono_literals;
constexpr uint64_t MiB = 1024 * 1024;


TEST(CacheHints, RowsAndOwnersFollowTheTables) {
  test::TempMachine machine;
  machine.standard_user();
  machine.install();
  struct Case {
    const char* path;
    const char* kind;      // nullptr: no hint
    const char* software;
    bool identified;
  };
  const std::vector<Case> cases = {
      // Without the map of the listed programs no folder is anyone's: whose it is, the map
      // says (the machine tests of the software manager).
      {"C:\\Users\\demo\\AppData\\Roaming\\Code Cache", "网页缓存", "未知软件", false},
      {"C:\\Users\\demo\\AppData\\Local\\Temp", "临时文件", "系统与各软件的临时文件", true},
      // Only the system's own temporary folder is every program's.
      {"C:\\Users\\demo\\AppData\\Local\\npm-cache\\Temp", "包管理器缓存", "未知软件", false},
      {"D:\\Temp", "临时文件", "未知软件", false},
      {"C:\\Users\\baba\\AppData\\Local\\Temp", "临时文件", "另一个账户（baba）", true},
      {"C:\\Users\\demo\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Cache", "应用数据缓存", "未知软件",
       false},
      {"C:\\Data\\Bar\\Cache", "应用数据缓存", "未知软件", false},
      {"C:\\Users\\demo\\AppData\\Local\\CrashDumps", "崩溃记录", "未知软件", false},
      {"C:\\Users\\demo\\AppData\\Local\\Slack\\Crashpad", "崩溃记录", "未知软件", false},
      {"C:\\Users\\demo\\AppData\\Local\\D3DSCache\\GPUCache", "显卡缓存", "未知软件", false},
      {"C:\\Users\\demo\\AppData\\Local\\Packages\\logs", "日志", "未知软件", false},
      {"C:\\Users\\demo\\AppData\\Local\\uv", "包管理器缓存", "未知软件", false},
      {"C:\\Users\\demo\\AppData\\Local\\pip\\cache", "包管理器缓存", "未知软件", false},
      {"C:\\Windows", nullptr, nullptr, false},
      {"C:\\Users\\demo\\Documents", nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    const auto hint = classify_child_folder(c.path);
    if (!c.kind) {
      EXPECT_FALSE(hint.has_value()) << c.path;
      continue;
    }
    ASSERT_TRUE(hint.has_value()) << c.path;
    EXPECT_EQ(hint->kind, c.kind) << c.path;
    EXPECT_EQ(hint->software, c.software) << c.path;
    EXPECT_EQ(hint->identified, c.identified) << c.path;
  }
  // A cache of no cleanup rule and no listed program is not offered by its name.
  const auto cache = classify_child_folder("C:\\x\\Google\\Chrome\\User Data\\Default\\Cache");
  EXPECT_EQ(cache->verdict, "自己判断");
  EXPECT_EQ(classify_child_folder("C:\\Code Cache")->verdict, "自己判断");
  const CleanedPlaces cleaned = {{"C:\\Code Cache", std::nullopt}};
  EXPECT_EQ(classify_child_folder("C:\\Code Cache", nullptr, &cleaned)->verdict, "可以删");
}

struct VerdictCase {
  const char* path;
  const char* kind;  // nullptr: no hint
  const char* verdict;
};

void expect_hints(const std::vector<VerdictCase>& cases) {
  for (const auto& c : cases) {
    const auto hint = classify_child_folder(c.path);
    if (!c.kind) {
      EXPECT_FALSE(hint.has_value()) << c.path << ": " << (hint ? hint->kind : "");
      continue;
    }
    ASSERT_TRUE(hint.has_value()) << c.path;
    EXPECT_EQ(hint->kind, c.kind) << c.path;
    EXPECT_EQ(hint->verdict, c.verdict) << c.path;
  }
}

// "temp" and "tmp" name temporary files only as words of a folder's name, and a folder so
// named is offered as safe to delete only where the system records a temporary folder:
// never in the user's own folders, another account's profile, or on another drive.
TEST(CacheHints, TemporaryFilesByWordsAndSafeOnlyWhereTheSystemRecordsThem) {
  test::TempMachine machine;
  machine.standard_user();
  machine.write_reg("profiles.reg",
                    "Windows Registry Editor Version 5.00\n\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-1002]\n"
                    "\"ProfileImagePath\"=\"D:\\\\Users\\\\kim\"\n");
  machine.install();
  expect_hints({
      {"C:\\Users\\demo\\Documents\\Templates", nullptr, nullptr},
      {"C:\\Users\\demo\\Documents\\Temperature Logs 2024", nullptr, nullptr},
      {"C:\\Data\\Tempest Game Saves", nullptr, nullptr},
      {"C:\\Users\\demo\\AppData\\Roaming\\Microsoft\\Templates", nullptr, nullptr},
      {"D:\\tmp-archive\\Vacation", nullptr, nullptr},
      {"C:\\Users\\demo\\Documents\\tmp-thesis-draft", "临时文件", "自己判断"},
      {"C:\\Users\\demo\\Downloads\\Temp", "临时文件", "自己判断"},
      {"D:\\Users\\kim\\Desktop\\old\\tmp", "临时文件", "自己判断"},
      {"C:\\Users\\demo\\Music\\Cache", "应用数据缓存", "自己判断"},
      {"C:\\Users\\demo\\Videos\\logs", "日志", "自己判断"},
      {"C:\\Users\\demo\\AppData\\Local\\Temp", "临时文件", "可以删"},
      {"C:\\Users\\demo\\AppData\\Local\\Temp\\setup-4711", "临时文件", "可以删"},
      {"C:\\Windows\\Temp", "临时文件", "可以删"},
      {"C:\\Users\\demo\\AppData\\Local\\Foo\\Temporary Files", "临时文件", "自己判断"},
      {"D:\\Build\\tmp", "临时文件", "自己判断"},
      {"D:\\Temp", "临时文件", "自己判断"},
      {"D:\\Logs", "日志", "自己判断"},
      {"C:\\Users\\demo\\AppData\\Local\\Foo\\Cache\\tmp_upload", "临时文件", "自己判断"},
      // Another account's folders are that user's; a folder of a profile's name that no
      // record names is nobody's by that name.
      {"C:\\Users\\other\\AppData\\Local\\Temp", "临时文件", "自己判断"},
      {"E:\\Users\\kim\\Desktop\\old\\tmp", "临时文件", "自己判断"},
  });
}

// On a machine whose Documents is moved to D:\Docs, the folder where it used to be is no
// longer the user's by its name; what lies in D:\Docs is.
TEST(CacheHints, TheUsersFoldersAreWhereTheSystemRecordsThem) {
  test::TempMachine machine;
  machine.standard_user();
  machine.write_reg("folders.reg",
                    "Windows Registry Editor Version 5.00\n\n"
                    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders]\n"
                    "\"Personal\"=\"D:\\\\Docs\"\n");
  machine.install();
  expect_hints({
      {"C:\\Users\\demo\\Documents\\GPUCache", "显卡缓存", "自己判断"},
      {"C:\\Users\\demo\\Documents\\logs", "日志", "自己判断"},
      {"D:\\Docs\\GPUCache", "显卡缓存", "自己判断"},
      {"D:\\Docs\\Project\\tmp", "临时文件", "自己判断"},
      {"D:\\Docs\\Cache", "应用数据缓存", "自己判断"},
      {"D:\\Docs\\Templates", nullptr, nullptr},
  });
}

TEST(DiskEntries, FoldersComeFirstThenBytesThenNameByBytes) {
  auto entry = [](const char* name, uint64_t bytes, bool dir) {
    DiskUsageEntry e;
    e.name = name;
    e.bytes = bytes;
    e.isDirectory = dir;
    return e;
  };
  std::vector<DiskUsageEntry> list = {entry("big.iso", 1 << 30, false), entry("a", 5, true), entry("zero", 0, true),
                                      entry("B", 5, true), entry("ab", 5, true)};
  std::stable_sort(list.begin(), list.end(), compare_disk_entries);
  std::vector<std::string> names;
  for (const auto& e : list) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "zero", "big.iso"}));

  std::vector<DiskUsageEntry> top;
  for (int i = 0; i < 40; ++i) push_top_k(top, entry(("f" + std::to_string(i)).c_str(), i % 2 ? 10 : 20, false));
  ASSERT_EQ(top.size(), 30u);
  EXPECT_EQ(top[0].name, "f0");  // equal sizes keep the order they were met in
  EXPECT_EQ(top[1].name, "f2");
  EXPECT_EQ(top[19].name, "f38");
  EXPECT_EQ(top[20].name, "f1");
  EXPECT_EQ(top[29].name, "f19");
}

TEST(DiskProgress, PathsLongerThan64CharactersKeepTheirLast63) {
  const std::string exact(64, 'a');
  EXPECT_EQ(shorten_progress_path(exact), exact);
  std::string longer = "X" + std::string(61, 'b') + "路径盘";  // 65 characters
  EXPECT_EQ(shorten_progress_path(longer), "…" + std::string(60, 'b') + "路径盘");
}

class DiskUsageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.standard_user();
    machine.install();
  }
  DiskUsageReport scan(const std::string& path, CancelFlag cancel = std::make_shared<std::atomic<bool>>(false)) {
    return scan_disk_usage_folder(path, 7, cancel, &shell);
  }
  std::vector<json> progress() {
    std::vector<json> out;
    for (const auto& e : shell.events()) {
      if (e.name == "disk-usage://progress") out.push_back(e.payload);
    }
    return out;
  }
  test::TempMachine machine;
  test::TestShell shell;
};

TEST_F(DiskUsageTest, TotalsCountEveryFileByWhatItTakesOnDisk) {
  machine.sized_file("C:\\root\\exact16.bin", 16 * MiB, false);       // sparse: what it takes
  machine.sized_file("C:\\root\\under16.bin", 16 * MiB - 1, false);   // sparse too, however small
  machine.sized_file("C:\\root\\full.bin", 3 * MiB);                  // allocated: its length
  machine.sized_file("C:\\root\\child\\sparse20.bin", 20 * MiB, false);
  machine.write("C:\\root\\child\\a.txt", std::string(100, 'a'));
  machine.write("C:\\root\\child\\sub\\deeper\\b.txt", std::string(50, 'b'));
  machine.write("C:\\root\\child\\sub\\c.txt", std::string(25, 'c'));
  machine.symlink("C:\\root\\link", machine.host("C:\\root\\child"));
  machine.mkdir("C:\\root\\empty");

  const DiskUsageReport r = scan("C:\\root");
  const uint64_t onDisk16 = platform::fs().size_on_disk("C:\\root\\exact16.bin").value();
  const uint64_t onDiskUnder = platform::fs().size_on_disk("C:\\root\\under16.bin").value();
  const uint64_t onDisk20 = platform::fs().size_on_disk("C:\\root\\child\\sparse20.bin").value();
  ASSERT_LT(onDisk16, 16 * MiB);
  ASSERT_LT(onDiskUnder, MiB);
  EXPECT_EQ(r.totalFiles, 7u);
  EXPECT_EQ(r.filesScanned, 7u);
  EXPECT_EQ(r.totalBytes, onDisk16 + onDiskUnder + 3 * MiB + onDisk20 + 175);
  EXPECT_EQ(r.skippedCount, 1u);
  EXPECT_FALSE(r.limited);
  EXPECT_FALSE(r.cancelled);
  ASSERT_EQ(r.children.size(), 5u);
  EXPECT_EQ(r.children[0].name, "child");
  EXPECT_EQ(r.children[0].bytes, onDisk20 + 175);
  EXPECT_EQ(r.children[0].fileCount, 4u);
  EXPECT_EQ(r.children[1].name, "empty");
  EXPECT_EQ(r.children[2].name, "full.bin");
  EXPECT_EQ(r.children[2].bytes, 3 * MiB);
  // A file inside a child enters the largest files with its listed size; files further
  // down never do.
  ASSERT_EQ(r.largestFiles.size(), 5u);
  EXPECT_EQ(r.largestFiles[0].path, "C:\\root\\child\\sparse20.bin");
  EXPECT_EQ(r.largestFiles[0].bytes, 20 * MiB);
  EXPECT_EQ(r.largestFiles[1].name, "full.bin");
  for (const auto& f : r.largestFiles) EXPECT_NE(f.name, "b.txt");

  const auto events = progress();
  ASSERT_FALSE(events.empty());
  const json& last = events.back();
  EXPECT_EQ(last["scanId"], 7);
  EXPECT_EQ(last["filesScanned"], 7);
  EXPECT_EQ(last["bytesScanned"], r.totalBytes);
  EXPECT_EQ(last["dirsScanned"], 2);
  // The path of the last event sent before, or the folder itself when none was sent.
  EXPECT_EQ(last["currentPath"], events.size() == 1 ? json("C:\\root") : events[events.size() - 2]["currentPath"]);
}

// Three names of one 60 MiB file, two in one folder and one in another, beside a small
// file: the folder sizes and the large files count the file once, as the disk does.
TEST_F(DiskUsageTest, AFileWithHardLinksCountsOnce) {
  machine.sized_file("C:\\Data\\links\\a.bin", 60 * MiB);
  machine.hard_link("C:\\Data\\links\\b.bin", "C:\\Data\\links\\a.bin");
  machine.hard_link("C:\\Data\\more\\c.bin", "C:\\Data\\links\\a.bin");
  machine.write("C:\\Data\\more\\note.txt", "note");
  const uint64_t file = platform::fs().size_on_disk("C:\\Data\\links\\a.bin").value();
  ASSERT_GE(file, 60 * MiB);

  const DiskUsageReport data = scan("C:\\Data");
  EXPECT_EQ(data.totalBytes, file + 4);
  EXPECT_EQ(data.totalFiles, 4u);
  // The folder whose name of it the walk meets first holds it.
  ASSERT_EQ(data.children.size(), 2u);
  EXPECT_EQ(data.children[0].bytes + data.children[1].bytes, file + 4);
  EXPECT_GE(data.children[0].bytes, file);
  const DiskUsageReport links = scan("C:\\Data\\links");
  EXPECT_EQ(links.totalBytes, file);
  ASSERT_EQ(links.largestFiles.size(), 2u);
  EXPECT_EQ(links.largestFiles[0].bytes, file);
  EXPECT_EQ(links.largestFiles[1].bytes, 0u) << "the second name takes nothing more";

  const LargeFileScan large = scan_large_files_task({"C:\\Data"});
  ASSERT_EQ(large.entries.size(), 1u);
  EXPECT_EQ(large.entries[0].bytes, file);
}

TEST_F(DiskUsageTest, AMissingFolderIsLimitedAndStillSendsTheFinalEvent) {
  const DiskUsageReport r = scan("C:\\nowhere");
  EXPECT_TRUE(r.limited);
  EXPECT_TRUE(r.children.empty());
  EXPECT_EQ(r.totalBytes, 0u);
  EXPECT_EQ(r.name, "nowhere");
  EXPECT_EQ(r.parentPath, std::optional<std::string>("C:\\"));
  const auto events = progress();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["filesScanned"], 0);
  EXPECT_EQ(events[0]["dirsScanned"], 0);

  const DiskUsageReport root = scan("C:\\");
  EXPECT_EQ(root.name, "C:\\");
  EXPECT_FALSE(root.parentPath.has_value());
}

TEST_F(DiskUsageTest, OnlyTheFirst120ChildrenAreListedButAllAreCounted) {
  for (int i = 0; i < 121; ++i) machine.write("C:\\many\\d" + std::to_string(1000 + i) + "\\f.txt", "x");
  const DiskUsageReport r = scan("C:\\many");
  EXPECT_EQ(r.children.size(), 120u);
  EXPECT_EQ(r.totalFiles, 121u);
  EXPECT_EQ(r.children.back().name, "d1119");
  EXPECT_EQ(progress().back()["dirsScanned"], 121);
}

TEST_F(DiskUsageTest, ACancelledScanMeasuresNoChild) {
  machine.write("C:\\r\\a\\f.txt", "x");
  machine.write("C:\\r\\g.txt", "y");
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  const DiskUsageReport r = scan("C:\\r", cancel);
  EXPECT_TRUE(r.cancelled);
  EXPECT_TRUE(r.children.empty());
  EXPECT_EQ(r.totalFiles, 0u);
}

TEST_F(DiskUsageTest, EventsComeAtMostEvery100msAndOnlyWhenTheFileCountChanged) {
  test::PlatformOverride o;
  auto clock = std::make_shared<test::FakeClock>();
  o.edit().clock = clock;
  DiskUsageProgressState s;
  s.target = &shell;
  s.scanId = 3;
  s.start = s.lastEvent = clock->monotonic();
  s.currentPath = "C:\\r";
  disk_usage_progress_tick(s, "C:\\r\\a", 10, 1);  // at 0 ms: too early
  clock->advance(50ms);
  disk_usage_progress_tick(s, "C:\\r\\b", 10, 1);  // 50 ms
  clock->advance(50ms);
  disk_usage_progress_tick(s, "C:\\r\\c", 10, 1);  // 100 ms: sent
  clock->advance(150ms);
  disk_usage_progress_tick(s, "C:\\r\\d", 10, 0);  // count unchanged: not sent
  clock->advance(50ms);
  disk_usage_progress_tick(s, "C:\\r\\e", 5, 2);   // 200 ms after the last: sent
  const auto events = progress();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].dump(), R"({"scanId":3,"currentPath":"C:\\r\\c","filesScanned":3,"bytesScanned":30,"dirsScanned":0,"elapsedMs":100})");
  EXPECT_EQ(events[1]["filesScanned"], 5);
  EXPECT_EQ(events[1]["bytesScanned"], 45);
  EXPECT_EQ(events[1]["elapsedMs"], 300);
  EXPECT_EQ(s.currentPath, "C:\\r\\e");
}

// Delegates to the machine's file system, noting which threads list folders, and fails
// the listing of one folder by throwing.
class WatchedFs : public test::ForwardingFileSystem {
 public:
  explicit WatchedFs(std::shared_ptr<platform::FileSystem> inner) : ForwardingFileSystem(std::move(inner)) {}
  platform::OsResult<std::unique_ptr<platform::DirReader>> open_dir(const std::string& path) override {
    {
      std::lock_guard lock(mu);
      threads.insert(std::this_thread::get_id());
    }
    if (!throwAt.empty() && path == throwAt) throw std::runtime_error("listing broke down");
    return inner_->open_dir(path);
  }

  std::mutex mu;
  std::set<std::thread::id> threads;
  std::string throwAt;
};

TEST_F(DiskUsageTest, ThousandsOfSubfoldersAreMeasuredByABoundedSetOfThreads) {
  constexpr int kSubfolders = 3000;
  for (int i = 0; i < kSubfolders; ++i) {
    machine.write("C:\\wide\\child\\s" + std::to_string(i) + "\\f.txt", std::string(static_cast<size_t>(i % 7), 'x'));
  }
  uint64_t expectedBytes = 0;
  for (int i = 0; i < kSubfolders; ++i) expectedBytes += static_cast<uint64_t>(i % 7);
  test::PlatformOverride o;
  auto watched = std::make_shared<WatchedFs>(o.edit().fs);
  o.edit().fs = watched;
  const DiskUsageReport r = scan("C:\\wide");
  ASSERT_EQ(r.children.size(), 1u);
  EXPECT_EQ(r.children[0].fileCount, static_cast<uint64_t>(kSubfolders));
  EXPECT_EQ(r.children[0].bytes, expectedBytes);
  // At most one reading thread per processor (at most 16), and the scan's own.
  const size_t bound = std::clamp<size_t>(platform::system().processor_count(), 1, 16) + 1;
  EXPECT_LE(watched->threads.size(), bound);
}

TEST_F(DiskUsageTest, AFailingWorkerEndsTheCommandWithScanFailedAndEmptiesTheSlot) {
  machine.write("C:\\r\\child\\sub\\f.txt", "x");
  test::PlatformOverride o;
  auto watched = std::make_shared<WatchedFs>(o.edit().fs);
  watched->throwAt = "C:\\r\\child\\sub";
  o.edit().fs = watched;
  shell.setup();
  const auto a = shell.invoke("scan_disk_usage", {{"path", "C:\\r"}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value()["code"], "scan_failed");
  EXPECT_NE(a.value()["detail"].get<std::string>().find("listing broke down"), std::string::npos);
  EXPECT_EQ(shell.invoke("cancel_disk_usage").text, R"({"ok":false})");
}

TEST_F(DiskUsageTest, TheCommandMeasuresTheSystemDriveByDefaultWithGrowingIds) {
  machine.write("C:\\Users\\demo\\a.txt", "abc");
  shell.setup();
  const auto first = shell.invoke("scan_disk_usage");
  ASSERT_TRUE(first.ok) << first.text;
  const json r = first.value();
  EXPECT_EQ(r["scanId"], 1);
  EXPECT_EQ(r["path"], "C:\\");
  EXPECT_EQ(r["parentPath"], nullptr);
  EXPECT_EQ(r["totalBytes"], 3);
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"scanId", "path", "name", "parentPath", "totalBytes", "totalFiles",
                                            "children", "largestFiles", "truncated", "cancelled", "filesScanned",
                                            "limited", "skippedCount", "elapsedMs", "scannedAtMs"}));
  const json& users = r["children"][0];
  ASSERT_TRUE(users["area"].is_object()) << users.dump();
  EXPECT_EQ(users.dump(),
            R"({"name":"Users","path":"C:\\Users","bytes":3,"isDirectory":true,"fileCount":1,"modifiedAtMs":)" +
                std::to_string(users["modifiedAtMs"].get<int64_t>()) + R"(,"cache":null,"area":{"label":)" +
                users["area"]["label"].dump() + R"(,"text":)" + users["area"]["text"].dump() + "}}");
  const auto second = shell.invoke("scan_disk_usage", {{"path", "C:\\Users"}, {"rescan", true}});
  EXPECT_EQ(second.value()["scanId"], 2);
  EXPECT_EQ(second.value()["totalFiles"], 1);
  EXPECT_EQ(shell.invoke("cancel_disk_usage").text, R"({"ok":false})");
  EXPECT_FALSE(shell.invoke("scan_disk_usage", {{"rescan", "yes"}}).ok);
}

// Every entry of the report says what kind of place it is as the system's records and the
// map of programs have it, not by its name: a listed program's install folder is kept, the
// user's Documents where it is redirected is the user's, cache and all, and a folder named
// Documents that no record names is not.
TEST_F(DiskUsageTest, TheReportsEntriesCarryTheAreaOfTheRecordedFoldersAndTheMap) {
  machine.write_reg("places.reg",
                    "Windows Registry Editor Version 5.00\n\n"
                    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders]\n"
                    "\"Personal\"=\"C:\\\\Stuff\\\\Docs\"\n\n"
                    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orbit]\n"
                    "\"DisplayName\"=\"Orbit Player\"\n"
                    "\"InstallLocation\"=\"C:\\\\Stuff\\\\Orbit\"\n");
  machine.install();
  machine.write("C:\\Stuff\\Orbit\\orbit.exe", std::string(40, 'o'));
  machine.write("C:\\Stuff\\Docs\\cache\\x.txt", std::string(30, 'x'));
  machine.write("C:\\Stuff\\Docs\\plan.txt", std::string(20, 'p'));
  machine.write("C:\\Stuff\\logs\\run.log", std::string(10, 'l'));
  machine.write("C:\\Users\\demo\\Documents\\logs\\y.log", std::string(5, 'y'));
  shell.setup();
  struct Case {
    const char* scanned;
    const char* list;  // "children" or "largestFiles"
    const char* path;
    const char* label;
  };
  const std::vector<Case> cases = {
      {"C:\\Stuff", "children", "C:\\Stuff\\Orbit", "不要删"},
      {"C:\\Stuff", "largestFiles", "C:\\Stuff\\Orbit\\orbit.exe", "不要删"},
      {"C:\\Stuff", "children", "C:\\Stuff\\Docs", "自己判断"},
      // Logs of no record and no listed program are the user's to judge.
      {"C:\\Stuff", "children", "C:\\Stuff\\logs", "自己判断"},
      {"C:\\Stuff", "largestFiles", "C:\\Stuff\\logs\\run.log", "自己判断"},
      {"C:\\Stuff\\Orbit", "children", "C:\\Stuff\\Orbit\\orbit.exe", "不要删"},
      {"C:\\Stuff\\Docs", "children", "C:\\Stuff\\Docs\\cache", "自己判断"},
      {"C:\\Stuff\\Docs", "largestFiles", "C:\\Stuff\\Docs\\cache\\x.txt", "自己判断"},
      {"C:\\Stuff\\Docs", "children", "C:\\Stuff\\Docs\\plan.txt", "自己判断"},
      {"C:\\Users\\demo\\Documents", "children", "C:\\Users\\demo\\Documents\\logs", "自己判断"},
      {"C:\\Users\\demo\\Documents", "largestFiles", "C:\\Users\\demo\\Documents\\logs\\y.log", "自己判断"},
  };
  std::map<std::string, json> reports;
  for (const Case& c : cases) {
    if (!reports.contains(c.scanned)) {
      const auto a = shell.invoke("scan_disk_usage", {{"path", c.scanned}});
      ASSERT_TRUE(a.ok) << a.text;
      reports[c.scanned] = a.value();
    }
    const json* found = nullptr;
    for (const json& e : reports[c.scanned][c.list]) {
      if (e["path"] == c.path) found = &e;
    }
    ASSERT_TRUE(found) << c.path << " in " << reports[c.scanned].dump();
    ASSERT_TRUE((*found)["area"].is_object()) << found->dump();
    EXPECT_EQ((*found)["area"]["label"], c.label) << c.path;
    EXPECT_FALSE((*found)["area"]["text"].get<std::string>().empty()) << c.path;
  }
  // The cache in the user's own folder reads as the user's, in the folder's own words.
  const auto area_of = [&](const char* scanned, const std::string& path) {
    for (const json& e : reports[scanned]["children"]) {
      if (e["path"] == path) return e["area"];
    }
    return json();
  };
  EXPECT_EQ(area_of("C:\\Stuff\\Docs", "C:\\Stuff\\Docs\\cache"), area_of("C:\\Stuff", "C:\\Stuff\\Docs"));
}

TEST_F(DiskUsageTest, ACancelRequestReachesTheRunningScan) {
  for (int i = 0; i < 400; ++i) machine.write("C:\\big\\c" + std::to_string(i) + "\\s\\f.txt", "x");
  // The listings of the children wait until the cancel has been answered, so that the scan
  // is still running when it comes, however busy the machine is.
  class HeldFs : public WatchedFs {
   public:
    using WatchedFs::WatchedFs;
    platform::OsResult<std::unique_ptr<platform::DirReader>> open_dir(const std::string& path) override {
      if (path.starts_with("C:\\big\\c")) {
        std::unique_lock lock(gate);
        ++held;
        moved.notify_all();
        // The bound only frees a scan that is never cancelled, so that the test fails.
        moved.wait_for(lock, std::chrono::seconds(120), [&] { return released; });
      }
      return WatchedFs::open_dir(path);
    }
    void release() {
      {
        std::lock_guard lock(gate);
        released = true;
      }
      moved.notify_all();
    }
    std::mutex gate;
    std::condition_variable moved;
    int held = 0;
    bool released = false;
  };
  test::PlatformOverride o;
  auto held = std::make_shared<HeldFs>(o.edit().fs);
  o.edit().fs = held;
  shell.setup();
  const int call = shell.start("scan_disk_usage", {{"path", "C:\\big"}});
  {
    std::unique_lock lock(held->gate);
    ASSERT_TRUE(held->moved.wait_for(lock, std::chrono::seconds(120), [&] { return held->held > 0; }));
  }
  EXPECT_EQ(shell.invoke("cancel_disk_usage").text, R"({"ok":true})");
  EXPECT_EQ(shell.invoke("cancel_disk_usage").text, R"({"ok":true})");
  held->release();
  const auto a = shell.wait(call);
  ASSERT_TRUE(a.ok);
  EXPECT_TRUE(a.value()["cancelled"].get<bool>());
  EXPECT_LT(a.value()["totalFiles"].get<uint64_t>(), 400u);
  EXPECT_EQ(shell.invoke("cancel_disk_usage").text, R"({"ok":false})");
}

}  // namespace
}  // namespace velundra
