// A file system that hands every call to another one; tests derive from it and change
// only the calls they script.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace velundra::test {

// Every override hands its arguments unchanged to the wrapped file system and returns that
// system's result as it is, errors included. A derived class overrides only the calls it scripts,
// and reaches the real behaviour by calling this class's version, as GatedFileSystem does, or
// `inner_` directly, as HookedFileSystem does.
class ForwardingFileSystem : public platform::FileSystem {
 public:
  // Every call dereferences `inner_` without a check, so a null file system here fails on first
  // use. Shared ownership lets the test keep its own handle on the wrapped system.
  explicit ForwardingFileSystem(std::shared_ptr<platform::FileSystem> inner) : inner_(std::move(inner)) {}

  platform::OsResult<std::unique_ptr<platform::DirReader>> open_dir(const std::string& path) override {
    return inner_->open_dir(path);
  }
  platform::OsResult<platform::FileInfo> stat(const std::string& path, bool follow) override {
    return inner_->stat(path, follow);
  }
  platform::OsResult<uint64_t> size_on_disk(const std::string& path) override { return inner_->size_on_disk(path); }
  platform::OsResult<platform::FileId> file_id(const std::string& path) override { return inner_->file_id(path); }
  platform::OsResult<platform::FileIdentity> identify_no_follow(const std::string& path) override {
    return inner_->identify_no_follow(path);
  }
  platform::OsResult<std::string> read_file(const std::string& path) override { return inner_->read_file(path); }
  platform::OsResult<std::unique_ptr<platform::FileReader>> open_read(const std::string& path) override {
    return inner_->open_read(path);
  }
  platform::OsResult<std::string> read_plain_file(const std::string& path, uint64_t limit) override {
    return inner_->read_plain_file(path, limit);
  }
  platform::OsResult<platform::PlainFile> open_plain_read(const std::string& path) override {
    return inner_->open_plain_read(path);
  }
  // `flush` is passed on as given; no call here adds or drops a flush.
  platform::OsResult<platform::FileId> write_new_file(const std::string& path, const std::string& bytes,
                                                      bool flush) override {
    return inner_->write_new_file(path, bytes, flush);
  }
  platform::OsResult<void> make_admin_only_dir(const std::string& path) override {
    return inner_->make_admin_only_dir(path);
  }
  platform::OsResult<bool> is_admin_only(const std::string& path) override { return inner_->is_admin_only(path); }
  platform::OsResult<AdminOnlyRead> read_admin_only_file(const std::string& path, uint64_t limit) override {
    return inner_->read_admin_only_file(path, limit);
  }
  platform::OsResult<void> write_file(const std::string& path, const std::string& bytes, bool flush) override {
    return inner_->write_file(path, bytes, flush);
  }
  platform::OsResult<void> rename_replace(const std::string& from, const std::string& to) override {
    return inner_->rename_replace(from, to);
  }
  platform::OsResult<void> create_dirs(const std::string& path) override { return inner_->create_dirs(path); }
  platform::OsResult<void> delete_file(const std::string& path) override { return inner_->delete_file(path); }
  platform::OsResult<void> remove_empty_dir(const std::string& path) override { return inner_->remove_empty_dir(path); }
  using platform::FileSystem::lock_file;
  // The using declaration above keeps the base class's other `lock_file` overloads visible.
  // Without it, overriding this one would hide them from callers of a derived file system.
  platform::OsResult<std::unique_ptr<platform::FileLock>> lock_file(
      const std::string& path, std::optional<std::chrono::milliseconds> limit) override {
    return inner_->lock_file(path, limit);
  }

 protected:
  // Protected so that derived classes can forward the calls they intercept, after running their
  // hooks or gates.
  std::shared_ptr<platform::FileSystem> inner_;
};

}  // namespace velundra::test
