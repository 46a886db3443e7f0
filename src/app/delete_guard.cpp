#include "app/delete_guard.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/platform.hpp"

namespace velundra {
namespace {

constexpr std::array<const char*, 9> kCriticalNames = {"pagefile.sys", "hiberfil.sys", "swapfile.sys",
                                                       "bootmgr",      "ntldr",        "ntuser.dat",
                                                       "ntuser.ini",   "boot.ini",     "desktop.ini"};

// The path as Windows opens it: each name loses its trailing dots and blanks, so
// "Microsoft." and "desktop.ini " name the protected folder and the critical file, and a
// last name of dots only names the folder above. A verbatim path is opened as written.
std::string as_windows_opens(const std::string& normalized) {
  winpath::Components c = winpath::split(normalized);
  using winpath::PrefixKind;
  if (c.prefixKind == PrefixKind::Verbatim || c.prefixKind == PrefixKind::VerbatimDisk ||
      c.prefixKind == PrefixKind::VerbatimUnc) {
    return normalized;
  }
  std::vector<std::string> parts;
  for (const std::string& part : c.parts) {
    const size_t end = part.find_last_not_of(". ");
    if (end != std::string::npos) parts.push_back(part.substr(0, end + 1));
  }
  c.parts = std::move(parts);
  return winpath::assemble(c);
}

bool is_critical_name(const std::string& path) {
  const std::string name = winpath::file_name(path);
  if (name.empty()) return false;
  const std::string lower = to_lower(lossy_utf8(name));
  return std::any_of(kCriticalNames.begin(), kCriticalNames.end(), [&](const char* c) { return lower == c; });
}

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
      // The system's own vendor folders: the all-users Start Menu and the machine's key
      // store live in the first, the user's credentials and protected keys in the next two,
      // every packaged application's data in the last.
      join(f.programData, "Microsoft"),
      join(f.localAppData, "Microsoft"),
      join(f.roamingAppData, "Microsoft"),
      join(f.localAppData, "Packages"),
  };
}

bool holds_user_files(const SystemFolders& f, const std::string& protectedFolder) {
  using winpath::join;
  const std::string key = winpath::path_key(protectedFolder);
  for (const std::string& own : {f.userProfile, join(f.userProfile, "Documents"), join(f.userProfile, "Desktop"),
                                 join(f.userProfile, "Pictures"), join(f.userProfile, "Videos"),
                                 join(f.userProfile, "Music"), join(f.userProfile, "Favorites"),
                                 join(f.userProfile, "OneDrive")}) {
    if (usable_root(own) && winpath::path_key(own) == key) return true;
  }
  return false;
}

namespace {

bool inside_system_folder(const SystemFolders& folders, const std::string& targetKey, const std::string& openedKey) {
  for (const std::string& folder : protected_folders(folders)) {
    if (!usable_root(folder) || holds_user_files(folders, folder)) continue;
    const std::string folderKey = winpath::path_key(folder);
    if (winpath::key_strictly_inside(targetKey, folderKey) || winpath::key_strictly_inside(openedKey, folderKey)) {
      return true;
    }
  }
  return false;
}

AppResult<std::string> check_spelling(const SystemFolders& folders, const DeleteCheck& r) {
  if (r.path.empty()) return err("empty_path", "清理目标为空");
  if (!winpath::is_absolute(r.path)) return err("not_absolute", "清理目标必须是绝对路径");
  const std::string target = winpath::normalize_path(r.path);
  if (r.isReparsePoint) return err("reparse_point", "清理目标是指向其他位置的链接，已跳过");
  // Each key is made once per call: the target's, and each folder's. Every check holds for
  // the path as written and for the path as Windows opens it, so that a spelling Windows
  // reads as another folder ("Temp\...", the root itself) is judged as that folder too.
  const std::string targetKey = winpath::path_key(target);
  const std::string opened = as_windows_opens(target);
  const std::string openedKey = winpath::path_key(opened);
  for (const std::string& folder : protected_folders(folders)) {
    if (!usable_root(folder)) continue;
    const std::string folderKey = winpath::path_key(folder);
    if (folderKey == targetKey || folderKey == openedKey) return err("protected_root", "该目录是系统或用户资料目录");
    if (!r.allowProtectedChild &&
        (winpath::key_strictly_inside(folderKey, targetKey) || winpath::key_strictly_inside(folderKey, openedKey))) {
      return err("protects_child", "该目录包含受保护的子目录");
    }
  }
  if (is_critical_name(target) || is_critical_name(opened)) return err("critical_file", "该文件被系统占用且不可删除");
  for (const std::string& root : r.allowedRoots) {
    if (!usable_root(root)) continue;
    const std::string rootKey = winpath::path_key(root);
    if (winpath::key_strictly_inside(targetKey, rootKey) && winpath::key_strictly_inside(openedKey, rootKey)) {
      if (r.refuseSystemContents && inside_system_folder(folders, targetKey, openedKey)) {
        return err("protected_child", "该文件在受保护的系统目录里，不能删除");
      }
      return target;
    }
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
                                                                    r.allowProtectedChild, r.refuseSystemContents}));
    (void)checked;
  }
  return target;
}

}  // namespace velundra
