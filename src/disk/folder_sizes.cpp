#include "disk/folder_sizes.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "app/folder_read_ahead.hpp"
#include "app/host.hpp"
#include "app/runtime.hpp"
#include "app/job_pool.hpp"
#include "app/system_folders.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "disk/fs_walk.hpp"
#include "platform/platform.hpp"
#include "software/folder_kinds.hpp"
#include "software/owners.hpp"

namespace velundra {
namespace {

using platform::DirEntry;
using platform::DirReader;
using Clock = std::chrono::steady_clock;

void add_to(std::atomic<uint64_t>& counter, uint64_t amount) {
  counter.store(sat_add(counter.load(std::memory_order_relaxed), amount), std::memory_order_relaxed);
}

// ---- hints ----

std::string lower_name(const std::string& path) { return to_lower(lossy_utf8(winpath::file_name(path))); }

// The hint's verdict and words as the records judge the folder, and whose it is: another
// account's; the system's temporary folder, which every program writes to; a listed
// program, else the maker whose folder holds it, else nobody.
void judge_hint(const std::string& path, const FolderKind& kind, const ProgramMap* map, const SystemFolders& folders,
                const CleanedPlaces* cleaned, CacheHint& hint) {
  const KindJudgement judged = judge_kind_folder(path, kind, folders, map, cleaned);
  hint.kind = kind.kind;
  hint.verdict = judged.verdict;
  hint.explanation = judged.explanation;
  if (judged.account) {
    hint.software = "另一个账户（" + *judged.account + "）";
    hint.identified = true;
    return;
  }
  const std::string own = lower_name(path);
  if (judged.recordedTemp && (own == "tmp" || own == "temp")) {
    hint.software = "系统与各软件的临时文件";
    hint.identified = true;
    return;
  }
  hint.software = "未知软件";
  hint.identified = false;
  if (!map) return;
  const ProgramMap::Whose whose = map->whose(folders, path);
  if (whose.program) {
    hint.software = whose.program->name;
    hint.identified = true;
  } else if (!whose.maker.empty()) {
    hint.software = whose.maker;
  }
}

// ---- measuring ----

// A reading thread for every processor: the walk of a tree whose listings are in the cache
// is bound by the listing and metadata calls, which the threads make side by side; on a
// quiet machine of 8 cores, 400,990 files are measured in 0.46 s with eight threads and
// 0.76 s with four, at about the same processor time (under heavy load the difference
// shrinks and the extra threads cost a little more processor time).
size_t walker_count() { return std::max<size_t>(2, reader_thread_count()); }

struct ChildRecord {
  std::string name;
  std::string path;
  int64_t modifiedAtMs = 0;
  bool isDir = false;
  uint64_t bytes = 0;  // a file's, as measured_bytes counts it
  bool inCloud = false;
};

// A file kept in the cloud that takes nothing on this disk: its row says so.
bool only_in_cloud(const DirEntry& e, uint64_t bytes) { return !e.info.is_dir() && e.info.is_remote() && bytes == 0; }

// Cancelled, or the program is closing.
bool cancelled(const CancelFlag& c) { return (c && c->load(std::memory_order_relaxed)) || stop_requested(); }

DiskUsageEntry file_entry(const std::string& name, const std::string& path, uint64_t bytes, int64_t modifiedAtMs) {
  DiskUsageEntry e;
  e.name = lossy_utf8(name);
  e.path = lossy_utf8(path);
  e.bytes = bytes;
  e.fileCount = 1;
  e.modifiedAtMs = modifiedAtMs;
  return e;
}

class FolderScan {
 public:
  FolderScan(const std::string& path, uint64_t scanId, CancelFlag cancel, ShellHost* target)
      : path_(path), cancel_(std::move(cancel)) {
    start_ = platform::clock().monotonic();
    progress_.lastEvent = start_;
    progress_.start = start_;
    progress_.currentPath = lossy_utf8(path);
    progress_.target = target;
    progress_.scanId = scanId;
    report_.scanId = scanId;
  }

