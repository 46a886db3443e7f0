#include "software/leftovers.hpp"

#include <algorithm>
#include <iterator>
#include <set>

#include "app/delete_guard.hpp"
#include "app/folder_read_ahead.hpp"
#include "app/job_pool.hpp"
#include "app/runtime.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/platform.hpp"

namespace velundra {
namespace {

constexpr uint32_t kMaxDepth = 24;
constexpr uint64_t kMaxFiles = 299999;
constexpr size_t kMaxCandidates = 40;
constexpr auto kSearchBudget = std::chrono::seconds(10);
constexpr auto kDeleteMeasureBudget = std::chrono::seconds(20);

constexpr const char* kNameStopWords[] = {
    "microsoft",   "corporation",  "corp",       "inc",     "ltd",     "limited", "co",           "gmbh",
    "software",    "technologies", "technology", "the",     "and",     "for",     "with",         "setup",
    "installer",   "update",       "updater",    "client",  "version", "edition", "professional", "premium",
    "standard",    "free",         "trial",      "x86",     "x64",     "win32",   "win64",        "app",
    "application", "program",      "suite",      "package",
};

// Words that say what kind of company made a program, where it sits, what kind of program
// it is or which build, or that name a common kind of folder, never which program it is:
// "Alibaba (China) Network Technology Co.,Ltd." must not make the folder "Thunder Network"
// a leftover of its program, "Python 3.12 (64-bit)" every folder with "bit" in its name, nor
// "Windows SDK AddOn" the local Microsoft\Windows folder. They are never keywords either.
constexpr const char* kGenericWords[] = {
    // legal forms and kinds of company
    "llc", "plc", "pty", "incorporated", "company", "group", "holdings", "holding", "international",
    // lines of business
    "net", "network", "networks", "networking", "information", "internet", "online", "systems", "solutions",
    "services", "digital", "computer", "computing", "electronics", "semiconductor", "communications",
    "communication", "media", "interactive", "entertainment", "studio", "studios", "game", "games", "labs", "soft",
    "tech", "science", "research", "development", "developers", "community", "foundation", "team",
    // places
    "china", "beijing", "shanghai", "shenzhen", "guangzhou", "hangzhou", "chengdu", "nanjing", "wuhan",
    "xiamen", "zhuhai", "tianjin", "suzhou", "hong", "kong", "taiwan", "asia", "pacific", "america", "europe",
    "global",
    // editions and builds
    "pro", "plus", "lite", "ultimate", "enterprise", "portable", "beta", "bit", "amd64", "arm64",
    // kinds of program
    "tool", "tools", "utility", "utilities", "player", "reader", "viewer", "editor", "manager", "browser",
    "launcher", "helper", "service", "assistant", "center", "centre", "driver", "drivers", "runtime", "framework",
    "library", "plugin", "plugins", "addon", "extension", "apps", "programs", "desktop", "mobile", "cloud",
    "office", "audio", "video", "music", "photo", "image", "updates", "install", "uninstall", "uninstaller",
    // common kinds of folder
    "windows", "system", "common", "shared", "files", "data", "cache", "caches", "temp", "user", "users",
    "local", "roaming", "config", "settings", "logs", "backup", "profile", "profiles", "default",
    // the same in Chinese, as pieces that brackets or dots cut out of a publisher's name
    "有限公司", "有限责任公司", "股份有限公司", "公司", "集团", "科技", "网络", "软件", "信息", "技术", "中国",
    "北京", "上海", "深圳", "广州", "杭州", "成都", "南京", "武汉", "厦门", "珠海", "天津", "苏州", "香港",
};

bool is_cjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x3005 && c <= 0x3007) || (c >= 0x3021 && c <= 0x3029) ||
         (c >= 0x3038 && c <= 0x303B) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3100 && c <= 0x318F) ||
         (c >= 0x31A0 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xA960 && c <= 0xA97F) || (c >= 0xAC00 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF66 && c <= 0xFFDC) || (c >= 0x20000 && c <= 0x323AF);
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

std::string lower_code_point(char32_t c) {
  std::string one;
  append_utf8(one, c);
  return to_lower(one);
}

bool is_upper(char32_t c) {
  std::string one;
  append_utf8(one, c);
  return to_lower(one) != one;
}

