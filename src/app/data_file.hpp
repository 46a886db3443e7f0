// The one way a JSON data file of the data folder is written and changed: pretty JSON into
// a temporary file of the same folder, flushed to disk, then renamed over the target, so a
// reader (or a crash) sees the old file or the new one, never a half-written one. Every
// read-modify-write holds the owner's in-process lock and the lock file of the data file,
// which other processes sharing the data folder take too; under it a damaged file is kept
// aside before it is replaced, and a file that exists but cannot be read is never replaced.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app_error.hpp"
#include "base/json.hpp"
#include "platform/platform.hpp"

namespace velundra {

// The most a data file may hold: a longer one is damaged and never read.
inline constexpr uint64_t kDataFileLimit = 16ULL * 1024 * 1024;

// A fresh temporary name for a write: the target's name with its extension replaced by 32
// random hexadecimal digits and ".tmp" (settings.json -> settings.<32 hex>.tmp), so that
// nothing can be put at it beforehand.
std::string data_file_temp_path(const std::string& target);
// The lock file of a data file (or of a folder of them): its stem and ".lock" beside it
// (settings.json -> settings.lock, the chat folder -> chat.lock).
std::string data_file_lock_path(const std::string& target);

// Writes the bytes through the temporary file, created new (never through a link or over
// anything at its name) and checked to be still the plain file it wrote before it replaces
// the target. Temporary files of the same target that earlier processes left behind are
// removed first: the caller holds the target's lock, so no other writer is between its
// write and its rename. What has the target's name and is no plain file (a link, a folder,
// a device, a pipe) is set aside first, as keep_damaged_data_file does, never replaced.
platform::OsResult<void> write_data_file_bytes(const std::string& target, const std::string& bytes);
platform::OsResult<void> write_json_data_file(const std::string& target, const json& content);

// Both locks of one read-modify-write: the owner's in-process lock, then the lock file.
// Released in the reverse order when it goes.
class DataFileGuard {
 public:
  DataFileGuard(std::unique_lock<std::mutex> inProcess, std::unique_ptr<platform::FileLock> file)
      : inProcess_(std::move(inProcess)), file_(std::move(file)) {}

 private:
  std::unique_lock<std::mutex> inProcess_;
  std::unique_ptr<platform::FileLock> file_;
};

// How long a read-modify-write waits for the lock file of its data file: another program
// that holds it longer (the lock file taken and kept) makes it fail with WAIT_TIMEOUT
// rather than freeze whoever waits.
inline constexpr std::chrono::milliseconds kDataFileLockWait{3000};

// Whether a lock failure is the lock file staying taken by another program (WAIT_TIMEOUT).
bool is_lock_timeout(const platform::OsError& error);
// The answer to a data file whose lock another program keeps past kDataFileLockWait, the
// same for every data file, the administrators' ones included: code "busy" and
// "另一个程序正占用<what>，请稍后再试。", where `what` names what the file holds in the
// user's words ("设置", "软件记录", "对话记录", "登录状态"); never the system's text.
AppError data_file_busy(std::string_view what);
// A data file's lock, read or write that failed, told to the user: the busy answer above
// for a lock that stayed taken, else the file-system error (app_error_from_io).
AppError data_file_error(const platform::OsError& error, std::string_view what);

// Takes the in-process lock, creates the target's folder and takes its lock file, waiting
// for it at most kDataFileLockWait. What stands at the lock file's name and is no plain
// file (a link, a folder, a device, a pipe) is set aside first, as keep_damaged_data_file
// does, and a plain lock file made in its place. Fails (with the in-process lock released)
// when the lock file cannot be made or stays taken (WAIT_TIMEOUT).
platform::OsResult<DataFileGuard> lock_data_file(std::mutex& inProcess, const std::string& target);
// The lock file alone, for an owner whose in-process lock is of another kind.
platform::OsResult<std::unique_ptr<platform::FileLock>> lock_data_file_only(const std::string& target);

// The bytes of a data file: only a plain file, its name not followed when it is a link, and
// at most kDataFileLimit of it (FileSystem::read_plain_file).
platform::OsResult<std::string> read_data_file_bytes(const std::string& target);
// A data file as a read-modify-write finds it: its bytes, or none when it does not exist.
// One that is no plain file within the limit (a link, a pipe, a device, a longer file)
// reads as no bytes at all, which no reader takes for a data file: it is damaged. Any other
// failure to read it (no access, in use by another program) is an error, so that no change
// goes on from an empty file and replaces the one it could not see.
platform::OsResult<std::optional<std::string>> read_data_file(const std::string& target);
// Keeps the bytes of a damaged data file beside it before a write replaces it: in
// "<name>.bad", else the first of "<name>.bad.1", "<name>.bad.2", ... that does not exist;
// an earlier copy is never overwritten. One that is no plain file within the limit is
// moved there itself, unread (a link as the link).
platform::OsResult<void> keep_damaged_data_file(const std::string& target, const std::string& bytes);

}  // namespace velundra
