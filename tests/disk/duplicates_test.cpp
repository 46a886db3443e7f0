// The duplicate finder, its view, and the recycle-bin delete that never takes the kept copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "disk/duplicates.hpp"
#include "support/fakes.hpp"
#include "support/forwarding_fs.hpp"
#include "support/machine.hpp"

namespace velundra {
namespace {

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * 1024;

using test::random_bytes;

class DuplicatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.standard_user();
    machine.config()["drives"] = {{"C", "drives/C"}, {"D", "drives/D"}};
    machine.mkdir("D:\\");
    machine.mkdir("C:\\Windows");
    machine.install();
  }
  DuplicateScanResult find(uint64_t minimum = 1) { return scan_duplicates_task({"C:\\Data", "D:\\"}, minimum); }
  void copy(const std::string& path, const std::string& content, int64_t mtime) {
    machine.write(path, content);
    machine.set_mtime(path, mtime);
    stamped.emplace_back(path, mtime);
  }
  std::vector<std::pair<std::string, int64_t>> stamped;
  test::TempMachine machine;
  test::TestShell shell;
};

// Hashing reads every file of a group, and reading a file moves its last-access time (here
// as the host's relatime allows: the stamped time is weeks old). The scan leaves each file
// it reads as it was, so the program's own reading never shows as the user's last use.
// The installed system with another number of processors, which sizes the reader threads.
class Processors : public platform::System {
 public:
  Processors(std::shared_ptr<platform::System> inner, uint32_t count) : inner_(std::move(inner)), count_(count) {}
  std::optional<platform::DiskSpace> disk_space(const std::string& root) override { return inner_->disk_space(root); }
  std::optional<uint64_t> total_memory() override { return inner_->total_memory(); }
  uint32_t processor_count() override { return count_; }
  std::vector<platform::RunningProcess> running_processes() override { return inner_->running_processes(); }
  platform::OsResult<std::string> executable_path() override { return inner_->executable_path(); }
  std::string current_directory() override { return inner_->current_directory(); }
  uint32_t process_id() override { return inner_->process_id(); }

 private:
  std::shared_ptr<platform::System> inner_;
  uint32_t count_;
};

TEST_F(DuplicatesTest, TheScanLeavesTheLastAccessTimeOfEveryFileItReads) {
  const std::string body = random_bytes(300 * KiB, 7);
  std::string near = body;
  near[150 * KiB] ^= 1;  // same head and tail: told apart by the full digest only
  const int64_t old = test::days_ago_ms(40);
  copy("C:\\Data\\a.bin", body, old);
  copy("D:\\b.bin", body, old);
  copy("C:\\Data\\near.bin", near, old);
  auto accessed = [&](const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::stat(machine.host(path).c_str(), &st), 0) << path;
    return static_cast<int64_t>(st.st_atim.tv_sec);
  };
  // A plain read of a file stamped alike moves its time: the host keeps access times.
  copy("C:\\control.bin", body, old);
  {
    std::ifstream in(machine.host("C:\\control.bin"), std::ios::binary);
    const std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(read, body);
  }
  if (accessed("C:\\control.bin") == old / 1000) GTEST_SKIP() << "the host does not keep access times";

  const DuplicateScanResult r = find();
  ASSERT_EQ(r.groups.size(), 1u);
  EXPECT_EQ(r.groups[0].files.size(), 2u);
  for (const char* path : {"C:\\Data\\a.bin", "D:\\b.bin", "C:\\Data\\near.bin"}) {
    EXPECT_EQ(accessed(path), old / 1000) << path;
  }
}

TEST_F(DuplicatesTest, EqualContentFormsOneGroupKeepingTheOldestCopy) {
  const std::string body = random_bytes(5 * MiB, 1);
  copy("C:\\Data\\a.iso", body, 1700000000000);
  copy("D:\\Backup\\a.iso", body, 1600000000000);
  copy("C:\\Data\\other.iso", random_bytes(5 * MiB, 2), 1500000000000);
  const DuplicateScanResult r = find(MiB);
  ASSERT_EQ(r.groups.size(), 1u);
  const DuplicateGroup& g = r.groups[0];
  EXPECT_EQ(g.files.size(), 2u);
  EXPECT_EQ(g.duplicateCount, 1u);
  EXPECT_EQ(g.wastedBytes, 5 * MiB);
  EXPECT_EQ(g.keepPath, "D:\\Backup\\a.iso");
  EXPECT_EQ(g.files[0].path, "C:\\Data\\a.iso");  // sorted by path
  EXPECT_FALSE(g.files[0].keep);
  EXPECT_TRUE(g.files[1].keep);
  EXPECT_EQ(g.title, "a.iso");
  EXPECT_EQ(g.id.substr(0, 17), "0000000000500000-");
  EXPECT_EQ(g.id.size(), 33u);
  EXPECT_EQ(r.filesScanned, 3u);
  EXPECT_EQ(r.filesHashed, 2u);  // the third file's quick digest matched nothing
  EXPECT_FALSE(r.truncated);
  EXPECT_EQ(r.roots, (std::vector<std::string>{"C:\\Data", "D:\\"}));
}

TEST_F(DuplicatesTest, NamesTitlesAndTheKeptCopyAmongEqualTimes) {
  const std::string body = random_bytes(10 * KiB, 3);
  copy("C:\\Data\\x\\a.iso", body, 1000);
  copy("C:\\Data\\y\\A.iso", body, 1000);
  copy("C:\\Data\\zz\\a.iso", body, 1000);
  const DuplicateScanResult r = find();
  ASSERT_EQ(r.groups.size(), 1u);
  const DuplicateGroup& g = r.groups[0];
  EXPECT_EQ(g.names, (std::vector<std::string>{"A.iso", "a.iso"}));
  EXPECT_TRUE(g.namesDiffer);
  EXPECT_EQ(g.title, "这些内容在 3 个位置各存了一份");
  EXPECT_EQ(g.keepPath, "C:\\Data\\x\\a.iso");  // same time, same length: the smaller text
}

