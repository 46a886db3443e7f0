// The deletion guard: every protected folder and its synonyms, empty and relative roots,
// critical names, links and the allowed roots, each with the code it must give.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/delete_guard.hpp"
#include "base/winpath.hpp"
#include "support/folders.hpp"

namespace velundra {
namespace {

SystemFolders standard_folders() { return test::user_folders(); }

struct GuardCase {
  std::string path;
  std::vector<std::string> roots;
  bool reparse = false;
  bool allowChild = false;
  std::string code;  // empty: allowed
};

std::string outcome(const SystemFolders& folders, const GuardCase& c) {
  auto r = check_delete_target(folders, DeleteCheck{c.path, c.roots, c.reparse, c.allowChild});
  return r.ok() ? std::string() : r.error().code;
}

TEST(DeleteGuard, EveryProtectedFolderAndItsSynonymsIsRefused) {
  const SystemFolders folders = standard_folders();
  const std::vector<std::string> everything = {"C:\\"};
  const auto protectedList = protected_folders(folders);
  ASSERT_EQ(protectedList.size(), 29u);
  EXPECT_EQ(protectedList[6], "C:\\Windows\\System32\\config");
  EXPECT_EQ(protectedList[21], "C:\\Users\\me\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu");
  EXPECT_EQ(std::vector<std::string>(protectedList.begin() + 22, protectedList.end()),
            (std::vector<std::string>{"C:\\ProgramData\\Microsoft", "C:\\Users\\me\\AppData\\Local\\Microsoft",
                                      "C:\\Users\\me\\AppData\\Roaming\\Microsoft",
                                      "C:\\Users\\me\\AppData\\Local\\Packages", "C:\\ProgramData\\Microsoft\\Windows",
                                      "C:\\Users\\me\\AppData\\Local\\Microsoft\\Windows",
                                      "C:\\Users\\me\\AppData\\Roaming\\Microsoft\\Windows"}));
  for (size_t i = 0; i < protectedList.size(); ++i) {
    const std::string& folder = protectedList[i];
    // The folders are looked at in order: one that holds a folder earlier in the list (the
    // roaming Microsoft folder holds the Start Menu) is refused for holding it.
    const bool holdsEarlier = std::any_of(protectedList.begin(), protectedList.begin() + static_cast<long>(i),
                                          [&](const std::string& p) { return winpath::is_strictly_inside(p, folder); });
    const std::string refusal = holdsEarlier ? "protects_child" : "protected_root";
    std::string upper = folder;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string slashes = folder;
    for (char& ch : slashes) {
      if (ch == '\\') ch = '/';
    }
    const std::vector<std::string> synonyms = {
        folder,
        upper,
        slashes,
        folder + "\\",
        folder + "\\\\.\\",
        folder + "\\sub\\..",
        winpath::join(folder, "..\\" + winpath::file_name(folder)),
    };
    for (const auto& s : synonyms) {
      EXPECT_EQ(outcome(folders, {s, everything}), refusal) << s;
      EXPECT_EQ(outcome(folders, {s, everything, false, true}), "protected_root") << s << " (emptied folder)";
    }
    // The parent contains it (unless the parent is protected itself, which decides first).
    const std::string up = winpath::parent(folder);
    const auto upAt = std::find(protectedList.begin(), protectedList.end(), up);
    const bool upProtected = upAt != protectedList.end();
    // A protected parent that holds a folder earlier in the list is refused for holding it.
    const bool upHoldsEarlier = upProtected && std::any_of(protectedList.begin(), upAt, [&](const std::string& p) {
                                  return winpath::is_strictly_inside(p, up);
                                });
    EXPECT_EQ(outcome(folders, {up, everything}), upProtected && !upHoldsEarlier ? "protected_root" : "protects_child")
        << up;
    EXPECT_EQ(outcome(folders, {up, everything, false, true}), upProtected ? "protected_root" : up == "C:\\" ? "outside_allowed_roots" : "")
        << up;
    // Below a protected folder is not refused for that reason.
    EXPECT_EQ(outcome(folders, {folder + "\\old\\a.txt", everything}), "") << folder;
  }
}

// The program's data folders, their contents and what holds them, under every caller's
// choices (an emptied folder, the recycle-bin deletes); the install folder itself, the
// executable and the loader beside it, and what holds them, not the other files beside the
// program.
TEST(DeleteGuard, TheProgramsOwnFoldersAreRefusedWithACodeOfTheirOwn) {
  SystemFolders folders = standard_folders();
  folders.appDataDir = "C:\\Users\\me\\AppData\\Roaming\\com.velundra.cleaner";
  folders.webViewDataDir = "C:\\Users\\me\\AppData\\Local\\com.velundra.cleaner";
  folders.machineDataDir = "C:\\ProgramData\\com.velundra.cleaner";
  folders.installDir = "D:\\Tools\\Velundra";
  folders.executablePath = "D:\\Tools\\Velundra\\velundra.exe";
  const std::vector<std::string> everything = {"C:\\", "D:\\"};
  struct Case {
    std::string path;
    std::string code;
  };
  const Case cases[] = {
      {"C:\\Users\\me\\AppData\\Roaming\\com.velundra.cleaner", "own_folder"},
      {"c:/users/ME/appdata/roaming/COM.VELUNDRA.CLEANER/", "own_folder"},
      {"C:\\Users\\me\\AppData\\Roaming\\com.velundra.cleaner.", "own_folder"},
      {"C:\\Users\\me\\AppData\\Roaming\\com.velundra.cleaner\\velundra", "own_folder"},
      {"C:\\Users\\me\\AppData\\Roaming\\com.velundra.cleaner\\velundra\\settings.json", "own_folder"},
      {"C:\\Users\\me\\AppData\\Roaming\\com.velundra.cleaner\\velundra\\startup-backups.json", "own_folder"},
      {"C:\\Users\\me\\AppData\\Roaming\\com.velundra.cleanerx", ""},
      {"C:\\Users\\me\\AppData\\Local\\com.velundra.cleaner\\WebView2\\Local Storage\\x.log", "own_folder"},
      {"C:\\ProgramData\\com.velundra.cleaner\\startup-backups.json", "own_folder"},
      {"D:\\Tools\\Velundra", "own_folder"},
      {"D:\\Tools", "own_folder"},
      {"D:\\Tools\\Velundra\\old-report.txt", ""},
      {"D:\\Tools\\Velundra\\velundra.exe", "own_folder"},
      {"d:/tools/velundra/VELUNDRA.EXE.", "own_folder"},
      {"D:\\Tools\\Velundra\\WebView2Loader.dll", "own_folder"},
      {"D:\\Tools\\Velundra\\velundra.exe.bak", ""},
      {"D:\\Tools\\Other", ""},
  };
  for (const Case& c : cases) {
    for (const bool allowChild : {false, true}) {
      EXPECT_EQ(outcome(folders, {c.path, everything, false, allowChild}), c.code) << c.path << " " << allowChild;
    }
    auto recycled = check_delete_target(folders, DeleteCheck{c.path, everything, false, false, true});
    EXPECT_EQ(recycled.ok() ? std::string() : recycled.error().code, c.code) << c.path << " (recycle bin)";
  }
  auto refused = check_delete_target(folders, DeleteCheck{cases[0].path, everything});
  EXPECT_EQ(refused.error().message, "这是本软件自己的文件夹，不能删除");
}

TEST(DeleteGuard, ChecksRunInOrderWithTheirCodes) {
  const SystemFolders folders = standard_folders();
  const std::vector<std::string> temp = {"C:\\Users\\me\\AppData\\Local\\Temp"};
  const std::vector<GuardCase> cases = {
      {"", temp, true, false, "empty_path"},
      {"Temp\\x.log", temp, true, false, "not_absolute"},
      {"\\Users\\me\\x", temp, false, false, "not_absolute"},
      {"C:Users\\me\\x", temp, false, false, "not_absolute"},
      {"C:", temp, false, false, "not_absolute"},
      {"C:\\Users\\me\\AppData\\Local\\Temp\\link", temp, true, false, "reparse_point"},
      {"C:\\Windows\\System32\\..\\Temp\\x.log", {"C:\\Windows\\Temp"}, false, false, ""},
      {"C:\\Windows\\System32\\..\\Temp\\x.log", temp, false, false, "outside_allowed_roots"},
      {"C:\\", {"C:\\"}, false, false, "protects_child"},
      {"C:\\", {"C:\\"}, false, true, "outside_allowed_roots"},
      {"C:\\Users", temp, false, false, "protects_child"},
      {"C:\\Users\\me\\documents", temp, false, false, "protected_root"},
      {"C:\\Users\\me\\Documents\\old\\a.txt", {"C:\\Users\\me\\Documents"}, false, false, ""},
      {"C:\\Users\\me\\AppData\\Local\\Temp\\Desktop.ini", temp, false, false, "critical_file"},
      {"C:\\Users\\me\\AppData\\Local\\Temp\\NTUSER.DAT", temp, false, false, "critical_file"},
      {"C:\\Users\\me\\AppData\\Local\\Temp\\pagefile.sys", temp, false, false, "critical_file"},
      {"C:\\Users\\me\\AppData\\Local\\Temp\\pagefile.sys.bak", temp, false, false, ""},
      // The temporary folder is kept itself, not only as no folder inside its root.
      {"C:\\Users\\me\\AppData\\Local\\Temp", temp, false, false, "protected_root"},
      {"C:\\Users\\me\\AppData\\Local\\Temp\\", temp, false, false, "protected_root"},
      {"C:\\Users\\me\\AppData\\Local\\Temp\\..\\x.log", temp, false, false, "outside_allowed_roots"},
      {"C:\\Users\\me\\AppData\\Local\\TempOld\\x.log", temp, false, false, "outside_allowed_roots"},
      {"c:/users/ME/appdata/local/temp/a/b.tmp", temp, false, false, ""},
      {"D:\\movie.mkv", {"D:\\"}, false, false, ""},
      {"D:\\", {"D:\\"}, false, false, "outside_allowed_roots"},
      {"D:\\movie.mkv", {}, false, false, "outside_allowed_roots"},
      {"D:\\movie.mkv", {"E:\\", "D:\\"}, false, false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(folders, c), c.code) << c.path;
  auto ok = check_delete_target(folders, DeleteCheck{std::string("C:/Users/me/AppData/Local/Temp/./a//b.tmp"), temp});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "C:\\Users\\me\\AppData\\Local\\Temp\\a\\b.tmp");
  auto refused = check_delete_target(folders, DeleteCheck{std::string("C:\\Windows"), temp});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "该目录是系统或用户资料目录");
}

// Windows drops the trailing dots and blanks of the last name (and a single trailing dot of
// any name), so these spellings open the protected folder, the critical file or the root
// itself. The guard judges each path as written and with every name so trimmed, the
// stricter of the two readings.
TEST(DeleteGuard, SpellingsThatWindowsOpensAsAnotherNameAreJudgedAsIt) {
  const SystemFolders folders = standard_folders();
  const std::vector<std::string> local = {"C:\\Users\\me\\AppData\\Local"};
  const std::vector<std::string> temp = {"C:\\Users\\me\\AppData\\Local\\Temp"};
  const std::vector<std::string> everything = {"C:\\"};
  const std::vector<GuardCase> cases = {
      {"C:\\Users\\me\\AppData\\Local\\Microsoft.", local, false, false, "protected_root"},
      {"C:\\Users\\me\\AppData\\Local\\Packages. . ", local, false, false, "protected_root"},
      {"C:\\Windows.\\System32", everything, false, false, "protected_root"},
      {"C:\\Users\\me\\Desktop\\...", everything, false, true, "protected_root"},
      {"C:\\ProgramData\\Microsoft. \\Crypto\\..", everything, false, false, "protected_root"},
      {"C:\\Users\\me\\AppData\\Roaming\\Microsoft\\Windows.", everything, false, false, "protects_child"},
      {"C:\\Users\\me\\AppData\\Local\\Temp\\desktop.ini.", temp, false, false, "critical_file"},
      {"C:\\Users\\me\\AppData\\Local\\Temp\\NTUSER.DAT ", temp, false, false, "critical_file"},
      {"C:\\Users\\me\\AppData\\Local\\Temp\\x\\pagefile.sys\\. .", temp, false, false, "critical_file"},
      {"C:\\Users\\me\\AppData\\Local\\Temp\\...", temp, false, true, "protected_root"},
      {"C:\\Users\\me\\AppData\\Local\\Temp. \\a.tmp", temp, false, false, "outside_allowed_roots"},
      // A verbatim path is opened as written: no name is trimmed, and it lies in no drive root.
      {"\\\\?\\C:\\Users\\me\\AppData\\Local\\Temp\\desktop.ini.", temp, false, false, "outside_allowed_roots"},
      {"C:\\Users\\me\\AppData\\Local\\Temp\\a.tmp.", temp, false, false, ""},
      {"C:\\Users\\me\\AppData\\Local\\Temp\\Microsoft.\\a.tmp", temp, false, false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(folders, c), c.code) << c.path;
  // What passes is returned as written: the deletion opens the same object the guard judged.
  auto ok = check_delete_target(folders, DeleteCheck{std::string("C:\\Users\\me\\AppData\\Local\\Temp\\a.tmp."), temp});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "C:\\Users\\me\\AppData\\Local\\Temp\\a.tmp.");
}

TEST(DeleteGuard, EmptyAndRelativeRootsAdmitNothing) {
  const SystemFolders folders = standard_folders();
  for (const std::string& root : {std::string(), std::string("C:"), std::string("Temp"), std::string("\\"),
                                  std::string("C:Temp")}) {
    EXPECT_EQ(outcome(folders, {"C:\\Users\\me\\AppData\\Local\\Temp\\a.tmp", {root}}), "outside_allowed_roots")
        << "root " << root;
    EXPECT_EQ(outcome(folders, {"C:\\x.tmp", {root}}), "outside_allowed_roots") << "root " << root;
  }
  EXPECT_EQ(outcome(folders, {"C:\\x.tmp", {"", "C:\\"}}), "") << "a usable root later in the list still counts";
}

// The folders of Windows' own keys (the user's DPAPI master keys, credentials, key stores,
// certificates and vaults) sit inside the vendor folders: a leftover delete takes nothing
// there, while a cleanup of the caches inside them still may. The temporary folders are
// kept themselves, whatever TEMP and TMP name; what lies in them may go.
TEST(DeleteGuard, TheVendorFoldersKeepTheirContentsFromLeftoverDeletesAndTempIsKept) {
  SystemFolders folders = standard_folders();
  folders.tempDir = "D:\\Scratch";
  folders.tmpDir = "E:\\Tmp";
  const std::vector<std::string> everything = {"C:\\", "D:\\", "E:\\"};
  const std::string L = "C:\\Users\\me\\AppData\\Local", R = "C:\\Users\\me\\AppData\\Roaming";
  struct Case {
    std::string path;
    std::string leftover;  // the code with refuseVendorContents
    std::string other;     // the code without it
  };
  const Case cases[] = {
      {R + "\\Microsoft\\Protect", "protected_child", ""},
      {R + "\\Microsoft\\Protect\\S-1-5-21\\master.key", "protected_child", ""},
      {R + "\\Microsoft\\Credentials", "protected_child", ""},
      {L + "\\Microsoft\\Credentials", "protected_child", ""},
      {R + "\\Microsoft\\Crypto", "protected_child", ""},
      {L + "\\Microsoft\\Vault", "protected_child", ""},
      {R + "\\Microsoft\\SystemCertificates", "protected_child", ""},
      {"C:\\ProgramData\\Microsoft\\Crypto\\RSA", "protected_child", ""},
      {"c:/users/ME/appdata/roaming/microsoft./protect", "protected_child", ""},
      {R + "\\Microsoft", "protects_child", "protects_child"},
      {R + "\\Microsoftware\\x", "", ""},
      {L + "\\Temp", "protected_root", "protected_root"},
      {L + "\\temp.", "protected_root", "protected_root"},
      {"D:\\Scratch", "protected_root", "protected_root"},
      {"E:\\Tmp\\", "protected_root", "protected_root"},
      {L + "\\Temp\\old.tmp", "", ""},
      {"D:\\Scratch\\job", "", ""},
      {"E:\\", "protects_child", "protects_child"},
  };
  for (const Case& c : cases) {
    DeleteCheck leftover{c.path, everything, false, false};
    leftover.refuseVendorContents = true;
    auto r = check_delete_target(folders, leftover);
    EXPECT_EQ(r.ok() ? std::string() : r.error().code, c.leftover) << c.path;
    EXPECT_EQ(outcome(folders, {c.path, everything}), c.other) << c.path;
  }
  // The walk's guard keeps the temporary folder itself too: a cleanup empties it, never
  // removes it.
  const GuardKeys keys(folders, everything);
  const FolderFileGuard local(keys, L);
  EXPECT_STREQ(local.folder_refusal("Temp"), "protected_root");
  const FolderFileGuard temp(keys, L + "\\Temp");
  EXPECT_EQ(temp.refusal("old.tmp"), nullptr);
}

// The system's own places at a drive's root: no recycle and no leftover delete takes what
// lies in them, on any drive and in any spelling Windows opens as them; a folder of that
// name elsewhere is no such place, and the cleanup's own callers are not concerned.
TEST(DeleteGuard, TheSystemsPlacesAtADrivesRootAreRefusedToEveryRecycle) {
  const SystemFolders folders = standard_folders();
  const std::vector<std::string> everything = {"C:\\", "D:\\"};
  struct Case {
    std::string path;
    std::string recycle;  // the code with refuseSystemContents
  };
  const Case cases[] = {
      {"C:\\Recovery\\WindowsRE\\Winre.wim", "protected_child"},
      {"C:\\System Volume Information\\{3808876b-c176-4e48-b7ae-04046e6cc752}", "protected_child"},
      {"C:\\Boot\\BCD", "protected_child"},
      {"C:\\EFI\\Microsoft\\Boot\\bootmgfw.efi", "protected_child"},
      {"C:\\Config.Msi\\1a2b3c.rbf", "protected_child"},
      {"C:\\$Recycle.Bin\\S-1-5-21-1\\$RA1B2C3.iso", "protected_child"},
      {"D:\\$RECYCLE.BIN\\S-1-5-21-1\\$R9.iso", "protected_child"},
      {"C:\\$WinREAgent\\Scratch\\x.wim", "protected_child"},
      {"C:\\$Windows.~BT\\Sources\\install.esd", "protected_child"},
      {"C:\\$Windows.~WS\\Sources\\install.wim", "protected_child"},
      {"C:\\$SysReset\\Logs\\a.etl", "protected_child"},
      {"C:\\$GetCurrent\\media\\x.cab", "protected_child"},
      {"d:\\system volume information\\restore.bin", "protected_child"},
      {"C:\\recovery.\\WindowsRE\\Winre.wim", "protected_child"},
      {"C:\\Data\\..\\Recovery\\x.bin", "protected_child"},
      {"C:\\Data\\Recovery\\x.bin", ""},
      {"C:\\Users\\me\\Downloads\\Boot\\x.iso", ""},
      {"C:\\Recovery.txt", ""},
      {"D:\\Games\\EFI-tools\\x.bin", ""},
  };
  for (const Case& c : cases) {
    DeleteCheck recycle{c.path, everything, false, false, true};
    auto r = check_delete_target(folders, recycle);
    EXPECT_EQ(r.ok() ? std::string() : r.error().code, c.recycle) << c.path;
    DeleteCheck leftover{c.path, everything, false, false};
    leftover.refuseVendorContents = true;
    auto l = check_delete_target(folders, leftover);
    EXPECT_EQ(l.ok() ? std::string() : l.error().code, c.recycle) << c.path;
    EXPECT_EQ(outcome(folders, {c.path, everything}), "") << c.path;
  }
}

TEST(DeleteGuard, FoldersBuiltFromEmptyOrRelativeSystemFoldersProtectNothing) {
  SystemFolders folders = standard_folders();
  folders.userProfile = "";
  folders.windowsDir = "C:";
  folders.programData = "ProgramData";
  const auto list = protected_folders(folders);
  EXPECT_EQ(list[0], "C:");
  EXPECT_EQ(list[1], "C:System32");
  EXPECT_EQ(list[13], "Documents");
  // Without the skip these would protect (or contain) every path; now only the usable
  // folders count.
  EXPECT_EQ(outcome(folders, {"D:\\data\\a.txt", {"D:\\"}}), "");
  EXPECT_EQ(outcome(folders, {"D:\\Documents", {"D:\\"}}), "");
  EXPECT_EQ(outcome(folders, {"C:\\Program Files", {"C:\\"}}), "protected_root");
}

}  // namespace
}  // namespace velundra
