#include "disk/fs_walk.hpp"

#include "app/system_folders.hpp"
#include "base/winpath.hpp"

namespace velundra {

using platform::DirReader;
using platform::FileInfo;

WalkBudget make_walk_budget(uint64_t limit, std::chrono::nanoseconds within) {
  WalkBudget b;
  b.entryLimit = limit;
  b.deadline = platform::clock().monotonic() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(within);
  return b;
}

bool walk_should_stop(const WalkBudget& b) {
  if (b.entriesCounted >= b.entryLimit) return true;
  return platform::clock().monotonic() > b.deadline;
}

std::vector<DirEntryInfo> list_dir(const std::string& folder, WalkBudget& b) {
  std::vector<DirEntryInfo> out;
  if (walk_should_stop(b)) {
    b.stopped = true;
    return out;
  }
  auto reader = platform::fs().open_dir(folder);
  if (!reader.ok()) {
    if (reader.error().kind == platform::ErrorKind::PermissionDenied) b.limited = true;
    return out;
  }
  platform::DirEntry e;
  for (;;) {
    if (walk_should_stop(b)) {
      b.stopped = true;
      return out;
    }
    if ((*reader)->next(e) != DirReader::Next::Entry) break;
    if (e.info.is_name_surrogate()) {
      b.skippedCount = sat_add(b.skippedCount, 1);
    } else if (e.info.is_dir()) {
      out.push_back({winpath::join(folder, e.name), true, e.info});
    } else if (e.info.is_reparse()) {
      b.skippedCount = sat_add(b.skippedCount, 1);
    } else {
      out.push_back({winpath::join(folder, e.name), false, e.info});
    }
  }
  return out;
}

bool skip_link_root(const std::string& root, WalkBudget& b) {
  auto self = platform::fs().stat(root, false);
  if (!self.ok() || !self->is_name_surrogate()) return false;
  b.skippedCount = sat_add(b.skippedCount, 1);
  return true;
}

void walk_regular_files(const std::string& folder, WalkBudget& b, const RegularFileVisitor& onFile) {
  const std::vector<DirEntryInfo> entries = list_dir(folder, b);
  for (const DirEntryInfo& entry : entries) {
    if (walk_should_stop(b)) {
      b.stopped = true;
      return;
    }
    if (entry.isDir) {
      walk_regular_files(entry.path, b, onFile);
      continue;
    }
    FileInfo info;
    auto st = platform::fs().stat(entry.path, true);
    if (st.ok()) {
      info = *st;
    } else if (st.error().kind == platform::ErrorKind::PermissionDenied ||
               st.error().code == platform::winerr::kSharingViolation) {
      // The file cannot be opened for its attributes; the listing's own stand in.
      info = entry.listed;
    } else {
      b.skippedCount = sat_add(b.skippedCount, 1);
      continue;
    }
    if (info.is_dir() || info.is_reparse()) {
      b.skippedCount = sat_add(b.skippedCount, 1);
      continue;
    }
    b.entriesCounted = sat_add(b.entriesCounted, 1);
    onFile(entry.path, info);
  }
}

void walk_collect_by_size(const std::string& folder, WalkBudget& b, uint64_t minimumBytes, uint64_t& matchedCount,
                          SizeMap& sizes) {
  walk_regular_files(folder, b, [&](const std::string& path, const FileInfo& info) {
    if (info.size < minimumBytes) return;
    matchedCount = sat_add(matchedCount, 1);
    sizes[info.size].push_back(
        {path, filetime_to_ms(true, info.lastWriteTime), filetime_to_ms(true, info.lastAccessTime)});
  });
}

int64_t filetime_to_ms(bool present, uint64_t filetime) {
  constexpr int64_t kEpoch = 116444736000000000LL;
  if (!present || static_cast<int64_t>(filetime) <= kEpoch) return 0;
  return filetime_to_unix_ms(filetime);
}

uint64_t compressed_file_size(const std::string& path, uint64_t fallback) {
  auto onDisk = platform::fs().size_on_disk(path);
  return onDisk.ok() ? *onDisk : fallback;
}

}  // namespace velundra
