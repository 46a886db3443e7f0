// The simulated machine's file system, recycle bin, data protection and child processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "base/winpath.hpp"
#include "platform/platform.hpp"
#include "platform/posix/standin.hpp"
#include "support/earlier_blobs.hpp"
#include "support/forwarding_fs.hpp"
#include "support/machine.hpp"
#include "support/mounts.hpp"

namespace velundra {
namespace {

namespace fs = std::filesystem;

class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.config()["drives"] = {{"C", "drives/C"}, {"D", "drives/D"}};
    fs::create_directories(machine.root() + "/drives/D");
    machine.install();
  }
  test::TempMachine machine;
};

TEST_F(StandinTest, WindowsPathsMapOntoTheDrivesIgnoringCase) {
  machine.write("C:\\Users\\Demo\\AppData\\Local\\Temp\\a.txt", "hello");
  auto& f = platform::fs();
  auto content = f.read_file("c:\\users\\DEMO\\appdata\\local\\temp\\A.TXT");
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(*content, "hello");
  EXPECT_EQ(f.read_file("C:/Users/Demo/AppData/Local/Temp/../Temp/a.txt").value(), "hello");
  EXPECT_EQ(f.read_file("E:\\x").error().kind, platform::ErrorKind::NotFound);
  EXPECT_EQ(f.read_file("\\\\server\\share\\x").error().kind, platform::ErrorKind::NotFound);
  EXPECT_EQ(f.read_file("C:\\nothing").error().code, 2u);
  // A new file inside an existing folder spelt in another case lands in that folder.
  ASSERT_TRUE(f.write_file("C:\\USERS\\demo\\new.txt", "x", false).ok());
  EXPECT_TRUE(fs::exists(machine.root() + "/drives/C/Users/Demo/new.txt"));
}

TEST_F(StandinTest, ListingsReportWindowsAttributes) {
  machine.write("C:\\d\\file.bin", std::string(1000, 'x'));
  machine.mkdir("C:\\d\\sub");
  machine.symlink("C:\\d\\dirlink", machine.root() + "/drives/C/d/sub");
  machine.symlink("C:\\d\\filelink", machine.root() + "/drives/C/d/file.bin");
  machine.write("C:\\d\\back\\slash\\ignored", "");
  fs::rename(machine.root() + "/drives/C/d/back", machine.root() + "/drives/C/d/back\\slash");
  ::chmod((machine.root() + "/drives/C/d/file.bin").c_str(), 0444);
  machine.set_mtime("C:\\d\\file.bin", 1700000000123);

  auto reader = platform::fs().open_dir("C:\\d");
  ASSERT_TRUE(reader.ok());
  std::map<std::string, platform::FileInfo> seen;
  platform::DirEntry e;
  while ((*reader)->next(e) == platform::DirReader::Next::Entry) seen[e.name] = e.info;
  EXPECT_EQ(seen.size(), 4u) << "a host name holding a backslash is passed over";
  EXPECT_TRUE(seen["sub"].is_dir());
  EXPECT_FALSE(seen["sub"].is_reparse());
  EXPECT_TRUE(seen["dirlink"].is_dir());
  EXPECT_TRUE(seen["dirlink"].is_name_surrogate());
  EXPECT_FALSE(seen["filelink"].is_dir());
  EXPECT_TRUE(seen["filelink"].is_name_surrogate());
  EXPECT_EQ(seen["file.bin"].size, 1000u);
  EXPECT_TRUE(seen["file.bin"].is_read_only());
  EXPECT_EQ(seen["file.bin"].lastWriteTime, 116444736000000000ULL + 17000000001230000ULL);
  EXPECT_TRUE(platform::fs().stat("C:\\d\\filelink", false)->is_reparse());
  EXPECT_FALSE(platform::fs().stat("C:\\d\\filelink", true)->is_reparse());
  EXPECT_GE(platform::fs().size_on_disk("C:\\d\\file.bin").value(), 1000u);
  EXPECT_EQ(platform::fs().file_id("C:\\d\\filelink").value(), platform::fs().file_id("C:\\d\\file.bin").value());
}

// The host gives a removed folder's inode number to the next one it makes (ext4 does at
// once); Windows never gives a new folder the id of a deleted one. A folder removed and
// made again between a search and a delete is another folder, whatever its number; the
// same folder keeps its identity, by every call that names it.
TEST_F(StandinTest, AFolderMadeAgainUnderTheSameNumberIsAnotherFolder) {
  machine.mkdir("C:\\Users\\demo\\AppData\\Local\\OldApp");
  const std::string path = "C:\\Users\\demo\\AppData\\Local\\OldApp";
  const std::string host = machine.host(path);
  auto first = platform::fs().identify_no_follow(path);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(platform::fs().identify_no_follow(path)->id, first->id);
  EXPECT_EQ(platform::fs().file_id(path).value(), first->id);
  struct stat before{};
  ASSERT_EQ(::stat(host.c_str(), &before), 0);
  bool reused = false;
  for (int attempt = 0; attempt < 200 && !reused; ++attempt) {
    fs::remove(host);
    fs::create_directory(host);
    struct stat now{};
    ASSERT_EQ(::stat(host.c_str(), &now), 0);
    reused = now.st_ino == before.st_ino;
  }
  if (!reused) GTEST_SKIP() << "this host gave the folder's number to no new folder";
  auto again = platform::fs().identify_no_follow(path);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->id.index, first->id.index);
  EXPECT_NE(again->id, first->id) << "the new folder passed for the removed one";
  EXPECT_NE(platform::fs().file_id(path).value(), first->id);
  // A file made by the program has the identity that reading it back finds.
  auto made = platform::fs().write_new_file(path + "\\new.json", "{}", false);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(platform::fs().identify_no_follow(path + "\\new.json")->id, *made);
  EXPECT_EQ(platform::fs().file_id(path + "\\new.json").value(), *made);
}

