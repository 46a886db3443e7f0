#include "cleanup/run.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "app/delete_guard.hpp"
#include "app/folder_chain.hpp"
#include "app/folder_read_ahead.hpp"
#include "app/host.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "settings/settings.hpp"

namespace velundra {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;

const char* deletion_code(const platform::OsError& e) {
  // The file there now is not the one listed and judged (made again or rewritten since).
  if (e.code == platform::winerr::kFileInvalid) return "changed_since_listed";
  // Another program has it open: it is left to that program.
  if (e.code == platform::winerr::kSharingViolation) return "in_use";
  switch (e.kind) {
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
// link, relative to the folder above it (FolderChain); its entries are judged once
// (RuleFolder, the scan's own decision); its files are deleted relative to it; then its
// subfolders are walked, and those the run took something out of are removed once empty,
// deepest first. The walk keeps its way down on a list of its own rather than on the
// thread's stack, and one path text and one guard that grow and shrink with it, so a chain
// of folders thousands of levels deep costs what its names do.
class RuleWalk {
 public:
  RuleWalk(const CleanupRule& rule, const SystemFolders& folders, const std::vector<std::string>& roots, int64_t nowMs,
           bool dryRun, FileLinks& links, CleanupRunReport& report, CleanupRunItem& item, ProgressTicker& ticker,
           const RunningPrograms& running, std::string heldBy)
      : rule_(rule),
        running_(running),
        heldBy_(std::move(heldBy)),
        filter_(rule.filter, nowMs),
        guard_(folders, roots),
        dryRun_(dryRun),
        links_(links),
        report_(report),
        item_(item),
        ticker_(ticker) {}

  void root(const std::string& path) {
    root_ = &path;
    auto folder = platform::fs().open_folder(path);
    if (!folder.ok()) {
      not_opened(path, folder.error());
      return;
    }
    FolderChain chain(std::move(*folder));
    RuleFolder here(filter_, guard_, path, at_limit(0), &running_, FolderMarks{0, heldBy_});
    std::string where = path;  // the folder's path as the walk spells it
    std::vector<Level> levels;
    levels.push_back(Level{std::string(), where.size(), {}, 0, false});
    visit(chain, here, where, levels.back());
    while (!levels.empty()) {
      Level& top = levels.back();
      if (top.next < top.subfolders.size()) {
        const auto& [name, marks] = top.subfolders[top.next++];
        // A name no listing gives (empty, "." or "..", or holding a separator) is not entered.
        if (!here.enter(name, at_limit(levels.size()), marks)) continue;
        const size_t parentLength = where.size();
        if (where.empty() || !winpath::is_separator(where.back())) where += '\\';
        where += name;
        auto entered = chain.enter(name);
        if (!entered.ok()) {
          here.leave();
          not_opened(where, entered.error());
          where.resize(parentLength);
          continue;
        }
        Level child{name, where.size(), {}, 0, false};
        levels.push_back(std::move(child));
        visit(chain, here, where, levels.back());
        continue;
      }
      // The folder is done: up to the folder above, which removes it when the run emptied it.
      const Level done = std::move(levels.back());
      levels.pop_back();
      if (levels.empty()) break;
      chain.leave();
      const bool wasRoot = here.guard().is_allowed_root();
      here.leave();
      where.resize(levels.back().pathLength);
      if (done.took && !dryRun_ && !wasRoot && !here.guard().folder_refusal(done.name)) {
        auto parent = chain.deepest();
        if (!parent.ok()) {
          not_opened(where, parent.error());
          levels.back().next = levels.back().subfolders.size();
        } else if ((*parent)->remove_child_dir(done.name).ok()) {
          levels.back().took = true;
        }
      }
      ticker_.tick(report_, item_);
    }
  }

 private:
  struct Level {
    std::string name;       // in the folder above
    size_t pathLength = 0;  // of its path, which the walk's path text begins with
    // To walk, in listing order, each with what it passes on to its files.
    std::vector<std::pair<std::string, FolderMarks>> subfolders;
    size_t next = 0;                      // the first of them not walked yet
    bool took = false;                    // the run took a file or a folder out of it
  };

  bool at_limit(size_t depth) const { return rule_.maxDepth && depth >= *rule_.maxDepth; }

  // The deepest folder of the chain: its entries are listed and judged, its files taken,
  // its subfolders noted.
  void visit(FolderChain& chain, const RuleFolder& here, const std::string& path, Level& level) {
    auto folder = chain.deepest();
    if (!folder.ok()) {
      not_opened(path, folder.error());
      return;
    }
    std::vector<platform::DirEntry> entries;
    {
      auto reader = (*folder)->list();
      if (!reader.ok()) {
        if (reader.error().kind != platform::ErrorKind::NotFound) failure(path, "readdir_failed");
        return;
      }
      platform::DirEntry e;
      platform::DirReader::Next step;
      while ((step = (*reader)->next(e)) == platform::DirReader::Next::Entry) entries.push_back(std::move(e));
      // A listing that broke off is reported as the scan counts it: a folder not seen into
      // whole. What it gave is still taken.
      if (step == platform::DirReader::Next::Error) failure(path, "readdir_failed");
    }
    for (platform::DirEntry& e : entries) {
      const EntryDecision d = here.decide(e);
      switch (d.kind) {
        case EntryDecision::Kind::Pass:
          break;
        case EntryDecision::Kind::Enter: {
          FolderMarks marks = here.marks_below(e);
          level.subfolders.emplace_back(std::move(e.name), std::move(marks));
          break;
        }
        case EntryDecision::Kind::InUse:
          // A running program holds it: it is left to that program, and said so.
          failure(here.path_of(e.name), "in_use");
          break;
        case EntryDecision::Kind::Take: {
          // What it takes on disk, measured before it goes, as the scan measured it.
          uint64_t bytes = measured_bytes(**folder, e);
          if (!dryRun_) {
            // Only the file that was listed and judged: one made again under its name
            // since is kept, and one whose times or size the delete reads otherwise (the
            // listing may show them late) goes only when the rule still takes it as it is.
            const platform::OpenFolder::StillTaken stillTaken = [&here](const platform::DirEntry& now) {
              return here.decide(now).kind == EntryDecision::Kind::Take;
            };
            auto deleted = (*folder)->delete_child_file(e.name, &e, &stillTaken);
            if (!deleted.ok()) {
              failure(here.path_of(e.name), deletion_code(deleted.error()));
              break;
            }
            level.took = true;
          }
          // A file with hard links frees its space with the last of its names.
          if (!links_.last_name(*root_, e)) bytes = 0;
          item_.freedBytes += bytes;
          item_.deletedFiles += 1;
          ticker_.tick(report_, item_);
          break;
        }
      }
    }
  }

  // A folder that went since it was listed, or was swapped for a link or a file, has
  // nothing to walk; one that cannot be opened otherwise is reported as unreadable.
  void not_opened(const std::string& path, const platform::OsError& e) {
    if (!FolderReadAhead::gone_or_swapped(e)) failure(path, "readdir_failed");
  }

  void failure(const std::string& path, const char* code) { report_.failures.push_back({lossy_utf8(path), code}); }

  const CleanupRule& rule_;
  const RunningPrograms& running_;
  const std::string heldBy_;  // the rule's program that runs now; empty when none
  const FilterMatcher filter_;
  const GuardKeys guard_;
  const bool dryRun_;
  FileLinks& links_;
  const std::string* root_ = nullptr;  // the root walked, which tells the drive
  CleanupRunReport& report_;
  CleanupRunItem& item_;
  ProgressTicker& ticker_;
};

void clean_rule(const CleanupRule& rule, const SystemFolders& folders, int64_t nowMs, bool dryRun, FileLinks& links,
                CleanupRunReport& report, CleanupRunItem& item, ProgressTicker& ticker,
                const RunningPrograms& running) {
  const std::vector<std::string> roots = rule_roots(rule);
  const RuleProgram* program = rule_program_running(rule, roots, running.running);
  RuleWalk walk(rule, folders, roots, nowMs, dryRun, links, report, item, ticker, running,
                program ? program->name : std::string());
  for (const auto& root : roots) walk.root(root);
}

}  // namespace

bool selects_a_rule(const std::vector<CleanupRule>& rules, const std::vector<std::string>& ids) {
  return std::any_of(rules.begin(), rules.end(), [&](const CleanupRule& r) { return selected(ids, r.id); });
}

CleanupRunReport run_cleanup_task(const std::vector<CleanupRule>& rules, const SystemFolders& folders,
                                  const std::vector<std::string>& selectedIds, bool dryRun,
                                  const CleanupProgressSink& progress, const RunningPrograms& running) {
  auto& clock = platform::clock();
  const TimePoint start = clock.monotonic();
  const int64_t nowMs = now_ms();
  CleanupRunReport report;
  report.dryRun = dryRun;
  ProgressTicker ticker(progress);
  // The names of files with hard links that the rules run so far took.
  FileLinks links;

  for (const auto& rule : rules) {
    if (!selected(selectedIds, rule.id)) continue;
    CleanupRunItem item;
    item.id = rule.id;
    const size_t failedBefore = report.failures.size();
    if (rule.isRecycleBin) {
      empty_recycle_bin(folders, dryRun, item, report.failures);
    } else {
      clean_rule(rule, folders, nowMs, dryRun, links, report, item, ticker, running);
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
