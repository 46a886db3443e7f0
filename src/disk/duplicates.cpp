#include "disk/duplicates.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>

#include "app/delete_guard.hpp"
#include "app/job_pool.hpp"
#include "base/digest.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "disk/fs_walk.hpp"
#include "disk/large_files.hpp"
#include "platform/platform.hpp"
#include "system/overview.hpp"

namespace velundra {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kEntryLimit = 1200000;
constexpr size_t kSizeGroupMin = 2;
constexpr size_t kSizeGroupMax = 200;
constexpr size_t kQuickBlock = 65536;
constexpr uint64_t kTailFrom = 131072;
constexpr size_t kFullBuffer = 262144;
constexpr uint64_t kIdentityMultiplier = 1000003;

using DigestKey = std::pair<uint64_t, std::string>;
using DigestMap = std::map<DigestKey, std::vector<SizeCandidate>>;

// The digest of the first block, and of the last one for files over 128 KiB.
std::optional<std::string> quick_digest(const std::string& path, uint64_t size, std::vector<char>& buffer) {
  auto reader = platform::fs().open_read(path);
  if (!reader.ok()) return std::nullopt;
  Sha256 digest;
  auto head = (*reader)->read(buffer.data(), kQuickBlock);
  if (!head.ok()) return std::nullopt;
  digest.update(buffer.data(), *head);
  if (size > kTailFrom) {
    if (!(*reader)->seek(size - kQuickBlock).ok()) return std::nullopt;
    auto tail = (*reader)->read(buffer.data(), kQuickBlock);
    if (!tail.ok()) return std::nullopt;
    digest.update(buffer.data(), *tail);
  }
  return digest.hex();
}

std::optional<std::string> full_digest(const std::string& path, std::vector<char>& buffer) {
  auto reader = platform::fs().open_read(path);
  if (!reader.ok()) return std::nullopt;
  Sha256 digest;
  for (;;) {
    auto n = (*reader)->read(buffer.data(), buffer.size());
    if (!n.ok()) return std::nullopt;
    if (*n == 0) break;
    digest.update(buffer.data(), *n);
  }
  return digest.hex();
}

// The files of one group of equal size (or equal quick digest) and their digests; a file
// left out of the next stage has none. Only the first `started` files were begun: the
// budget ended the group there.
struct DigestJob {
  uint64_t size = 0;
  std::vector<SizeCandidate>* files = nullptr;
  size_t started = 0;
  std::vector<std::optional<std::string>> digests;
};

using DigestFn = std::optional<std::string> (*)(const std::string& path, uint64_t size, std::vector<char>& buffer);

// Digests the files of the groups, in group order and file order, one file per job on a
// bounded set of reader threads, each with its own buffer. The budget is tested and counted
// in that order as a file is begun, at the moment a thread is free for it, so it ends the
// stage where it would end one file after another; a file begun is finished. True when the
// budget ended a group early.
bool digest_in_turn(std::vector<DigestJob>& jobs, WalkBudget& budget, DigestFn digest) {
  bool stopped = false;
  size_t total = 0;
  for (auto& job : jobs) {
    job.digests.resize(job.files->size());
    total += job.files->size();
  }
  if (total == 0) return false;
  const size_t threads = std::min(reader_thread_count(), total);
  std::vector<std::vector<char>> buffers(threads);  // outlives the threads that use them
  JobPool readers(threads);
  for (auto& job : jobs) {
    for (size_t i = 0; i < job.files->size(); ++i) {
      readers.await_free_thread();
      if (walk_should_stop(budget)) {
        stopped = true;
        break;
      }
      budget.entriesCounted = sat_add(budget.entriesCounted, 1);
      job.started = i + 1;
      readers.run([&job, i, &buffers, digest](size_t thread) {
        std::vector<char>& buffer = buffers[thread];
        if (buffer.empty()) buffer.resize(kFullBuffer);
        job.digests[i] = digest((*job.files)[i].path, job.size, buffer);
      });
    }
  }
  readers.wait();
  return stopped;
}

// True when two paths of the group name one file through hard links. `ids` receives each
// file's identity (none where it cannot be read).
bool holds_hard_links(const std::vector<SizeCandidate>& files, std::vector<std::optional<platform::FileId>>& ids) {
  std::vector<std::pair<uint64_t, const std::string*>> seen;
  for (const auto& f : files) {
    auto id = platform::fs().file_id(f.path);
    ids.push_back(id.ok() ? std::optional<platform::FileId>(*id) : std::nullopt);
    if (!id.ok()) continue;
    const uint64_t key = id->index ^ (id->volume * kIdentityMultiplier);
    for (const auto& [k, p] : seen) {
      if (k == key && !winpath::same_components(*p, f.path)) return true;
    }
    seen.emplace_back(key, &f.path);
  }
  return false;
}

std::string size_hex(uint64_t size) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(size));
  return buf;
}

