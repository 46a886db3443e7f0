// The Win32 file system against the Wine machine: long and Chinese paths, every call of
// the interface, errors with the system's numbers, and deletion that never follows a link
// (host links laid out by run-wine stand for the reparse points Wine cannot make).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/winpath.hpp"
#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"
#include "win32/support/scratch.hpp"

namespace velundra::platform {
namespace {

using test::error_code;
using test::Scratch;

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  auto dir = fs().open_dir(folder);
  EXPECT_TRUE(dir.ok()) << folder;
  if (!dir.ok()) return out;
  DirEntry e;
  while ((*dir)->next(e) == DirReader::Next::Entry) out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Win32FileSystem, LongAndChineseePathsWorkThroughEveryCall) {
  Scratch s;
  // Well past MAX_PATH, with names in Chinese and an astral character.
  std::string deep = s.root();
  for (int i = 0; i < 12; ++i) deep += "\\文件夹-" + std::to_string(i) + "-abcdefghijklmnopqrstuvwxyz";
  ASSERT_GT(deep.size(), 300u);
  ASSERT_TRUE(fs().create_dirs(deep).ok());
  const std::string file = deep + "\\报告😀.txt";
  ASSERT_TRUE(fs().write_file(file, "内容", true).ok());
  EXPECT_EQ(*fs().read_file(file), "内容");
  EXPECT_EQ(names_in(deep), std::vector<std::string>{"报告😀.txt"});
  auto info = fs().stat(file, false);
  ASSERT_TRUE(info.ok());
  EXPECT_FALSE(info->is_dir());
  EXPECT_EQ(info->size, std::string("内容").size());
  EXPECT_GT(info->lastWriteTime, 0u);
  EXPECT_TRUE(fs().stat(deep, true)->is_dir());
  EXPECT_TRUE(fs().size_on_disk(file).ok());

  const std::string other = deep + "\\另一个.txt";
  ASSERT_TRUE(fs().write_file(other, "new", false).ok());
  EXPECT_NE(*fs().file_id(file), *fs().file_id(other));
  EXPECT_EQ(*fs().file_id(file), *fs().file_id(file));
  ASSERT_TRUE(fs().rename_replace(other, file).ok());
  EXPECT_EQ(*fs().read_file(file), "new");
  EXPECT_FALSE(test::exists(other));

  auto reader = fs().open_read(file);
  ASSERT_TRUE(reader.ok());
  ASSERT_TRUE((*reader)->seek(1).ok());
  char buf[8];
  EXPECT_EQ(*(*reader)->read(buf, sizeof buf), 2u);
  reader->reset();

  EXPECT_EQ(fs().remove_empty_dir(deep).error().kind, ErrorKind::DirectoryNotEmpty)
      << fs().remove_empty_dir(deep).error().text();
  auto deleted = fs().delete_file(file);
  ASSERT_TRUE(deleted.ok()) << deleted.error().text();
  auto removed = fs().remove_empty_dir(deep);
  ASSERT_TRUE(removed.ok()) << removed.error().text();
  EXPECT_FALSE(test::exists(deep));
}

// A read through open_read leaves the file's last-access time: the handle's own time is set
// to 0xFFFFFFFF right after the open, which stops reads through it from changing the time.
// A plain read of a file stamped alike shows that the machine keeps access times at all.
TEST(Win32FileSystem, AReadLeavesTheLastAccessTimeOfTheFile) {
  Scratch s;
  const std::string file = s.root() + "\\read.bin";
  const std::string body(200000, 'r');
  ASSERT_TRUE(fs().write_file(file, body, true).ok());
  const std::wstring wide = win32::long_path(file);
  const uint64_t old = clock().system_filetime() - 40ULL * 86400 * 10000000;
  auto stamp = [&] {
    win32::Handle h(CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(h.valid());
    const FILETIME t{static_cast<DWORD>(old), static_cast<DWORD>(old >> 32)};
    ASSERT_TRUE(SetFileTime(h.get(), nullptr, &t, &t));
  };
  auto accessed = [&] {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    EXPECT_TRUE(GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &d));
    return (static_cast<uint64_t>(d.ftLastAccessTime.dwHighDateTime) << 32) | d.ftLastAccessTime.dwLowDateTime;
  };
  stamp();
  {
    win32::Handle h(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(h.valid());
    std::string buf(body.size(), '\0');
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h.get(), buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr));
  }
  if (accessed() / 10000000 == old / 10000000) GTEST_SKIP() << "this machine keeps no last-access times";
  stamp();
  ASSERT_EQ(accessed() / 10000000, old / 10000000);
  {
    auto reader = fs().open_read(file);
    ASSERT_TRUE(reader.ok()) << reader.error().text();
    std::string buf(body.size(), '\0');
    EXPECT_EQ(*(*reader)->read(buf.data(), buf.size()), body.size());
  }
  EXPECT_EQ(*fs().read_file(file), body);
  if (test::under_wine()) {
    GTEST_SKIP() << "Wine 8 moves the last-access time on reads through a handle whose time was set to "
                    "0xFFFFFFFF; Windows documents that they leave it";
  }
  EXPECT_EQ(accessed() / 10000000, old / 10000000);
}