// One run of letters and digits of a folder name, lower-cased, with the places where a
// keyword may begin and end.
struct NameToken {
  std::string lower;
  std::vector<size_t> starts;  // byte offsets in `lower` where a word begins
  std::vector<size_t> ends;    // byte offsets where a word ends (never at a camel hump)
  std::vector<std::string> cjkRuns;
};

NameToken make_token(const std::vector<char32_t>& cps) {
  NameToken t;
  t.starts.push_back(0);
  std::string run;
  for (size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (i > 0) {
      const char32_t p = cps[i - 1];
      const bool hard = is_digit(p) != is_digit(c) || is_cjk(p) != is_cjk(c);
      const bool hump = !hard && !is_digit(p) && !is_cjk(p) && !is_upper(p) && is_upper(c);
      if (hard) t.ends.push_back(t.lower.size());
      if (hard || hump) t.starts.push_back(t.lower.size());
      if (is_cjk(p) && !is_cjk(c)) {
        t.cjkRuns.push_back(std::move(run));
        run.clear();
      }
    }
    const std::string l = lower_code_point(c);
    t.lower += l;
    if (is_cjk(c)) run += l;
  }
  t.ends.push_back(t.lower.size());
  if (!run.empty()) t.cjkRuns.push_back(std::move(run));
  return t;
}

std::vector<NameToken> name_tokens(std::string_view name) {
  std::vector<NameToken> out;
  std::vector<char32_t> piece;
  for (char32_t c : code_points(name)) {
    if (is_unicode_alphanumeric(c)) {
      piece.push_back(c);
    } else if (!piece.empty()) {
      out.push_back(make_token(piece));
      piece.clear();
    }
  }
  if (!piece.empty()) out.push_back(make_token(piece));
  return out;
}

bool all_cjk(std::string_view keyword) {
  const std::vector<char32_t> cps = code_points(keyword);
  return !cps.empty() && std::all_of(cps.begin(), cps.end(), is_cjk);
}

// How a keyword names a folder: not at all, only standing inside a run of CJK characters,
// or as a word (or as the whole name).
enum class Match { None, InsideCjk, Word };

Match token_match(const NameToken& t, const std::string& keyword) {
  for (size_t s : t.starts) {
    const size_t e = s + keyword.size();
    if (e <= t.lower.size() && std::binary_search(t.ends.begin(), t.ends.end(), e) &&
        t.lower.compare(s, keyword.size(), keyword) == 0) {
      return Match::Word;
    }
  }
  if (all_cjk(keyword) &&
      std::any_of(t.cjkRuns.begin(), t.cjkRuns.end(), [&](const std::string& r) { return contains(r, keyword); })) {
    return Match::InsideCjk;
  }
  return Match::None;
}

// A folder name made ready for the keyword tests of many programs.
struct PreparedName {
  std::string whole;  // trimmed and lower-cased
  std::vector<NameToken> tokens;
};

PreparedName prepare_name(std::string_view name) { return {to_lower(trim(name)), name_tokens(name)}; }

Match word_match(const PreparedName& n, const std::vector<std::string>& keywords) {
  Match best = Match::None;
  for (const std::string& k : keywords) {
    if (k.empty()) continue;
    if (k == n.whole) return Match::Word;
    for (const NameToken& t : n.tokens) best = std::max(best, token_match(t, k));
    if (best == Match::Word) return best;
  }
  return best;
}

Match keyword_match(const PreparedName& n, const ProgramKeywords& k) {
  if (k.wholeName && *k.wholeName == n.whole) return Match::Word;
  return word_match(n, k.words);
}

// How plainly a folder name names a program, weakest first: not at all; a keyword only
// inside a run of CJK characters; a word of the publisher's alone; some of the name's own
// keywords (those the publisher does not share; all of the name's when it shares every
// one); every one of them. Within a level, more of the name's own keywords weigh more.
struct Strength {
  int level = 0;
  size_t words = 0;
  auto operator<=>(const Strength&) const = default;
  bool none() const { return level == 0; }
};

// Where a folder stands: at the top of a data root, or inside a folder there.
enum class Depth { Top, Inside };

