#include "disk/folder_sizes.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "app/host.hpp"
#include "app/system_folders.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "disk/fs_walk.hpp"
#include "platform/platform.hpp"

namespace velundra {
namespace {

using platform::DirEntry;
using platform::DirReader;
using Clock = std::chrono::steady_clock;

uint64_t measured_size(const std::string& path, uint64_t listed) {
  return listed >= kSizeOnDiskFrom ? compressed_file_size(path, listed) : listed;
}

void add_to(std::atomic<uint64_t>& counter, uint64_t amount) {
  counter.store(sat_add(counter.load(std::memory_order_relaxed), amount), std::memory_order_relaxed);
}

// ---- hints ----

constexpr const char* kPackageCacheText = "下载过的依赖包存档。删掉后重新安装依赖时会重新下载，网速慢的话要多等一会儿。";

struct Owner {
  const char* key;
  const char* owner;
};

constexpr std::array<Owner, 38> kFolderOwners = {{
    {"google", "Google Chrome"},
    {"microsoft", "Microsoft Edge"},
    {"mozilla", "Firefox"},
    {"tencent", "腾讯软件（微信 / QQ）"},
    {"baidu", "百度网盘"},
    {"360chrome", "360 浏览器"},
    {"360chromeX", "360 浏览器"},
    {"sogouexplorer", "搜狗浏览器"},
    {"qqbrowser", "QQ 浏览器"},
    {"code", "VS Code"},
    {"vscode", "VS Code"},
    {"slack", "Slack"},
    {"discord", "Discord"},
    {"spotify", "Spotify"},
    {"electron", "Electron 应用（多个软件共用）"},
    {"uv", "uv（Python 包管理工具）"},
    {"npm-cache", "npm（前端包管理工具）"},
    {"pnpm", "pnpm（前端包管理工具）"},
    {"pip", "pip（Python 包管理工具）"},
    {"cargo", "Cargo（Rust 包管理工具）"},
    {"nuget", "NuGet（.NET 包管理工具）"},
    {"gradle", "Gradle（Java 构建工具）"},
    {"docker", "Docker"},
    {"adrive", "阿里云盘"},
    {"doubao", "豆包"},
    {"feishu", "飞书"},
    {"lark", "飞书"},
    {"dingtalk", "钉钉"},
    {"obsidian", "Obsidian"},
    {"notion", "Notion"},
    {"trae", "Trae"},
    {"zed", "Zed"},
    {"openai", "OpenAI 相关工具"},
    {"cursor", "Cursor"},
    {"jetbrains", "JetBrains IDE"},
    {"nvidia", "NVIDIA 驱动"},
    {"amd", "AMD 驱动"},
    {"intel", "Intel 驱动"},
}};

constexpr std::array<const char*, 7> kGenericNames = {"local",   "users",    "roaming",  "appdata",
                                                      "default", "programs", "user data"};

bool any_of_texts(std::initializer_list<const char*> texts, auto test) {
  return std::any_of(texts.begin(), texts.end(), test);
}

struct HintRow {
  const char* kind;
  const char* verdict;
  const char* explanation;
};

std::optional<HintRow> hint_row(const std::string& own, const std::string& path) {
  auto in_path = [&](const char* t) { return contains(path, t); };
  auto is_own = [&](const char* t) { return own == t; };
  if (any_of_texts({"crashpad", "crashdumps", "crash reports"}, [&](const char* t) { return contains(own, t); })) {
    return HintRow{"崩溃记录", "可以删", "软件崩溃时写下的现场数据，只在报问题时有用。删掉不影响软件本身。"};
  }
  if (any_of_texts({"gpucache", "shadercache", "graphitedawncache", "grshadercache"}, in_path)) {
    return HintRow{"显卡缓存", "可以删", "显卡为界面和游戏生成的编译缓存。删掉后第一次打开会稍慢，之后自动重建。"};
  }
  if (any_of_texts({"cache2", "startupcache", "code cache"}, is_own)) {
    return HintRow{"网页缓存", "可以删",
                   "浏览器存的网页脚本和图片。删掉不影响账号、书签和密码，只是下次打开网页慢一点。"};
  }
  if (any_of_texts({"npm-cache", "\\pnpm\\", "\\uv\\cache", "\\cargo\\registry", "\\nuget\\", "\\gradle\\caches"},
                   in_path) ||
      ends_with(path, "\\pip\\cache")) {
    return HintRow{"包管理器缓存", "可以删", kPackageCacheText};
  }
  if (any_of_texts({"\\temp", "\\tmp"}, in_path)) {
    return HintRow{"临时文件", "可以删", "程序运行时随手写下的中间文件。超过 3 天的才会被清，正在使用的会自动跳过。"};
  }
  if (own == "logs" || contains(path, "\\logs\\")) {
    return HintRow{"日志", "可以删", "软件写下的运行日志，只在排查问题时有用。"};
  }
  if (any_of_texts({"uv", "npm-cache", "pnpm-cache", "yarn-cache", "package cache"}, is_own)) {
    return HintRow{"包管理器缓存", "可以删", kPackageCacheText};
  }
  if (any_of_texts({"cache", "caches", "cache_data"}, is_own) || ends_with(path, "\\cache")) {
    return HintRow{"应用数据缓存", "确认后删", "软件为了加快速度存下来的本地副本。删掉后软件会自己重建，但首次启动会慢一些。"};
  }
  return std::nullopt;
}

std::string lower_name(const std::string& path) { return to_lower(lossy_utf8(winpath::file_name(path))); }

const char* owner_by_exact_key(const std::string& lowered) {
  for (const Owner& o : kFolderOwners) {
    if (lowered == to_lower(o.key)) return o.owner;
  }
  return nullptr;
}

// A folder directly inside Users is a user's profile: its name is the account's, which is
// never the name of the program that wrote a folder below it.
bool is_profile_folder(const std::string& path) { return lower_name(winpath::parent(path)) == "users"; }

void find_owner(const std::string& path, const std::string& own, CacheHint& hint) {
  if (own == "tmp" || own == "temp") {
    hint.software = "系统与各软件的临时文件";
    hint.identified = true;
    return;
  }
  for (const Owner& o : kFolderOwners) {
    if (starts_with(own, to_lower(o.key))) {
      hint.software = o.owner;
      hint.identified = true;
      return;
    }
  }
  std::string ancestor = winpath::parent(path);
  for (int i = 0; i < 4 && !ancestor.empty(); ++i, ancestor = winpath::parent(ancestor)) {
    const std::string name = lower_name(ancestor);
    if (name.empty() || is_profile_folder(ancestor)) continue;
    if (const char* owner = owner_by_exact_key(name)) {
      hint.software = owner;
      hint.identified = true;
      return;
    }
  }
  for (ancestor = winpath::parent(path); !ancestor.empty(); ancestor = winpath::parent(ancestor)) {
    const std::string name = lower_name(ancestor);
    if (name.empty() || is_profile_folder(ancestor)) continue;
    if (std::find(kGenericNames.begin(), kGenericNames.end(), name) != kGenericNames.end()) continue;
    hint.software = lossy_utf8(winpath::file_name(ancestor));
    hint.identified = false;
    return;
  }
  hint.software = "未知软件";
  hint.identified = false;
}

// ---- measuring threads ----

// A bounded set of threads that measure the subtrees below one child folder at a time,
// sharing the folders still to be read. The totals do not depend on which thread reads
// which folder, so the report is that of one walk per subfolder.
class SubtreeWalkers {
 public:
  SubtreeWalkers(size_t count, CancelFlag cancel) : cancel_(std::move(cancel)) {
    threads_.reserve(count);
    try {
      for (size_t i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
    } catch (...) {
      stop();
      throw;
    }
  }
  ~SubtreeWalkers() { stop(); }
  SubtreeWalkers(const SubtreeWalkers&) = delete;
  SubtreeWalkers& operator=(const SubtreeWalkers&) = delete;

  // The totals of every folder at and below `starts`. A failure of a thread is thrown here.
  SubtreeTotals measure(std::vector<std::string> starts) {
    std::unique_lock lock(mu_);
    totals_ = {};
    pending_ = std::move(starts);
    work_.notify_all();
    idle_.wait(lock, [&] { return (pending_.empty() && busy_ == 0) || failure_; });
    if (failure_) {
      pending_.clear();
      std::rethrow_exception(failure_);
    }
    return totals_;
  }

 private:
  void stop() {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      work_.wait(lock, [&] { return quit_ || (!pending_.empty() && !failure_); });
      if (quit_) return;
      std::string folder = std::move(pending_.back());
      pending_.pop_back();
      ++busy_;
      lock.unlock();
      SubtreeTotals found;
      std::vector<std::string> below;
      std::exception_ptr failed;
      try {
        read_folder(folder, found, below);
      } catch (...) {
        failed = std::current_exception();
      }
      lock.lock();
      --busy_;
      if (failed && !failure_) failure_ = failed;
      totals_.bytes = sat_add(totals_.bytes, found.bytes);
      totals_.files = sat_add(totals_.files, found.files);
      totals_.skipped = sat_add(totals_.skipped, found.skipped);
      for (auto& b : below) pending_.push_back(std::move(b));
      if (!below.empty()) work_.notify_all();
      if ((pending_.empty() && busy_ == 0) || failure_) idle_.notify_all();
    }
  }

