// The file system of the simulated machine: Windows paths mapped onto host folders.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/posix/host_error.hpp"
#include "platform/posix/nofollow.hpp"
#include "platform/posix/standin.hpp"
#include "platform/read_to_end.hpp"

namespace velundra::platform::standin {
namespace {

constexpr uint64_t kEpochTicks = 116444736000000000ULL;

// The identity of a host object: its device and inode number, and its birth time in
// nanoseconds as the upper half. The host gives a removed file's inode number to the next
// file it makes (ext4 does at once), while Windows never gives a new file the id of one
// that was deleted (NTFS counts a sequence number into it): without the birth time, a
// folder removed and made again would pass for the one that was there. 0 where the host
// keeps no birth time.
FileId identity_of(const struct stat& st, int dirFd, const char* name, int flags) {
  FileId id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), 0};
  struct statx sx{};
  if (::statx(dirFd, name, flags | AT_STATX_SYNC_AS_STAT, STATX_INO | STATX_BTIME, &sx) == 0 &&
      (sx.stx_mask & STATX_BTIME) != 0 && sx.stx_ino == st.st_ino && sx.stx_btime.tv_sec >= 0) {
    id.indexHigh = static_cast<uint64_t>(sx.stx_btime.tv_sec) * 1000000000ULL + sx.stx_btime.tv_nsec;
  }
  return id;
}

uint64_t to_filetime(const struct timespec& ts) {
  if (ts.tv_sec < 0) return 0;
  return kEpochTicks + static_cast<uint64_t>(ts.tv_sec) * 10000000ULL + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

// A device, a pipe or a socket: what is neither a file, a folder nor a link.
bool special_mode(mode_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode) && !S_ISLNK(mode); }

bool is_special_file(const std::string& host) {
  struct stat st{};
  return ::lstat(host.c_str(), &st) == 0 && special_mode(st.st_mode);
}

// Builds Windows-style attributes from host metadata. `st` is the entry itself (not
// followed); a link becomes a name-surrogate reparse point, a folder link keeps the
// folder attribute as a Windows directory link does.
FileInfo info_from_stat(const struct stat& st, const struct stat* target) {
  FileInfo info;
  if (S_ISLNK(st.st_mode)) {
    info.attributes |= attr::kReparsePoint;
    info.reparseTag = attr::kTagSymlink;
    if (target && S_ISDIR(target->st_mode)) info.attributes |= attr::kDirectory;
  } else if (S_ISDIR(st.st_mode)) {
    info.attributes |= attr::kDirectory;
  } else {
    info.attributes |= attr::kArchive;
    info.size = static_cast<uint64_t>(st.st_size);
  }
  if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) info.attributes |= attr::kReadOnly;
  info.lastWriteTime = to_filetime(st.st_mtim);
  info.lastAccessTime = to_filetime(st.st_atim);
  info.changeTime = to_filetime(st.st_ctim);
  // The host keeps no reliable birth time everywhere; the older of change and write time
  // stands for it.
  info.creationTime = std::min(to_filetime(st.st_ctim), info.lastWriteTime);
  return info;
}

// A folder on another mount lists as Windows lists a mount point: a folder that is a
// name-surrogate reparse point.
void mark_mount_point(FileInfo& info) {
  info.attributes |= attr::kReparsePoint | attr::kDirectory;
  info.reparseTag = attr::kTagMountPoint;
}

// What machine.json tells of files beyond what the host keeps: the host paths of its
// allocatedFiles (files the host keeps sparse that count as wholly allocated, in whole
// clusters), and those of its creationTimes with the times as FILETIMEs.
struct MachineFileFacts {
  std::vector<std::string> allocated;
  std::vector<std::pair<std::string, uint64_t>> created;
};
using HostFacts = std::shared_ptr<const MachineFileFacts>;

// The creation time machine.json gives the file or folder `st` is, in place of the one the
// host's times stand for.
void apply_creation_time(FileInfo& info, const struct stat& st, const HostFacts& facts) {
  if (!facts) return;
  for (const auto& [host, created] : facts->created) {
    struct stat c{};
    if (::lstat(host.c_str(), &c) == 0 && c.st_dev == st.st_dev && c.st_ino == st.st_ino) {
      info.creationTime = created;
      return;
    }
  }
}

uint64_t bytes_on_disk(const struct stat& st, const HostFacts& facts) {
  const uint64_t blocks = static_cast<uint64_t>(st.st_blocks) * 512ULL;
  // Only a file that takes less than its length can be one the host keeps sparse.
  if (!S_ISREG(st.st_mode) || !facts || facts->allocated.empty() || blocks >= static_cast<uint64_t>(st.st_size)) {
    return blocks;
  }
  for (const std::string& host : facts->allocated) {
    struct stat a{};
    if (::stat(host.c_str(), &a) != 0 || a.st_dev != st.st_dev || a.st_ino != st.st_ino) continue;
    constexpr uint64_t kCluster = 4096;
    return std::max(blocks, (static_cast<uint64_t>(st.st_size) + kCluster - 1) / kCluster * kCluster);
  }
  return blocks;
}

// A folder's descriptor as its listings share it: the folder held (or opened to be listed),
// and whether a listing of it is under way, which another listing of the same folder at
// the same time leaves to a descriptor of its own.
struct ListedFd {
  explicit ListedFd(Fd f) : fd(std::move(f)) {}
  Fd fd;
  std::atomic<bool> listing{false};
  bool listedBefore = false;  // its position may have moved from the start
};