Strength strength(const PreparedName& n, const ProgramKeywords& k, Depth depth) {
  // A name of common words only (no keyword of its own) names a folder of exactly that
  // name, and never one at the top of a data root: "Temp" is not Local\Temp's program.
  if (k.wholeName && *k.wholeName == n.whole) return depth == Depth::Inside ? Strength{4, 1} : Strength{};
  std::vector<std::string> own;
  std::set_difference(k.nameWords.begin(), k.nameWords.end(), k.publisherWords.begin(), k.publisherWords.end(),
                      std::back_inserter(own));
  if (own.empty()) own = k.nameWords;
  size_t named = 0;
  Match best = Match::None;
  for (const std::string& w : own) {
    const Match m = word_match(n, {w});
    if (m == Match::Word) ++named;
    best = std::max(best, m);
  }
  if (named > 0) return {named == own.size() ? 4 : 3, named};
  for (const std::string& w : k.words) {
    if (std::find(own.begin(), own.end(), w) != own.end()) continue;
    best = std::max(best, word_match(n, {w}));
  }
  if (best == Match::Word) return {2, 0};
  if (best == Match::InsideCjk) return {1, 0};
  return {};
}

bool is_stop_word(const std::string& w) {
  const auto same = [&](const char* s) { return w == s; };
  return std::any_of(std::begin(kNameStopWords), std::end(kNameStopWords), same) ||
         std::any_of(std::begin(kGenericWords), std::end(kGenericWords), same);
}

// A folder for the search: the folder attribute, and no symbolic link or junction.
bool is_plain_folder(const platform::FileInfo& info) { return info.is_dir() && !info.is_name_surrogate(); }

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
    if (e.info.is_dir()) {
      if (!enter(top.listing->subfolders[top.sub++])) return;
      continue;
    }
    size.bytes += e.info.size;
    size.files += 1;
  }
}

FolderSize measure(const std::string& path, std::chrono::steady_clock::time_point deadline) {
  FolderSize size;
  folder_size_bounded(path, deadline, size, 0);
  return size;
}

// What a delete of the folder will take: every level below it, as the delete goes.
FolderSize measure_for_delete(const std::string& path, std::chrono::steady_clock::time_point deadline) {
  FolderSize size;
  measure_below(path, deadline, std::nullopt, size);
  return size;
}

// Deletes the tree below and including `path`, files first, then folders deepest first.
// Returns the number of listings, deletions and removals that failed.
uint64_t delete_tree(const std::string& path) {
  auto& fs = platform::fs();
  uint64_t failed = 0;
  std::vector<std::string> stack{path};
  std::vector<std::string> visited;
  while (!stack.empty()) {
    std::string folder = std::move(stack.back());
    stack.pop_back();
    visited.push_back(folder);
    auto dir = fs.open_dir(folder);
    if (!dir.ok()) {
      ++failed;
      continue;
    }
    platform::DirEntry e;
    for (;;) {
      const auto step = (*dir)->next(e);
      if (step == platform::DirReader::Next::End) break;
      if (step == platform::DirReader::Next::Error) {
        ++failed;
        break;
      }
      const std::string child = winpath::join(folder, e.name);
      auto info = fs.stat(child, false);
      if (!info.ok()) {
        ++failed;
        continue;
      }
      if (info->is_dir() && !info->is_reparse()) {
        stack.push_back(child);
      } else if (!fs.delete_file(child).ok()) {
        // A link is removed itself; what it points to is never touched.
        ++failed;
      }
    }
  }
  std::vector<std::pair<size_t, std::string>> byDepth;
  for (auto& v : visited) byDepth.emplace_back(winpath::component_count(v), std::move(v));
  std::stable_sort(byDepth.begin(), byDepth.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [depth, folder] : byDepth) {
    if (!fs.remove_empty_dir(folder).ok()) ++failed;
  }
  return failed;
}

std::vector<std::string> allowed_leftover_roots(const SystemFolders& folders) {
  std::vector<std::string> roots;
  for (auto& r : leftover_roots(folders)) roots.push_back(std::move(r.path));
  return roots;
}

