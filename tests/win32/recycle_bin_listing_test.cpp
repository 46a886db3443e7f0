// The recycle bin's items as the Windows build lists them and the cleanup counts them,
// against a Recycle Bin folder that the stand-in of support/documented_windows.hpp
// enumerates as the shell documents it (Wine's shell does not enumerate it).
#include <gtest/gtest.h>

#include <objbase.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/system_folders.hpp"
#include "cleanup/rule_scan.hpp"
#include "platform/platform.hpp"
#include "platform/win32/calls.hpp"
#include "platform/win32/win32.hpp"
#include "win32/support/documented_windows.hpp"

namespace velundra::platform {
namespace {

using test::DocumentedWindows;
using win32::BinEntry;

// What the Recycle Bin folder shows: the bins of all drives as one, each item with the
// folder it was deleted from and its name.
std::vector<BinEntry> mixed_bin() {
  return {
      {L"C:\\Users\\demo\\Documents", L"报告.docx"},
      {L"C:\\Users\\demo\\AppData\\Local\\Temp", L"setup.tmp"},
      {L"C:\\Users\\demo\\Desktop\\旧照片", L"合影.jpg"},
      {L"D:\\Users\\demo\\Documents", L"副本.docx"},
      {L"C:\\", L"notes.txt"},
      {L"c:\\users\\demo\\downloads", L"安装包.exe"},
      {L"\\\\server\\share\\Documents", L"共享.docx"},
      {L"C:\\Users\\guest\\Pictures", L"x.png"},
  };
}

SystemFolders demo_folders() {
  SystemFolders f;
  f.systemDrive = "C:";
  f.userProfile = "C:\\Users\\demo";
  return f;
}

std::vector<std::string> paths_of(const std::vector<RecycledItem>& items) {
  std::vector<std::string> out;
  for (const RecycledItem& i : items) out.push_back(i.originalPath);
  return out;
}

// Each drive's bin holds what was deleted from that drive, told by its letter whatever
// its case; a place that is no drive path (a share's bin) belongs to no drive's bin.
TEST(DocumentedRecycleBin, ListsWhatWasDeletedFromTheDriveOfTheRoot) {
  DocumentedWindows windows;
  windows.bin_listing(mixed_bin());
  struct Case {
    const char* root;
    std::optional<std::vector<std::string>> paths;
  };
  const Case cases[] = {
      {"C:\\",
       std::vector<std::string>{"C:\\Users\\demo\\Documents\\报告.docx", "C:\\Users\\demo\\AppData\\Local\\Temp\\setup.tmp",
                                "C:\\Users\\demo\\Desktop\\旧照片\\合影.jpg", "C:\\notes.txt",
                                "c:\\users\\demo\\downloads\\安装包.exe", "C:\\Users\\guest\\Pictures\\x.png"}},
      {"d:\\", std::vector<std::string>{"D:\\Users\\demo\\Documents\\副本.docx"}},
      {"E:\\", std::vector<std::string>{}},
      {"\\\\server\\share\\", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto items = shell().list_recycle_bin(c.root);
    ASSERT_EQ(items.has_value(), c.paths.has_value()) << c.root;
    if (items) {
      EXPECT_EQ(paths_of(*items), *c.paths) << c.root;
    }
  }
}

// The cleanup's recycle-bin row counts the items deleted from any account's own folders
// on the system drive and names the first three; Temp, the drive's root, another drive
// and a share are not counted.
TEST(DocumentedRecycleBin, TheCleanupCountsTheUsersOwnFilesInTheBin) {
  DocumentedWindows windows;
  windows.bin_listing(mixed_bin());
  const RecycleBinContents bin = recycle_bin_contents("C:\\", demo_folders());
  EXPECT_TRUE(bin.known);
  EXPECT_EQ(bin.userFiles, 4u);
  EXPECT_EQ(bin.userFileNames, (std::vector<std::string>{"报告.docx", "合影.jpg", "安装包.exe"}));
}

// When the items cannot be told, the row says so rather than count none: the enumeration
// failing, a name that is no file's, and a bin larger than what is listed, which is not
// cut short and shown as the whole.
TEST(DocumentedRecycleBin, ABinWhoseItemsCannotBeToldIsNotKnown) {
  const auto own_files = [](size_t n) {
    return std::vector<BinEntry>(n, BinEntry{L"C:\\Users\\demo\\Documents", L"a.txt"});
  };
  struct Case {
    const char* what;
    std::optional<std::vector<BinEntry>> listing;
    bool known;
    uint64_t userFiles;
  };
  const Case cases[] = {
      {"the enumeration fails", std::nullopt, false, 0},
      {"a name with a separator", std::vector<BinEntry>{{L"C:\\Users\\demo", L"Documents\\a.txt"}}, false, 0},
      {"one item more than is listed", own_files(win32::kMostBinItemsListed + 1), false, 0},
      {"as many items as are listed", own_files(win32::kMostBinItemsListed), true, win32::kMostBinItemsListed},
      {"an empty bin", std::vector<BinEntry>{}, true, 0},
  };
  for (const Case& c : cases) {
    DocumentedWindows windows;
    if (c.listing) {
      windows.bin_listing(*c.listing);
    } else {
      windows.bin_listing_fails();
    }
    const RecycleBinContents bin = recycle_bin_contents("C:\\", demo_folders());
    EXPECT_EQ(bin.known, c.known) << c.what;
    EXPECT_EQ(bin.userFiles, c.userFiles) << c.what;
    EXPECT_EQ(bin.userFileNames.size(), std::min<uint64_t>(c.userFiles, 3)) << c.what;
  }
}

// Shell objects work only in a single-threaded apartment. The scan may ask on any
// thread: one without COM, one of the multithreaded apartment (a pool's), or one of a
// single-threaded apartment; the listing is the same on each.
TEST(DocumentedRecycleBin, TheItemsAreListedWhateverTheApartmentOfTheAskingThread) {
  DocumentedWindows windows;
  windows.bin_listing(mixed_bin());
  const auto on_thread = [](std::optional<DWORD> apartment, auto work) {
    decltype(work()) out{};
    std::thread([&] {
      const HRESULT hr = apartment ? CoInitializeEx(nullptr, *apartment) : S_FALSE;
      out = work();
      if (apartment && SUCCEEDED(hr)) CoUninitialize();
    }).join();
    return out;
  };
  // The stand-in's rule itself: asked directly from the multithreaded apartment, the
  // shell's enumeration fails.
  EXPECT_FALSE(on_thread(COINIT_MULTITHREADED, [] { return win32::calls().listRecycleBin(100); }));
  struct Case {
    const char* what;
    std::optional<DWORD> apartment;
  };
  const Case cases[] = {
      {"no COM", std::nullopt},
      {"the multithreaded apartment", COINIT_MULTITHREADED},
      {"a single-threaded apartment", COINIT_APARTMENTTHREADED},
  };
  for (const Case& c : cases) {
    const auto items = on_thread(c.apartment, [] { return shell().list_recycle_bin("C:\\"); });
    ASSERT_TRUE(items) << c.what;
    EXPECT_EQ(items->size(), 6u) << c.what;
  }
}

}  // namespace
}  // namespace velundra::platform
