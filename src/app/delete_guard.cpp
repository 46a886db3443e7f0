#include "app/delete_guard.hpp"

#include <array>

#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/platform.hpp"

namespace velundra {
namespace {

constexpr std::array<const char*, 9> kCriticalNames = {"pagefile.sys", "hiberfil.sys", "swapfile.sys",
                                                       "bootmgr",      "ntldr",        "ntuser.dat",
                                                       "ntuser.ini",   "boot.ini",     "desktop.ini"};

}  // namespace

bool usable_root(const std::string& folder) { return !folder.empty() && winpath::is_absolute(folder); }

std::vector<std::string> protected_folders(const SystemFolders& f) {
  using winpath::join;
  return {
      f.windowsDir,
      join(f.windowsDir, "System32"),
      join(f.windowsDir, "SysWOW64"),
      join(f.windowsDir, "WinSxS"),
      join(f.windowsDir, "assembly"),
      join(f.windowsDir, "servicing"),
      join(f.windowsDir, "System32\\config"),
      join(f.windowsDir, "System32\\drivers"),
      join(f.windowsDir, "Fonts"),
      f.programFiles,
      f.programFilesX86,
      f.programData,
      f.userProfile,
      join(f.userProfile, "Documents"),
      join(f.userProfile, "Desktop"),
      join(f.userProfile, "Pictures"),
      join(f.userProfile, "Videos"),
      join(f.userProfile, "Music"),
      join(f.userProfile, "Favorites"),
      join(f.userProfile, "OneDrive"),
      join(f.localAppData, "Programs"),
      join(f.roamingAppData, "Microsoft\\Windows\\Start Menu"),
  };
}

namespace {

AppResult<std::string> check_spelling(const SystemFolders& folders, const DeleteCheck& r) {
  if (r.path.empty()) return err("empty_path", "清理目标为空");
  if (!winpath::is_absolute(r.path)) return err("not_absolute", "清理目标必须是绝对路径");
  const std::string target = winpath::normalize_path(r.path);
  if (r.isReparsePoint) return err("reparse_point", "清理目标是指向其他位置的链接，已跳过");
  // Each key is made once per call: the target's, and each folder's.
  const std::string targetKey = winpath::path_key(target);
  for (const std::string& folder : protected_folders(folders)) {
    if (!usable_root(folder)) continue;
    const std::string folderKey = winpath::path_key(folder);
    if (folderKey == targetKey) return err("protected_root", "该目录是系统或用户资料目录");
    if (!r.allowProtectedChild && winpath::key_strictly_inside(folderKey, targetKey)) {
      return err("protects_child", "该目录包含受保护的子目录");
    }
  }
  const std::string name = winpath::file_name(target);
  if (!name.empty()) {
    const std::string lower = to_lower(lossy_utf8(name));
    for (const char* critical : kCriticalNames) {
      if (lower == critical) return err("critical_file", "该文件被系统占用且不可删除");
    }
  }
  for (const std::string& root : r.allowedRoots) {
    if (!usable_root(root)) continue;
    if (winpath::key_strictly_inside(targetKey, winpath::path_key(root))) return target;
  }
  return err("outside_allowed_roots", "该路径不在已声明的可清理范围内");
}

}  // namespace

AppResult<std::string> check_delete_target(const SystemFolders& folders, const DeleteCheck& r) {
  VL_TRY(std::string target, check_spelling(folders, r));
  // Windows opens one object under several spellings (a short name, a trailing dot or
  // blank, "\\?\"): the object's own full name must pass as well.
  if (auto real = platform::fs().final_path(target); real && winpath::path_key(*real) != winpath::path_key(target)) {
    VL_TRY(std::string checked, check_spelling(folders, DeleteCheck{*real, r.allowedRoots, r.isReparsePoint,
                                                                    r.allowProtectedChild}));
    (void)checked;
  }
  return target;
}

}  // namespace velundra
