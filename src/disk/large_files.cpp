#include "disk/large_files.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "app/delete_guard.hpp"
#include "app/folder_contents.hpp"
#include "app/folder_read_ahead.hpp"
#include "app/system_places.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "disk/duplicates.hpp"
#include "disk/fs_walk.hpp"
#include "platform/platform.hpp"
#include "software/owners.hpp"
#include "system/overview.hpp"

namespace velundra {
namespace {

using namespace std::chrono_literals;

bool is_folder(const std::string& path) {
  auto st = platform::fs().stat(path, true);
  return st.ok() && st->is_dir();
}

// The entries of a folder in listing order; nothing when it cannot be listed.
std::vector<platform::DirEntry> listing(const std::string& folder) {
  std::vector<platform::DirEntry> out;
  auto reader = platform::fs().open_dir(folder);
  if (!reader.ok()) return out;
  platform::DirEntry e;
  while ((*reader)->next(e) == platform::DirReader::Next::Entry) out.push_back(e);
  return out;
}

bool is_sorted_before(const LargeFileEntry& a, const LargeFileEntry& b) {
  if (a.bytes != b.bytes) return a.bytes > b.bytes;
  return a.path < b.path;
}

json entry_json(const LargeFileEntry& e) {
  json o = json::object();
  o["name"] = e.name;
  o["path"] = e.path;
  o["parentPath"] = e.parentPath;
  o["bytes"] = e.bytes;
  o["logicalBytes"] = e.logicalBytes;
  o["modifiedAtMs"] = e.modifiedAtMs;
  o["otherAccount"] = e.otherAccount;
  o["inDownloads"] = e.inDownloads;
  o["keptFolder"] = e.keptFolder ? json(*e.keptFolder) : json(nullptr);
  o["program"] = e.program ? json(*e.program) : json(nullptr);
  o["programRunning"] = e.programRunning;
  return o;
}

const char* kept_code(KeptOnPurpose k) {
  switch (k) {
    case KeptOnPurpose::Backup: return "backup";
    case KeptOnPurpose::Import: return "import";
    case KeptOnPurpose::Drivers: return "drivers";
    case KeptOnPurpose::Installers: return "installers";
  }
  return "backup";
}

}  // namespace

LargeFileScan scan_large_files_task(const std::vector<std::string>& rootPaths) {
  const auto start = platform::clock().monotonic();
  WalkBudget budget = make_walk_budget(kLargeFileEntryLimit, 20s);
  LargeFileScan scan;
  FileLinks links;
  for (const std::string& root : rootPaths) {
    if (walk_should_stop(budget)) {
      budget.stopped = true;
      break;
    }
    if (skip_link_root(root, budget)) continue;
    // Each file by its size on disk as the walk lists it, and by its first name only: the
    // other names of a file with hard links take nothing more.
    walk_outside_system_places(root, budget, [&](const std::string& folder, const platform::DirEntry& e, uint64_t onDisk) {
                        if (e.info.size < kLargeFileMinimum || onDisk < kLargeFileMinimum) return;
                        if (!links.first_name(folder, e)) return;
                        const std::string path = join_entry(folder, e.name);
                        LargeFileEntry entry{lossy_utf8(winpath::file_name(path)), lossy_utf8(path),
                                             lossy_utf8(winpath::parent(path)), onDisk, e.info.size,
                                             filetime_to_ms(true, e.info.lastWriteTime), std::nullopt};
                        // The file's identity, while it is still the file listed: a delete
                        // takes only that very file.
                        if (auto id = platform::fs().identify_no_follow(path);
                            id.ok() && id->info.size == e.info.size && id->info.lastWriteTime == e.info.lastWriteTime) {
                          entry.identity = id->id;
                          entry.changeTime = id->info.changeTime;
                        }
                        scan.entries.push_back(std::move(entry));
                      });
  }
  std::stable_sort(scan.entries.begin(), scan.entries.end(), is_sorted_before);
  scan.rootPaths = rootPaths;
  scan.skippedCount = budget.skippedCount;
  scan.truncated = budget.stopped;
  scan.limited = budget.limited;
  scan.scannedAtMs = now_ms();
  scan.elapsedMs = whole_ms(platform::clock().monotonic() - start);
  return scan;
}

std::vector<std::string> large_file_locations(const std::string& systemDrive) {
  const std::string root = drive_root(systemDrive);
  std::vector<std::string> out;
  const std::string users = winpath::join(root, "Users");
  for (const auto& e : listing(users)) {
    const std::string profile = winpath::join(users, e.name);
    if (!is_folder(profile)) continue;
    for (const char* sub : {"Downloads", "Videos", "Music"}) {
      const std::string place = winpath::join(profile, sub);
      if (is_folder(place)) out.push_back(lossy_utf8(place));
    }
  }
  for (auto& folder : top_level_folders(root, false)) out.push_back(lossy_utf8(folder));
  for (auto& mount : other_volume_roots(systemDrive)) out.push_back(lossy_utf8(mount));
  return out;
}

std::vector<std::string> top_level_folders(const std::string& root, bool withUsers) {
  static constexpr std::array<const char*, 4> kSystem = {"windows", "program files", "program files (x86)",
                                                         "programdata"};
  std::vector<std::string> out;
  for (const auto& e : listing(root)) {
    const std::string lower = to_lower(lossy_utf8(e.name));
    if (starts_with(lower, "$") || starts_with(lower, ".")) continue;
    if (std::find(kSystem.begin(), kSystem.end(), lower) != kSystem.end()) continue;
    if (!withUsers && lower == "users") continue;
    if (is_system_place_name(e.name)) continue;
    const std::string path = winpath::join(root, e.name);
    if (is_folder(path)) out.push_back(path);
  }
  return out;
}

void walk_outside_system_places(const std::string& root, WalkBudget& budget, const ListedFileVisitor& onFile) {
  if (in_system_place(root)) return;
  const winpath::Components c = winpath::split(winpath::normalize_path(root));
  if (!c.hasRoot || !c.parts.empty() || c.prefix.empty()) {
    walk_listed_files(root, budget, onFile);
    return;
  }
  auto reader = platform::fs().open_dir(root);
  if (!reader.ok()) {
    if (reader.error().kind != platform::ErrorKind::NotFound) {
      budget.limited = true;
      budget.skippedCount = sat_add(budget.skippedCount, 1);
    }
    return;
  }
  platform::DirEntry e;
  platform::DirReader::Next step;
  while ((step = (*reader)->next(e)) == platform::DirReader::Next::Entry) {
    if (e.info.is_name_surrogate() || FolderReadAhead::in_cloud(e.info) || (!e.info.is_dir() && e.info.is_reparse())) {
      budget.skippedCount = sat_add(budget.skippedCount, 1);
      continue;
    }
    if (walk_should_stop(budget)) {
      budget.stopped = true;
      return;
    }
    const std::string path = join_entry(root, e.name);
    if (e.info.is_dir()) {
      if (!is_system_place_name(e.name)) walk_listed_files(path, budget, onFile);
      continue;
    }
    budget.entriesCounted = sat_add(budget.entriesCounted, 1);
    onFile(root, e, measured_bytes_at(path, e));
  }
  if (step == platform::DirReader::Next::Error) {
    budget.limited = true;
    budget.skippedCount = sat_add(budget.skippedCount, 1);
  }
}

std::vector<std::string> other_volume_roots(const std::string& systemDrive) {
  const std::string root = drive_root(systemDrive);
  std::vector<std::string> out;
  for (const Volume& v : list_volumes(systemDrive)) {
    if (winpath::same_path(v.mount, root)) continue;
    if (is_folder(v.mount)) out.push_back(v.mount);
  }
  return out;
}

void mark_large_file_places(LargeFileScan& scan, const SystemFolders& folders, const ProgramMap* map,
                            const std::vector<platform::RunningProcess>& running) {
  // The folders the running programs run from, with the program that the map names for
  // each (its install folders hold what it uses too).
  struct Runs {
    std::string folderKey;
    const MappedProgram* program = nullptr;
    std::string name;
  };
  std::vector<Runs> runs;
  for (const platform::RunningProcess& p : running) {
    if (!p.imagePath || p.imagePath->empty()) continue;
    const std::string image = winpath::normalize_path(*p.imagePath);
    // Nothing in the Windows folder is named for a file by running: every file of the
    // system lies below it.
    if (winpath::key_strictly_inside(winpath::path_key(image), winpath::path_key(folders.windowsDir))) continue;
    runs.push_back({winpath::path_key(winpath::parent(image)), map ? map->owner_of(image) : nullptr, p.name});
  }
  const std::string downloads = folders.user.downloads.empty() ? std::string() : winpath::path_key(folders.user.downloads);
  for (LargeFileEntry& e : scan.entries) {
    const std::string key = winpath::path_key(e.path);
    e.otherAccount = is_other_accounts(folders, e.path);
    e.inDownloads = !downloads.empty() && winpath::key_strictly_inside(key, downloads);
    const winpath::Components parts = winpath::split(winpath::normalize_path(e.path));
    for (size_t i = 0; i + 1 < parts.parts.size() && !e.keptFolder; ++i) {
      if (auto kept = kept_on_purpose(parts.parts[i])) e.keptFolder = kept_code(*kept);
    }
    const MappedProgram* owner = nullptr;
    if (map) {
      // Whose the file's folder is: the file's own name ("WeChatSetup.exe" in Downloads)
      // makes it nobody's.
      const ProgramMap::Whose whose = map->whose(folders, winpath::parent(e.path));
      owner = whose.program;
      if (whose.program) {
        e.program = whose.program->name;
      } else if (!whose.maker.empty()) {
        e.program = whose.maker;
      }
    }
    for (const Runs& r : runs) {
      const bool besideImage = winpath::key_strictly_inside(key, r.folderKey);
      if (!besideImage && !(owner && r.program == owner)) continue;
      e.programRunning = true;
      if (!e.program) e.program = r.program ? r.program->name : lossy_utf8(r.name);
      break;
    }
  }
}

json select_large_files(const LargeFileScan& scan, uint64_t scanId, uint64_t minimumBytes) {
  const uint64_t m = std::max<uint64_t>(minimumBytes, 1);
  uint64_t totalBytes = 0;
  uint64_t totalCount = 0;
  json entries = json::array();
  for (const auto& e : scan.entries) {
    if (e.bytes < m) continue;
    totalBytes = sat_add(totalBytes, e.bytes);
    ++totalCount;
    if (entries.size() < kLargeFilesShown) entries.push_back(entry_json(e));
  }
  json o = json::object();
  o["scanId"] = scanId;
  o["roots"] = scan.roots;
  o["scannedAtMs"] = scan.scannedAtMs;
  o["minimumBytes"] = m;
  o["totalBytes"] = totalBytes;
  o["totalCount"] = totalCount;
  o["returnedCount"] = std::min<uint64_t>(totalCount, kLargeFilesShown);
  o["truncated"] = totalCount > kLargeFilesShown || scan.truncated;
  // Which of the two cut the list: the page words a list cut at 2000 entries otherwise than
  // a walk that the deadline or the file limit ended.
  o["stoppedEarly"] = scan.truncated;
  o["limited"] = scan.limited;
  o["skippedCount"] = scan.skippedCount;
  o["elapsedMs"] = scan.elapsedMs;
  o["entries"] = std::move(entries);
  return o;
}

AppResult<json> filter_large_file_view(AppState& state, uint64_t scanId, uint64_t minimumBytes) {
  auto scan = state.scanCache.lookup<LargeFileScan>(ScanKind::LargeFiles, scanId);
  if (!scan) return fail(scan_expired());
  return select_large_files(*scan, scanId, minimumBytes);
}

namespace {
std::string shell_failure(uint32_t code);
}  // namespace

AppResult<json> delete_large_file_selection(AppState& state, uint64_t scanId, const std::vector<std::string>& paths) {
  auto scan = state.scanCache.lookup<LargeFileScan>(ScanKind::LargeFiles, scanId);
  if (!scan) return fail(scan_expired());
  if (paths.empty()) return err("empty_selection", "没有选中任何文件");
  // Only what the scan listed is taken: a path the user never saw in it is refused.
  std::map<std::string, const LargeFileEntry*> listed;
  for (const LargeFileEntry& e : scan->entries) listed.emplace(winpath::path_key(e.path), &e);
  std::vector<FileDeleteResult> results;
  std::vector<std::string> recycled;
  std::vector<std::string> gone;
  const size_t handled = std::min(paths.size(), kDeletePathsHandled);
  for (size_t i = 0; i < handled && !state.closing; ++i) {
    const std::string& given = paths[i];
    auto st = platform::fs().stat(given, true);
    if (!st.ok()) {
      results.push_back({given, false, "already_gone"});
      // A file that is no longer there leaves the list along with the recycled ones.
      if (st.error().kind == platform::ErrorKind::NotFound) gone.push_back(given);
      continue;
    }
    if (st->is_dir() || st->is_reparse()) {
      results.push_back({given, false, "not_a_file"});
      continue;
    }
    auto target = check_delete_target(state.systemFolders, DeleteCheck{given, scan->rootPaths, false, false, true});
    if (!target.ok()) {
      results.push_back({given, false, target.error().code});
      continue;
    }
    auto entry = listed.find(winpath::path_key(*target));
    if (entry == listed.end()) {
      results.push_back({given, false, "not_in_scan"});
      continue;
    }
    // Only the very file listed, as it was: a file that took its name since, or that was
    // written to, stays. What cannot be reached as itself (a link on its way, a name that
    // reads as another's) is refused by the move, which never follows a link, in its words.
    const LargeFileEntry& was = *entry->second;
    // Another account's file is that account's to handle, whatever rights this one has.
    if (was.otherAccount || is_other_accounts(state.systemFolders, *target)) {
      results.push_back({*target, false, "other_account"});
      continue;
    }
    // A file whose identity cannot be read now, or was not read by the scan, is not known
    // to be the file listed and stays; a link on its way is said as such.
    auto now = platform::fs().identify_no_follow(*target);
    if (!now.ok() && (now.error().code == platform::winerr::kCantAccessFile ||
                      now.error().code == platform::winerr::kInvalidName)) {
      results.push_back({*target, false, shell_failure(now.error().code)});
      continue;
    }
    if (!now.ok() || now->info.size != was.logicalBytes ||
        !still_as_scanned(*now, was.identity, was.modifiedAtMs, was.changeTime)) {
      results.push_back({*target, false, "changed_since_scan"});
      continue;
    }
    if (auto failure = move_to_recycle_bin(*target)) {
      results.push_back({*target, false, *failure});
      continue;
    }
    results.push_back({*target, true, "recycled"});
    recycled.push_back(*target);
  }
  add_over_limit_results(paths, results);
  LargeFileScan updated = std::move(*scan);
  const auto among = [](const std::vector<std::string>& list, const std::string& path) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& r) { return winpath::same_path(path, r); });
  };
  std::erase_if(updated.entries, [&](const LargeFileEntry& e) { return among(recycled, e.path) || among(gone, e.path); });
  json rescan = select_large_files(updated, scanId, kLargeFileMinimum);
  state.scanCache.replace(ScanKind::LargeFiles, scanId, std::move(updated));
  json o = json::object();
  o["ok"] = !recycled.empty() && paths.size() <= kDeletePathsHandled;
  o["results"] = file_delete_results_json(results);
  o["rescan"] = std::move(rescan);
  o["code"] = recycled.empty() ? json("nothing_deleted") : json(nullptr);
  return o;
}