  DiskUsageReport run() {
    std::vector<ChildRecord> records;
    std::shared_ptr<platform::OpenFolder> chosen;
    if (list_chosen_folder(records, chosen)) {
      // Every child folder is a root of one walk, whose listings are read ahead in the order
      // the children are measured; each is opened relative to the chosen folder (a drive
      // root's by its path), every folder below relative to the folder it was listed in.
      FolderReadAhead ahead(walker_count(), FolderReadAhead::Order::DepthFirst);
      std::vector<FolderReadAhead::FolderRef> roots;
      if (chosen) {
        std::vector<std::string> names;
        for (const ChildRecord& r : records) {
          if (walked(r)) names.push_back(r.name);
        }
        roots = ahead.add_roots_in(std::move(chosen), path_, names);
      } else {
        for (const ChildRecord& r : records) {
          if (walked(r)) roots.push_back(ahead.add_root(r.path));
        }
      }
      size_t next = 0;
      for (const ChildRecord& r : records) {
        if (cancelled(cancel_)) break;
        if (r.isDir && r.inCloud) {
          cloud_folder(r);
        } else if (r.isDir) {
          measure_child_folder(r, ahead, std::move(roots[next++]));
        } else {
          measure_top_file(r);
        }
      }
    }
    return finish();
  }

 private:
  // Lists the chosen folder into `records`; `held` is the folder held open, none for a
  // drive root.
  bool list_chosen_folder(std::vector<ChildRecord>& records, std::shared_ptr<platform::OpenFolder>& held) {
    // A drive root, which has no folder above it to be held from, is listed by its path.
    auto chosen = platform::fs().open_folder(path_, platform::FileSystem::FolderUse::Read);
    const bool driveRoot = !chosen.ok() && winpath::file_name(path_).empty();
    if (!chosen.ok() && !driveRoot) {
      report_.limited = true;
      return false;
    }
    auto reader = driveRoot ? platform::fs().open_dir(path_) : (*chosen)->list();
    if (!reader.ok()) {
      report_.limited = true;
      return false;
    }
    DirEntry e;
    DirReader::Next step;
    while ((step = (*reader)->next(e)) == DirReader::Next::Entry) {
      if (e.info.is_name_surrogate()) {
        report_.skippedCount = sat_add(report_.skippedCount, 1);
        continue;
      }
      ChildRecord r;
      r.name = e.name;
      r.path = winpath::join(path_, e.name);
      r.modifiedAtMs = filetime_to_ms(true, e.info.lastWriteTime);
      r.isDir = e.info.is_dir();
      r.bytes = driveRoot ? measured_bytes_at(r.path, e) : measured_bytes(**chosen, e);
      // A file with hard links counts once, by the first of its names met.
      if (!r.isDir && !links_.first_name(r.path, e)) r.bytes = 0;
      // A folder kept in the cloud is not entered: it takes nothing here, and says so.
      r.inCloud = only_in_cloud(e, r.bytes) || FolderReadAhead::in_cloud(e.info);
      records.push_back(std::move(r));
    }
    if (step == DirReader::Next::Error) report_.limited = true;
    if (!driveRoot) held = std::shared_ptr<platform::OpenFolder>(std::move(*chosen));
    return true;
  }

  static bool walked(const ChildRecord& r) { return r.isDir && !r.inCloud; }

  // A child folder kept in the cloud: a row of its own, none of its files counted.
  void cloud_folder(const ChildRecord& r) {
    DiskUsageEntry e;
    e.name = lossy_utf8(r.name);
    e.path = lossy_utf8(r.path);
    e.cache = classify_child_folder(r.path);
    e.modifiedAtMs = r.modifiedAtMs;
    e.isDirectory = true;
    e.note = kInCloudNote;
    report_.children.push_back(std::move(e));
  }

