#include "software/leftovers.hpp"

#include <algorithm>
#include <iterator>
#include <set>

#include "app/delete_guard.hpp"
#include "app/folder_contents.hpp"
#include "app/folder_chain.hpp"
#include "app/folder_read_ahead.hpp"
#include "app/job_pool.hpp"
#include "app/runtime.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/platform.hpp"
#include "software/folder_uses.hpp"
#include "software/uninstalled.hpp"

namespace velundra {
namespace {

constexpr uint32_t kMaxDepth = 24;
constexpr uint64_t kMaxFiles = 299999;
constexpr size_t kMaxCandidates = 40;
constexpr auto kSearchBudget = std::chrono::seconds(10);

// Where a folder stands: at the top of a data root, or inside a folder there.
enum class Depth { Top, Inside };

// A folder for the search: the folder attribute, no symbolic link or junction, and not
// kept in the cloud.
bool is_plain_folder(const platform::FileInfo& info) { return FolderReadAhead::walked(info); }

template <class F>
void for_each_entry(const std::string& folder, F visit) {
  auto dir = platform::fs().open_dir(folder);
  if (!dir.ok()) return;
  platform::DirEntry e;
  while ((*dir)->next(e) == platform::DirReader::Next::Entry) {
    if (!visit(e)) return;
  }
}

// Adds the files below `path` to `size`, as folder_size_bounded describes, down to
// `maxDepth` levels below the start when one is given. Depth first, pre-order, each folder
// opened relative to the folder it was listed in (never by its path again, so a folder
// swapped for a link is not entered and no path is too long), its listing read ahead.
void measure_below(const std::string& path, std::chrono::steady_clock::time_point deadline,
                   std::optional<uint32_t> maxDepth, FolderSize& size) {
  if (size.truncated) return;
  FolderReadAhead ahead(reader_thread_count(), FolderReadAhead::Order::DepthFirst, maxDepth);
  struct Frame {
    FolderReadAhead::FolderRef folder;
    FolderReadAhead::Listing* listing = nullptr;
    size_t next = 0;
    size_t sub = 0;
  };
  std::vector<Frame> frames;
  // The limits are tested as each folder is entered; a folder past the depth limit is not
  // read at all (an empty reference).
  auto enter = [&](FolderReadAhead::FolderRef folder) {
    if (!folder || stop_requested() || platform::clock().monotonic() > deadline || size.files > kMaxFiles) {
      size.truncated = true;
      return false;
    }
    FolderReadAhead::Listing& listing = ahead.take(folder);
    frames.push_back({std::move(folder), &listing, 0, 0});
    return true;
  };
  if (!enter(ahead.add_root(path))) return;
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.next == top.listing->entries.size()) {
      ahead.release(top.folder);
      frames.pop_back();
      continue;
    }
    const platform::DirEntry& e = top.listing->entries[top.next++];
    // The listing reports each entry's own attributes; a link is never followed.
    if (e.info.is_reparse()) {
      if (FolderReadAhead::walked(e.info)) ++top.sub;  // a folder that is a reparse point of another kind
      continue;
    }
    if (FolderReadAhead::in_cloud(e.info)) continue;  // not entered: its files are not here
    if (e.info.is_dir()) {
      if (!enter(top.listing->subfolders[top.sub++])) return;
      continue;
    }
    size.bytes += e.info.size;
    size.files += 1;
  }
}

// What a delete freed and what it could not do.
struct DeleteCount {
  uint64_t bytes = 0;   // what the files it deleted took on disk
  uint64_t files = 0;   // the files it deleted (links are removed, not counted)
  uint64_t failed = 0;  // listings, file deletions and folder removals that failed
};

