// The deletion safety guard that every deleting feature passes first. Lexical: it reads
// the path as written and, where the system spells the same object another way, the
// system's own full name of it (FileSystem::final_path); a refusal of either refuses.
// The caller says whether the path is a link.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/app_error.hpp"
#include "app/system_folders.hpp"

namespace velundra {

struct DeleteCheck {
  const std::string& path;
  const std::vector<std::string>& allowedRoots;
  bool isReparsePoint = false;
  bool allowProtectedChild = false;
  // The recycle-bin deletes of single files set it: a file inside one of the system's own
  // protected folders (below the Windows folder, the program folders, ProgramData, the
  // per-user program and Start Menu folders, the system's vendor folders) or in one of the
  // system's places at a drive's root (system_places.hpp; the leftover deletes refuse those
  // too) is refused with protected_child. The user's own folders (the profile, Documents, Desktop and the like)
  // protect only themselves, as for every other caller.
  bool refuseSystemContents = false;
  // The leftover deletes set it: nothing inside the system's vendor folders (the Microsoft
  // folders of ProgramData and of the local and the roaming application data, which hold
  // the user's master keys, credentials, certificates and vaults) is taken, only because
  // a program's name reads like one of their folders (protected_child).
  bool refuseVendorContents = false;
};

// A folder built from an empty or relative system folder (a drive-relative "C:" included)
// would match nothing sensible, or everything: such a folder protects nothing and admits
// nothing. The guard skips it among the protected folders and the allowed roots.
bool usable_root(const std::string& folder);

// The 29 protected folders built from the system folders, in their fixed order.
std::vector<std::string> protected_folders(const SystemFolders& folders);
// The temporary folders (the local application data's Temp, and those TEMP and TMP name):
// each is protected itself, as the folders above are, while what lies in it may go.
std::vector<std::string> temporary_folders(const SystemFolders& folders);
// The three vendor folders whose contents refuseVendorContents keeps.
std::vector<std::string> vendor_folders(const SystemFolders& folders);

// The program's own folders: no delete takes one, or a folder that holds one (own_folder).
// The data folders are kept whole, so nothing inside them goes either; of the install
// folder only the folder itself is kept, as it may be one the user keeps other files in,
// with the executable and the loader of the web view that it loads from beside it.
struct OwnFolder {
  std::string path;
  bool contents = false;  // what lies inside it is kept too
};
std::vector<OwnFolder> own_folders(const SystemFolders& folders);

// Whether a protected folder holds the user's own files (the profile, Documents, Desktop,
// Pictures, Videos, Music, Favorites, OneDrive) rather than the system's.
bool holds_user_files(const SystemFolders& folders, const std::string& protectedFolder);

// Whether a path lies inside the user's Documents, Desktop, Pictures, Videos, Music,
// Downloads or OneDrive folder where the system records them, or inside the folder of one
// of those names of an account (any folder of the Users folder that holds the profile).
bool in_users_own_folder(const SystemFolders& folders, const std::string& path);

// The normalised path when it may be deleted, else the refusal.
AppResult<std::string> check_delete_target(const SystemFolders& folders, const DeleteCheck& request);

// ---- The guard for a walk that meets many files in each folder ----

// The protected folders and the allowed roots of one walk, keyed once.
class GuardKeys {
 public:
  GuardKeys(const SystemFolders& folders, const std::vector<std::string>& allowedRoots);
  const SystemFolders& folders() const { return folders_; }
  const std::vector<std::string>& roots() const { return roots_; }
  const std::vector<std::string>& protected_keys() const { return protectedKeys_; }
  const std::vector<std::string>& root_keys() const { return rootKeys_; }
  struct Own {
    std::string key;
    bool contents = false;
  };
  const std::vector<Own>& own_keys() const { return ownKeys_; }

 private:
  const SystemFolders& folders_;
  const std::vector<std::string>& roots_;
  std::vector<std::string> protectedKeys_;  // the usable protected folders', in their order
  std::vector<std::string> rootKeys_;       // the usable allowed roots', each ending in "\"
  std::vector<Own> ownKeys_;                // the program's own folders'
};

// The guard on the files of one folder (a file, not a link, not with allowProtectedChild):
// the folder is judged once, as written and as the system names it (final_path), and each
// file then from its listed name alone, with the verdict check_delete_target gives for
// the folder joined with that name.
class FolderFileGuard {
 public:
  FolderFileGuard(const GuardKeys& keys, const std::string& folder);
  ~FolderFileGuard();
  FolderFileGuard(FolderFileGuard&&) noexcept;
  FolderFileGuard& operator=(FolderFileGuard&&) noexcept;
  FolderFileGuard(const FolderFileGuard&);
  // The guard's code for the file `name` of the folder, or null when it may be deleted.
  const char* refusal(const std::string& name) const;
  // The guard's code for removing the empty subfolder `name` (a folder, not a link, with
  // allowProtectedChild), or null when it may go.
  const char* folder_refusal(const std::string& name) const;
  // Makes this the guard of the subfolder `name` that a listing of the folder gave (one
  // name, not "." or "..", with no separator; false, and nothing changed, for another): its
  // keys grow by the name alone, so a walk down a deep chain judges each level at the cost
  // of its own name. The listing gives each entry's own name, so the system's name of the
  // subfolder is its name joined to the system's name of this folder.
  bool enter(const std::string& name);
  // Back to the folder the last enter() came from.
  void leave();
  // The guard of the subfolder `name`, as enter() makes it; none for a name it refuses.
  std::optional<FolderFileGuard> child(const std::string& name) const;
  // Whether this folder is one of the allowed roots, in either spelling.
  bool is_allowed_root() const;
  // The normalised path of the file, as check_delete_target returns it.
  std::string path_of(const std::string& name) const;
  const std::string& folder() const { return normalized_; }

  struct Spelling;

 private:
  const char* judge(const std::string& name, bool folder) const;

  const GuardKeys* keys_;
  std::string folder_;
  std::string normalized_;
  std::vector<Spelling> spellings_;  // as written, then the system's own name when it differs
  // What each enter() appended to, to be cut back by leave().
  struct Step {
    size_t folder = 0;
    size_t normalized = 0;
    std::vector<std::pair<size_t, size_t>> keys;  // each spelling's key and opened key
    std::vector<bool> inRoot;
  };
  std::vector<Step> steps_;
};

}  // namespace velundra
