#include "disk/fs_walk.hpp"

#include "app/folder_read_ahead.hpp"
#include "app/job_pool.hpp"
#include "app/system_folders.hpp"
#include "base/winpath.hpp"

namespace velundra {

using platform::DirReader;
using platform::FileInfo;

namespace {

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// winpath::join of a folder and the name of one of its entries, without taking the two
// texts apart for the common case: a plain name joined to a folder that is not a bare
// drive ("C:").
std::string join_entry(const std::string& folder, const std::string& name) {
  const bool plainName = !name.empty() && !winpath::is_separator(name[0]) &&
                         !(name.size() >= 2 && is_drive_letter(name[0]) && name[1] == ':');
  const bool bareDrive = folder.size() == 2 && is_drive_letter(folder[0]) && folder[1] == ':';
  if (!plainName || bareDrive) return winpath::join(folder, name);
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out = folder;
  if (!out.empty() && !winpath::is_separator(out.back())) out += '\\';
  out += name;
  return out;
}

// How list_dir sorts an entry by the listing's own attributes.
enum class Listed { Skipped, Folder, File };
Listed classify(const FileInfo& info) {
  if (info.is_name_surrogate()) return Listed::Skipped;
  if (info.is_dir()) return Listed::Folder;
  if (info.is_reparse()) return Listed::Skipped;
  return Listed::File;
}

struct SizeWalk {
  FolderReadAhead& ahead;
  WalkBudget& b;
  uint64_t minimumBytes;
  uint64_t& matchedCount;
  SizeMap& sizes;

  // One folder, as list_dir and then walk_collect_by_size take it; false when the budget
  // stopped the walk.
  bool walk(const FolderReadAhead::FolderRef& folder) {
    if (walk_should_stop(b)) {
      b.stopped = true;
      return false;
    }
    FolderReadAhead::Listing& listing = ahead.take(folder);
    if (listing.openError) {
      if (listing.openError->kind == platform::ErrorKind::PermissionDenied) b.limited = true;
      ahead.release(folder);
      return true;
    }
    // The listing's own pass: the budget is tested before each entry, links are counted.
    const auto& entries = listing.entries;
    size_t listed = 0;
    for (; listed < entries.size(); ++listed) {
      if (walk_should_stop(b)) {
        b.stopped = true;
        break;
      }
      if (classify(entries[listed].info) == Listed::Skipped) b.skippedCount = sat_add(b.skippedCount, 1);
    }
    // The walk over what was listed. A regular file's metadata is the listing's: with no
    // link to follow, following links reads the same attributes, size and times.
    const std::string& path = FolderReadAhead::path_of(folder);
    size_t sub = 0;
    for (size_t i = 0; i < listed; ++i) {
      const platform::DirEntry& e = entries[i];
      const Listed kind = classify(e.info);
      if (kind == Listed::Skipped) continue;
      if (walk_should_stop(b)) {
        b.stopped = true;
        return false;
      }
      if (kind == Listed::Folder) {
        if (!walk(listing.subfolders[sub++])) return false;
        continue;
      }
      b.entriesCounted = sat_add(b.entriesCounted, 1);
      if (e.info.size < minimumBytes) continue;
      matchedCount = sat_add(matchedCount, 1);
      sizes[e.info.size].push_back({join_entry(path, e.name), filetime_to_ms(true, e.info.lastWriteTime),
                                    filetime_to_ms(true, e.info.lastAccessTime)});
    }
    const bool whole = listed == entries.size();
    ahead.release(folder);
    return whole;
  }
};

}  // namespace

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
  FolderReadAhead ahead(reader_thread_count(), FolderReadAhead::Order::DepthFirst, join_entry);
  SizeWalk{ahead, b, minimumBytes, matchedCount, sizes}.walk(ahead.add_root(folder));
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