// Deletes what the open folder lists: its files (and links, never followed) through the
// folder, each only while it is still the file listed; its plain folders are left to the
// walk.
void delete_listed(platform::OpenFolder& folder, std::vector<std::string>& subfolders, DeleteCount& c) {
  auto reader = folder.list();
  if (!reader.ok()) {
    ++c.failed;
    return;
  }
  std::vector<platform::DirEntry> entries;
  platform::DirEntry e;
  platform::DirReader::Next step;
  while ((step = (*reader)->next(e)) == platform::DirReader::Next::Entry) entries.push_back(std::move(e));
  if (step == platform::DirReader::Next::Error) ++c.failed;
  reader->reset();
  for (const platform::DirEntry& entry : entries) {
    if (FolderReadAhead::walked(entry.info)) {
      subfolders.push_back(entry.name);
      continue;
    }
    // A folder kept in the cloud is neither entered nor removed: removing it would remove
    // what it holds there.
    if (FolderReadAhead::in_cloud(entry.info)) {
      ++c.failed;
      continue;
    }
    // What it takes on disk, as the search counted it: a sparse file frees nothing.
    const uint64_t onDisk = entry.info.is_reparse() ? 0 : measured_bytes(folder, entry);
    if (folder.delete_child_file(entry.name, &entry).ok()) {
      if (!entry.info.is_reparse()) {
        c.bytes += onDisk;
        c.files += 1;
      }
      continue;
    }
    // A link to a folder is removed as a folder is, itself and never what it points to.
    if (entry.info.is_reparse() && entry.info.is_dir() && folder.remove_child_dir(entry.name).ok()) continue;
    ++c.failed;
  }
}

// Deletes the tree below and including `path`: each folder opened relative to the one
// above it without following a link (FolderChain), so a chain deeper than any path the
// system takes is deleted to its end and a folder swapped for a link is not entered; its
// files deleted through it, then its folders removed once emptied, deepest first.
DeleteCount delete_tree(const std::string& path) {
  DeleteCount c;
  auto& fs = platform::fs();
  {
    auto root = fs.open_folder(path);
    if (!root.ok()) {
      ++c.failed;
    } else {
      FolderChain chain(std::move(*root));
      struct Level {
        std::string name;  // in the folder above
        std::vector<std::string> subfolders;
        size_t next = 0;
      };
      std::vector<Level> levels(1);
      const auto visit = [&](Level& level) {
        auto folder = chain.deepest();
        if (!folder.ok()) {
          ++c.failed;
          return;
        }
        delete_listed(**folder, level.subfolders, c);
      };
      visit(levels.back());
      while (!levels.empty()) {
        Level& top = levels.back();
        if (top.next < top.subfolders.size()) {
          std::string name = top.subfolders[top.next++];
          if (!chain.enter(name).ok()) {
            ++c.failed;  // not listed, so not emptied: its removal fails too
            ++c.failed;
            continue;
          }
          levels.push_back(Level{std::move(name), {}, 0});
          visit(levels.back());
          continue;
        }
        const std::string done = std::move(top.name);
        levels.pop_back();
        if (levels.empty()) break;
        chain.leave();
        auto parent = chain.deepest();
        if (!parent.ok() || !(*parent)->remove_child_dir(done).ok()) ++c.failed;
      }
    }
  }
  // The folder itself, once nothing holds it open.
  if (!fs.remove_empty_dir(path).ok()) ++c.failed;
  return c;
}

std::vector<std::string> allowed_leftover_roots(const SystemFolders& folders) {
  std::vector<std::string> roots;
  for (auto& r : leftover_roots(folders)) roots.push_back(std::move(r.path));
  return roots;
}

// The folders that are the system's whatever a program is called: the packaged apps'
// folders (each app's own folder inside them may still be its leftover).
bool is_system_packages(const SystemFolders& folders, const std::string& path) {
  const std::string key = winpath::path_key(path);
  for (const std::string* root : {&folders.programData, &folders.localAppData}) {
    if (usable_root(*root) && key == winpath::path_key(winpath::join(*root, "Packages"))) return true;
  }
  return false;
}

// The map a query is judged by, and the program searched in it.
struct Judge {
  std::shared_ptr<const ProgramMap> map;
  const MappedProgram* self = nullptr;
  bool uninstalled = false;
};