  void measure_top_file(const ChildRecord& r) {
    report_.totalBytes = sat_add(report_.totalBytes, r.bytes);
    report_.totalFiles = sat_add(report_.totalFiles, 1);
    add_to(progress_.bytes, r.bytes);
    add_to(progress_.files, 1);
    DiskUsageEntry e = file_entry(r.name, r.path, r.bytes, r.modifiedAtMs);
    if (r.inCloud) e.note = kInCloudNote;
    push_top_k(report_.largestFiles, e);
    report_.children.push_back(std::move(e));
  }

  // A folder that cannot be seen into counts as skipped, and the report says it is limited.
  void not_seen(const FolderReadAhead::Listing& listing, SubtreeTotals& t) {
    if (listing.openError) t.skipped = sat_add(t.skipped, 1);
    if (listing.unreadable()) {
      report_.limited = true;
      if (!listing.openError) t.skipped = sat_add(t.skipped, 1);
    }
  }

  void measure_child_folder(const ChildRecord& r, FolderReadAhead& ahead, FolderReadAhead::FolderRef root) {
    SubtreeTotals child;
    std::vector<DiskUsageEntry> largest;
    // Depth first, on a list of its own rather than the thread's stack.
    std::vector<FolderReadAhead::FolderRef> pending{std::move(root)};
    bool top = true;
    while (!pending.empty() && !cancelled(cancel_)) {
      FolderReadAhead::FolderRef folder = std::move(pending.back());
      pending.pop_back();
      FolderReadAhead::Listing& listing = ahead.take(folder);
      not_seen(listing, child);
      uint64_t bytes = 0, files = 0;
      std::vector<FolderReadAhead::FolderRef> subs;
      for (size_t i = 0; i < listing.entries.size(); ++i) {
        const DirEntry& e = listing.entries[i];
        if (e.info.is_name_surrogate()) {
          child.skipped = sat_add(child.skipped, 1);
        } else if (FolderReadAhead::in_cloud(e.info)) {
          // Not entered, and nothing of it is on this disk to count.
        } else if (e.info.is_dir()) {
          subs.push_back(std::move(listing.subfolders[subs.size()]));
        } else {
          files = sat_add(files, 1);
          if (!links_.first_name(r.path, e)) continue;
          bytes = sat_add(bytes, listing.bytes[i]);
          if (top) {
            // A file kept in the cloud is listed by what it takes here, its row saying so.
            const bool remote = e.info.is_remote();
            DiskUsageEntry row = file_entry(e.name, winpath::join(r.path, e.name), remote ? listing.bytes[i] : e.info.size,
                                            filetime_to_ms(true, e.info.lastWriteTime));
            if (only_in_cloud(e, listing.bytes[i])) row.note = kInCloudNote;
            push_top_k(largest, std::move(row));
          }
        }
      }
      // Taken after this folder, in listing order.
      pending.insert(pending.end(), std::make_move_iterator(subs.rbegin()), std::make_move_iterator(subs.rend()));
      ahead.release(folder);
      top = false;
      child.bytes = sat_add(child.bytes, bytes);
      child.files = sat_add(child.files, files);
      if (files != 0) disk_usage_progress_tick(progress_, r.path, bytes, files);
    }
    report_.skippedCount = sat_add(report_.skippedCount, child.skipped);
    report_.totalBytes = sat_add(report_.totalBytes, child.bytes);
    report_.totalFiles = sat_add(report_.totalFiles, child.files);
    for (auto& e : largest) push_top_k(report_.largestFiles, std::move(e));

    DiskUsageEntry entry;
    entry.name = lossy_utf8(r.name);
    entry.path = lossy_utf8(r.path);
    entry.cache = classify_child_folder(r.path);
    entry.bytes = child.bytes;
    entry.fileCount = child.files;
    entry.modifiedAtMs = r.modifiedAtMs;
    entry.isDirectory = true;
    report_.children.push_back(std::move(entry));
  }

