// The folder-size scan: what each child of one folder takes, hints of what cache folders
// are and whose they are, the largest files near the top, with progress events and
// cancellation. It only reads the file system.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/folder_read_ahead.hpp"
#include "app/system_folders.hpp"
#include "base/json.hpp"
#include "software/verdict.hpp"

namespace velundra {

class ShellHost;
class ProgramMap;

struct CacheHint {
  std::string software;
  std::string kind;
  std::string verdict;
  std::string explanation;
  bool identified = false;
};

struct DiskUsageEntry {
  std::string name;
  std::string path;
  std::optional<CacheHint> cache;
  uint64_t bytes = 0;
  uint64_t fileCount = 0;
  int64_t modifiedAtMs = 0;
  bool isDirectory = false;
  // What the row says of where the file is: kInCloudNote for a file kept in the cloud and
  // not downloaded to this disk (it counts 0); none else.
  std::optional<std::string> note;
  // What kind of place the entry is and so what may be said of deleting it
  // (classify_path_area); set by mark_entry_areas, none before.
  std::optional<PathArea> area;
};

inline constexpr const char* kInCloudNote = "在云端，未下载到本机";

struct DiskUsageReport {
  uint64_t scanId = 0;
  std::string path;
  std::string name;
  std::optional<std::string> parentPath;
  uint64_t totalBytes = 0;
  uint64_t totalFiles = 0;
  std::vector<DiskUsageEntry> children;
  std::vector<DiskUsageEntry> largestFiles;
  bool truncated = false;
  bool cancelled = false;
  uint64_t filesScanned = 0;
  bool limited = false;
  uint64_t skippedCount = 0;
  uint64_t elapsedMs = 0;
  int64_t scannedAtMs = 0;
};

struct SubtreeTotals {
  uint64_t bytes = 0;
  uint64_t files = 0;
  uint64_t skipped = 0;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr size_t kLargestFilesKept = 30;
inline constexpr size_t kChildrenKept = 120;

// The progress of one scan; used by the scan's coordinating thread alone.
struct DiskUsageProgressState {
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> files{0};
  std::chrono::steady_clock::time_point lastEvent;
  uint64_t filesAtLastEvent = 0;
  std::string currentPath;
  ShellHost* target = nullptr;
  uint64_t scanId = 0;
  std::chrono::steady_clock::time_point start;
};

struct DiskUsageProgress {
  uint64_t scanId = 0;
  std::string currentPath;
  uint64_t filesScanned = 0;
  uint64_t bytesScanned = 0;
  uint64_t dirsScanned = 0;
  uint64_t elapsedMs = 0;
};

// Adds to the counters and sends an event when 100 ms have passed since the last one and
// the file count has changed.
void disk_usage_progress_tick(DiskUsageProgressState& s, const std::string& path, uint64_t bytes, uint64_t files);
// Sends "disk-usage://progress"; a failure to send is dropped.
void emit_disk_usage_progress(ShellHost* target, const DiskUsageProgress& progress);
// A path text cut to its last 63 characters behind "…" when longer than 64.
std::string shorten_progress_path(const std::string& text);

// Measures the chosen folder. Only a failure to start or run the measuring threads ends
// it abnormally (it throws); everything else becomes a count or a flag of the report.
DiskUsageReport scan_disk_usage_folder(const std::string& path, uint64_t scanId, const CancelFlag& cancel,
                                       ShellHost* target);

// The hint and owner of a child folder, from its path and, where given, the map of whose
// folders are whose: the owner is the listed program the map gives; where it gives none, a
// maker's folder names the maker, never one of its products.
// Its verdict and words are those of judge_kind_folder, with `cleaned`, the folders the
// cleanup takes files from (null: none known).
std::optional<CacheHint> classify_child_folder(const std::string& path, const ProgramMap* map = nullptr,
                                               const CleanedPlaces* cleaned = nullptr);
// Whether any child folder of the report has a hint (and so an owner to name).
bool has_folder_hints(const DiskUsageReport& report);
// The owners of the report's hinted folders as the map names them, and their verdicts and
// words judged again with the map and the folders the cleanup takes files from.
void name_folder_owners(DiskUsageReport& report, const ProgramMap& map, const CleanedPlaces* cleaned = nullptr);

// The area of every entry of the report, children and largest files, as classify_path_area
// answers with the system's folders and the map of programs (null: none is known).
void mark_entry_areas(DiskUsageReport& report, const SystemFolders& folders, const ProgramMap* map,
                      const CleanedPlaces* cleaned = nullptr);

// Appends, sorts by bytes (largest first, stable) and keeps the first 30.
void push_top_k(std::vector<DiskUsageEntry>& list, DiskUsageEntry entry);
// Folders first, then larger bytes, then name by bytes.
bool compare_disk_entries(const DiskUsageEntry& a, const DiskUsageEntry& b);

json disk_usage_report_json(const DiskUsageReport& report);

}  // namespace velundra