// The query's map; for a query without one, a map of its program and its others.
Judge judge_of(const SystemFolders& folders, const LeftoverQuery& query) {
  Judge j;
  j.uninstalled = query.uninstalled;
  if (query.map) {
    j.map = query.map;
    j.self = j.map->find(query.id);
    return j;
  }
  const auto usable = [&](const std::optional<std::string>& folder) {
    std::vector<std::string> out;
    if (folder && winpath::is_absolute(*folder) && !is_shared_place(folders, *folder)) out.push_back(*folder);
    return out;
  };
  constexpr const char* kSelf = "\x01searched";
  std::vector<MappedProgram> programs;
  MappedProgram self{kSelf, {}, {}, !query.uninstalled, usable(query.installLocation), {}, query.keywords};
  programs.push_back(std::move(self));
  for (size_t i = 0; i < query.others.size(); ++i) {
    const LeftoverOwner& o = query.others[i];
    std::vector<std::string> installs = o.installFolders.empty() ? usable(o.installLocation) : o.installFolders;
    programs.push_back({"\x01other" + std::to_string(i), o.name, {}, true, std::move(installs), {}, o.keywords});
  }
  j.map = std::make_shared<const ProgramMap>(std::move(programs));
  j.self = j.map->find(kSelf);
  return j;
}

// The verdict on one folder: offered, or why not. `owner` is the program it is left to.
struct Verdict {
  bool offered = false;
  const MappedProgram* owner = nullptr;
  bool tie = false;               // it names the owner as plainly as this program
  Naming ours = Naming::None;     // how plainly it names this program
  // No other listed program has any claim on it or on a folder in it, not even by a
  // vendor's word: it is no vendor's folder.
  bool alone = false;
  // Its name joins a word of this program to another listed program's: it is that one's,
  // and nothing inside it is looked at for this program.
  bool othersName = false;
};

Depth depth_of(const std::vector<std::string>& allowed, const std::string& path) {
  const std::string up = winpath::path_key(winpath::parent(path));
  const bool top = std::any_of(allowed.begin(), allowed.end(), [&](const std::string& r) {
    return usable_root(r) && winpath::path_key(r) == up;
  });
  return top ? Depth::Top : Depth::Inside;
}

// How plainly the name names the searched program. A name of common words only (no
// keyword of its own) names a folder of exactly that name, and never one at the top of a
// data root, whatever else the program registers: "Temp" is not Local\Temp's program.
Naming our_naming(const ProgramKeywords& k, const FolderName& name, Depth depth) {
  return depth == Depth::Top ? naming_at_top(name, k) : naming(name, k);
}

// The first other program that the folder is left to: one whose install folder is, holds
// or lies in it (this program's own live install too); one its name names as its own, or
// at least as plainly as it names this program (a vendor's folder named by the publisher of
// both is neither's).
struct Owner {
  const MappedProgram* program = nullptr;
  bool tie = false;
};
Owner owner_of_folder(const Judge& j, const std::string& path, Naming ours) {
  if (!j.uninstalled && j.self) {
    for (const std::string& own : j.self->installFolders) {
      const std::string k = winpath::path_key(own);
      const std::string key = winpath::path_key(path);
      if (k == key || winpath::key_strictly_inside(k, key) || winpath::key_strictly_inside(key, k)) {
        return {j.self, false};
      }
    }
  }
  for (const Claim& c : j.map->claims(path, j.self ? std::string_view(j.self->id) : std::string_view())) {
    if (c.why != Claim::Why::Named) return {c.program, false};
    if (c.naming == Naming::Own || c.naming >= ours) return {c.program, c.naming == ours};
  }
  return {};
}

// Another listed program that a word of the folder's name names, by a word this program
// does not have: "MinecraftPE_Netease" is the data of NetEase's program, not Minecraft
// Launcher's, though one word of it is Minecraft's.
const MappedProgram* other_in_name(const Judge& j, const FolderName& name) {
  const auto ours = [&](const std::string& w) {
    const ProgramKeywords& k = j.self->keywords;
    return std::binary_search(k.words.begin(), k.words.end(), w) || (k.wholeName && *k.wholeName == w);
  };
  for (const ProgramMap::Named& n : j.map->named_by(name)) {
    if (n.program == j.self || n.naming < Naming::Publisher) continue;
    const ProgramKeywords& k = n.program->keywords;
    const bool foreign = std::any_of(k.words.begin(), k.words.end(), [&](const std::string& w) {
      return !ours(w) && name.match(w) == FolderName::Match::Word;
    });
    if (foreign) return n.program;
  }
  return nullptr;
}