// What other programs claim, with their install folders as path keys.
class OtherPrograms {
 public:
  OtherPrograms(const std::vector<LeftoverOwner>& others, const std::vector<std::string>& roots) : others_(others) {
    for (const LeftoverOwner& o : others) {
      Install in;
      // A drive root or a relative text ("C:", which an InstallLocation of C:\ becomes)
      // names no folder of the program's own.
      if (o.installLocation && winpath::is_absolute(*o.installLocation) &&
          !winpath::file_name(*o.installLocation).empty()) {
        in.key = winpath::path_key(*o.installLocation);
        // An install folder that is a leftover root, or holds one, says nothing about the
        // folders inside that root: everything there would be that program's.
        in.holdsFolders = std::none_of(roots.begin(), roots.end(), [&](const std::string& r) {
          const std::string root = winpath::path_key(r);
          return root == in.key || winpath::key_strictly_inside(root, in.key);
        });
      }
      installs_.push_back(std::move(in));
    }
  }

  // Another program's claim on the folder: its name names that program at least as
  // plainly as it names the searched one (`ours`), or it is, holds or lies inside that
  // program's install folder. So 企业微信 keeps its folder from 微信, whose keyword stands
  // only inside the name, and 微信 keeps its own; Contoso Writer keeps Local\Contoso Writer
  // from Contoso Painter, whose keyword there is only the publisher's. `tie` says that the
  // name names both alike.
  struct Claim {
    const LeftoverOwner* owner = nullptr;
    bool tie = false;
  };
  Claim claim(const std::string& path, const PreparedName& name, Strength ours) const {
    const std::string key = winpath::path_key(path);
    Claim found;
    for (size_t i = 0; i < others_.size(); ++i) {
      const Install& in = installs_[i];
      if (!in.key.empty() && (in.key == key || winpath::key_strictly_inside(in.key, key) ||
                              (in.holdsFolders && winpath::key_strictly_inside(key, in.key)))) {
        return {&others_[i], false};
      }
      // A claim is never narrowed: another program's name of common words keeps even a
      // folder at the top of a data root.
      const Strength theirs = strength(name, others_[i].keywords, Depth::Inside);
      if (theirs.none() || theirs < ours) continue;
      if (theirs > ours) return {&others_[i], false};
      if (!found.owner) found = {&others_[i], true};
    }
    return found;
  }

 private:
  struct Install {
    std::string key;  // empty: no usable install folder
    bool holdsFolders = false;
  };
  const std::vector<LeftoverOwner>& others_;
  std::vector<Install> installs_;
};

// Whose folders the search keeps off: every other program of the inventory, and the
// program's own live install, which has no keyword here, only its folder.
std::vector<LeftoverOwner> claimants(const LeftoverQuery& query) {
  std::vector<LeftoverOwner> owners = query.others;
  if (query.installLocation) owners.push_back({ProgramKeywords{}, query.installLocation});
  return owners;
}

// The verdict on one folder: offered, or why not. `owner` is the program it is left to.
struct Verdict {
  bool offered = false;
  const LeftoverOwner* owner = nullptr;
  bool tie = false;  // it names the owner and this program alike
  Strength ours;     // how plainly it names this program
};

Depth depth_of(const std::vector<std::string>& allowed, const std::string& path) {
  const std::string up = winpath::path_key(winpath::parent(path));
  const bool top = std::any_of(allowed.begin(), allowed.end(), [&](const std::string& r) {
    return usable_root(r) && winpath::path_key(r) == up;
  });
  return top ? Depth::Top : Depth::Inside;
}

// A folder this program may have: its name names the program, no other program claims it
// or any folder inside it, no installed program lives in it, and the deletion would accept
// it (never anything inside the system's vendor folders).
Verdict leftover_verdict(const SystemFolders& folders, const std::vector<std::string>& allowed,
                         const OtherPrograms& others, const ProgramKeywords& keywords, const std::string& path,
                         std::string_view folderName) {
  const PreparedName name = prepare_name(folderName);
  const Strength ours = strength(name, keywords, depth_of(allowed, path));
  Verdict v;
  v.ours = ours;
  if (ours.none()) return v;
  if (const auto c = others.claim(path, name, ours); c.owner) {
    v.owner = c.owner;
    v.tie = c.tie;
    return v;
  }
  DeleteCheck check{path, allowed, false, false};
  check.refuseVendorContents = true;
  if (!check_delete_target(folders, check).ok()) return v;
  // A folder that holds another program's folder (its data, by its name) is not this
  // program's to take whole.
  for_each_entry(path, [&](const platform::DirEntry& e) {
    if (!is_plain_folder(e.info)) return true;
    const PreparedName inner = prepare_name(e.name);
    const std::string innerPath = winpath::join(path, e.name);
    if (const auto c = others.claim(innerPath, inner, strength(inner, keywords, Depth::Inside));
        c.owner) {
      v.owner = c.owner;
      return false;
    }
    return true;
  });
  v.offered = v.owner == nullptr;
  return v;
}

