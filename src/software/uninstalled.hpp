// uninstalled.json: the programs that a rescan of the inventory no longer found, kept for
// 30 days, so that their leftovers can still be found and deleted once their uninstaller
// has removed them from the registry, and so that their folders stay theirs against every
// other program's search. A program leaves the file when it is installed again, when the
// user dismisses it, after 30 days, or when more than kMaxRememberedPrograms are
// remembered (the oldest first); a search that finds nothing does not forget it.
// inventory.json: the programs of the last inventory, so that an uninstall is noticed
// across restarts (an uninstaller that restarts Windows, a program closed while the
// uninstaller ran, one command-line call per process).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/data_file.hpp"
#include "base/json.hpp"
#include "platform/platform.hpp"
#include "software/inventory.hpp"
#include "software/leftovers.hpp"

namespace velundra {

inline constexpr int64_t kUninstalledKeptMs = 30LL * 24 * 60 * 60 * 1000;
// The bounds of the two files: records beyond them go, the oldest first, and so does
// whatever would take either file past the read limit of data files.
inline constexpr size_t kMaxRememberedPrograms = 300;
inline constexpr size_t kMaxKeptInventory = 500;

struct UninstalledProgram {
  std::string id;
  std::string name;
  std::optional<std::string> publisher;
  std::optional<std::string> installLocation;
  ProgramKeywords keywords;
  int64_t uninstalledAtMs = 0;
  // The registry record the program was listed from (records written before it was kept
  // have none, and are then known by their id alone).
  std::optional<std::string> recordKey;
  // "machine" or "user" (records written before it was kept have none, and are then not
  // known by their name).
  std::optional<std::string> scope;
  // Its install folders and executable as the inventory had them (records written before
  // they were kept have none: their install location stands for the folders).
  std::vector<std::string> installFolders;
  std::optional<std::string> executableName;
};

std::string uninstalled_path(const std::string& dataDir);

// The file's text as it is written, and as it is read (none when any part of it is not a
// valid record).
std::string uninstalled_text(const std::vector<UninstalledProgram>& programs);
std::optional<std::vector<UninstalledProgram>> parse_uninstalled(const std::string& text);

// The programs remembered within their 30 days at `nowMs`, in the file's order (oldest
// first). A missing, unreadable or damaged file gives none.
std::vector<UninstalledProgram> load_uninstalled(const std::string& dataDir, int64_t nowMs);

// Whether the inventory lists the program: by its id; by its registry record under
// another name (a program whose name carries its version, updated in place); or by its
// name, in letter case aside, in the same scope (a Windows Installer major upgrade, which
// replaces the product code and so the key).
bool inventory_lists(const SoftwareInventory& inventory, const SoftwareEntry& program);
bool inventory_lists(const SoftwareInventory& inventory, const UninstalledProgram& program);
// The same test against one inventory for many programs, each in constant time.
class ListedPrograms {
 public:
  explicit ListedPrograms(const SoftwareInventory& inventory);
  bool lists(const SoftwareEntry& program) const;
  bool lists(const UninstalledProgram& program) const;

 private:
  bool lists(const std::string& id, const std::optional<std::string>& recordKey, const std::string& name,
             const std::optional<std::string>& scope) const;
  std::unordered_set<std::string> ids_, records_, names_;
};

// Remembers the programs that `before` listed and `after` does not, and forgets those that
// `after` lists again and those past their 30 days. A program `after` lists by its
// registry record under a new name, or by its name under a new record, was updated, not
// uninstalled. An `after` without any program (a registry that could not be read)
// remembers nothing. Programs of the system's own (components that the list never shows)
// are not remembered.
platform::OsResult<void> remember_uninstalled(const std::string& dataDir, const SoftwareInventory& before,
                                              const SoftwareInventory& after, int64_t nowMs);

std::string last_inventory_path(const std::string& dataDir);
// inventory.json's text: each program but the system's own with its id, name, publisher,
// install folders, executable, scope and registry record; at most kMaxKeptInventory of
// them (those installed longest ago, and those of no install date, go first).
std::string last_inventory_text(const SoftwareInventory& inventory);
// The inventory the text keeps, its entries holding only what the text holds; none when
// any part of it is not a valid record.
std::optional<SoftwareInventory> parse_last_inventory(const std::string& text);
// A new inventory against the one before it (the one the data folder keeps, else
// `previous`, the one this process took last, if any): the programs that left are
// remembered, and then the new inventory is the one kept. Nothing changes for an empty
// inventory, and nothing is kept when remembering failed, so the next scan compares again.
platform::OsResult<void> note_inventory(const std::string& dataDir, const SoftwareInventory* previous,
                                        const SoftwareInventory& fresh, int64_t nowMs);
// Forgets one program; nothing happens when it is not remembered.
platform::OsResult<void> forget_uninstalled(const std::string& dataDir, const std::string& id);

// The query of `appId`: the installed program of the inventory, else a remembered one
// that the inventory does not list (by id or by record); app_not_found when neither. Every program of the
// inventory keeps its claim on its folders against either.
AppResult<LeftoverQuery> leftover_query(const SoftwareInventory& inventory,
                                        const std::vector<UninstalledProgram>& remembered, const std::string& appId);

// The list entry that scan_software sends for a remembered program.
json uninstalled_json(const UninstalledProgram& program);

}  // namespace velundra