// A folder this program may have: its name names the program, no other listed program
// claims it or a folder inside it, no listed program lives in it, it is not one of the
// system's own, and the deletion would accept it (never anything inside the system's
// vendor folders).
Verdict leftover_verdict(const SystemFolders& folders, const std::vector<std::string>& allowed, const Judge& j,
                         const std::string& path, std::string_view folderName) {
  Verdict v;
  if (!j.self) return v;
  const FolderName name(folderName);
  v.ours = our_naming(j.self->keywords, name, depth_of(allowed, path));
  if (v.ours == Naming::None || is_system_packages(folders, path)) return v;
  if (const Owner o = owner_of_folder(j, path, v.ours); o.program) {
    v.owner = o.program;
    v.tie = o.tie;
    return v;
  }
  if (const MappedProgram* other = other_in_name(j, name)) {
    v.owner = other;
    v.othersName = true;
    return v;
  }
  DeleteCheck check{path, allowed, false, false};
  check.refuseVendorContents = true;
  if (!check_delete_target(folders, check).ok()) return v;
  const std::string_view self = j.self->id;
  // Against the folder itself, another program's install or registered file; against a
  // folder in it, also a name that names another program by a vendor's word or more (企业微信
  // is not 微信's by the two characters inside its name, "Contoso Writer" not Contoso
  // Painter's by the maker's word beside its own).
  const auto alone = [&](const std::string& p, bool inner) {
    const std::vector<Claim> others = j.map->claims(p, self);
    return std::none_of(others.begin(), others.end(), [&](const Claim& c) {
      return c.why != Claim::Why::Named || (inner && c.naming >= Naming::Publisher);
    });
  };
  v.alone = alone(path, false);
  // A folder that holds another program's folder (its data, by its name) is not this
  // program's to take whole.
  for_each_entry(path, [&](const platform::DirEntry& e) {
    if (!is_plain_folder(e.info)) return true;
    const FolderName inner(e.name);
    const std::string innerPath = winpath::join(path, e.name);
    const Owner o = owner_of_folder(j, innerPath, our_naming(j.self->keywords, inner, Depth::Inside));
    if (o.program && o.program != j.self) {
      v.owner = o.program;
      return false;
    }
    if (v.alone && !alone(innerPath, true)) v.alone = false;
    return true;
  });
  v.offered = v.owner == nullptr;
  return v;
}

// The profiles of the machine's other accounts: those the registry names and the folders
// of the Users folder beside this account's, but the shared ones.
std::vector<std::string> other_profiles(const SystemFolders& folders) {
  std::vector<std::string> out;
  std::set<std::string> seen = {winpath::path_key(folders.userProfile)};
  const auto add = [&](const std::string& p) {
    if (seen.insert(winpath::path_key(p)).second) out.push_back(p);
  };
  for (const std::string& p : folders.user.otherProfiles) add(p);
  const std::string users = winpath::parent(winpath::normalize_path(folders.userProfile));
  for_each_entry(users, [&](const platform::DirEntry& e) {
    const std::string lower = to_lower(e.name);
    if (is_plain_folder(e.info) && lower != "public" && lower != "default" && lower != "default user" &&
        lower != "all users") {
      add(winpath::join(users, e.name));
    }
    return true;
  });
  return out;
}

// The account that still has the program installed in its own profile (a folder of its
// per-user programs folder named by the program's own word, or holding one of its
// executables); empty when none has.
std::string other_account_install(const SystemFolders& folders, const MappedProgram& self) {
  for (const std::string& profile : other_profiles(folders)) {
    const std::string programs = winpath::join(profile, "AppData\\Local\\Programs");
    bool found = false;
    for_each_entry(programs, [&](const platform::DirEntry& e) {
      if (!is_plain_folder(e.info)) return true;
      found = naming(FolderName(e.name), self.keywords) == Naming::Own;
      if (!found && !self.executables.empty()) {
        for_each_entry(winpath::join(programs, e.name), [&](const platform::DirEntry& f) {
          found = !f.info.is_dir() && std::any_of(self.executables.begin(), self.executables.end(),
                                                  [&](const std::string& x) { return winpath::same_path(x, f.name); });
          return !found;
        });
      }
      return !found;
    });
    if (found) return winpath::file_name(profile);
  }
  return {};
}

