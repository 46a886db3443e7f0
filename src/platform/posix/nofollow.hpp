// Handle-relative walking on the host: every component is opened without following a
// link, so a link swapped in between a check and an operation cannot redirect it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/posix/standin.hpp"

namespace velundra::platform::standin {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Whether a name of an open folder cannot be told from another: a name holding U+FFFD is
// also how a host name that is no UTF-8 reads (as a Windows name with an unpaired
// surrogate reads), so when the folder holds such a name that reads as this one (ignoring
// case), nothing tells which was meant. Operations by such a name fail with
// ERROR_INVALID_NAME, as on Windows, rather than take the sibling.
bool ambiguous_at(int dirFd, const std::string& name);

// The name of an entry of an open folder: exactly, or else the one equal ignoring case.
std::optional<std::string> entry_name_at(int dirFd, const std::string& name);

// Whether the open folder `folderFd`, reached from the open folder `parentFd`, lies on
// another mount: another device, or the root of a mount (a bind mount of a folder of the
// same device reads as the folder it shows). The host's stand-in of a Windows mount point:
// no walk or delete enters it.
bool on_other_mount(int parentFd, int folderFd);

// The same for the entry `name` of the open folder `dirFd`, not followed, whose metadata
// is `st` and the folder's own `dirSt`. Only folders are mount points here.
bool mount_point_at(int dirFd, const char* name, const struct stat& st, const struct stat& dirSt);

struct ParentHandle {
  Fd dir;            // the folder that holds the last component
  std::string name;  // the last component's host name (matched ignoring case)
};

// Opens the folder of a Windows path's last component from the drive root, refusing any
// component that is a link or an ambiguous name. The last component itself must exist.
OsResult<ParentHandle> open_parent_no_follow(const Machine& machine, const std::string& path);

// Removes a host entry and, for a folder, everything below it, without following links.
bool remove_tree_at(int dirFd, const std::string& name);

// What a host file of the stand-in's own holds (a key, a trash info file), read as a data
// file is: a plain file only, its last name never followed as a link, a pipe or a device
// never opened (nothing waits for another end), and no more than `limit` bytes. ENOENT for
// a missing file, ELOOP for anything that is no plain file, EFBIG past the limit, else the
// error of the read.
Result<std::string, int> read_host_plain_file(const std::string& hostPath, size_t limit);
// The same for the entry `name` of the open folder `dirFd`.
Result<std::string, int> read_host_plain_file_at(int dirFd, const std::string& name, size_t limit);

}  // namespace velundra::platform::standin