// Lists a folder by its descriptor, from its start, a buffer of entries per system call;
// each entry's metadata is read with one fstatat relative to the folder, which gives its
// size, times, allocation, link count and inode number at once.
class HostDirReader : public DirReader {
 public:
  HostDirReader(std::shared_ptr<ListedFd> folder, HostFacts allocated)
      : folder_(std::move(folder)), allocated_(std::move(allocated)) {}
  ~HostDirReader() override { folder_->listing.store(false); }
  HostDirReader(const HostDirReader&) = delete;
  HostDirReader& operator=(const HostDirReader&) = delete;

  Next next(DirEntry& out) override {
    const int fd = folder_->fd.get();
    for (;;) {
      if (at_ == filled_) {
        if (done_) return Next::End;
        if (!started_) {
          started_ = true;
          if (folder_->listedBefore && ::lseek(fd, 0, SEEK_SET) < 0) return end(Next::Error);
          folder_->listedBefore = true;
        }
        const ssize_t n = ::getdents64(fd, buffer_.get(), kBufferWords * sizeof(uint64_t));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return end(Next::Error);
        if (n == 0) return end(Next::End);
        filled_ = static_cast<size_t>(n);
        at_ = 0;
      }
      const auto* d = reinterpret_cast<const struct dirent64*>(reinterpret_cast<const char*>(buffer_.get()) + at_);
      at_ += d->d_reclen;
      const char* name = d->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      // A host name holding "\" cannot be a Windows name.
      if (std::strchr(name, '\\')) continue;
      struct stat st{};
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
      struct stat target{};
      const bool haveTarget = S_ISLNK(st.st_mode) && ::fstatat(fd, name, &target, 0) == 0;
      out.name = name;
      out.info = info_from_stat(st, haveTarget ? &target : nullptr);
      if (S_ISDIR(st.st_mode) && mount_point_at(fd, name, st, folder_stat())) mark_mount_point(out.info);
      apply_creation_time(out.info, st, allocated_);
      out.fileIndex = static_cast<uint64_t>(st.st_ino);
      if (S_ISREG(st.st_mode)) {
        out.allocation = bytes_on_disk(st, allocated_);
        out.links = static_cast<uint32_t>(std::min<nlink_t>(st.st_nlink, UINT32_MAX));
      } else {
        out.allocation.reset();
        out.links = 0;
      }
      return Next::Entry;
    }
  }

 private:
  // The listed folder's own metadata, read once.
  const struct stat& folder_stat() {
    if (!folderStat_) {
      struct stat st{};
      if (::fstat(folder_->fd.get(), &st) != 0) st.st_dev = static_cast<dev_t>(-1);
      folderStat_ = st;
    }
    return *folderStat_;
  }

  Next end(Next how) {
    done_ = true;
    at_ = filled_ = 0;
    return how;
  }

  std::shared_ptr<ListedFd> folder_;
  HostFacts allocated_;
  static constexpr size_t kBufferWords = 4096;  // 32 KiB, aligned for the records
  std::unique_ptr<uint64_t[]> buffer_ = std::make_unique_for_overwrite<uint64_t[]>(kBufferWords);
  size_t at_ = 0;
  size_t filled_ = 0;
  bool started_ = false;
  bool done_ = false;
  std::optional<struct stat> folderStat_;
};

class HostFileReader : public FileReader {
 public:
  // `accessed`: the file's last-access time when it was opened, put back on close (where the
  // host refused to open it without updating that time).
  HostFileReader(Fd fd, std::optional<struct timespec> accessed) : fd_(std::move(fd)), accessed_(accessed) {}
  ~HostFileReader() override {
    if (!accessed_) return;
    const struct timespec times[2] = {*accessed_, {0, UTIME_OMIT}};
    (void)::futimens(fd_.get(), times);  // refused, too, to a reader who does not own the file
  }
  HostFileReader(const HostFileReader&) = delete;
  HostFileReader& operator=(const HostFileReader&) = delete;
  OsResult<size_t> read(char* buffer, size_t n) override {
    for (;;) {
      const ssize_t r = ::read(fd_.get(), buffer, n);
      if (r >= 0) return static_cast<size_t>(r);
      if (errno == EINTR) continue;
      return fail(from_errno(errno));
    }
  }
  OsResult<void> seek(uint64_t offset) override {
    if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return fail(from_errno(errno));
    return {};
  }

 private:
  Fd fd_;
  std::optional<struct timespec> accessed_;
};

// Opens a file for reading without updating its last-access time: O_NOATIME, which the host
// grants only to the file's owner (EPERM otherwise); where it is refused, a plain open with
// `restore` set, for the reader to put the time back.
Fd open_read_no_atime(const std::string& host, bool& restore) {
  restore = false;
  Fd fd(::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME));
  if (fd.valid() || errno != EPERM) return fd;
  restore = true;
  return Fd(::open(host.c_str(), O_RDONLY | O_CLOEXEC));
}

// flock's lock belongs to the open file: it goes when the descriptor is closed, by this
// object or by the end of the process.
class HostFileLock : public FileLock {
 public:
  explicit HostFileLock(Fd fd) : fd_(std::move(fd)) {}

 private:
  Fd fd_;
};

