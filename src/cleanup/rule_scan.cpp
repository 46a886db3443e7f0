#include "cleanup/rule_scan.hpp"

#include <algorithm>
#include <cctype>

#include "app/folder_read_ahead.hpp"
#include "app/job_pool.hpp"
#include "app/runtime.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"

namespace velundra {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// ---- Rule engine ----

bool next_dir_entry(platform::DirReader& reader, platform::DirEntry& out) {
  return reader.next(out) == platform::DirReader::Next::Entry;
}

std::string entry_path(const std::string& folder, const std::string& name) {
  std::string out = folder;
  if (out.empty() || !winpath::is_separator(out.back())) out += '\\';
  out += name;
  return out;
}

bool is_real_dir(const std::string& path) {
  auto info = platform::fs().stat(path, false);
  return info.ok() && info->is_dir() && !info->is_name_surrogate();
}

namespace {

bool child_accepted(const ChildrenTarget& t, const std::string& name) {
  if (t.any) return true;
  for (const auto& n : t.names) {
    if (ascii_lower(name) == ascii_lower(n)) return true;
  }
  const std::string lower = to_lower(name);
  for (const auto& p : t.prefixes) {
    if (lower.starts_with(to_lower(p))) return true;
  }
  return false;
}

void expand_children(const ChildrenTarget& t, std::vector<std::string>& out) {
  auto reader = platform::fs().open_dir(t.base);
  if (!reader.ok()) return;
  platform::DirEntry e;
  while (next_dir_entry(**reader, e)) {
    // No link, and no folder kept in the cloud: a path through it would have it fetched.
    if (!FolderReadAhead::walked(e.info)) continue;
    const std::string name = lossy_utf8(e.name);
    if (!child_accepted(t, name)) continue;
    const std::string child = entry_path(t.base, e.name);
    if (t.subpaths.empty()) {
      out.push_back(child);
      continue;
    }
    // Subpaths that differ only in letter case ("Crashpad" and "crashpad") name one folder
    // on a file system that ignores case: it is taken once, so that its files are neither
    // counted twice nor reported gone when the run meets them again.
    std::vector<std::string> taken;
    for (const auto& sub : t.subpaths) {
      std::string joined = winpath::join(child, sub);
      if (!is_real_dir(joined)) continue;
      std::string key = winpath::path_key(joined);
      if (std::find(taken.begin(), taken.end(), key) != taken.end()) continue;
      taken.push_back(std::move(key));
      out.push_back(std::move(joined));
    }
  }
}

bool old_enough(int64_t lastWriteMs, int64_t nowMs, uint32_t days) {
  return nowMs - lastWriteMs >= static_cast<int64_t>(days) * 86400000LL;
}

bool hex_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

uint64_t age_time(const platform::FileInfo& info, uint64_t madeAt) {
  return std::max({info.lastWriteTime, info.creationTime, madeAt});
}

bool made_by_extraction(std::string_view folderName) {
  const std::string name = ascii_lower(std::string(folderName));
  const std::string_view n = name;
  // WinRAR: Rar$DI (dragged out), Rar$EX (opened), Rar$DR and the like, then its numbers.
  if (n.starts_with("rar$") && n.size() > 6) return true;
  // 7-Zip: 7zO (opened), 7zE (dragged out), 7zS (a self-extractor), then hex digits.
  if (n.starts_with("7zo") || n.starts_with("7ze") || n.starts_with("7zs")) {
    std::string_view rest = n.substr(3);
    if (rest.ends_with(".tmp")) rest.remove_suffix(4);
    return hex_digits(rest);
  }
  // Explorer's own zip folders: "Temp1_<archive>.zip".
  if (n.starts_with("temp") && n.ends_with(".zip")) {
    const size_t underscore = n.find('_');
    return underscore != std::string_view::npos && underscore > 4 &&
           std::all_of(n.begin() + 4, n.begin() + static_cast<std::ptrdiff_t>(underscore),
                       [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

uint64_t extraction_time(const platform::DirEntry& folder) {
  if (!folder.info.is_dir() || !made_by_extraction(lossy_utf8(folder.name))) return 0;
  return age_time(folder.info);
}

std::vector<std::string> expand_rule_targets(const std::vector<CleanupTarget>& targets) {
  std::vector<std::string> out;
  for (const auto& target : targets) {
    if (const auto* d = std::get_if<DirTarget>(&target)) {
      if (is_real_dir(d->path)) out.push_back(d->path);
    } else {
      expand_children(std::get<ChildrenTarget>(target), out);
    }
  }
  return out;
}

namespace {

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `lowered` (a lower-cased text) at the start or the end of the lower-cased form of `text`.
// For a text of ASCII letters, whose full lower case is its ASCII lower case, compared in
// place; otherwise on the lower-cased text, made once per file.
class LowerName {
 public:
  explicit LowerName(std::string_view text) : text_(text), ascii_(is_ascii(text)) {}
  bool starts_with(std::string_view lowered) const { return matches_at(lowered, true); }
  bool ends_with(std::string_view lowered) const { return matches_at(lowered, false); }

 private:
  bool matches_at(std::string_view lowered, bool atStart) const {
    if (!ascii_) {
      if (!lower_) lower_ = to_lower(text_);
      return atStart ? lower_->starts_with(lowered) : lower_->ends_with(lowered);
    }
    if (lowered.size() > text_.size()) return false;
    const size_t from = atStart ? 0 : text_.size() - lowered.size();
    for (size_t i = 0; i < lowered.size(); ++i) {
      if (ascii_lower_char(text_[from + i]) != lowered[i]) return false;
    }
    return true;
  }

  std::string_view text_;
  bool ascii_;
  mutable std::optional<std::string> lower_;
};

}  // namespace

struct FilterMatcher::Test {
  enum class Kind { Any, OlderThan, Prefix, Extension, All };
  Kind kind = Kind::Any;
  std::optional<uint32_t> days;
  std::vector<std::string> texts;  // lower-cased prefixes, or "." and the lower-cased extension
  std::vector<Test> members;
};

namespace {

FilterMatcher::Test compile(const FileFilter& filter) {
  using Test = FilterMatcher::Test;
  struct Visitor {
    Test operator()(const AnyFile&) const { return {}; }
    Test operator()(const OlderThanDays& o) const { return {Test::Kind::OlderThan, o.days, {}, {}}; }
    Test operator()(const NamePrefix& p) const {
      Test t{Test::Kind::Prefix, std::nullopt, {}, {}};
      for (const auto& prefix : p.prefixes) t.texts.push_back(to_lower(prefix));
      return t;
    }
    Test operator()(const Extensions& x) const {
      Test t{Test::Kind::Extension, x.minDays, {}, {}};
      for (const auto& ext : x.extensions) t.texts.push_back("." + to_lower(ext));
      return t;
    }
    Test operator()(const AllOf& all) const {
      Test t{Test::Kind::All, std::nullopt, {}, {}};
      for (const auto& member : all.filters) t.members.push_back(std::visit(*this, member));
      return t;
    }
  };
  return std::visit(Visitor{}, filter);
}

bool passes(const FilterMatcher::Test& t, const LowerName& name, int64_t lastWriteMs, int64_t nowMs) {
  using Kind = FilterMatcher::Test::Kind;
  switch (t.kind) {
    case Kind::Any:
      return true;
    case Kind::OlderThan:
      return old_enough(lastWriteMs, nowMs, *t.days);
    case Kind::Prefix:
      return std::any_of(t.texts.begin(), t.texts.end(), [&](const std::string& p) { return name.starts_with(p); });
    case Kind::Extension:
      // The first extension that matches decides.
      for (const auto& ext : t.texts) {
        if (name.ends_with(ext)) return !t.days || old_enough(lastWriteMs, nowMs, *t.days);
      }
      return false;
    case Kind::All:
      for (const auto& member : t.members) {
        if (!passes(member, name, lastWriteMs, nowMs)) return false;
      }
      return true;
  }
  return false;
}

}  // namespace

FilterMatcher::FilterMatcher(const FileFilter& filter, int64_t nowMs)
    : test_(std::make_unique<Test>(compile(filter))), nowMs_(nowMs) {}
FilterMatcher::~FilterMatcher() = default;

bool FilterMatcher::matches(std::string_view nameText, int64_t lastWriteMs) const {
  return passes(*test_, LowerName(nameText), lastWriteMs, nowMs_);
}

bool FilterMatcher::matches_entry(const std::string& name, uint64_t ageTime) const {
  const int64_t lastWriteMs = filetime_to_unix_ms(ageTime);
  if (is_ascii(name)) return matches(name, lastWriteMs);
  return matches(lossy_utf8(name), lastWriteMs);
}

bool filter_matches(const FileFilter& filter, const FileFacts& facts) {
  return FilterMatcher(filter, facts.nowMs).matches(facts.name, facts.lastWriteMs);
}

void collect_rule_files(const CleanupRule& rule, const std::string& folder, uint32_t depth, int64_t nowMs,
                        CollectedFiles& collected, uint64_t madeAt) {
  auto& fs = platform::fs();
  collected.folders.push_back(folder);
  auto reader = fs.open_dir(folder);
  if (!reader.ok()) {
    if (reader.error().kind != platform::ErrorKind::NotFound) {
      collected.failures.push_back({lossy_utf8(folder), "readdir_failed"});
    }
    return;
  }
  const bool atLimit = rule.maxDepth && depth >= *rule.maxDepth;
  const FilterMatcher filter(rule.filter, nowMs);
  platform::DirEntry e;
  while (next_dir_entry(**reader, e)) {
    // A folder kept in the cloud is not entered (its listing alone says so).
    if (FolderReadAhead::in_cloud(e.info)) continue;
    const std::string path = entry_path(folder, e.name);
    auto info = fs.stat(path, false);
    if (!info.ok()) {
      if (info.error().kind != platform::ErrorKind::NotFound) {
        collected.failures.push_back({lossy_utf8(path), "stat_failed"});
      }
      continue;
    }
    if (info->is_reparse()) continue;
    if (info->is_dir()) {
      const platform::DirEntry sub{e.name, *info};
      if (!atLimit) collect_rule_files(rule, path, depth + 1, nowMs, collected, std::max(madeAt, extraction_time(sub)));
      continue;
    }
    if (filter.matches_entry(e.name, age_time(*info, madeAt))) collected.files.push_back({path, info->size});
  }
}

RunningPrograms::RunningPrograms(ProgramRunning isRunning, const std::vector<std::string>& executables)
    : running(std::move(isRunning)) {
  for (const std::string& executable : executables) {
    std::string stem = executable;
    if (ascii_lower(stem).ends_with(".exe")) stem.resize(stem.size() - 4);
    // A name of a few letters ("qq", "git") begins too many names of other programs' files.
    if (stem.size() < 4) continue;
    std::string lower = ascii_lower(stem);
    if (std::any_of(holders_.begin(), holders_.end(), [&](const Holder& h) { return h.lower == lower; })) continue;
    holders_.push_back({std::move(lower), std::move(stem)});
  }
}

std::string RunningPrograms::holder_by_name(std::string_view name) const {
  for (const Holder& h : holders_) {
    if (name.size() < h.lower.size()) continue;
    bool same = true;
    for (size_t i = 0; i < h.lower.size() && same; ++i) same = ascii_lower_char(name[i]) == h.lower[i];
    if (!same) continue;
    // As a whole word before a blank, a dash, a digit or nothing: "Photoshop Temp2841652011",
    // "photoshop_cache", never "Photoshopper", nor the program's crash dump or a copy of
    // its file ("WeChat.exe.4120.dmp", "explorer.exe"), which it does not hold.
    if (name.size() == h.lower.size()) return h.name;
    const char next = name[h.lower.size()];
    if (next == ' ' || next == '_' || next == '-' || (next >= '0' && next <= '9')) return h.name;
  }
  return {};
}

std::vector<std::string> running_executables(const std::vector<platform::RunningProcess>& processes) {
  std::vector<std::string> out;
  for (const platform::RunningProcess& p : processes) {
    if (std::find(out.begin(), out.end(), p.name) == out.end()) out.push_back(p.name);
  }
  return out;
}

FolderMarks RuleFolder::marks_below(const platform::DirEntry& folder) const {
  FolderMarks marks{std::max(marks_.madeAt, extraction_time(folder)), marks_.heldBy};
  if (marks.heldBy.empty() && running_) marks.heldBy = running_->holder_by_name(folder.name);
  return marks;
}

EntryDecision RuleFolder::decide(const platform::DirEntry& entry) const {
  using Kind = EntryDecision::Kind;
  const platform::FileInfo& info = entry.info;
  if (info.is_reparse() || FolderReadAhead::in_cloud(info)) return {};
  if (info.is_dir()) return {atLimit_ ? Kind::Pass : Kind::Enter};
  if (!filter_.matches_entry(entry.name, age_time(info, marks_.madeAt))) return {};
  // What the guard refuses (desktop.ini, NTUSER.DAT, pagefile.sys, the program's own
  // files) it refuses on every run: it is left out, neither counted nor reported as a
  // failure run after run.
  if (guard_.refusal(entry.name)) return {};
  if (!marks_.heldBy.empty()) return {Kind::InUse, marks_.heldBy};
  if (running_) {
    std::string holder = running_->holder_by_name(entry.name);
    if (!holder.empty()) return {Kind::InUse, std::move(holder)};
  }
  return {Kind::Take};
}

std::vector<std::string> rule_roots(const CleanupRule& rule) {
  std::vector<std::string> out;
  for (auto& root : expand_rule_targets(rule.targets)) {
    auto found = platform::fs().identify_no_follow(root);
    if (found.ok() && found->info.is_dir() && !found->info.is_reparse()) out.push_back(std::move(root));
  }
  return out;
}

namespace {

// The least age in days a filter asks of every file it takes; none when it asks none.
std::optional<uint32_t> least_age(const FileFilter& filter) {
  struct Visitor {
    std::optional<uint32_t> operator()(const AnyFile&) const { return std::nullopt; }
    std::optional<uint32_t> operator()(const OlderThanDays& o) const { return o.days; }
    std::optional<uint32_t> operator()(const NamePrefix&) const { return std::nullopt; }
    std::optional<uint32_t> operator()(const Extensions& x) const { return x.minDays; }
    std::optional<uint32_t> operator()(const AllOf& all) const {
      std::optional<uint32_t> most;
      for (const auto& member : all.filters) {
        const auto days = std::visit(*this, member);
        if (days && (!most || *days > *most)) most = days;
      }
      return most;
    }
  };
  return std::visit(Visitor{}, filter);
}

}  // namespace

CleanedPlaces cleaned_places(const std::vector<CleanupRule>& rules) {
  CleanedPlaces out;
  for (const CleanupRule& rule : rules) {
    if (rule.isRecycleBin) continue;
    const auto days = least_age(rule.filter);
    for (auto& root : rule_roots(rule)) out.push_back({std::move(root), days});
  }
  return out;
}

// ---- Cleanup scan ----

namespace {

// Out of time, or the program is closing.
bool out_of_time(TimePoint deadline) { return stop_requested() || platform::clock().monotonic() > deadline; }

bool is_heavy(const CleanupRule& rule) {
  const std::string id = rule.id;
  return id == "system.user-temp" || id == "dev.pnpm-cache" || id == "dev.npm-cache";
}

bool measured_in(const CleanupRule& rule, bool deep) { return deep || std::string(rule.tier) != "deep"; }

std::vector<std::string> root_texts(const std::vector<std::string>& roots) {
  std::vector<std::string> out;
  for (size_t i = 0; i < roots.size() && i < 12; ++i) out.push_back(lossy_utf8(roots[i]));
  return out;
}

CleanupScanItem item_of(const CleanupRule& rule) {
  CleanupScanItem item;
  item.id = rule.id;
  item.group = rule.group;
  item.risk = rule.risk;
  item.tier = rule.tier;
  item.requiresAdmin = rule.requiresAdmin;
  return item;
}

}  // namespace

RuleMeasure measure_rule(const CleanupRule& rule, const std::vector<std::string>& roots, const SystemFolders& folders,
                         int64_t nowMs, TimePoint deadline, uint64_t fileCap) {
  FileLinks links;
  return measure_rule(rule, roots, folders, nowMs, deadline, fileCap, links);
}

RuleMeasure measure_rule(const CleanupRule& rule, const std::vector<std::string>& roots, const SystemFolders& folders,
                         int64_t nowMs, TimePoint deadline, uint64_t fileCap, FileLinks& links,
                         const RunningPrograms* running, const std::string& heldBy) {
  RuleMeasure m;
  // The listings of each level are read ahead on a bounded set of threads; the measure
  // takes them in level order, so it counts and stops exactly where reading them one after
  // another would.
  FolderReadAhead ahead(reader_thread_count(), FolderReadAhead::Order::LevelByLevel, rule.maxDepth);
  // A folder to measure, with the guard of the folder above and its name there: its own
  // guard grows from that one by the name, so a chain thousands of levels deep is judged at
  // the cost of its names.
  struct Pending {
    FolderReadAhead::FolderRef folder;
    std::shared_ptr<const FolderFileGuard> above;
    std::string name;
    const std::string* root = nullptr;  // the root it lies below, which tells its drive
    FolderMarks marks;
  };
  std::vector<Pending> level;
  level.reserve(roots.size());
  for (const auto& root : roots) level.push_back({ahead.add_root(root), nullptr, {}, &root, FolderMarks{0, heldBy}});
  const FilterMatcher filter(rule.filter, nowMs);
  const GuardKeys guard(folders, roots);
  for (uint64_t index = 0;; ++index) {
    if (out_of_time(deadline) || m.files >= fileCap) {
      m.truncated = true;
      return m;
    }
    if (rule.maxDepth && index > *rule.maxDepth) return m;
    const bool atLimit = rule.maxDepth && index >= *rule.maxDepth;
    std::vector<Pending> next;
    for (const Pending& pending : level) {
      const FolderReadAhead::FolderRef& folder = pending.folder;
      FolderReadAhead::Listing& listing = ahead.take(folder);
      // A folder that cannot be seen into (a listing refused or broken off) leaves the
      // measure short of what is there: it says so. One that went, or is a link now, holds
      // nothing the run would take.
      if (listing.unreadable()) m.limited = true;
      if (listing.openError) continue;
      std::optional<FolderFileGuard> grown;
      if (pending.above) grown = pending.above->child(pending.name);
      const RuleFolder here =
          grown ? RuleFolder(filter, std::move(*grown), atLimit, running, pending.marks)
                : RuleFolder(filter, guard, FolderReadAhead::name_of(folder), atLimit, running, pending.marks);
      std::shared_ptr<const FolderFileGuard> shared;
      size_t sub = 0;
      for (size_t i = 0; i < listing.entries.size(); ++i) {
        const platform::DirEntry& e = listing.entries[i];
        if (out_of_time(deadline) || m.files >= fileCap) {
          m.truncated = true;
          return m;
        }
        FolderReadAhead::FolderRef child;
        if (FolderReadAhead::walked(e.info)) child = std::move(listing.subfolders[sub++]);
        const EntryDecision d = here.decide(e);
        if (d.kind == EntryDecision::Kind::Enter && child) {
          if (!shared) shared = std::make_shared<const FolderFileGuard>(here.guard());
          next.push_back({std::move(child), shared, e.name, pending.root, here.marks_below(e)});
        } else if (d.kind == EntryDecision::Kind::Take) {
          if (links.last_name(*pending.root, e)) m.bytes += listing.bytes[i];
          m.files += 1;
        } else if (d.kind == EntryDecision::Kind::InUse) {
          m.inUseBytes += listing.bytes[i];
          m.inUseFiles += 1;
          if (std::find(m.inUseBy.begin(), m.inUseBy.end(), d.heldBy) == m.inUseBy.end()) {
            m.inUseBy.emplace_back(d.heldBy);
          }
        }
      }
      ahead.release(folder);
    }
    if (next.empty()) return m;
    level = std::move(next);
  }
}

platform::RecycleBinInfo recycle_bin_info(const std::string& driveRoot) {
  auto info = platform::shell().query_recycle_bin(driveRoot);
  if (!info.ok()) return {};
  return *info;
}

RecycleBinContents recycle_bin_contents(const std::string& driveRoot, const SystemFolders& folders) {
  RecycleBinContents out;
  const auto items = platform::shell().list_recycle_bin(driveRoot);
  if (!items) return out;
  out.known = true;
  for (const platform::RecycledItem& item : *items) {
    // The user's own folders as the system records them, wherever they are redirected
    // (OneDrive, another drive), the account's OneDrive folders among them; and any
    // account's, whose files are as lost once the bin is emptied.
    if (!user_folder_of(folders, item.originalPath) && !in_users_own_folder(folders, item.originalPath)) continue;
    out.userFiles += 1;
    if (out.userFileNames.size() < 3) out.userFileNames.push_back(lossy_utf8(winpath::file_name(item.originalPath)));
  }
  return out;
}

uint64_t rule_weight(const CleanupRule& rule) { return is_heavy(rule) ? 6 : 1; }

milliseconds rule_floor(const CleanupRule& rule) { return is_heavy(rule) ? milliseconds(8000) : milliseconds(300); }

milliseconds ScanBudget::take(nanoseconds elapsed, uint64_t weight, milliseconds floor) {
  const auto spent = std::chrono::duration_cast<milliseconds>(elapsed);
  const milliseconds remaining = spent < budget_ ? budget_ - spent : milliseconds(0);
  const auto share = static_cast<uint64_t>(remaining.count()) / std::max<uint64_t>(weight_, 1);
  weight_ = weight_ > weight ? weight_ - weight : 0;
  return std::max(milliseconds(static_cast<int64_t>(weight * share)), floor);
}

const RuleProgram* rule_program_running(const CleanupRule& rule, const std::vector<std::string>& roots,
                                        const ProgramRunning& running) {
  if (!running) return nullptr;
  for (const RuleProgram& program : rule.programs) {
    const std::string folder = winpath::path_key(program.dataFolder);
    const bool holdsRoot = std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
      const std::string key = winpath::path_key(root);
      return key == folder || winpath::key_strictly_inside(key, folder);
    });
    if (holdsRoot && running(program.executable)) return &program;
  }
  return nullptr;
}

CleanupScanReport scan_cleanup_task(const std::vector<CleanupRule>& rules, const SystemFolders& folders, bool deep,
                                    const RunningPrograms& running) {
  auto& clock = platform::clock();
  const TimePoint start = clock.monotonic();
  CleanupScanReport report;
  report.scannedAtMs = now_ms();
  const bool admin = platform::shell().is_user_admin();
  const milliseconds budget = deep ? milliseconds(20000) : milliseconds(6000);

  uint64_t weight = 0;
  for (const auto& rule : rules) {
    if (measured_in(rule, deep)) weight += rule_weight(rule);
  }
  ScanBudget plan(budget, weight);
  // The names of files with hard links met by the rules measured so far, as the run of
  // them all would meet them.
  FileLinks links;

  for (const auto& rule : rules) {
    CleanupScanItem item = item_of(rule);
    if (!measured_in(rule, deep)) {
      report.items.push_back(std::move(item));
      continue;
    }
    const milliseconds slot = plan.take(clock.monotonic() - start, rule_weight(rule), rule_floor(rule));
    const bool visible = admin || !rule.requiresAdmin;
    item.defaultSelected = rule.defaultSelected && visible;
    if (rule.isRecycleBin) {
      const auto bin = recycle_bin_info(drive_root(folders.systemDrive));
      item.roots = {"回收站"};
      if (visible) {
        item.bytes = bin.bytes;
        item.fileCount = bin.items;
        item.bin = recycle_bin_contents(drive_root(folders.systemDrive), folders);
      }
    } else {
      const auto roots = rule_roots(rule);
      // Its program holds the files open while it runs: the user closes it first, and
      // until then the run skips them.
      const RuleProgram* program = rule_program_running(rule, roots, running.running);
      const RuleMeasure m = measure_rule(rule, roots, folders, report.scannedAtMs, clock.monotonic() + slot,
                                         kScanFileCap, links, &running, program ? program->name : std::string());
      item.roots = root_texts(roots);
      // What was measured is told whatever the rights (the folder sizes tell the same
      // folder as they read it); what could not be read shows as `limited`. A rule that
      // needs rights the user lacks is only never ticked.
      item.bytes = m.bytes;
      item.fileCount = m.files;
      item.limited = m.limited;
      item.truncated = m.truncated;
      item.inUseBy = m.inUseBy;
      item.inUseBytes = m.inUseBytes;
      item.inUseFiles = m.inUseFiles;
      item.appRunning = program != nullptr;
      if (item.appRunning) item.defaultSelected = false;
    }
    report.items.push_back(std::move(item));
  }

  // A second chance, with the time that is left, for rules cut short with nothing found.
  const auto left = budget - (clock.monotonic() - start);
  if (left > milliseconds(500)) {
    std::vector<CleanupScanItem*> candidates;
    for (auto& item : report.items) {
      if (item.truncated && item.bytes == 0) candidates.push_back(&item);
    }
    if (!candidates.empty()) {
      const auto each = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double, std::nano>(left) / static_cast<double>(candidates.size()));
      for (CleanupScanItem* item : candidates) {
        const CleanupRule* rule = find_cleanup_rule(rules, item->id);
        if (!rule || rule->isRecycleBin) continue;
        const auto roots = rule_roots(*rule);
        const RuleProgram* program = rule_program_running(*rule, roots, running.running);
        FileLinks again;
        const RuleMeasure m = measure_rule(*rule, roots, folders, report.scannedAtMs, clock.monotonic() + each,
                                           kScanFileCap, again, &running, program ? program->name : std::string());
        if (m.bytes == 0 && m.files == 0) continue;
        item->bytes = m.bytes;
        item->fileCount = m.files;
        item->truncated = m.truncated;
        item->limited = item->limited || m.limited;
        item->inUseBy = m.inUseBy;
        item->inUseBytes = m.inUseBytes;
        item->inUseFiles = m.inUseFiles;
      }
    }
  }

  for (const auto& item : report.items) {
    report.totalBytes += item.bytes;
    if (item.defaultSelected) report.defaultBytes += item.bytes;
  }
  report.elapsedMs =
      static_cast<uint64_t>(std::chrono::duration_cast<milliseconds>(clock.monotonic() - start).count());
  return report;
}

json cleanup_scan_report_json(const CleanupScanReport& report) {
  json items = json::array();
  for (const auto& item : report.items) {
    json o = json::object();
    o["id"] = item.id;
    o["group"] = item.group;
    o["risk"] = item.risk;
    o["tier"] = item.tier;
    o["defaultSelected"] = item.defaultSelected;
    o["requiresAdmin"] = item.requiresAdmin;
    o["bytes"] = item.bytes;
    o["fileCount"] = item.fileCount;
    o["roots"] = item.roots;
    o["limited"] = item.limited;
    o["truncated"] = item.truncated;
    o["appRunning"] = item.appRunning;
    o["inUseBy"] = item.inUseBy;
    o["inUseBytes"] = item.inUseBytes;
    o["inUseFiles"] = item.inUseFiles;
    if (item.bin) {
      json bin = json::object();
      bin["known"] = item.bin->known;
      bin["userFiles"] = item.bin->userFiles;
      bin["userFileNames"] = item.bin->userFileNames;
      o["bin"] = std::move(bin);
    }
    items.push_back(std::move(o));
  }
  json out = json::object();
  out["items"] = std::move(items);
  out["totalBytes"] = report.totalBytes;
  out["defaultBytes"] = report.defaultBytes;
  out["scannedAtMs"] = report.scannedAtMs;
  out["elapsedMs"] = report.elapsedMs;
  return out;
}

}  // namespace velundra
