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

}  // namespace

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

namespace {

// How a walk sorts an entry by the listing's own attributes.
enum class Listed { Skipped, Folder, File };
Listed classify(const FileInfo& info) {
  if (info.is_name_surrogate()) return Listed::Skipped;
  if (info.is_dir()) return Listed::Folder;
  if (info.is_reparse()) return Listed::Skipped;
  return Listed::File;
}

// Appends the name of an entry to its folder's path, as join_entry joins them.
void append_entry(std::string& folder, const std::string& name) {
  const bool plainName = !name.empty() && !winpath::is_separator(name[0]) &&
                         !(name.size() >= 2 && is_drive_letter(name[0]) && name[1] == ':');
  const bool bareDrive = folder.size() == 2 && is_drive_letter(folder[0]) && folder[1] == ':';
  if (!plainName || bareDrive) {
    folder = winpath::join(folder, name);
    return;
  }
  if (!folder.empty() && !winpath::is_separator(folder.back())) folder += '\\';
  folder += name;
}

// The entries of one folder that a walk takes (its folders and files, in listing order):
// links and other reparse points that are not folders are counted as skipped. The budget is
// tested before each entry; false when it stopped the walk.
bool list_walked(const std::string& folder, WalkBudget& b, std::vector<platform::DirEntry>& out) {
  if (walk_should_stop(b)) {
    b.stopped = true;
    return false;
  }
  auto reader = platform::fs().open_dir(folder);
  if (!reader.ok()) {
    if (reader.error().kind == platform::ErrorKind::PermissionDenied) b.limited = true;
    return true;
  }
  platform::DirEntry e;
  for (;;) {
    if (walk_should_stop(b)) {
      b.stopped = true;
      return false;
    }
    if ((*reader)->next(e) != DirReader::Next::Entry) break;
    if (classify(e.info) == Listed::Skipped) {
      b.skippedCount = sat_add(b.skippedCount, 1);
    } else {
      out.push_back(std::move(e));
    }
  }
  return true;
}

// The depth-first walk of walk_collect_by_size. Its way down is a list of its own, not the
// thread's stack, so a chain of folders thousands of levels deep needs no deeper stack.
struct SizeWalk {
  FolderReadAhead& ahead;
  WalkBudget& b;
  uint64_t minimumBytes;
  uint64_t& matchedCount;
  SizeMap& sizes;

  // A folder under way: its listing, as much of it as the listing's own pass took, and the
  // next entry and subfolder to walk.
  struct Frame {
    FolderReadAhead::FolderRef folder;
    FolderReadAhead::Listing* listing = nullptr;
    size_t listed = 0;
    size_t next = 0;
    size_t sub = 0;
  };

  // Each folder as list_walked and then walk_collect_by_size take it.
  void walk(const FolderReadAhead::FolderRef& root) {
    std::vector<Frame> frames;
    if (!open(root, frames)) return;
    while (!frames.empty()) {
      Frame& top = frames.back();
      if (top.next == top.listed) {
        // Every entry it listed was walked; a listing the budget cut short ends the walk.
        const bool whole = top.listed == top.listing->entries.size();
        ahead.release(top.folder);
        frames.pop_back();
        if (!whole) return;
        continue;
      }
      const platform::DirEntry& e = top.listing->entries[top.next++];
      const Listed kind = classify(e.info);
      if (kind == Listed::Skipped) continue;
      if (walk_should_stop(b)) {
        b.stopped = true;
        return;
      }
      if (kind == Listed::Folder) {
        FolderReadAhead::FolderRef sub = top.listing->subfolders[top.sub++];
        if (!open(sub, frames)) return;
        continue;
      }
      // A regular file's metadata is the listing's: with no link to follow, following
      // links reads the same attributes, size and times.
      b.entriesCounted = sat_add(b.entriesCounted, 1);
      if (e.info.size < minimumBytes) continue;
      matchedCount = sat_add(matchedCount, 1);
      sizes[e.info.size].push_back({join_entry(FolderReadAhead::path_of(top.folder), e.name),
                                    filetime_to_ms(true, e.info.lastWriteTime),
                                    filetime_to_ms(true, e.info.lastAccessTime)});
    }
  }

  // Takes the folder's listing onto the frames; false when the budget stopped the walk.
  bool open(const FolderReadAhead::FolderRef& folder, std::vector<Frame>& frames) {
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
    size_t listed = 0;
    for (; listed < listing.entries.size(); ++listed) {
      if (walk_should_stop(b)) {
        b.stopped = true;
        break;
      }
      if (classify(listing.entries[listed].info) == Listed::Skipped) b.skippedCount = sat_add(b.skippedCount, 1);
    }
    frames.push_back(Frame{folder, &listing, listed, 0, 0});
    return true;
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

bool skip_link_root(const std::string& root, WalkBudget& b) {
  auto self = platform::fs().stat(root, false);
  if (!self.ok() || !self->is_name_surrogate()) return false;
  b.skippedCount = sat_add(b.skippedCount, 1);
  return true;
}

void walk_regular_files(const std::string& folder, WalkBudget& b, const RegularFileVisitor& onFile) {
  // Depth first, pre-order, with its way down on a list of its own and one path text that
  // grows and shrinks with it.
  struct Frame {
    std::vector<platform::DirEntry> entries;
    size_t next = 0;
    size_t pathLength = 0;  // of the folder's path, which `where` begins with
  };
  std::string where = folder;
  std::vector<Frame> frames(1);
  frames.back().pathLength = where.size();
  if (!list_walked(where, b, frames.back().entries)) return;
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.next == top.entries.size()) {
      frames.pop_back();
      continue;
    }
    if (walk_should_stop(b)) {
      b.stopped = true;
      return;
    }
    const platform::DirEntry& entry = top.entries[top.next++];
    where.resize(top.pathLength);
    if (entry.info.is_dir()) {
      append_entry(where, entry.name);
      Frame sub;
      sub.pathLength = where.size();
      const bool more = list_walked(where, b, sub.entries);
      frames.push_back(std::move(sub));
      if (!more) return;
      continue;
    }
    const std::string path = join_entry(where, entry.name);
    FileInfo info;
    auto st = platform::fs().stat(path, true);
    if (st.ok()) {
      info = *st;
    } else if (st.error().kind == platform::ErrorKind::PermissionDenied ||
               st.error().code == platform::winerr::kSharingViolation) {
      // The file cannot be opened for its attributes; the listing's own stand in.
      info = entry.info;
    } else {
      b.skippedCount = sat_add(b.skippedCount, 1);
      continue;
    }
    if (info.is_dir() || info.is_reparse()) {
      b.skippedCount = sat_add(b.skippedCount, 1);
      continue;
    }
    b.entriesCounted = sat_add(b.entriesCounted, 1);
    onFile(path, info);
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
