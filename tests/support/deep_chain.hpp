// Chains of folders deeper than any path the host takes (PATH_MAX, 4,096 bytes), made,
// planted and removed relative to descriptors one level at a time; and a file system that
// runs a test's hook at chosen moments of a walk through held folders.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/posix/nofollow.hpp"
#include "base/winpath.hpp"
#include "support/forwarding_fs.hpp"

namespace velundra::test {

// `levels` folders named `name`, one inside the other, below the host folder `hostBase`
// (which must exist); removed with everything in them when the object goes.
class DeepChain {
 public:
  DeepChain(std::string hostBase, size_t levels, std::string name)
      : base_(std::move(hostBase)), levels_(levels), name_(std::move(name)) {
    int fd = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("open " + base_);
    for (size_t i = 0; i < levels_; ++i) {
      if (::mkdirat(fd, name_.c_str(), 0755) != 0) {
        ::close(fd);
        throw std::runtime_error("mkdirat at level " + std::to_string(i + 1));
      }
      const int next = ::openat(fd, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ::close(fd);
      if (next < 0) throw std::runtime_error("openat at level " + std::to_string(i + 1));
      fd = next;
    }
    ::close(fd);
  }
  ~DeepChain() {
    const int fd = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    platform::standin::remove_tree_at(fd, name_);
    ::close(fd);
  }
  DeepChain(const DeepChain&) = delete;
  DeepChain& operator=(const DeepChain&) = delete;

  // The Windows path of the folder at `level` (0: the base) below the base's path.
  std::string path(const std::string& windowsBase, size_t level) const {
    std::string out = windowsBase;
    for (size_t i = 0; i < level; ++i) out += "\\" + name_;
    return out;
  }

  // Writes a file into the folder at `level` and gives it a last-write time (Unix ms); a
  // `size` without bytes is allocated on the disk (posix_fallocate), never sparse.
  void write(size_t level, const std::string& file, const std::string& bytes, int64_t mtimeMs,
             uint64_t size = 0) const {
    const int dir = open_level(level);
    const int fd = ::openat(dir, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      ::close(dir);
      throw std::runtime_error("create " + file);
    }
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (size > 0) ok = ok && ::posix_fallocate(fd, 0, static_cast<off_t>(size)) == 0;
    ::close(fd);
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = mtimeMs / 1000;
    times[0].tv_nsec = times[1].tv_nsec = (mtimeMs % 1000) * 1000000;
    ok = ok && ::utimensat(dir, file.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(dir);
    if (!ok) throw std::runtime_error("write " + file);
  }

  bool exists(size_t level, const std::string& file) const {
    const int dir = open_level(level);
    struct stat st{};
    const bool there = ::fstatat(dir, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(dir);
    return there;
  }

 private:
  int open_level(size_t level) const {
    int fd = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = 0; fd >= 0 && i < level; ++i) {
      const int next = ::openat(fd, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    if (fd < 0) throw std::runtime_error("open level " + std::to_string(level));
    return fd;
  }

  std::string base_;
  size_t levels_;
  std::string name_;
};

// Forwards every call, and hands the walks held folders that run the test's hooks: once a
// folder's listing has ended (before any of its subfolders can be opened from it), and
// before a file of a held folder is deleted; each folder opened and each path looked up
// (`opened`), and each entry listed
// (which the hook may change: attributes Windows lists and the host has none of). Each
// folder is named by the path the walk reached it by, its names joined with "\". The
// hooks may run on several threads at once.
class HookedFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  std::function<void(const std::string& folder)> listed;
  std::function<void(const std::string& folder, const std::string& name)> beforeDelete;
  std::function<void(const std::string& folder)> opened;
  std::function<void(const std::string& folder, platform::DirEntry& entry)> entry;

  using platform::FileSystem::open_folder;
  platform::OsResult<std::unique_ptr<platform::OpenFolder>> open_folder(const std::string& path, FolderUse use) override {
    if (opened) opened(path);
    auto inner = inner_->open_folder(path, use);
    if (!inner.ok()) return fail(std::move(inner).error());
    return std::unique_ptr<platform::OpenFolder>(new Folder(*this, std::move(*inner), path));
  }
  platform::OsResult<platform::FileInfo> stat(const std::string& path, bool follow) override {
    if (opened) opened(path);
    return inner_->stat(path, follow);
  }
  platform::OsResult<std::unique_ptr<platform::DirReader>> open_dir(const std::string& path) override {
    if (opened) opened(path);
    auto r = inner_->open_dir(path);
    if (!r.ok()) return fail(std::move(r).error());
    return std::unique_ptr<platform::DirReader>(new Reader(*this, std::move(*r), path));
  }

 private:
  class Reader : public platform::DirReader {
   public:
    Reader(HookedFileSystem& fs, std::unique_ptr<platform::DirReader> inner, std::string path)
        : fs_(fs), inner_(std::move(inner)), path_(std::move(path)) {}
    Next next(platform::DirEntry& out) override {
      const Next n = inner_->next(out);
      if (n == Next::Entry && fs_.entry) fs_.entry(path_, out);
      if (n != Next::Entry && fs_.listed) fs_.listed(path_);
      return n;
    }

   private:
    HookedFileSystem& fs_;
    std::unique_ptr<platform::DirReader> inner_;
    std::string path_;
  };

  class Folder : public platform::OpenFolder {
   public:
    Folder(HookedFileSystem& fs, std::unique_ptr<platform::OpenFolder> inner, std::string path)
        : fs_(fs), inner_(std::move(inner)), path_(std::move(path)) {}
    platform::OsResult<std::unique_ptr<platform::DirReader>> list() override {
      auto r = inner_->list();
      if (!r.ok()) return fail(std::move(r).error());
      return std::unique_ptr<platform::DirReader>(new Reader(fs_, std::move(*r), path_));
    }
    platform::OsResult<std::unique_ptr<platform::OpenFolder>> open_child(const std::string& name) override {
      if (fs_.opened) fs_.opened(path_ + "\\" + name);
      auto r = inner_->open_child(name);
      if (!r.ok()) return fail(std::move(r).error());
      return std::unique_ptr<platform::OpenFolder>(new Folder(fs_, std::move(*r), path_ + "\\" + name));
    }
    platform::OsResult<void> delete_child_file(const std::string& name, const platform::DirEntry* listed,
                                               const StillTaken* stillTaken) override {
      if (fs_.beforeDelete) fs_.beforeDelete(path_, name);
      return inner_->delete_child_file(name, listed, stillTaken);
    }
    platform::OsResult<uint64_t> size_on_disk_of(const std::string& name) override {
      return inner_->size_on_disk_of(name);
    }
    platform::OsResult<void> remove_child_dir(const std::string& name) override {
      return inner_->remove_child_dir(name);
    }

   private:
    HookedFileSystem& fs_;
    std::unique_ptr<platform::OpenFolder> inner_;
    std::string path_;
  };
};

// A hook for HookedFileSystem::listed: once the folder `listedFolder` (a Windows path) has
// been listed, the host folder `hostFolder` (one of its subfolders) is moved to `hostMoved`
// and a link to `hostTarget` put in its place, once; `swapped` says whether it was.
inline std::function<void(const std::string&)> swap_for_link_after_listing(std::string listedFolder,
                                                                           std::string hostFolder,
                                                                           std::string hostMoved,
                                                                           std::string hostTarget, bool& swapped) {
  return [=, &swapped](const std::string& folder) {
    if (swapped || winpath::path_key(folder) != winpath::path_key(listedFolder)) return;
    swapped = true;
    std::filesystem::rename(hostFolder, hostMoved);
    std::filesystem::create_directory_symlink(hostTarget, hostFolder);
  };
}

}  // namespace velundra::test