// Every candidate of the program, largest first, before the cut to the 40 shown.
std::vector<LeftoverCandidate> search_leftovers(const SystemFolders& folders, const LeftoverQuery& query,
                                                std::vector<ClaimedLeftover>* claimed,
                                                std::vector<UnofferedFolder>* unoffered) {
  std::vector<LeftoverCandidate> found;
  const Judge j = judge_of(folders, query);
  if (!j.self || j.self->keywords.empty()) return found;
  const std::vector<std::string> allowed = allowed_leftover_roots(folders);
  auto& clock = platform::clock();
  const std::chrono::steady_clock::time_point deadline = clock.monotonic() + kSearchBudget;
  bool expired = false;
  // A folder that names this program as its own and is left to another program is told,
  // unless the two name it alike and the folders inside it are looked at instead.
  // Another account that has the program in its own profile uses what it keeps in the
  // shared places: none of it is a leftover.
  const std::string otherAccount = other_account_install(folders, *j.self);
  const auto verdict = [&](const std::string& path, std::string_view folderName, bool lookedInside) {
    Verdict v = leftover_verdict(folders, allowed, j, path, folderName);
    if (claimed && v.owner && v.owner != j.self && v.ours == Naming::Own && !(v.tie && lookedInside)) {
      claimed->push_back({lossy_utf8(path), v.owner->name});
    } else if (unoffered && !v.offered && v.ours >= Naming::Publisher && unoffered->size() < kMaxCandidates) {
      // Named like it and left out: the user hears of it, and why.
      std::string why = v.owner == j.self ? "它就是这个软件还装着的文件夹，没有列出。"
                        : v.owner && v.ours == Naming::Publisher
                            ? "这是厂商共用的文件夹，同一厂商的「" + v.owner->name + "」也可能在用，没有整个列出。"
                        : v.owner ? "它的名字也像「" + v.owner->name + "」的，可能是那个软件在用，没有列出。"
                        : lookedInside    ? "它是几个软件或系统共用的文件夹，只看了里面的文件夹，没有整个列出。"
                                          : "它是系统或几个软件共用的文件夹，删了可能影响别的软件，没有列出。";
      unoffered->push_back({lossy_utf8(path), std::move(why)});
    }
    if (v.offered && !otherAccount.empty() && winpath::is_strictly_inside(path, folders.programData)) {
      v.offered = false;
      v.othersName = true;  // the account's, whatever lies inside
      if (claimed) claimed->push_back({lossy_utf8(path), "账户 " + otherAccount + " 里装着的" + j.self->name});
    }
    return v;
  };
  // What uses a folder now, read once for the whole search.
  const FolderUses uses = FolderUses::read_now(folders, j.map.get(), j.self->id);
  ContentLimits limits;
  limits.deadline = deadline;
  // A folder is pre-ticked only on strong evidence: its program is gone (while it is
  // installed what the search finds may still be in use), it lies directly inside a root,
  // a word of the program's own names it, no other listed program has any claim on it or
  // on a folder in it, nothing uses it now, and it was read to its end and holds nothing
  // but what the program makes again by itself. Every other candidate says why it is left
  // to the user, what is inside it first.
  const auto consider = [&](const std::string& path, const std::string& scope, bool top, const Verdict& v) {
    const FolderContents contents = read_folder_contents(path, limits);
    // Empty files and folders alone are nothing to offer; a read cut short may have missed
    // what is there, and is offered for the user to judge.
    if (contents.length == 0 && contents.complete) return;
    const std::vector<FolderUse> used = uses.uses_of(path);
    const bool strong = top && j.uninstalled && v.ours == Naming::Own && v.alone && used.empty() &&
                        contents.only_programs_own();
    LeftoverCandidate c = make_leftover_candidate(path, scope, contents, strong);
    c.usersThings = describe_users_things(contents);
    for (const FolderUse& u : used) c.uses.push_back(u.reason);
    const std::string inside = users_things_reason(contents);
    // In use and holding the user's things: both are said.
    c.reason = !used.empty() && !inside.empty() ? FolderUses::reason(used) + "；" + inside + "。"
               : !used.empty()           ? FolderUses::reason(used) + "，删了会影响正在用它的软件，请你确认。"
               : !inside.empty()       ? inside + "。"
               : !j.uninstalled        ? "这个软件还装着，文件夹里的东西可能还在用，请你确认。"
               : v.ours != Naming::Own ? "文件夹名只有厂商的名字或一部分像这个软件，不一定是它的，请你确认。"
               : !top                  ? "它在一个共用的文件夹里面，请你确认。"
               : !v.alone              ? "文件夹的名字或里面的文件夹也像别的已装软件的，请你确认。"
                                       : "文件夹名是这个软件自己的名字，里面只有它自己会再生成的缓存、日志和程序文件，别的软件都不用它。";
    found.push_back(std::move(c));
  };
  for (const LeftoverRoot& root : leftover_roots(folders)) {
    if (expired) break;
    for_each_entry(root.path, [&](const platform::DirEntry& e) {
      if (stop_requested() || clock.monotonic() > deadline) {
        expired = true;
        return false;
      }
      if (!is_plain_folder(e.info)) return true;
      const std::string path = winpath::join(root.path, e.name);
      const Verdict v = verdict(path, e.name, true);
      if (v.offered) {
        consider(path, root.scope, true, v);
        return true;
      }
      if (v.othersName) return true;
      // A folder without a keyword, or one this program may not take whole (a vendor
      // folder that other listed programs share): the folders inside it are looked at.
      for_each_entry(path, [&](const platform::DirEntry& child) {
        if (stop_requested() || clock.monotonic() > deadline) return false;
        if (!is_plain_folder(child.info)) return true;
        const std::string childPath = winpath::join(path, child.name);
        if (const Verdict inner = verdict(childPath, child.name, false); inner.offered) {
          consider(childPath, root.scope, false, inner);
        }
        return true;
      });
      return true;
    });
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.bytes > b.bytes; });
  return found;
}