  // One folder of a subtree: its files are counted, its subfolders handed back.
  void read_folder(const std::string& folder, SubtreeTotals& t, std::vector<std::string>& below) {
    if (cancel_ && cancel_->load(std::memory_order_relaxed)) return;
    auto reader = platform::fs().open_dir(folder);
    if (!reader.ok()) {
      t.skipped = sat_add(t.skipped, 1);
      return;
    }
    DirEntry e;
    while ((*reader)->next(e) == DirReader::Next::Entry) {
      if (e.info.is_name_surrogate()) {
        t.skipped = sat_add(t.skipped, 1);
      } else if (e.info.is_dir()) {
        below.push_back(join_entry(folder, e.name));
      } else {
        const std::string path = e.info.size >= kSizeOnDiskFrom ? join_entry(folder, e.name) : std::string();
        t.bytes = sat_add(t.bytes, measured_size(path, e.info.size));
        t.files = sat_add(t.files, 1);
      }
    }
  }

  CancelFlag cancel_;
  std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::vector<std::string> pending_;
  size_t busy_ = 0;
  bool quit_ = false;
  SubtreeTotals totals_;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};

size_t walker_count() {
  const size_t cpus = std::max<uint32_t>(1, platform::system().processor_count());
  return std::clamp<size_t>(4 * cpus, 4, 64);
}

struct ChildRecord {
  std::string name;
  std::string path;
  int64_t modifiedAtMs = 0;
  bool isDir = false;
  uint64_t listedSize = 0;
};

bool cancelled(const CancelFlag& c) { return c && c->load(std::memory_order_relaxed); }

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
    if (list_chosen_folder(records)) {
      for (const ChildRecord& r : records) {
        if (cancelled(cancel_)) break;
        if (r.isDir) {
          measure_child_folder(r);
        } else {
          measure_top_file(r);
        }
      }
    }
    return finish();
  }

