#include "app/folder_read_ahead.hpp"

#include <algorithm>

#include "base/winpath.hpp"

namespace velundra {

namespace {
// Entries read ahead of the walk before the threads wait for it (a few MB).
constexpr size_t kMaxAheadEntries = 32768;
// Folders' handles kept for their subfolders, for the whole walk (a POSIX host allows a
// process 1,024 descriptors by default, and several walks may run at once).
constexpr size_t kMaxHandles = 128;
}  // namespace

namespace {

bool told_by_listing(const platform::DirEntry& entry) {
  return entry.allocation && (entry.info.attributes & platform::attr::kCompressed) == 0;
}

// A small file counts its length, but never more than its listing says it takes: a sparse
// one (or one the listing shows smaller on disk) frees only that, while the cluster slack
// of an ordinary small file is not promised.
uint64_t small_file_bytes(const platform::DirEntry& entry) {
  return told_by_listing(entry) ? std::min(entry.info.size, *entry.allocation) : entry.info.size;
}

}  // namespace

namespace {

// The one rule of measured_bytes, with `on_disk` asking the file itself what it takes
// where its listing does not tell.
template <class OnDisk>
uint64_t measured_with(const platform::DirEntry& entry, OnDisk on_disk) {
  if (entry.info.is_dir()) return 0;
  // A file kept in the cloud takes on this disk what its listing says, and none where it
  // says nothing; it is never opened to ask (that may download it).
  if (entry.info.is_remote()) return std::min(entry.info.size, entry.allocation.value_or(0));
  if (entry.info.size < kMeasureOnDiskFrom) return small_file_bytes(entry);
  if (told_by_listing(entry)) return *entry.allocation;
  auto onDisk = on_disk();
  return onDisk.ok() ? *onDisk : entry.allocation.value_or(entry.info.size);
}

}  // namespace

uint64_t measured_bytes(platform::OpenFolder& folder, const platform::DirEntry& entry) {
  return measured_with(entry, [&] { return folder.size_on_disk_of(entry.name); });
}

uint64_t measured_bytes_at(const std::string& path, const platform::DirEntry& entry) {
  return measured_with(entry, [&] { return platform::fs().size_on_disk(path); });
}

FileLinks::Key FileLinks::key_of(const std::string& path, const platform::DirEntry& entry) {
  const char drive = path.size() >= 2 && path[1] == ':' ? static_cast<char>(path[0] & ~0x20) : 0;
  return Key{drive, entry.fileIndex};
}

bool FileLinks::first_name(const std::string& path, const platform::DirEntry& entry) {
  if (entry.links == 1 || entry.fileIndex == 0 || entry.info.is_dir()) return true;
  return met_.try_emplace(key_of(path, entry), 0).second;
}

bool FileLinks::last_name(const std::string& path, const platform::DirEntry& entry) {
  if (entry.links == 1 || entry.fileIndex == 0 || entry.info.is_dir()) return true;
  if (entry.links == 0) return first_name(path, entry);
  auto [at, met] = met_.try_emplace(key_of(path, entry), entry.links);
  if (at->second == 0) return false;
  return --at->second == 0;
}

bool FolderReadAhead::gone_or_swapped(const platform::OsError& e) {
  return e.kind == platform::ErrorKind::NotFound || e.code == platform::winerr::kCantAccessFile ||
         e.code == platform::winerr::kDirectory;
}

bool FolderReadAhead::Listing::unreadable() const { return brokeOff || (openError && !gone_or_swapped(*openError)); }

// A folder that was opened, kept for opening its subfolders relative to it. It names its
// folder above and its own name there, so that it can be opened again once let go.
struct FolderReadAhead::Held {
  HeldRef above;     // none for a root
  std::string name;  // in the folder above; a root's path
  std::mutex mu;
  std::shared_ptr<platform::OpenFolder> open;  // none while let go
  size_t waiting = 0;                          // subfolders not opened yet

  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  // The folders above a chain thousands of levels deep are let go one at a time, not one
  // nested destructor per level.
  ~Held() {
    HeldRef next = std::move(above);
    while (next && next.use_count() == 1) {
      HeldRef further = std::move(next->above);
      next = std::move(further);
    }
  }
};

struct FolderReadAhead::Folder {
  enum class State { Queued, Reading, Read, Taken };
  std::string name;  // a root's path, or the name in the folder above
  HeldRef parent;    // the folder it was listed in; none for a root
  // Its place in the walk: the index of its root, then of each subfolder on the way down.
  std::vector<uint32_t> place;
  State state = State::Queued;
  Listing listing;
  std::exception_ptr failure;

  Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  // A chain of folders thousands of levels deep, read and never released (a walk that
  // stopped, or listings read ahead of it), would go one nested destructor per level: the
  // folders below are let go here one level at a time instead.
  ~Folder() {
    std::vector<FolderRef> below = std::move(listing.subfolders);
    while (!below.empty()) {
      FolderRef folder = std::move(below.back());
      below.pop_back();
      // Only the last holder takes the folders below it; another holder lets them go itself.
      if (folder && folder.use_count() == 1) {
        for (FolderRef& sub : folder->listing.subfolders) below.push_back(std::move(sub));
        folder->listing.subfolders.clear();
      }
    }
  }
};

FolderReadAhead::FolderReadAhead(size_t threads, Order order, std::optional<uint32_t> maxDepth)
    : threadCount_(threads), order_(order), maxDepth_(maxDepth), queue_(Later{order}) {}

bool FolderReadAhead::Later::operator()(const FolderRef& a, const FolderRef& b) const {
  // Depth first: in the order of the places (a folder before everything below it). Level by
  // level: the shallower first, then in the order of the places.
  if (order == Order::LevelByLevel && a->place.size() != b->place.size()) return a->place.size() > b->place.size();
  return std::lexicographical_compare(b->place.begin(), b->place.end(), a->place.begin(), a->place.end());
}

FolderReadAhead::~FolderReadAhead() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
    queue_ = decltype(queue_)(Later{order_});
  }
  work_.notify_all();
  for (auto& t : threads_) t.join();
}

