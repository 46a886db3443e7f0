#include "disk/duplicates.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>

#include "app/data_file.hpp"
#include "app/delete_guard.hpp"
#include "app/job_pool.hpp"
#include "app/runtime.hpp"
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
constexpr size_t kQuickBlock = 65536;
constexpr uint64_t kTailFrom = 131072;
constexpr size_t kFullBuffer = 262144;
constexpr uint64_t kIdentityMultiplier = 1000003;

// A file of a group with the identity that its first digest found (none before it).
struct Candidate {
  SizeCandidate file;
  std::optional<platform::FileId> id;
  uint64_t changeTime = 0;
};

using DigestKey = std::pair<uint64_t, std::string>;
using DigestMap = std::map<DigestKey, std::vector<Candidate>>;
using Deadline = std::chrono::steady_clock::time_point;

// What one digest of one file gave: its digest and the identity it was read as, none when
// the file is left out; `cutOff` when the deadline passed while it was being read.
struct Digested {
  std::optional<std::string> digest;
  platform::FileId id;
  uint64_t changeTime = 0;  // when anything of the file last changed, as it was opened
  bool cutOff = false;
};

// Opens a listed file for a digest: never through a link, never waiting (a pipe or a device
// put in its place is left out), and only the regular file of the group's size and, once
// an earlier digest has read it, of the identity that digest found.
std::unique_ptr<platform::FileReader> open_listed(const Candidate& c, uint64_t size, Digested& out) {
  auto opened = platform::fs().open_plain_read(c.file.path);
  if (!opened.ok()) return nullptr;
  const platform::FileIdentity& found = opened->identity;
  if (found.info.is_dir() || found.info.is_reparse() || found.info.size != size) return nullptr;
  if (c.id && !(found.id == *c.id)) return nullptr;
  out.id = found.id;
  out.changeTime = found.info.changeTime;
  return std::move(opened->reader);
}

// The stage's time is up, or the program is closing: a file being read is left there.
bool past(Deadline deadline) { return stop_requested() || platform::clock().monotonic() > deadline; }

// The digest of the first block, and of the last one for files over 128 KiB.
Digested quick_digest(const Candidate& c, uint64_t size, Deadline deadline, std::vector<char>& buffer) {
  Digested out;
  auto reader = open_listed(c, size, out);
  if (!reader) return out;
  Sha256 digest;
  auto head = reader->read(buffer.data(), kQuickBlock);
  if (!head.ok()) return out;
  digest.update(buffer.data(), *head);
  if (size > kTailFrom) {
    if (past(deadline)) {
      out.cutOff = true;
      return out;
    }
    if (!reader->seek(size - kQuickBlock).ok()) return out;
    auto tail = reader->read(buffer.data(), kQuickBlock);
    if (!tail.ok()) return out;
    digest.update(buffer.data(), *tail);
  }
  out.digest = digest.hex();
  return out;
}

// The digest of the whole file, which must read as long as it was listed. The deadline is
// looked at between blocks: a file it cuts off is left out (a file of hundreds of
// gigabytes, sparse or not, would hold the stage far past its budget).
Digested full_digest(const Candidate& c, uint64_t size, Deadline deadline, std::vector<char>& buffer) {
  Digested out;
  auto reader = open_listed(c, size, out);
  if (!reader) return out;
  Sha256 digest;
  uint64_t total = 0;
  for (;;) {
    if (past(deadline)) {
      out.cutOff = true;
      return out;
    }
    auto n = reader->read(buffer.data(), buffer.size());
    if (!n.ok()) return out;
    if (*n == 0) break;
    total += *n;
    if (total > size) return out;  // it grew: no longer the file of the group
    digest.update(buffer.data(), *n);
  }
  if (total != size) return out;
  out.digest = digest.hex();
  return out;
}

// The files of one group of equal size (or equal quick digest) and their digests; a file
// left out of the next stage has none. Only the first `started` files were begun: the
// budget ended the group there.
struct DigestJob {
  uint64_t size = 0;
  std::vector<Candidate>* files = nullptr;
  size_t started = 0;
  std::vector<Digested> digests;
};

using DigestFn = Digested (*)(const Candidate& c, uint64_t size, Deadline deadline, std::vector<char>& buffer);

