// Folder measurement within limits, and the leftover folders of an installed program in
// the application-data folders: finding them and deleting the ones the user chose.
#pragma once

#include <chrono>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "app/folder_contents.hpp"
#include "app/system_folders.hpp"
#include "base/json.hpp"
#include "platform/platform.hpp"
#include "software/inventory.hpp"
#include "software/owners.hpp"

namespace velundra {

struct FolderSize {
  uint64_t bytes = 0;  // logical lengths of the counted files
  uint64_t files = 0;
  bool truncated = false;  // a deadline, depth or file-count limit stopped the walk
};

// Adds the files below `path` to `size`; never enters a link. Callers start with a zeroed
// size and depth 0. Limits: the deadline, 24 levels below the start, 300,000 files; they
// are tested when a folder is entered.
void folder_size_bounded(const std::string& path, std::chrono::steady_clock::time_point deadline, FolderSize& size,
                         uint32_t depth);

struct LeftoverRoot {
  std::string scope;  // "local", "roaming", "localLow" or "programData"
  std::string path;
};
// The four roots, in their fixed order; the "localLow" one keeps its ".." segment.
std::vector<LeftoverRoot> leftover_roots(const SystemFolders& folders);

// Another program's claim, for a search made without the map (tests, tools): a folder
// whose name names it, or that is, holds or lies in its install folder, is its own and
// never another program's leftover.
struct LeftoverOwner {
  ProgramKeywords keywords;
  std::optional<std::string> installLocation;
  std::string name;  // the program's name, as the page tells whose a folder is
  std::vector<std::string> installFolders;  // when given, instead of installLocation
};

// The program whose leftovers are looked for. With `map`, the program `id` of the map of
// whose folders are whose, judged against every other listed program there; without it,
// the program of `keywords` (and its live install, while installed) against `others`.
struct LeftoverQuery {
  ProgramKeywords keywords;
  std::vector<LeftoverOwner> others;
  bool uninstalled = false;  // a remembered program that the inventory no longer lists
  std::optional<std::string> installLocation;
  std::shared_ptr<const ProgramMap> map;
  std::string id;
};

// The query of the program `appId` of the map (installed, or remembered uninstalled);
// app_not_found when the map does not list it.
AppResult<LeftoverQuery> leftover_query(std::shared_ptr<const ProgramMap> map, const std::string& appId);
// The same in a map of the inventory alone.
AppResult<LeftoverQuery> leftover_query(const SoftwareInventory& inventory, const std::string& appId);

struct LeftoverCandidate {
  std::string path;
  std::string scope;
  uint64_t bytes = 0;
  uint64_t files = 0;
  bool truncated = false;
  bool defaultSelected = false;
  // Why it is pre-ticked, or why it is left to the user, in words.
  std::string reason;
  // The path as Windows shows it (no ".." segment); the user's things inside it in words
  // ("3 个游戏存档、12 张截图"), empty when it holds none; and what uses it now, each in words.
  std::string shownPath;
  std::string usersThings;
  std::vector<std::string> uses;
};
LeftoverCandidate make_leftover_candidate(const std::string& path, const std::string& scope, const FolderSize& size,
                                          bool defaultSelected);
// A candidate of what a read of it found: `bytes` what its files take on disk.
LeftoverCandidate make_leftover_candidate(const std::string& path, const std::string& scope,
                                          const FolderContents& contents, bool defaultSelected);
json leftover_candidate_json(const LeftoverCandidate& c);

// The search of one program, within 10 seconds; at most 40 candidates, largest first. A
// folder another listed program claims (by its install folder, or by a name that names it
// as its own or as plainly as this program), one that is or holds the install folder of
// any listed program (the searched one's while installed), a folder that holds another
// program's folder, the system's Packages folders, and what the deletion guard refuses are
// never offered. Only the top-level candidates of a program that is no longer installed
// that name it as its own (never by its publisher's word alone) are pre-ticked.
// A folder that names the program as its own but that is left to another program:
struct ClaimedLeftover {
  std::string path;
  std::string owner;  // that program's name
};
// A folder that the program's name or maker names, that the search saw and did not offer,
// with why in words (it is shared, or the system's, or it may be another program's).
struct UnofferedFolder {
  std::string path;
  std::string reason;
};
// `claimed`, when given, gets those folders (a vendor folder that two programs name alike
// and whose folders were looked at one by one is none of them); `unoffered` the other
// folders named like it that were not offered.
std::vector<LeftoverCandidate> find_leftovers(const SystemFolders& folders, const LeftoverQuery& query,
                                              std::vector<ClaimedLeftover>* claimed = nullptr,
                                              std::vector<UnofferedFolder>* unoffered = nullptr);

// The folders a search showed the user, each with the identity it had then; a delete takes
// only these, and only while each is still the folder that was shown.
struct ShownLeftover {
  std::string path;  // as the search found it, in the folder's own spelling
  std::string key;   // its path key
  platform::FileId id;
};
struct ShownLeftovers {
  std::vector<ShownLeftover> folders;
};
// The shown candidates with their identities; one whose identity cannot be read is left out.
ShownLeftovers shown_leftovers(const std::vector<LeftoverCandidate>& candidates);

struct LeftoverDeleteResult {
  std::string path;
  uint64_t bytes = 0;  // freed: what the deleted files took on disk
  uint64_t files = 0;  // deleted
  uint64_t failed = 0;
  bool ok = false;
  std::optional<std::string> code;
};
json leftover_delete_result_json(const LeftoverDeleteResult& r);

// Deletes each requested folder permanently, one outcome each: only a folder the user was
// shown, still the same folder (by identity), that the program's search would still offer
// now (its keyword, no other program's claim, no listed program inside it), and only
// after the deletion guard. Another search is not run: a slower one would miss folders.
// The delete walks each folder as the measure does, held folder by held folder, to the
// end of any chain however deep; its outcome counts the bytes and files it really deleted
// and every listing, deletion and removal that failed.
std::vector<LeftoverDeleteResult> delete_leftover_paths(const SystemFolders& folders, const LeftoverQuery& query,
                                                        const ShownLeftovers& shown,
                                                        const std::vector<std::string>& paths);

}  // namespace velundra