// A rewrite in place whose tool puts the write time back still moves the change time
// (FILE_BASIC_INFO's ChangeTime), which identify_no_follow and open_plain_read tell.
TEST(Win32FileSystem, ARewriteMovesTheChangeTimeThoughTheWriteTimeIsPutBack) {
  Scratch s;
  const std::string file = s.root() + "\\kept.bin";
  ASSERT_TRUE(fs().write_file(file, std::string(4096, 'a'), true).ok());
  auto before = fs().identify_no_follow(file);
  ASSERT_TRUE(before.ok()) << before.error().text();
  ASSERT_NE(before->info.changeTime, 0u);
  auto opened = fs().open_plain_read(file);
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  EXPECT_EQ(opened->identity.info.changeTime, before->info.changeTime);
  opened->reader.reset();
  // The system's clock past the change time read, so the next change cannot share it.
  while (clock().system_filetime() <= before->info.changeTime) std::this_thread::yield();
  {
    win32::Handle h(CreateFileW(win32::long_path(file).c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(h.valid());
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(h.get(), "rewritten", 9, &put, nullptr));
    const uint64_t written = before->info.lastWriteTime;
    const FILETIME t{static_cast<DWORD>(written), static_cast<DWORD>(written >> 32)};
    ASSERT_TRUE(SetFileTime(h.get(), nullptr, nullptr, &t));
  }
  auto after = fs().identify_no_follow(file);
  ASSERT_TRUE(after.ok()) << after.error().text();
  EXPECT_EQ(after->info.lastWriteTime, before->info.lastWriteTime);
  EXPECT_EQ(after->id, before->id);
  if (after->info.changeTime == before->info.changeTime && test::under_wine()) {
    GTEST_SKIP() << "Wine 8 does not move ChangeTime on a write; Windows documents that every change moves it";
  }
  EXPECT_GT(after->info.changeTime, before->info.changeTime);
}

TEST(Win32FileSystem, ErrorsCarryTheWindowsNumberAndTheSystemText) {
  Scratch s;
  s.write("file.txt");
  s.mkdir("folder");
  struct Case {
    const char* what;
    OsError error;
    ErrorKind kind;
    uint32_t code;
  };
  const Case cases[] = {
      {"missing file", fs().read_file(s.path("missing.txt")).error(), ErrorKind::NotFound, winerr::kFileNotFound},
      {"missing folder", fs().open_dir(s.path("none\\deeper")).error(), ErrorKind::NotFound, winerr::kPathNotFound},
      {"delete a folder as a file", fs().delete_file(s.path("folder")).error(), ErrorKind::PermissionDenied,
       winerr::kAccessDenied},
      {"remove a file as a folder", fs().remove_empty_dir(s.path("file.txt")).error(), ErrorKind::Other,
       winerr::kDirectory},
      {"list a file", fs().open_dir(s.path("file.txt")).error(), ErrorKind::Other, winerr::kDirectory},
      {"a drive root", fs().delete_file("C:\\").error(), ErrorKind::PermissionDenied, winerr::kAccessDenied},
      {"a wildcard", fs().stat(s.path("*.txt"), false).error(), ErrorKind::Other, winerr::kInvalidName},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind, c.kind) << c.what;
    EXPECT_EQ(c.error.code, c.code) << c.what;
    EXPECT_FALSE(c.error.message.empty()) << c.what;
  }
}

