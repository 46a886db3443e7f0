// The guard on the files of one folder must give, for every listed name, the verdict of the
// whole-path guard on the folder joined with that name: folders spelt every way, names of
// every kind, each set of allowed roots.
#include <gtest/gtest.h>

#include <map>

#include "app/delete_guard.hpp"
#include "base/winpath.hpp"
#include "support/folders.hpp"

namespace velundra {
namespace {

std::string whole_path_code(const SystemFolders& folders, const std::string& path, const std::vector<std::string>& roots) {
  auto r = check_delete_target(folders, DeleteCheck{path, roots, false, false});
  return r.ok() ? std::string() : r.error().code;
}

TEST(FolderFileGuard, GivesTheWholePathVerdictForEveryName) {
  SystemFolders folders = test::user_folders();
  folders.appDataDir = "C:\\Users\\me\\AppData\\Roaming\\com.velundra.cleaner";
  folders.webViewDataDir = "C:\\Users\\me\\AppData\\Local\\com.velundra.cleaner";
  folders.machineDataDir = "C:\\ProgramData\\com.velundra.cleaner";
  folders.installDir = "C:\\Program Files\\Velundra";
  const std::string local = "C:\\Users\\me\\AppData\\Local";
  const std::vector<std::vector<std::string>> rootSets = {
      {local + "\\Temp"},
      {local},
      {"C:\\"},
      {},
      {local + "\\Temp\\sub", "", "Temp"},
      {"c:/users/ME/appdata/local/temp/"},
  };
  const std::vector<std::string> dirs = {
      local + "\\Temp",
      local + "\\Temp\\sub",
      "c:/users/ME/appdata/local/temp/",
      local + "\\Temp.",
      local + "\\Temp \\sub",
      local + "\\Temp\\..",
      local,
      "C:\\Users\\me",
      "C:\\Users",
      "C:\\Windows",
      "C:\\",
      "C:\\ProgramData",
      "C:\\Users\\me\\AppData\\Roaming\\Microsoft\\Windows",
      "C:\\Users\\me\\AppData\\Roaming",
      "C:\\Users\\me\\AppData\\Roaming\\com.velundra.cleaner\\velundra",
      "c:/users/me/appdata/local/COM.VELUNDRA.CLEANER.",
      "C:\\Program Files",
      "C:\\Program Files\\Velundra",
      "Temp",
      "C:Temp",
      "\\\\server\\share\\cache",
  };
  const std::vector<std::string> names = {
      "a.tmp",       "Desktop.ini",  "desktop.ini.", "desktop.ini ", "NTUSER.DAT", "pagefile.sys", "hiberfil.SYS ..",
      "x...",        "...",          " ",            "..",           ".",          "ΣΑΣ.tmp",      "İ.tmp",
      "Documents",   "documents.",   "Programs",     "Microsoft ",   "System32",   "me",           "ME",
      "Windows",     "Start Menu",   "Users",        "ProgramData",  "a-long-name-of-a-cache-entry.bin",
      "com.velundra.cleaner",         "COM.VELUNDRA.CLEANER ",        "Velundra",   "settings.json",
  };
  std::map<std::string, int> seen;
  for (const auto& roots : rootSets) {
    const GuardKeys keys(folders, roots);
    for (const auto& dir : dirs) {
      const FolderFileGuard guard(keys, dir);
      for (const auto& name : names) {
        const std::string path = dir + (dir.ends_with("\\") || dir.ends_with("/") ? "" : "\\") + name;
        const std::string expected = whole_path_code(folders, path, roots);
        const char* got = guard.refusal(name);
        EXPECT_EQ(got ? std::string(got) : std::string(), expected) << path << " with " << roots.size() << " roots";
        seen[expected] += 1;
        if (expected.empty()) {
          EXPECT_EQ(guard.path_of(name), check_delete_target(folders, DeleteCheck{path, roots, false, false}).value());
        }
      }
    }
  }
  // The table reaches every verdict a file can get.
  for (const char* code :
       {"", "not_absolute", "protected_root", "protects_child", "own_folder", "critical_file", "outside_allowed_roots"}) {
    EXPECT_GT(seen[code], 0) << "no case gives '" << code << "'";
  }
}

}  // namespace
}  // namespace velundra
