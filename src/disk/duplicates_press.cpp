// Whose each copy of a duplicate group is, which copy each group keeps, and which surplus
// copies the page's one press takes: only spare copies of the user's own content, in the
// user's own folders or in a folder of another drive that is nobody's, never a file of a
// tree that belongs to something (a repository, a project, a language environment, a
// folder of programs, a game's saves or library, a program's store, a project, catalogue
// or library that governs its folder, a backup or an import), nor one that another account
// may own or change, nor a copy on another drive to keep one on the system drive.
#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "app/delete_guard.hpp"
#include "app/folder_contents.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "disk/duplicates.hpp"
#include "platform/platform.hpp"
#include "software/inventory.hpp"
#include "software/owners.hpp"
#include "system/overview.hpp"

namespace velundra {
namespace {

using namespace std::string_view_literals;

// The user's content by what the file's name says it is: documents, pictures, videos,
// audio, archives, installers and disk images.
bool is_content(const std::string& path) {
  const std::string name = winpath::file_name(path);
  switch (file_name_kind(name)) {
    case ContentKind::Document:
    case ContentKind::Picture:
    case ContentKind::Screenshot:
    case ContentKind::Video:
    case ContentKind::Audio:
    case ContentKind::Recording:
    case ContentKind::Archive:
    case ContentKind::DiskImage:
    case ContentKind::Update:  // an installer package (.msi, .msix, .apk)
      return true;
    case ContentKind::ProgramFiles:  // a downloaded installer, not a library
      return is_program_binary(name) && ends_with(ascii_lower(name), ".exe");
    default:
      return false;
  }
}

// What a folder's name, or a file of it, says the tree below it belongs to.
PressLeaves by_folder_name(const std::string& lower) {
  if (lower == ".git" || lower == ".svn" || lower == ".hg") return PressLeaves::Repository;
  if (lower == "node_modules" || lower == "bower_components") return PressLeaves::Project;
  if (lower == "site-packages" || lower == "conda-meta" || lower == ".venv" || lower == "venv") {
    return PressLeaves::Environment;
  }
  if (lower == "saved games" || lower == "my games" || lower == "savegames" || lower == "saves" ||
      lower == "savedata" || lower == "save" || lower == "saved") {
    return PressLeaves::GameSaves;
  }
  if (governing_folder(lower)) return PressLeaves::Governed;
  if (const auto kept = kept_on_purpose(lower); kept == KeptOnPurpose::Backup || kept == KeptOnPurpose::Import) {
    return PressLeaves::KeptOnPurpose;
  }
  if (lower == "steamapps" || lower == "steamlibrary" || lower == "epic games" || lower == "gog games" ||
      lower == "xboxgames" || lower == "origin games" || lower == "ea games" || lower == "ubisoft game launcher") {
    return PressLeaves::GameLibrary;
  }
  return PressLeaves::None;
}

PressLeaves by_entry_name(const std::string& lower, bool isDir) {
  if (isDir) {
    if (lower == ".git" || lower == ".svn" || lower == ".hg") return PressLeaves::Repository;
    if (lower == "conda-meta") return PressLeaves::Environment;
    return PressLeaves::None;
  }
  if (lower == ".git") return PressLeaves::Repository;  // a worktree's or submodule's pointer
  if (lower == "package.json" || lower == "pom.xml" || lower == "build.gradle" || lower == "build.gradle.kts" ||
      lower == "cargo.toml" || lower == "go.mod") {
    return PressLeaves::Project;
  }
  if (lower == "pyvenv.cfg") return PressLeaves::Environment;
  if (governing_file(lower)) return PressLeaves::Governed;
  const auto ends = [&](std::string_view suffix) {
    return lower.size() > suffix.size() && std::string_view(lower).substr(lower.size() - suffix.size()) == suffix;
  };
  if (ends(".sln") || ends(".csproj") || ends(".vcxproj") || ends(".vbproj") || ends(".fsproj")) {
    return PressLeaves::Project;
  }
  if (ends(".exe") || ends(".dll")) return PressLeaves::Programs;
  return PressLeaves::None;
}

// Tells, folder by folder and each folder listed once, what the folders at and above a
// copy say it belongs to.
class TreeOwners {
 public:
  explicit TreeOwners(std::vector<std::string> userFolderKeys) : userFolderKeys_(std::move(userFolderKeys)) {}