// Whether the entry found now is the one a listing gave, as the listing read it: the same
// inode (the host's listing gives no more of the identity), last-write time and size. The
// host's listing reads each entry from its inode, never late, so a difference is a change.
bool same_as_listed(const struct stat& st, const DirEntry& listed) {
  const FileId id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), 0};
  return still_the_listed_file(listed, info_from_stat(st, nullptr), id, nullptr);
}

// A folder held by its descriptor: its entries are listed, opened, deleted and removed
// relative to it, so each file costs one call and no walk from the drive root.
class HostFolder : public OpenFolder {
 public:
  HostFolder(Fd fd, HostFacts allocated)
      : held_(std::make_shared<ListedFd>(std::move(fd))), fd_(held_->fd), allocated_(std::move(allocated)) {}

  // Listed through the descriptor held, which opens nothing more; a second listing while
  // one is under way opens the folder again for a position of its own.
  OsResult<std::unique_ptr<DirReader>> list() override {
    std::shared_ptr<ListedFd> listed = held_;
    if (listed->listing.exchange(true)) {
      Fd again(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!again.valid()) return fail(from_errno(errno));
      listed = std::make_shared<ListedFd>(std::move(again));
      listed->listing.store(true);
    }
    return std::unique_ptr<DirReader>(new HostDirReader(std::move(listed), allocated_));
  }

  OsResult<std::unique_ptr<OpenFolder>> open_child(const std::string& name) override {
    return open_folder_at(fd_.get(), name, allocated_);
  }

  OsResult<void> delete_child_file(const std::string& name, const DirEntry* listed, const StillTaken*) override {
    if (ambiguous_at(fd_.get(), name)) return fail(os_error(winerr::kInvalidName));
    if (listed) {
      // The host deletes by name only: the entry is compared with the listing right before
      // the unlink, through the folder held.
      struct stat st{};
      if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(from_errno(errno));
      if (!same_as_listed(st, *listed)) return fail(os_error(winerr::kFileInvalid));
    }
    // unlinkat never follows a link and refuses a folder (EISDIR: access denied).
    if (::unlinkat(fd_.get(), name.c_str(), 0) != 0) return fail(from_errno(errno));
    return {};
  }

  OsResult<uint64_t> size_on_disk_of(const std::string& name) override {
    struct stat st{};
    if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(from_errno(errno));
    return bytes_on_disk(st, allocated_);
  }

  OsResult<void> remove_child_dir(const std::string& name) override {
    if (ambiguous_at(fd_.get(), name)) return fail(os_error(winerr::kInvalidName));
    if (::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR) != 0) {
      if (errno == EEXIST) return fail(os_error(winerr::kDirNotEmpty));
      if (errno == ENOTDIR) return fail(os_error(winerr::kDirectory));
      return fail(from_errno(errno));
    }
    return {};
  }

  // The folder `name` of an open folder, not followed when it is a link.
  static OsResult<std::unique_ptr<OpenFolder>> open_folder_at(int dirFd, const std::string& name,
                                                              const HostFacts& allocated) {
    if (ambiguous_at(dirFd, name)) return fail(os_error(winerr::kInvalidName));
    Fd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
      const int e = errno;
      struct stat st{};
      if (e == ELOOP || (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))) {
        return fail(os_error(winerr::kCantAccessFile));
      }
      if (e == ENOTDIR) return fail(os_error(winerr::kDirectory));
      if (e == ENOENT) return fail(os_error(winerr::kPathNotFound));
      return fail(from_errno(e));
    }
    // Held by its descriptor now, so the mount cannot be made or undone in between.
    if (on_other_mount(dirFd, fd.get())) return fail(os_error(winerr::kCantAccessFile));
    return std::unique_ptr<OpenFolder>(new HostFolder(std::move(fd), allocated));
  }

 private:
  std::shared_ptr<ListedFd> held_;
  const Fd& fd_;
  HostFacts allocated_;
};

class HostFileSystem : public FileSystem {
 public:
  explicit HostFileSystem(std::shared_ptr<const Machine> m) : machine_(std::move(m)) {
    auto facts = std::make_shared<MachineFileFacts>();
    for (const auto& path : machine_->config().allocatedFiles) {
      if (auto host = machine_->exact_host_path(path)) facts->allocated.push_back(*host);
    }
    for (const auto& [path, ms] : machine_->config().creationTimes) {
      auto host = machine_->exact_host_path(path);
      if (host && ms >= 0) facts->created.emplace_back(*host, kEpochTicks + static_cast<uint64_t>(ms) * 10000ULL);
    }
    allocated_ = std::move(facts);
  }

  OsResult<std::unique_ptr<DirReader>> open_dir(const std::string& path) override {
    auto host = map(path);
    if (!host) return fail(os_error(winerr::kPathNotFound));
    Fd fd(::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
      if (errno == ENOTDIR) return fail(os_error(winerr::kDirectory));
      return fail(from_errno(errno));
    }
    auto listed = std::make_shared<ListedFd>(std::move(fd));
    listed->listing.store(true);
    return std::unique_ptr<DirReader>(new HostDirReader(std::move(listed), allocated_));
  }

  OsResult<FileInfo> stat(const std::string& path, bool follow) override {
    struct stat st{};
    auto host = stat_host(path, st, follow);
    if (!host) return fail(os_error(winerr::kPathNotFound));
    if (host->empty()) return fail(from_errno(errno));
    struct stat target{};
    const bool haveTarget = !follow && S_ISLNK(st.st_mode) && ::stat(host->c_str(), &target) == 0;
    FileInfo info = info_from_stat(st, haveTarget ? &target : nullptr);
    if (!follow && S_ISDIR(st.st_mode) && mount_point_path(path, *host, st)) mark_mount_point(info);
    apply_creation_time(info, st, allocated_);
    return info;
  }

