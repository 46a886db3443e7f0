// Folder listings read ahead of one walk by a bounded set of threads. The walk itself stays
// on its own thread and takes the listings in its own order, so what it counts, collects
// and stops at is what it would be reading each folder itself; the threads only see to it
// that the listing it needs next has mostly been read already. They read the folders in the
// order the walk will want them (depth first or level by level), hold at most a bounded
// number of entries that the walk has not taken yet, and stop with the object.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"

namespace velundra {

class FolderReadAhead {
 public:
  enum class Order { DepthFirst, LevelByLevel };
  struct Folder;
  using FolderRef = std::shared_ptr<Folder>;

  // What the listing of one folder delivered.
  struct Listing {
    std::optional<platform::OsError> openError;  // the folder could not be listed
    std::vector<platform::DirEntry> entries;     // the readable entries, in listing order
    // One for each entry that is a folder to walk into (see `walked`), in entry order; an
    // empty reference for those below the depth limit, which are not read.
    std::vector<FolderRef> subfolders;
  };

  // A folder the walks enter: a folder by the listing's attributes that is not a link
  // (a name-surrogate reparse point).
  static bool walked(const platform::FileInfo& info) { return info.is_dir() && !info.is_name_surrogate(); }

  // How the path of an entry is made from its folder's path and its name.
  using JoinName = std::string (*)(const std::string& folder, const std::string& name);

  // Folders deeper than `maxDepth` below a root (roots are at depth 0) are not read.
  FolderReadAhead(size_t threads, Order order, JoinName join, std::optional<uint32_t> maxDepth = std::nullopt);
  ~FolderReadAhead();
  FolderReadAhead(const FolderReadAhead&) = delete;
  FolderReadAhead& operator=(const FolderReadAhead&) = delete;

  // A folder to walk, at depth 0, read after the folders already queued.
  FolderRef add_root(std::string path);
  // The folder's listing, read by a thread of the set or, when none has begun it, here and
  // now. A failure of the thread that read it (such as a lack of memory) is thrown here.
  // The listing stays the walk's until release().
  Listing& take(const FolderRef& folder);
  // The walk is done with the folder's entries.
  void release(const FolderRef& folder);
  static const std::string& path_of(const FolderRef& folder);

 private:
  // The walk wants `a` after `b`.
  struct Later {
    Order order;
    bool operator()(const FolderRef& a, const FolderRef& b) const;
  };

  Listing read(const Folder& folder) const;
  // Queues the subfolders of a folder just read.
  void queue_subfolders(const Listing& listing);
  void start_threads(size_t more);
  void thread_main();

  size_t threadCount_;
  Order order_;
  JoinName join_;
  std::optional<uint32_t> maxDepth_;
  std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable ready_;
  // The folders still to read, the one the walk will want first on top.
  std::priority_queue<FolderRef, std::vector<FolderRef>, Later> queue_;
  uint32_t roots_ = 0;
  size_t aheadEntries_ = 0;  // entries of folders read and not yet taken
  size_t idle_ = 0;          // threads not reading
  bool quit_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace velundra
