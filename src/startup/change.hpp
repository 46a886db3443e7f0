// Disabling, enabling and restoring one startup item: a backup record first, the change
// through PowerShell, a read-back, and a roll-back when the read-back disagrees.
#pragma once

#include <string>
#include <vector>

#include "app/app_error.hpp"
#include "startup/backups.hpp"
#include "startup/items.hpp"

namespace velundra::startup {

// Changes the item on the machine to the target and reads the change back; the item with
// its new configuredState, or the error value. The caller has done every check and kept
// the backup.
AppResult<StartupItem> apply_startup_change(const StartupItem& item, bool enable);

// The change part of set_startup_state over a fresh scan's items: finds the item, checks
// it, records the backup (under the backup-file lock) and applies the change.
// `alreadyAsBefore`, when given, is set when an item listed from its backup was found
// switched on again by another program (restore_startup_backup).
AppResult<StartupItem> change_startup_item(const std::vector<StartupItem>& scanned, const std::string& dataDir,
                                           const std::string& itemId, bool enable, bool* alreadyAsBefore = nullptr);

// What a restore was asked as: undoing a change, or enabling an item listed from its
// backup (whose refusals then speak of enabling).
enum class RestoreAs { Undo, Enable };

// How the item reads against its record: still as the recorded change left it, already
// back as it was before it (another program put it back), changed by another program to
// a third state (a Run value with another command, a service set to start manually), or
// not readable now. `reading`, when given, gets what a task's or service's read-back
// printed (its state, its start type).
enum class ItemNow { AsChanged, AsBefore, Elsewhere, Unread };
ItemNow item_against_record(const BackupEntry& entry, std::string* reading = nullptr);

// The restore job: the newest pending record of the item, applied and marked restored,
// all under the backup-file lock. An item that already reads as the record has it is not
// changed: the record is marked restored and `alreadyAsBefore` set. One that another
// program changed to a third state, or that cannot be read, is refused and its record kept.
AppResult<StartupItem> restore_startup_backup(const std::string& dataDir, const std::string& itemId,
                                              RestoreAs as = RestoreAs::Undo, bool* alreadyAsBefore = nullptr);

// The item a restore rebuilds from its record.
StartupItem item_from_backup(const BackupEntry& entry);

// Whether a restore may act on the record: its source has change scripts and its id names
// exactly what the change would touch.
bool backup_is_restorable(const BackupEntry& entry);

}  // namespace velundra::startup
