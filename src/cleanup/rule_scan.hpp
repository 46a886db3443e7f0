// The rule engine (targets expanded into existing folders, file filters, the collection of
// a rule's files) and the time-budgeted cleanup scan built on it.
#pragma once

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
  int64_t lastWriteMs = 0;  // Unix ms; 0 before 1970
  int64_t nowMs = 0;
};

bool filter_matches(const FileFilter& filter, const FileFacts& facts);

// A rule's filter made ready for many files: the lower-cased prefixes and extensions are
// worked out once, and a file's name is lower-cased only when a test needs it.
class FilterMatcher {
 public:
  FilterMatcher(const FileFilter& filter, int64_t nowMs);
  ~FilterMatcher();
  // filter_matches with the facts of a name as text and its last-write time.
  bool matches(std::string_view nameText, int64_t lastWriteMs) const;
  // The same for a listed entry: its name as the listing gives it, its last-write FILETIME.
  bool matches_entry(const std::string& name, uint64_t lastWriteTime) const;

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
void collect_rule_files(const CleanupRule& rule, const std::string& folder, uint32_t depth, int64_t nowMs,
                        CollectedFiles& collected);

// ---- The decision on each entry, which the scan and the run share ----

// What a rule's walk does with one entry of a folder.
struct EntryDecision {
  enum class Kind { Pass, Enter, Take };
  Kind kind = Kind::Pass;
};

// One folder of a rule's walk. Links and other reparse points are neither entered nor
// taken; a folder is entered unless the walk is at the rule's depth limit; a file that
// the filter accepts is taken unless the deletion guard refuses it (a critical file, a
// protected folder's name, a spelling outside the roots), which is passed over: the
// guard would refuse it on every run. The scan counts what is taken and the run deletes
// it, so the two cannot disagree.
class RuleFolder {
 public:
  RuleFolder(const FilterMatcher& filter, const GuardKeys& guard, const std::string& folder, bool atDepthLimit)
      : filter_(filter), guard_(guard, folder), atLimit_(atDepthLimit) {}
  RuleFolder(const FilterMatcher& filter, FolderFileGuard guard, bool atDepthLimit)
      : filter_(filter), guard_(std::move(guard)), atLimit_(atDepthLimit) {}
  // Makes this the subfolder `name` that this folder's listing gave (see
  // FolderFileGuard::enter), and back again.
  bool enter(const std::string& name, bool atDepthLimit) {
    if (!guard_.enter(name)) return false;
    limits_.push_back(atLimit_);
    atLimit_ = atDepthLimit;
    return true;
  }
  void leave() {
    if (limits_.empty()) return;
    guard_.leave();
    atLimit_ = limits_.back();
    limits_.pop_back();
  }
  EntryDecision decide(const platform::DirEntry& entry) const;
  // The normalised path of an entry, as the guard judged it.
  std::string path_of(const std::string& name) const { return guard_.path_of(name); }
  const FolderFileGuard& guard() const { return guard_; }

 private:
  const FilterMatcher& filter_;
  FolderFileGuard guard_;
  bool atLimit_;
  std::vector<bool> limits_;  // the folders' above, for leave()
};

// The folders a rule's walk starts from: its expanded targets that are reached without a
// link in any component (a folder behind a link is neither measured nor cleaned).
std::vector<std::string> rule_roots(const CleanupRule& rule);

// ---- Cleanup scan ----

struct RuleMeasure {
  uint64_t bytes = 0;
  uint64_t files = 0;
  bool limited = false;    // a folder could not be opened or listed (or its listing broke off)
  bool truncated = false;  // the deadline or the file cap ended the measure early
};

inline constexpr uint64_t kScanFileCap = 150000;

// Measures a rule level by level from the listing's own attributes until the deadline
// (the platform's monotonic clock) or `fileCap` counted files. It counts what the run
// would delete: the files that RuleFolder takes, the roots being the allowed roots, each
// by the bytes it takes on disk (measured_bytes), every folder opened relative to the one
// it was listed in, as the run goes down. A file with hard links counts only where the
// measure meets the last of its names (`links` tells the names met before, by the other
// rules of one scan): a name whose twin stays elsewhere frees nothing.
RuleMeasure measure_rule(const CleanupRule& rule, const std::vector<std::string>& roots, const SystemFolders& folders,
                         int64_t nowMs, std::chrono::steady_clock::time_point deadline, uint64_t fileCap,
                         FileLinks& links);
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
};

struct CleanupScanReport {
  std::vector<CleanupScanItem> items;
  uint64_t totalBytes = 0;
  uint64_t defaultBytes = 0;
  int64_t scannedAtMs = 0;
  uint64_t elapsedMs = 0;
};

// Whether a program runs now, by the file name of its executable ("chrome.exe"): a process
// of that name that runs from a listed program's install folder, or whose path is unknown.
using ProgramRunning = std::function<bool(const std::string& executable)>;

// Whether a program whose files the rule cleans runs now: one of the rule's programs, whose
// data folder is or holds one of the roots, by `running`.
bool rule_program_running(const CleanupRule& rule, const std::vector<std::string>& roots, const ProgramRunning& running);

// A quick scan measures the basic rules within 6 s, a deep scan all rules within 20 s.
CleanupScanReport scan_cleanup_task(const std::vector<CleanupRule>& rules, const SystemFolders& folders, bool deep,
                                    const ProgramRunning& running = {});

json cleanup_scan_report_json(const CleanupScanReport& report);

}  // namespace velundra