TEST_F(DuplicatesTest, NearCopiesAndHardLinksFormNoGroupWhileACrowdOfOneSizeDoes) {
  // Differ only in the middle: the quick digests agree, the full ones do not.
  std::string body = random_bytes(200 * KiB, 4);
  copy("C:\\Data\\v1.bin", body, 1000);
  body[100 * KiB] ^= 0x5A;
  copy("C:\\Data\\v2.bin", body, 2000);
  // Two names of one file beside a real copy: the whole group goes.
  const std::string linked = random_bytes(300 * KiB, 5);
  copy("C:\\Data\\one.dwg", linked, 1000);
  ASSERT_EQ(::link(machine.host("C:\\Data\\one.dwg").c_str(), machine.host("C:\\Data\\two.dwg").c_str()), 0);
  copy("D:\\three.dwg", linked, 3000);
  // 201 files of one size are compared as any others.
  for (int i = 0; i < 201; ++i) copy("C:\\Data\\crowd\\f" + std::to_string(i), "same-content", 1000);
  const DuplicateScanResult r = find();
  ASSERT_EQ(r.groups.size(), 1u);
  EXPECT_EQ(r.groups[0].files.size(), 201u);
  EXPECT_EQ(r.filesHashed, 5u + 201u);  // the two near copies, the three names of the drawing and the crowd
  EXPECT_FALSE(r.limited);
}

// An opened file that costs the fake clock a fixed time, and how many were opened.
class SlowOpenFs : public test::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  platform::OsResult<platform::PlainFile> open_plain_read(const std::string& path) override {
    opens += 1;
    clock->advance(perOpen);
    return inner_->open_plain_read(path);
  }
  std::shared_ptr<test::FakeClock> clock;
  std::chrono::nanoseconds perOpen{0};
  std::atomic<uint64_t> opens{0};
};

// However many files share a size, all of them are compared within the budgets: 150 pairs
// of one size give 150 groups. What a budget leaves uncompared is counted and said
// (`limited`), never dropped in silence.
TEST_F(DuplicatesTest, ManyFilesOfOneSizeAreComparedAndWhatTheBudgetLeavesOutIsSaid) {
  for (int i = 0; i < 150; ++i) {
    const std::string body = random_bytes(4 * KiB, 100 + i);
    copy("C:\\Data\\pairs\\a" + std::to_string(i) + ".bin", body, 1000);
    copy("D:\\pairs\\b" + std::to_string(i) + ".bin", body, 2000);
  }
  const DuplicateScanResult all = find();
  EXPECT_EQ(all.groups.size(), 150u);
  EXPECT_EQ(all.filesHashed, 300u);
  EXPECT_FALSE(all.truncated);
  EXPECT_FALSE(all.limited);
  EXPECT_EQ(all.uncomparedCount, 0u);

  // Each open takes a tenth of a second: the 11.25 s of the quick digests end after about
  // a hundred files, and the rest of the 300 are left uncompared.
  test::PlatformOverride o;
  auto clock = std::make_shared<test::FakeClock>();
  o.edit().clock = clock;
  o.edit().system = std::make_shared<Processors>(o.edit().system, 1);
  auto fs = std::make_shared<SlowOpenFs>(o.edit().fs);
  fs->clock = clock;
  fs->perOpen = std::chrono::milliseconds(100);
  o.edit().fs = fs;
  const DuplicateScanResult cut = find();
  EXPECT_TRUE(cut.truncated);
  EXPECT_TRUE(cut.limited);
  EXPECT_GT(cut.uncomparedCount, 150u);
  EXPECT_EQ(cut.uncomparedCount + fs->opens.load(), 300u) << "every file of the size is compared or counted as left out";
  const json report = write_duplicate_report(limit_duplicate_groups(cut, 1, 1));
  EXPECT_TRUE(report["limited"].get<bool>());
  EXPECT_EQ(report["uncomparedCount"], cut.uncomparedCount);
}

// The copy each group keeps is the oldest of the user's own: those in an account's
// Documents, Desktop, Pictures, Videos, Music or Downloads, or in a folder of another drive
// that is no program's; the oldest of all only where no copy lies there. A program's
// cache, a crash dump or a Temp file is never kept over the user's copy.
TEST_F(DuplicatesTest, EachGroupKeepsTheOldestOfTheUsersOwnCopies) {
  machine.write_reg("g.reg",
                    "Windows Registry Editor Version 5.00\n\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\GameC]\n"
                    "\"DisplayName\"=\"Game C\"\n\"InstallLocation\"=\"D:\\\\Games\\\\GameC\"\n");
  const std::string L = "C:\\Users\\demo\\AppData\\Local";
  struct Group {
    std::vector<std::pair<std::string, int64_t>> copies;  // path, last write
    std::string kept;
  };
  const std::vector<Group> groups = {
      {{{L + "\\Steam\\htmlcache\\data_0", 1000}, {"C:\\Users\\demo\\Documents\\a.bin", 5000},
        {"C:\\Users\\demo\\Desktop\\a.bin", 4000}},
       "C:\\Users\\demo\\Desktop\\a.bin"},
      {{{L + "\\Temp\\安装包.exe", 1000}, {"C:\\Users\\demo\\Downloads\\安装包.exe", 3000}},
       "C:\\Users\\demo\\Downloads\\安装包.exe"},
      // A copy in a folder the user named as a backup is the second copy kept on purpose,
      // never kept over the user's own, though older.
      {{{"C:\\Users\\demo\\Videos\\课程录像.mp4", 3000}, {"D:\\备份\\课程录像.mp4", 2000}},
       "C:\\Users\\demo\\Videos\\课程录像.mp4"},
      {{{"C:\\Users\\demo\\Videos\\讲座.mp4", 3000}, {"D:\\讲座\\讲座.mp4", 2000}}, "D:\\讲座\\讲座.mp4"},
      {{{"D:\\Games\\GameC\\UnityPlayer.dll", 1000}, {"C:\\Users\\demo\\Music\\UnityPlayer.dll", 2000}},
       "C:\\Users\\demo\\Music\\UnityPlayer.dll"},
      {{{L + "\\CrashDumps\\a.dmp", 1000}, {"C:\\Data\\a.dmp", 2000}}, L + "\\CrashDumps\\a.dmp"},
      {{{"C:\\Windows.old\\x\\p.jpg", 1000}, {"C:\\Users\\demo\\Pictures\\p.jpg", 3000},
        {"C:\\Users\\guest\\Pictures\\p.jpg", 2000}},
       // Another account's copy, older, is never the one kept.
       "C:\\Users\\demo\\Pictures\\p.jpg"},
  };
  for (size_t i = 0; i < groups.size(); ++i) {
    const std::string body = random_bytes(MiB + i * 4096, 60 + static_cast<uint32_t>(i));
    for (const auto& [path, mtime] : groups[i].copies) copy(path, body, mtime);
  }
  shell.setup();
  auto a = shell.invoke("scan_duplicates");
  ASSERT_TRUE(a.ok) << a.text;
  const json reply = a.value();
  ASSERT_EQ(reply["groups"].size(), groups.size());
  for (const Group& want : groups) {
    auto g = std::find_if(reply["groups"].begin(), reply["groups"].end(), [&](const json& j) {
      return std::any_of(j["files"].begin(), j["files"].end(), [&](const json& f) { return f["path"] == want.kept; });
    });
    ASSERT_NE(g, reply["groups"].end()) << want.kept;
    EXPECT_EQ((*g)["keepPath"], want.kept);
    size_t kept = 0;
    for (const auto& f : (*g)["files"]) {
      kept += f["keep"].get<bool>() ? 1 : 0;
      if (f["keep"].get<bool>()) {
        EXPECT_EQ(f["path"], want.kept);
      }
    }
    EXPECT_EQ(kept, 1u) << want.kept;
  }
}