// Digests the files of the groups, in group order and file order, one file per job on a
// bounded set of reader threads, each with its own buffer. The budget is tested and counted
// in that order as a file is begun, at the moment a thread is free for it, so it ends the
// stage where it would end one file after another; a file begun is read until its end or
// the budget's deadline. True when the budget ended a group early or cut a file off; each
// file it left out so is counted in `leftOut`.
bool digest_in_turn(std::vector<DigestJob>& jobs, WalkBudget& budget, DigestFn digest, uint64_t& leftOut) {
  bool stopped = false;
  size_t total = 0;
  for (auto& job : jobs) {
    job.digests.resize(job.files->size());
    total += job.files->size();
  }
  if (total == 0) return false;
  const size_t threads = std::min(reader_thread_count(), total);
  std::vector<std::vector<char>> buffers(threads);  // outlives the threads that use them
  const Deadline deadline = budget.deadline;
  {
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
        readers.run([&job, i, &buffers, digest, deadline](size_t thread) {
          std::vector<char>& buffer = buffers[thread];
          if (buffer.empty()) buffer.resize(kFullBuffer);
          job.digests[i] = digest((*job.files)[i], job.size, deadline, buffer);
        });
      }
    }
    readers.wait();
  }
  for (const auto& job : jobs) {
    leftOut = sat_add(leftOut, job.files->size() - job.started);
    for (size_t i = 0; i < job.started; ++i) {
      if (!job.digests[i].cutOff) continue;
      stopped = true;
      leftOut = sat_add(leftOut, 1);
    }
  }
  return stopped;
}

// True when two paths of the group name one file through hard links, by the identities
// their full digests read them as.
bool holds_hard_links(const std::vector<Candidate>& files) {
  std::vector<std::pair<uint64_t, const std::string*>> seen;
  for (const auto& f : files) {
    if (!f.id) continue;
    const uint64_t key = f.id->index ^ (f.id->volume * kIdentityMultiplier);
    for (const auto& [k, p] : seen) {
      if (k == key && !winpath::same_components(*p, f.file.path)) return true;
    }
    seen.emplace_back(key, &f.file.path);
  }
  return false;
}

std::string size_hex(uint64_t size) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(size));
  return buf;
}