TEST(StandinMachineTest, SparseFilesListedAsAllocatedCountTheirWholeLength) {
  // A demo machine keeps its large files sparse on the host; those it lists count as
  // allocated, in whole clusters, and a sparse file it does not list stays small.
  test::TempMachine machine;
  machine.sized_file("C:\\big\\video.mp4", 300 * 1024 * 1024 + 5, false);
  machine.sized_file("C:\\big\\sparse.vhdx", 300 * 1024 * 1024, false);
  machine.config()["allocatedFiles"] = {"C:\\big\\video.mp4"};
  machine.install();
  EXPECT_EQ(platform::fs().size_on_disk("C:\\BIG\\video.mp4").value(), 300u * 1024 * 1024 + 4096);
  EXPECT_LT(platform::fs().size_on_disk("C:\\big\\sparse.vhdx").value(), 1024u * 1024);
}

// A machine whose clock runs at a hundredth of the host's: its monotonic time between two
// reads is a hundredth of the host's between them, whatever the machine's pace; a rate out
// of (0, 1] is refused.
TEST(StandinMachineTest, TheMonotonicClockRunsAtTheMachinesRate) {
  using Host = std::chrono::steady_clock;
  for (const double bad : {0.0, -1.0, 1.5}) {
    test::TempMachine machine;
    machine.config()["monotonicRate"] = bad;
    EXPECT_THROW(machine.install(), std::runtime_error) << bad;
  }
  test::TempMachine machine;
  machine.config()["monotonicRate"] = 0.01;
  machine.install();
  auto& clock = platform::clock();
  const auto h1 = Host::now();
  const auto m1 = clock.monotonic();
  const auto h2 = Host::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto h3 = Host::now();
  const auto m2 = clock.monotonic();
  const auto h4 = Host::now();
  // The host's time between the two reads lies between (h3 - h2) and (h4 - h1).
  const auto ran = m2 - m1;
  EXPECT_GE(ran, (h3 - h2) / 100 - std::chrono::microseconds(1));
  EXPECT_LE(ran, (h4 - h1) / 100 + std::chrono::microseconds(1));
  EXPECT_GT(ran, Host::duration::zero());
}

TEST_F(StandinTest, DeletionNeverFollowsALinkInAnyComponent) {
  // Files outside the folder that a link stands in for must survive.
  machine.write("D:\\precious\\keep.txt", "keep");
  machine.mkdir("C:\\cache");
  machine.symlink("C:\\cache\\link", machine.root() + "/drives/D/precious");
  auto& f = platform::fs();
  EXPECT_FALSE(f.delete_file("C:\\cache\\link\\keep.txt").ok());
  EXPECT_FALSE(f.remove_empty_dir("C:\\cache\\link").ok()) << "a link is not a folder to remove";
  EXPECT_TRUE(machine.exists("D:\\precious\\keep.txt"));
  // Deleting the link itself removes only the link.
  EXPECT_TRUE(f.delete_file("C:\\cache\\link").ok());
  EXPECT_FALSE(machine.exists("C:\\cache\\link"));
  EXPECT_TRUE(machine.exists("D:\\precious\\keep.txt"));
  // A read-only file is deleted too; a folder is not a file.
  machine.write("C:\\cache\\ro.txt", "x");
  ::chmod(machine.host("C:\\cache\\ro.txt").c_str(), 0444);
  EXPECT_TRUE(f.delete_file("C:\\cache\\RO.TXT").ok());
  machine.mkdir("C:\\cache\\sub");
  machine.write("C:\\cache\\sub\\x", "x");
  EXPECT_EQ(f.delete_file("C:\\cache\\sub").error().kind, platform::ErrorKind::PermissionDenied);
  EXPECT_EQ(f.remove_empty_dir("C:\\cache\\sub").error().kind, platform::ErrorKind::DirectoryNotEmpty);
  EXPECT_EQ(f.delete_file("C:\\cache\\gone").error().kind, platform::ErrorKind::NotFound);
  EXPECT_FALSE(f.delete_file("C:\\").ok());
}