// A sparse copy reads as the same bytes as a copy written whole, yet takes almost nothing
// on disk: each copy counts what it takes, and a group frees what its surplus copies take,
// whichever of them stays.
TEST_F(DuplicatesTest, EachCopyCountsWhatItTakesOnDisk) {
  struct Case {
    uint64_t size;
    bool sparseStays;  // the sparse copy is the older one, which stays
  };
  const std::vector<Case> cases = {{17 * MiB, true}, {18 * MiB, false}};
  for (const Case& c : cases) {
    const std::string folder = "C:\\Data\\" + std::to_string(c.size);
    machine.sized_file(folder + "\\whole.bin", c.size, true);
    machine.sized_file(folder + "\\sparse.bin", c.size, false);
    machine.set_mtime(folder + "\\whole.bin", c.sparseStays ? 2000000 : 1000000);
    machine.set_mtime(folder + "\\sparse.bin", c.sparseStays ? 1000000 : 2000000);
  }
  const DuplicateScanResult r = find(MiB);
  ASSERT_EQ(r.groups.size(), cases.size());
  for (const Case& c : cases) {
    const std::string folder = "C:\\Data\\" + std::to_string(c.size);
    const uint64_t whole = platform::fs().size_on_disk(folder + "\\whole.bin").value();
    const uint64_t sparse = platform::fs().size_on_disk(folder + "\\sparse.bin").value();
    ASSERT_GE(whole, c.size);
    ASSERT_LT(sparse, MiB) << "the host keeps the copy sparse";
    auto g = std::find_if(r.groups.begin(), r.groups.end(), [&](const DuplicateGroup& x) { return x.bytes == c.size; });
    ASSERT_NE(g, r.groups.end()) << c.size;
    EXPECT_EQ(g->keepPath, folder + (c.sparseStays ? "\\sparse.bin" : "\\whole.bin"));
    EXPECT_EQ(g->wastedBytes, c.sparseStays ? whole : sparse) << c.size;
    for (const DuplicateFile& f : g->files) {
      EXPECT_EQ(f.bytes, f.name == "whole.bin" ? whole : sparse) << f.path;
    }
  }
}

TEST_F(DuplicatesTest, AMinimumOfZeroTakesEmptyFilesAndTheViewCutsAt500Groups) {
  copy("C:\\Data\\empty1", "", 1000);
  copy("C:\\Data\\empty2", "", 2000);
  const DuplicateScanResult empties = find(0);
  ASSERT_EQ(empties.groups.size(), 1u);
  EXPECT_EQ(empties.groups[0].wastedBytes, 0u);
  EXPECT_EQ(empties.groups[0].id.substr(0, 17), "0000000000000000-");

  DuplicateScanResult many;
  many.minimumBytes = MiB;
  for (uint64_t i = 0; i < 800; ++i) {
    DuplicateGroup g;
    g.bytes = (i % 2 ? 2 : 1) * MiB;
    g.wastedBytes = 800 - i;
    many.groups.push_back(g);
  }
  const DuplicateScanReport all = limit_duplicate_groups(many, 9, 0);
  EXPECT_EQ(all.minimumBytes, MiB);
  EXPECT_EQ(all.totalGroups, 500u);
  EXPECT_EQ(all.groups.front().wastedBytes, 800u);
  const DuplicateScanReport big = limit_duplicate_groups(many, 9, 2 * MiB);
  EXPECT_EQ(big.totalGroups, 400u);
  uint64_t sum = 0;
  for (const auto& g : big.groups) sum += g.wastedBytes;
  EXPECT_EQ(big.totalWastedBytes, sum);
}

TEST_F(DuplicatesTest, TheDefaultRootsLeaveOutTheSystemsOwnFolders) {
  for (const char* f : {"Program Files", "Program Files (x86)", "ProgramData", "$Recycle.Bin", ".hidden", "Users"}) {
    machine.mkdir(std::string("C:\\") + f);
  }
  machine.write("C:\\notes.txt", "x");
  EXPECT_EQ(default_duplicate_roots("C:"), (std::vector<std::string>{"C:\\Users", "D:\\"}));
  machine.mkdir("C:\\Data");
  machine.mkdir("C:\\apps");
  EXPECT_EQ(default_duplicate_roots("C:"), (std::vector<std::string>{"C:\\apps", "C:\\Data", "C:\\Users", "D:\\"}));
}


