// The rule engine (targets expanded into existing folders, file filters, the collection of
// a rule's files) and the time-budgeted cleanup scan built on it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/delete_guard.hpp"
#include "app/system_folders.hpp"
#include "base/json.hpp"
#include "cleanup/rules.hpp"
#include "platform/platform.hpp"
#include "software/folder_kinds.hpp"

namespace velundra {

class FileLinks;

// ---- Rule engine ----

// The next readable entry of a listing; false at its end (or when the listing broke off).
// Entries that cannot be read are passed over by the listing itself.
bool next_dir_entry(platform::DirReader& reader, platform::DirEntry& out);

// The path of an entry of a listed folder: the folder, one "\" and the name, taken as a
// plain name (never as a drive or root of its own).
std::string entry_path(const std::string& folder, const std::string& name);

// A folder that is not itself a link (its last component is not followed).
bool is_real_dir(const std::string& path);

// The root folders that exist now, in target order; a folder reached twice is listed twice.
std::vector<std::string> expand_rule_targets(const std::vector<CleanupTarget>& targets);

struct FileFacts {
  std::string name;
  int64_t lastWriteMs = 0;  // Unix ms; 0 before 1970: the time its age counts from (age_time)
  int64_t nowMs = 0;
};

// The FILETIME a file's age counts from: the newest of its last write and its creation, and
// of `madeAt`, the newest time of the extraction folder it lies in (0 when none). A file
// unpacked from an archive keeps the write time it had in the archive, however old, but it
// was made now, and an archiver may give it the archive's creation time too.
uint64_t age_time(const platform::FileInfo& info, uint64_t madeAt = 0);

// A folder an archiver makes to unpack into when an archive's file is opened or dragged out
// (WinRAR's "Rar$DIa8412.31337", 7-Zip's "7zO4A1B2C3D", Explorer's "Temp1_报价.zip"): what
// lies in it is as new as the folder.
bool made_by_extraction(std::string_view folderName);
// The newest time of such a folder as its listing entry gives it; 0 for any other folder.
uint64_t extraction_time(const platform::DirEntry& folder);

bool filter_matches(const FileFilter& filter, const FileFacts& facts);

// A rule's filter made ready for many files: the lower-cased prefixes and extensions are
// worked out once, and a file's name is lower-cased only when a test needs it.
class FilterMatcher {
 public:
  FilterMatcher(const FileFilter& filter, int64_t nowMs);
  ~FilterMatcher();
  // filter_matches with the facts of a name as text and its last-write time.
  bool matches(std::string_view nameText, int64_t lastWriteMs) const;
  // The same for a listed entry: its name as the listing gives it, the FILETIME its age
  // counts from (age_time).
  bool matches_entry(const std::string& name, uint64_t ageTime) const;

  struct Test;

 private:
  std::unique_ptr<Test> test_;
  int64_t nowMs_;
};

struct CleanupFailure {
  std::string path;
  std::string code;
};

struct CollectedFile {
  std::string path;
  uint64_t size = 0;
};

struct CollectedFiles {
  std::vector<CollectedFile> files;
  std::vector<std::string> folders;  // every folder entered, roots included, in order
  std::vector<CleanupFailure> failures;
};

// Collects, depth first below `folder`, the files that pass the rule's filter. Links are
// neither entered nor counted; listing and metadata failures are recorded, never fatal.
// `madeAt`: the extraction time the files below `folder` count from (age_time).
void collect_rule_files(const CleanupRule& rule, const std::string& folder, uint32_t depth, int64_t nowMs,
                        CollectedFiles& collected, uint64_t madeAt = 0);

// ---- The decision on each entry, which the scan and the run share ----

// Whether a program runs now, by the file name of its executable ("chrome.exe"): a process
// of that name that runs from a listed program's install folder, or whose path is unknown.
using ProgramRunning = std::function<bool(const std::string& executable)>;

// What runs now, as a rule's walk asks it. A program holds its own temporary files open
// while it runs, and a file another program has open is never taken: a file or folder
// named after a running program's executable ("Photoshop Temp2841652011", Photoshop's
// scratch file, while Photoshop.exe runs) is that program's, with all that lies in it, and
// so are all of a rule's files while the rule's program runs.
class RunningPrograms {
 public:
  RunningPrograms() = default;
  // `executables`: the running processes' ("Photoshop.exe").
  RunningPrograms(ProgramRunning running, const std::vector<std::string>& executables);

  ProgramRunning running;