const std::string& FolderReadAhead::name_of(const FolderRef& folder) { return folder->name; }

FolderReadAhead::FolderRef FolderReadAhead::add_root(std::string path) {
  auto folder = std::make_shared<Folder>();
  folder->name = std::move(path);
  std::lock_guard lock(mu_);
  folder->place = {roots_++};
  queue_.push(folder);
  work_.notify_one();
  return folder;
}

std::vector<FolderReadAhead::FolderRef> FolderReadAhead::add_roots_in(std::shared_ptr<platform::OpenFolder> folder,
                                                                      const std::string& path,
                                                                      const std::vector<std::string>& names) {
  std::vector<FolderRef> out;
  if (names.empty()) return out;
  auto held = std::make_shared<Held>();
  held->name = path;
  held->open = std::move(folder);
  held->waiting = names.size();
  ++handles_;
  out.reserve(names.size());
  std::lock_guard lock(mu_);
  for (const std::string& name : names) {
    auto sub = std::make_shared<Folder>();
    sub->name = name;
    sub->parent = held;
    sub->place = {roots_++};
    queue_.push(sub);
    out.push_back(std::move(sub));
  }
  for (size_t i = 0; i < std::min(names.size(), idle_); ++i) work_.notify_one();
  return out;
}

platform::OsResult<std::shared_ptr<platform::OpenFolder>> FolderReadAhead::handle_of(const HeldRef& held) {
  // Up to the nearest folder still held, then down again by the names.
  std::vector<Held*> down;
  Held* at = held.get();
  std::shared_ptr<platform::OpenFolder> from;
  for (;;) {
    {
      std::lock_guard lock(at->mu);
      from = at->open;
    }
    if (from || !at->above) break;
    down.push_back(at);
    at = at->above.get();
  }
  auto keep = [&](Held& h, const std::shared_ptr<platform::OpenFolder>& handle) {
    std::lock_guard lock(h.mu);
    if (h.open || h.waiting == 0 || handles_.load() >= kMaxHandles) return;
    h.open = handle;
    ++handles_;
  };
  if (!from) {
    // The root itself was let go: by its path again, without following a link.
    auto root = platform::fs().open_folder(at->name, platform::FileSystem::FolderUse::Read);
    if (!root.ok()) return fail(std::move(root).error());
    from = std::shared_ptr<platform::OpenFolder>(std::move(*root));
    keep(*at, from);
  }
  for (auto it = down.rbegin(); it != down.rend(); ++it) {
    auto next = from->open_child((*it)->name);
    if (!next.ok()) return fail(std::move(next).error());
    from = std::shared_ptr<platform::OpenFolder>(std::move(*next));
    keep(**it, from);
  }
  return from;
}