// A plain open's file with a reader of the test's own around the one it gave.
template <class Wrapper, class Setup>
platform::OsResult<platform::PlainFile> wrapped(platform::OsResult<platform::PlainFile> opened, Setup setup) {
  auto reader = std::make_unique<Wrapper>();
  reader->inner = std::move(opened->reader);
  setup(*reader);
  opened->reader = std::move(reader);
  return opened;
}

// Files whose reading fails the way a bad disk sector does (at one offset of one file), or
// breaks down altogether; it notes which threads open files for reading.
class BadReadFs : public test::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  struct Reader : platform::FileReader {
    std::unique_ptr<platform::FileReader> inner;
    uint64_t failAt = 0;
    uint64_t pos = 0;
    platform::OsResult<size_t> read(char* buffer, size_t n) override {
      if (pos == failAt) return fail(platform::os_error(platform::winerr::kIoDevice));
      auto r = inner->read(buffer, n);
      if (r.ok()) pos += *r;
      return r;
    }
    platform::OsResult<void> seek(uint64_t offset) override {
      pos = offset;
      return inner->seek(offset);
    }
  };
  platform::OsResult<platform::PlainFile> open_plain_read(const std::string& path) override {
    {
      std::lock_guard lock(mu);
      readers.insert(std::this_thread::get_id());
    }
    if (path == throwAt) throw std::runtime_error("reading broke down");
    auto r = inner_->open_plain_read(path);
    if (!r.ok() || path != failPath) return r;
    return wrapped<Reader>(std::move(r), [&](Reader& reader) { reader.failAt = failAt; });
  }
  std::string failPath;
  uint64_t failAt = 0;
  std::string throwAt;
  std::mutex mu;
  std::set<std::thread::id> readers;
};

json comparable(const DuplicateScanResult& r) {
  json j = write_duplicate_report(limit_duplicate_groups(r, 0, 0));
  j.erase("elapsedMs");
  j.erase("scannedAtMs");
  return j;
}

TEST_F(DuplicatesTest, ParallelDigestsWithAReadFailingMidwayGiveTheOneThreadResult) {
  // 24 groups of 2 to 4 copies, every other one with a near copy that only the full digest
  // tells apart, and files of sizes no other file has: about 80 files to digest.
  for (int g = 0; g < 24; ++g) {
    const size_t size = 300 * KiB + static_cast<size_t>(g) * 4099;
    std::string body = random_bytes(size, 100 + static_cast<uint32_t>(g));
    const int copies = 2 + g % 3;
    for (int c = 0; c < copies; ++c) {
      copy((c % 2 ? "D:\\g" : "C:\\Data\\g") + std::to_string(g) + "\\copy" + std::to_string(c), body, 1000 + c);
    }
    if (g % 2) {
      body[size / 2] ^= 0x33;
      copy("C:\\Data\\near\\g" + std::to_string(g), body, 5000);
    }
    copy("D:\\single\\s" + std::to_string(g), random_bytes(size + 1, 900 + static_cast<uint32_t>(g)), 1000);
  }
  // One copy of a group in the middle cannot be read past its first block.
  const std::string bad = "D:\\g13\\copy1";
  test::PlatformOverride o;
  auto fs = std::make_shared<BadReadFs>(o.edit().fs);
  fs->failPath = bad;
  fs->failAt = 262144;
  o.edit().fs = fs;
  const auto system = o.edit().system;

  // Reading a file moves its last-access time on: each scan starts from the same times.
  auto restamp = [&] {
    for (const auto& [path, mtime] : stamped) machine.set_mtime(path, mtime);
  };
  o.edit().system = std::make_shared<Processors>(system, 1);
  const DuplicateScanResult one = find();
  restamp();
  o.edit().system = std::make_shared<Processors>(system, 4);
  fs->readers.clear();
  const DuplicateScanResult four = find();

  EXPECT_EQ(comparable(four), comparable(one));
  EXPECT_LE(fs->readers.size(), 4u);
  ASSERT_EQ(four.groups.size(), 24u);
  uint64_t digested = 0;
  for (int g = 0; g < 24; ++g) digested += static_cast<uint64_t>(2 + g % 3 + g % 2);
  EXPECT_EQ(four.filesHashed, digested - 1) << "the file whose read failed is left out";
  EXPECT_EQ(four.filesScanned, digested + 24);
  EXPECT_FALSE(four.truncated);
  for (const auto& g : four.groups) {
    for (const auto& f : g.files) EXPECT_NE(f.path, bad);
    EXPECT_EQ(g.files.size(), g.duplicateCount + 1);
  }
}

TEST_F(DuplicatesTest, AReaderThreadThatBreaksDownFailsTheScanAndStoresNothing) {
  const std::string body = random_bytes(2 * MiB, 11);
  for (int i = 0; i < 6; ++i) copy("C:\\Data\\c" + std::to_string(i), body, 1000 + i);
  test::PlatformOverride o;
  auto fs = std::make_shared<BadReadFs>(o.edit().fs);
  fs->throwAt = "C:\\Data\\c3";
  o.edit().fs = fs;
  shell.setup();
  const auto a = shell.invoke("scan_duplicates");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value()["code"], "scan_failed");
  EXPECT_EQ(a.value()["message"], "操作没有完成：程序在后台处理时出错了，请再试一次。");
  EXPECT_NE(a.value()["detail"].get<std::string>().find("reading broke down"), std::string::npos);
  EXPECT_EQ(shell.invoke("filter_duplicates", {{"scanId", 1}, {"minimumBytes", 0}}).value()["code"], "scan_expired");
}

