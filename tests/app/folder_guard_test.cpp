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

std::string whole_path_code(const SystemFolders& folders, const std::string& path, const std::vector<std::string>& roots,
                            bool allowProtectedChild = false) {
  auto r = check_delete_target(folders, DeleteCheck{path, roots, false, allowProtectedChild});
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

// A walk enters its guard name by name down a chain of folders and leaves it again on the
// way up: at every level it judges files and the removal of subfolders as the whole-path
// guard does for that level's path, and knows the allowed roots among the levels.
TEST(FolderFileGuard, EnteredNameByNameItJudgesEachLevelAsTheWholePath) {
  const SystemFolders folders = test::user_folders();
  const std::string local = "C:\\Users\\me\\AppData\\Local";
  const std::vector<std::vector<std::string>> rootSets = {
      {local + "\\Temp"},
      {local},
      {local + "\\Temp\\sub\\Σ"},
      {"C:\\"},
      {},
  };
  const std::vector<std::pair<std::string, std::vector<std::string>>> chains = {
      {"C:\\Users", {"me", "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs"}},
      {local, {"Temp", "sub", "ς", "x..."}},
      {local, {"Temp.", "sub", "...", "ΣΑΣ"}},
      {"c:/users/ME/appdata/local/", {"temp", "SUB", "σ", "Microsoft "}},
      {"C:\\", {"Windows", "System32", "config"}},
      {"C:\\", {"ProgramData", "Microsoft", "Crypto"}},
      {"Temp", {"sub"}},
  };
  const std::vector<std::string> names = {"a.tmp",     "desktop.ini ", "NTUSER.DAT", "Documents", "Microsoft",
                                          "Programs.", "Start Menu",   "config",     "...",       "İ"};
  std::map<std::string, int> seen;
  for (const auto& roots : rootSets) {
    const GuardKeys keys(folders, roots);
    for (const auto& [start, chain] : chains) {
      FolderFileGuard guard(keys, start);
      std::vector<std::string> levels = {start};
      auto judge_level = [&](const std::string& dir) {
        const std::string base = dir + (dir.ends_with("\\") || dir.ends_with("/") ? "" : "\\");
        for (const auto& name : names) {
          const std::string path = base + name;
          const char* file = guard.refusal(name);
          const char* folder = guard.folder_refusal(name);
          EXPECT_EQ(file ? std::string(file) : std::string(), whole_path_code(folders, path, roots)) << path;
          const std::string expected = whole_path_code(folders, path, roots, true);
          EXPECT_EQ(folder ? std::string(folder) : std::string(), expected) << path << " as a folder";
          seen[expected] += 1;
          EXPECT_EQ(guard.path_of(name), winpath::normalize_path(path)) << path;
        }
        // A root as written, or as Windows opens the path (each name without its trailing
        // dots and blanks: "Temp." is opened as "Temp").
        std::string opened, part;
        for (char c : dir + "\\") {
          if (c != '\\' && c != '/') {
            part += c;
            continue;
          }
          part.erase(part.find_last_not_of(". ") + 1);
          if (!part.empty()) opened += part + "\\";
          part.clear();
        }
        bool isRoot = false;
        for (const auto& r : roots) {
          if (!usable_root(r)) continue;
          const std::string key = winpath::path_key(r);
          if (key == winpath::path_key(dir) || key == winpath::path_key(opened)) isRoot = true;
        }
        EXPECT_EQ(guard.is_allowed_root(), isRoot) << dir;
      };
      judge_level(start);
      for (const auto& name : chain) {
        ASSERT_TRUE(guard.enter(name)) << name;
        levels.push_back(levels.back() + (levels.back().ends_with("\\") || levels.back().ends_with("/") ? "" : "\\") + name);
        judge_level(levels.back());
      }
      while (levels.size() > 1) {
        guard.leave();
        levels.pop_back();
        judge_level(levels.back());
      }
    }
  }
  for (const char* code : {"", "not_absolute", "protected_root", "critical_file", "outside_allowed_roots"}) {
    EXPECT_GT(seen[code], 0) << "no folder removal gives '" << code << "'";
  }
  // Names no listing gives are not entered.
  const GuardKeys keys(folders, {local});
  FolderFileGuard guard(keys, local);
  for (const char* name : {"", ".", "..", "a\\b", "a/b"}) EXPECT_FALSE(guard.enter(name)) << name;
  EXPECT_EQ(guard.path_of("x"), local + "\\x");
}

}  // namespace
}  // namespace velundra