  OsResult<uint64_t> size_on_disk(const std::string& path) override {
    struct stat st{};
    auto host = stat_host(path, st, true);
    if (!host) return fail(os_error(winerr::kPathNotFound));
    if (host->empty()) return fail(from_errno(errno));
    return bytes_on_disk(st, allocated_);
  }

  OsResult<FileId> file_id(const std::string& path) override {
    struct stat st{};
    auto host = stat_host(path, st, true);
    if (!host) return fail(os_error(winerr::kPathNotFound));
    if (host->empty()) return fail(from_errno(errno));
    return identity_of(st, AT_FDCWD, host->c_str(), 0);
  }

  OsResult<FileIdentity> identify_no_follow(const std::string& path) override {
    auto h = open_parent_no_follow(*machine_, path);
    if (!h.ok()) return fail(std::move(h).error());
    struct stat st{};
    if (::fstatat(h->dir.get(), h->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(from_errno(errno));
    if (S_ISLNK(st.st_mode)) return fail(os_error(winerr::kCantAccessFile));
    struct stat dirSt{};
    if (S_ISDIR(st.st_mode) && (::fstat(h->dir.get(), &dirSt) != 0 || mount_point_at(h->dir.get(), h->name.c_str(), st, dirSt))) {
      return fail(os_error(winerr::kCantAccessFile));
    }
    return FileIdentity{info_from_stat(st, nullptr), identity_of(st, h->dir.get(), h->name.c_str(), AT_SYMLINK_NOFOLLOW)};
  }

  OsResult<std::unique_ptr<FileReader>> open_read(const std::string& path) override {
    auto exact = machine_->exact_host_path(path);
    if (!exact) return fail(os_error(winerr::kPathNotFound));
    // Reading a file leaves its last-access time as it was: the program's reading (a digest,
    // a measure) is not the user's use of the file.
    bool restore = false;
    Fd fd = open_read_no_atime(*exact, restore);
    if (!fd.valid() && (errno == ENOENT || errno == ENOTDIR)) {
      // Some name is spelt in another case than on the host.
      auto host = map(path);
      if (!host) return fail(os_error(winerr::kPathNotFound));
      fd = open_read_no_atime(*host, restore);
    }
    if (!fd.valid()) return fail(from_errno(errno));
    struct stat st{};
    const bool known = ::fstat(fd.get(), &st) == 0;
    if (known && S_ISDIR(st.st_mode)) return fail(os_error(winerr::kAccessDenied));
    std::optional<struct timespec> accessed;
    if (restore && known) accessed = st.st_atim;
    return std::unique_ptr<FileReader>(new HostFileReader(std::move(fd), accessed));
  }

  OsResult<std::string> read_plain_file(const std::string& path, uint64_t limit) override {
    // O_NOFOLLOW refuses a link as the last name; O_NONBLOCK keeps a pipe from waiting for
    // a writer, and only a regular file is read.
    auto open_at = [](const std::string& host) {
      return Fd(::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    };
    auto exact = machine_->exact_host_path(path);
    if (!exact) return fail(os_error(winerr::kPathNotFound));
    // A device or a pipe is never opened: opening one may wait, fail as its driver answers
    // or do what its driver does on an open.
    if (is_special_file(*exact)) return fail(os_error(winerr::kCantAccessFile));
    Fd fd = open_at(*exact);
    if (!fd.valid() && (errno == ENOENT || errno == ENOTDIR)) {
      auto host = map(path);
      if (!host) return fail(os_error(winerr::kPathNotFound));
      if (is_special_file(*host)) return fail(os_error(winerr::kCantAccessFile));
      fd = open_at(*host);
    }
    if (!fd.valid()) return fail(errno == ELOOP ? os_error(winerr::kCantAccessFile) : from_errno(errno));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return fail(from_errno(errno));
    if (!S_ISREG(st.st_mode)) return fail(os_error(winerr::kCantAccessFile));
    if (static_cast<uint64_t>(st.st_size) > limit) return fail(os_error(winerr::kFileTooLarge));
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(from_errno(errno));
    HostFileReader reader(std::move(fd), std::nullopt);
    return read_to_end(reader, limit);
  }

  OsResult<PlainFile> open_plain_read(const std::string& path) override {
    auto h = open_parent_no_follow(*machine_, path);
    if (!h.ok()) return fail(std::move(h).error());
    // O_NOFOLLOW refuses a link as the last name; O_NONBLOCK keeps a pipe from waiting for
    // a writer (and means nothing to a regular file), and only a regular file is read.
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // A device or a pipe is never opened (see read_plain_file).
    struct stat there{};
    if (::fstatat(h->dir.get(), h->name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && special_mode(there.st_mode)) {
      return fail(os_error(winerr::kCantAccessFile));
    }
    bool restore = false;
    Fd fd(::openat(h->dir.get(), h->name.c_str(), kFlags | O_NOATIME));
    if (!fd.valid() && errno == EPERM) {
      restore = true;
      fd = Fd(::openat(h->dir.get(), h->name.c_str(), kFlags));
    }
    if (!fd.valid()) return fail(errno == ELOOP ? os_error(winerr::kCantAccessFile) : from_errno(errno));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return fail(from_errno(errno));
    if (!S_ISREG(st.st_mode)) return fail(os_error(winerr::kCantAccessFile));
    FileIdentity identity{info_from_stat(st, nullptr), identity_of(st, fd.get(), "", AT_EMPTY_PATH)};
    std::optional<struct timespec> accessed;
    if (restore) accessed = st.st_atim;
    return PlainFile{std::unique_ptr<FileReader>(new HostFileReader(std::move(fd), accessed)), identity};
  }

  OsResult<void> write_file(const std::string& path, const std::string& bytes, bool flush) override {
    auto host = map(path);
    if (!host) return fail(os_error(winerr::kPathNotFound));
    if (refused_to_user(*host)) return fail(os_error(winerr::kAccessDenied));
    Fd fd(::open(host->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid()) return fail(from_errno(errno));
    return write_all(std::move(fd), bytes, flush);
  }

  OsResult<FileId> write_new_file(const std::string& path, const std::string& bytes, bool flush) override {
    auto host = map(path);
    if (!host) return fail(os_error(winerr::kPathNotFound));
    if (refused_to_user(*host)) return fail(os_error(winerr::kAccessDenied));
    Fd fd(::open(host->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return fail(errno == EEXIST ? os_error(winerr::kFileExists) : from_errno(errno));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return fail(from_errno(errno));
    const FileId id = identity_of(st, fd.get(), "", AT_EMPTY_PATH);
    if (auto w = write_all(std::move(fd), bytes, flush); !w.ok()) return fail(std::move(w).error());
    return id;
  }

  OsResult<void> make_admin_only_dir(const std::string& path) override {
    auto s = machine_->split(path);
    if (!s) return fail(os_error(winerr::kPathNotFound));
    if (s->driveHost != machine_->admin_dir() || !machine_->config().isAdmin) {
      return fail(os_error(winerr::kAccessDenied));
    }
    // Each folder is made as the administrators' (writable by its owner alone), or used as
    // it is while it is theirs already; one that is not is never taken over.
    std::string host = s->driveHost;
    for (size_t i = 0;; ++i) {
      if (::mkdir(host.c_str(), 0755) != 0) {
        if (errno != EEXIST) return fail(from_errno(errno));
        Fd fd(::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) {
          struct stat st{};
          if (::lstat(host.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) return fail(os_error(winerr::kAlreadyExists));
          return fail(errno == ELOOP ? os_error(winerr::kCantAccessFile) : from_errno(errno));
        }
        struct stat st{};
        if (::fstat(fd.get(), &st) != 0) return fail(from_errno(errno));
        // Another account's folder, or the administrators' own that others may write.
        if (!admin_only_stat(st)) {
          return fail(os_error(S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() ? kWrongRightsCode : winerr::kInvalidOwner));
        }
      }
      if (i == s->parts.size()) return {};
      host += "/" + s->parts[i];
    }
  }

  OsResult<bool> owned_by_other_account(const std::string& path) override {
    struct stat st{};
    auto host = stat_host(path, st, false);
    if (!host) return fail(os_error(winerr::kPathNotFound));
    if (host->empty()) return fail(from_errno(errno));
    const std::string key = winpath::path_key(path);
    size_t depth = 0;
    const std::string* owner = nullptr;
    for (const auto& [listed, account] : machine_->config().owners) {
      const std::string k = winpath::path_key(listed);
      if (k != key && !winpath::key_strictly_inside(key, k)) continue;
      if (owner && k.size() < depth) continue;
      depth = k.size();
      owner = &account;
    }
    if (!owner) return false;
    std::optional<std::string> user;
    for (const auto& [name, value] : machine_->config().environment) {
      if (ascii_lower(name) == "username") user = value;
    }
    return !user || ascii_lower(*user) != ascii_lower(*owner);
  }

  OsResult<bool> writable_by_every_account(const std::string& path) override {
    struct stat st{};
    auto host = stat_host(path, st, false);
    if (!host) return fail(os_error(winerr::kPathNotFound));
    if (host->empty()) return fail(from_errno(errno));
    return S_ISDIR(st.st_mode) && (st.st_mode & S_IWOTH) != 0;
  }

  OsResult<bool> is_admin_only(const std::string& path) override {
    auto host = map(path);
    if (!host) return fail(os_error(winerr::kPathNotFound));
    if (!machine_->in_admin_dir(*host)) return false;
    struct stat st{};
    if (::lstat(host->c_str(), &st) != 0) return fail(from_errno(errno));
    return admin_only_stat(st);
  }

  OsResult<AdminOnlyRead> read_admin_only_file(const std::string& path, uint64_t limit) override {
    auto s = machine_->split(path);
    if (!s) return fail(os_error(winerr::kPathNotFound));
    if (s->driveHost != machine_->admin_dir() || s->parts.empty()) return FileSystem::read_admin_only_file(path, limit);
    // The folder, each folder below it and the file, each opened relative to the one
    // before without following a link and judged by its own descriptor.
    Fd cur(::open(s->driveHost.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!cur.valid()) return fail(errno == ELOOP ? os_error(winerr::kCantAccessFile) : from_errno(errno));
    struct stat st{};
    if (::fstat(cur.get(), &st) != 0) return fail(from_errno(errno));
    bool trusted = admin_only_stat(st);
    for (size_t i = 0; i < s->parts.size(); ++i) {
      const bool last = i + 1 == s->parts.size();
      const int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      Fd next(::openat(cur.get(), s->parts[i].c_str(), flags));
      if (!next.valid()) {
        if (errno == ELOOP || (!last && errno == ENOTDIR)) return fail(os_error(winerr::kCantAccessFile));
        return fail(from_errno(errno));
      }
      if (::fstat(next.get(), &st) != 0) return fail(from_errno(errno));
      trusted = trusted && admin_only_stat(st);
      cur = std::move(next);
    }
    if (!S_ISREG(st.st_mode)) return fail(os_error(winerr::kCantAccessFile));
    if (static_cast<uint64_t>(st.st_size) > limit) return fail(os_error(winerr::kFileTooLarge));
    const int flags = ::fcntl(cur.get(), F_GETFL);
    if (flags < 0 || ::fcntl(cur.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(from_errno(errno));
    if (const auto hook = admin_read_hook()) hook(path);
    HostFileReader reader(std::move(cur), std::nullopt);
    VL_TRY(std::string bytes, read_to_end(reader, limit));
    return AdminOnlyRead{std::move(bytes), trusted, false};
  }

  OsResult<void> rename_replace(const std::string& from, const std::string& to) override {
    auto a = map(from);
    auto b = map(to);
    if (!a || !b) return fail(os_error(winerr::kPathNotFound));
    if (refused_to_user(*a) || refused_to_user(*b)) return fail(os_error(winerr::kAccessDenied));
    if (::rename(a->c_str(), b->c_str()) != 0) return fail(from_errno(errno));
    return {};
  }

  OsResult<void> create_dirs(const std::string& path) override {
    auto s = machine_->split(path);
    if (!s) return fail(os_error(winerr::kPathNotFound));
    std::string host = s->driveHost;
    if (refused_to_user(host)) return fail(os_error(winerr::kAccessDenied));
    struct stat st{};
    // The administrators' folder is made on first use, as a folder of ProgramData would be.
    if (host == machine_->admin_dir()) (void)::mkdir(host.c_str(), 0755);
    if (::stat(host.c_str(), &st) != 0) return fail(from_errno(errno));
    for (const auto& part : s->parts) {
      std::string next = host + "/" + part;
      if (::stat(next.c_str(), &st) != 0) {
        if (auto other = find_in(host, part)) next = host + "/" + *other;
      }
      if (::stat(next.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return fail(os_error(winerr::kAlreadyExists));
      } else if (::mkdir(next.c_str(), 0755) != 0 && errno != EEXIST) {
        return fail(from_errno(errno));
      }
      host = next;
    }
    return {};
  }

  OsResult<void> delete_file(const std::string& path) override {
    if (auto host = map(path); host && refused_to_user(*host)) return fail(os_error(winerr::kAccessDenied));
    return remove_entry(path, [](int dirFd, const char* name, const struct stat& st) -> OsResult<void> {
      if (S_ISDIR(st.st_mode)) return fail(os_error(winerr::kAccessDenied));
      if (::unlinkat(dirFd, name, 0) != 0) return fail(from_errno(errno));
      return {};
    });
  }

  using FileSystem::open_folder;
  // The host keeps no share modes: a folder held for reading is held as one held for a delete.
  OsResult<std::unique_ptr<OpenFolder>> open_folder(const std::string& path, FolderUse) override {
    auto h = open_parent_no_follow(*machine_, path);
    if (!h.ok()) return fail(std::move(h).error());
    return HostFolder::open_folder_at(h->dir.get(), h->name, allocated_);
  }

  using FileSystem::lock_file;
  OsResult<std::unique_ptr<FileLock>> lock_file(const std::string& path,
                                                std::optional<std::chrono::milliseconds> limit) override {
    auto host = map(path);
    if (!host) return fail(os_error(winerr::kPathNotFound));
    if (refused_to_user(*host)) return fail(os_error(winerr::kAccessDenied));
    Fd fd(::open(host->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return fail(from_errno(errno));
    const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
    while (::flock(fd.get(), limit ? LOCK_EX | LOCK_NB : LOCK_EX) != 0) {
      if (errno == EWOULDBLOCK && limit) {
        if (std::chrono::steady_clock::now() >= deadline) return fail(os_error(winerr::kWaitTimeout));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (errno != EINTR) return fail(from_errno(errno));
    }
    return std::unique_ptr<FileLock>(new HostFileLock(std::move(fd)));
  }

  OsResult<void> remove_empty_dir(const std::string& path) override {
    if (auto host = map(path); host && refused_to_user(*host)) return fail(os_error(winerr::kAccessDenied));
    return remove_entry(path, [](int dirFd, const char* name, const struct stat& st) -> OsResult<void> {
      if (!S_ISDIR(st.st_mode)) return fail(os_error(winerr::kDirectory));
      if (::unlinkat(dirFd, name, AT_REMOVEDIR) != 0) {
        if (errno == EEXIST) return fail(os_error(winerr::kDirNotEmpty));
        return fail(from_errno(errno));
      }
      return {};
    });
  }

 private:
  std::optional<std::string> map(const std::string& path) const { return machine_->host_path(path); }

  // The administrators' folder takes no change from an unelevated copy.
  bool refused_to_user(const std::string& host) const {
    return !machine_->config().isAdmin && machine_->in_admin_dir(host);
  }

  static OsResult<void> write_all(Fd fd, const std::string& bytes, bool flush) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t w = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(from_errno(errno));
      }
      done += static_cast<size_t>(w);
    }
    if (flush && ::fsync(fd.get()) != 0) return fail(from_errno(errno));
    if (::close(fd.release()) != 0) return fail(from_errno(errno));
    return {};
  }

  // Reads the host metadata of a path, trying the names as written before matching them
  // without regard to case. None: the path maps nowhere; an empty text: the call failed
  // (errno tells why); otherwise the host path that was read.
  std::optional<std::string> stat_host(const std::string& path, struct stat& st, bool follow) const {
    auto read = [&](const std::string& host) { return (follow ? ::stat(host.c_str(), &st) : ::lstat(host.c_str(), &st)) == 0; };
    auto exact = machine_->exact_host_path(path);
    if (!exact) return std::nullopt;
    if (read(*exact)) return exact;
    if (errno != ENOENT && errno != ENOTDIR) return std::string();
    auto host = map(path);
    if (!host) return std::nullopt;
    if (read(*host)) return host;
    return std::string();
  }

  // Whether the folder at `host`, the Windows path `path` (not followed, metadata `st`), is
  // on another mount than the folder that holds it. A drive's own folder is the drive.
  bool mount_point_path(const std::string& path, const std::string& host, const struct stat& st) const {
    auto s = machine_->split(path);
    if (!s || s->parts.empty()) return false;
    const size_t slash = host.find_last_of('/');
    if (slash == std::string::npos) return false;
    Fd parent(::open(slash == 0 ? "/" : host.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat parentSt{};
    if (!parent.valid() || ::fstat(parent.get(), &parentSt) != 0) return false;
    return mount_point_at(parent.get(), host.c_str() + slash + 1, st, parentSt);
  }

  // Opens the entry's folder without following links and hands the entry, as it is
  // (not followed), to `remove`.
  template <class F>
  OsResult<void> remove_entry(const std::string& path, F remove) const {
    auto h = open_parent_no_follow(*machine_, path);
    if (!h.ok()) return fail(std::move(h).error());
    struct stat st{};
    if (::fstatat(h->dir.get(), h->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(from_errno(errno));
    return remove(h->dir.get(), h->name.c_str(), st);
  }

  static std::optional<std::string> find_in(const std::string& hostFolder, const std::string& name) {
    Fd fd(::open(hostFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    return entry_name_at(fd.get(), name);
  }

  // What counts as the administrators' own on the host: a folder or plain file (never a
  // link) of the host user that runs the machine, which no one else may write.
  // ERROR_INVALID_ACL: the administrators' folder whose rights let others change it.
  static constexpr uint32_t kWrongRightsCode = 1336;

  static bool admin_only_stat(const struct stat& st) {
    if (!(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) return false;
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  }

  static std::function<void(const std::string&)> admin_read_hook() {
    std::lock_guard lock(admin_read_hook_mu());
    return admin_read_hook_slot();
  }

 public:
  static std::mutex& admin_read_hook_mu() {
    static std::mutex mu;
    return mu;
  }
  static std::function<void(const std::string&)>& admin_read_hook_slot() {
    static std::function<void(const std::string&)> hook;
    return hook;
  }

 private:
  std::shared_ptr<const Machine> machine_;
  HostFacts allocated_;
};

}  // namespace

bool ambiguous_at(int dirFd, const std::string& name) {
  if (name.find("\xEF\xBF\xBD") == std::string::npos) return false;
  // A listing that cannot be read cannot rule a clash out: refuse rather than guess.
  const int dup = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return true;
  DIR* d = ::fdopendir(dup);
  if (!d) {
    ::close(dup);
    return true;
  }
  const std::string want = to_lower(name);
  bool clash = false;
  while (dirent* e = ::readdir(d)) {
    if (!is_valid_utf8(e->d_name) && to_lower(lossy_utf8(e->d_name)) == want) {
      clash = true;
      break;
    }
  }
  ::closedir(d);
  return clash;
}

void set_admin_read_hook(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(HostFileSystem::admin_read_hook_mu());
  HostFileSystem::admin_read_hook_slot() = std::move(hook);
}

namespace {

// Whether statx reports `flags`-named entry of `dirFd` as the root of a mount; false where
// the host cannot tell.
bool statx_mount_root(int dirFd, const char* name, int flags) {
  struct statx sx{};
  if (::statx(dirFd, name, flags | AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT, 0, &sx) != 0) return false;
  return (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

}  // namespace

bool on_other_mount(int parentFd, int folderFd) {
  struct stat parent{}, folder{};
  // A folder whose place cannot be read is not taken as on the same mount.
  if (::fstat(parentFd, &parent) != 0 || ::fstat(folderFd, &folder) != 0) return true;
  return parent.st_dev != folder.st_dev || statx_mount_root(folderFd, "", AT_EMPTY_PATH);
}

bool mount_point_at(int dirFd, const char* name, const struct stat& st, const struct stat& dirSt) {
  if (!S_ISDIR(st.st_mode)) return false;
  return st.st_dev != dirSt.st_dev || statx_mount_root(dirFd, name, AT_SYMLINK_NOFOLLOW);
}

std::optional<std::string> entry_name_at(int dirFd, const std::string& name) {
  struct stat st{};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return name;
  if (errno != ENOENT) return std::nullopt;
  const int dup = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return std::nullopt;
  DIR* d = ::fdopendir(dup);
  if (!d) {
    ::close(dup);
    return std::nullopt;
  }
  const std::string want = to_lower(name);
  std::optional<std::string> found;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (to_lower(e->d_name) == want) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

OsResult<ParentHandle> open_parent_no_follow(const Machine& machine, const std::string& path) {
  auto s = machine.split(path);
  if (!s) return fail(os_error(winerr::kPathNotFound));
  if (s->parts.empty()) return fail(os_error(winerr::kAccessDenied));  // a drive root
  Fd cur(::open(s->driveHost.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!cur.valid()) return fail(from_errno(errno));
  for (size_t i = 0; i + 1 < s->parts.size(); ++i) {
    if (ambiguous_at(cur.get(), s->parts[i])) return fail(os_error(winerr::kInvalidName));
    auto name = entry_name_at(cur.get(), s->parts[i]);
    if (!name) return fail(os_error(winerr::kPathNotFound));
    Fd next(::openat(cur.get(), name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      const int e = errno;
      struct stat st{};
      if (::fstatat(cur.get(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return fail(os_error(winerr::kCantAccessFile));
      }
      if (e == ENOTDIR || e == ENOENT) return fail(os_error(winerr::kPathNotFound));
      return fail(from_errno(e));
    }
    // A folder on another mount is not gone through, as a link is not.
    if (on_other_mount(cur.get(), next.get())) return fail(os_error(winerr::kCantAccessFile));
    cur = std::move(next);
  }
  if (ambiguous_at(cur.get(), s->parts.back())) return fail(os_error(winerr::kInvalidName));
  auto last = entry_name_at(cur.get(), s->parts.back());
  if (!last) return fail(os_error(winerr::kFileNotFound));
  return ParentHandle{std::move(cur), *last};
}

namespace {

// The names of an open folder's entries; none when it cannot be listed.
std::optional<std::vector<std::string>> entry_names(int dirFd) {
  const int dup = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return std::nullopt;
  DIR* d = ::fdopendir(dup);
  if (!d) {
    ::close(dup);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

}  // namespace

Result<std::string, int> read_host_plain_file(const std::string& hostPath, size_t limit) {
  return read_host_plain_file_at(AT_FDCWD, hostPath, limit);
}

Result<std::string, int> read_host_plain_file_at(int dirFd, const std::string& name, size_t limit) {
  struct stat there{};
  if (::fstatat(dirFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
  if (!S_ISREG(there.st_mode)) return fail(ELOOP);
  Fd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return fail(errno);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(ELOOP);
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) return out;
    if (out.size() + static_cast<size_t>(n) > limit) return fail(EFBIG);
    out.append(buf, static_cast<size_t>(n));
  }
}

bool remove_tree_at(int dirFd, const std::string& name) {
  struct stat st{};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT;

  // Depth first without recursion, holding one folder open at a time: the way down is a
  // list of names and identities, the way up is "..", checked against the identity noted
  // on the way down, so a folder moved meanwhile cannot lead the removal elsewhere. Deep
  // trees need neither a handle nor a stack frame per level.
  struct Level {
    std::string name;  // in the folder above
    dev_t dev;
    ino_t ino;
    std::vector<std::string> pending;  // entries still to remove
    bool complete = true;              // every entry so far went
  };
  // A folder on another mount is never entered: what it shows is not this tree's.
  Fd cur(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!cur.valid() || on_other_mount(dirFd, cur.get()) || ::fstat(cur.get(), &st) != 0) return false;
  auto names = entry_names(cur.get());
  if (!names) return false;
  std::vector<Level> path;
  path.push_back({name, st.st_dev, st.st_ino, std::move(*names)});

  for (;;) {
    Level& here = path.back();
    if (!here.pending.empty()) {
      const std::string entry = std::move(here.pending.back());
      here.pending.pop_back();
      if (::fstatat(cur.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) here.complete = false;
        continue;
      }
      if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(cur.get(), entry.c_str(), 0) != 0 && errno != ENOENT) here.complete = false;
        continue;
      }
      Fd sub(::openat(cur.get(), entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      std::optional<std::vector<std::string>> subNames;
      if (sub.valid() && !on_other_mount(cur.get(), sub.get()) && ::fstat(sub.get(), &st) == 0) {
        subNames = entry_names(sub.get());
      }
      if (!subNames) {
        here.complete = false;
        continue;
      }
      path.push_back({entry, st.st_dev, st.st_ino, std::move(*subNames)});
      cur = std::move(sub);
      continue;
    }
    // This folder's entries are done: go up and remove it.
    const Level done = std::move(path.back());
    path.pop_back();
    if (path.empty()) {
      cur.reset();
      return done.complete && ::unlinkat(dirFd, done.name.c_str(), AT_REMOVEDIR) == 0;
    }
    Fd up(::openat(cur.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!up.valid() || ::fstat(up.get(), &st) != 0 || st.st_dev != path.back().dev || st.st_ino != path.back().ino) {
      return false;  // the tree was moved while it was being removed
    }
    cur = std::move(up);
    if (!done.complete || ::unlinkat(cur.get(), done.name.c_str(), AT_REMOVEDIR) != 0) path.back().complete = false;
  }
}

std::shared_ptr<FileSystem> make_file_system(std::shared_ptr<const Machine> machine) {
  return std::make_shared<HostFileSystem>(std::move(machine));
}

}  // namespace velundra::platform::standin