void FolderReadAhead::opened_one(const HeldRef& held) {
  std::lock_guard lock(held->mu);
  if (held->waiting == 0 || --held->waiting != 0 || !held->open) return;
  held->open.reset();
  --handles_;
}

platform::OsResult<std::shared_ptr<platform::OpenFolder>> FolderReadAhead::open(const Folder& folder) {
  if (!folder.parent) {
    auto root = platform::fs().open_folder(folder.name, platform::FileSystem::FolderUse::Read);
    if (!root.ok()) return fail(std::move(root).error());
    return std::shared_ptr<platform::OpenFolder>(std::move(*root));
  }
  auto parent = handle_of(folder.parent);
  if (!parent.ok()) {
    opened_one(folder.parent);
    return fail(std::move(parent).error());
  }
  auto child = (*parent)->open_child(folder.name);
  opened_one(folder.parent);
  if (!child.ok()) return fail(std::move(child).error());
  return std::shared_ptr<platform::OpenFolder>(std::move(*child));
}

FolderReadAhead::Listing FolderReadAhead::read(const Folder& folder) {
  Listing out;
  auto here = open(folder);
  if (!here.ok() && !folder.parent && winpath::file_name(folder.name).empty()) return read_drive_root(folder);
  if (!here.ok()) {
    out.openError = std::move(here).error();
    return out;
  }
  {
    auto reader = (*here)->list();
    if (!reader.ok()) {
      out.openError = std::move(reader).error();
      return out;
    }
    platform::DirEntry e;
    platform::DirReader::Next step;
    while ((step = (*reader)->next(e)) == platform::DirReader::Next::Entry) out.entries.push_back(std::move(e));
    out.brokeOff = step == platform::DirReader::Next::Error;
  }
  out.bytes.reserve(out.entries.size());
  for (const auto& entry : out.entries) out.bytes.push_back(measured_bytes(**here, entry));
  const bool deeper = !maxDepth_ || folder.place.size() <= *maxDepth_;
  HeldRef held;
  for (const auto& entry : out.entries) {
    if (!walked(entry.info)) continue;
    if (!deeper) {
      out.subfolders.emplace_back();
      continue;
    }
    if (!held) {
      held = std::make_shared<Held>();
      held->above = folder.parent;
      held->name = folder.name;
    }
    auto sub = std::make_shared<Folder>();
    sub->name = entry.name;
    sub->parent = held;
    sub->place = folder.place;
    sub->place.push_back(static_cast<uint32_t>(out.subfolders.size()));
    out.subfolders.push_back(std::move(sub));
    ++held->waiting;
  }
  if (held && handles_.load() < kMaxHandles) {
    std::lock_guard lock(held->mu);
    held->open = std::move(*here);
    ++handles_;
  }
  return out;
}

// A drive root is no folder that can be held ("C:\" has no folder above it to be reached
// from): it is listed by its path, and each of its folders is opened by its path from the
// root, without following a link, as a root of its own.
FolderReadAhead::Listing FolderReadAhead::read_drive_root(const Folder& folder) {
  Listing out;
  auto reader = platform::fs().open_dir(folder.name);
  if (!reader.ok()) {
    out.openError = std::move(reader).error();
    return out;
  }
  platform::DirEntry e;
  platform::DirReader::Next step;
  while ((step = (*reader)->next(e)) == platform::DirReader::Next::Entry) out.entries.push_back(std::move(e));
  out.brokeOff = step == platform::DirReader::Next::Error;
  const bool deeper = !maxDepth_ || folder.place.size() <= *maxDepth_;
  for (const auto& entry : out.entries) {
    const std::string path = winpath::join(folder.name, entry.name);
    out.bytes.push_back(measured_bytes_at(path, entry));
    if (!walked(entry.info)) continue;
    if (!deeper) {
      out.subfolders.emplace_back();
      continue;
    }
    auto sub = std::make_shared<Folder>();
    sub->name = path;
    sub->place = folder.place;
    sub->place.push_back(static_cast<uint32_t>(out.subfolders.size()));
    out.subfolders.push_back(std::move(sub));
  }
  return out;
}