void add_over_limit_results(const std::vector<std::string>& paths, std::vector<FileDeleteResult>& results) {
  for (size_t i = kDeletePathsHandled; i < paths.size(); ++i) results.push_back({paths[i], false, "over_limit"});
}

json file_delete_results_json(const std::vector<FileDeleteResult>& results) {
  json out = json::array();
  for (const auto& r : results) {
    json o = json::object();
    o["path"] = r.path;
    o["ok"] = r.ok;
    o["outcome"] = r.outcome;
    out.push_back(std::move(o));
  }
  return out;
}

namespace {

// The outcome of a shell failure. A Windows error number is shown with its number; an
// HRESULT that carries none (the shell's own failures) is named: the shell cannot
// recycle at all here (no such operation, no such class), or it failed.
std::string shell_failure(uint32_t code) {
  // The shell reached no file through a folder of the path that is a link: the file is
  // elsewhere than its path says, and it stays.
  if (code == platform::winerr::kCantAccessFile) return "link_in_path";
  // A name of the path reads as another name of its folder (a name that is no valid text
  // read with U+FFFD in it): which of them is meant cannot be told, and neither goes.
  if (code == platform::winerr::kInvalidName) return "ambiguous_name";
  if (code < 0x80000000u) return "shell_" + std::to_string(code);
  switch (code) {
    case 0x80004001u:  // E_NOTIMPL
    case 0x80040154u:  // REGDB_E_CLASSNOTREG
    case 0x80004002u:  // E_NOINTERFACE
      return "recycle_unavailable";
    default:
      return "recycle_failed";
  }
}

}  // namespace

std::optional<std::string> move_to_recycle_bin(const std::string& path) {
  const platform::RecycleOutcome r = platform::shell().move_to_recycle_bin(path);
  if (r.unavailable) return std::string("recycle_unavailable");
  if (r.errorCode != 0) return shell_failure(r.errorCode);
  if (r.aborted) return std::string("cancelled");
  if (r.recycled) return std::nullopt;
  return std::string("shell_0");
}

}  // namespace velundra
