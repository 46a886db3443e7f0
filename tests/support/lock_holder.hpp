// Another process holding the lock file of a data file: a forked child takes it as the
// program's own lock does (flock on its own descriptor) and keeps it until it is ended. The
// constructor returns once the child has said that it holds the lock, and tells when that
// was, so that a test measures from the holder's own signal, never from the child's start.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace velundra::test {

class LockHolder {
 public:
  explicit LockHolder(const std::string& hostLockFile) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(ready[0]);
      const int fd = ::open(hostLockFile.c_str(), O_RDWR | O_CREAT, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      (void)!::write(ready[1], "x", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool held = ::read(ready[0], &byte, 1) == 1;
    heldAt_ = std::chrono::steady_clock::now();
    ::close(ready[0]);
    if (!held) {
      end();
      throw std::runtime_error("the holder could not take " + hostLockFile);
    }
  }
  ~LockHolder() { end(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // When the child said that it holds the lock.
  std::chrono::steady_clock::time_point held_at() const { return heldAt_; }

  // Ends the child, which lets the lock go.
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::chrono::steady_clock::time_point heldAt_;
};

}  // namespace velundra::test