// The texts and counts that follow from the group's files: its names, its title, how many
// copies are surplus and the space they take. Worked out again when copies leave it.
void describe_group(DuplicateGroup& g) {
  g.names.clear();
  for (const auto& f : g.files) g.names.push_back(f.name);
  std::sort(g.names.begin(), g.names.end());
  g.names.erase(std::unique(g.names.begin(), g.names.end()), g.names.end());
  g.namesDiffer = g.names.size() > 1;
  const uint64_t n = g.files.size();
  g.title = g.names.size() == 1 ? g.names.front() : "这些内容在 " + std::to_string(n) + " 个位置各存了一份";
  g.duplicateCount = n == 0 ? 0 : n - 1;
  g.wastedBytes = g.duplicateCount * g.bytes;
}

DuplicateGroup build_group(uint64_t size, const std::string& fullHex, const std::vector<SizeCandidate>& candidates,
                           const std::vector<std::optional<platform::FileId>>& ids) {
  DuplicateGroup g;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const SizeCandidate& c = candidates[i];
    DuplicateFile f;
    f.identity = ids[i];
    f.path = lossy_utf8(c.path);
    f.name = lossy_utf8(winpath::file_name(c.path));
    f.parentPath = lossy_utf8(winpath::parent(c.path));
    f.bytes = size;
    f.modifiedAtMs = c.modifiedAtMs;
    f.accessedAtMs = c.accessedAtMs;
    f.latestUseAtMs = std::max(c.modifiedAtMs, c.accessedAtMs);
    g.files.push_back(std::move(f));
  }
  std::sort(g.files.begin(), g.files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  auto keep = std::min_element(g.files.begin(), g.files.end(), [](const DuplicateFile& a, const DuplicateFile& b) {
    if (a.modifiedAtMs != b.modifiedAtMs) return a.modifiedAtMs < b.modifiedAtMs;
    if (a.path.size() != b.path.size()) return a.path.size() < b.path.size();
    return a.path < b.path;
  });
  keep->keep = true;
  g.keepPath = keep->path;
  g.id = size_hex(size) + "-" + fullHex.substr(0, 16);
  g.bytes = size;
  describe_group(g);
  return g;
}

json file_json(const DuplicateFile& f) {
  json o = json::object();
  o["path"] = f.path;
  o["name"] = f.name;
  o["parentPath"] = f.parentPath;
  o["bytes"] = f.bytes;
  o["modifiedAtMs"] = f.modifiedAtMs;
  o["accessedAtMs"] = f.accessedAtMs;
  o["latestUseAtMs"] = f.latestUseAtMs;
  o["keep"] = f.keep;
  return o;
}

json group_json(const DuplicateGroup& g) {
  json o = json::object();
  o["id"] = g.id;
  o["title"] = g.title;
  o["names"] = g.names;
  o["namesDiffer"] = g.namesDiffer;
  o["bytes"] = g.bytes;
  o["duplicateCount"] = g.duplicateCount;
  o["wastedBytes"] = g.wastedBytes;
  o["keepPath"] = g.keepPath;
  json files = json::array();
  for (const auto& f : g.files) files.push_back(file_json(f));
  o["files"] = std::move(files);
  return o;
}

// The kept copy is still the very file that the scan found, reached without following a
// link anywhere on its path, and of the group's size, so that recycling another copy
// cannot take away the last one.
bool kept_copy_present(const DuplicateGroup& g) {
  auto kept = std::find_if(g.files.begin(), g.files.end(), [&](const DuplicateFile& f) { return f.path == g.keepPath; });
  if (kept == g.files.end() || !kept->identity) return false;
  auto now = platform::fs().identify_no_follow(g.keepPath);
  return now.ok() && !now->info.is_dir() && !now->info.is_reparse() && now->info.size == g.bytes &&
         now->id == *kept->identity;
}

}  // namespace

std::vector<std::string> default_duplicate_roots(const std::string& systemDrive) {
  const std::string root = drive_root(systemDrive);
  std::vector<std::string> roots = top_level_folders(root, true);
  for (auto& mount : other_volume_roots(systemDrive)) roots.push_back(std::move(mount));
  if (roots.empty()) return {root};
  std::stable_sort(roots.begin(), roots.end(), [](const std::string& a, const std::string& b) {
    return to_lower(lossy_utf8(a)) < to_lower(lossy_utf8(b));
  });
  return roots;
}