  // The program that holds a file or folder of this name as its own: the name of the
  // running executable it begins with as a whole word ("Photoshop"); empty when none.
  std::string holder_by_name(std::string_view name) const;

 private:
  struct Holder {
    std::string lower;  // its executable's name without ".exe", in ASCII lower case
    std::string name;   // as the process list spells it
  };
  std::vector<Holder> holders_;
};

// The executables of a process list, as the platform spells them.
std::vector<std::string> running_executables(const std::vector<platform::RunningProcess>& processes);

// What a folder passes on to everything below it: the time of the extraction folder it
// lies in (extraction_time) and the program that holds it open (empty when none).
struct FolderMarks {
  uint64_t madeAt = 0;
  std::string heldBy;
};

// What a rule's walk does with one entry of a folder. `InUse`: a file the rule would take
// that a running program holds (`heldBy`): it is skipped, never promised nor deleted.
struct EntryDecision {
  enum class Kind { Pass, Enter, Take, InUse };
  Kind kind = Kind::Pass;
  std::string heldBy;
};

// One folder of a rule's walk. Links and other reparse points are neither entered nor
// taken; a folder is entered unless the walk is at the rule's depth limit; a file that
// the filter accepts (its age counted by age_time, with the extraction folder it lies in)
// is taken unless the deletion guard refuses it (a critical file, a protected folder's
// name, a spelling outside the roots), which is passed over: the guard would refuse it on
// every run; or unless a running program holds it, which is in use. The scan counts what
// is taken and the run deletes it, so the two cannot disagree.
class RuleFolder {
 public:
  RuleFolder(const FilterMatcher& filter, const GuardKeys& guard, const std::string& folder, bool atDepthLimit,
             const RunningPrograms* running = nullptr, FolderMarks marks = {})
      : filter_(filter), guard_(guard, folder), atLimit_(atDepthLimit), running_(running), marks_(std::move(marks)) {}
  RuleFolder(const FilterMatcher& filter, FolderFileGuard guard, bool atDepthLimit, const RunningPrograms* running,
             FolderMarks marks)
      : filter_(filter), guard_(std::move(guard)), atLimit_(atDepthLimit), running_(running), marks_(std::move(marks)) {}
  // Makes this the subfolder `name` that this folder's listing gave (see
  // FolderFileGuard::enter), with the marks marks_below gave it, and back again.
  bool enter(const std::string& name, bool atDepthLimit, FolderMarks marks) {
    if (!guard_.enter(name)) return false;
    above_.push_back({atLimit_, std::move(marks_)});
    atLimit_ = atDepthLimit;
    marks_ = std::move(marks);
    return true;
  }
  void leave() {
    if (above_.empty()) return;
    guard_.leave();
    atLimit_ = above_.back().atLimit;
    marks_ = std::move(above_.back().marks);
    above_.pop_back();
  }
  // The marks of the subfolder of this listing entry.
  FolderMarks marks_below(const platform::DirEntry& folder) const;
  EntryDecision decide(const platform::DirEntry& entry) const;
  // The normalised path of an entry, as the guard judged it.
  std::string path_of(const std::string& name) const { return guard_.path_of(name); }
  const FolderFileGuard& guard() const { return guard_; }

