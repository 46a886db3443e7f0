// Folder measurement within limits, and the leftover folders of an installed program in
// the application-data folders: finding them and deleting the ones the user chose.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "app/system_folders.hpp"
#include "base/json.hpp"
#include "platform/platform.hpp"
#include "software/inventory.hpp"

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

std::vector<std::string> keyword_tokens(std::string_view text);
void collect_name_keywords(std::string_view text, std::vector<std::string>& out);

// What a program's folders are recognised by: the keywords of its name, then of its
// publisher (sorted, without duplicates); and, when its name yields no keyword (every word
// of "Cloud Music" is too common to be one), the whole name, trimmed and lower-cased, which
// matches only a folder of exactly that name.
// A folder's claim weighs how plainly it names the program: every keyword of the name
// that the publisher does not share (its whole name) over some of them, and those over a
// word of the publisher alone; so "Contoso Writer" by Contoso Ltd owns Local\Contoso Writer
// against Contoso Painter, while Roaming\Contoso belongs to neither alone. A program whose
// name yields no keyword of its own ("Temp", "Cloud Music") never names a folder at the top
// of the data roots.
struct ProgramKeywords {
  std::vector<std::string> words;
  std::optional<std::string> wholeName;
  // The keywords of the name alone, and of the publisher alone (sorted, no duplicates).
  std::vector<std::string> nameWords;
  std::vector<std::string> publisherWords;
  bool empty() const { return words.empty() && !wholeName; }
};
ProgramKeywords program_keywords(const std::string& name, const std::optional<std::string>& publisher);

// Whether a keyword names the folder as a whole word, never as a mere part of one. The
// folder name splits at everything but letters and digits, between digits and letters and
// between CJK and other characters; each piece is a word. Inside a piece, a lower-case
// letter followed by an upper-case one splits it further, and a keyword may end there only
// where the piece ends: "wallet" names DigitalWallet, "github" GitHub Desktop, but "git"
// names neither, nor "Legit Tax 2025"; ".git" is git's. A keyword may also be the whole
// name, and one made of CJK characters alone may stand anywhere inside a run of them.
bool name_has_keyword(std::string_view folderName, const std::vector<std::string>& keywords);
bool name_has_keyword(std::string_view folderName, const ProgramKeywords& keywords);

// Another installed program's claim: a folder whose name holds one of its keywords, or
// that holds its install folder, is its own and never another program's leftover.
struct LeftoverOwner {
  ProgramKeywords keywords;
  std::optional<std::string> installLocation;
  std::string name;  // the program's name, as the page tells whose a folder is
};

// The owners of a query's others: every program of the inventory but `exceptId`, then the
// programs uninstalled within their 30 days that the inventory does not list again, which
// keep their folders from every other program's search until they are forgotten.
struct RememberedOwner {
  std::string id;
  LeftoverOwner owner;
};

// The program whose leftovers are looked for, and the claims of every other program of
// the inventory.
struct LeftoverQuery {
  ProgramKeywords keywords;
  std::vector<LeftoverOwner> others;
  bool uninstalled = false;  // a remembered program that the inventory no longer lists
  // The install folder of the program itself while it is installed: its live install, which
  // no candidate may be or hold.
  std::optional<std::string> installLocation;
};

// The query of the program `appId` in the inventory; app_not_found when it is not there.
// The remembered programs claim their folders too.
AppResult<LeftoverQuery> leftover_query(const SoftwareInventory& inventory, const std::string& appId,
                                        const std::vector<RememberedOwner>& remembered = {});

struct LeftoverCandidate {
  std::string path;
  std::string scope;
  uint64_t bytes = 0;
  uint64_t files = 0;
  bool truncated = false;
  bool defaultSelected = false;
};
LeftoverCandidate make_leftover_candidate(const std::string& path, const std::string& scope, const FolderSize& size,
                                          bool defaultSelected);
json leftover_candidate_json(const LeftoverCandidate& c);

// The search of one program, within 10 seconds; at most 40 candidates, largest first. A
// folder another program claims, one that is or holds the install folder of any installed
// program (the searched one's included), or that the deletion guard refuses, is never
// offered. Only the candidates of a program that is no longer installed are pre-ticked.
// A folder that names the program by its own name but that is left to another program:
// its name names that program more plainly, it is or holds that program's install folder,
// or it holds a folder of that program's.
struct ClaimedLeftover {
  std::string path;
  std::string owner;  // that program's name
};
// `claimed`, when given, gets those folders (a vendor folder that two programs name alike
// and whose folders were looked at one by one is none of them).
std::vector<LeftoverCandidate> find_leftovers(const SystemFolders& folders, const LeftoverQuery& query,
                                              std::vector<ClaimedLeftover>* claimed = nullptr);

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
  uint64_t bytes = 0;
  uint64_t files = 0;
  uint64_t failed = 0;
  bool ok = false;
  std::optional<std::string> code;
};
json leftover_delete_result_json(const LeftoverDeleteResult& r);

// Deletes each requested folder permanently, one outcome each: only a folder the user was
// shown, still the same folder (by identity), that the program's search would still offer
// now (its keyword, no other program's claim, no installed program inside it), and only
// after the deletion guard. Another search is not run: a slower one would miss folders.
std::vector<LeftoverDeleteResult> delete_leftover_paths(const SystemFolders& folders, const LeftoverQuery& query,
                                                        const ShownLeftovers& shown,
                                                        const std::vector<std::string>& paths);

}  // namespace velundra
