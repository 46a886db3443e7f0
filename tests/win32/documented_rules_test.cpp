// Deletes, recycling and elevation against the rules Microsoft documents where Wine
// answers otherwise: the Wine machine's real calls, with the stand-in of
// support/documented_windows.hpp changing only what each test names.
#include <gtest/gtest.h>


#include <objbase.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/data_file.hpp"
#include "app/folder_read_ahead.hpp"
#include "base/winpath.hpp"
#include "platform/platform.hpp"
#include "platform/win32/calls.hpp"
#include "platform/win32/win32.hpp"
#include "win32/support/documented_windows.hpp"
#include "win32/support/held_walk.hpp"
#include "win32/support/scratch.hpp"

namespace velundra::platform {
namespace {

using test::DocumentedWindows;
using test::error_code;
using test::Scratch;

// A file or folder marked for deletion cannot be opened by name on Windows
// (STATUS_DELETE_PENDING, ERROR_ACCESS_DENIED): a delete checks what it marked through
// the handles it holds, never by opening the name again.
TEST(DocumentedDeletes, AMarkedEntryThatCannotBeOpenedByNameIsStillDeleted) {
  Scratch s;
  s.write("cache\\old.tmp");
  s.mkdir("cache\\empty");
  s.write("cache\\ro.tmp");
  ASSERT_TRUE(SetFileAttributesW(test::to_wide(s.path("cache\\ro.tmp")).c_str(), FILE_ATTRIBUTE_READONLY));
  s.write("held\\old.tmp");
  s.mkdir("held\\empty");
  s.write("held\\ro.tmp");
  ASSERT_TRUE(SetFileAttributesW(test::to_wide(s.path("held\\ro.tmp")).c_str(), FILE_ATTRIBUTE_READONLY));
  DocumentedWindows windows;
  {
    // The stand-in's rule itself: marked, then opened by name.
    s.write("probe.tmp");
    const auto& calls = win32::calls();
    HANDLE h = calls.createFile(test::to_wide(s.path("probe.tmp")).c_str(), DELETE, 7, OPEN_EXISTING, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILE_DISPOSITION_INFO mark{TRUE};
    ASSERT_TRUE(calls.setInformation(h, FileDispositionInfo, &mark, sizeof mark));
    EXPECT_EQ(calls.createFile(test::to_wide(s.path("probe.tmp")).c_str(), FILE_READ_ATTRIBUTES, 7, OPEN_EXISTING, 0),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Relative to its folder too.
    HANDLE folder = CreateFileW(test::to_wide(s.root()).c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, 7, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    HANDLE again = nullptr;
    EXPECT_EQ(calls.openRelative(folder, L"probe.tmp", FILE_READ_ATTRIBUTES | SYNCHRONIZE, 7, 0x20, &again),
              static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(again, nullptr);
    CloseHandle(folder);
    CloseHandle(h);
  }
  struct Case {
    const char* what;
    std::string path;
    bool folder;
  };
  const Case cases[] = {
      {"a file", s.path("cache\\old.tmp"), false},
      {"a read-only file", s.path("cache\\ro.tmp"), false},
      {"an empty folder", s.path("cache\\empty"), true},
  };
  for (const Case& c : cases) {
    const auto r = c.folder ? fs().remove_empty_dir(c.path) : fs().delete_file(c.path);
    EXPECT_TRUE(r.ok()) << c.what << ": " << r.error().text();
    EXPECT_FALSE(test::exists(c.path)) << c.what;
  }
  // The same relative to a held folder.
  auto held = fs().open_folder(s.path("held"));
  ASSERT_TRUE(held.ok()) << held.error().text();
  for (const Case& c : cases) {
    const std::string name = winpath::file_name(c.path);
    const auto r = c.folder ? (*held)->remove_child_dir(name) : (*held)->delete_child_file(name);
    EXPECT_TRUE(r.ok()) << c.what << " in a held folder: " << r.error().text();
    EXPECT_FALSE(s.exists("held\\" + name)) << c.what << " in a held folder";
  }
}

// Once the handle that marked a file is closed the file is gone, and the file system may
// give a new file its index number again (Wine's drive does at once): a file made again
// where a deleted one was opens and deletes as any other.
TEST(DocumentedDeletes, AFileMadeAgainWhereADeletedOneWasIsANewFile) {
  Scratch s;
  s.write("again.tmp", "first");
  DocumentedWindows windows;
  const auto id = [&] { return fs().file_id(s.path("again.tmp")); };
  const auto before = id();
  ASSERT_TRUE(before.ok());
  ASSERT_TRUE(fs().delete_file(s.path("again.tmp")).ok());
  ASSERT_FALSE(s.exists("again.tmp"));
  s.write("again.tmp", "second");
  const auto after = id();
  ASSERT_TRUE(after.ok()) << after.error().text();
  if (*after != *before) GTEST_SKIP() << "the file system gave the new file another index number";
  HANDLE h = win32::calls().createFile(test::to_wide(s.path("again.tmp")).c_str(), FILE_READ_ATTRIBUTES, 7,
                                       OPEN_EXISTING, 0);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  const auto again = fs().delete_file(s.path("again.tmp"));
  EXPECT_TRUE(again.ok()) << again.error().text();
  EXPECT_FALSE(s.exists("again.tmp"));
}

// Windows grants DELETE through the parent's FILE_DELETE_CHILD even where the file's own
// ACL denies everything else: a delete asks for DELETE and what needs no grant of its
// own, never for write access to the attributes.
TEST(DocumentedDeletes, AFileWhoseAclDeniesWritingItsAttributesIsDeletedThroughDeleteAccess) {
  Scratch s;
  s.write("locked-down.log");
  s.write("held\\locked-down.log");
  DocumentedWindows windows;
  windows.deny_write_attributes(s.path("locked-down.log"));
  windows.deny_write_attributes(s.path("held\\locked-down.log"));
  ASSERT_EQ(win32::calls().createFile(test::to_wide(s.path("locked-down.log")).c_str(), DELETE | FILE_WRITE_ATTRIBUTES,
                                      7, OPEN_EXISTING, 0),
            INVALID_HANDLE_VALUE);
  const auto r = fs().delete_file(s.path("locked-down.log"));
  EXPECT_TRUE(r.ok()) << r.error().text();
  EXPECT_FALSE(s.exists("locked-down.log"));
  auto held = fs().open_folder(s.path("held"));
  ASSERT_TRUE(held.ok());
  const auto relative = (*held)->delete_child_file("locked-down.log");
  EXPECT_TRUE(relative.ok()) << relative.error().text();
  EXPECT_FALSE(s.exists("held\\locked-down.log"));
}

// By the file-system rules an open with attribute access alone takes no part in sharing
// checks: only a hold with listing access and without FILE_SHARE_DELETE keeps a folder
// from being renamed while the delete runs (Wine keeps this rule too).
TEST(DocumentedDeletes, EveryFolderOfTheDeletedPathCannotBeRenamedWhileTheDeleteHoldsIt) {
  Scratch s;
  s.write("a\\b\\c\\file.tmp");
  std::vector<std::string> renamed;
  std::vector<DWORD> errors;
  win32::set_before_delete_hook([&](const std::string&) {
    for (const char* folder : {"a", "a\\b", "a\\b\\c"}) {
      const std::wstring from = test::to_wide(s.path(folder)), to = from + L"-moved";
      if (MoveFileExW(from.c_str(), to.c_str(), 0)) {
        renamed.push_back(folder);
        MoveFileExW(to.c_str(), from.c_str(), 0);
      } else {
        errors.push_back(GetLastError());
      }
    }
  });
  const auto r = fs().delete_file(s.path("a\\b\\c\\file.tmp"));
  win32::set_before_delete_hook(nullptr);
  EXPECT_TRUE(renamed.empty()) << "renamed while held: " << renamed.front();
  EXPECT_EQ(errors, std::vector<DWORD>(3, ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(r.ok()) << r.error().text();
  EXPECT_FALSE(s.exists("a\\b\\c\\file.tmp"));
}

// Only a reparse tag with the name-surrogate bit (IsReparseTagNameSurrogate) makes a
// link. A cloud placeholder folder (IO_REPARSE_TAG_CLOUD_*) may list nothing while its
// content lives in the cloud, and removing it removes that content there.
TEST(DocumentedDeletes, ACloudPlaceholderFolderIsNeverRemovedAsALinkOrAsEmpty) {
  Scratch s;
  s.mkdir("OneDrive\\Photos");
  DocumentedWindows windows;
  windows.cloud_placeholder(s.path("OneDrive\\Photos"));
  const auto r = fs().remove_empty_dir(s.path("OneDrive\\Photos"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, winerr::kCantAccessFile);
  EXPECT_TRUE(s.exists("OneDrive\\Photos"));
  // A folder is no file, placeholder or not.
  EXPECT_EQ(fs().delete_file(s.path("OneDrive\\Photos")).error().code, winerr::kAccessDenied);
  // Relative to the held folder above it: not entered, not removed, not deleted.
  auto held = fs().open_folder(s.path("OneDrive"));
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(error_code((*held)->open_child("Photos")), winerr::kCantAccessFile);
  EXPECT_EQ(error_code((*held)->remove_child_dir("Photos")), winerr::kCantAccessFile);
  EXPECT_EQ(error_code((*held)->delete_child_file("Photos")), winerr::kAccessDenied);
  EXPECT_TRUE(s.exists("OneDrive\\Photos"));
}

// The canary of a recursive delete: a folder of the tree swapped for a junction while the
// walk runs is never followed. Before the walk holds the folder, the swap succeeds and
// the junction (opened without following it, a name surrogate by its handle) is not
// entered; once the folder is held, it cannot be moved (a sharing violation) and the walk
// empties the folder it holds. What lies behind the junction survives either way.
TEST(DocumentedDeletes, AFolderSwappedForAJunctionMidDeleteIsNeverFollowed) {
  enum class When { AfterTheListingAbove, OnceEntered, RightBeforeAMark };
  struct Case {
    const char* what;
    When when;
    bool swaps;
  };
  const Case cases[] = {
      {"after the folder above was listed", When::AfterTheListingAbove, true},
      {"once the folder is entered", When::OnceEntered, false},
      {"right before a file of it is marked", When::RightBeforeAMark, false},
  };
  for (const Case& c : cases) {
    Scratch s;
    s.write("Temp\\build\\dir\\old.tmp");
    s.write("Temp\\build\\top.tmp");
    s.write("elsewhere\\behind.txt", "precious");
    DocumentedWindows windows;
    const std::string dir = s.path("Temp\\build\\dir");
    bool swapped = false;
    DWORD refusal = 0;
    auto swap = [&] {
      if (swapped || refusal) return;
      if (!MoveFileExW(test::to_wide(dir).c_str(), test::to_wide(dir + "-away").c_str(), 0)) {
        refusal = GetLastError();
        return;
      }
      // In its place, a junction to elsewhere\ (the stand-in's: the folder it names).
      swapped = MoveFileExW(test::to_wide(s.path("elsewhere")).c_str(), test::to_wide(dir).c_str(), 0) != 0;
      windows.junction(dir);
    };
    test::HeldWalk walk;
    if (c.when == When::AfterTheListingAbove) {
      walk.listed = [&](const std::string& path) {
        if (path == s.path("Temp\\build")) swap();
      };
    } else if (c.when == When::OnceEntered) {
      walk.entered = [&](const std::string& path) {
        if (path == dir) swap();
      };
    } else {
      win32::set_before_delete_hook([&](const std::string& path) {
        if (winpath::file_name(path) == "old.tmp") swap();
      });
    }
    auto root = fs().open_folder(s.path("Temp"));
    ASSERT_TRUE(root.ok()) << c.what;
    walk.run(**root, s.path("Temp"));
    win32::set_before_delete_hook(nullptr);
    EXPECT_EQ(swapped, c.swaps) << c.what;
    if (c.swaps) {
      ASSERT_EQ(walk.refused.size(), 1u) << c.what;
      EXPECT_EQ(walk.refused[0].first, dir) << c.what;
      EXPECT_EQ(walk.refused[0].second, winerr::kCantAccessFile) << c.what;
      EXPECT_TRUE(test::exists(dir + "\\behind.txt")) << c.what;
      EXPECT_TRUE(s.exists("Temp\\build\\dir-away\\old.tmp")) << c.what;
    } else {
      EXPECT_EQ(refusal, static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << c.what;
      EXPECT_TRUE(walk.refused.empty()) << c.what << ": " << walk.refused.front().first;
      EXPECT_FALSE(s.exists("Temp\\build")) << c.what;
      EXPECT_TRUE(s.exists("elsewhere\\behind.txt")) << c.what;
    }
    EXPECT_FALSE(s.exists("Temp\\build\\top.tmp")) << c.what;
  }
}

// On ReFS and Dev Drive only FILE_ID_INFO's 128-bit id is unique; the 64-bit index of
// BY_HANDLE_FILE_INFORMATION may be shared by two files.
TEST(DocumentedDeletes, FilesThatShareA64BitIndexKeepTheirOwnIdentity) {
  Scratch s;
  s.write("one.bin", "same");
  s.write("two.bin", "same");
  DocumentedWindows windows;
  windows.share_file_index({s.path("one.bin"), s.path("two.bin")});
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  HANDLE ha = CreateFileW(test::to_wide(s.path("one.bin")).c_str(), FILE_READ_ATTRIBUTES, 7, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE hb = CreateFileW(test::to_wide(s.path("two.bin")).c_str(), FILE_READ_ATTRIBUTES, 7, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_TRUE(win32::calls().getByHandle(ha, &a) && win32::calls().getByHandle(hb, &b));
  CloseHandle(ha);
  CloseHandle(hb);
  ASSERT_EQ(a.nFileIndexLow, b.nFileIndexLow);
  EXPECT_NE(*fs().file_id(s.path("one.bin")), *fs().file_id(s.path("two.bin")));
  EXPECT_EQ(*fs().file_id(s.path("one.bin")), *fs().file_id(s.path("one.bin")));
  EXPECT_TRUE(fs().delete_file(s.path("two.bin")).ok());
}

// On a mapped network drive the final path of what is opened is "\\?\UNC\server\share\…",
// on a SUBST drive the folder of the other drive: the entry cannot be checked as the one
// asked for, and the delete is refused in words.
TEST(DocumentedDeletes, DrivesThatStandForSomethingElseAreRefusedInWords) {
  Scratch s;
  s.write("file.tmp");
  struct Case {
    const char* what;
    UINT type;
    std::wstring device;
  };
  const Case cases[] = {
      {"a mapped network drive", DRIVE_REMOTE, L""},
      {"a SUBST drive", DRIVE_FIXED, L"\\??\\D:\\real-folder"},
  };
  for (const Case& c : cases) {
    DocumentedWindows windows;
    windows.drive_type("C:\\", c.type);
    if (!c.device.empty()) windows.dos_device("C:", c.device);
    const auto r = fs().delete_file(s.path("file.tmp"));
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().code, winerr::kNotSupported) << c.what;
    EXPECT_NE(r.error().message.find("网络驱动器"), std::string::npos) << c.what << ": " << r.error().message;
    EXPECT_TRUE(s.exists("file.tmp")) << c.what;
  }
}

// NTFS names are UTF-16 and may hold an unpaired surrogate, which a UTF-8 text reads as
// U+FFFD: such a name, or a sibling really spelled with U+FFFD, is refused rather than
// reported missing or deleted in the other's place.
TEST(DocumentedDeletes, ANameWithAnUnpairedSurrogateIsNeitherMissedNorMistakenForItsSibling) {
  Scratch s;
  const std::wstring lone = test::to_wide(s.root()) + L"\\a\xD800" L"b.txt";
  HANDLE h = CreateFileW(lone.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) GTEST_SKIP() << "the file system refuses such a name";
  CloseHandle(h);
  const std::string read = s.path("a\uFFFDb.txt");
  // Alone: refused by name, not "not found".
  auto r = fs().delete_file(read);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, winerr::kInvalidName);
  // With a sibling spelled with U+FFFD: neither goes.
  s.write("a\uFFFDb.txt");
  r = fs().delete_file(read);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, winerr::kInvalidName);
  EXPECT_TRUE(s.exists("a\uFFFDb.txt"));
  EXPECT_NE(GetFileAttributesW(lone.c_str()), INVALID_FILE_ATTRIBUTES);
  // A plain sibling of them is deleted as before.
  s.write("plain.txt");
  EXPECT_TRUE(fs().delete_file(s.path("plain.txt")).ok());
  DeleteFileW(lone.c_str());
}

// SHCreateItemFromParsingName parses no "\\?\" path (E_INVALIDARG); and the recycle bin
// does not take every file: where it would not, a silent shell operation deletes the file
// for good. The bin's answer for the drive (SHQueryRecycleBinW), the NoRecycleFiles
// policy, the drive's NukeOnDelete and MaxCapacity (MiB), its type and the path's length
// decide before the shell gets the file.
TEST(DocumentedRecycling, AFileTheBinCannotTakeIsNeverHandedToTheShell) {
  Scratch s;
  s.write("big.bin", std::string(2 * 1024 * 1024, 'x'));
  std::string deep = s.root();
  while (deep.size() < 300) deep += "\\deeper-folder-name";
  ASSERT_TRUE(fs().create_dirs(deep).ok());
  ASSERT_TRUE(fs().write_file(deep + "\\long.bin", "x", false).ok());
  // Paths of exactly the longest length the bin records (MAX_PATH - 1), and one more.
  const std::string edge = s.path("edge");
  ASSERT_TRUE(fs().create_dirs(edge).ok());
  const std::string longest = edge + "\\" + std::string(MAX_PATH - 1 - edge.size() - 1, 'n');
  ASSERT_TRUE(fs().write_file(longest, "x", false).ok());
  ASSERT_TRUE(fs().write_file(longest + "x", "x", false).ok());
  const std::wstring policies = L"\\Policies\\Explorer";
  const std::wstring volume = L"\\BitBucket\\Volume\\{*}";
  struct Case {
    const char* what;
    std::function<void(DocumentedWindows&)> set;
    std::string path;
  };
  const Case cases[] = {
      {"a drive without a bin", [](DocumentedWindows& w) { w.bin_fails("C:\\", E_FAIL); }, s.path("big.bin")},
      {"recycling off by policy (user)",
       [&](DocumentedWindows& w) { w.registry_dword(HKEY_CURRENT_USER, policies, L"NoRecycleFiles", 1); },
       s.path("big.bin")},
      {"recycling off by policy (machine)",
       [&](DocumentedWindows& w) { w.registry_dword(HKEY_LOCAL_MACHINE, policies, L"NoRecycleFiles", 1); },
       s.path("big.bin")},
      {"the drive deletes at once",
       [&](DocumentedWindows& w) { w.registry_dword(HKEY_CURRENT_USER, volume, L"NukeOnDelete", 1); },
       s.path("big.bin")},
      {"larger than the bin",
       [&](DocumentedWindows& w) { w.registry_dword(HKEY_CURRENT_USER, volume, L"MaxCapacity", 1); },
       s.path("big.bin")},
      {"larger than the bin's default size, none set",
       [](DocumentedWindows& w) { w.volume_bytes("C:\\", 16ull << 20); }, s.path("big.bin")},
      {"a volume that holds nothing for this user, none set",
       [](DocumentedWindows& w) { w.volume_bytes("C:\\", 0); }, s.path("big.bin")},
      {"a removable drive", [](DocumentedWindows& w) { w.drive_type("C:\\", DRIVE_REMOVABLE); }, s.path("big.bin")},
      {"a network drive", [](DocumentedWindows& w) { w.drive_type("C:\\", DRIVE_REMOTE); }, s.path("big.bin")},
      {"a SUBST drive", [](DocumentedWindows& w) { w.dos_device("C:", L"\\??\\D:\\folder"); }, s.path("big.bin")},
      {"a path longer than the bin records", [](DocumentedWindows&) {}, deep + "\\long.bin"},
      {"a path one past the longest the bin records", [](DocumentedWindows&) {}, longest + "x"},
  };
  for (const Case& c : cases) {
    DocumentedWindows windows;
    c.set(windows);
    const RecycleOutcome r = shell().move_to_recycle_bin(c.path);
    EXPECT_TRUE(r.unavailable) << c.what;
    EXPECT_FALSE(r.recycled) << c.what;
    EXPECT_TRUE(windows.parsed().empty()) << c.what;
    EXPECT_TRUE(test::exists(c.path)) << c.what;
  }
  // A file the bin takes goes to the shell as a plain drive path, and to the bin: the
  // longest path it records, a file within its default size, a file within the size set.
  struct Taken {
    const char* what;
    std::function<void(DocumentedWindows&)> set;
    std::string path;
  };
  const Taken taken[] = {
      {"the longest path the bin records", [](DocumentedWindows&) {}, longest},
      {"within the bin's default size, none set", [](DocumentedWindows& w) { w.volume_bytes("C:\\", 32ull << 20); },
       s.path("big.bin")},
  };
  for (const Taken& c : taken) {
    DocumentedWindows windows;
    c.set(windows);
    const RecycleOutcome r = shell().move_to_recycle_bin(c.path);
    EXPECT_FALSE(r.unavailable) << c.what;
    EXPECT_TRUE(r.recycled) << c.what << ": " << r.errorCode;
    ASSERT_EQ(windows.parsed().size(), 1u) << c.what;
    EXPECT_EQ(windows.parsed()[0], test::to_wide(c.path).substr(4)) << c.what;
    EXPECT_FALSE(test::exists(c.path)) << c.what;
    EXPECT_TRUE(windows.destroyed().empty()) << c.what;
  }
}

// Windows' default size of a bin none was set for: a tenth of the first 40 GiB of what
// the volume holds for the user and a twentieth of the rest (observed behaviour).
TEST(DocumentedRecycling, TheBinsDefaultSizeIsATenthOfTheFirst40GiBAndATwentiethOfTheRest) {
  constexpr uint64_t GiB = 1ull << 30;
  struct Case {
    uint64_t volume, bin;
  };
  const Case cases[] = {
      {0, 0}, {20ull << 20, 2ull << 20}, {40 * GiB, 4 * GiB}, {100 * GiB, 4 * GiB + 3 * GiB}, {1024 * GiB, 4 * GiB + 984 * GiB / 20},
  };
  for (const Case& c : cases) EXPECT_EQ(win32::default_bin_capacity(c.volume), c.bin) << c.volume;
}

// FOF_NO_UI answers "Yes to All" (FOF_NOCONFIRMATION): the operation asks nothing, not
// even "delete it for good?" (no FOF_WANTNUKEWARNING, whose box a Yes would answer by
// destroying the file), and should the shell still delete for good what was to be
// recycled (a bin it finds smaller than its settings say, a file grown since), the sink
// refuses that item in PreDeleteItem. The operation's owner is the program's window.
TEST(DocumentedRecycling, NothingIsDeletedForGoodWhenTheShellCannotRecycleIt) {
  Scratch s;
  s.write("fits.bin", std::string(1024, 'f'));
  s.write("too-big.bin", std::string(4096, 'b'));
  DocumentedWindows windows;
  windows.shell_bin_capacity(2048);
  const HWND owner = GetDesktopWindow();  // a window that is there, standing for the program's
  win32::set_shell_owner_window(owner);
  const RecycleOutcome fits = shell().move_to_recycle_bin(s.path("fits.bin"));
  EXPECT_TRUE(fits.recycled);
  EXPECT_FALSE(s.exists("fits.bin"));
  EXPECT_EQ(windows.recycled(), std::vector<std::wstring>{test::to_wide(s.path("fits.bin")).substr(4)});

  const RecycleOutcome big = shell().move_to_recycle_bin(s.path("too-big.bin"));
  win32::set_shell_owner_window(nullptr);
  EXPECT_TRUE(big.unavailable);
  EXPECT_FALSE(big.recycled);
  EXPECT_TRUE(s.exists("too-big.bin"));
  EXPECT_EQ(windows.nuke_warnings(), 0) << "the user is never asked to delete for good";
  EXPECT_TRUE(windows.destroyed().empty());
  ASSERT_EQ(windows.operation_flags().size(), 2u);
  for (DWORD flags : windows.operation_flags()) {
    EXPECT_EQ(flags & FOF_WANTNUKEWARNING, 0u);
    EXPECT_EQ(flags & FOF_NO_UI, static_cast<DWORD>(FOF_NO_UI));
    EXPECT_EQ(flags & FOFX_RECYCLEONDELETE, static_cast<DWORD>(FOFX_RECYCLEONDELETE));
  }
  EXPECT_EQ(windows.operation_owners(), (std::vector<HWND>{owner, owner}));
}

// A close stops a recycle: one asked once the program is closing is not begun, and one
// under way stops at its next step (its sink answers PreDeleteItem with an error, which
// cancels the operation); the file stays where it was, nothing is destroyed.
TEST(DocumentedRecycling, AClosePutsAnEndToTheRecycle) {
  Scratch s;
  s.write("under-way.tmp");
  s.write("later.tmp");
  DocumentedWindows windows;
  windows.on_parse([] { win32::set_closing(true); });  // the window closes while the shell parses
  const RecycleOutcome underWay = shell().move_to_recycle_bin(s.path("under-way.tmp"));
  windows.on_parse(nullptr);
  const RecycleOutcome later = shell().move_to_recycle_bin(s.path("later.tmp"));
  win32::set_closing(false);
  EXPECT_TRUE(underWay.aborted);
  EXPECT_FALSE(underWay.recycled);
  EXPECT_TRUE(later.aborted);
  EXPECT_EQ(windows.operation_flags().size(), 1u) << "the later one never reached the shell";
  EXPECT_TRUE(s.exists("under-way.tmp"));
  EXPECT_TRUE(s.exists("later.tmp"));
  EXPECT_TRUE(windows.recycled().empty());
  EXPECT_TRUE(windows.destroyed().empty());
}

// The shell's operation object may hold its progress sink until it is itself released,
// after the call that made it has returned: the sink lives as long as a reference does.
TEST(DocumentedRecycling, TheProgressSinkOutlivesTheCallUntilTheOperationLetsItGo) {
  Scratch s;
  s.write("one.tmp");
  DocumentedWindows windows;
  ASSERT_TRUE(shell().move_to_recycle_bin(s.path("one.tmp")).recycled);
  EXPECT_EQ(windows.release_operations(), std::vector<ULONG>{0});
}

// IFileOperation works only on a single-threaded apartment. A thread of the multithreaded
// one is refused in a named outcome before the shell is asked; a thread in a
// single-threaded apartment (as the window's recycling worker) or without COM recycles.
TEST(DocumentedRecycling, OnlyASingleThreadedApartmentRecycles) {
  Scratch s;
  struct Case {
    const char* what;
    std::optional<DWORD> apartment;
    bool recycled;
  };
  const Case cases[] = {
      {"the multithreaded apartment", COINIT_MULTITHREADED, false},
      {"a single-threaded apartment", COINIT_APARTMENTTHREADED, true},
      {"a thread without COM", std::nullopt, true},
  };
  for (const Case& c : cases) {
    s.write("item.tmp");
    DocumentedWindows windows;
    RecycleOutcome r;
    std::thread worker([&] {
      const HRESULT joined = c.apartment ? CoInitializeEx(nullptr, *c.apartment) : E_FAIL;
      r = shell().move_to_recycle_bin(s.path("item.tmp"));
      if (SUCCEEDED(joined)) CoUninitialize();
    });
    worker.join();
    EXPECT_EQ(r.recycled, c.recycled) << c.what;
    EXPECT_EQ(s.exists("item.tmp"), !c.recycled) << c.what;
    EXPECT_EQ(windows.operations_made(), c.recycled ? 1 : 0) << c.what;
    if (!c.recycled) {
      EXPECT_EQ(r.errorCode, kRecycleNeedsSingleThreadedApartment) << c.what;
    }
  }
}

// Recycling goes by path: a folder of it swapped for a junction between the checks and
// the shell's operation would lead the shell elsewhere. While the shell has the path,
// every folder of it is held so that it cannot be renamed (ERROR_SHARING_VIOLATION).
TEST(DocumentedRecycling, NoFolderOfTheRecycledPathCanBeSwappedWhileTheShellHasIt) {
  Scratch s;
  s.write("Videos\\2023\\big.mkv");
  DocumentedWindows windows;
  std::vector<DWORD> errors;
  windows.on_parse([&] {
    for (const char* folder : {"Videos", "Videos\\2023"}) {
      const std::wstring from = test::to_wide(s.path(folder)), to = from + L"-away";
      if (MoveFileExW(from.c_str(), to.c_str(), 0)) {
        errors.push_back(0);
        MoveFileExW(to.c_str(), from.c_str(), 0);
      } else {
        errors.push_back(GetLastError());
      }
    }
  });
  (void)shell().move_to_recycle_bin(s.path("Videos\\2023\\big.mkv"));
  ASSERT_EQ(windows.parsed().size(), 1u);
  EXPECT_EQ(errors, std::vector<DWORD>(2, ERROR_SHARING_VIOLATION));
}

// SHEmptyRecycleBinW answers an error when the bin holds nothing already (Wine answers
// S_OK); an empty bin is emptied, a bin that will not empty is a failure.
TEST(DocumentedRecycling, AnEmptyBinIsNoFailureToEmptyIt) {
  {
    DocumentedWindows windows;
    windows.bin_items("C:\\", 0);
    EXPECT_GE(shell().empty_recycle_bin("C:\\"), 0);
  }
  DocumentedWindows windows;
  windows.bin_items("C:\\", 3);
  EXPECT_LT(shell().empty_recycle_bin("C:\\"), 0);
  EXPECT_EQ(windows.empty_calls(), 1);
}

// A standard user's elevation prompt asks for an administrator's name and password, and
// the copy it starts runs as that administrator (its token's TokenUser), while the
// session it runs in is still the signed-in user's (WTSQuerySessionInformationW). The
// desktop shell's own token cannot be read from that copy (another account's process
// needs SeDebugPrivilege), so the session is asked; an elevated copy that cannot tell
// counts as another account's and refuses the per-user commands.
TEST(DocumentedElevation, ACopyRunningAsAnotherAccountThanTheDesktopsKnowsIt) {
  const std::wstring user = L"S-1-5-21-7-7-7-1001", admin = L"S-1-5-21-7-7-7-500";
  struct Case {
    const char* what;
    std::optional<std::wstring> own, desktop;
    std::optional<bool> elevated;
    bool other;
  };
  const Case cases[] = {
      {"elevated as the same user", user, user, true, false},
      {"elevated with another account's credentials", admin, user, true, true},
      {"not elevated, as the desktop's user", user, user, false, false},
      {"elevated, the desktop's user unreadable", admin, std::nullopt, true, true},
      {"elevated, its own user unreadable", std::nullopt, user, true, true},
      {"not elevated, the desktop's user unreadable", user, std::nullopt, false, false},
      {"nothing readable", std::nullopt, std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    DocumentedWindows windows;
    windows.users(c.own, c.desktop, c.elevated);
    EXPECT_EQ(shell().runs_as_other_user(), c.other) << c.what;
  }
  // The Wine machine itself: the test runs as the user of its session.
  ASSERT_TRUE(win32::calls().desktopUser()) << "the session's user cannot be read";
  EXPECT_EQ(win32::calls().desktopUser(), win32::calls().processUser());
  EXPECT_FALSE(shell().runs_as_other_user());
}

// QueryFullProcessImageNameW fails with ERROR_INSUFFICIENT_BUFFER when the path does not
// fit and answers the path's length without its NUL; a process that the limited query may
// not open (a protected one) is still listed, by its name alone.
TEST(DocumentedProcesses, ImagePathsLongerThanMaxPathAndProcessesThatCannotBeOpened) {
  const DWORD self = GetCurrentProcessId();
  const std::wstring longPath = L"C:\\" + std::wstring(300, L'a') + L"\\velundra_win32_tests.exe";
  win32::Calls c = win32::system_calls();
  const auto realOpen = c.openProcessLimited;
  int asked = 0;
  c.openProcessLimited = [realOpen, self](DWORD processId) -> HANDLE {
    if (processId != self) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    return realOpen(processId);
  };
  c.processImageName = [&longPath, &asked](HANDLE, wchar_t* name, DWORD* size) -> BOOL {
    ++asked;
    if (*size <= longPath.size()) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    std::copy(longPath.begin(), longPath.end(), name);
    name[longPath.size()] = L'\0';
    *size = static_cast<DWORD>(longPath.size());
    return TRUE;
  };
  win32::install_calls(c);
  const auto processes = system().running_processes();
  win32::install_calls(std::nullopt);
  size_t withPath = 0, others = 0;
  for (const RunningProcess& p : processes) {
    if (p.imagePath) {
      ++withPath;
      EXPECT_EQ(*p.imagePath, win32::narrow(longPath));
    } else {
      ++others;
      EXPECT_FALSE(p.name.empty());
    }
  }
  EXPECT_EQ(withPath, 1u);
  EXPECT_GE(others, 1u);  // the Wine machine's own services run beside the tests
  EXPECT_EQ(asked, 2);    // once with MAX_PATH, once with room for the whole path
}

// A name that may be read two ways (U+FFFD) is checked against the whole listing of its
// folder; a listing that cannot be read tells nothing, and the delete is refused rather
// than guessed. A name that needs no such check is deleted as before.
TEST(DocumentedDeletes, ANameThatCannotBeCheckedAgainstTheListingIsRefused) {
  Scratch s;
  s.write("a\uFFFDb.txt");
  s.write("plain.txt");
  auto held = fs().open_folder(s.root());
  ASSERT_TRUE(held.ok()) << held.error().text();
  win32::Calls c = win32::system_calls();
  const auto real = c.openRelative;
  c.openRelative = [real](HANDLE root, const std::wstring& name, DWORD access, DWORD share, DWORD options, HANDLE* out) {
    if (name.empty() && (access & FILE_LIST_DIRECTORY)) {
      *out = nullptr;
      return static_cast<DWORD>(ERROR_ACCESS_DENIED);
    }
    return real(root, name, access, share, options, out);
  };
  win32::install_calls(c);
  const auto ambiguous = (*held)->delete_child_file("a\uFFFDb.txt");
  const auto plain = (*held)->delete_child_file("plain.txt");
  win32::install_calls(std::nullopt);
  EXPECT_EQ(error_code(ambiguous), winerr::kInvalidName);
  EXPECT_TRUE(s.exists("a\uFFFDb.txt"));
  EXPECT_TRUE(plain.ok()) << plain.error().text();
}

// The classic mark of a read-only file needs its read-only attribute cleared first (the
// file system refuses to mark it otherwise, STATUS_CANNOT_DELETE). When the entry is found
// moved after the mark, the mark is taken back, and so is the cleared attribute: the file
// is left as it was found.
TEST(DocumentedDeletes, AMarkTakenBackRestoresTheReadOnlyAttributeItCleared) {
  Scratch s;
  s.write("ro.tmp");
  const std::wstring file = test::to_wide(s.path("ro.tmp"));
  const std::wstring moved = test::to_wide(s.path("moved.tmp"));
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  win32::Calls c = win32::system_calls();
  const auto real = c.setInformation;
  bool movedAway = false;
  c.setInformation = [&, real](HANDLE h, FILE_INFO_BY_HANDLE_CLASS what, void* data, DWORD size) -> BOOL {
    if (what == static_cast<FILE_INFO_BY_HANDLE_CLASS>(21)) {  // FileDispositionInfoEx: none here
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (what != FileDispositionInfo || !static_cast<FILE_DISPOSITION_INFO*>(data)->DeleteFile) {
      return real(h, what, data, size);
    }
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) && (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (!real(h, what, data, size)) return FALSE;
    // The file moves right after it was marked (here through the marking handle itself,
    // whose final path Wine then reports anew).
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + moved.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(moved.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, moved.c_str(), moved.size() * sizeof(wchar_t));
    movedAway = real(h, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != 0;
    return TRUE;
  };
  win32::install_calls(c);
  // A delete by path checks its entry after the mark (a held folder's delete pins the
  // entry, so that nothing else can move it).
  const auto r = fs().delete_file(s.path("ro.tmp"));
  win32::install_calls(std::nullopt);
  if (!movedAway) GTEST_SKIP() << "this system does not move a file marked for deletion";
  EXPECT_EQ(error_code(r), winerr::kCantAccessFile);
  const DWORD attributes = GetFileAttributesW(moved.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << "the file was kept";
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY) << "its read-only attribute is back";
  SetFileAttributesW(moved.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The owner and list the folder for the machine's records is made with, and others that a
// user could have left at its name (%ProgramData% gives the creator of a folder full control).
constexpr const wchar_t* kAdminOnlySddl = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
constexpr const wchar_t* kUsersSddl = L"O:S-1-5-21-7-7-7-1001D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// A user who makes the administrators' folder before the program does keeps a handle with
// the rights its creator had, which no later change of its list takes away: such a folder
// is never taken over, even once its list is the administrators' (its owner tells), nor
// one whose list lets Users write; what lies in it is never trusted.
// The administrators' own folder whose list lets Users write is told as a folder with the
// wrong rights, not as another account's.
TEST(DocumentedAdminFolder, AFolderThatAnotherAccountMadeFirstIsRefused) {
  struct Case {
    const char* what;
    const wchar_t* sddl;
    bool used;
    DWORD refusal;
  };
  const Case cases[] = {
      {"made by a user, its list made the administrators' afterwards", kUsersSddl, false, ERROR_INVALID_OWNER},
      {"the administrators', a list that lets Users write", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;BU)", false,
       ERROR_INVALID_ACL},
      {"the administrators', with no list at all", L"O:BA", false, ERROR_INVALID_ACL},
      {"the administrators' with their list", kAdminOnlySddl, true, 0},
  };
  for (const Case& c : cases) {
    Scratch s;
    s.write("ProgramData\\com.velundra.cleaner\\startup-backups.json", "{\"entries\": []}");
    const std::string folder = s.path("ProgramData\\com.velundra.cleaner");
    const std::string file = folder + "\\startup-backups.json";
    DocumentedWindows windows;
    windows.security(folder, c.sddl);
    windows.security(file, kAdminOnlySddl);
    auto made = fs().make_admin_only_dir(folder);
    EXPECT_EQ(error_code(made), static_cast<uint32_t>(c.refusal)) << c.what;
    auto read = fs().read_admin_only_file(file, 1 << 20);
    ASSERT_TRUE(read.ok()) << c.what << ": " << read.error().text();
    EXPECT_EQ(read->trusted, c.used) << c.what;
  }
}

// Whether the list of the object at `path`, as GetSecurityInfo reads it through its
// handle, has any entry for Users.
bool lets_users_in(const std::string& path) {
  HANDLE h = CreateFileW(test::to_wide(path).c_str(), READ_CONTROL, 7, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD got = win32::calls().getSecurityInfo(h, &owner, &dacl, &sd);
  CloseHandle(h);
  if (got != ERROR_SUCCESS) throw std::runtime_error("no security of " + path);
  bool users = !dacl;
  ACL_SIZE_INFORMATION info{};
  if (dacl && GetAclInformation(dacl, &info, sizeof info, AclSizeInformation)) {
    for (DWORD i = 0; i < info.AceCount; ++i) {
      void* ace = nullptr;
      if (GetAce(dacl, i, &ace) && static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE &&
          IsWellKnownSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, WinBuiltinUsersSid)) {
        users = true;
      }
    }
  }
  LocalFree(sd);
  return users;
}

// A records folder an earlier copy made lets Users read what lies in it (its entry reaches
// the files): any user may hold the records or their lock open sharing nothing, and read
// them. Records made by a copy whose token's default owner was the administrator's own
// account are owned by that account. An elevated copy gives both, through their handles,
// the program's owner and protected list, and keeps the records; a copy that is not
// elevated changes nothing, trusts nothing, and tells that an administrator must start
// the program (the records are hidden, not absent).
TEST(DocumentedAdminFolder, AnEarlierCopysRecordsAreProtectedAgainByAnElevatedCopy) {
  const std::wstring admin = L"S-1-5-21-7-7-7-500";
  const std::wstring user = L"S-1-5-21-7-7-7-1001";
  const std::wstring adminsRecords = L"O:" + admin + L"D:(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)";
  struct Case {
    const char* what;
    std::wstring own;
    bool elevated;
  };
  const Case cases[] = {{"an elevated copy", admin, true}, {"a copy a user started", user, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    const std::string records = "ProgramData\\com.velundra.cleaner\\startup-backups.json";
    s.write(records, "{\"entries\": []}");
    s.write("ProgramData\\com.velundra.cleaner\\startup-backups.lock", "");
    const std::string folder = s.path("ProgramData\\com.velundra.cleaner");
    DocumentedWindows windows;
    windows.users(c.own, c.own, c.elevated);
    windows.security(folder, kAdminOnlySddl);
    windows.security(s.path(records), adminsRecords);
    windows.security(folder + "\\startup-backups.lock", adminsRecords);
    auto read = fs().read_admin_only_file(s.path(records), 1 << 20);
    ASSERT_TRUE(read.ok()) << read.error().text();
    EXPECT_EQ(read->bytes, "{\"entries\": []}");
    if (c.elevated) {
      EXPECT_TRUE(read->trusted) << "its records are kept and believed";
      EXPECT_FALSE(lets_users_in(s.path(records)));
      EXPECT_FALSE(lets_users_in(folder + "\\startup-backups.lock"));
      EXPECT_TRUE(fs().is_admin_only(s.path(records)).value());
      EXPECT_TRUE(fs().is_admin_only(folder).value());
      EXPECT_EQ(windows.security_of(s.path(records)).value().substr(0, 5), L"O:BAD") << "owned by Administrators";
      // The folder's Users entry no longer reaches the files.
      const std::wstring now = windows.security_of(folder).value();
      EXPECT_EQ(now.find(L"0x1200a9"), std::wstring::npos) << std::string(now.begin(), now.end());
      EXPECT_TRUE(fs().make_admin_only_dir(folder).ok());
    } else {
      EXPECT_FALSE(read->trusted);
      EXPECT_TRUE(read->repairable) << "an administrator who starts it once puts it right";
      EXPECT_EQ(windows.security_of(folder), std::optional<std::wstring>(kAdminOnlySddl)) << "nothing is changed";
      EXPECT_EQ(windows.security_of(s.path(records)), std::optional<std::wstring>(adminsRecords));
    }
  }
}

// Records of another account, or whose list lets others change them, are never protected
// again: what they hold is not believed, elevated or not.
TEST(DocumentedAdminFolder, RecordsOthersMayHaveChangedAreNeverProtectedAgain) {
  const std::wstring admin = L"S-1-5-21-7-7-7-500";
  const std::wstring records[] = {
      L"O:S-1-5-21-7-7-7-1001D:P(A;;FA;;;SY)(A;;FA;;;BA)",
      L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;BU)",
  };
  for (const std::wstring& sddl : records) {
    Scratch s;
    s.write("ProgramData\\com.velundra.cleaner\\startup-backups.json", "{\"entries\": []}");
    const std::string folder = s.path("ProgramData\\com.velundra.cleaner");
    const std::string file = folder + "\\startup-backups.json";
    DocumentedWindows windows;
    windows.users(admin, admin, true);
    windows.security(folder, win32::kAdminOnlyFolderSddl);
    windows.security(file, sddl);
    auto read = fs().read_admin_only_file(file, 1 << 20);
    ASSERT_TRUE(read.ok()) << read.error().text();
    EXPECT_FALSE(read->trusted);
    EXPECT_FALSE(read->repairable);
    EXPECT_EQ(windows.security_of(file), std::optional<std::wstring>(sddl));
  }
}

// A new file's owner is the token's default owner unless it is given one ("Owner of a New
// Object"), and that may be the administrator's own account: the records and their lock
// in the administrators' folder are made with owner Administrators and their list alone,
// so the program's own file passes its check and no user may open either. Elsewhere a
// file is made as the system makes it.
TEST(DocumentedAdminFolder, FilesMadeInTheFolderAreTheAdministratorsWhateverTheTokensDefaultOwner) {
  Scratch s;
  s.mkdir("admin");
  s.mkdir("user");
  const std::string folder = s.path("admin");
  DocumentedWindows windows;
  windows.default_owner(L"S-1-5-21-7-7-7-500");
  windows.security(folder, kAdminOnlySddl);
  windows.security(s.path("user"), L"O:S-1-5-21-7-7-7-1001D:P(A;OICI;FA;;;S-1-5-21-7-7-7-1001)");
  const std::string records = folder + "\\startup-backups.json";
  ASSERT_TRUE(write_data_file_bytes(records, "{\"entries\": []}").ok());
  auto read = fs().read_admin_only_file(records, 1 << 20);
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_TRUE(read->trusted) << "the program's own records pass their check";
  EXPECT_FALSE(lets_users_in(records));
  {
    auto lock = fs().lock_file(folder + "\\startup-backups.lock", std::chrono::milliseconds(100));
    ASSERT_TRUE(lock.ok()) << lock.error().text();
  }
  EXPECT_TRUE(fs().is_admin_only(folder + "\\startup-backups.lock").value());
  EXPECT_FALSE(lets_users_in(folder + "\\startup-backups.lock"));
  // A file of the user's folder keeps the owner the token gives it.
  ASSERT_TRUE(fs().write_new_file(s.path("user\\notes.json"), "{}", false).ok());
  EXPECT_FALSE(fs().is_admin_only(s.path("user\\notes.json")).value());
}

// The records file is opened once, judged by the owner and list of that handle and read
// through it: a file put at its name after the check is not what is read, nobody writes
// it while it is held, and a file at the name that is not the administrators' is judged
// as it is, whatever is there by the time of the read.
TEST(DocumentedAdminFolder, ARecordsFileIsJudgedAndReadThroughItsOwnHandle) {
  Scratch s;
  s.write("admin\\startup-backups.json", "theirs");
  s.write("hostile.json", "the user's");
  const std::string folder = s.path("admin");
  const std::string file = folder + "\\startup-backups.json";
  const std::string hostile = s.path("hostile.json");
  DocumentedWindows windows;
  windows.security(folder, kAdminOnlySddl);
  windows.security(file, kAdminOnlySddl);
  windows.security(hostile, kUsersSddl);
  // A copy that is not elevated, which protects nothing again: the reads of owners and
  // lists below are the check's alone.
  windows.users(L"S-1-5-21-7-7-7-500", L"S-1-5-21-7-7-7-500", false);
  int reads = 0;
  DWORD writeError = 0;
  windows.on_security_read([&](const std::wstring&) {
    // The second read is the file's: the check is done, the bytes are still to be read.
    if (++reads != 2) return;
    HANDLE w = CreateFileW(test::to_wide(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    writeError = w == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
    // A user's file put at the name (Windows may refuse the rename of a file held open).
    CopyFileW(test::to_wide(hostile).c_str(), test::to_wide(s.path("hostile copy.json")).c_str(), FALSE);
    MoveFileExW(test::to_wide(s.path("hostile copy.json")).c_str(), test::to_wide(file).c_str(), MOVEFILE_REPLACE_EXISTING);
  });
  auto read = fs().read_admin_only_file(file, 1 << 20);
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(read->bytes, "theirs");
  EXPECT_TRUE(read->trusted);
  EXPECT_EQ(writeError, static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << "written while it was held";
  // The user's file at the name is judged by its own handle.
  windows.on_security_read(nullptr);
  ASSERT_TRUE(MoveFileExW(test::to_wide(hostile).c_str(), test::to_wide(file).c_str(), MOVEFILE_REPLACE_EXISTING));
  auto now = fs().read_admin_only_file(file, 1 << 20);
  ASSERT_TRUE(now.ok()) << now.error().text();
  EXPECT_EQ(now->bytes, "the user's");
  EXPECT_FALSE(now->trusted);
  // A folder, a file too long, a missing file.
  EXPECT_EQ(error_code(fs().read_admin_only_file(folder + "\\missing.json", 100)), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  s.mkdir("admin\\sub");
  EXPECT_EQ(error_code(fs().read_admin_only_file(folder + "\\sub", 100)), static_cast<uint32_t>(ERROR_CANT_ACCESS_FILE));
  EXPECT_EQ(error_code(fs().read_admin_only_file(file, 2)), static_cast<uint32_t>(ERROR_FILE_TOO_LARGE));
}

// Every call asks whether this copy runs as another account; the answer cannot change
// while the process lives, and it is worked out once: asked again, the system is not, and
// an answer the system would give later does not move it.
TEST(DocumentedElevation, TheOtherAccountAnswerIsWorkedOutOncePerProcess) {
  const std::wstring user = L"S-1-5-21-7-7-7-1001", admin = L"S-1-5-21-7-7-7-500";
  DocumentedWindows windows;
  windows.users(admin, user, true);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(shell().runs_as_other_user());
  EXPECT_EQ(windows.user_queries(), 1);
  windows.users(user, user, true);
  EXPECT_TRUE(shell().runs_as_other_user());
  EXPECT_EQ(windows.user_queries(), 1);
}

// ShellExecuteEx sets hInstApp to the SE_ERR_ code that best fits, which for a declined
// elevation prompt is SE_ERR_ACCESSDENIED like most failures; GetLastError tells
// ERROR_CANCELLED.
TEST(DocumentedElevation, ADeclinedPromptIsToldByTheExtendedErrorBeforeTheShellsCode) {
  Scratch s;
  DocumentedWindows windows;
  windows.decline_elevation();
  EXPECT_EQ(shell().execute("runas", s.path("setup.exe"), std::string("/S")), kExecuteDeclined);
  // Every other failure keeps the shell's code: a program that is not there.
  EXPECT_EQ(shell().execute("open", s.path("missing.exe"), std::nullopt), SE_ERR_FNF);
}

// A child whose exit code cannot be read (GetExitCodeProcess fails) has no exit code: the
// run fails (which running PowerShell reports as shell_unavailable), rather than pass
// for an exit code of 0.
TEST(DocumentedChildProcess, AnExitCodeThatCannotBeReadFailsTheRun) {
  {
    DocumentedWindows windows;
    auto r = child().run(VELUNDRA_TEST_CHILD, {"env", "PATH"}, {});
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->exitCode, 0);
  }
  DocumentedWindows windows;
  windows.exit_code_fails(ERROR_ACCESS_DENIED);
  auto r = child().run(VELUNDRA_TEST_CHILD, {"env", "PATH"}, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
}

// Between the listing that judged a file and its delete, the file is made again (the old
// one gone, as a delete through a closed handle leaves it, so its index may be given
// again), rewritten, or given another last-write time: the delete, through the handle it
// opens, finds the file is not the one listed and keeps it. The file as listed goes.
TEST(DocumentedDeletes, ADeleteKeepsAFileThatChangedSinceItWasListed) {
  Scratch s;
  for (const char* name : {"same.tmp", "recreated.tmp", "rewritten.tmp", "retimed.tmp"}) {
    s.write(std::string("cache\\") + name, "0123456789");
  }
  DocumentedWindows windows;
  auto folder = fs().open_folder(s.path("cache"));
  ASSERT_TRUE(folder.ok()) << folder.error().text();
  std::vector<DirEntry> listed;
  {
    auto reader = (*folder)->list();
    ASSERT_TRUE(reader.ok());
    DirEntry e;
    while ((*reader)->next(e) == DirReader::Next::Entry) listed.push_back(e);
  }
  ASSERT_EQ(listed.size(), 4u);
  for (const DirEntry& e : listed) {
    auto id = fs().file_id(s.path("cache\\" + e.name));
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(e.fileIndex, id->index) << e.name << ": the listing gives the file's index";
  }
  const std::wstring recreated = test::to_wide(s.path("cache\\recreated.tmp"));
  ASSERT_TRUE(DeleteFileW(recreated.c_str()));
  s.write("cache\\recreated.tmp", "abcdefghij");
  s.write("cache\\rewritten.tmp", "0123456789 and more");
  {
    HANDLE h = CreateFileW(test::to_wide(s.path("cache\\retimed.tmp")).c_str(), FILE_WRITE_ATTRIBUTES, 7, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME earlier{0x12345678u, 0x01d00000u};
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &earlier));
    CloseHandle(h);
  }
  for (const DirEntry& e : listed) {
    const auto r = (*folder)->delete_child_file(e.name, &e);
    if (e.name == "same.tmp") {
      EXPECT_TRUE(r.ok()) << r.error().text();
      EXPECT_FALSE(s.exists("cache\\same.tmp"));
    } else {
      EXPECT_EQ(error_code(r), winerr::kFileInvalid) << e.name;
      EXPECT_TRUE(s.exists("cache\\" + e.name)) << e.name;
    }
  }
}

// The entries of an open folder by name; empty when it cannot be listed.
std::map<std::string, DirEntry> listing_of(OpenFolder& folder) {
  std::map<std::string, DirEntry> out;
  auto reader = folder.list();
  if (!reader.ok()) return out;
  DirEntry e;
  while ((*reader)->next(e) == DirReader::Next::Entry) out[e.name] = e;
  return out;
}

// A directory entry may show a file late: the size and times of a file with hard links
// are updated only at the link a change was made through ("Hard links and junctions"),
// and the duplicated information of a link may be updated later (MS-FSA 2.1.1.4). The
// delete compares the listed file id, which no entry gives stale, and reads the times and
// size through the handle it deletes through: an unchanged file behind a late entry goes
// where the rule still takes it as the handle reads it; one written since is kept.
TEST(DocumentedDeletes, ADeleteJudgesAFileAsItsHandleReadsItNotAsALateDirectoryEntry) {
  Scratch s;
  s.write("Documents\\twin.tmp", "0123456789");
  s.write("Temp\\same.tmp", "0123456789");
  s.write("Temp\\fresh.tmp", "written just now");
  s.write("Temp\\recreated.tmp", "0123456789");
  s.write("Temp\\retimed.tmp", "0123456789");
  const std::wstring linked = test::to_wide(s.path("Temp\\linked.tmp"));
  if (!CreateHardLinkW(linked.c_str(), test::to_wide(s.path("Documents\\twin.tmp")).c_str(), nullptr)) {
    s.write("Temp\\linked.tmp", "0123456789");  // the late entry is the stand-in's either way
  }
  FILETIME nowTime;
  GetSystemTimeAsFileTime(&nowTime);
  const uint64_t now = (static_cast<uint64_t>(nowTime.dwHighDateTime) << 32) | nowTime.dwLowDateTime;
  constexpr uint64_t kDay = 864000000000ull;
  const uint64_t old = now - 30 * kDay;
  auto set_written = [&](const char* name, uint64_t when) {
    HANDLE h = CreateFileW(test::to_wide(s.path(name)).c_str(), FILE_WRITE_ATTRIBUTES, 7, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const FILETIME t{static_cast<DWORD>(when), static_cast<DWORD>(when >> 32)};
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
    CloseHandle(h);
  };
  for (const char* name : {"Temp\\same.tmp", "Temp\\linked.tmp", "Temp\\recreated.tmp", "Temp\\retimed.tmp"}) {
    set_written(name, old);
  }
  DocumentedWindows windows;
  // The entry of the link shows an older time and length than the file has; the entry of
  // the file just written shows it as it was a month ago.
  windows.stale_listing(s.path("Temp\\linked.tmp"), old - 10 * kDay, 4);
  windows.stale_listing(s.path("Temp\\fresh.tmp"), old, 3);
  auto folder = fs().open_folder(s.path("Temp"));
  ASSERT_TRUE(folder.ok()) << folder.error().text();
  std::map<std::string, DirEntry> listed = listing_of(**folder);
  ASSERT_EQ(listed.size(), 5u);
  ASSERT_EQ(listed["linked.tmp"].info.size, 4u) << "the stand-in's late entry";
  ASSERT_EQ(listed["fresh.tmp"].info.lastWriteTime, old);
  const std::wstring recreated = test::to_wide(s.path("Temp\\recreated.tmp"));
  ASSERT_TRUE(DeleteFileW(recreated.c_str()));
  s.write("Temp\\recreated.tmp", "0123456789");
  set_written("Temp\\retimed.tmp", old - kDay);

  // The rule: files last written more than a week ago.
  std::map<std::string, DirEntry> seen;
  const OpenFolder::StillTaken byAge = [&](const DirEntry& e) {
    seen[e.name] = e;
    return e.info.lastWriteTime < now - 7 * kDay;
  };
  const OpenFolder::StillTaken always = [](const DirEntry&) { return true; };
  struct Case {
    const char* what;
    const char* name;
    const OpenFolder::StillTaken* stillTaken;
    bool goes;
  };
  const Case cases[] = {
      {"a late entry, nothing to judge it again by", "linked.tmp", nullptr, false},
      {"a file as listed", "same.tmp", &byAge, true},
      {"a file written since, behind an entry that shows it old", "fresh.tmp", &byAge, false},
      {"another file made under the name", "recreated.tmp", &always, false},
      {"a file given another time since it was listed", "retimed.tmp", &always, false},
      {"an unchanged file behind a late entry", "linked.tmp", &byAge, true},
  };
  for (const Case& c : cases) {
    DirEntry entry = listed[c.name];
    entry.name = c.name;
    const auto r = (*folder)->delete_child_file(c.name, &entry, c.stillTaken);
    EXPECT_EQ(error_code(r), c.goes ? 0u : winerr::kFileInvalid) << c.what;
    EXPECT_EQ(s.exists(std::string("Temp\\") + c.name), !c.goes) << c.what;
  }
  ASSERT_TRUE(seen.count("linked.tmp"));
  EXPECT_EQ(seen["linked.tmp"].info.size, 10u) << "judged as its handle reads it";
  EXPECT_EQ(seen["linked.tmp"].info.lastWriteTime, old);
  EXPECT_TRUE(s.exists("Documents\\twin.tmp"));
}

// What a file takes on disk comes from its listing where the file is sparse (NTFS lists a
// sparse file with FILE_ATTRIBUTE_SPARSE_FILE and the clusters it holds as its
// AllocationSize): a small sparse file counts no more than that, a large one that without
// being opened again; an ordinary file counts its length, whatever the host under Wine
// says its blocks are.
TEST(DocumentedListing, ASparseFileCountsWhatItsListingSaysItTakes) {
  constexpr uint64_t KiB = 1024, MiB = 1024 * KiB;
  Scratch s;
  s.write("Temp\\small.img", std::string(15 * MiB, '\0'));
  s.write("Temp\\large.img", std::string(20 * MiB, '\0'));
  s.write("Temp\\plain.dat", std::string(100 * KiB, 'p'));
  DocumentedWindows windows;
  windows.sparse_listing(s.path("Temp\\small.img"), 64 * KiB);
  windows.sparse_listing(s.path("Temp\\large.img"), 1 * MiB);
  auto folder = fs().open_folder(s.path("Temp"));
  ASSERT_TRUE(folder.ok()) << folder.error().text();
  std::map<std::string, DirEntry> listed = listing_of(**folder);
  ASSERT_EQ(listed.size(), 3u);
  struct Case {
    const char* name;
    std::optional<uint64_t> allocation;
    uint64_t counted;
  };
  const Case cases[] = {
      {"small.img", 64 * KiB, 64 * KiB},
      {"large.img", 1 * MiB, 1 * MiB},
      {"plain.dat", std::nullopt, 100 * KiB},
  };
  for (const Case& c : cases) {
    const DirEntry& e = listed[c.name];
    EXPECT_EQ(e.allocation, c.allocation) << c.name;
    EXPECT_EQ(measured_bytes(**folder, e), c.counted) << c.name;
  }
}

// A walk that only reads lets other programs rename the folders on its way and above its
// root while it holds them (FILE_SHARE_DELETE; without it, other processes cannot open them
// for delete access, which a rename takes); a walk that deletes pins them.
TEST(DocumentedWalks, AReadingWalkLetsOtherProgramsRenameItsFolders) {
  struct Case {
    const char* what;
    FileSystem::FolderUse use;
    DWORD refusal;
  };
  const Case cases[] = {
      {"a reading walk", FileSystem::FolderUse::Read, 0},
      {"a walk that deletes", FileSystem::FolderUse::Delete, ERROR_SHARING_VIOLATION},
  };
  for (const Case& c : cases) {
    Scratch s;
    s.write("above\\root\\down\\deeper\\file.tmp");
    auto root = fs().open_folder(s.path("above\\root"), c.use);
    ASSERT_TRUE(root.ok()) << c.what << ": " << root.error().text();
    auto down = (*root)->open_child("down");
    ASSERT_TRUE(down.ok()) << c.what;
    auto deeper = (*down)->open_child("deeper");
    ASSERT_TRUE(deeper.ok()) << c.what;
    for (const char* folder : {"above\\root\\down\\deeper", "above\\root\\down", "above\\root", "above"}) {
      const std::wstring from = test::to_wide(s.path(folder)), to = from + L"-renamed";
      const BOOL moved = MoveFileExW(from.c_str(), to.c_str(), 0);
      EXPECT_EQ(moved ? 0u : GetLastError(), c.refusal) << c.what << ": " << folder;
      if (moved) MoveFileExW(to.c_str(), from.c_str(), 0);
    }
  }
}

// Whose a file is, and whether every account may make files in a folder, by the owner
// and the list read through the object's own handle: what the duplicates go by to tell
// another account's copies from the user's.
TEST(DocumentedAccounts, OwnersAndFoldersThatEveryAccountMayWrite) {
  const std::wstring me = L"S-1-5-21-7-7-7-1001";
  struct Case {
    const char* what;
    const wchar_t* sddl;
    bool otherOwner;
    bool everyone;
  };
  const Case cases[] = {
      {"the user's own, the user's list", L"O:S-1-5-21-7-7-7-1001D:P(A;OICI;FA;;;S-1-5-21-7-7-7-1001)(A;OICI;FA;;;SY)", false, false},
      {"another account's", L"O:S-1-5-21-7-7-7-1002D:P(A;OICI;FA;;;S-1-5-21-7-7-7-1002)", true, false},
      {"the administrators'", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", false, false},
      {"the system's", L"O:SYD:P(A;OICI;FA;;;SY)", false, false},
      {"Authenticated Users may change it, as a data drive's root lets them", L"O:BAD:(A;OICI;0x1301bf;;;AU)", false, true},
      {"Everyone may add a file", L"O:S-1-5-21-7-7-7-1001D:(A;;0x2;;;WD)", false, true},
      {"Users may write, generically", L"O:S-1-5-21-7-7-7-1001D:(A;;GW;;;BU)", false, true},
      {"Users may only read", L"O:S-1-5-21-7-7-7-1001D:(A;OICI;0x1200a9;;;BU)", false, false},
      {"a grant to Users that reaches only what lies inside", L"O:S-1-5-21-7-7-7-1001D:(A;OICIIO;FA;;;BU)", false, false},
      {"no list at all", L"O:S-1-5-21-7-7-7-1002", true, true},
  };
  for (const Case& c : cases) {
    Scratch s;
    s.write("Shared\\thesis.docx", "x");
    const std::string folder = s.path("Shared");
    DocumentedWindows windows;
    windows.users(me, me, false);
    windows.security(folder, c.sddl);
    windows.security(folder + "\\thesis.docx", c.sddl);
    auto owned = fs().owned_by_other_account(folder + "\\thesis.docx");
    ASSERT_TRUE(owned.ok()) << c.what << ": " << owned.error().text();
    EXPECT_EQ(*owned, c.otherOwner) << c.what;
    auto shared = fs().writable_by_every_account(folder);
    ASSERT_TRUE(shared.ok()) << c.what << ": " << shared.error().text();
    EXPECT_EQ(*shared, c.everyone) << c.what;
  }
}

}  // namespace
}  // namespace velundra::platform
