#include "app/delete_guard.hpp"

#include <algorithm>
#include <array>

#include "app/system_places.hpp"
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
  std::vector<std::string> kept = {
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
      // The folders of Windows itself inside them: the all-users Start Menu with its
      // Startup folder, and the user's own shell folders.
      join(f.programData, "Microsoft\\Windows"),
      join(f.localAppData, "Microsoft\\Windows"),
      join(f.roamingAppData, "Microsoft\\Windows"),
  };
  // The user's own folders where the system records them, wherever they were moved.
  for (std::string& own : user_folder_paths(f)) {
    const std::string key = winpath::path_key(own);
    if (std::none_of(kept.begin(), kept.end(), [&](const std::string& k) { return winpath::path_key(k) == key; })) {
      kept.push_back(std::move(own));
    }
  }
  return kept;
}

std::vector<std::string> temporary_folders(const SystemFolders& f) {
  return {winpath::join(f.localAppData, "Temp"), f.tempDir, f.tmpDir};
}

std::vector<std::string> vendor_folders(const SystemFolders& f) {
  using winpath::join;
  return {join(f.programData, "Microsoft"), join(f.localAppData, "Microsoft"), join(f.roamingAppData, "Microsoft")};
}

std::vector<OwnFolder> own_folders(const SystemFolders& f) {
  std::vector<OwnFolder> own = {
      {f.appDataDir, true}, {f.webViewDataDir, true}, {f.machineDataDir, true}, {f.installDir, false}};
  // The files of the program's own that it runs from: taking one would break the program.
  if (usable_root(f.installDir)) {
    own.push_back({f.executablePath, false});
    own.push_back({winpath::join(f.installDir, "WebView2Loader.dll"), false});
  }
  return own;
}

namespace {

// The folders that the guard keeps themselves, and refuses a folder that holds: the
// protected ones, then the temporary ones.
std::vector<std::string> kept_folders(const SystemFolders& f) {
  std::vector<std::string> kept = protected_folders(f);
  for (std::string& t : temporary_folders(f)) kept.push_back(std::move(t));
  return kept;
}

}  // namespace

bool holds_user_files(const SystemFolders& f, const std::string& protectedFolder) {
  using winpath::join;
  const std::string key = winpath::path_key(protectedFolder);
  for (const std::string& own : {f.userProfile, join(f.userProfile, "Documents"), join(f.userProfile, "Desktop"),
                                 join(f.userProfile, "Pictures"), join(f.userProfile, "Videos"),
                                 join(f.userProfile, "Music"), join(f.userProfile, "Favorites"),
                                 join(f.userProfile, "OneDrive")}) {
    if (usable_root(own) && winpath::path_key(own) == key) return true;
  }
  for (const std::string& own : user_folder_paths(f)) {
    if (usable_root(own) && winpath::path_key(own) == key) return true;
  }
  return false;
}