DuplicateScanResult scan_duplicates_task(const std::vector<std::string>& roots, uint64_t minimumBytes) {
  const auto start = platform::clock().monotonic();
  DuplicateScanResult result;

  // Stage 1: every file of at least the minimum, by size.
  WalkBudget walk = make_walk_budget(kEntryLimit, 20250ms);
  SizeMap sizes;
  for (const std::string& root : roots) {
    auto st = platform::fs().stat(root, true);
    if (!st.ok() || !st->is_dir() || skip_link_root(root, walk)) continue;
    walk_collect_by_size(root, walk, minimumBytes, result.filesScanned, sizes);
  }
  const bool s1 = walk_should_stop(walk);

  // Stage 2: a quick digest of the ends of each file that shares its size.
  WalkBudget quick = make_walk_budget(kEntryLimit, 11250ms);
  DigestMap quickGroups;
  {
    std::vector<DigestJob> jobs;
    for (auto& [size, files] : sizes) {
      if (files.size() < kSizeGroupMin || files.size() > kSizeGroupMax) continue;
      jobs.push_back({size, &files, 0, {}});
    }
    digest_in_turn(jobs, quick, [](const std::string& path, uint64_t size, std::vector<char>& buffer) {
      return quick_digest(path, size, buffer);
    });
    for (DigestJob& job : jobs) {
      for (size_t i = 0; i < job.started; ++i) {
        if (job.digests[i]) quickGroups[{job.size, std::move(*job.digests[i])}].push_back(std::move((*job.files)[i]));
      }
    }
  }
  sizes.clear();
  const bool s2 = walk_should_stop(quick);

  // Stage 3: the full digest of every file whose quick digest matches another's.
  WalkBudget full = make_walk_budget(kEntryLimit, 13500ms);
  const auto fullDeadline = full.deadline;
  bool s3 = false;
  DigestMap fullGroups;
  {
    std::vector<DigestJob> jobs;
    for (auto& [key, files] : quickGroups) {
      if (files.size() < 2) continue;
      jobs.push_back({key.first, &files, 0, {}});
    }
    s3 = digest_in_turn(jobs, full, [](const std::string& path, uint64_t, std::vector<char>& buffer) {
      return full_digest(path, buffer);
    });
    for (DigestJob& job : jobs) {
      for (size_t i = 0; i < job.started; ++i) {
        if (!job.digests[i]) continue;
        result.filesHashed = sat_add(result.filesHashed, 1);
        fullGroups[{job.size, std::move(*job.digests[i])}].push_back(std::move((*job.files)[i]));
      }
    }
  }
  quickGroups.clear();

  // Hard links of one file are no duplicates: such a group is dropped whole.
  for (const auto& [key, files] : fullGroups) {
    if (files.size() < 2) continue;
    std::vector<std::optional<platform::FileId>> ids;
    if (holds_hard_links(files, ids)) continue;
    result.groups.push_back(build_group(key.first, key.second, files, ids));
  }
  std::stable_sort(result.groups.begin(), result.groups.end(),
                   [](const auto& a, const auto& b) { return a.wastedBytes > b.wastedBytes; });

  const auto end = platform::clock().monotonic();
  result.scannedAtMs = now_ms();
  result.elapsedMs = whole_ms(end - start);
  result.minimumBytes = minimumBytes;
  result.truncated = s1 || s2 || s3 || end > fullDeadline;
  result.skippedCount = 0;
  result.limited = false;
  result.rootPaths = roots;
  for (const auto& r : roots) result.roots.push_back(lossy_utf8(r));
  return result;
}

DuplicateScanReport limit_duplicate_groups(const DuplicateScanResult& result, uint64_t scanId, uint64_t minimumBytes) {
  DuplicateScanReport r;
  r.scanId = scanId;
  r.roots = result.roots;
  r.minimumBytes = std::max(minimumBytes, result.minimumBytes);
  r.scannedAtMs = result.scannedAtMs;
  r.elapsedMs = result.elapsedMs;
  for (const auto& g : result.groups) {
    if (r.groups.size() >= kDuplicateGroupsShown) break;
    if (g.bytes < r.minimumBytes) continue;
    r.groups.push_back(g);
    r.totalWastedBytes = sat_add(r.totalWastedBytes, g.wastedBytes);
  }
  r.totalGroups = r.groups.size();
  r.filesScanned = result.filesScanned;
  r.filesHashed = result.filesHashed;
  r.truncated = result.truncated;
  r.limited = result.limited;
  r.skippedCount = result.skippedCount;
  return r;
}