// A folder opened for a deleting walk, held by its handle (the stand-in) or only by its
// path (the portable default): no link is followed on the way in or below it, its files go
// and its folders are removed relative to it, and a folder swapped for a link after it was
// opened leads nothing outside.
// A held folder's listing tells what each file takes on disk and how many names it has,
// from the metadata it reads anyway; listings of one folder at the same time, or one after
// another, each give every entry once, from the top.
TEST_F(StandinTest, AHeldFolderListsAllocationsAndLinksFromTheTopEachTime) {
  constexpr uint64_t MiB = 1024 * 1024;
  machine.sized_file("C:\\d\\sparse.bin", 8 * MiB, false);
  machine.sized_file("C:\\d\\whole.bin", MiB, true);
  machine.hard_link("C:\\d\\other.bin", "C:\\d\\whole.bin");
  machine.mkdir("C:\\d\\sub");
  // Enough names that one listing takes several reads of the system's.
  for (int i = 0; i < 3000; ++i) machine.write("C:\\d\\many-" + std::to_string(i) + ".txt", "x");
  auto folder = platform::fs().open_folder("C:\\d");
  ASSERT_TRUE(folder.ok());
  using Seen = std::map<std::string, platform::DirEntry>;
  auto drain = [](platform::DirReader& reader, Seen& seen, size_t most) {
    platform::DirEntry e;
    for (size_t n = 0; n < most && reader.next(e) == platform::DirReader::Next::Entry; ++n) {
      EXPECT_TRUE(seen.emplace(e.name, e).second) << e.name << " listed twice";
    }
  };
  Seen first, second, third;
  auto one = (*folder)->list();
  ASSERT_TRUE(one.ok());
  drain(**one, first, 1000);
  {
    auto two = (*folder)->list();
    ASSERT_TRUE(two.ok());
    drain(**two, second, SIZE_MAX);
  }
  drain(**one, first, SIZE_MAX);
  one->reset();
  auto three = (*folder)->list();
  ASSERT_TRUE(three.ok());
  drain(**three, third, SIZE_MAX);
  for (const Seen* seen : {&first, &second, &third}) {
    ASSERT_EQ(seen->size(), 3004u);
    const platform::DirEntry& sparse = seen->at("sparse.bin");
    ASSERT_TRUE(sparse.allocation.has_value());
    EXPECT_EQ(*sparse.allocation, platform::fs().size_on_disk("C:\\d\\sparse.bin").value());
    EXPECT_LT(*sparse.allocation, MiB);
    EXPECT_EQ(sparse.links, 1u);
    for (const char* name : {"whole.bin", "other.bin"}) {
      const platform::DirEntry& whole = seen->at(name);
      EXPECT_GE(whole.allocation.value_or(0), MiB) << name;
      EXPECT_EQ(whole.links, 2u) << name;
      EXPECT_EQ(whole.fileIndex, seen->at("whole.bin").fileIndex);
    }
    EXPECT_FALSE(seen->at("sub").allocation.has_value());
  }
}

TEST_F(StandinTest, AnOpenFolderNeverLeadsPastALink) {
  struct Kind {
    std::string what;
    std::shared_ptr<platform::FileSystem> fs;
    bool holdsTheFolder;
  };
  const std::vector<Kind> kinds = {
      {"held by its handle", platform::current().fs, true},
      {"by paths", std::make_shared<test::ForwardingFileSystem>(platform::current().fs), false},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.what);
    fs::remove_all(machine.host("C:\\cache"));
    fs::remove_all(machine.root() + "/drives/D/precious");
    machine.write("D:\\precious\\keep.txt", "keep");
    machine.write("C:\\cache\\a.tmp", "a");
    machine.write("C:\\cache\\ro.tmp", "r");
    ::chmod(machine.host("C:\\cache\\ro.tmp").c_str(), 0444);
    machine.write("C:\\cache\\sub\\b.tmp", "b");
    machine.mkdir("C:\\cache\\empty");
    machine.symlink("C:\\cache\\link", machine.root() + "/drives/D/precious");
    machine.symlink("C:\\cache\\file-link", machine.root() + "/drives/D/precious/keep.txt");
    machine.symlink("C:\\via", machine.host("C:\\cache"));

    EXPECT_EQ(k.fs->open_folder("C:\\via").error().code, platform::winerr::kCantAccessFile);
    EXPECT_EQ(k.fs->open_folder("C:\\via\\sub").error().code, platform::winerr::kCantAccessFile);
    EXPECT_EQ(k.fs->open_folder("C:\\cache\\a.tmp").error().code, platform::winerr::kDirectory);
    EXPECT_EQ(k.fs->open_folder("C:\\cache\\missing").error().kind, platform::ErrorKind::NotFound);

    auto cache = k.fs->open_folder("C:\\CACHE");
    ASSERT_TRUE(cache.ok());
    std::set<std::string> names;
    {
      auto reader = (*cache)->list();
      ASSERT_TRUE(reader.ok());
      platform::DirEntry e;
      while ((*reader)->next(e) == platform::DirReader::Next::Entry) names.insert(e.name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"a.tmp", "ro.tmp", "sub", "empty", "link", "file-link"}));
    EXPECT_EQ((*cache)->open_child("link").error().code, platform::winerr::kCantAccessFile);
    EXPECT_EQ((*cache)->open_child("a.tmp").error().code, platform::winerr::kDirectory);
    EXPECT_FALSE((*cache)->remove_child_dir("link").ok());
    EXPECT_EQ((*cache)->delete_child_file("sub").error().kind, platform::ErrorKind::PermissionDenied);
    EXPECT_EQ((*cache)->remove_child_dir("sub").error().kind, platform::ErrorKind::DirectoryNotEmpty);
    EXPECT_EQ((*cache)->delete_child_file("gone").error().kind, platform::ErrorKind::NotFound);
    EXPECT_TRUE((*cache)->delete_child_file("a.tmp").ok());
    EXPECT_TRUE((*cache)->delete_child_file("ro.tmp").ok()) << "a read-only file goes too";
    EXPECT_TRUE((*cache)->delete_child_file("file-link").ok()) << "a file link goes as itself";
    EXPECT_TRUE((*cache)->remove_child_dir("empty").ok());
    EXPECT_TRUE(machine.exists("D:\\precious\\keep.txt"));
    EXPECT_FALSE(machine.exists("C:\\cache\\a.tmp"));
    EXPECT_FALSE(machine.exists("C:\\cache\\ro.tmp"));
    EXPECT_FALSE(machine.exists("C:\\cache\\empty"));

    // The subfolder is opened, then swapped for a link to the precious folder.
    auto sub = (*cache)->open_child("sub");
    ASSERT_TRUE(sub.ok());
    machine.write("D:\\precious\\b.tmp", "precious");
    fs::rename(machine.host("C:\\cache\\sub"), machine.host("C:\\cache\\moved"));
    fs::create_directory_symlink(machine.root() + "/drives/D/precious", machine.host("C:\\cache\\sub"));
    const auto deleted = (*sub)->delete_child_file("b.tmp");
    EXPECT_TRUE(machine.exists("D:\\precious\\b.tmp")) << "nothing outside is reached";
    EXPECT_TRUE(machine.exists("D:\\precious\\keep.txt"));
    if (k.holdsTheFolder) {
      EXPECT_TRUE(deleted.ok()) << "the file of the folder that was opened goes";
      EXPECT_FALSE(machine.exists("C:\\cache\\moved\\b.tmp"));
    } else {
      EXPECT_EQ(deleted.error().code, platform::winerr::kCantAccessFile) << "the path now leads through a link";
      EXPECT_TRUE(machine.exists("C:\\cache\\moved\\b.tmp"));
    }
    fs::remove(machine.host("C:\\via"));
  }
}