  // What the tree of the copy at `path` belongs to: by the names of its folders, then by
  // what lies in each folder from its own up to the top folder of its drive. The files of
  // the user's own folders themselves (installers in Downloads) say nothing.
  PressLeaves of(const std::string& path) {
    const winpath::Components parts = winpath::split(winpath::normalize_path(path));
    if (parts.parts.size() < 2) return PressLeaves::None;
    for (size_t i = 0; i + 1 < parts.parts.size(); ++i) {
      if (const PressLeaves by = by_folder_name(ascii_lower(parts.parts[i])); by != PressLeaves::None) return by;
    }
    std::string folder = winpath::parent(winpath::normalize_path(path));
    for (size_t depth = parts.parts.size() - 1; depth >= 1 && !folder.empty(); --depth) {
      if (const PressLeaves by = listed(folder); by != PressLeaves::None) return by;
      folder = winpath::parent(folder);
    }
    return PressLeaves::None;
  }

 private:
  PressLeaves listed(const std::string& folder) {
    const std::string key = winpath::path_key(folder);
    if (auto it = seen_.find(key); it != seen_.end()) return it->second;
    const bool userFolder = std::find(userFolderKeys_.begin(), userFolderKeys_.end(), key) != userFolderKeys_.end();
    PressLeaves found = PressLeaves::None;
    if (auto dir = platform::fs().open_dir(folder); dir.ok()) {
      platform::DirEntry e;
      while ((*dir)->next(e) == platform::DirReader::Next::Entry) {
        const std::string lower = ascii_lower(e.name);
        const PressLeaves by = by_entry_name(lower, e.info.is_dir());
        if (by == PressLeaves::None || (userFolder && by == PressLeaves::Programs)) continue;
        // An e-book library's database governs only the library it heads: author folders
        // holding book folders, each with its metadata.opf.
        if (lower == "metadata.db" && !calibre_layout(folder)) continue;
        // A repository, project or environment says more than the programs beside it.
        if (found == PressLeaves::None || found == PressLeaves::Programs) found = by;
        if (found != PressLeaves::Programs) break;
      }
    }
    seen_.emplace(key, found);
    return found;
  }

  static bool calibre_layout(const std::string& folder) {
    constexpr size_t kLooked = 16;  // authors, and books of each, looked at
    size_t authors = 0;
    for (const std::string& author : subfolders(folder)) {
      if (++authors > kLooked) break;
      size_t books = 0;
      for (const std::string& book : subfolders(author)) {
        if (++books > kLooked) break;
        auto opf = platform::fs().stat(winpath::join(book, "metadata.opf"), false);
        if (opf.ok() && !opf->is_dir() && !opf->is_reparse()) return true;
      }
    }
    return false;
  }
  static std::vector<std::string> subfolders(const std::string& folder) {
    std::vector<std::string> out;
    if (auto dir = platform::fs().open_dir(folder); dir.ok()) {
      platform::DirEntry e;
      while ((*dir)->next(e) == platform::DirReader::Next::Entry) {
        if (e.info.is_dir() && !e.info.is_reparse()) out.push_back(winpath::join(folder, e.name));
      }
    }
    return out;
  }

