// The startup scan: every source read in a fixed order, a coverage line per source, the
// items switched off here that the sources no longer show, items linked to the installed
// program they start, items whose program file is gone, sorted and counted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/system_folders.hpp"
#include "base/json.hpp"
#include "software/owners.hpp"
#include "startup/backups.hpp"
#include "startup/change.hpp"
#include "startup/items.hpp"

namespace velundra::startup {

struct StartupCoverage {
  std::string source;  // "registryRun:user", "registryRun:machine", "startupFolder", ...
  bool available = true;
  std::optional<std::string> note;  // the PowerShell failure code when not available
  uint64_t count = 0;
};

struct StartupScan {
  std::vector<StartupItem> items;
  std::vector<StartupCoverage> coverage;
  int64_t scannedAtMs = 0;
  uint64_t elapsedMs = 0;
  bool isAdmin = false;
  uint64_t enabledCount = 0;
  uint64_t disabledCount = 0;
};

json startup_scan_json(const StartupScan& scan);

// The program a command starts, as written: the quoted part of a quoted command, else the
// text up to ".exe" (any case), else the first word; none when nothing is left.
std::optional<std::string> program_text(std::string_view command);

// The program file a Run value or a scheduled task starts, when the command names it by a
// full path: its environment references (%NAME%, as Windows expands them when it starts the
// command) filled in. None for a bare name (found through PATH when it starts), a reference
// the environment does not hold, or any other text that is not a path on a drive.
std::optional<std::string> program_file(std::string_view command);

// Sets programMissing on the Run-key and scheduled-task items whose program file the file
// system does not find (not found, not merely unreadable).
void mark_missing_programs(std::vector<StartupItem>& items);

// Sets the friendlyName of Run-key, startup-folder, scheduled-task and service items to the
// program whose file their command starts (a service's: its image, as `starts` has it under
// the service's key name), as the map of programs answers whose the file is; a command that
// names its file by its name alone (found through PATH) is the one listed program's with an
// executable of that name. None where the map names nobody, or the item already bears the
// program's name.
void link_startup_items(std::vector<StartupItem>& items, const ProgramMap& map, const SystemFolders& folders,
                        const std::vector<StartRegistration>& starts = {});

// Stable sort by source name, then by the lower-cased item name, both byte by byte.
void sort_startup_items(std::vector<StartupItem>& items);

// Reads every source and fills in the items and the coverage (no linking, no sorting).
void collect_startup_items(const SystemFolders& folders, StartupScan& scan);

// Adds the items that the pending backup records hold as switched off and that the scan's
// sources no longer show (a Run value switched off is removed from its key, a service set
// to start manually leaves the automatic ones): each as its newest pending record has it,
// with configuredState "disabled" and fromBackup set, unless its source could not be read.
// Sets hasBackup on every item with a pending record, but a Run value that another
// program made again with another command. With `against` (item_against_record), a
// service that another program set to start by hand since is listed with configuredState
// "manual" and no hasBackup.
using ReadAgainst = std::function<ItemNow(const BackupEntry&, std::string*)>;
void add_backed_up_items(StartupScan& scan, const std::vector<BackupEntry>& backups, const ReadAgainst& against = {});

// The whole scan; it cannot fail. Its items are named by `map`; without one, by a map of
// the programs the inventory lists and those remembered uninstalled.
StartupScan scan_startup_items(const SystemFolders& folders, const std::string& dataDir,
                               std::shared_ptr<const ProgramMap> map = nullptr);

}  // namespace velundra::startup
