// The cleanup run: the selected rules' files collected afresh, each passed through the
// deletion guard and deleted permanently, then the folders the run emptied removed; the
// recycle-bin rule empties the system drive's recycle bin through the shell.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/system_folders.hpp"
#include "base/json.hpp"
#include "cleanup/rule_scan.hpp"
#include "cleanup/rules.hpp"

namespace velundra {

class ShellHost;

struct CleanupRunItem {
  std::string id;
  uint64_t freedBytes = 0;
  uint64_t deletedFiles = 0;
  uint64_t failedFiles = 0;  // the failures of this rule among the report's
};

struct CleanupRunReport {
  bool dryRun = false;
  uint64_t freedBytes = 0;
  uint64_t deletedFiles = 0;
  uint64_t failedFiles = 0;
  std::vector<CleanupFailure> failures;
  std::vector<CleanupRunItem> items;
  uint64_t elapsedMs = 0;
};

// The payload of "cleanup://progress": the rule just processed and the running totals;
// while a rule is under way (`inProgress`), at least every 250 ms, the rule it is at and
// the totals with what that rule has done so far, which the `rule…` figures give alone.
struct CleanupProgress {
  std::string currentRuleId;
  uint64_t freedBytes = 0;
  uint64_t deletedFiles = 0;
  bool inProgress = false;
  uint64_t ruleFreedBytes = 0;
  uint64_t ruleDeletedFiles = 0;
};

using CleanupProgressSink = std::function<void(const CleanupProgress&)>;

inline constexpr const char* kCleanupProgressEvent = "cleanup://progress";

// Whether one of the ids names a rule of the table (byte for byte).
bool selects_a_rule(const std::vector<CleanupRule>& rules, const std::vector<std::string>& ids);

// Runs the rules of the table whose ids are selected, in table order; unknown ids are
// ignored. With `dryRun` it walks, guards and counts but touches nothing. A file that a
// running program holds (`running`) is skipped as "in_use", and so is one that another
// program has open when it is to be deleted.
CleanupRunReport run_cleanup_task(const std::vector<CleanupRule>& rules, const SystemFolders& folders,
                                  const std::vector<std::string>& selectedIds, bool dryRun,
                                  const CleanupProgressSink& progress, const RunningPrograms& running = {});

// Sends the progress event to the page; a failure to send is ignored.
void emit_cleanup_progress(ShellHost& shell, const CleanupProgress& progress);

// The settings.json markers around a real run; a failure to write is ignored.
void mark_cleanup_started(const std::string& settingsPath, int64_t atMs);
void mark_cleanup_finished(const std::string& settingsPath, int64_t atMs, const CleanupRunReport& report);

json cleanup_run_report_json(const CleanupRunReport& report);
json cleanup_progress_json(const CleanupProgress& progress);

}  // namespace velundra
