// The duplicate finder (files of equal size and equal SHA-256 digest, found in three
// budgeted stages), its view, and the filter and delete over a cached scan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app_error.hpp"
#include "app/app_state.hpp"
#include "app/system_folders.hpp"
#include "base/json.hpp"
#include "platform/platform.hpp"

namespace velundra {

class ProgramMap;

inline constexpr uint64_t kDuplicateDefaultMinimum = 1048576;  // 1 MiB
inline constexpr size_t kDuplicateGroupsShown = 500;

// Why the page's one press leaves a surplus copy to its own box (None: it takes it).
enum class PressLeaves {
  None,
  Kept,                // the copy that its group keeps
  OtherAccount,        // in another account's profile, or owned by another account
  SharedFolder,        // in a folder that every account may write
  ProgramFolder,       // in a folder of programs or of the system
  Repository,          // inside a repository (.git, .svn, .hg)
  Project,             // inside a project or package tree
  Environment,         // inside a language environment
  Programs,            // in a folder that holds programs (.exe, .dll) or below one
  GameSaves,           // a game's saves
  GameLibrary,         // a game library
  OutsideUserFolders,  // on the system drive outside the user's own folders
  NotContent,          // no document, picture, video, audio, archive, installer or disk image
  FreesNothing,        // another name of it (a hard link) stays: recycling frees nothing
  ProgramStore,        // in a listed program's data or store (a chat program's received files)
  Governed,            // in a folder that a project, catalogue or library file governs at or above it
  KeptOnPurpose,       // in a folder the user named as a backup or an import
  OtherDrive,          // on another drive than the kept copy on the system drive: frees nothing there
};
// The code of a reason in the JSON form; null for None.
const char* press_leaves_code(PressLeaves why);

struct DuplicateFile {
  std::string path;
  std::string name;
  std::string parentPath;
  uint64_t bytes = 0;
  int64_t modifiedAtMs = 0;
  int64_t accessedAtMs = 0;
  int64_t latestUseAtMs = 0;
  bool keep = false;
  // The copy lies in a folder of programs or of the system (application data, a listed
  // program's install folder, Program Files, Windows, Windows.old): a program may need it,
  // and a bulk choice of surplus copies leaves it alone.
  bool programFile = false;
  // The copy lies on the system drive, where space counts most.
  bool onSystemDrive = false;
  // What recycling this copy would free: what it takes on disk, nothing when it has
  // another name (a hard link) that stays.
  uint64_t freesBytes = 0;
  // The page's one press ticks it; else why not.
  bool pressable = false;
  PressLeaves pressLeaves = PressLeaves::None;
  // How many names the file had as listed (0 when the listing did not tell); not part of
  // the JSON form.
  uint32_t links = 0;
  // The file's identity as the scan found it (none when it could not be read); not part
  // of the JSON form. The kept copy must still be this very file when another goes.
  std::optional<platform::FileId> identity;
  // When anything of the file last changed as the scan read it (FileInfo::changeTime; 0
  // when not told); not part of the JSON form. A write moves it even when the write time
  // is put back.
  uint64_t changeTime = 0;
};

struct DuplicateGroup {
  std::string id;
  std::string title;
  std::vector<std::string> names;
  bool namesDiffer = false;
  uint64_t bytes = 0;
  uint64_t duplicateCount = 0;
  uint64_t wastedBytes = 0;
  std::string keepPath;
  std::vector<DuplicateFile> files;
  // The full SHA-256 digest of the content, as hex; not part of the JSON form. A kept copy
  // whose metadata changed is read again and held against it.
  std::string digest;
};

struct DuplicateScanResult {
  std::string systemDrive;  // "C:", the drive that onSystemDrive names
  std::vector<std::string> rootPaths;
  std::vector<std::string> roots;
  std::vector<DuplicateGroup> groups;
  int64_t scannedAtMs = 0;
  uint64_t elapsedMs = 0;
  uint64_t minimumBytes = 0;
  uint64_t filesScanned = 0;
  uint64_t filesHashed = 0;
  uint64_t skippedCount = 0;
  bool truncated = false;
  // Files that shared their size with another but that the digests' budgets left
  // uncompared; `limited` says there are some.
  uint64_t uncomparedCount = 0;
  bool limited = false;
};

struct DuplicateScanReport {
  uint64_t scanId = 0;
  std::string systemDrive;
  std::vector<std::string> roots;
  uint64_t minimumBytes = 0;
  int64_t scannedAtMs = 0;
  uint64_t elapsedMs = 0;
  std::vector<DuplicateGroup> groups;
  uint64_t totalGroups = 0;
  uint64_t totalWastedBytes = 0;
  uint64_t filesScanned = 0;
  uint64_t filesHashed = 0;
  bool truncated = false;
  bool limited = false;
  uint64_t uncomparedCount = 0;
  uint64_t skippedCount = 0;
};

// Whether a file found now is the very file a scan read, untouched since: the same
// identity (none read then is no proof), write time and, where both readings tell it, the
// same change time, which a write moves even when the write time is put back.
bool still_as_scanned(const platform::FileIdentity& now, const std::optional<platform::FileId>& identity,
                      int64_t modifiedAtMs, uint64_t changeTime);
// Whether a file is another account's: in another account's profile, or owned by another
// account. Such a file is never recycled from this account, whatever its rights.
bool is_other_accounts(const SystemFolders& folders, const std::string& path);
// The top-level folders of the system drive but the system's own, and every other volume.
std::vector<std::string> default_duplicate_roots(const std::string& systemDrive);
// The whole search over the roots; it never fails.
DuplicateScanResult scan_duplicates_task(const std::vector<std::string>& roots, uint64_t minimumBytes);
// The folders whose files are programs' and the system's own rather than the user's: the
// Windows folder, Windows.old of the system drive, the two Program Files folders,
// ProgramData, every account's AppData, and the listed programs' install folders as the
// map of whose folders are whose gives them (never a shared place such as a drive root).
std::vector<std::string> program_folders(const SystemFolders& folders, const std::vector<std::string>& installFolders);
// Notes of every copy whether it lies in one of those folders and on the system drive,
// whose it is and whether the page's one press takes it, and keeps in each group the oldest
// of the user's own copies (in the user's own folders as the system records them, or in a
// folder of another drive that is nobody's; none in a tree that belongs to something, none
// that another account may own or change), one in a synced folder before one outside;
// else the oldest that is no other account's, else the oldest of all.
// A copy in a listed program's data or store (whose folder the map names), inside a folder
// that a project, catalogue or library governs, or in a folder the user named as a backup
// or an import is never pressed nor kept over the user's own copy; nor is a copy on
// another drive pressed to keep one on the system drive.
void mark_copy_places(DuplicateScanResult& result, const SystemFolders& folders,
                      const std::vector<std::string>& programFolders, const ProgramMap* map = nullptr);
// Keeps the oldest copy of the highest rank (all of rank 0 where `rank` is short); among
// equal times the shorter path, then the smaller text.
void choose_kept_copy(DuplicateGroup& g, const std::vector<int>& rank);
// The texts and counts that follow from the group's files: its names, its title, how many
// copies are surplus and what recycling every copy but the kept one would free.
void describe_group(DuplicateGroup& g);
// The groups of at least max(minimumBytes, the scan's own minimum), the first 500.
DuplicateScanReport limit_duplicate_groups(const DuplicateScanResult& result, uint64_t scanId, uint64_t minimumBytes);
json write_duplicate_report(const DuplicateScanReport& report);

AppResult<json> filter_duplicate_view(AppState& state, uint64_t scanId, uint64_t minimumBytes);
AppResult<json> delete_duplicate_files(AppState& state, uint64_t scanId, const std::vector<std::string>& paths);

}  // namespace velundra
