// A file system that holds, at a gate, every lock or read of the paths that a test names,
// until the test opens the gate: a test then knows for certain that a call is still in
// the middle of its lock or its read while it checks what else is answered, whatever the
// machine's pace. Everything else goes straight through.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "support/forwarding_fs.hpp"

namespace velundra::test {

class GatedFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  // Holds the lock file at exactly this path (a Windows path text), and every file read
  // under this folder, from now until open().
  void hold_lock(std::string path) {
    std::lock_guard lock(mu_);
    lockPath_ = std::move(path);
    closed_ = true;
    entered_ = 0;
  }
  void hold_reads_under(std::string folder) {
    std::lock_guard lock(mu_);
    readFolder_ = std::move(folder) + "\\";
    closed_ = true;
    entered_ = 0;
  }
  // Waits until `n` calls stand at the gate; false when they did not come within the
  // bound, which only ends a test whose call never reached the file system.
  bool wait_entered(int n, std::chrono::milliseconds bound = std::chrono::seconds(120)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return entered_ >= n; });
  }
  // Lets every held call go on, and holds nothing more.
  void open() {
    {
      std::lock_guard lock(mu_);
      closed_ = false;
      lockPath_.clear();
      readFolder_.clear();
    }
    cv_.notify_all();
  }

  platform::OsResult<std::unique_ptr<platform::FileLock>> lock_file(
      const std::string& path, std::optional<std::chrono::milliseconds> limit) override {
    pass(path == lockPath_snapshot());
    return ForwardingFileSystem::lock_file(path, limit);
  }
  platform::OsResult<std::string> read_plain_file(const std::string& path, uint64_t limit) override {
    pass(under_read_folder(path));
    return ForwardingFileSystem::read_plain_file(path, limit);
  }
  platform::OsResult<platform::PlainFile> open_plain_read(const std::string& path) override {
    pass(under_read_folder(path));
    return ForwardingFileSystem::open_plain_read(path);
  }

 private:
  std::string lockPath_snapshot() {
    std::lock_guard lock(mu_);
    return lockPath_;
  }
  bool under_read_folder(const std::string& path) {
    std::lock_guard lock(mu_);
    return !readFolder_.empty() && path.starts_with(readFolder_);
  }
  // A held call waits for open(). The bound only frees a test whose call was made on the
  // test's own thread (the fault the gate shows), so that it fails instead of hanging.
  void pass(bool held) {
    if (!held) return;
    std::unique_lock lock(mu_);
    if (!closed_) return;
    ++entered_;
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(120), [&] { return !closed_; });
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  int entered_ = 0;
  std::string lockPath_;
  std::string readFolder_;
};

}  // namespace velundra::test