// A folder on another mount (a bind mount of the user's documents, or another device) is
// what a mount point is on Windows: it lists and reads, not followed, as a name-surrogate
// reparse point, no open folder or path goes into it, and nothing in it can be deleted
// through it. Read by its own path (followed) it is a plain folder.
TEST_F(StandinTest, AFolderOnAnotherMountIsAMountPoint) {
  const std::string docs = "C:\\Users\\demo\\Documents";
  machine.write(docs + "\\report.docx", "mine");
  struct Kind {
    const char* what;
    bool bind;
  };
  for (const Kind& k : {Kind{"a bind mount of the documents", true}, Kind{"another device", false}}) {
    SCOPED_TRACE(k.what);
    fs::remove_all(machine.host("C:\\Temp"));
    machine.write("C:\\Temp\\old.tmp", "t");
    const std::string target = machine.host("C:\\Temp") + "/sub";
    std::string why;
    auto mounted = k.bind ? test::TestMount::bind(machine.host(docs), target, why) : test::TestMount::tmpfs(target, why);
    if (!mounted) GTEST_SKIP() << why;
    if (!k.bind) std::ofstream(target + "/report.docx") << "mine";
    const auto before = test::files_below(target);

    auto& f = platform::fs();
    auto listing = f.open_dir("C:\\Temp");
    ASSERT_TRUE(listing.ok());
    std::map<std::string, platform::FileInfo> listed;
    platform::DirEntry e;
    while ((*listing)->next(e) == platform::DirReader::Next::Entry) listed[e.name] = e.info;
    ASSERT_TRUE(listed.count("sub"));
    EXPECT_TRUE(listed["sub"].is_dir());
    EXPECT_TRUE(listed["sub"].is_name_surrogate());
    EXPECT_EQ(listed["sub"].reparseTag, platform::attr::kTagMountPoint);
    EXPECT_FALSE(listed["old.tmp"].is_reparse());
    auto notFollowed = f.stat("C:\\Temp\\sub", false);
    ASSERT_TRUE(notFollowed.ok());
    EXPECT_TRUE(notFollowed->is_name_surrogate());
    auto followed = f.stat("C:\\Temp\\sub", true);
    ASSERT_TRUE(followed.ok());
    EXPECT_TRUE(followed->is_dir());
    EXPECT_FALSE(followed->is_reparse());

    // The code of a refusal; 0 when it was not refused.
    const auto refused = [](const auto& r) { return r.ok() ? 0u : r.error().code; };
    EXPECT_EQ(refused(f.open_folder("C:\\Temp\\sub")), platform::winerr::kCantAccessFile);
    EXPECT_EQ(refused(f.identify_no_follow("C:\\Temp\\sub")), platform::winerr::kCantAccessFile);
    EXPECT_EQ(refused(f.identify_no_follow("C:\\Temp\\sub\\report.docx")), platform::winerr::kCantAccessFile);
    EXPECT_FALSE(f.delete_file("C:\\Temp\\sub\\report.docx").ok());
    EXPECT_FALSE(f.remove_empty_dir("C:\\Temp\\sub").ok());
    auto temp = f.open_folder("C:\\Temp");
    ASSERT_TRUE(temp.ok());
    EXPECT_EQ(refused((*temp)->open_child("sub")), platform::winerr::kCantAccessFile);
    EXPECT_FALSE((*temp)->remove_child_dir("sub").ok());
    EXPECT_TRUE((*temp)->delete_child_file("old.tmp").ok()) << "the folder's own files still go";
    EXPECT_EQ(test::files_below(target), before) << "nothing the mount shows was touched";
    EXPECT_EQ(machine.read(docs + "\\report.docx"), "mine");
  }
}

