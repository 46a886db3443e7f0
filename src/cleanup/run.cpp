#include "cleanup/run.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "app/delete_guard.hpp"
#include "app/host.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "settings/settings.hpp"

namespace velundra {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;

const char* deletion_code(platform::ErrorKind kind) {
  switch (kind) {
    case platform::ErrorKind::NotFound:
      return "already_gone";
    case platform::ErrorKind::PermissionDenied:
      return "in_use_or_denied";
    case platform::ErrorKind::DirectoryNotEmpty:
      return "directory_not_empty";
    default:
      return "unlink_failed";
  }
}


bool selected(const std::vector<std::string>& ids, const char* id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

uint64_t minus_floor0(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

void empty_recycle_bin(const SystemFolders& folders, bool dryRun, CleanupRunItem& item,
                       std::vector<CleanupFailure>& failures) {
  const std::string root = drive_root(folders.systemDrive);
  const auto before = recycle_bin_info(root);
  if (dryRun) {
    item.freedBytes = before.bytes;
    item.deletedFiles = before.items;
    return;
  }
  if (platform::shell().empty_recycle_bin(root) < 0) {
    failures.push_back({"回收站", "recycle_clear_failed"});
    return;
  }
  const auto after = recycle_bin_info(root);
  item.freedBytes = minus_floor0(before.bytes, after.bytes);
  item.deletedFiles = minus_floor0(before.items, after.items);
}

// Sends the progress of the rule under way at least every 250 ms, and once when it ends.
class ProgressTicker {
 public:
  explicit ProgressTicker(const CleanupProgressSink& sink) : sink_(sink), last_(platform::clock().monotonic()) {}

  void tick(const CleanupRunReport& report, const CleanupRunItem& item) {
    if (!sink_) return;
    const TimePoint now = platform::clock().monotonic();
    if (now - last_ < kEvery) return;
    send(report, item, true, now);
  }
  void rule_done(const CleanupRunReport& report, const CleanupRunItem& item) {
    if (sink_) send(report, item, false, platform::clock().monotonic());
  }

 private:
  static constexpr std::chrono::milliseconds kEvery{250};

  // `report` holds the totals of the rules finished before this one.
  void send(const CleanupRunReport& report, const CleanupRunItem& item, bool inProgress, TimePoint now) {
    last_ = now;
    sink_(CleanupProgress{item.id, report.freedBytes + item.freedBytes, report.deletedFiles + item.deletedFiles,
                          inProgress, item.freedBytes, item.deletedFiles});
  }

  const CleanupProgressSink& sink_;
  TimePoint last_;
};

// The walk of one rule below its roots. Each folder is opened once, without following a
// link, relative to the folder above it; its entries are judged once (RuleFolder, the
// scan's own decision); its files are deleted relative to it; then its subfolders are
// walked, and those the run took something out of are removed once empty, deepest first.
class RuleWalk {
 public:
  RuleWalk(const CleanupRule& rule, const SystemFolders& folders, const std::vector<std::string>& roots, int64_t nowMs,
           bool dryRun, CleanupRunReport& report, CleanupRunItem& item, ProgressTicker& ticker)
      : rule_(rule),
        folders_(folders),
        roots_(roots),
        filter_(rule.filter, nowMs),
        guard_(folders, roots),
        dryRun_(dryRun),
        report_(report),
        item_(item),
        ticker_(ticker) {}

  void root(const std::string& path) {
    auto folder = platform::fs().open_folder(path);
    if (!folder.ok()) {
      not_opened(path, folder.error());
      return;
    }
    walk(**folder, path, 0);
  }

 private:
  // Whether the run took a file or a folder out of this folder.
  bool walk(platform::OpenFolder& folder, const std::string& path, uint32_t depth) {
    std::vector<platform::DirEntry> entries;
    {
      auto reader = folder.list();
      if (!reader.ok()) {
        if (reader.error().kind != platform::ErrorKind::NotFound) failure(path, "readdir_failed");
        return false;
      }
      platform::DirEntry e;
      while (next_dir_entry(**reader, e)) entries.push_back(std::move(e));
    }
    const RuleFolder here(filter_, guard_, path, rule_.maxDepth && depth >= *rule_.maxDepth);
    bool took = false;
    std::vector<const std::string*> subfolders;
    for (const platform::DirEntry& e : entries) {
      const EntryDecision d = here.decide(e);
      switch (d.kind) {
        case EntryDecision::Kind::Pass:
          break;
        case EntryDecision::Kind::Enter:
          subfolders.push_back(&e.name);
          break;
        case EntryDecision::Kind::Refuse:
          failure(here.path_of(e.name), d.code);
          break;
        case EntryDecision::Kind::Take:
          if (!dryRun_) {
            auto deleted = folder.delete_child_file(e.name);
            if (!deleted.ok()) {
              failure(here.path_of(e.name), deletion_code(deleted.error().kind));
              break;
            }
            took = true;
          }
          item_.freedBytes += e.info.size;
          item_.deletedFiles += 1;
          ticker_.tick(report_, item_);
          break;
      }
    }
    for (const std::string* name : subfolders) {
      const std::string childPath = entry_path(path, *name);
      auto child = folder.open_child(*name);
      if (!child.ok()) {
        not_opened(childPath, child.error());
        continue;
      }
      const bool emptied = walk(**child, childPath, depth + 1);
      child->reset();
      if (emptied && !dryRun_ && removable(childPath) && folder.remove_child_dir(*name).ok()) took = true;
      ticker_.tick(report_, item_);
    }
    return took;
  }

  // A folder the run emptied goes when the guard allows it; a rule's root never does.
  bool removable(const std::string& path) const {
    for (const auto& r : roots_) {
      if (winpath::same_components(path, r)) return false;
    }
    return check_delete_target(folders_, DeleteCheck{path, roots_, false, true}).ok();
  }

  // A folder that went since it was listed, or was swapped for a link or a file, has
  // nothing to walk; one that cannot be opened otherwise is reported as unreadable.
  void not_opened(const std::string& path, const platform::OsError& e) {
    if (e.kind == platform::ErrorKind::NotFound || e.code == platform::winerr::kCantAccessFile ||
        e.code == platform::winerr::kDirectory) {
      return;
    }
    failure(path, "readdir_failed");
  }

  void failure(const std::string& path, const char* code) { report_.failures.push_back({lossy_utf8(path), code}); }

  const CleanupRule& rule_;
  const SystemFolders& folders_;
  const std::vector<std::string>& roots_;
  const FilterMatcher filter_;
  const GuardKeys guard_;
  const bool dryRun_;
  CleanupRunReport& report_;
  CleanupRunItem& item_;
  ProgressTicker& ticker_;
};

void clean_rule(const CleanupRule& rule, const SystemFolders& folders, int64_t nowMs, bool dryRun,
                CleanupRunReport& report, CleanupRunItem& item, ProgressTicker& ticker) {
  const std::vector<std::string> roots = rule_roots(rule);
  RuleWalk walk(rule, folders, roots, nowMs, dryRun, report, item, ticker);
  for (const auto& root : roots) walk.root(root);
}

}  // namespace

bool selects_a_rule(const std::vector<CleanupRule>& rules, const std::vector<std::string>& ids) {
  return std::any_of(rules.begin(), rules.end(), [&](const CleanupRule& r) { return selected(ids, r.id); });
}

CleanupRunReport run_cleanup_task(const std::vector<CleanupRule>& rules, const SystemFolders& folders,
                                  const std::vector<std::string>& selectedIds, bool dryRun,
                                  const CleanupProgressSink& progress) {
  auto& clock = platform::clock();
  const TimePoint start = clock.monotonic();
  const int64_t nowMs = now_ms();
  CleanupRunReport report;
  report.dryRun = dryRun;
  ProgressTicker ticker(progress);

  for (const auto& rule : rules) {
    if (!selected(selectedIds, rule.id)) continue;
    CleanupRunItem item;
    item.id = rule.id;
    const size_t failedBefore = report.failures.size();
    if (rule.isRecycleBin) {
      empty_recycle_bin(folders, dryRun, item, report.failures);
    } else {
      clean_rule(rule, folders, nowMs, dryRun, report, item, ticker);
    }
    // Each failure, a file the guard refused included, counts in the item of its rule, so
    // the items add up to the report's total.
    item.failedFiles = report.failures.size() - failedBefore;
    ticker.rule_done(report, item);
    report.freedBytes += item.freedBytes;
    report.deletedFiles += item.deletedFiles;
    report.items.push_back(item);
  }

  report.failedFiles = report.failures.size();
  report.elapsedMs = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic() - start).count());
  return report;
}