// Puts something else in a listed file's place just before the digest that opens it for
// the `at`-th time (1: the quick digest, 2: the full one), and counts the reads of files
// whose name holds "big"; each such read moves the clock on by `perBigRead`.
class SwappingFs : public test::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  struct Counting : platform::FileReader {
    std::unique_ptr<platform::FileReader> inner;
    SwappingFs* owner = nullptr;
    platform::OsResult<size_t> read(char* buffer, size_t n) override {
      owner->bigReads += 1;
      if (owner->clock) owner->clock->advance(owner->perBigRead);
      return inner->read(buffer, n);
    }
    platform::OsResult<void> seek(uint64_t offset) override { return inner->seek(offset); }
  };
  platform::OsResult<platform::PlainFile> open_plain_read(const std::string& path) override {
    if (path == victim && ++opened == at && swap) swap();
    auto r = inner_->open_plain_read(path);
    if (!r.ok() || path.find("big") == std::string::npos) return r;
    return wrapped<Counting>(std::move(r), [&](Counting& reader) { reader.owner = this; });
  }
  std::string victim;
  int at = 0;
  int opened = 0;
  std::function<void()> swap;
  std::atomic<uint64_t> bigReads{0};
  std::shared_ptr<test::FakeClock> clock;
  std::chrono::nanoseconds perBigRead{0};
};

// A listed file swapped, between the walk and a digest, for a named pipe, a link or another
// file: the digest neither waits on the pipe nor follows the link nor takes the other file
// for the one listed; the file is left out and the copies that stayed still form their group.
TEST_F(DuplicatesTest, AListedFileSwappedForAPipeALinkOrAnotherFileIsLeftOut) {
  const std::string body = random_bytes(300 * KiB, 21);
  const std::string victim = "C:\\Data\\victim.bin";
  struct Case {
    const char* what;
    int at;
    std::function<void(const std::string& host)> swap;
  };
  const std::string elsewhere = machine.host("C:\\Elsewhere\\same.bin");
  machine.write("C:\\Elsewhere\\same.bin", body);
  auto fifo = [](const std::string& host) {
    std::filesystem::remove(host);
    ASSERT_EQ(::mkfifo(host.c_str(), 0600), 0);
  };
  auto link = [&](const std::string& host) {
    std::filesystem::remove(host);
    std::filesystem::create_symlink(elsewhere, host);
  };
  auto rewrite = [&](const std::string& host) {
    std::filesystem::remove(host);
    std::ofstream(host, std::ios::binary) << body;
  };
  const Case cases[] = {
      {"a named pipe before the quick digest", 1, fifo},
      {"a named pipe before the full digest", 2, fifo},
      {"a link to a copy outside the roots before the quick digest", 1, link},
      {"a link to a copy outside the roots before the full digest", 2, link},
      {"another file of the same content before the full digest", 2, rewrite},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(machine.host(victim));
    copy("C:\\Data\\a.bin", body, 1000);
    copy("D:\\b.bin", body, 2000);
    copy(victim, body, 3000);
    test::PlatformOverride o;
    auto fs = std::make_shared<SwappingFs>(o.edit().fs);
    fs->victim = victim;
    fs->at = c.at;
    const std::string host = machine.host(victim);
    fs->swap = [&] { c.swap(host); };
    o.edit().fs = fs;
    auto scan = std::async(std::launch::async, [&] { return find(); });
    if (scan.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // Let a digest that waits on the pipe go, so that the test can end.
      const int writer = ::open(host.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << c.what << ": the scan waited on the file put in the listed one's place";
    }
    const DuplicateScanResult r = scan.get();
    ASSERT_EQ(r.groups.size(), 1u) << c.what;
    ASSERT_EQ(r.groups[0].files.size(), 2u) << c.what;
    for (const auto& f : r.groups[0].files) EXPECT_NE(f.path, victim) << c.what;
    EXPECT_EQ(r.groups[0].keepPath, "C:\\Data\\a.bin") << c.what;
    EXPECT_FALSE(r.truncated) << c.what;
  }
}

// Two sparse files of 200 GiB are alike at both ends and take nothing on disk; reading
// them whole would hold the full-digest stage for minutes. The stage looks at its deadline
// between the blocks of a file: both are cut off after a few blocks and left out (no
// 200 GiB "wasted"), the result says it was cut short, and a group digested before the
// deadline stays.
TEST_F(DuplicatesTest, HugeSparseFilesCutOffByTheDeadlineAreLeftOutAndTheResultTruncated) {
  constexpr uint64_t GiB = 1024 * MiB;
  for (const char* big : {"C:\\Data\\big-1.vhdx", "D:\\big-2.vhdx"}) {
    machine.sized_file(big, 200 * GiB, false);
    machine.set_mtime(big, 1000);
  }
  const std::string small = random_bytes(100 * KiB, 31);
  copy("C:\\Data\\small-a.bin", small, 1000);
  copy("D:\\small-b.bin", small, 2000);
  test::PlatformOverride o;
  auto clock = std::make_shared<test::FakeClock>();
  o.edit().clock = clock;
  o.edit().system = std::make_shared<Processors>(o.edit().system, 1);  // digested in turn
  auto fs = std::make_shared<SwappingFs>(o.edit().fs);
  fs->clock = clock;
  fs->perBigRead = std::chrono::seconds(1);  // a block of a huge file takes a second
  o.edit().fs = fs;
  const DuplicateScanResult r = find();
  ASSERT_EQ(r.groups.size(), 1u);
  EXPECT_EQ(r.groups[0].bytes, 100 * KiB);
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.filesHashed, 2u) << "the two huge files were cut off and left out";
  // Two blocks each for the quick digests; then the 13.5 s of the full stage run out
  // within the first huge file, and the second is never begun.
  EXPECT_LE(fs->bigReads.load(), 4u + 15u);
}

