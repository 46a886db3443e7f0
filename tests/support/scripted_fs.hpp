// A file system that forwards to the installed one and can be told to fail single calls
// the ways a Windows machine does (denied folders, entries that cannot be read, files
// that cannot be opened), or to run a hook before a deletion (a file that vanishes
// between collection and deletion).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/winpath.hpp"
#include "platform/platform.hpp"
#include "support/forwarding_fs.hpp"

namespace velundra::test {

class ScriptedFileSystem : public ForwardingFileSystem {
 public:
  explicit ScriptedFileSystem(std::shared_ptr<platform::FileSystem> inner) : ForwardingFileSystem(std::move(inner)) {}

  // Path keys of folders whose listing fails, and the error it fails with.
  std::map<std::string, uint32_t> failListing;
  // Path keys of entries whose metadata cannot be read.
  std::map<std::string, uint32_t> failStat;
  // Path keys of files whose opening for reading fails, and the error it fails with (a
  // file in use by another program, one the user may not read).
  std::map<std::string, uint32_t> failRead;
  // Path keys of folders in which no new file can be made (a full disk), and the error.
  std::map<std::string, uint32_t> failCreate;
  // Path keys of files whose identity cannot be read (identify_no_follow), and the error.
  std::map<std::string, uint32_t> failIdentify;
  // Path keys of files whose deletion fails, and the error it fails with.
  std::map<std::string, uint32_t> failDelete;
  // Called with the path before each file deletion.
  std::function<void(const std::string&)> beforeDelete;
  std::set<std::string> deleted;

  platform::OsResult<std::unique_ptr<platform::DirReader>> open_dir(const std::string& path) override {
    if (auto it = failListing.find(winpath::path_key(path)); it != failListing.end()) {
      return fail(platform::os_error(it->second));
    }
    return inner_->open_dir(path);
  }
  platform::OsResult<platform::FileInfo> stat(const std::string& path, bool follow) override {
    if (auto it = failStat.find(winpath::path_key(path)); it != failStat.end()) return fail(platform::os_error(it->second));
    return inner_->stat(path, follow);
  }
  platform::OsResult<platform::FileIdentity> identify_no_follow(const std::string& path) override {
    if (auto it = failIdentify.find(winpath::path_key(path)); it != failIdentify.end()) {
      return fail(platform::os_error(it->second));
    }
    return inner_->identify_no_follow(path);
  }
  platform::OsResult<std::string> read_file(const std::string& path) override {
    if (auto it = failRead.find(winpath::path_key(path)); it != failRead.end()) return fail(platform::os_error(it->second));
    return inner_->read_file(path);
  }
  platform::OsResult<std::string> read_plain_file(const std::string& path, uint64_t limit) override {
    if (auto it = failRead.find(winpath::path_key(path)); it != failRead.end()) return fail(platform::os_error(it->second));
    return inner_->read_plain_file(path, limit);
  }
  platform::OsResult<std::unique_ptr<platform::FileReader>> open_read(const std::string& path) override {
    if (auto it = failRead.find(winpath::path_key(path)); it != failRead.end()) return fail(platform::os_error(it->second));
    return inner_->open_read(path);
  }
  platform::OsResult<platform::PlainFile> open_plain_read(const std::string& path) override {
    if (auto it = failRead.find(winpath::path_key(path)); it != failRead.end()) return fail(platform::os_error(it->second));
    return inner_->open_plain_read(path);
  }
  platform::OsResult<platform::FileId> write_new_file(const std::string& path, const std::string& bytes,
                                                      bool flush) override {
    if (auto it = failCreate.find(winpath::path_key(winpath::parent(path))); it != failCreate.end()) {
      return fail(platform::os_error(it->second));
    }
    return inner_->write_new_file(path, bytes, flush);
  }
  platform::OsResult<void> delete_file(const std::string& path) override {
    if (beforeDelete) beforeDelete(path);
    if (auto it = failDelete.find(winpath::path_key(path)); it != failDelete.end()) {
      return fail(platform::os_error(it->second));
    }
    auto r = inner_->delete_file(path);
    if (r.ok()) deleted.insert(path);
    return r;
  }
};

}  // namespace velundra::test