TEST(Win32FileSystem, DeletesReadOnlyFilesAndListsEmptyFolders) {
  Scratch s;
  s.write("ro.txt");
  ASSERT_TRUE(SetFileAttributesW(test::to_wide(s.path("ro.txt")).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(fs().stat(s.path("ro.txt"), false)->is_read_only());
  ASSERT_TRUE(fs().delete_file(s.path("ro.txt")).ok());
  EXPECT_FALSE(s.exists("ro.txt"));
  s.mkdir("empty");
  EXPECT_TRUE(names_in(s.path("empty")).empty());
}

TEST(Win32FileSystem, AFileLockIsHeldAgainstEveryOtherHolderUntilItGoes) {
  Scratch s;
  EXPECT_FALSE(fs().lock_file(s.path("missing\\x.lock")).ok());
  auto first = fs().lock_file(s.path("settings.lock"));
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(s.exists("settings.lock"));
  // Another holder (a handle of its own, as another process has) waits for it, also when
  // it names the file in another case.
  std::atomic<int> taken{0};
  std::thread other([&] {
    auto second = fs().lock_file(s.path("SETTINGS.LOCK"));
    EXPECT_TRUE(second.ok());
    taken = 1;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(taken.load(), 0) << "taken while held";
  // A holder with a time limit gives up once it has passed, and takes nothing.
  auto limited = fs().lock_file(s.path("settings.lock"), std::chrono::milliseconds(100));
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error().code, static_cast<uint32_t>(WAIT_TIMEOUT));
  EXPECT_EQ(taken.load(), 0);
  first->reset();
  other.join();
  EXPECT_EQ(taken.load(), 1);
  // Once free, a limited holder takes it at once.
  EXPECT_TRUE(fs().lock_file(s.path("settings.lock"), std::chrono::milliseconds(100)).ok());
  // Another lock file is another lock, and the lock file itself stays empty.
  auto a = fs().lock_file(s.path("a.lock"));
  auto b = fs().lock_file(s.path("b.lock"));
  EXPECT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(fs().stat(s.path("settings.lock"), false)->size, 0u);
}

TEST(Win32FileSystem, NamesWithUnpairedSurrogatesComeThroughLossy) {
  Scratch s;
  // "a", an unpaired high surrogate, "b".
  const std::wstring name = test::to_wide(s.root()) + L"\\a\xD800" L"b.txt";
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) GTEST_SKIP() << "the file system refuses such a name";
  CloseHandle(h);
  EXPECT_EQ(names_in(s.root()), std::vector<std::string>{"a\uFFFDb.txt"});
  DeleteFileW(name.c_str());
}

std::unique_ptr<OpenFolder> held(const std::string& path) {
  auto folder = fs().open_folder(path);
  EXPECT_TRUE(folder.ok()) << path << ": " << (folder.ok() ? "" : folder.error().text());
  return folder.ok() ? std::move(folder).value() : nullptr;
}

std::vector<DirEntry> sorted_entries(DirReader& reader) {
  std::vector<DirEntry> out;
  DirEntry e;
  while (reader.next(e) == DirReader::Next::Entry) out.push_back(e);
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

// A held folder lists what open_dir lists, with the same metadata, and its entries are
// opened, deleted and removed relative to it.
TEST(Win32HeldFolder, ListsAsOpenDirAndDeletesRelativeToTheFolder) {
  Scratch s;
  s.write("cache\\a.tmp", "abc");
  s.write("cache\\报告😀.tmp", "12345");
  s.write("cache\\ro.tmp");
  ASSERT_TRUE(SetFileAttributesW(test::to_wide(s.path("cache\\ro.tmp")).c_str(), FILE_ATTRIBUTE_READONLY));
  s.write("cache\\sub\\b.tmp");
  s.mkdir("cache\\empty");
  auto folder = held(s.path("cache"));
  ASSERT_TRUE(folder);
  auto byHandle = folder->list();
  auto byPath = fs().open_dir(s.path("cache"));
  ASSERT_TRUE(byHandle.ok() && byPath.ok());
  const auto listed = sorted_entries(**byHandle), expected = sorted_entries(**byPath);
  ASSERT_EQ(listed.size(), 5u);
  ASSERT_EQ(listed.size(), expected.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    const DirEntry &a = listed[i], &b = expected[i];
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.info.attributes, b.info.attributes) << a.name;
    EXPECT_EQ(a.info.size, b.info.size) << a.name;
    EXPECT_EQ(a.info.lastWriteTime, b.info.lastWriteTime) << a.name;
    EXPECT_EQ(a.info.creationTime, b.info.creationTime) << a.name;
    EXPECT_GT(a.info.lastWriteTime, 0u) << a.name;
  }
  EXPECT_EQ(listed[0].name, "a.tmp");
  EXPECT_EQ(listed[0].info.size, 3u);
  // A second listing starts from the beginning again, on its own.
  EXPECT_EQ(sorted_entries(**folder->list()).size(), 5u);

  auto sub = folder->open_child("sub");
  ASSERT_TRUE(sub.ok()) << sub.error().text();
  EXPECT_EQ(sorted_entries(**(*sub)->list()).front().name, "b.tmp");
  EXPECT_TRUE((*sub)->delete_child_file("B.TMP").ok());  // names as the system compares them
  EXPECT_FALSE(s.exists("cache\\sub\\b.tmp"));
  EXPECT_TRUE(sorted_entries(**(*sub)->list()).empty());
  sub->reset();
  for (const char* file : {"a.tmp", "报告😀.tmp", "ro.tmp"}) {
    const auto r = folder->delete_child_file(file);
    EXPECT_TRUE(r.ok()) << file << ": " << r.error().text();
    EXPECT_FALSE(s.exists(std::string("cache\\") + file)) << file;
  }
  for (const char* dir : {"sub", "empty"}) {
    const auto r = folder->remove_child_dir(dir);
    EXPECT_TRUE(r.ok()) << dir << ": " << r.error().text();
    EXPECT_FALSE(s.exists(std::string("cache\\") + dir)) << dir;
  }
  EXPECT_TRUE(sorted_entries(**folder->list()).empty());
}

// A file another program has open is in use, however it shares the file: its delete fails
// with ERROR_SHARING_VIOLATION and the file keeps its name (a program that lets others
// delete its open file would lose it to a mark with POSIX semantics). An open that reads
// only attributes takes no part in sharing and holds nothing.
TEST(Win32HeldFolder, AFileAnotherProgramHasOpenIsInUseAndKept) {
  Scratch s;
  struct Case {
    const char* what;
    DWORD access;
    DWORD share;
    uint32_t code;  // 0: deleted
  };
  const std::vector<Case> cases = {
      {"open sharing delete", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
       winerr::kSharingViolation},
      {"open sharing nothing", GENERIC_READ, 0, winerr::kSharingViolation},
      {"read only, sharing everything", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
       winerr::kSharingViolation},
      {"attributes only", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.write("scratch\\Photoshop Temp2841652011", "scratch");
    const std::wstring wide = test::to_wide(s.path("scratch\\Photoshop Temp2841652011"));
    HANDLE other = CreateFileW(wide.c_str(), c.access, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    auto folder = held(s.path("scratch"));
    ASSERT_TRUE(folder);
    EXPECT_EQ(error_code(folder->delete_child_file("Photoshop Temp2841652011")), c.code);
    folder.reset();
    CloseHandle(other);
    EXPECT_EQ(s.exists("scratch\\Photoshop Temp2841652011"), c.code != 0);
  }
}

TEST(Win32HeldFolder, RefusesWhatIsNoEntryOfTheFolderOrNotOfTheKindAsked) {
  Scratch s;
  s.write("cache\\a.tmp");
  s.write("cache\\full\\keep.tmp");
  s.write("cache\\sub\\inner.tmp");
  s.mkdir("cache\\empty");
  auto folder = held(s.path("cache"));
  ASSERT_TRUE(folder);
  struct Case {
    const char* what;
    uint32_t code;
    uint32_t expected;
  };
  const Case cases[] = {
      {"a file as a folder", error_code(folder->open_child("a.tmp")), winerr::kDirectory},
      {"a missing folder", error_code(folder->open_child("missing")), winerr::kFileNotFound},
      {"a missing file", error_code(folder->delete_child_file("missing.tmp")), winerr::kFileNotFound},
      {"a folder as a file", error_code(folder->delete_child_file("empty")), winerr::kAccessDenied},
      {"a file as a folder to remove", error_code(folder->remove_child_dir("a.tmp")), winerr::kDirectory},
      {"a folder that is not empty", error_code(folder->remove_child_dir("full")), winerr::kDirNotEmpty},
      // Only a name of the folder itself: never a path below it, above it, or a stream.
      {"a path below", error_code(folder->delete_child_file("sub\\inner.tmp")), winerr::kInvalidName},
      {"a path below, forward", error_code(folder->delete_child_file("sub/inner.tmp")), winerr::kInvalidName},
      {"the folder above", error_code(folder->open_child("..")), winerr::kInvalidName},
      {"the folder itself", error_code(folder->remove_child_dir(".")), winerr::kInvalidName},
      {"no name", error_code(folder->delete_child_file("")), winerr::kInvalidName},
      {"a stream of a file", error_code(folder->delete_child_file("a.tmp:Zone.Identifier")), winerr::kInvalidName},
      {"a folder's index stream", error_code(folder->remove_child_dir("empty::$INDEX_ALLOCATION")), winerr::kInvalidName},
      {"open_folder of a file", error_code(fs().open_folder(s.path("cache\\a.tmp"))), winerr::kDirectory},
      {"open_folder of a missing folder", error_code(fs().open_folder(s.path("none"))), winerr::kFileNotFound},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, c.expected) << c.what;
  for (const char* kept : {"cache\\a.tmp", "cache\\full\\keep.tmp", "cache\\sub\\inner.tmp", "cache\\empty"}) {
    EXPECT_TRUE(s.exists(kept)) << kept;
  }
}

// A held folder and every folder above it are held as a delete by path holds them: none
// can be renamed or replaced while anything below is held, and all are free again after.
TEST(Win32HeldFolder, TheFolderAndEveryFolderAboveItStayInPlaceWhileHeld) {
  Scratch s;
  s.write("a\\b\\c\\file.tmp");
  auto a = held(s.path("a"));
  ASSERT_TRUE(a);
  auto b = a->open_child("b");
  ASSERT_TRUE(b.ok());
  auto c = (*b)->open_child("c");
  ASSERT_TRUE(c.ok());
  // Only the deepest is still in the caller's hands; it keeps those above held.
  b->reset();
  a.reset();
  auto try_rename = [&](const std::string& rel) {
    const std::wstring from = test::to_wide(s.path(rel)), to = from + L"-moved";
    if (!MoveFileExW(from.c_str(), to.c_str(), 0)) return GetLastError();
    MoveFileExW(to.c_str(), from.c_str(), 0);
    return static_cast<DWORD>(ERROR_SUCCESS);
  };
  for (const char* folder : {"a", "a\\b", "a\\b\\c"}) {
    EXPECT_EQ(try_rename(folder), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << folder;
  }
  EXPECT_TRUE((*c)->delete_child_file("file.tmp").ok());
  c->reset();
  for (const char* folder : {"a\\b\\c", "a\\b", "a"}) EXPECT_EQ(try_rename(folder), 0u) << folder;
}

// The host links of run-wine: victim\ holds a link to a folder and a link to a file, both
// pointing into target\, whose keep.txt must survive every delete below.
class HostLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::link_fixtures();
    if (root_.empty()) GTEST_SKIP() << "no host link fixtures: run the tests through tests/win32/run-wine";
  }
  std::string at(const std::string& rel) const { return root_ + "\\" + rel; }
  std::string root_;
};

TEST_F(HostLinks, ListAndStatAsNameSurrogates) {
  auto dir = fs().open_dir(at("victim"));
  ASSERT_TRUE(dir.ok());
  DirEntry e;
  int links = 0;
  while ((*dir)->next(e) == DirReader::Next::Entry) {
    // Wine lists a host link to a folder as a reparse point and one to a file as a plain
    // file; only the final-path check of a delete tells that one (the test below).
    if (e.name == "link-dir" || (e.name == "link-file" && !test::under_wine())) {
      EXPECT_TRUE(e.info.is_name_surrogate()) << e.name;
      ++links;
    }
  }
  EXPECT_EQ(links, test::under_wine() ? 1 : 2);
  EXPECT_TRUE(fs().stat(at("victim\\link-dir"), false)->is_name_surrogate());
  EXPECT_FALSE(fs().stat(at("victim\\link-dir"), true)->is_reparse());
}

TEST_F(HostLinks, DeleteNeverReachesThroughALink) {
  // Through a link in a folder of the path: refused outright.
  const auto through = fs().delete_file(at("victim\\link-dir\\keep.txt"));
  ASSERT_FALSE(through.ok());
  EXPECT_EQ(through.error().code, winerr::kCantAccessFile);
  // The link itself: Windows deletes the link; Wine opens the target in its place, which
  // the final-path check refuses. The target survives either way.
  for (const char* link : {"victim\\link-file", "victim\\link-dir"}) {
    const auto r = link == std::string("victim\\link-dir") ? fs().remove_empty_dir(at(link)) : fs().delete_file(at(link));
    if (r.ok()) {
      EXPECT_FALSE(test::exists(at(link))) << link;
    } else {
      EXPECT_EQ(r.error().code, winerr::kCantAccessFile) << link;
    }
  }
  EXPECT_TRUE(test::exists(at("target\\keep.txt")));
  EXPECT_TRUE(test::exists(at("target")));
}

TEST_F(HostLinks, AFolderSwappedForALinkBeforeTheDeleteTakesNothingBehindIt) {
  // swap\dir\keep.txt is deleted; right before the delete, the hook tries to move swap\dir
  // away and put a link to target\ in its place.
  const std::string dir = at("swap\\dir");
  const std::string away = at("swap\\dir-away");
  bool swapped = false;
  win32::set_before_delete_hook([&](const std::string&) {
    if (MoveFileExW(test::to_wide(dir).c_str(), test::to_wide(away).c_str(), 0)) {
      swapped = MoveFileExW(test::to_wide(at("swap\\link")).c_str(), test::to_wide(dir).c_str(), 0) != 0;
    }
  });
  const auto r = fs().delete_file(at("swap\\dir\\keep.txt"));
  win32::set_before_delete_hook(nullptr);
  // Windows keeps the folder held open from moving (a sharing violation), and the file is
  // deleted. Wine lets it move; the delete then finds that the path no longer leads to
  // the folder it holds and takes its mark back.
  if (swapped) {
    EXPECT_TRUE(test::under_wine());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, winerr::kCantAccessFile);
    EXPECT_TRUE(test::exists(away + "\\keep.txt"));
  } else {
    EXPECT_TRUE(r.ok()) << r.error().text();
    EXPECT_FALSE(test::exists(dir + "\\keep.txt"));
  }
  // Nothing behind the link went. (Wine's MoveFileExW of a host link moves the folder it
  // points to, so there the target's file now lies where the link was put.)
  const bool targetMoved = swapped && !test::exists(at("target")) && !test::exists(at("swap\\link"));
  EXPECT_TRUE(test::exists(targetMoved ? dir + "\\keep.txt" : at("target\\keep.txt")));
}

// Under a held folder, a link is never entered and never deleted through: Windows opens
// the link itself (a name-surrogate reparse point by its handle) and deletes it as itself;
// Wine opens its target, whose final path is not the held folder's entry, and refuses.
TEST_F(HostLinks, AHeldFolderNeverEntersOrDeletesThroughALink) {
  EXPECT_EQ(error_code(fs().open_folder(at("victim\\link-dir"))), winerr::kCantAccessFile);
  auto victim = fs().open_folder(at("victim"));
  ASSERT_TRUE(victim.ok()) << victim.error().text();
  auto entries = sorted_entries(**(*victim)->list());
  const auto dirLink = std::find_if(entries.begin(), entries.end(), [](const DirEntry& e) { return e.name == "link-dir"; });
  // (An earlier test may have deleted the links themselves where the system can.)
  if (dirLink != entries.end()) {
    EXPECT_TRUE(dirLink->info.is_name_surrogate());
    EXPECT_EQ(error_code((*victim)->open_child("link-dir")), winerr::kCantAccessFile);
  }
  struct Case {
    const char* name;
    bool folder;
  };
  for (const Case& c : {Case{"link-file", false}, Case{"link-dir", true}, Case{"link-dir", false}}) {
    if (!test::exists(at(std::string("victim\\") + c.name))) continue;
    const auto r = c.folder ? (*victim)->remove_child_dir(c.name) : (*victim)->delete_child_file(c.name);
    if (r.ok()) {
      EXPECT_FALSE(test::under_wine()) << c.name;
      EXPECT_FALSE(test::exists(at(std::string("victim\\") + c.name))) << c.name;
    } else {
      EXPECT_EQ(r.error().code, winerr::kCantAccessFile) << c.name;
    }
  }
  EXPECT_TRUE(test::exists(at("target\\keep.txt")));
}

TEST(Win32Links, JunctionsAndSymbolicLinksMadeThroughTheApi) {
  Scratch s;
  s.write("target\\keep.txt");
  s.mkdir("victim");
  const std::wstring link = test::to_wide(s.path("victim\\sym"));
  const BOOL made = CreateSymbolicLinkW(link.c_str(), test::to_wide(s.path("target")).c_str(),
                                        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  if (!made || !s.exists("victim\\sym")) {
    GTEST_SKIP() << "this system makes no symbolic link through CreateSymbolicLinkW (Wine 8 reports success and "
                    "makes none); host links stand in for them";
  }
  EXPECT_FALSE(fs().delete_file(s.path("victim\\sym\\keep.txt")).ok());
  EXPECT_TRUE(fs().remove_empty_dir(s.path("victim\\sym")).ok());
  EXPECT_TRUE(s.exists("target\\keep.txt"));
}

// A junction made through FSCTL_SET_REPARSE_POINT (a mount-point reparse buffer).
bool make_junction(const std::wstring& link, const std::wstring& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // \??\<target> as the substitute name, the target as the print name.
  const std::wstring substitute = L"\\??\\" + target.substr(4);
  const std::wstring print = target.substr(4);
  std::vector<char> buffer(8 + 8 + (substitute.size() + print.size() + 2) * sizeof(wchar_t));
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(buffer.data() + at, &v, 2); };
  const uint32_t tag = attr::kTagMountPoint;
  std::memcpy(buffer.data(), &tag, 4);
  put16(4, static_cast<uint16_t>(buffer.size() - 8));
  put16(8, 0);
  put16(10, static_cast<uint16_t>(substitute.size() * sizeof(wchar_t)));
  put16(12, static_cast<uint16_t>((substitute.size() + 1) * sizeof(wchar_t)));
  put16(14, static_cast<uint16_t>(print.size() * sizeof(wchar_t)));
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(h, 0x000900A4 /* FSCTL_SET_REPARSE_POINT */, buffer.data(),
                                  static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  CloseHandle(h);
  return ok != 0;
}

TEST(Win32Links, JunctionsMadeThroughTheApi) {
  Scratch s;
  s.write("target\\keep.txt");
  s.mkdir("victim");
  if (!make_junction(test::to_wide(s.path("victim\\junction")), test::to_wide(s.path("target")))) {
    const DWORD e = GetLastError();
    RemoveDirectoryW(test::to_wide(s.path("victim\\junction")).c_str());
    GTEST_SKIP() << "this system makes no junction (FSCTL_SET_REPARSE_POINT failed with error " << e
                 << "; Wine 8 answers 50)";
  }
  EXPECT_TRUE(fs().stat(s.path("victim\\junction"), false)->is_name_surrogate());
  EXPECT_FALSE(fs().delete_file(s.path("victim\\junction\\keep.txt")).ok());
  EXPECT_TRUE(fs().remove_empty_dir(s.path("victim\\junction")).ok());
  EXPECT_TRUE(s.exists("target\\keep.txt"));
}

}  // namespace
}  // namespace velundra::platform