// Where each copy lies, as the scan's reply says it: in a folder of programs or of the
// system (any account's AppData, a listed program's install folder, Windows.old), or not;
// and on the system drive, or not. A program registered at a drive root makes no folder
// of its own a program's.
TEST_F(DuplicatesTest, EachCopySaysWhetherItIsAProgramsFileAndWhetherItLiesOnTheSystemDrive) {
  machine.write_reg("u.reg",
                    "Windows Registry Editor Version 5.00\n\n"
                    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Game]\n"
                    "\"DisplayName\"=\"A Game\"\n\"InstallLocation\"=\"C:\\\\Games\\\\AGame\"\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Root]\n"
                    "\"DisplayName\"=\"Root Tool\"\n\"InstallLocation\"=\"D:\\\\\"\n"
                    // Two games that register only the icon of their executable.
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\GameA]\n"
                    "\"DisplayName\"=\"Game A\"\n\"DisplayIcon\"=\"C:\\\\Games\\\\GameA\\\\GameA.exe,0\"\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\GameC]\n"
                    "\"DisplayName\"=\"Game C\"\n\"DisplayIcon\"=\"D:\\\\Games\\\\GameC\\\\GameC.exe\"\n");
  const std::string body = random_bytes(2 * MiB, 41);
  struct Copy {
    std::string path;
    bool programFile;
    bool onSystemDrive;
  };
  const std::vector<Copy> copies = {
      {"C:\\Users\\demo\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles\\p\\places.sqlite", true, true},
      {"C:\\Users\\other\\AppData\\Local\\App\\places.sqlite", true, true},
      {"C:\\Games\\AGame\\data\\places.sqlite", true, true},
      {"C:\\Windows.old\\Windows\\places.sqlite", true, true},
      {"C:\\Users\\demo\\Downloads\\places.sqlite", false, true},
      {"C:\\Users\\demo\\AppDataBackup\\places.sqlite", false, true},
      {"C:\\Games\\AGameOther\\places.sqlite", false, true},
      {"D:\\备份\\places.sqlite", false, false},
      {"C:\\Games\\GameA\\UnityPlayer.dll", true, true},
      {"D:\\Games\\GameC\\UnityPlayer.dll", true, false},
  };
  for (size_t i = 0; i < copies.size(); ++i) copy(copies[i].path, body, 1000 + static_cast<int64_t>(i));
  shell.setup();
  auto a = shell.invoke("scan_duplicates");
  ASSERT_TRUE(a.ok) << a.text;
  const json reply = a.value();
  EXPECT_EQ(reply["systemDrive"], "C:");
  ASSERT_EQ(reply["groups"].size(), 1u) << reply.dump();
  const json& files = reply["groups"][0]["files"];
  ASSERT_EQ(files.size(), copies.size());
  for (const Copy& c : copies) {
    auto f = std::find_if(files.begin(), files.end(), [&](const json& j) { return j["path"] == c.path; });
    ASSERT_NE(f, files.end()) << c.path;
    EXPECT_EQ((*f)["programFile"], c.programFile) << c.path;
    EXPECT_EQ((*f)["onSystemDrive"], c.onSystemDrive) << c.path;
  }
}

class DuplicateDeleteTest : public DuplicatesTest {
 protected:
  void SetUp() override {
    machine.standard_user();
    machine.config()["drives"] = {{"C", "drives/C"}, {"D", "drives/D"}};
    machine.mkdir("C:\\Windows");
    const std::string body = random_bytes(2 * MiB, 7);
    copy("C:\\Users\\demo\\Documents\\report.pdf", body, 1000000);
    copy("C:\\Users\\demo\\Desktop\\report.pdf", body, 2000000);
    copy("D:\\Backup\\report.pdf", body, 3000000);
    const std::string photo = random_bytes(MiB + 1, 8);
    copy("C:\\Users\\demo\\Pictures\\p.jpg", photo, 1000000);
    copy("D:\\Backup\\p.jpg", photo, 2000000);
    machine.install();
    shell.setup();
    auto a = shell.invoke("scan_duplicates");
    ASSERT_TRUE(a.ok) << a.text;
    reply = a.value();
    scanId = reply["scanId"];
  }
  json remove(const json& paths) {
    auto a = shell.invoke("delete_duplicates", {{"scanId", scanId}, {"paths", paths}});
    EXPECT_TRUE(a.ok) << a.text;
    return a.value();
  }
  json reply;
  uint64_t scanId = 0;
};

TEST_F(DuplicateDeleteTest, TheScanReplyCarriesTheGroupsInItsKeyOrder) {
  EXPECT_EQ(reply["scanId"], 1);
  EXPECT_EQ(reply["roots"], json({"C:\\Users", "D:\\"}));
  EXPECT_EQ(reply["minimumBytes"], MiB);
  EXPECT_EQ(reply["totalGroups"], 2);
  EXPECT_EQ(reply["totalWastedBytes"], 4 * MiB + MiB + 1);
  ASSERT_EQ(reply["groups"].size(), 2u);
  const json& g = reply["groups"][0];
  EXPECT_EQ(g["keepPath"], "C:\\Users\\demo\\Documents\\report.pdf");
  std::vector<std::string> keys;
  for (auto it = g.begin(); it != g.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "names", "namesDiffer", "bytes", "duplicateCount",
                                            "wastedBytes", "keepPath", "files"}));
  EXPECT_EQ(g["files"][0].dump(),
            R"({"path":"C:\\Users\\demo\\Desktop\\report.pdf","name":"report.pdf","parentPath":"C:\\Users\\demo\\Desktop","bytes":2097152,"modifiedAtMs":2000000,"accessedAtMs":2000000,"latestUseAtMs":2000000,"keep":false,"programFile":false,"onSystemDrive":true,"freesBytes":2097152,"pressable":true,"pressLeaves":null})");
  auto filtered = shell.invoke("filter_duplicates", {{"scanId", scanId}, {"minimumBytes", 0}});
  EXPECT_EQ(filtered.value()["minimumBytes"], MiB);
  EXPECT_EQ(filtered.value()["groups"], reply["groups"]);
  EXPECT_EQ(shell.invoke("filter_duplicates", {{"scanId", scanId}, {"minimumBytes", 2 * MiB}}).value()["totalGroups"], 1);
  EXPECT_FALSE(shell.invoke("filter_duplicates", {{"scanId", scanId}}).ok);
}