DuplicateGroup build_group(uint64_t size, const std::string& fullHex, const std::vector<Candidate>& candidates) {
  DuplicateGroup g;
  for (const Candidate& listed : candidates) {
    const SizeCandidate& c = listed.file;
    DuplicateFile f;
    f.identity = listed.id;
    f.changeTime = listed.changeTime;
    f.path = lossy_utf8(c.path);
    f.name = lossy_utf8(winpath::file_name(c.path));
    f.parentPath = lossy_utf8(winpath::parent(c.path));
    f.bytes = c.bytes;
    f.links = c.links;
    // Recycling one name of a file that has another frees nothing: a group holding both
    // names is dropped, so the other lies outside the scan.
    f.freesBytes = c.links > 1 ? 0 : c.bytes;
    f.modifiedAtMs = c.modifiedAtMs;
    f.accessedAtMs = c.accessedAtMs;
    f.latestUseAtMs = std::max(c.modifiedAtMs, c.accessedAtMs);
    g.files.push_back(std::move(f));
  }
  std::sort(g.files.begin(), g.files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  choose_kept_copy(g, {});
  g.id = size_hex(size) + "-" + fullHex.substr(0, 16);
  g.digest = fullHex;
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
  o["programFile"] = f.programFile;
  o["onSystemDrive"] = f.onSystemDrive;
  o["freesBytes"] = f.freesBytes;
  o["pressable"] = f.pressable;
  const char* why = press_leaves_code(f.pressLeaves);
  o["pressLeaves"] = why ? json(why) : json(nullptr);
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


// How the kept copy of a group stands now: still holding the scanned content (the very
// file the scan found, of its size and write time, or else read again and of the scanned
// digest), changed (there, but another content or not readable as a plain file), or gone
// (no longer there, or behind a link on its path).
enum class KeptNow { Holds, Changed, Gone };

KeptNow kept_copy_now(const DuplicateGroup& g) {
  auto kept = std::find_if(g.files.begin(), g.files.end(), [&](const DuplicateFile& f) { return f.path == g.keepPath; });
  if (kept == g.files.end()) return KeptNow::Gone;
  auto now = platform::fs().identify_no_follow(g.keepPath);
  if (!now.ok()) {
    return now.error().kind == platform::ErrorKind::NotFound || now.error().code == platform::winerr::kCantAccessFile
               ? KeptNow::Gone
               : KeptNow::Changed;
  }
  if (now->info.is_dir() || now->info.is_reparse()) return KeptNow::Changed;
  if (now->info.size != g.bytes) return KeptNow::Changed;
  if (still_as_scanned(*now, kept->identity, kept->modifiedAtMs, kept->changeTime)) return KeptNow::Holds;
  // Rewritten in place (its write time put back or not), or saved anew under its name: it
  // still stands for the group only while it holds the very content the scan found.
  if (g.digest.empty()) return KeptNow::Changed;
  std::vector<char> buffer(kFullBuffer);
  const Candidate again{SizeCandidate{g.keepPath, 0, 0, 0, 0}, std::nullopt};
  const Digested d = full_digest(again, g.bytes, Deadline::max(), buffer);
  return d.digest && *d.digest == g.digest ? KeptNow::Holds : KeptNow::Changed;
}

// The account's lock around each check of a kept copy and the recycle of its twin, a lock
// file beside the account's data files, as their writes take theirs.
platform::OsResult<std::unique_ptr<platform::FileLock>> lock_recycle(const SystemFolders& folders) {
  return lock_data_file_only(winpath::join(folders.appDataDir, "recycle.json"));
}

}  // namespace

bool still_as_scanned(const platform::FileIdentity& now, const std::optional<platform::FileId>& identity,
                      int64_t modifiedAtMs, uint64_t changeTime) {
  if (!identity || !(now.id == *identity)) return false;
  if (filetime_to_ms(true, now.info.lastWriteTime) != modifiedAtMs) return false;
  return changeTime == 0 || now.info.changeTime == 0 || now.info.changeTime == changeTime;
}

bool is_other_accounts(const SystemFolders& folders, const std::string& path) {
  if (in_other_profile(folders, path)) return true;
  auto other = platform::fs().owned_by_other_account(path);
  return other.ok() && *other;
}

void describe_group(DuplicateGroup& g) {
  g.names.clear();
  for (const auto& f : g.files) g.names.push_back(f.name);
  std::sort(g.names.begin(), g.names.end());
  g.names.erase(std::unique(g.names.begin(), g.names.end()), g.names.end());
  g.namesDiffer = g.names.size() > 1;
  const uint64_t n = g.files.size();
  g.title = g.names.size() == 1 ? g.names.front() : "这些内容在 " + std::to_string(n) + " 个位置各存了一份";
  g.duplicateCount = n == 0 ? 0 : n - 1;
  // One rule for every figure: what recycling each copy but the kept one would free.
  g.wastedBytes = 0;
  for (const auto& f : g.files) {
    if (!f.keep) g.wastedBytes = sat_add(g.wastedBytes, f.freesBytes);
  }
}

void choose_kept_copy(DuplicateGroup& g, const std::vector<int>& rank) {
  const auto rank_of = [&](size_t i) { return i < rank.size() ? rank[i] : 0; };
  size_t best = g.files.size();
  for (size_t i = 0; i < g.files.size(); ++i) {
    g.files[i].keep = false;
    if (best == g.files.size()) {
      best = i;
      continue;
    }
    const DuplicateFile& a = g.files[i];
    const DuplicateFile& b = g.files[best];
    if (rank_of(i) != rank_of(best)) {
      if (rank_of(i) > rank_of(best)) best = i;
      continue;
    }
    const bool older = a.modifiedAtMs != b.modifiedAtMs ? a.modifiedAtMs < b.modifiedAtMs
                       : a.path.size() != b.path.size() ? a.path.size() < b.path.size()
                                                        : a.path < b.path;
    if (older) best = i;
  }
  if (best == g.files.size()) return;
  g.files[best].keep = true;
  g.keepPath = g.files[best].path;
}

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
    walk_outside_system_places(root, walk, size_collector(minimumBytes, result.filesScanned, sizes));
  }
  const bool s1 = walk_should_stop(walk);

  // Stage 2: a quick digest of the ends of each file that shares its size, however many
  // share it; what the budgets leave out is counted and said.
  WalkBudget quick = make_walk_budget(kEntryLimit, 11250ms);
  DigestMap quickGroups;
  bool s2 = false;
  {
    std::vector<std::vector<Candidate>> groups;
    std::vector<uint64_t> groupSizes;
    for (auto& [size, files] : sizes) {
      if (files.size() < kSizeGroupMin) continue;
      std::vector<Candidate> listed;
      listed.reserve(files.size());
      for (auto& f : files) listed.push_back({std::move(f), std::nullopt});
      groups.push_back(std::move(listed));
      groupSizes.push_back(size);
    }
    sizes.clear();
    std::vector<DigestJob> jobs;
    for (size_t i = 0; i < groups.size(); ++i) jobs.push_back({groupSizes[i], &groups[i], 0, {}});
    s2 = digest_in_turn(jobs, quick, quick_digest, result.uncomparedCount);
    for (DigestJob& job : jobs) {
      for (size_t i = 0; i < job.started; ++i) {
        Digested& d = job.digests[i];
        if (!d.digest) continue;
        Candidate c = std::move((*job.files)[i]);
        c.id = d.id;
        quickGroups[{job.size, std::move(*d.digest)}].push_back(std::move(c));
      }
    }
  }
  s2 = s2 || walk_should_stop(quick);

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
    s3 = digest_in_turn(jobs, full, full_digest, result.uncomparedCount);
    for (DigestJob& job : jobs) {
      for (size_t i = 0; i < job.started; ++i) {
        Digested& d = job.digests[i];
        if (!d.digest) continue;
        result.filesHashed = sat_add(result.filesHashed, 1);
        Candidate c = std::move((*job.files)[i]);
        c.id = d.id;
        c.changeTime = d.changeTime;
        fullGroups[{job.size, std::move(*d.digest)}].push_back(std::move(c));
      }
    }
  }
  quickGroups.clear();

  // Hard links of one file are no duplicates: such a group is dropped whole.
  for (const auto& [key, files] : fullGroups) {
    if (files.size() < 2 || holds_hard_links(files)) continue;
    result.groups.push_back(build_group(key.first, key.second, files));
  }
  std::stable_sort(result.groups.begin(), result.groups.end(),
                   [](const auto& a, const auto& b) { return a.wastedBytes > b.wastedBytes; });

  const auto end = platform::clock().monotonic();
  result.scannedAtMs = now_ms();
  result.elapsedMs = whole_ms(end - start);
  result.minimumBytes = minimumBytes;
  result.truncated = s1 || s2 || s3 || end > fullDeadline;
  result.skippedCount = 0;
  result.limited = result.uncomparedCount > 0;
  result.rootPaths = roots;
  for (const auto& r : roots) result.roots.push_back(lossy_utf8(r));
  return result;
}