  std::vector<std::string> userFolderKeys_;
  std::map<std::string, PressLeaves> seen_;
};

// Another account may own or change the copy: it lies in another account's profile, is
// owned by another account, or its folder lets every account make files in it.
PressLeaves account_of(const SystemFolders& folders, const std::string& path, std::map<std::string, bool>& shared) {
  if (is_other_accounts(folders, path)) return PressLeaves::OtherAccount;
  const std::string folder = winpath::parent(path);
  const std::string key = winpath::path_key(folder);
  auto it = shared.find(key);
  if (it == shared.end()) {
    auto everyone = platform::fs().writable_by_every_account(folder);
    it = shared.emplace(key, everyone.ok() && *everyone).first;
  }
  return it->second ? PressLeaves::SharedFolder : PressLeaves::None;
}

}  // namespace

const char* press_leaves_code(PressLeaves why) {
  switch (why) {
    case PressLeaves::None: return nullptr;
    case PressLeaves::Kept: return "kept";
    case PressLeaves::OtherAccount: return "other_account";
    case PressLeaves::SharedFolder: return "shared_folder";
    case PressLeaves::ProgramFolder: return "program_folder";
    case PressLeaves::Repository: return "repository";
    case PressLeaves::Project: return "project";
    case PressLeaves::Environment: return "environment";
    case PressLeaves::Programs: return "programs";
    case PressLeaves::GameSaves: return "game_saves";
    case PressLeaves::GameLibrary: return "game_library";
    case PressLeaves::OutsideUserFolders: return "outside_user_folders";
    case PressLeaves::NotContent: return "not_content";
    case PressLeaves::FreesNothing: return "frees_nothing";
    case PressLeaves::ProgramStore: return "program_store";
    case PressLeaves::Governed: return "governed";
    case PressLeaves::KeptOnPurpose: return "kept_on_purpose";
    case PressLeaves::OtherDrive: return "other_drive";
  }
  return nullptr;
}

std::vector<std::string> program_folders(const SystemFolders& folders, const std::vector<std::string>& installFolders) {
  std::vector<std::string> out;
  const std::string root = drive_root(folders.systemDrive);
  for (const std::string& f : {folders.windowsDir, winpath::join(root, "Windows.old"), folders.programFiles,
                               folders.programFilesX86, folders.programData, folders.localAppData,
                               folders.roamingAppData}) {
    if (!f.empty()) out.push_back(f);
  }
  for (const std::string& f : installFolders) {
    if (!is_system_folder(folders, f)) out.push_back(f);
  }
  return out;
}

void mark_copy_places(DuplicateScanResult& result, const SystemFolders& folders,
                      const std::vector<std::string>& programFolders, const ProgramMap* map) {
  std::vector<std::string> keys;
  for (const std::string& f : programFolders) keys.push_back(winpath::path_key(f));
  const std::string systemRoot = winpath::path_key(drive_root(folders.systemDrive));
  // Every account's AppData, not only this one's: C:\Users\<anyone>\AppData.
  const std::string users = winpath::path_key(winpath::parent(winpath::normalize_path(folders.userProfile)));
  const size_t usersDepth = winpath::split(users).parts.size();
  // A program's data in a profile: AppData, and the folders that tools keep at the
  // profile's top under a name that starts with a dot (.nuget, .gradle, .m2, .cargo), whose
  // files they expect to find again.
  const auto in_app_data = [&](const std::string& key) {
    if (users.empty() || !winpath::key_strictly_inside(key, users)) return false;
    const std::vector<std::string> parts = winpath::split(key).parts;
    if (parts.size() <= usersDepth + 2) return false;
    const std::string& top = parts[usersDepth + 1];
    return top == "appdata" || (top.size() > 1 && top.front() == '.');
  };
  std::vector<std::string> userFolderKeys;
  for (const std::string& f : user_folder_paths(folders)) userFolderKeys.push_back(winpath::path_key(f));
  TreeOwners trees(userFolderKeys);
  std::map<std::string, bool> shared;
  result.systemDrive = folders.systemDrive;
  for (auto& g : result.groups) {
    // How strongly each copy stands for the user's own content: 3 the user's own in a
    // synced folder, 2 the user's own, 1 none of another account's, 0 another account's.
    std::vector<int> rank(g.files.size());
    std::vector<PressLeaves> why(g.files.size(), PressLeaves::None);
    for (size_t i = 0; i < g.files.size(); ++i) {
      DuplicateFile& f = g.files[i];
      const std::string key = winpath::path_key(f.path);
      f.onSystemDrive = winpath::key_strictly_inside(key, systemRoot);
      f.programFile = in_app_data(key) || std::any_of(keys.begin(), keys.end(), [&](const std::string& k) {
                        return winpath::key_strictly_inside(key, k);
                      });
      const PressLeaves account = account_of(folders, f.path, shared);
      PressLeaves place = account;
      if (place == PressLeaves::None && f.programFile) place = PressLeaves::ProgramFolder;
      // A folder the map names as a program's (WeChat Files, WXWork, a player's download
      // store) or a maker's holds that program's copy, whatever the user's folder around it.
      if (place == PressLeaves::None && map) {
        const ProgramMap::Whose whose = map->whose(folders, winpath::parent(f.path));
        if (whose.program || !whose.maker.empty()) place = PressLeaves::ProgramStore;
      }
      if (place == PressLeaves::None) place = trees.of(f.path);
      const bool inUserFolder = user_folder_of(folders, f.path).has_value();
      if (place == PressLeaves::None && !inUserFolder && f.onSystemDrive) place = PressLeaves::OutsideUserFolders;
      if (place == PressLeaves::None) {
        rank[i] = in_synced_folder(folders, f.path) ? 3 : 2;
      } else {
        rank[i] = account != PressLeaves::None ? 0 : 1;
      }
      if (place == PressLeaves::None && !is_content(f.path)) place = PressLeaves::NotContent;
      if (place == PressLeaves::None && f.freesBytes == 0) place = PressLeaves::FreesNothing;
      why[i] = place;
    }
    choose_kept_copy(g, rank);
    const auto kept = std::find_if(g.files.begin(), g.files.end(), [](const DuplicateFile& f) { return f.keep; });
    const bool keptOnSystemDrive = kept != g.files.end() && kept->onSystemDrive;
    for (size_t i = 0; i < g.files.size(); ++i) {
      DuplicateFile& f = g.files[i];
      // Recycling a copy on another drive frees nothing on the system drive and takes the
      // user's second copy, which is often why it is there.
      if (why[i] == PressLeaves::None && keptOnSystemDrive && !f.onSystemDrive) why[i] = PressLeaves::OtherDrive;
      f.pressLeaves = f.keep ? PressLeaves::Kept : why[i];
      f.pressable = f.pressLeaves == PressLeaves::None;
    }
    describe_group(g);
  }
}

}  // namespace velundra