TEST_F(DuplicateDeleteTest, ARootThatIsALinkToAnotherRootHidesNoGroup) {
  // As on every Windows machine: C:\Documents and Settings is a link to C:\Users. Walked,
  // it would show every file of C:\Users twice, as hard links of itself.
  machine.symlink("C:\\Documents and Settings", machine.host("C:\\Users"));
  auto a = shell.invoke("scan_duplicates");
  ASSERT_TRUE(a.ok) << a.text;
  const json r = a.value();
  EXPECT_EQ(r["roots"], json({"C:\\Documents and Settings", "C:\\Users", "D:\\"}));
  ASSERT_EQ(r["totalGroups"], 2);
  for (size_t g = 0; g < 2; ++g) {
    EXPECT_EQ(r["groups"][g]["keepPath"], reply["groups"][g]["keepPath"]);
    ASSERT_EQ(r["groups"][g]["files"].size(), reply["groups"][g]["files"].size());
    for (size_t f = 0; f < r["groups"][g]["files"].size(); ++f) {
      EXPECT_EQ(r["groups"][g]["files"][f]["path"], reply["groups"][g]["files"][f]["path"]);
    }
  }
  EXPECT_EQ(r["filesScanned"], reply["filesScanned"]);
}

TEST_F(DuplicateDeleteTest, CopiesGoToTheTrashButTheKeptCopyNever) {
  const json d = remove({"D:\\Backup\\report.pdf", "C:\\Users\\demo\\Documents\\report.pdf",
                         "d:\\backup\\p.jpg", "D:\\Backup\\report.pdf", "C:\\Windows\\x"});
  EXPECT_EQ(d["results"].dump(),
            R"([{"path":"D:\\Backup\\report.pdf","ok":true,"outcome":"recycled"},)"
            R"({"path":"C:\\Users\\demo\\Documents\\report.pdf","ok":false,"outcome":"would_delete_every_copy"},)"
            R"({"path":"d:\\backup\\p.jpg","ok":false,"outcome":"not_in_scan"},)"
            R"({"path":"D:\\Backup\\report.pdf","ok":false,"outcome":"not_a_file"},)"
            R"({"path":"C:\\Windows\\x","ok":false,"outcome":"not_in_scan"}])");
  EXPECT_TRUE(d["ok"].get<bool>());
  EXPECT_FALSE(machine.exists("D:\\Backup\\report.pdf"));
  EXPECT_TRUE(machine.exists("C:\\Users\\demo\\Documents\\report.pdf"));
  EXPECT_TRUE(std::filesystem::exists(machine.root() + "/trash/files/report.pdf"));
  const json& g = d["rescan"]["groups"][0];
  EXPECT_EQ(g["files"].size(), 2u);
  EXPECT_EQ(g["duplicateCount"], 1);
  EXPECT_EQ(g["wastedBytes"], 2 * MiB);

  // The last other copy goes too: the group leaves the cache.
  const json last = remove({"C:\\Users\\demo\\Desktop\\report.pdf"});
  EXPECT_EQ(last["rescan"]["totalGroups"], 1);
  auto later = shell.invoke("filter_duplicates", {{"scanId", scanId}, {"minimumBytes", 0}});
  EXPECT_EQ(later.value()["totalGroups"], 1);
  EXPECT_EQ(later.value()["groups"][0]["keepPath"], "C:\\Users\\demo\\Pictures\\p.jpg");
}

// Copies inside the system's own folders of the profile (a packaged application's data,
// the Start Menu) are listed but never recycled; the user's Desktop copy is.
TEST_F(DuplicatesTest, CopiesInsideTheSystemsFoldersAreProtected) {
  const std::string body = random_bytes(MiB + 1, 11);
  const std::string local = "C:\\Users\\demo\\AppData\\Local";
  copy("C:\\Users\\demo\\Documents\\a.bin", body, 1000000);
  copy("C:\\Users\\demo\\Desktop\\a.bin", body, 2000000);
  copy(local + "\\Packages\\App_8x\\LocalState\\a.bin", body, 3000000);
  copy("C:\\Users\\demo\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\a.bin", body, 4000000);
  copy(local + "\\Microsoft\\Windows\\a.bin", body, 5000000);
  shell.setup();
  auto scanned = shell.invoke("scan_duplicates");
  ASSERT_TRUE(scanned.ok) << scanned.text;
  ASSERT_EQ(scanned.value()["totalGroups"], 1);
  std::vector<std::string> paths;
  for (size_t i = 1; i < stamped.size(); ++i) paths.push_back(stamped[i].first);
  auto a = shell.invoke("delete_duplicates", {{"scanId", scanned.value()["scanId"]}, {"paths", paths}});
  ASSERT_TRUE(a.ok) << a.text;
  std::vector<std::string> outcomes;
  const json reply = a.value();
  for (const auto& r : reply["results"]) outcomes.push_back(r["outcome"]);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"recycled", "protected_child", "protected_child", "protected_child"}));
  for (size_t i = 2; i < stamped.size(); ++i) EXPECT_TRUE(machine.exists(stamped[i].first)) << stamped[i].first;
}

// A group's names, its title and its count are those of the copies that remain: the name
// of a recycled copy leaves the names note, and a group left with one name is titled by it.
TEST_F(DuplicateDeleteTest, AGroupIsNamedByTheCopiesThatRemain) {
  const std::string body = machine.read("D:\\Backup\\report.pdf");
  copy("D:\\Backup\\report (1).pdf", body, 4000000);
  copy("D:\\Old\\report (2).pdf", body, 5000000);
  auto a = shell.invoke("scan_duplicates");
  ASSERT_TRUE(a.ok) << a.text;
  const json scanned = a.value();
  scanId = scanned["scanId"];
  const json& first = scanned["groups"][0];
  ASSERT_EQ(first["files"].size(), 5u);
  EXPECT_EQ(first["title"], "这些内容在 5 个位置各存了一份");

  struct Step {
    std::string removed;
    size_t copies;
    std::string title;
    json names;
  };
  const std::vector<Step> steps = {
      {"D:\\Old\\report (2).pdf", 4, "这些内容在 4 个位置各存了一份", {"report (1).pdf", "report.pdf"}},
      {"D:\\Backup\\report (1).pdf", 3, "report.pdf", {"report.pdf"}},
  };
  for (const Step& step : steps) {
    const json d = remove({step.removed});
    ASSERT_TRUE(d["ok"].get<bool>()) << step.removed;
    const json& g = d["rescan"]["groups"][0];
    EXPECT_EQ(g["files"].size(), step.copies) << step.removed;
    EXPECT_EQ(g["title"], step.title) << step.removed;
    EXPECT_EQ(g["names"], step.names) << step.removed;
    EXPECT_EQ(g["namesDiffer"], step.names.size() > 1) << step.removed;
    EXPECT_EQ(g["duplicateCount"], step.copies - 1) << step.removed;
  }
}