 private:
  bool list_chosen_folder(std::vector<ChildRecord>& records) {
    auto reader = platform::fs().open_dir(path_);
    if (!reader.ok()) {
      report_.limited = true;
      return false;
    }
    DirEntry e;
    while ((*reader)->next(e) == DirReader::Next::Entry) {
      if (e.info.is_name_surrogate()) {
        report_.skippedCount = sat_add(report_.skippedCount, 1);
        continue;
      }
      ChildRecord r;
      r.name = e.name;
      r.path = winpath::join(path_, e.name);
      r.modifiedAtMs = filetime_to_ms(true, e.info.lastWriteTime);
      r.isDir = e.info.is_dir();
      r.listedSize = r.isDir ? 0 : e.info.size;
      records.push_back(std::move(r));
    }
    return true;
  }

  void measure_top_file(const ChildRecord& r) {
    const uint64_t size = measured_size(r.path, r.listedSize);
    report_.totalBytes = sat_add(report_.totalBytes, size);
    report_.totalFiles = sat_add(report_.totalFiles, 1);
    add_to(progress_.bytes, size);
    add_to(progress_.files, 1);
    DiskUsageEntry e = file_entry(r.name, r.path, size, r.modifiedAtMs);
    push_top_k(report_.largestFiles, e);
    report_.children.push_back(std::move(e));
  }

  void measure_child_folder(const ChildRecord& r) {
    SubtreeTotals child;
    std::vector<DiskUsageEntry> largest;
    std::vector<std::string> subfolders;
    if (auto reader = platform::fs().open_dir(r.path); !reader.ok()) {
      child.skipped = 1;
    } else {
      DirEntry e;
      while (!cancelled(cancel_) && (*reader)->next(e) == DirReader::Next::Entry) {
        if (e.info.is_name_surrogate()) {
          child.skipped = sat_add(child.skipped, 1);
        } else if (e.info.is_dir()) {
          subfolders.push_back(winpath::join(r.path, e.name));
        } else {
          const std::string filePath = winpath::join(r.path, e.name);
          const uint64_t size = measured_size(filePath, e.info.size);
          child.bytes = sat_add(child.bytes, size);
          child.files = sat_add(child.files, 1);
          disk_usage_progress_tick(progress_, filePath, size, 1);
        }
      }
    }
    SubtreeTotals below;
    if (!subfolders.empty()) {
      if (!walkers_) walkers_.emplace(walker_count(), cancel_);
      below = walkers_->measure(std::move(subfolders));
    }
    child.bytes = sat_add(child.bytes, below.bytes);
    child.files = sat_add(child.files, below.files);
    child.skipped = sat_add(child.skipped, below.skipped);
    if (child.files != 0) disk_usage_progress_tick(progress_, r.path, below.bytes, below.files);

    if (auto reader = platform::fs().open_dir(r.path); reader.ok()) {
      DirEntry e;
      while ((*reader)->next(e) == DirReader::Next::Entry) {
        if (e.info.is_dir() || e.info.is_name_surrogate()) continue;
        push_top_k(largest, file_entry(e.name, winpath::join(r.path, e.name), e.info.size,
                                       filetime_to_ms(true, e.info.lastWriteTime)));
      }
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
  Clock::time_point start_;
  DiskUsageProgressState progress_;
  DiskUsageReport report_;
  std::optional<SubtreeWalkers> walkers_;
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

std::optional<CacheHint> classify_child_folder(const std::string& path) {
  const std::string own = lower_name(path);
  std::string text = lossy_utf8(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  const std::string lowered = to_lower(text);
  const auto row = hint_row(own, lowered);
  if (!row) return std::nullopt;
  CacheHint hint;
  hint.kind = row->kind;
  hint.verdict = row->verdict;
  hint.explanation = row->explanation;
  find_owner(path, own, hint);
  return hint;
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
