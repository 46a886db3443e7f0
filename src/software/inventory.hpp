// The installed-software inventory: the registry's Uninstall keys of the machine (both
// views) and of the current user, cleaned of duplicates and updates, with last-use
// evidence, sorted by name, and kept for 60 seconds in the application state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "app/system_folders.hpp"
#include "base/json.hpp"
#include "platform/platform.hpp"
#include "software/usage.hpp"

namespace velundra {

struct AppState;

// The values of one Uninstall subkey as read.
struct UninstallKeyRecord {
  std::string subkeyName;
  std::string displayName;
  std::optional<uint32_t> estimatedSize;  // kilobytes; absent when unreadable or 0
  std::optional<std::string> displayVersion;
  std::optional<std::string> publisher;
  std::optional<std::string> installLocation;  // normalised
  std::optional<std::string> uninstallString;
  std::optional<std::string> displayIcon;
  std::optional<std::string> installDate;
  std::optional<std::string> parentKeyName;
  bool systemComponent = false;
  std::string scope;  // "machine" or "user"
  // The registry record itself (scope, view and subkey name, see registry_record_key),
  // which an update in place keeps while its display name changes.
  std::string recordKey;
  // A text value went on after the NUL where Windows stops reading it.
  bool textAfterNul = false;
};

// What Windows runs of a program by itself, as the registry has it.
struct SystemStart {
  // A service, a (kernel or file-system) driver, or a machine Run value, which starts for
  // every user who signs in.
  enum class Kind { Service, Driver, MachineRun } kind = Kind::Service;
  std::string name;  // the service's key name ("STUDSRV"), the Run value's name
  bool operator==(const SystemStart&) const = default;
};

struct SoftwareEntry {
  std::string id;
  std::string name;
  std::optional<std::string> version;
  std::optional<std::string> publisher;
  std::optional<std::string> installLocation;
  // Its install folders as the map of whose folders are whose takes them (never sent):
  // InstallLocation, else the folder of DisplayIcon's executable, else that of the
  // uninstaller; never a shared place.
  std::vector<std::string> installFolders;
  // The install folders are those of its registered files: it has no usable InstallLocation.
  bool installFoldersByFiles = false;
  // The files it registers (DisplayIcon's executable, the uninstaller), as the map takes
  // them (never sent).
  std::vector<std::string> registeredFiles;
  std::optional<std::string> executableName;
  std::optional<uint64_t> estimatedBytes;
  std::optional<int64_t> installedAtMs;
  std::string registryScope;
  std::string systemKind;  // "system", "runtime", "driver" or "app"
  bool running = false;
  std::optional<LastUsed> lastUsed;
  std::optional<int64_t> idleDays;
  // The registry record held text after a NUL, which Windows does not show; the values above
  // are what comes before it.
  bool textAfterNul = false;
  // The registered uninstall command; kept for the uninstaller launch, never sent.
  std::optional<std::string> uninstallString;
  // The registry record the entry was read from (never sent): the same record under a new
  // name is the same program, updated in place.
  std::string recordKey;
  // Its services, drivers and machine Run values: those whose program file lies in its
  // install folders (never sent).
  std::vector<SystemStart> systemStarts;
  // The other listed programs that run or uninstall through its executables (their
  // DisplayIcon or UninstallString names a file of its install folders), by name (never
  // sent): it is in use while they are.
  std::vector<std::string> neededBy;
  // The user's things its install folders hold, in words ("1 个数据文件（记录、账目或聊天
  // 记录）、2 个备份"); empty when they hold none that the reading could tell (never sent).
  std::string usersThings;
};

struct SoftwareInventory {
  std::vector<SoftwareEntry> entries;
  uint64_t hiddenSystemCount = 0;
  uint64_t userAssistRecords = 0;
  uint64_t prefetchEntries = 0;
  uint64_t observedEntries = 0;
};

inline constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// A string value (REG_SZ, REG_EXPAND_SZ unexpanded, REG_MULTI_SZ with its parts on lines) as
// Windows reads it, up to the NUL that ends it, trimmed; none when absent, of another type or
// blank. Sets *heldMore when the value went on with text after that NUL.
std::optional<std::string> reg_string(platform::RegistryKey& key, const std::string& valueName,
                                      bool* heldMore = nullptr);
// A REG_DWORD or REG_DWORD_BIG_ENDIAN of exactly four bytes; none otherwise.
std::optional<uint32_t> reg_dword(platform::RegistryKey& key, const std::string& valueName);

std::optional<std::string> normalize_install_location(std::string_view text);
// A folder that is never one program's install folder: a drive root, the Windows folder
// and everything inside it, the two Program Files folders, their Common Files folders and
// ProgramData themselves, the Users folder, a profile folder itself, its AppData and the
// application data roots (Local, LocalLow, Roaming), in any spelling ("\\?\C:\..." and
// "\\?\UNC\server\share\..." are compared without their long-path prefix). A program
// registered there has no folder of its own: measuring it would measure the system, its
// folder would lend it other programs' last use, and its uninstaller check would accept
// anything below it.
bool is_system_folder(const SystemFolders& folders, std::string_view path);
// The executable path named by a DisplayIcon value ("C:\x\foo.exe",0 -> C:\x\foo.exe).
std::optional<std::string> icon_executable_path(std::string_view displayIcon);
// "system", "update", "runtime", "driver" or "app".
std::string software_kind(const UninstallKeyRecord& record);
// Whether a publisher names a maker of hardware drivers in whole words: AMD, Advanced Micro
// Devices, Intel Corporation or NVIDIA Corporation ("Samdesk Inc" and "Lamda Labs" do not).
bool is_driver_publisher(std::string_view publisher);
// An InstallDate of eight digits (yyyymmdd) as that day's 00:00 UTC; none otherwise.
std::optional<int64_t> parse_install_date(std::string_view text);
// The first 8 bytes of SHA-256 of "scope|subkey|name" as 16 lower-case hex digits.
std::string software_id(const std::string& scope, const std::string& subkey, const std::string& name);

// The identity of an Uninstall subkey: "<scope>|<view>|<subkey name lower-cased>" (registry
// names compare without regard to case; the two views of the machine are two places).
std::string registry_record_key(const std::string& scope, platform::RegView view, const std::string& subkey);

std::vector<UninstallKeyRecord> read_uninstall_root(platform::Hive hive, platform::RegView view,
                                                    const std::string& scope);

// Builds the inventory afresh; never fails (what cannot be read is left out).
SoftwareInventory build_software_inventory(const std::string& windowsDir, const std::string& usageLogPath,
                                           int64_t nowMs);
// The inventory through the 60-second cache of the state.
SoftwareInventory scan_software_cached(AppState& state, bool force);
// The same, as the state keeps it.
std::shared_ptr<const SoftwareInventory> software_inventory(AppState& state, bool force);
// The entry of the id (with its uninstall command), or app_not_found.
AppResult<SoftwareEntry> find_software(AppState& state, const std::string& appId);
// The same look-up in an inventory already taken.
AppResult<SoftwareEntry> find_software_in(const SoftwareInventory& inventory, const std::string& appId);

// The entry as scan_software writes it (without the uninstall command).
json software_entry_json(const SoftwareEntry& entry);

}  // namespace velundra