TEST_F(DuplicateDeleteTest, AVanishedKeptCopyProtectsEveryOtherCopyOfItsGroup) {
  std::filesystem::remove(machine.host("C:\\Users\\demo\\Documents\\report.pdf"));
  const json d = remove({"C:\\Users\\demo\\Desktop\\report.pdf", "D:\\Backup\\report.pdf", "D:\\Backup\\p.jpg"});
  EXPECT_EQ(d["results"][0]["outcome"], "would_delete_every_copy");
  EXPECT_EQ(d["results"][1]["outcome"], "would_delete_every_copy");
  EXPECT_EQ(d["results"][2]["outcome"], "recycled");
  EXPECT_TRUE(machine.exists("C:\\Users\\demo\\Desktop\\report.pdf"));
  EXPECT_TRUE(machine.exists("D:\\Backup\\report.pdf"));

  // A kept copy of another size no longer stands for the group either.
  machine.write("C:\\Users\\demo\\Documents\\report.pdf", "short");
  EXPECT_EQ(remove({"D:\\Backup\\report.pdf"})["results"][0]["outcome"], "kept_copy_changed");
}

TEST_F(DuplicateDeleteTest, AKeptCopyThatIsNoLongerTheScannedFileProtectsTheOthers) {
  const std::string docs = machine.host("C:\\Users\\demo\\Documents");
  const std::vector<std::string> others = {"C:\\Users\\demo\\Desktop\\report.pdf", "D:\\Backup\\report.pdf"};
  // The kept copy's folder moved away, and a link in its place to a folder that holds
  // another file of the same name and size.
  std::filesystem::rename(docs, docs + "-moved");
  machine.write("C:\\Elsewhere\\report.pdf", random_bytes(2 * MiB, 55));
  machine.symlink("C:\\Users\\demo\\Documents", machine.host("C:\\Elsewhere"));
  json d = remove(others);
  EXPECT_EQ(d["results"][0]["outcome"], "would_delete_every_copy");
  EXPECT_EQ(d["results"][1]["outcome"], "would_delete_every_copy");
  // The folder back, but the kept copy replaced by another file of its size.
  std::filesystem::remove(docs);
  std::filesystem::rename(docs + "-moved", docs);
  machine.write("C:\\Users\\demo\\Documents\\new.pdf", random_bytes(2 * MiB, 56));
  std::filesystem::rename(docs + "/new.pdf", docs + "/report.pdf");
  d = remove(others);
  EXPECT_EQ(d["results"][0]["outcome"], "kept_copy_changed");
  EXPECT_EQ(d["results"][1]["outcome"], "kept_copy_changed");
  EXPECT_FALSE(d["ok"].get<bool>());
  for (const auto& p : others) EXPECT_TRUE(machine.exists(p)) << p;
  // The other group, whose kept copy is untouched, still gives up its copy.
  EXPECT_EQ(remove({"D:\\Backup\\p.jpg"})["results"][0]["outcome"], "recycled");
}

TEST_F(DuplicateDeleteTest, CopiesChangedOrRemovedSinceTheScanStay) {
  std::filesystem::remove(machine.host("D:\\Backup\\p.jpg"));
  machine.write("D:\\Backup\\report.pdf", random_bytes(2 * MiB, 99));  // same size, new content
  machine.set_mtime("C:\\Users\\demo\\Desktop\\report.pdf", 5000000);
  const json d = remove({"D:\\Backup\\p.jpg", "D:\\Backup\\report.pdf", "C:\\Users\\demo\\Desktop\\report.pdf"});
  EXPECT_EQ(d["results"][0]["outcome"], "not_a_file");
  EXPECT_EQ(d["results"][1]["outcome"], "changed_since_scan");
  EXPECT_EQ(d["results"][2]["outcome"], "changed_since_scan");
  EXPECT_FALSE(d["ok"].get<bool>());
  EXPECT_EQ(d["rescan"]["totalGroups"], 2);
  EXPECT_TRUE(machine.exists("D:\\Backup\\report.pdf"));
}

TEST_F(DuplicateDeleteTest, ExpiredIdsEmptyListsAndTheLimitOf500) {
  EXPECT_EQ(shell.invoke("delete_duplicates", {{"scanId", 42}, {"paths", json::array()}}).value()["code"],
            "scan_expired");
  const json none = remove(json::array());
  EXPECT_TRUE(none["results"].empty());
  EXPECT_FALSE(none["ok"].get<bool>());
  EXPECT_EQ(none["rescan"]["totalGroups"], 2);
  json paths = json::array();
  for (int i = 0; i < 600; ++i) paths.push_back("C:\\x" + std::to_string(i));
  const json over = remove(paths);
  ASSERT_EQ(over["results"].size(), 600u);
  EXPECT_EQ(over["results"][499]["outcome"], "not_in_scan");
  EXPECT_EQ(over["results"][500], (json{{"path", "C:\\x500"}, {"ok", false}, {"outcome", "over_limit"}}));
  EXPECT_EQ(over["results"][599]["outcome"], "over_limit");
  EXPECT_FALSE(over["ok"].get<bool>());
  // A large-file scan id is no duplicate scan.
  auto large = shell.invoke("scan_large_files", {{"roots", {"C:\\Users"}}});
  const uint64_t largeId = large.value()["scanId"];
  EXPECT_EQ(shell.invoke("filter_duplicates", {{"scanId", largeId}, {"minimumBytes", 0}}).value()["code"],
            "scan_expired");
}

}  // namespace
}  // namespace velundra
