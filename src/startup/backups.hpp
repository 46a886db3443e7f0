// startup-backups.json: one record of every change of a startup item, so that the change
// can be undone later. The records of the user's own items live in the data folder; those
// of the machine's (its Run keys, its services and tasks) in the machine-wide folder that
// only administrators may write, where the elevated copy that made the change puts them.
// Only records from there are listed or applied for the machine: one in the user's file,
// which any program of the user can write, is kept there and never acted on.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data_file.hpp"
#include "platform/platform.hpp"
#include "startup/items.hpp"

namespace velundra::startup {

// A file keeps at most this many records, past which the oldest that are done with
// (restored, or followed by a newer record of the same item) go; a pending one stays.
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

// Whether the records of items of this scope belong to the machine (every scope but "user").
bool is_machine_scope(std::string_view scope);
// The scope part of an item id ("{source}:{scope}:{key}"); empty when there is none.
std::string_view item_id_scope(std::string_view itemId);

// One of the two files: the user's (startup-backups.json in the data folder) or the
// machine's (startup-backups.json in SystemFolders::machineDataDir).
struct BackupStore {
  std::string path;
  bool machine = false;
};
BackupStore user_backup_store(const std::string& dataDir);
BackupStore machine_backup_store();
// The file that keeps the records of an item of this scope.
BackupStore backup_store_for(const std::string& dataDir, std::string_view scope);

// The records that may be listed and applied, oldest first: the user's items' from the
// user's file, the machine's from the machine's file while it and its folder are
// administrators' alone. A missing, unreadable or damaged file gives none.
std::vector<BackupEntry> load_startup_backups(const std::string& dataDir);
// What the machine's folder or records file is when a change cannot use it, told in
// words of their own: another account's folder (ERROR_INVALID_OWNER), the administrators'
// folder whose rights let others change what lies in it (ERROR_INVALID_ACL), a records
// file that is not administrators' alone (ERROR_INVALID_SECURITY_DESCR).
inline constexpr uint32_t kStoreFolderForeign = platform::winerr::kInvalidOwner;
inline constexpr uint32_t kStoreFolderRights = 1336;
inline constexpr uint32_t kStoreRecordsUntrusted = 1338;
// A link, a file or anything else that is no plain folder at the machine's folder's name,
// or something that is no plain file at its records' or their lock's (ERROR_CANT_RESOLVE_FILENAME).
inline constexpr uint32_t kStoreNotPlain = 1921;
// Every record of one file as a change starts from it: none for a missing or damaged file,
// but the error of a file that exists and cannot be read, and of a machine file that is
// not administrators' alone (kStoreRecordsUntrusted), so that no save replaces records it
// could not see or would not believe.
platform::OsResult<std::vector<BackupEntry>> load_backup_store_for_change(const BackupStore& store);
// True when the machine's records are there but this copy may not read them (only
// administrators may), or does not trust them until an administrator starts the program
// once, which protects them again (an earlier copy's folder, records owned by the
// administrator's own account): what they hold is unknown to it, not absent.
bool machine_records_hidden();
// Writes one file's records as save_startup_backups does; the machine's folder is made (or
// taken) and set to administrators' alone first.
platform::OsResult<void> save_backup_store(const BackupStore& store, const std::vector<BackupEntry>& entries);
// The lock of one file's records; the machine's folder is made (or taken) as the
// administrators' alone first, so that no other way ever makes it.
platform::OsResult<DataFileGuard> lock_backup_store(const BackupStore& store);
// load_backup_store_for_change of the user's file.
platform::OsResult<std::vector<BackupEntry>> load_startup_backups_for_change(const std::string& dataDir);
// Writes the whole list through a temporary file renamed over the target, under
// lock_startup_backups(). A file there that cannot be read is never replaced (its error is
// returned); one that does not read as a list is kept aside first (startup-backups.json.bad).
platform::OsResult<void> save_startup_backups(const std::string& dataDir, const std::vector<BackupEntry>& entries);
// Adds the record of an item as it is before a change to the file of its scope, within
// kMaxBackups.
platform::OsResult<void> record_startup_backup(const std::string& dataDir, const StartupItem& item);
// Drops the oldest records that are done with until at most kMaxBackups are left, or none
// but pending ones are.
void trim_startup_backups(std::vector<BackupEntry>& entries);
// The number of records not yet restored, of those load_startup_backups gives.
uint64_t pending_startup_backups(const std::string& dataDir);

// Held by every read-modify-write of the file, from its load to the end of its save.
std::mutex& startup_backup_lock();
// startup_backup_lock() and the user's file's lock file, which other processes take too.
platform::OsResult<DataFileGuard> lock_startup_backups(const std::string& dataDir);

// The file's text as it is written (exposed for the readers' tests).
std::string startup_backups_text(const std::vector<BackupEntry>& entries);
// The file's text as it is read; none when any part of it is not a valid record.
std::optional<std::vector<BackupEntry>> parse_startup_backups(const std::string& text);

}  // namespace velundra::startup
