// The large-file finder, its filter and delete over a cached scan, and the one move of a
// file to the recycle bin that the large-file and duplicate deletes share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app_error.hpp"
#include "app/app_state.hpp"
#include "app/system_folders.hpp"
#include "base/json.hpp"
#include "disk/fs_walk.hpp"

namespace velundra {

class ProgramMap;

inline constexpr uint64_t kLargeFileMinimum = 52428800;  // 50 MiB
inline constexpr uint64_t kLargeFileEntryLimit = 1200000;
inline constexpr size_t kLargeFilesShown = 2000;
inline constexpr size_t kDeletePathsHandled = 500;

struct LargeFileEntry {
  std::string name;
  std::string path;
  std::string parentPath;
  uint64_t bytes = 0;         // size on disk
  uint64_t logicalBytes = 0;  // length
  int64_t modifiedAtMs = 0;
  // The file's identity as the scan found it (none when it could not be read); not part of
  // the JSON form.
  std::optional<platform::FileId> identity;
  // When anything of it last changed as the scan read it (0 when not told); not part of
  // the JSON form.
  uint64_t changeTime = 0;
  // What the back end reads of where the file lies, for the advice on its row: another
  // account's file; in the user's Downloads folder as the system records it; in a folder
  // the user named to keep ("backup", "import", "drivers", "installers"); the program or
  // maker whose folder holds it, and whether that program runs now.
  bool otherAccount = false;
  bool inDownloads = false;
  std::optional<std::string> keptFolder;
  std::optional<std::string> program;
  bool programRunning = false;
};

struct LargeFileScan {
  std::vector<std::string> roots;      // display texts of the usual places
  std::vector<std::string> rootPaths;  // the roots walked, the allowed roots of a delete
  std::vector<LargeFileEntry> entries;
  uint64_t skippedCount = 0;
  bool truncated = false;
  bool limited = false;
  int64_t scannedAtMs = 0;
  uint64_t elapsedMs = 0;
};

// Walks the roots (20 s, 1,200,000 files) and keeps every file whose size and size on
// disk both reach 50 MiB, sorted by bytes, then path. `roots` is left empty.
LargeFileScan scan_large_files_task(const std::vector<std::string>& rootPaths);
// The Downloads, Videos and Music folders of every user, the other top-level folders of
// the system drive and the other volumes.
std::vector<std::string> large_file_locations(const std::string& systemDrive);
// The folders directly inside a drive root, except the system's own (system_places.hpp
// among them) and names that begin with "$" or "."; "Users" too unless `withUsers`. In
// listing order.
std::vector<std::string> top_level_folders(const std::string& root, bool withUsers);
// The mount folders of the volumes other than the system drive's, in volume order.
std::vector<std::string> other_volume_roots(const std::string& systemDrive);
// walk_listed_files of a root given to a finder, which never walks the system's places at
// a drive's root: a root that is one of them, or lies inside one, is not walked; of a
// drive's root the files and the other folders are, in listing order.
void walk_outside_system_places(const std::string& root, WalkBudget& budget, const ListedFileVisitor& onFile);
// Notes of every entry whose it is and where it lies (LargeFileEntry's advice facts): by
// the system's records of the user's folders, the map of programs and the processes
// running now, never by words of its path.
void mark_large_file_places(LargeFileScan& scan, const SystemFolders& folders, const ProgramMap* map,
                            const std::vector<platform::RunningProcess>& running);
// The reply view of a scan at a minimum size (at least 1): at most 2000 entries.
json select_large_files(const LargeFileScan& scan, uint64_t scanId, uint64_t minimumBytes);

AppResult<json> filter_large_file_view(AppState& state, uint64_t scanId, uint64_t minimumBytes);
AppResult<json> delete_large_file_selection(AppState& state, uint64_t scanId, const std::vector<std::string>& paths);

// One selected path's outcome.
struct FileDeleteResult {
  std::string path;
  bool ok = false;
  std::string outcome;
};
json file_delete_results_json(const std::vector<FileDeleteResult>& results);
// The paths past the first kDeletePathsHandled are not handled: each gets over_limit, and
// the reply that carries them says ok false.
void add_over_limit_results(const std::vector<std::string>& paths, std::vector<FileDeleteResult>& results);

// Moves one file to the recycle bin, silently. None on success, else `cancelled`,
// `link_in_path` (a folder on its way is a link, so it is not taken),
// `recycle_unavailable` (the bin cannot take the file, or the shell cannot recycle),
// `recycle_failed` (the shell failed with an HRESULT of its own) or "shell_" and a
// Windows error number. Nothing is ever deleted outright.
std::optional<std::string> move_to_recycle_bin(const std::string& path);

}  // namespace velundra
