// startup-backups.json: one record of every change of a startup item, so that the change
// can be undone later.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
// Writes the whole list through a temporary file renamed over the target.
platform::OsResult<void> save_startup_backups(const std::string& dataDir, const std::vector<BackupEntry>& entries);
// The number of records not yet restored.
uint64_t pending_startup_backups(const std::string& dataDir);

// Held by every read-modify-write of the file, from its load to the end of its save.
std::mutex& startup_backup_lock();

// The file's text as it is written (exposed for the readers' tests).
std::string startup_backups_text(const std::vector<BackupEntry>& entries);
// The file's text as it is read; none when any part of it is not a valid record.
std::optional<std::vector<BackupEntry>> parse_startup_backups(const std::string& text);

}  // namespace velundra::startup