bool may_be_leftover(const SystemFolders& folders, const std::vector<std::string>& allowed,
                     const OtherPrograms& others, const ProgramKeywords& keywords, const std::string& path,
                     std::string_view folderName) {
  return leftover_verdict(folders, allowed, others, keywords, path, folderName).offered;
}

// Every candidate of the program, largest first, before the cut to the 40 shown.
std::vector<LeftoverCandidate> search_leftovers(const SystemFolders& folders, const LeftoverQuery& query,
                                                std::vector<ClaimedLeftover>* claimed) {
  std::vector<LeftoverCandidate> found;
  const ProgramKeywords& keywords = query.keywords;
  if (keywords.empty()) return found;
  const std::vector<std::string> allowed = allowed_leftover_roots(folders);
  const std::vector<LeftoverOwner> owners = claimants(query);
  const OtherPrograms others(owners, allowed);
  auto& clock = platform::clock();
  const std::chrono::steady_clock::time_point deadline = clock.monotonic() + kSearchBudget;
  bool expired = false;
  // A folder that names this program by its own name and is left to another program is
  // told, unless the two name it alike and the folders inside it are looked at instead. A
  // folder that names it only by its publisher's word is the other program's alone.
  const auto offered = [&](const std::string& path, std::string_view folderName, bool lookedInside) {
    const Verdict v = leftover_verdict(folders, allowed, others, keywords, path, folderName);
    // The program's own live install (no name) is no other program.
    if (claimed && v.owner && !v.owner->name.empty() && v.ours.level >= 3 && !(v.tie && lookedInside)) {
      claimed->push_back({lossy_utf8(path), v.owner->name});
    }
    return v.offered;
  };
  // A folder is pre-ticked only when its program is gone: while it is installed, what the
  // search finds may still be in use.
  const auto consider = [&](const std::string& path, const std::string& scope, bool top) {
    const FolderSize size = measure(path, deadline);
    if (size.bytes > 0) found.push_back(make_leftover_candidate(path, scope, size, top && query.uninstalled));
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
      if (offered(path, e.name, true)) {
        consider(path, root.scope, true);
        return true;
      }
      // A folder without a keyword, or one this program may not take whole (a vendor
      // folder that other installed programs share): the folders inside it are looked at.
      for_each_entry(path, [&](const platform::DirEntry& child) {
        if (stop_requested() || clock.monotonic() > deadline) return false;
        if (!is_plain_folder(child.info)) return true;
        const std::string childPath = winpath::join(path, child.name);
        if (offered(childPath, child.name, false)) consider(childPath, root.scope, false);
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
                                   const OtherPrograms& others, const LeftoverQuery& query,
                                   const ShownLeftovers& shown, const std::string& path) {
  const auto refuse = [] { return err("not_a_leftover", "这个文件夹不是这个软件的残留，没有删除。"); };
  const std::string key = winpath::path_key(path);
  const auto it = std::find_if(shown.folders.begin(), shown.folders.end(),
                               [&](const ShownLeftover& s) { return s.key == key; });
  if (it == shown.folders.end()) return refuse();
  // Another folder put in the place of the one shown is not taken.
  auto now = platform::fs().identify_no_follow(path);
  if (!now.ok() || !(now->id == it->id)) return refuse();
  // Judged again by the name it has on the disk, whatever the spelling of the request.
  if (!may_be_leftover(folders, allowed, others, query.keywords, it->path, winpath::file_name(it->path))) {
    return refuse();
  }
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

std::vector<std::string> keyword_tokens(std::string_view text) {
  std::vector<std::string> out;
  std::string piece;
  const auto flush = [&] {
    if (piece.empty()) return;
    std::string lower = to_lower(piece);
    piece.clear();
    if (lower.size() < 3) return;
    if (std::all_of(lower.begin(), lower.end(), [](char c) { return c >= '0' && c <= '9'; })) return;
    if (is_stop_word(lower)) return;
    out.push_back(std::move(lower));
  };
  for (char32_t cp : code_points(text)) {
    if (is_unicode_alphanumeric(cp)) {
      append_utf8(piece, cp);
    } else {
      flush();
    }
  }
  flush();
  return out;
}

void collect_name_keywords(std::string_view text, std::vector<std::string>& out) {
  for (auto& k : keyword_tokens(text)) out.push_back(std::move(k));
}

ProgramKeywords program_keywords(const std::string& name, const std::optional<std::string>& publisher) {
  ProgramKeywords k;
  const auto sorted = [](std::vector<std::string>& words) {
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
  };
  collect_name_keywords(name, k.nameWords);
  if (k.nameWords.empty()) {
    std::string whole = to_lower(trim(name));
    if (!whole.empty()) k.wholeName = std::move(whole);
  }
  if (publisher) collect_name_keywords(*publisher, k.publisherWords);
  sorted(k.nameWords);
  sorted(k.publisherWords);
  k.words = k.nameWords;
  k.words.insert(k.words.end(), k.publisherWords.begin(), k.publisherWords.end());
  sorted(k.words);
  return k;
}

bool name_has_keyword(std::string_view folderName, const std::vector<std::string>& keywords) {
  return !keywords.empty() && word_match(prepare_name(folderName), keywords) != Match::None;
}

bool name_has_keyword(std::string_view folderName, const ProgramKeywords& keywords) {
  return !keywords.empty() && keyword_match(prepare_name(folderName), keywords) != Match::None;
}

LeftoverCandidate make_leftover_candidate(const std::string& path, const std::string& scope, const FolderSize& size,
                                          bool defaultSelected) {
  return {lossy_utf8(path), scope, size.bytes, size.files, size.truncated, defaultSelected};
}

json leftover_candidate_json(const LeftoverCandidate& c) {
  json o = json::object();
  o["path"] = c.path;
  o["scope"] = c.scope;
  o["bytes"] = c.bytes;
  o["files"] = c.files;
  o["truncated"] = c.truncated;
  o["defaultSelected"] = c.defaultSelected;
  return o;
}

AppResult<LeftoverQuery> leftover_query(const SoftwareInventory& inventory, const std::string& appId,
                                        const std::vector<RememberedOwner>& remembered) {
  VL_TRY(SoftwareEntry program, find_software_in(inventory, appId));
  LeftoverQuery q{program_keywords(program.name, program.publisher), {}};
  q.installLocation = program.installLocation;
  for (const SoftwareEntry& e : inventory.entries) {
    if (e.id == appId) continue;
    q.others.push_back({program_keywords(e.name, e.publisher), e.installLocation, e.name});
  }
  for (const RememberedOwner& r : remembered) {
    if (r.id != appId) q.others.push_back(r.owner);
  }
  return q;
}

std::vector<LeftoverCandidate> find_leftovers(const SystemFolders& folders, const LeftoverQuery& query,
                                              std::vector<ClaimedLeftover>* claimed) {
  std::vector<LeftoverCandidate> found = search_leftovers(folders, query, claimed);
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
  const std::vector<LeftoverOwner> owners = claimants(query);
  const OtherPrograms others(owners, roots);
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
    if (accepted.ok()) accepted = offered_now(folders, roots, others, query, shown, *accepted);
    if (!accepted.ok()) {
      r.code = accepted.error().code;
      out.push_back(std::move(r));
      continue;
    }
    r.path = *accepted;
    const FolderSize size = measure_for_delete(r.path, platform::clock().monotonic() + kDeleteMeasureBudget);
    r.bytes = size.bytes;
    r.files = size.files;
    r.failed = delete_tree(r.path);
    r.ok = r.failed == 0;
    if (!r.ok) r.code = "partial";
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace velundra