TEST_F(StandinTest, RecycleBinIsAFreedesktopTrashInsideTheMachine) {
  machine.write("C:\\Users\\demo\\big.iso", std::string(5000, 'a'));
  machine.write("C:\\other\\big.iso", std::string(300, 'b'));
  machine.write("D:\\films\\x.mkv", std::string(70, 'c'));
  auto& shell = platform::shell();
  EXPECT_TRUE(shell.move_to_recycle_bin("C:\\Users\\demo\\big.iso").recycled);
  EXPECT_TRUE(shell.move_to_recycle_bin("c:\\OTHER\\big.iso").recycled);
  EXPECT_TRUE(shell.move_to_recycle_bin("D:\\films\\x.mkv").recycled);
  EXPECT_FALSE(shell.move_to_recycle_bin("C:\\missing").recycled);
  EXPECT_FALSE(machine.exists("C:\\Users\\demo\\big.iso"));

  const std::string trash = machine.root() + "/trash";
  EXPECT_TRUE(fs::is_regular_file(trash + "/files/big.iso"));
  EXPECT_TRUE(fs::is_regular_file(trash + "/files/big.iso.2"));
  std::ifstream info(trash + "/info/big.iso.trashinfo");
  std::string header, path, date;
  std::getline(info, header);
  std::getline(info, path);
  std::getline(info, date);
  EXPECT_EQ(header, "[Trash Info]");
  EXPECT_EQ(path, "Path=" + std::regex_replace(machine.root(), std::regex(" "), "%20") + "/drives/C/Users/demo/big.iso");
  EXPECT_TRUE(std::regex_match(date, std::regex(R"(DeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)"))) << date;

  auto c = shell.query_recycle_bin("C:\\");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->items, 2u);
  EXPECT_EQ(c->bytes, 5300u);
  EXPECT_EQ(shell.query_recycle_bin("D:\\")->bytes, 70u);
  EXPECT_EQ(shell.empty_recycle_bin("C:\\"), 0);
  EXPECT_EQ(shell.query_recycle_bin("C:\\")->items, 0u);
  EXPECT_EQ(shell.query_recycle_bin("D:\\")->items, 1u);
  EXPECT_FALSE(fs::exists(trash + "/info/big.iso.trashinfo"));
  EXPECT_TRUE(fs::exists(trash + "/files/x.mkv"));
}