bool in_users_own_folder(const SystemFolders& f, const std::string& path) {
  // Inside one of the user's folders where the system records them, wherever they were moved.
  const UserFolders& u = f.user;
  std::vector<const std::string*> recorded = {&u.documents, &u.desktop, &u.pictures, &u.videos, &u.music, &u.downloads};
  for (const std::string& oneDrive : u.oneDrive) recorded.push_back(&oneDrive);
  for (const std::string* folder : recorded) {
    if (usable_root(*folder) && winpath::is_strictly_inside(path, *folder)) return true;
  }
  if (!usable_root(f.userProfile)) return false;
  const std::string users = winpath::path_key(winpath::parent(winpath::normalize_path(f.userProfile)));
  const std::string key = winpath::path_key(path);
  if (users.empty() || !winpath::key_strictly_inside(key, users)) return false;
  const size_t depth = winpath::split(users).parts.size();
  const std::vector<std::string> parts = winpath::split(key).parts;
  if (parts.size() <= depth + 2) return false;
  static constexpr std::array<const char*, 6> kOwn = {"documents", "desktop", "pictures", "videos", "music", "downloads"};
  return std::any_of(kOwn.begin(), kOwn.end(), [&](const char* own) { return parts[depth + 1] == own; });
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

Failure<AppError> own_folder_error() { return err("own_folder", "这是本软件自己的文件夹，不能删除"); }

// Whether a delete of the target (as written or as opened) would take one of the program's
// own folders: the folder itself, one that holds it, or what lies inside one kept whole.
bool takes_own_folder(const SystemFolders& folders, const std::string& targetKey, const std::string& openedKey) {
  for (const OwnFolder& own : own_folders(folders)) {
    if (!usable_root(own.path)) continue;
    const std::string key = winpath::path_key(own.path);
    for (const std::string* t : {&targetKey, &openedKey}) {
      if (*t == key || winpath::key_strictly_inside(key, *t)) return true;
      if (own.contents && winpath::key_strictly_inside(*t, key)) return true;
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
  for (const std::string& folder : kept_folders(folders)) {
    if (!usable_root(folder)) continue;
    const std::string folderKey = winpath::path_key(folder);
    if (folderKey == targetKey || folderKey == openedKey) return err("protected_root", "该目录是系统或用户资料目录");
    if (!r.allowProtectedChild &&
        (winpath::key_strictly_inside(folderKey, targetKey) || winpath::key_strictly_inside(folderKey, openedKey))) {
      return err("protects_child", "该目录包含受保护的子目录");
    }
  }
  if (takes_own_folder(folders, targetKey, openedKey)) return own_folder_error();
  // The system's own places at a drive's root (its recovery image, restore points, boot
  // files, the recycle bin itself): no recycle or leftover delete takes what lies there.
  if ((r.refuseSystemContents || r.refuseVendorContents) && (in_system_place(target) || in_system_place(opened))) {
    return err("protected_child", "这是 Windows 自己的系统位置，不能删除");
  }
  if (r.refuseVendorContents) {
    for (const std::string& vendor : vendor_folders(folders)) {
      if (!usable_root(vendor)) continue;
      const std::string vendorKey = winpath::path_key(vendor);
      if (winpath::key_strictly_inside(targetKey, vendorKey) || winpath::key_strictly_inside(openedKey, vendorKey)) {
        return err("protected_child", "这个文件夹在 Windows 自己的文件夹里，不能删除");
      }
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
    VL_TRY(std::string checked,
           check_spelling(folders, DeleteCheck{*real, r.allowedRoots, r.isReparsePoint, r.allowProtectedChild,
                                               r.refuseSystemContents, r.refuseVendorContents}));
    (void)checked;
  }
  return target;
}

// ---- The guard for a walk that meets many files in each folder ----

namespace {

std::string with_separator(std::string key) {
  if (key.empty() || key.back() != '\\') key += '\\';
  return key;
}

// The lower case of a listed name, as path_key lower-cases it inside a path: a "\" before
// it stands between it and the folder's text, so the name is lower-cased alone.
std::string lower_name(const std::string& name) {
  const std::string text = lossy_utf8(name);
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return to_lower(text);
  }
  return ascii_lower(text);
}

constexpr size_t kLongestCriticalName = [] {
  size_t longest = 0;
  for (const char* c : kCriticalNames) longest = std::max(longest, std::char_traits<char>::length(c));
  return longest;
}();

bool critical_lower(const std::string& lower) {
  return std::any_of(kCriticalNames.begin(), kCriticalNames.end(), [&](const char* c) { return lower == c; });
}

// A name that joins a folder as one plain last component: what every listing gives.
bool plain_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("\\/") != std::string::npos) return false;
  // Windows opens a name of dots and blanks only as the folder itself.
  return name.find_last_not_of(". ") != std::string::npos;
}

}  // namespace

GuardKeys::GuardKeys(const SystemFolders& folders, const std::vector<std::string>& allowedRoots)
    : folders_(folders), roots_(allowedRoots) {
  for (const std::string& folder : kept_folders(folders)) {
    if (usable_root(folder)) protectedKeys_.push_back(winpath::path_key(folder));
  }
  for (const std::string& root : allowedRoots) {
    if (usable_root(root)) rootKeys_.push_back(with_separator(winpath::path_key(root)));
  }
  for (const OwnFolder& own : own_folders(folders)) {
    if (usable_root(own.path)) ownKeys_.push_back({winpath::path_key(own.path), own.contents});
  }
}

// One spelling of the folder: its key as written and as Windows opens it, the protected
// folders that lie at or below it (the only ones a file of it can meet), and whether its
// files lie inside an allowed root.
struct FolderFileGuard::Spelling {
  bool absolute = false;
  std::string key;        // the folder's key, ending in "\"
  std::string openedKey;  // the key of the folder as Windows opens it, ending in "\"
  std::vector<const std::string*> near;
  std::vector<const std::string*> nearOwn;  // the program's own folders at or below it
  bool inOwn = false;                       // it is, or lies inside, an own folder kept whole
  bool inRoot = false;

  Spelling(const GuardKeys& keys, const std::string& folder) {
    absolute = winpath::is_absolute(folder);
    const std::string normalized = winpath::normalize_path(folder);
    key = with_separator(winpath::path_key(normalized));
    openedKey = with_separator(winpath::path_key(as_windows_opens(normalized)));
    for (const std::string& p : keys.protected_keys()) {
      if (p.starts_with(key) || p.starts_with(openedKey)) near.push_back(&p);
    }
    in_root(keys);
  }

  // Down into the subfolder `name`: the keys grow by the name's lower case, which
  // path_key gives a name after a "\" whatever stands before it; a name of dots and blanks
  // only is opened as this folder itself.
  void enter(const GuardKeys& keys, const std::string& lowerName, const std::string& lowerOpened) {
    key += lowerName;
    key += '\\';
    if (!lowerOpened.empty()) {
      openedKey += lowerOpened;
      openedKey += '\\';
    }
    std::erase_if(near, [&](const std::string* p) { return !p->starts_with(key) && !p->starts_with(openedKey); });
    if (!inRoot) in_root(keys);
  }

  // Back to the folder whose keys were this long.
  void leave(const GuardKeys& keys, size_t keyLength, size_t openedLength, bool wasInRoot) {
    key.resize(keyLength);
    openedKey.resize(openedLength);
    inRoot = wasInRoot;
    near.clear();
    for (const std::string& p : keys.protected_keys()) {
      if (p.starts_with(key) || p.starts_with(openedKey)) near.push_back(&p);
    }
  }

  void in_root(const GuardKeys& keys) {
    for (const std::string& r : keys.root_keys()) {
      if (key.starts_with(r) && openedKey.starts_with(r)) inRoot = true;
    }
    for (const GuardKeys::Own& own : keys.own_keys()) {
      const std::string ownFolder = with_separator(own.key);
      if (ownFolder.starts_with(key) || ownFolder.starts_with(openedKey)) nearOwn.push_back(&own.key);
      if (own.contents && (key.starts_with(ownFolder) || openedKey.starts_with(ownFolder))) inOwn = true;
    }
  }

  bool is_root(const GuardKeys& keys) const {
    const auto& roots = keys.root_keys();
    return std::find(roots.begin(), roots.end(), key) != roots.end() ||
           std::find(roots.begin(), roots.end(), openedKey) != roots.end();
  }

  // With `names` false the lower-cased names were not made: no protected folder lies at or
  // below this folder and the name is too long to be a critical one. A folder to remove
  // (`folder`) may hold protected folders, as check_delete_target's allowProtectedChild.
  const char* refusal(const std::string& lowerName, const std::string& lowerOpened, bool names, bool folder) const {
    if (!absolute) return "not_absolute";
    // The joined keys are made only where a protected or own folder lies at or below.
    const bool joined = names && (!near.empty() || !nearOwn.empty());
    const std::string target = joined ? key + lowerName : std::string();
    const std::string opened = joined ? openedKey + lowerOpened : std::string();
    if (joined) {
      for (const std::string* p : near) {
        if (*p == target || *p == opened) return "protected_root";
        if (!folder && (winpath::key_strictly_inside(*p, target) || winpath::key_strictly_inside(*p, opened))) {
          return "protects_child";
        }
      }
    }
    if (inOwn) return "own_folder";
    if (joined) {
      for (const std::string* o : nearOwn) {
        if (*o == target || *o == opened || winpath::key_strictly_inside(*o, target) ||
            winpath::key_strictly_inside(*o, opened)) {
          return "own_folder";
        }
      }
    }
    if (names && (critical_lower(lowerName) || critical_lower(lowerOpened))) return "critical_file";
    return inRoot ? nullptr : "outside_allowed_roots";
  }
};

FolderFileGuard::FolderFileGuard(const GuardKeys& keys, const std::string& folder)
    : keys_(&keys), folder_(folder), normalized_(winpath::normalize_path(folder)) {
  spellings_.emplace_back(keys, folder);
  // The system's own name of the folder; the listing gives each file's own name.
  if (auto real = platform::fs().final_path(normalized_);
      real && winpath::path_key(*real) != winpath::path_key(normalized_)) {
    spellings_.emplace_back(keys, *real);
  }
}

FolderFileGuard::~FolderFileGuard() = default;
FolderFileGuard::FolderFileGuard(FolderFileGuard&&) noexcept = default;
FolderFileGuard::FolderFileGuard(const FolderFileGuard& o)
    : keys_(o.keys_), folder_(o.folder_), normalized_(o.normalized_), spellings_(o.spellings_) {}
FolderFileGuard& FolderFileGuard::operator=(FolderFileGuard&&) noexcept = default;

const char* FolderFileGuard::refusal(const std::string& name) const { return judge(name, false); }

const char* FolderFileGuard::folder_refusal(const std::string& name) const { return judge(name, true); }

const char* FolderFileGuard::judge(const std::string& name, bool folder) const {
  if (!plain_name(name)) {
    // Not a listed name: judged as a whole path.
    const std::string path = winpath::join(folder_, name);
    auto checked = check_delete_target(keys_->folders(), DeleteCheck{path, keys_->roots(), false, folder});
    if (checked.ok()) return nullptr;
    for (const char* code : {"empty_path", "not_absolute", "reparse_point", "protected_root", "protects_child",
                             "own_folder", "critical_file"}) {
      if (checked.error().code == code) return code;
    }
    return "outside_allowed_roots";
  }
  // The common case, a long ASCII name in a folder with no protected folder at or below
  // it, needs no lower-cased text: the critical names are ASCII and at most 12 long.
  const size_t end = name.find_last_not_of(". ");
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const bool names = !ascii || end + 1 <= kLongestCriticalName ||
                     std::any_of(spellings_.begin(), spellings_.end(),
                                 [](const Spelling& s) { return !s.near.empty() || !s.nearOwn.empty(); });
  std::string lower, lowerOpened;
  if (names) {
    lower = lower_name(name);
    lowerOpened = end + 1 == name.size() ? lower : lower_name(name.substr(0, end + 1));
  }
  for (const Spelling& s : spellings_) {
    if (const char* code = s.refusal(lower, lowerOpened, names, folder)) return code;
  }
  return nullptr;
}

bool FolderFileGuard::enter(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of("\\/") != std::string::npos) return false;
  Step step;
  step.folder = folder_.size();
  step.normalized = normalized_.size();
  for (const Spelling& s : spellings_) {
    step.keys.emplace_back(s.key.size(), s.openedKey.size());
    step.inRoot.push_back(s.inRoot);
  }
  const size_t end = name.find_last_not_of(". ");
  const std::string lower = lower_name(name);
  const std::string lowerOpened = end == std::string::npos      ? std::string()
                                  : end + 1 == name.size() ? lower
                                                           : lower_name(name.substr(0, end + 1));
  for (Spelling& s : spellings_) s.enter(*keys_, lower, lowerOpened);
  if (folder_.empty() || !winpath::is_separator(folder_.back())) folder_ += '\\';
  folder_ += name;
  if (normalized_.empty() || !winpath::is_separator(normalized_.back())) normalized_ += '\\';
  normalized_ += name;
  steps_.push_back(std::move(step));
  return true;
}

void FolderFileGuard::leave() {
  if (steps_.empty()) return;
  const Step& step = steps_.back();
  folder_.resize(step.folder);
  normalized_.resize(step.normalized);
  for (size_t i = 0; i < spellings_.size(); ++i) {
    spellings_[i].leave(*keys_, step.keys[i].first, step.keys[i].second, step.inRoot[i]);
  }
  steps_.pop_back();
}

std::optional<FolderFileGuard> FolderFileGuard::child(const std::string& name) const {
  FolderFileGuard out(*this);  // without the way back: the copy has no steps
  if (!out.enter(name)) return std::nullopt;
  out.steps_.clear();
  return out;
}

bool FolderFileGuard::is_allowed_root() const {
  return std::any_of(spellings_.begin(), spellings_.end(), [&](const Spelling& s) { return s.is_root(*keys_); });
}

std::string FolderFileGuard::path_of(const std::string& name) const {
  if (!plain_name(name)) return winpath::normalize_path(winpath::join(folder_, name));
  std::string out = normalized_;
  if (out.empty() || !winpath::is_separator(out.back())) out += '\\';
  out += name;
  return out;
}

}  // namespace velundra
