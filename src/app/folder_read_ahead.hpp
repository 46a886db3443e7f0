// Folder listings read ahead of one walk by a bounded set of threads. The walk itself stays
// on its own thread and takes the listings in its own order, so what it counts, collects
// and stops at is what it would be reading each folder itself; the threads only see to it
// that the listing it needs next has mostly been read already. They read the folders in the
// order the walk will want them (depth first or level by level), hold at most a bounded
// number of entries that the walk has not taken yet, and stop with the object.
//
// Every folder below a root is opened relative to the folder it was listed in (an
// OpenFolder), never by its path from the drive root again: a chain of folders deeper than
// any path the system takes is walked to its end, and a folder swapped for a link after it
// was listed is not entered (the open fails and the listing says so). A folder's handle is
// kept while subfolders of it are still to be opened, up to a bounded number of handles for
// the whole walk; past that, a folder whose handle was let go is opened again by its name
// from the nearest folder above that is still held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/platform.hpp"

namespace velundra {

// The bytes a listed entry takes on disk, as the disk views and the cleanup count them: a
// file from `kMeasureOnDiskFrom` (16 MiB) by the allocation its listing gave (what a sparse
// file really takes); a compressed one, or one whose listing gave none, by what its folder
// says it takes, read without following a link; by its length where neither tells, and
// below 16 MiB, but never more than the allocation its listing gave (a small sparse file
// takes what it holds); a file kept in the cloud (is_remote) by its listing's allocation
// alone, never asked of the file, so one not downloaded takes none; a folder none.
inline constexpr uint64_t kMeasureOnDiskFrom = 16ULL * 1024 * 1024;
uint64_t measured_bytes(platform::OpenFolder& folder, const platform::DirEntry& entry);
// The same for an entry of a folder listed by its path (a drive root): `path` is the
// entry's own.
uint64_t measured_bytes_at(const std::string& path, const platform::DirEntry& entry);

// The names of files with hard links that one walk has met, so that such a file counts
// once. A name is told by its file index on its drive (two drives never share a file);
// a file with a single name, or one whose listing gives no index, is never remembered.
class FileLinks {
 public:
  // Whether this is the first name of its file the walk meets: what the disk views count.
  // `path` is any path on the entry's drive.
  bool first_name(const std::string& path, const platform::DirEntry& entry);
  // Whether taking this name takes the last name of its file, counting down from the link
  // count its listing gave when the walk first met one of its names: what a run frees.
  // Where the listing tells no link count, the first name met stands for the file.
  bool last_name(const std::string& path, const platform::DirEntry& entry);

 private:
  struct Key {
    char drive = 0;
    uint64_t index = 0;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return std::hash<uint64_t>()(k.index) ^ static_cast<size_t>(k.drive); }
  };
  static Key key_of(const std::string& path, const platform::DirEntry& entry);
  std::unordered_map<Key, uint32_t, KeyHash> met_;  // the names not met yet (last_name) or 0
};

class FolderReadAhead {
 public:
  enum class Order { DepthFirst, LevelByLevel };
  struct Folder;
  using FolderRef = std::shared_ptr<Folder>;

  // What the listing of one folder delivered.
  struct Listing {
    std::optional<platform::OsError> openError;  // the folder could not be opened or listed
    bool brokeOff = false;                       // the listing ended with an error
    std::vector<platform::DirEntry> entries;     // the readable entries, in listing order
    // For each entry, the bytes it takes as the disk views count them (measured_bytes); 0
    // for folders.
    std::vector<uint64_t> bytes;
    // One for each entry that is a folder to walk into (see `walked`), in entry order; an
    // empty reference for those below the depth limit, which are not read.
    std::vector<FolderRef> subfolders;

    // The folder could not be opened or listed, or its listing broke off, for another
    // reason than its having gone or been swapped for a link or a file since its folder
    // was listed: a folder the walk could not see into.
    bool unreadable() const;
  };

