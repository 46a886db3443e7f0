// Startup items: one record per thing Windows starts by itself, and the readers of the
// places where such things are registered.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/system_folders.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace velundra::startup {

enum class StartupSource { RegistryRun, StartupFolder, ScheduledTask, Service, PackagedStartupTask, AdvancedAutoRun };

// "registryRun", "startupFolder", ...
std::string_view source_name(StartupSource source);
std::optional<StartupSource> source_from_name(std::string_view name);

// How a Run value stores its data: a plain string, or one whose environment references
// Windows expands when it starts the command.
enum class RunValueKind { String, ExpandString };

struct StartupItem {
  std::string id;
  StartupSource source = StartupSource::RegistryRun;
  std::string name;
  std::string command;
  std::string configuredState;    // "enabled", "disabled" or, for a service set to start by hand, "manual"
  std::string runtimeState;       // "running", "idle", "stopped" or "unknown"
  std::string controlCapability;  // "disable" or "none"
  std::string scope;              // "user", "machine" or, for 32-bit programs' Run values, "machine32"
  std::string trust;
  bool requiresAdmin = false;
  std::optional<std::string> friendlyName;
  // The scan lists the item from its backup record: it was switched off here and its
  // source no longer shows it.
  bool fromBackup = false;
  // A change of the item waits in the backup file to be undone.
  bool hasBackup = false;
  // The program file the command names by its full path is not there any more.
  bool programMissing = false;
  // Run values only: the kind the value has, so that re-creating it keeps it. Not part of
  // the item's JSON form.
  RunValueKind valueKind = RunValueKind::String;
};

json startup_item_json(const StartupItem& item);

// "{source}:{scope}:{key}".
std::string startup_item_id(StartupSource source, std::string_view scope, std::string_view key);
// The fixed advice shown with every item of a source.
std::string trust_text(StartupSource source);

// A reader's items, or the failure code of its PowerShell run.
using ReaderResult = Result<std::vector<StartupItem>, std::string>;

// The lines of a reader's output: split at line feeds, blank lines skipped, each line split
// at tabs into fields that are trimmed and decoded (%XX); lines with an empty first field
// are skipped.
std::vector<std::vector<std::string>> parse_script_lines(std::string_view output);

// The Run keys, in the scan's order: the hive code the scripts take (VL_HIVE) and the scope
// of the key's items. 32-bit programs on 64-bit Windows register under WOW6432Node.
struct RunKey {
  const char* hive;
  const char* scope;
};
inline constexpr RunKey kRunKeys[] = {{"HKCU", "user"}, {"HKLM", "machine"}, {"HKLM32", "machine32"}};
// The hive code of the Run key whose items have this scope; none for another scope.
std::optional<std::string> run_key_hive(std::string_view scope);

// The Run key of a hive code of kRunKeys, its items with the given scope.
ReaderResult read_run_key_items(const std::string& hive, const std::string& scope);

struct StartupFolder {
  std::string path;
  std::string scope;
};
// The user's and the machine's startup folders, in that order.
std::vector<StartupFolder> startup_folders(const SystemFolders& folders);
// The files of the folders (never fails: what cannot be listed contributes nothing).
std::vector<StartupItem> read_startup_folder_items(const std::vector<StartupFolder>& folders);

ReaderResult read_scheduled_task_items();
ReaderResult read_service_items();
ReaderResult read_packaged_app_items();

}  // namespace velundra::startup