void FolderReadAhead::queue_subfolders(const Listing& listing) {
  size_t added = 0;
  for (const auto& sub : listing.subfolders) {
    if (sub) queue_.push(sub), ++added;
  }
  // One waiting thread for each new folder, not every thread for each: the others would
  // only wake to find it taken.
  for (size_t i = 0; i < std::min(added, idle_); ++i) work_.notify_one();
}

void FolderReadAhead::start_threads(size_t more) {
  threads_.reserve(threadCount_);
  for (size_t i = 0; i < more; ++i) {
    {
      std::lock_guard lock(mu_);
      ++idle_;  // counted before it runs, so that the next take does not start another for the same work
    }
    threads_.emplace_back([this] { thread_main(); });
  }
}

FolderReadAhead::Listing& FolderReadAhead::take(const FolderRef& folder) {
  std::unique_lock lock(mu_);
  if (folder->state == Folder::State::Queued) {
    // No thread has begun it: the walk reads it itself (its place in the queue is skipped).
    folder->state = Folder::State::Reading;
    lock.unlock();
    Listing listing = read(*folder);
    lock.lock();
    folder->listing = std::move(listing);
    queue_subfolders(folder->listing);
  } else {
    if (folder->state == Folder::State::Reading) {
      // Only the thread that reads this folder wakes the walk, when it is done with it.
      awaited_ = folder.get();
      ready_.wait(lock, [&] { return folder->state != Folder::State::Reading; });
      awaited_ = nullptr;
    }
    if (folder->state == Folder::State::Read) {
      const bool wasFull = aheadEntries_ >= kMaxAheadEntries;
      aheadEntries_ -= folder->listing.entries.size();
      // Threads wait on the bound only while it is reached; one is enough to read on, and
      // it goes on to the next folder itself.
      if (wasFull && aheadEntries_ < kMaxAheadEntries) work_.notify_one();
    }
  }
  folder->state = Folder::State::Taken;
  // Threads start as there is more to read ahead than idle threads to read it, up to the
  // bound; one that cannot be started fails the walk here.
  size_t wanted = 0;
  if (aheadEntries_ < kMaxAheadEntries && queue_.size() > idle_) {
    wanted = std::min(queue_.size() - idle_, threadCount_ - threads_.size());
  }
  lock.unlock();
  if (folder->failure) std::rethrow_exception(folder->failure);
  if (wanted > 0) start_threads(wanted);
  return folder->listing;
}

void FolderReadAhead::release(const FolderRef& folder) { folder->listing = Listing{}; }

void FolderReadAhead::thread_main() {
  std::unique_lock lock(mu_);
  for (;;) {
    work_.wait(lock, [&] { return quit_ || (!queue_.empty() && aheadEntries_ < kMaxAheadEntries); });
    if (quit_) return;
    FolderRef folder = queue_.top();
    queue_.pop();
    if (folder->state != Folder::State::Queued) continue;
    folder->state = Folder::State::Reading;
    --idle_;
    lock.unlock();
    Listing listing;
    std::exception_ptr failed;
    try {
      listing = read(*folder);
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    folder->listing = std::move(listing);
    folder->failure = failed;
    folder->state = Folder::State::Read;
    aheadEntries_ += folder->listing.entries.size();
    if (!failed) queue_subfolders(folder->listing);
    ++idle_;
    if (awaited_ == folder.get()) ready_.notify_one();
  }
}

}  // namespace velundra