  // A folder the walks enter: a folder by the listing's attributes that is not a link
  // (a name-surrogate reparse point) and not in the cloud (in_cloud).
  static bool walked(const platform::FileInfo& info) {
    return info.is_dir() && !info.is_name_surrogate() && !info.is_remote();
  }
  // A folder, no link, whose listing says its entries are not on this disk
  // (RECALL_ON_OPEN, RECALL_ON_DATA_ACCESS, OFFLINE): opening or listing it would have its
  // provider fetch them, and may block inside the call for as long as that takes. No walk
  // enters one; it counts as kept in the cloud.
  static bool in_cloud(const platform::FileInfo& info) {
    return info.is_dir() && !info.is_name_surrogate() && info.is_remote();
  }

  // Whether a failure to open a folder means it went, or is a link or a file now.
  static bool gone_or_swapped(const platform::OsError& e);

  // Folders deeper than `maxDepth` below a root (roots are at depth 0) are not read.
  FolderReadAhead(size_t threads, Order order, std::optional<uint32_t> maxDepth = std::nullopt);
  ~FolderReadAhead();
  FolderReadAhead(const FolderReadAhead&) = delete;
  FolderReadAhead& operator=(const FolderReadAhead&) = delete;

  // A folder to walk, at depth 0, read after the folders already queued. It is opened by
  // its path without following a link in any component (FileSystem::open_folder).
  FolderRef add_root(std::string path);
  // Folders to walk, at depth 0, read after the folders already queued, each opened by its
  // name relative to `folder` (held open by the caller at `path`), never by a path from
  // the drive root again; the handle is let go once they are all opened.
  std::vector<FolderRef> add_roots_in(std::shared_ptr<platform::OpenFolder> folder, const std::string& path,
                                      const std::vector<std::string>& names);
  // The folder's listing, read by a thread of the set or, when none has begun it, here and
  // now. A failure of the thread that read it (such as a lack of memory) is thrown here.
  // The listing stays the walk's until release().
  Listing& take(const FolderRef& folder);
  // The walk is done with the folder's entries.
  void release(const FolderRef& folder);
  // A root's path as added by add_root (a folder of a drive root is such a root, by its
  // path), or the name of any other folder in the folder above. The walks keep the
  // path of a folder below a root themselves, growing it by the names on the way down, so
  // a chain thousands of levels deep costs what its names do.
  static const std::string& name_of(const FolderRef& folder);

 private:
  // The walk wants `a` after `b`.
  struct Later {
    Order order;
    bool operator()(const FolderRef& a, const FolderRef& b) const;
  };

  struct Held;
  using HeldRef = std::shared_ptr<Held>;
  // The folder's handle: its own, or opened again from the nearest folder above still held.
  platform::OsResult<std::shared_ptr<platform::OpenFolder>> handle_of(const HeldRef& held);
  // Opens the folder to read: a root by its path, any other relative to its folder.
  platform::OsResult<std::shared_ptr<platform::OpenFolder>> open(const Folder& folder);
  // A subfolder of `held` was opened, or will never be: its handle goes with the last one.
  void opened_one(const HeldRef& held);
  Listing read(const Folder& folder);
  Listing read_drive_root(const Folder& folder);
  // Queues the subfolders of a folder just read.
  void queue_subfolders(const Listing& listing);
  void start_threads(size_t more);
  void thread_main();

  size_t threadCount_;
  Order order_;
  std::optional<uint32_t> maxDepth_;
  std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable ready_;
  // The folders still to read, the one the walk will want first on top.
  std::priority_queue<FolderRef, std::vector<FolderRef>, Later> queue_;
  uint32_t roots_ = 0;
  size_t aheadEntries_ = 0;  // entries of folders read and not yet taken
  size_t idle_ = 0;          // threads not reading
  const Folder* awaited_ = nullptr;  // the folder the walk waits for, being read by a thread
  std::atomic<size_t> handles_{0};  // folders' handles kept for their subfolders
  bool quit_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace velundra
