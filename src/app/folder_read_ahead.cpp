#include "app/folder_read_ahead.hpp"

#include <algorithm>

namespace velundra {

namespace {
// Entries read ahead of the walk before the threads wait for it (a few MB).
constexpr size_t kMaxAheadEntries = 32768;
}  // namespace

struct FolderReadAhead::Folder {
  enum class State { Queued, Reading, Read, Taken };
  std::string path;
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

FolderReadAhead::FolderReadAhead(size_t threads, Order order, JoinName join, std::optional<uint32_t> maxDepth)
    : threadCount_(threads), order_(order), join_(join), maxDepth_(maxDepth), queue_(Later{order}) {}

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

const std::string& FolderReadAhead::path_of(const FolderRef& folder) { return folder->path; }

FolderReadAhead::FolderRef FolderReadAhead::add_root(std::string path) {
  auto folder = std::make_shared<Folder>();
  folder->path = std::move(path);
  std::lock_guard lock(mu_);
  folder->place = {roots_++};
  queue_.push(folder);
  work_.notify_one();
  return folder;
}

FolderReadAhead::Listing FolderReadAhead::read(const Folder& folder) const {
  Listing out;
  auto reader = platform::fs().open_dir(folder.path);
  if (!reader.ok()) {
    out.openError = std::move(reader).error();
    return out;
  }
  platform::DirEntry e;
  while ((*reader)->next(e) == platform::DirReader::Next::Entry) out.entries.push_back(std::move(e));
  const bool deeper = !maxDepth_ || folder.place.size() <= *maxDepth_;
  for (const auto& entry : out.entries) {
    if (!walked(entry.info)) continue;
    if (!deeper) {
      out.subfolders.emplace_back();
      continue;
    }
    auto sub = std::make_shared<Folder>();
    sub->path = join_(folder.path, entry.name);
    sub->place = folder.place;
    sub->place.push_back(static_cast<uint32_t>(out.subfolders.size()));
    out.subfolders.push_back(std::move(sub));
  }
  return out;
}

void FolderReadAhead::queue_subfolders(const Listing& listing) {
  bool any = false;
  for (const auto& sub : listing.subfolders) {
    if (sub) queue_.push(sub), any = true;
  }
  if (any) work_.notify_all();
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
    ready_.wait(lock, [&] { return folder->state != Folder::State::Reading; });
    if (folder->state == Folder::State::Read) {
      aheadEntries_ -= folder->listing.entries.size();
      work_.notify_all();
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
    ready_.notify_all();
  }
}

}  // namespace velundra