void emit_cleanup_progress(ShellHost& shell, const CleanupProgress& progress) {
  try {
    shell.emit(kCleanupProgressEvent, cleanup_progress_json(progress));
  } catch (...) {
    // The page may be gone; the run goes on without it.
  }
}

namespace {

// One marker write: a read-modify-write of settings.json under its locks. Settings that
// cannot be read are left as they are; the run goes on either way.
template <class Change>
void change_settings_marker(const std::string& settingsPath, Change change) {
  auto lock = lock_settings(settingsPath);
  if (!lock.ok()) return;
  auto file = load_settings_for_change(settingsPath);
  if (!file.ok()) return;
  change(*file);
  (void)write_settings_file(settingsPath, *file);
}

}  // namespace

void mark_cleanup_started(const std::string& settingsPath, int64_t atMs) {
  change_settings_marker(settingsPath, [&](SettingsFile& file) { file.cleanupInProgress = atMs; });
}

void mark_cleanup_finished(const std::string& settingsPath, int64_t atMs, const CleanupRunReport& report) {
  change_settings_marker(settingsPath, [&](SettingsFile& file) {
    file.lastCleanup = LastCleanupSummary{atMs, report.freedBytes, report.deletedFiles, report.failedFiles};
    file.cleanupInProgress.reset();
  });
}

json cleanup_run_report_json(const CleanupRunReport& report) {
  json failures = json::array();
  for (const auto& f : report.failures) {
    json o = json::object();
    o["path"] = f.path;
    o["code"] = f.code;
    failures.push_back(std::move(o));
  }
  json items = json::array();
  for (const auto& i : report.items) {
    json o = json::object();
    o["id"] = i.id;
    o["freedBytes"] = i.freedBytes;
    o["deletedFiles"] = i.deletedFiles;
    o["failedFiles"] = i.failedFiles;
    items.push_back(std::move(o));
  }
  json out = json::object();
  out["dryRun"] = report.dryRun;
  out["freedBytes"] = report.freedBytes;
  out["deletedFiles"] = report.deletedFiles;
  out["failedFiles"] = report.failedFiles;
  out["failures"] = std::move(failures);
  out["items"] = std::move(items);
  out["elapsedMs"] = report.elapsedMs;
  return out;
}

json cleanup_progress_json(const CleanupProgress& progress) {
  json o = json::object();
  o["currentRuleId"] = progress.currentRuleId;
  o["freedBytes"] = progress.freedBytes;
  o["deletedFiles"] = progress.deletedFiles;
  o["inProgress"] = progress.inProgress;
  o["ruleFreedBytes"] = progress.ruleFreedBytes;
  o["ruleDeletedFiles"] = progress.ruleDeletedFiles;
  return o;
}

}  // namespace velundra