json write_duplicate_report(const DuplicateScanReport& r) {
  json o = json::object();
  o["scanId"] = r.scanId;
  o["roots"] = r.roots;
  o["minimumBytes"] = r.minimumBytes;
  o["scannedAtMs"] = r.scannedAtMs;
  o["elapsedMs"] = r.elapsedMs;
  json groups = json::array();
  for (const auto& g : r.groups) groups.push_back(group_json(g));
  o["groups"] = std::move(groups);
  o["totalGroups"] = r.totalGroups;
  o["totalWastedBytes"] = r.totalWastedBytes;
  o["filesScanned"] = r.filesScanned;
  o["filesHashed"] = r.filesHashed;
  o["truncated"] = r.truncated;
  o["limited"] = r.limited;
  o["skippedCount"] = r.skippedCount;
  return o;
}

AppResult<json> filter_duplicate_view(AppState& state, uint64_t scanId, uint64_t minimumBytes) {
  auto scan = state.scanCache.lookup<DuplicateScanResult>(ScanKind::Duplicates, scanId);
  if (!scan) return fail(scan_expired());
  return write_duplicate_report(limit_duplicate_groups(*scan, scanId, minimumBytes));
}

AppResult<json> delete_duplicate_files(AppState& state, uint64_t scanId, const std::vector<std::string>& paths) {
  auto scan = state.scanCache.lookup<DuplicateScanResult>(ScanKind::Duplicates, scanId);
  if (!scan) return fail(scan_expired());
  std::vector<FileDeleteResult> results;
  std::set<std::string> recycled;
  std::set<size_t> keptCopyMissing;
  const size_t handled = std::min(paths.size(), kDeletePathsHandled);
  for (size_t i = 0; i < handled && !state.closing; ++i) {
    const std::string& p = paths[i];
    auto outcome = [&](const std::string& code) { results.push_back({p, code == "recycled", code}); };
    size_t gi = 0;
    const DuplicateFile* file = nullptr;
    for (; gi < scan->groups.size() && !file; ++gi) {
      for (const auto& f : scan->groups[gi].files) {
        if (f.path == p) {
          file = &f;
          break;
        }
      }
    }
    if (!file) {
      outcome("not_in_scan");
      continue;
    }
    const size_t groupIndex = gi - 1;
    const DuplicateGroup& group = scan->groups[groupIndex];
    if (p == group.keepPath || keptCopyMissing.count(groupIndex) > 0) {
      outcome("would_delete_every_copy");
      continue;
    }
    if (!kept_copy_present(group)) {
      keptCopyMissing.insert(groupIndex);
      outcome("would_delete_every_copy");
      continue;
    }
    auto self = platform::fs().stat(p, false);
    const bool isLink = self.ok() && self->is_name_surrogate();
    auto followed = platform::fs().stat(p, true);
    const bool isFolder = followed.ok() && followed->is_dir();
    auto target = check_delete_target(state.systemFolders, DeleteCheck{p, scan->rootPaths, isLink, isFolder, true});
    if (!target.ok()) {
      outcome(target.error().code);
      continue;
    }
    auto now = platform::fs().stat(*target, true);
    if (!now.ok() || now->is_dir() || now->is_reparse()) {
      outcome("not_a_file");
      continue;
    }
    // A copy written to since the scan may no longer hold the group's content.
    if (now->size != group.bytes || filetime_to_ms(true, now->lastWriteTime) != file->modifiedAtMs) {
      outcome("changed_since_scan");
      continue;
    }
    if (auto failure = move_to_recycle_bin(*target)) {
      outcome(*failure);
      continue;
    }
    outcome("recycled");
    recycled.insert(p);
  }
  add_over_limit_results(paths, results);

  for (auto& g : scan->groups) {
    std::erase_if(g.files, [&](const DuplicateFile& f) { return recycled.count(f.path) > 0; });
    describe_group(g);
  }
  std::erase_if(scan->groups, [](const DuplicateGroup& g) { return g.files.size() < 2; });
  DuplicateScanReport rescan = limit_duplicate_groups(*scan, scanId, scan->minimumBytes);
  state.scanCache.replace(ScanKind::Duplicates, scanId, std::move(*scan));

  json o = json::object();
  o["ok"] = !recycled.empty() && paths.size() <= kDeletePathsHandled;
  o["results"] = file_delete_results_json(results);
  o["rescan"] = write_duplicate_report(rescan);
  return o;
}

}  // namespace velundra