  DiskUsageReport finish() {
    report_.cancelled = cancelled(cancel_);
    uint64_t folders = 0;
    for (const auto& c : report_.children) folders += c.isDirectory ? 1 : 0;
    emit_disk_usage_progress(progress_.target,
                             DiskUsageProgress{report_.scanId, progress_.currentPath, report_.totalFiles,
                                               report_.totalBytes, folders,
                                               whole_ms(platform::clock().monotonic() - start_)});
    if (report_.children.size() >= 2) {
      std::stable_sort(report_.children.begin(), report_.children.end(), compare_disk_entries);
      if (report_.children.size() > kChildrenKept) report_.children.resize(kChildrenKept);
    }
    report_.path = lossy_utf8(path_);
    const std::string name = winpath::file_name(path_);
    report_.name = name.empty() ? report_.path : lossy_utf8(name);
    const std::string parent = winpath::parent(path_);
    if (!parent.empty()) report_.parentPath = lossy_utf8(parent);
    report_.filesScanned = report_.totalFiles;
    report_.truncated = false;
    report_.elapsedMs = whole_ms(platform::clock().monotonic() - start_);
    report_.scannedAtMs = now_ms();
    return std::move(report_);
  }

  std::string path_;
  CancelFlag cancel_;
  FileLinks links_;
  Clock::time_point start_;
  DiskUsageProgressState progress_;
  DiskUsageReport report_;
};

json entry_json(const DiskUsageEntry& e) {
  json o = json::object();
  o["name"] = e.name;
  o["path"] = e.path;
  o["bytes"] = e.bytes;
  o["isDirectory"] = e.isDirectory;
  o["fileCount"] = e.fileCount;
  o["modifiedAtMs"] = e.modifiedAtMs;
  if (e.cache) {
    json c = json::object();
    c["software"] = e.cache->software;
    c["kind"] = e.cache->kind;
    c["verdict"] = e.cache->verdict;
    c["explanation"] = e.cache->explanation;
    c["identified"] = e.cache->identified;
    o["cache"] = std::move(c);
  } else {
    o["cache"] = nullptr;
  }
  if (e.area) {
    json a = json::object();
    a["label"] = e.area->label;
    a["text"] = e.area->text;
    o["area"] = std::move(a);
  } else {
    o["area"] = nullptr;
  }
  // Only a row with something to say of where its file is carries a note.
  if (e.note) o["note"] = *e.note;
  return o;
}

json entries_json(const std::vector<DiskUsageEntry>& list) {
  json out = json::array();
  for (const auto& e : list) out.push_back(entry_json(e));
  return out;
}

}  // namespace

std::string shorten_progress_path(const std::string& text) {
  const std::vector<char32_t> cps = code_points(text);
  if (cps.size() <= 64) return text;
  std::string out = "…";
  for (size_t i = cps.size() - 63; i < cps.size(); ++i) append_utf8(out, cps[i]);
  return out;
}

void disk_usage_progress_tick(DiskUsageProgressState& s, const std::string& path, uint64_t bytes, uint64_t files) {
  add_to(s.bytes, bytes);
  add_to(s.files, files);
  const uint64_t count = s.files.load(std::memory_order_relaxed);
  const auto now = platform::clock().monotonic();
  if (whole_ms(now - s.lastEvent) <= 99) return;
  if (count == s.filesAtLastEvent) return;
  s.lastEvent = now;
  s.filesAtLastEvent = count;
  s.currentPath = shorten_progress_path(lossy_utf8(path));
  emit_disk_usage_progress(s.target, DiskUsageProgress{s.scanId, s.currentPath, count,
                                                       s.bytes.load(std::memory_order_relaxed), 0,
                                                       whole_ms(now - s.start)});
}

void emit_disk_usage_progress(ShellHost* target, const DiskUsageProgress& p) {
  if (!target) return;
  json o = json::object();
  o["scanId"] = p.scanId;
  o["currentPath"] = p.currentPath;
  o["filesScanned"] = p.filesScanned;
  o["bytesScanned"] = p.bytesScanned;
  o["dirsScanned"] = p.dirsScanned;
  o["elapsedMs"] = p.elapsedMs;
  try {
    target->emit("disk-usage://progress", o);
  } catch (const std::exception&) {
    // An event that cannot be sent is dropped; the scan goes on.
  }
}

DiskUsageReport scan_disk_usage_folder(const std::string& path, uint64_t scanId, const CancelFlag& cancel,
                                       ShellHost* target) {
  return FolderScan(path, scanId, cancel, target).run();
}

namespace {

std::optional<FolderKind> kind_of_folder(const std::string& path) {
  std::string text = lossy_utf8(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  return folder_kind(lower_name(path), to_lower(text));
}

}  // namespace

std::optional<CacheHint> classify_child_folder(const std::string& path, const ProgramMap* map,
                                               const CleanedPlaces* cleaned) {
  const auto row = kind_of_folder(path);
  if (!row) return std::nullopt;
  CacheHint hint;
  judge_hint(path, *row, map, system_folders(), cleaned, hint);
  return hint;
}

bool has_folder_hints(const DiskUsageReport& report) {
  return std::any_of(report.children.begin(), report.children.end(), [](const DiskUsageEntry& e) { return e.cache; });
}

void name_folder_owners(DiskUsageReport& report, const ProgramMap& map, const CleanedPlaces* cleaned) {
  // The system's folders are read once for every hinted folder of the report.
  const SystemFolders folders = system_folders();
  for (DiskUsageEntry& e : report.children) {
    if (!e.cache) continue;
    if (const auto row = kind_of_folder(e.path)) judge_hint(e.path, *row, &map, folders, cleaned, *e.cache);
  }
}

void mark_entry_areas(DiskUsageReport& report, const SystemFolders& folders, const ProgramMap* map,
                      const CleanedPlaces* cleaned) {
  for (std::vector<DiskUsageEntry>* list : {&report.children, &report.largestFiles}) {
    for (DiskUsageEntry& e : *list) e.area = classify_path_area(e.path, e.isDirectory, folders, map, cleaned);
  }
}

void push_top_k(std::vector<DiskUsageEntry>& list, DiskUsageEntry entry) {
  // A full list whose smallest entry is at least as large keeps its place: the stable
  // sort would put the newcomer after it, and the cut would drop it.
  if (list.size() >= kLargestFilesKept && entry.bytes <= list.back().bytes) return;
  list.push_back(std::move(entry));
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.bytes > b.bytes; });
  if (list.size() >= kLargestFilesKept) list.resize(kLargestFilesKept);
}

bool compare_disk_entries(const DiskUsageEntry& a, const DiskUsageEntry& b) {
  if (a.isDirectory != b.isDirectory) return a.isDirectory;
  if (a.bytes != b.bytes) return a.bytes > b.bytes;
  return a.name < b.name;
}

json disk_usage_report_json(const DiskUsageReport& r) {
  json o = json::object();
  o["scanId"] = r.scanId;
  o["path"] = r.path;
  o["name"] = r.name;
  o["parentPath"] = or_null(r.parentPath);
  o["totalBytes"] = r.totalBytes;
  o["totalFiles"] = r.totalFiles;
  o["children"] = entries_json(r.children);
  o["largestFiles"] = entries_json(r.largestFiles);
  o["truncated"] = r.truncated;
  o["cancelled"] = r.cancelled;
  o["filesScanned"] = r.filesScanned;
  o["limited"] = r.limited;
  o["skippedCount"] = r.skippedCount;
  o["elapsedMs"] = r.elapsedMs;
  o["scannedAtMs"] = r.scannedAtMs;
  return o;
}

}  // namespace velundra