// Makes `levels` nested folders named "d" below an existing host folder, holding one
// handle at a time, with a file at the bottom; gives the number of folders made.
int nest_folders(const std::string& hostFolder, int levels) {
  int fd = ::open(hostFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int made = 0;
  for (; fd >= 0 && made < levels; ++made) {
    if (::mkdirat(fd, "d", 0755) != 0) break;
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  if (fd >= 0) {
    const int file = ::openat(fd, "bottom.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (file >= 0) ::close(file);
    ::close(fd);
  }
  return made;
}

// Lowers the limit of open files for the life of the object.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(soft, saved_.rlim_cur);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// Sets TMPDIR for the life of the object.
class TempFolderOverride {
 public:
  explicit TempFolderOverride(const std::string& dir) {
    if (const char* old = ::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TempFolderOverride() {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(StandinRecycleBin, EmptyingRemovesTreesFarDeeperThanTheOpenFileLimit) {
  // In memory where the host has it: tens of thousands of folders cost a slow disk
  // minutes to remove, whatever removes them.
  std::optional<TempFolderOverride> inMemory;
  if (::access("/dev/shm", W_OK | X_OK) == 0) inMemory.emplace("/dev/shm");
  test::TempMachine machine;
  inMemory.reset();
  machine.install();
  machine.mkdir("C:\\deep");
  ASSERT_EQ(nest_folders(machine.host("C:\\deep"), 30000), 30000);
  // A link inside the tree is removed itself; what it points to stays.
  machine.write("C:\\keep\\precious.txt", "x");
  machine.mkdir("C:\\deep\\d\\d\\side");
  machine.symlink("C:\\deep\\d\\d\\side\\link", machine.host("C:\\keep"));
  machine.write("C:\\plain.txt", "y");
  auto& shell = platform::shell();
  ASSERT_TRUE(shell.move_to_recycle_bin("C:\\deep").recycled);
  ASSERT_TRUE(shell.move_to_recycle_bin("C:\\plain.txt").recycled);
  int32_t emptied = 0;
  {
    OpenFileLimit limit(256);
    emptied = shell.empty_recycle_bin("C:\\");
  }
  EXPECT_EQ(emptied, 0);
  EXPECT_EQ(shell.query_recycle_bin("C:\\")->items, 0u);
  EXPECT_TRUE(fs::is_empty(machine.root() + "/trash/files"));
  EXPECT_TRUE(fs::is_empty(machine.root() + "/trash/info"));
  EXPECT_EQ(machine.read("C:\\keep\\precious.txt"), "x");
}

TEST_F(StandinTest, ShellRequestsAreLoggedAndAnsweredAsConfigured) {
  EXPECT_GT(platform::shell().execute("runas", "C:\\x.exe", std::string("/S")), 32);
  std::ifstream log(machine.root() + "/shell-log.jsonl");
  std::string line;
  std::getline(log, line);
  EXPECT_EQ(line, R"({"verb":"runas","file":"C:\\x.exe","parameters":"/S","accepted":true})");
  machine.config()["shellAccepts"] = false;
  machine.install();
  EXPECT_LE(platform::shell().execute("open", "C:\\x.exe", std::nullopt), 32);
}

TEST_F(StandinTest, ProtectedBytesComeBackOnlyWithTheSameKey) {
  auto& p = platform::protection();
  constexpr auto kFor = platform::kAiKeyPurpose;
  auto blob = p.protect("sk-secret", kFor);
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->find("sk-secret"), std::string::npos);
  EXPECT_EQ(p.unprotect(*blob, kFor), "sk-secret");
  EXPECT_NE(p.protect("sk-secret", kFor), blob) << "each protection uses a fresh nonce";
  std::string damaged = *blob;
  damaged.back() ^= 1;
  EXPECT_FALSE(p.unprotect(damaged, kFor));
  auto other = platform::standin::make_protection(machine.root() + "/other-user.key");
  EXPECT_FALSE(other->unprotect(*blob, kFor));
  struct stat st{};
  ASSERT_EQ(::stat((machine.root() + "/host-config/velundra/protection.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A blob opens only for what it was protected for; one of an earlier version, sealed for
// nothing, only where an unbound blob is asked for.
TEST_F(StandinTest, ProtectedBytesOpenOnlyForTheirPurpose) {
  test::use_earlier_key(machine);
  auto& p = platform::protection();
  const auto key = p.protect("sk-secret", platform::kAiKeyPurpose);
  const auto session = p.protect(R"({"token":"tok"})", platform::kServedSessionPurpose);
  ASSERT_TRUE(key && session);
  EXPECT_FALSE(p.unprotect(*key, platform::kServedSessionPurpose)) << "the AI key does not open as a session";
  EXPECT_FALSE(p.unprotect(*session, platform::kAiKeyPurpose)) << "the session does not open as the AI key";
  EXPECT_FALSE(p.unprotect_unbound(*key));
  EXPECT_FALSE(p.unprotect_unbound(*session));
  // The bound blob with its mark turned into the earlier one's: the seal still holds the purpose.
  std::string relabelled = *key;
  relabelled[3] = '1';
  EXPECT_FALSE(p.unprotect_unbound(relabelled));
  EXPECT_EQ(p.unprotect_unbound(test::kEarlierAiKeyBlob), "sk-old-key");
  EXPECT_FALSE(p.unprotect(test::kEarlierAiKeyBlob, platform::kAiKeyPurpose));
  EXPECT_FALSE(p.unprotect(test::kEarlierSessionBlob, platform::kServedSessionPurpose));
}

TEST_F(StandinTest, AKeyFileOfTheWrongLengthIsKeptAsideAndANewKeyMade) {
  // What a crash while an older version made the key leaves: an empty or a short file,
  // and a temporary key file of that crash.
  const std::string folder = machine.root() + "/keys";
  const std::string keyFile = folder + "/protection.key";
  fs::create_directories(folder);
  const std::string leftovers[] = {"", "short"};
  for (size_t i = 0; i < std::size(leftovers); ++i) {
    SCOPED_TRACE(i);
    std::ofstream(keyFile, std::ios::binary | std::ios::trunc) << leftovers[i];
    std::ofstream(keyFile + ".4242.tmp") << "half a key";
    auto p = platform::standin::make_protection(keyFile);
    EXPECT_FALSE(p->unprotect("VDP2" + std::string(40, 'x'), platform::kAiKeyPurpose));
    auto blob = p->protect("sk-secret", platform::kAiKeyPurpose);
    ASSERT_TRUE(blob) << "the key is mended, not given up on";
    EXPECT_EQ(p->unprotect(*blob, platform::kAiKeyPurpose), "sk-secret");
    EXPECT_EQ(fs::file_size(keyFile), 32u);
    EXPECT_EQ(platform::standin::make_protection(keyFile)->unprotect(*blob, platform::kAiKeyPurpose), "sk-secret") << "the new key is the stored one";
    EXPECT_FALSE(fs::exists(keyFile + ".4242.tmp"));
  }
  // Each broken file is kept, none overwritten by the next.
  std::ifstream first(keyFile + ".bad"), second(keyFile + ".bad.1");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), "");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(second), {}), "short");
  EXPECT_TRUE(fs::exists(keyFile + ".bad"));
  // Only the files of the key itself are touched in its folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"protection.key", "protection.key.bad", "protection.key.bad.1",
                                             "protection.key.lock"}));
}

// The key and its lock are opened as the data files are: what stands at the key's name and
// is no plain file (a pipe, which would never answer, a link, a folder) is a damaged key,
// set aside and replaced; a lock that is no plain file is set aside and made again; a lock
// another holder keeps while the key is missing answers WAIT_TIMEOUT (busy) once the bound
// has passed, and the key is made once it is free.
TEST_F(StandinTest, TheKeyAndItsLockAreOpenedAsPlainFilesWithoutWaiting) {
  const std::string folder = machine.root() + "/keys";
  const std::string keyFile = folder + "/protection.key";
  struct Case {
    const char* what;
    std::string at;  // where the odd thing stands
    enum { Pipe, Link, Folder } kind;
  };
  const Case cases[] = {
      {"a pipe at the key", keyFile, Case::Pipe},
      {"a link at the key", keyFile, Case::Link},
      {"a folder at the key", keyFile, Case::Folder},
      {"a pipe at the lock", keyFile + ".lock", Case::Pipe},
      {"a link at the lock", keyFile + ".lock", Case::Link},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string target = folder + "/elsewhere";
    std::ofstream(target) << "not a key";
    switch (c.kind) {
      case Case::Pipe:
        ASSERT_EQ(::mkfifo(c.at.c_str(), 0600), 0) << c.what;
        break;
      case Case::Link:
        ASSERT_EQ(::symlink(target.c_str(), c.at.c_str()), 0) << c.what;
        break;
      case Case::Folder:
        fs::create_directories(c.at);
        break;
    }
    auto p = platform::standin::make_protection(keyFile);
    EXPECT_FALSE(p->unprotect("VDP2" + std::string(40, 'x'), platform::kAiKeyPurpose)) << c.what;
    auto blob = p->protect_or_error("sk-secret", platform::kAiKeyPurpose);
    ASSERT_TRUE(blob.ok()) << c.what << ": " << blob.error().text();
    EXPECT_EQ(platform::standin::make_protection(keyFile)->unprotect(*blob, platform::kAiKeyPurpose), "sk-secret")
        << c.what << ": the new key is the stored one";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(keyFile))) << c.what;
    EXPECT_EQ(fs::file_size(keyFile), 32u) << c.what;
    EXPECT_TRUE(fs::exists(fs::symlink_status(c.at + ".bad"))) << c.what << ": set aside, not removed";
    std::ifstream kept(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not a key") << c.what << ": a link's target is untouched";
  }

  // The lock kept by another holder (its own open of the file) while the key is missing.
  fs::remove_all(folder);
  fs::create_directories(folder);
  const int held = ::open((keyFile + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto p = platform::standin::make_protection(keyFile);
  auto busy = p->protect_or_error("sk-secret", platform::kAiKeyPurpose);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().code, platform::winerr::kWaitTimeout);
  EXPECT_FALSE(p->protect("sk-secret", platform::kAiKeyPurpose));
  EXPECT_FALSE(fs::exists(keyFile)) << "no key made while another holds the lock";
  ::close(held);
  EXPECT_TRUE(p->protect_or_error("sk-secret", platform::kAiKeyPurpose).ok()) << "made once the lock is free";
}

// The recycle bin's info files are read as plain files: a pipe among them (which would
// never answer a reader) or a link tells no place, and the bin is still counted and emptied.
TEST_F(StandinTest, TheBinsInfoFilesAreReadAsPlainFilesOnly) {
  auto& shell = platform::shell();
  machine.write("C:\\Temp\\a.txt", "a");
  ASSERT_TRUE(shell.move_to_recycle_bin("C:\\Temp\\a.txt").recycled);
  const std::string trash = machine.root() + "/trash";
  for (const char* odd : {"pipe", "link"}) std::ofstream(trash + "/files/" + odd) << "x";
  ASSERT_EQ(::mkfifo((trash + "/info/pipe.trashinfo").c_str(), 0600), 0);
  std::ofstream(trash + "/elsewhere.trashinfo") << "[Trash Info]\nPath=" << machine.host("C:\\Temp\\b.txt") << "\n";
  ASSERT_EQ(::symlink((trash + "/elsewhere.trashinfo").c_str(), (trash + "/info/link.trashinfo").c_str()), 0);
  auto counted = shell.query_recycle_bin("C:\\");
  ASSERT_TRUE(counted.ok());
  EXPECT_EQ(counted->items, 1u) << "only the item whose info file is a plain file";
}

// The bin's folders are taken only as this user's own folders, never through a link: a
// bin whose files/ leads to the documents, or whose folders another account made, takes
// nothing in and deletes nothing when emptied. What the documents hold is compared file by
// file after each try.
TEST_F(StandinTest, TheBinUsesOnlyItsOwnFoldersNeverALink) {
  auto& shell = platform::shell();
  const std::string trash = machine.root() + "/trash";
  const std::string docs = "C:\\Users\\demo\\Documents";
  const std::string elsewhere = machine.root() + "/elsewhere";
  struct Plant {
    const char* what;
    std::function<void()> plant;
    bool needsRoot;
  };
  const auto make_bin = [&] {
    fs::create_directories(trash + "/files");
    fs::create_directories(trash + "/info");
  };
  const std::vector<Plant> plants = {
      {"files/ is a link to the documents",
       [&] {
         make_bin();
         fs::remove(trash + "/files");
         fs::create_directory_symlink(machine.host(docs), trash + "/files");
       },
       false},
      {"info/ is a link",
       [&] {
         make_bin();
         fs::rename(trash + "/info", elsewhere);
         fs::create_directory_symlink(elsewhere, trash + "/info");
       },
       false},
      {"the bin itself is a link",
       [&] {
         make_bin();
         fs::rename(trash, elsewhere);
         fs::create_directory_symlink(elsewhere, trash);
         fs::remove(elsewhere + "/files");
         fs::create_directory_symlink(machine.host(docs), elsewhere + "/files");
       },
       false},
      {"files/ belongs to another account",
       [&] {
         make_bin();
         ASSERT_EQ(::chown((trash + "/files").c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.what);
    if (p.needsRoot && ::geteuid() != 0) continue;  // only root can give a folder to another account
    fs::remove_all(trash);
    fs::remove_all(elsewhere);
    fs::remove_all(machine.host(docs));
    machine.write(docs + "\\report.docx", "mine");
    machine.write("C:\\Temp\\a.txt", "a");
    p.plant();
    // An info file that names the documents' file, as a recycled one of that name would.
    std::ofstream(trash + "/info/report.docx.trashinfo")
        << "[Trash Info]\nPath=" << machine.host("C:\\Temp\\report.docx") << "\nDeletionDate=2024-01-01T00:00:00\n";
    const auto before = test::files_below(machine.host(docs));

    const auto recycled = shell.move_to_recycle_bin("C:\\Temp\\a.txt");
    EXPECT_FALSE(recycled.recycled);
    EXPECT_EQ(recycled.errorCode, platform::winerr::kAccessDenied);
    EXPECT_EQ(machine.read("C:\\Temp\\a.txt"), "a") << "a file the bin cannot take stays where it is";
    EXPECT_FALSE(shell.query_recycle_bin("C:\\").ok());
    EXPECT_FALSE(shell.list_recycle_bin("C:\\").has_value());
    EXPECT_NE(shell.empty_recycle_bin("C:\\"), 0);
    EXPECT_EQ(test::files_below(machine.host(docs)), before);
  }
  // A fresh machine's bin is made as the user's own and used.
  fs::remove_all(trash);
  fs::remove_all(elsewhere);
  ASSERT_TRUE(shell.move_to_recycle_bin("C:\\Temp\\a.txt").recycled);
  EXPECT_EQ(fs::status(trash + "/files").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(shell.query_recycle_bin("C:\\")->items, 1u);
}

// A folder recycled with a mount inside it (the documents bind-mounted into it): emptying
// the bin removes the folder's own files and leaves what the mount shows, and the bin's
// size counts none of it.
TEST_F(StandinTest, EmptyingTheBinNeverEntersAMount) {
  auto& shell = platform::shell();
  const std::string docs = "C:\\Users\\demo\\Documents";
  machine.write(docs + "\\report.docx", std::string(1000, 'm'));
  machine.write("C:\\Temp\\old\\own.tmp", "own");
  machine.mkdir("C:\\Temp\\old\\sub");
  ASSERT_TRUE(shell.move_to_recycle_bin("C:\\Temp\\old").recycled);
  std::string why;
  auto mounted = test::TestMount::bind(machine.host(docs), machine.root() + "/trash/files/old/sub", why);
  if (!mounted) GTEST_SKIP() << why;
  const auto before = test::files_below(machine.host(docs));
  EXPECT_EQ(shell.query_recycle_bin("C:\\")->bytes, 3u) << "only the folder's own file";
  EXPECT_NE(shell.empty_recycle_bin("C:\\"), 0) << "the folder cannot go whole while the mount is in it";
  EXPECT_FALSE(fs::exists(machine.root() + "/trash/files/old/own.tmp"));
  EXPECT_EQ(test::files_below(machine.host(docs)), before);
}

TEST_F(StandinTest, AFileLockIsHeldAgainstEveryOtherHolderUntilItGoes) {
  auto& f = platform::fs();
  ASSERT_TRUE(f.create_dirs("C:\\Data").ok());
  EXPECT_EQ(f.lock_file("C:\\Missing\\x.lock").error().kind, platform::ErrorKind::NotFound);
  auto first = f.lock_file("C:\\Data\\settings.lock");
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(machine.exists("C:\\Data\\settings.lock"));
  // Another holder (a second open of the file, as another process makes) waits for it,
  // also when it names the file in another case.
  std::atomic<int> taken{0};
  std::thread other([&] {
    auto second = platform::fs().lock_file("C:\\DATA\\Settings.lock");
    EXPECT_TRUE(second.ok());
    taken = 1;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(taken.load(), 0) << "taken while held";
  first->reset();
  other.join();
  EXPECT_EQ(taken.load(), 1);
  // Another lock file is another lock.
  auto a = f.lock_file("C:\\Data\\a.lock");
  auto b = f.lock_file("C:\\Data\\b.lock");
  EXPECT_TRUE(a.ok() && b.ok());
}

TEST_F(StandinTest, ChildProcessesCaptureBothStreamsAndTheirOwnEnvironment) {
  auto r = platform::child().run("sh", {"-c", "printf 'out:%s' \"$VALUE\"; printf 'err' >&2; exit 3"},
                                 {{"VALUE", "a'b\"; $(x)"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_EQ(r->out, "out:a'b\"; $(x)");
  EXPECT_EQ(r->err, "err");
  // Much output on both streams at once does not stall the child.
  auto big = platform::child().run("sh", {"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"}, {});
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->out.size(), 300000u);
  EXPECT_EQ(big->err.size(), 300000u);
  auto stdinClosed = platform::child().run("cat", {}, {});
  ASSERT_TRUE(stdinClosed.ok());
  EXPECT_EQ(stdinClosed->out, "");
  EXPECT_FALSE(platform::child().run("no-such-program-here", {}, {}).ok());
}

// A run ends at the stop request (the program closing): the child and what it started are
// ended, with or without a time limit, once the child has said it runs; a run asked after
// the request starts nothing.
TEST_F(StandinTest, AChildEndsWithWhatItStartedAtTheStopRequest) {
  for (const std::optional<std::chrono::milliseconds> limit :
       {std::optional<std::chrono::milliseconds>(), std::optional<std::chrono::milliseconds>(std::chrono::hours(1))}) {
    const std::string started = machine.root() + "/started";
    std::remove(started.c_str());
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
      // The child's own word that it runs, with the process id of what it started.
      for (;;) {
        std::ifstream in(started);
        std::string line;
        if (std::getline(in, line) && !in.eof()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      stop = true;
    });
    auto r = platform::child().run(
        "sh", {"-c", "sleep 600 & echo $! > \"$STARTED.part\"; mv \"$STARTED.part\" \"$STARTED\"; wait"},
        {{"STARTED", started}}, limit, &stop);
    watcher.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, platform::winerr::kOperationAborted);
    std::ifstream in(started);
    pid_t grandchild = 0;
    in >> grandchild;
    ASSERT_GT(grandchild, 0);
    // What it started is ended too: gone, or a zombie waiting for its new parent to reap it.
    for (;;) {
      std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
      std::string text;
      std::getline(stat, text);
      const size_t close = text.rfind(')');
      if (!stat || close == std::string::npos || text.substr(close + 2, 1) == "Z") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::atomic<bool> stopped{true};
  const std::string marker = machine.root() + "/ran";
  auto none = platform::child().run("sh", {"-c", "touch \"$MARKER\""}, {{"MARKER", marker}}, std::nullopt, &stopped);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code, platform::winerr::kOperationAborted);
  EXPECT_FALSE(fs::exists(marker)) << "nothing was started";
}

}  // namespace
}  // namespace velundra
