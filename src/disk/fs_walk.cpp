#include "disk/fs_walk.hpp"

#include "app/folder_read_ahead.hpp"
#include "app/job_pool.hpp"
#include "app/runtime.hpp"
#include "app/system_folders.hpp"
#include "base/winpath.hpp"

namespace velundra {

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
  // A folder kept in the cloud is passed over as a link is: entering it would fetch it.
  if (FolderReadAhead::in_cloud(info)) return Listed::Skipped;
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

// A folder the walk could not see into is passed over and said to be: counted as skipped,
// and the walk is limited. One that went, or is a link or a file now, is passed over too,
// and counted as skipped when it is a link or a file now.
void not_seen(const FolderReadAhead::Listing& listing, WalkBudget& b) {
  if (listing.unreadable()) {
    b.limited = true;
    b.skippedCount = sat_add(b.skippedCount, 1);
  } else if (listing.openError && listing.openError->kind != platform::ErrorKind::NotFound) {
    b.skippedCount = sat_add(b.skippedCount, 1);
  }
}

// The depth-first walk of every regular file below a root. Its way down is a list of its
// own, not the thread's stack, and one path text that grows and shrinks with it, so a chain
// of folders thousands of levels deep needs no deeper stack and costs what its names do.
struct FileWalk {
  FolderReadAhead& ahead;
  WalkBudget& b;
  const ListedFileVisitor& onFile;

  // A folder under way: its listing, as much of it as the listing's own pass took, and the
  // next entry and subfolder to walk.
  struct Frame {
    FolderReadAhead::FolderRef folder;
    FolderReadAhead::Listing* listing = nullptr;
    size_t listed = 0;
    size_t next = 0;
    size_t sub = 0;
    size_t pathLength = 0;  // of the folder's path, which `where` begins with
  };

  void walk(const std::string& root) {
    std::string where = root;
    std::vector<Frame> frames;
    if (!open(ahead.add_root(root), where, frames)) return;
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
      const size_t index = top.next++;
      const platform::DirEntry& e = top.listing->entries[index];
      const Listed kind = classify(e.info);
      if (kind == Listed::Skipped) continue;
      if (walk_should_stop(b)) {
        b.stopped = true;
        return;
      }
      where.resize(top.pathLength);
      if (kind == Listed::Folder) {
        FolderReadAhead::FolderRef sub = top.listing->subfolders[top.sub++];
        append_entry(where, e.name);
        if (!open(sub, where, frames)) return;
        continue;
      }
      // A regular file's metadata is the listing's: with no link to follow, following
      // links reads the same attributes, size and times.
      b.entriesCounted = sat_add(b.entriesCounted, 1);
      onFile(where, e, top.listing->bytes[index]);
    }
  }

  // Takes the folder's listing onto the frames; false when the budget stopped the walk.
  bool open(const FolderReadAhead::FolderRef& folder, const std::string& where, std::vector<Frame>& frames) {
    if (walk_should_stop(b)) {
      b.stopped = true;
      return false;
    }
    FolderReadAhead::Listing& listing = ahead.take(folder);
    not_seen(listing, b);
    if (listing.openError) {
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
    frames.push_back(Frame{folder, &listing, listed, 0, 0, where.size()});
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
  if (b.entriesCounted >= b.entryLimit || stop_requested()) return true;
  return platform::clock().monotonic() > b.deadline;
}

bool skip_link_root(const std::string& root, WalkBudget& b) {
  auto self = platform::fs().stat(root, false);
  if (!self.ok() || !self->is_name_surrogate()) return false;
  b.skippedCount = sat_add(b.skippedCount, 1);
  return true;
}

void walk_listed_files(const std::string& folder, WalkBudget& b, const ListedFileVisitor& onFile) {
  FolderReadAhead ahead(reader_thread_count(), FolderReadAhead::Order::DepthFirst);
  FileWalk{ahead, b, onFile}.walk(folder);
}

ListedFileVisitor size_collector(uint64_t minimumBytes, uint64_t& matchedCount, SizeMap& sizes) {
  return [minimumBytes, &matchedCount, &sizes](const std::string& where, const platform::DirEntry& e, uint64_t bytes) {
    if (e.info.size < minimumBytes) return;
    matchedCount = sat_add(matchedCount, 1);
    sizes[e.info.size].push_back({join_entry(where, e.name), bytes, filetime_to_ms(true, e.info.lastWriteTime),
                                  filetime_to_ms(true, e.info.lastAccessTime), e.links});
  };
}

void walk_collect_by_size(const std::string& folder, WalkBudget& b, uint64_t minimumBytes, uint64_t& matchedCount,
                          SizeMap& sizes) {
  walk_listed_files(folder, b, size_collector(minimumBytes, matchedCount, sizes));
}

int64_t filetime_to_ms(bool present, uint64_t filetime) {
  constexpr int64_t kEpoch = 116444736000000000LL;
  if (!present || static_cast<int64_t>(filetime) <= kEpoch) return 0;
  return filetime_to_unix_ms(filetime);
}


}  // namespace velundra
