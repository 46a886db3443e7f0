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

// The run's record of the folders it took something out of (by path key): only these
// may be removed once empty, so a folder that was empty before the run stays.
using EmptiedFolders = std::set<std::string>;

void note_removed(EmptiedFolders& emptied, const std::string& path) {
  emptied.insert(winpath::path_key(winpath::parent(path)));
}

void clean_rule(const CleanupRule& rule, const SystemFolders& folders, int64_t nowMs, bool dryRun,
                CleanupRunItem& item, std::vector<CleanupFailure>& failures, EmptiedFolders& emptied) {
  auto& fs = platform::fs();
  const std::vector<std::string> roots = expand_rule_targets(rule.targets);
  CollectedFiles collected;
  for (const auto& root : roots) collect_rule_files(rule, root, 0, nowMs, collected);
  failures.insert(failures.end(), collected.failures.begin(), collected.failures.end());

  std::vector<CollectedFile> approved;
  for (const auto& file : collected.files) {
    auto checked = check_delete_target(folders, DeleteCheck{file.path, roots, false, false});
    if (!checked.ok()) {
      failures.push_back({lossy_utf8(file.path), checked.error().code});
      continue;
    }
    approved.push_back({std::move(checked).value(), file.size});
  }
  if (dryRun) {
    for (const auto& file : approved) {
      item.freedBytes += file.size;
      item.deletedFiles += 1;
    }
    return;
  }
  for (const auto& file : approved) {
    auto deleted = fs.delete_file(file.path);
    if (!deleted.ok()) {
      failures.push_back({lossy_utf8(file.path), deletion_code(deleted.error().kind)});
      continue;
    }
    item.freedBytes += file.size;
    item.deletedFiles += 1;
    note_removed(emptied, file.path);
  }

  // Deepest folders first, so that a parent emptied by removing its children goes too.
  std::vector<std::string> inner = skip_rule_roots(collected.folders, roots);
  std::vector<std::pair<size_t, std::string>> ordered;
  ordered.reserve(inner.size());
  for (auto& f : inner) ordered.emplace_back(winpath::component_count(f), std::move(f));
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [count, folder] : ordered) {
    auto checked = check_delete_target(folders, DeleteCheck{folder, roots, false, true});
    if (!checked.ok()) continue;
    if (!emptied.contains(winpath::path_key(*checked))) continue;
    if (fs.remove_empty_dir(*checked).ok()) note_removed(emptied, *checked);
  }
}

}  // namespace

std::vector<std::string> skip_rule_roots(const std::vector<std::string>& folders, const std::vector<std::string>& roots) {
  std::vector<std::string> out;
  for (const auto& f : folders) {
    const bool isRoot =
        std::any_of(roots.begin(), roots.end(), [&](const std::string& r) { return winpath::same_components(f, r); });
    if (!isRoot) out.push_back(f);
  }
  return out;
}

CleanupRunReport run_cleanup_task(const std::vector<CleanupRule>& rules, const SystemFolders& folders,
                                  const std::vector<std::string>& selectedIds, bool dryRun,
                                  const CleanupProgressSink& progress) {
  auto& clock = platform::clock();
  const TimePoint start = clock.monotonic();
  const int64_t nowMs = now_ms();
  CleanupRunReport report;
  report.dryRun = dryRun;
  EmptiedFolders emptied;

  for (const auto& rule : rules) {
    if (!selected(selectedIds, rule.id)) continue;
    CleanupRunItem item;
    item.id = rule.id;
    if (rule.isRecycleBin) {
      empty_recycle_bin(folders, dryRun, item, report.failures);
    } else {
      clean_rule(rule, folders, nowMs, dryRun, item, report.failures, emptied);
    }
    report.freedBytes += item.freedBytes;
    report.deletedFiles += item.deletedFiles;
    report.items.push_back(item);
    if (progress) progress(CleanupProgress{item.id, report.freedBytes, report.deletedFiles});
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
  return o;
}

}  // namespace velundra