// The guard's accepted path when it is a folder the user was shown, still the one shown,
// and one the program's search would still offer; whatever the user sends, no other
// folder is deleted.
AppResult<std::string> offered_now(const SystemFolders& folders, const std::vector<std::string>& allowed,
                                   const Judge& j, const ShownLeftovers& shown, const std::string& path) {
  const auto refuse = [] { return err("not_a_leftover", "这个文件夹不是这个软件的残留，没有删除。"); };
  const std::string key = winpath::path_key(path);
  const auto it = std::find_if(shown.folders.begin(), shown.folders.end(),
                               [&](const ShownLeftover& s) { return s.key == key; });
  if (it == shown.folders.end()) return refuse();
  // Another folder put in the place of the one shown is not taken.
  auto now = platform::fs().identify_no_follow(path);
  if (!now.ok() || !(now->id == it->id)) return refuse();
  // Judged again by the name it has on the disk, whatever the spelling of the request.
  if (!leftover_verdict(folders, allowed, j, it->path, winpath::file_name(it->path)).offered) return refuse();
  return path;
}

}  // namespace

void folder_size_bounded(const std::string& path, std::chrono::steady_clock::time_point deadline, FolderSize& size,
                         uint32_t depth) {
  if (depth > kMaxDepth) {
    size.truncated = true;
    return;
  }
  measure_below(path, deadline, kMaxDepth - depth, size);
}

std::vector<LeftoverRoot> leftover_roots(const SystemFolders& f) {
  return {
      {"local", f.localAppData},
      {"roaming", f.roamingAppData},
      {"localLow", winpath::join(winpath::join(f.localAppData, ".."), "LocalLow")},
      {"programData", f.programData},
  };
}

LeftoverCandidate make_leftover_candidate(const std::string& path, const std::string& scope, const FolderSize& size,
                                          bool defaultSelected) {
  return {lossy_utf8(path), scope, size.bytes, size.files, size.truncated, defaultSelected};
}

