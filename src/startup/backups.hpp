// startup-backups.json: one record of every change of a startup item, so that the change
// can be undone later.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/data_file.hpp"
#include "platform/platform.hpp"
#include "startup/items.hpp"

namespace velundra::startup {

// The file keeps the newest records up to this number.
inline constexpr size_t kMaxBackups = 200;

struct BackupEntry {
  std::string itemId;
  StartupSource source = StartupSource::RegistryRun;
  std::string name;
  std::string scope;
  std::string previous;
  std::string previousState;
  int64_t createdAtMs = 0;
  std::optional<int64_t> restoredAtMs;  // none while the record is pending
  // Run values: the kind the value had ("REG_SZ" or "REG_EXPAND_SZ" in the file). A record
  // without it means a plain string.
  std::optional<RunValueKind> valueKind;
};

std::string startup_backups_path(const std::string& dataDir);

// The records, oldest first. A missing, unreadable or damaged file gives none.
std::vector<BackupEntry> load_startup_backups(const std::string& dataDir);
// The records as a change starts from them: none for a missing or damaged file, but the
// error of a file that exists and cannot be read, so that no save replaces records it
// could not see.
platform::OsResult<std::vector<BackupEntry>> load_startup_backups_for_change(const std::string& dataDir);
// Writes the whole list through a temporary file renamed over the target, under
// lock_startup_backups(). A file there that cannot be read is never replaced (its error is
// returned); one that does not read as a list is kept aside first (startup-backups.json.bad).
platform::OsResult<void> save_startup_backups(const std::string& dataDir, const std::vector<BackupEntry>& entries);
// Adds the record of an item as it is before a change, keeping the newest kMaxBackups.
platform::OsResult<void> record_startup_backup(const std::string& dataDir, const StartupItem& item);
// The number of records not yet restored.
uint64_t pending_startup_backups(const std::string& dataDir);

// Held by every read-modify-write of the file, from its load to the end of its save.
std::mutex& startup_backup_lock();
// startup_backup_lock() and the file's lock file, which other processes take too.
platform::OsResult<DataFileGuard> lock_startup_backups(const std::string& dataDir);

// The file's text as it is written (exposed for the readers' tests).
std::string startup_backups_text(const std::vector<BackupEntry>& entries);
// The file's text as it is read; none when any part of it is not a valid record.
std::optional<std::vector<BackupEntry>> parse_startup_backups(const std::string& text);

}  // namespace velundra::startup