 private:
  struct Above {
    bool atLimit;
    FolderMarks marks;
  };
  const FilterMatcher& filter_;
  FolderFileGuard guard_;
  bool atLimit_;
  const RunningPrograms* running_;
  FolderMarks marks_;
  std::vector<Above> above_;  // the folders' above, for leave()
};

// The folders a rule's walk starts from: its expanded targets that are reached without a
// link in any component (a folder behind a link is neither measured nor cleaned).
std::vector<std::string> rule_roots(const CleanupRule& rule);

// The folders the rules take files from now (their roots), each with the least age its
// rule's filter asks of a file; the recycle bin is none of them.
CleanedPlaces cleaned_places(const std::vector<CleanupRule>& rules);

// ---- Cleanup scan ----

struct RuleMeasure {
  uint64_t bytes = 0;
  uint64_t files = 0;
  bool limited = false;    // a folder could not be opened or listed (or its listing broke off)
  bool truncated = false;  // the deadline or the file cap ended the measure early
  // What the rule would take that running programs hold open: left out of bytes and files.
  uint64_t inUseBytes = 0;
  uint64_t inUseFiles = 0;
  std::vector<std::string> inUseBy;  // the programs, in the order met
};

inline constexpr uint64_t kScanFileCap = 150000;

// Measures a rule level by level from the listing's own attributes until the deadline
// (the platform's monotonic clock) or `fileCap` counted files. It counts what the run
// would delete: the files that RuleFolder takes, the roots being the allowed roots, each
// by the bytes it takes on disk (measured_bytes), every folder opened relative to the one
// it was listed in, as the run goes down. A file with hard links counts only where the
// measure meets the last of its names (`links` tells the names met before, by the other
// rules of one scan): a name whose twin stays elsewhere frees nothing.
// `running`: what runs now; `heldBy`: the running program that holds every file of the
// roots (the rule's own, rule_program_running), empty when none.
RuleMeasure measure_rule(const CleanupRule& rule, const std::vector<std::string>& roots, const SystemFolders& folders,
                         int64_t nowMs, std::chrono::steady_clock::time_point deadline, uint64_t fileCap,
                         FileLinks& links, const RunningPrograms* running = nullptr, const std::string& heldBy = {});
RuleMeasure measure_rule(const CleanupRule& rule, const std::vector<std::string>& roots, const SystemFolders& folders,
                         int64_t nowMs, std::chrono::steady_clock::time_point deadline,
                         uint64_t fileCap = kScanFileCap);

// Bytes and items of the recycle bin of a drive root ("C:\"); both 0 when the query fails.
platform::RecycleBinInfo recycle_bin_info(const std::string& driveRoot);

// The weight of a rule in the budget and the least time it is given.
uint64_t rule_weight(const CleanupRule& rule);
std::chrono::milliseconds rule_floor(const CleanupRule& rule);

// The time budget of one scan, shared between the rules by weight.
class ScanBudget {
 public:
  ScanBudget(std::chrono::milliseconds budget, uint64_t totalWeight) : budget_(budget), weight_(totalWeight) {}
  // The slot of the next rule measured, `elapsed` after the start: its weight times the
  // remaining time shared over the remaining weight, never below its floor.
  std::chrono::milliseconds take(std::chrono::nanoseconds elapsed, uint64_t weight, std::chrono::milliseconds floor);
  std::chrono::milliseconds budget() const { return budget_; }
  uint64_t remaining_weight() const { return weight_; }

 private:
  std::chrono::milliseconds budget_;
  uint64_t weight_;
};

// What the recycle bin holds of the user's own folders as the system records them
// (Documents, Desktop, Pictures, Videos, Music, Downloads, Favorites and the account's
// OneDrive folders, wherever they are redirected): how many items and the names of the
// first few; `known` false when the bin's items cannot be told.
struct RecycleBinContents {
  bool known = false;
  uint64_t userFiles = 0;
  std::vector<std::string> userFileNames;  // at most three
};
RecycleBinContents recycle_bin_contents(const std::string& driveRoot, const SystemFolders& folders);

struct CleanupScanItem {
  std::string id;
  std::string group;
  std::string risk;
  std::string tier;
  bool defaultSelected = false;
  bool requiresAdmin = false;
  uint64_t bytes = 0;
  uint64_t fileCount = 0;
  std::vector<std::string> roots;
  bool limited = false;
  bool truncated = false;
  std::optional<RecycleBinContents> bin;  // the recycle bin's rule only
  // A program whose files the rule cleans runs now (a browser): the item is never ticked
  // for the user, who is told to close it first.
  bool appRunning = false;
  // What the rule would take that running programs hold open (a program's own temporary
  // folder while it runs, or the rule's files while its program runs): skipped by the run.
  std::vector<std::string> inUseBy;
  uint64_t inUseBytes = 0;
  uint64_t inUseFiles = 0;
};

struct CleanupScanReport {
  std::vector<CleanupScanItem> items;
  uint64_t totalBytes = 0;
  uint64_t defaultBytes = 0;
  int64_t scannedAtMs = 0;
  uint64_t elapsedMs = 0;
};

// Whether a program whose files the rule cleans runs now: one of the rule's programs, whose
// data folder is or holds one of the roots, by `running`.
// None when none runs.
const RuleProgram* rule_program_running(const CleanupRule& rule, const std::vector<std::string>& roots,
                                        const ProgramRunning& running);

// A quick scan measures the basic rules within 6 s, a deep scan all rules within 20 s.
CleanupScanReport scan_cleanup_task(const std::vector<CleanupRule>& rules, const SystemFolders& folders, bool deep,
                                    const RunningPrograms& running = {});

json cleanup_scan_report_json(const CleanupScanReport& report);

}  // namespace velundra