DuplicateScanReport limit_duplicate_groups(const DuplicateScanResult& result, uint64_t scanId, uint64_t minimumBytes) {
  DuplicateScanReport r;
  r.scanId = scanId;
  r.systemDrive = result.systemDrive;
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
  r.uncomparedCount = result.uncomparedCount;
  r.skippedCount = result.skippedCount;
  return r;
}

json write_duplicate_report(const DuplicateScanReport& r) {
  json o = json::object();
  o["scanId"] = r.scanId;
  o["systemDrive"] = r.systemDrive;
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
  o["uncomparedCount"] = r.uncomparedCount;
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
  std::map<size_t, KeptNow> notHolding;
  std::optional<std::string> lockRefused;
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
    if (p == group.keepPath) {
      outcome("would_delete_every_copy");
      continue;
    }
    // Another account's copy is that account's to handle, whatever rights this one has.
    if (is_other_accounts(state.systemFolders, p)) {
      outcome("other_account");
      continue;
    }
    // The kept copy is judged again under the account's recycle lock for each copy that
    // goes, and the copy goes within that same hold: another copy of the program, with a
    // scan of its own that keeps this very copy, cannot recycle the kept one in between.
    // A kept copy found changed or gone stays so for the rest of the call.
    if (auto known = notHolding.find(groupIndex); known != notHolding.end()) {
      outcome(known->second == KeptNow::Gone ? "would_delete_every_copy" : "kept_copy_changed");
      continue;
    }
    // Another program that keeps the lock past its wait keeps it for the rest of the call:
    // the copies after the first that waited in vain do not wait again.
    if (lockRefused) {
      outcome(*lockRefused);
      continue;
    }
    auto held = lock_recycle(state.systemFolders);
    if (!held.ok()) {
      lockRefused = is_lock_timeout(held.error()) ? "busy" : "lock_failed";
      outcome(*lockRefused);
      continue;
    }
    const KeptNow judged = kept_copy_now(group);
    if (judged != KeptNow::Holds) {
      notHolding.emplace(groupIndex, judged);
      outcome(judged == KeptNow::Gone ? "would_delete_every_copy" : "kept_copy_changed");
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
    // A copy written to or replaced since the scan may no longer hold the group's content;
    // one whose identity cannot be read is taken for changed.
    auto id = platform::fs().identify_no_follow(*target);
    if (now->size != group.bytes || !id.ok() ||
        !still_as_scanned(*id, file->identity, file->modifiedAtMs, file->changeTime)) {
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