LeftoverCandidate make_leftover_candidate(const std::string& path, const std::string& scope,
                                          const FolderContents& contents, bool defaultSelected) {
  LeftoverCandidate c = make_leftover_candidate(path, scope, FolderSize{contents.bytes, contents.files, !contents.complete},
                                                defaultSelected);
  c.shownPath = lossy_utf8(winpath::normalize_path(path));
  return c;
}

json leftover_candidate_json(const LeftoverCandidate& c) {
  json o = json::object();
  o["path"] = c.path;
  o["scope"] = c.scope;
  o["bytes"] = c.bytes;
  o["files"] = c.files;
  o["truncated"] = c.truncated;
  o["defaultSelected"] = c.defaultSelected;
  o["reason"] = c.reason;
  o["shownPath"] = c.shownPath.empty() ? c.path : c.shownPath;
  o["usersThings"] = c.usersThings;
  o["uses"] = c.uses;
  return o;
}

AppResult<LeftoverQuery> leftover_query(std::shared_ptr<const ProgramMap> map, const std::string& appId) {
  const MappedProgram* program = map ? map->find(appId) : nullptr;
  if (!program) return err("app_not_found", "这个软件已经不在清单里了，请重新扫描一次。");
  LeftoverQuery q;
  q.keywords = program->keywords;
  q.uninstalled = !program->installed;
  q.map = std::move(map);
  q.id = appId;
  return q;
}

AppResult<LeftoverQuery> leftover_query(const SoftwareInventory& inventory, const std::string& appId) {
  return leftover_query(std::make_shared<const ProgramMap>(build_program_map(system_folders(), inventory, {})), appId);
}

std::vector<LeftoverCandidate> find_leftovers(const SystemFolders& folders, const LeftoverQuery& query,
                                              std::vector<ClaimedLeftover>* claimed,
                                              std::vector<UnofferedFolder>* unoffered) {
  std::vector<LeftoverCandidate> found = search_leftovers(folders, query, claimed, unoffered);
  if (found.size() > kMaxCandidates) found.resize(kMaxCandidates);
  return found;
}

json leftover_delete_result_json(const LeftoverDeleteResult& r) {
  json o = json::object();
  o["path"] = r.path;
  o["bytes"] = r.bytes;
  o["files"] = r.files;
  o["failed"] = r.failed;
  o["ok"] = r.ok;
  o["code"] = or_null(r.code);
  return o;
}

ShownLeftovers shown_leftovers(const std::vector<LeftoverCandidate>& candidates) {
  ShownLeftovers shown;
  for (const LeftoverCandidate& c : candidates) {
    auto identity = platform::fs().identify_no_follow(c.path);
    if (identity.ok()) shown.folders.push_back({c.path, winpath::path_key(c.path), identity->id});
  }
  return shown;
}

std::vector<LeftoverDeleteResult> delete_leftover_paths(const SystemFolders& folders, const LeftoverQuery& query,
                                                        const ShownLeftovers& shown,
                                                        const std::vector<std::string>& paths) {
  const std::vector<std::string> roots = allowed_leftover_roots(folders);
  const Judge j = judge_of(folders, query);
  std::vector<LeftoverDeleteResult> out;
  for (const std::string& requested : paths) {
    LeftoverDeleteResult r;
    r.path = requested;
    auto info = platform::fs().stat(requested, false);
    if (!info.ok()) {
      r.code = "not_found";
      out.push_back(std::move(r));
      continue;
    }
    // A folder that holds a protected folder (the roaming Microsoft\Windows with its
    // Start Menu) is refused as a whole, and so is anything inside the vendor folders.
    DeleteCheck check{requested, roots, info->is_reparse(), false};
    check.refuseVendorContents = true;
    auto accepted = check_delete_target(folders, check);
    if (accepted.ok()) accepted = offered_now(folders, roots, j, shown, *accepted);
    if (!accepted.ok()) {
      r.code = accepted.error().code;
      out.push_back(std::move(r));
      continue;
    }
    r.path = *accepted;
    const DeleteCount done = delete_tree(r.path);
    r.bytes = done.bytes;
    r.files = done.files;
    r.failed = done.failed;
    r.ok = r.failed == 0;
    if (!r.ok) r.code = "partial";
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace velundra
