/*
 * Works out which listed program a folder or file on disk belongs to. Each program's name,
 * publisher, install folders and executables are cut into lowercase keywords, and FolderName
 * splits a folder name into words at punctuation, camel humps, digit edges and CJK edges, so the
 * two can be matched word for word. Install folders are taken from registry fields (install
 * location, display icon, uninstall command), and start registrations come from the Run keys and
 * services. build_program_map prunes each program's install folders and builds a ProgramMap, which
 * indexes programs by id, folder key, registered-file key and word. ProgramMap answers owner,
 * claim and naming queries, and program_map caches one map per inventory under the cache mutex.
 */
#include "software/owners.hpp"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <mutex>
#include <unordered_set>

#include "app/app_state.hpp"
#include "app/system_places.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/platform.hpp"
#include "software/inventory.hpp"
#include "software/uninstalled.hpp"

namespace velundra {
namespace {

// Merged with kGenericWords into the set used by is_stop_word, so these words never become
// keywords.
constexpr const char* kNameStopWords[] = {
    "microsoft",   "corporation",  "corp",       "inc",     "ltd",     "limited", "co",           "gmbh",
    "software",    "technologies", "technology", "the",     "and",     "for",     "with",         "setup",
    "installer",   "update",       "updater",    "client",  "version", "edition", "professional", "premium",
    "standard",    "free",         "trial",      "x86",     "x64",     "win32",   "win64",        "app",
    "application", "program",      "suite",      "package",
};

// Words that say what kind of company made a program, where it sits, what kind of program
// it is or which build, that name a common kind of folder, or that are pieces of a web
// address, never which program it is: "Alibaba (China) Network Technology Co.,Ltd." must
// not make the folder "Thunder Network" a leftover of its program, "Python 3.12 (64-bit)"
// every folder with "bit" in its name, "Sysinternals - www.sysinternals.com" the folders
// com.adobe.dunamis and www.bing.com, nor "Windows SDK AddOn" the local Microsoft\Windows
// folder. They are never keywords either.
constexpr const char* kGenericWords[] = {
    // legal forms and kinds of company
    "llc", "plc", "pty", "incorporated", "company", "group", "holdings", "holding", "international",
    // lines of business
    "net", "network", "networks", "networking", "information", "internet", "online", "systems", "solutions",
    "services", "digital", "computer", "computing", "electronics", "semiconductor", "communications",
    "communication", "media", "interactive", "entertainment", "studio", "studios", "game", "games", "labs", "soft",
    "tech", "science", "research", "development", "developers", "community", "foundation", "team",
    // pieces of web addresses
    "www", "com", "org", "http", "https", "cn", "io",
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
    "components", "component", "raw",
    "local", "roaming", "config", "settings", "logs", "backup", "profile", "profiles", "default",
    // the same in Chinese, as pieces that brackets or dots cut out of a publisher's name
    "有限公司", "有限责任公司", "股份有限公司", "公司", "集团", "科技", "网络", "软件", "信息", "技术", "中国",
    "北京", "上海", "深圳", "广州", "杭州", "成都", "南京", "武汉", "厦门", "珠海", "天津", "苏州", "香港",
    // kinds of program, editions and folders in Chinese, as words of their own ("WPS 图片")
    "图片", "视频", "音乐", "游戏", "工具", "助手", "浏览器", "播放器", "输入法", "管理器", "客户端", "文件", "数据",
    "设置", "缓存", "日志", "正式版", "免费版", "专业版", "安装", "卸载", "更新",
};

// Names of install folders and executables that say where in a program's folder it sits,
// not which program it is.
constexpr const char* kPlaceNames[] = {
    "bin", "bin32", "bin64", "main", "current", "release", "latest", "uninst", "unins000", "uninstall",
    "program", "app", "x64", "x86", "win32", "win64", "launcher", "setup", "update", "updater", "helper", "client",
};

// An exact, case-sensitive linear compare, so callers pass text that is already lowercase.
bool in_list(const std::string& w, const auto& list) {
  return std::any_of(std::begin(list), std::end(list), [&](const char* s) { return w == s; });
}

// The set is built once, on first use. Its string_view keys point at string literals, so they stay
// valid for the whole run.
bool is_stop_word(const std::string& w) {
  static const std::unordered_set<std::string_view> words = [] {
    std::unordered_set<std::string_view> all(std::begin(kNameStopWords), std::end(kNameStopWords));
    all.insert(std::begin(kGenericWords), std::end(kGenericWords));
    return all;
  }();
  return words.contains(w);
}

// A code point in these ranges counts as CJK. make_token splits a word wherever text switches into
// or out of them, and collects each stretch of them as a run that can be matched by substring.
bool is_cjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x3005 && c <= 0x3007) || (c >= 0x3021 && c <= 0x3029) ||
         (c >= 0x3038 && c <= 0x303B) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3100 && c <= 0x318F) ||
         (c >= 0x31A0 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xA960 && c <= 0xA97F) || (c >= 0xAC00 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF66 && c <= 0xFFDC) || (c >= 0x20000 && c <= 0x323AF);
}

// Only ASCII digits count. Digits from other scripts are treated as letters when words are split.
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The full Unicode lower case; for plain ASCII text (most names), without asking the
// Unicode tables, which answer the same.
std::string lower(std::string_view s) { return is_ascii(s) ? ascii_lower(s) : to_lower(s); }

// Lowercases a single code point. ASCII is handled directly; anything else goes through to_lower,
// and the result may be several bytes long.
std::string lower_code_point(char32_t c) {
  if (c < 0x80) return std::string(1, static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
  std::string one;
  append_utf8(one, c);
  return to_lower(one);
}

// A non-ASCII code point counts as upper case when lowercasing changes it. So CJK characters, and
// any character with no case, are never upper.
bool is_upper(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  std::string one;
  append_utf8(one, c);
  return to_lower(one) != one;
}

// Builds one token from a run of alphanumeric code points. starts and ends hold byte offsets into
// the lowered text, both ascending. For "WeChatPC2" the lowered text is "wechatpc2", starts are
// {0,2,6,8} and ends are {2,6,8,9}: humps at "C" and "P", a hard edge at "2", and no break between
// "P" and "C" because the "P" is upper case.
FolderName::Token make_token(const std::vector<char32_t>& cps) {
  FolderName::Token t;
  t.starts.push_back(0);
  std::string run;
  for (size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (i > 0) {
      const char32_t p = cps[i - 1];
      // A hard edge is a switch between digit and non-digit, or between CJK and non-CJK. A hump is
      // a lowercase or uncased letter followed by an upper-case one.
      const bool hard = is_digit(p) != is_digit(c) || is_cjk(p) != is_cjk(c);
      const bool hump = !hard && !is_digit(p) && !is_cjk(p) && !is_upper(p) && is_upper(c);
      if (hard || hump) {
        t.ends.push_back(t.lower.size());
        t.starts.push_back(t.lower.size());
      }
      // Closes the current CJK run when the text leaves CJK, so cjkRuns holds each maximal CJK
      // stretch, lowercased.
      if (is_cjk(p) && !is_cjk(c)) {
        t.cjkRuns.push_back(std::move(run));
        run.clear();
      }
    }
    const std::string l = lower_code_point(c);
    t.lower += l;
    if (is_cjk(c)) run += l;
  }
  // The token's last word always ends at the end of the text. This closes the final span that
  // match and word_texts look up.
  t.ends.push_back(t.lower.size());
  if (!run.empty()) t.cjkRuns.push_back(std::move(run));
  return t;
}

bool all_cjk(std::string_view keyword) {
  // Rejects empty text, or text whose first byte is ASCII, without decoding it. Otherwise every
  // code point must be CJK.
  if (keyword.empty() || static_cast<unsigned char>(keyword.front()) < 0x80) return false;
  const std::vector<char32_t> cps = code_points(keyword);
  return !cps.empty() && std::all_of(cps.begin(), cps.end(), is_cjk);
}

// Sorts and removes duplicates. own_words_of and the lookups built on it binary-search these
// vectors, so they must stay sorted.
void sort_unique(std::vector<std::string>& words) {
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
}

// A version ("12.1.0.16250", "v3") names no program.
bool is_version_text(const std::string& s) {
  // Only a lowercase leading "v" is stripped, because callers pass lowered text. "v3" and
  // "12.1.0.16250" are versions; "v" and "." are not, since a digit is required.
  std::string_view v = s;
  if (v.starts_with('v')) v.remove_prefix(1);
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) &&
         std::any_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The words of one of the program's own folder or file names: its keywords, and the name
// itself as a whole (two characters or more, with a letter, not a word of place or kind).
void collect_path_words(std::string_view name, std::vector<std::string>& out) {
  // keyword_tokens has already dropped short, all-digit and stop words. Folder-place names such as
  // "bin" or "x64" are dropped here too.
  for (std::string& k : keyword_tokens(name)) {
    if (!in_list(k, kPlaceNames)) out.push_back(std::move(k));
  }
  // The whole name may be just two code points, so "QQ" adds "qq" here even though keyword_tokens
  // drops it for being under three bytes.
  const std::string whole = lower(trim(name));
  const std::vector<char32_t> cps = code_points(whole);
  const bool letter = std::any_of(cps.begin(), cps.end(), [](char32_t c) { return is_unicode_alphanumeric(c) && !is_digit(c); });
  if (cps.size() >= 2 && letter && !is_version_text(whole) && !is_stop_word(whole) && !in_list(whole, kPlaceNames)) {
    out.push_back(whole);
  }
}

// The words of `k` that name a folder as its program's own: not its publisher's, not one
// `shared` says another program has, and no whole name made only of such words.
template <class Shared>
std::vector<std::string> own_words_of(const ProgramKeywords& k, const Shared& shared) {
  // A vendor word is one of the publisher's words, found by binary search (publisherWords is
  // sorted beforehand), or any word the shared predicate reports.
  const auto vendor = [&](const std::string& w) {
    return std::binary_search(k.publisherWords.begin(), k.publisherWords.end(), w) || shared(w);
  };
  std::vector<std::string> out;
  // A word of its name that its publisher has too is the vendor's ("Tencent QQ" by
  // Tencent); one of its own folders' names is its own while no other program has it.
  const auto consider = [&](const std::string& w, bool ofPath) {
    // Words from the name are checked against the publisher and the shared words. Words from paths
    // are checked only against the shared words, so a folder named after the publisher still
    // counts as the program's own.
    const auto taken = [&](const std::string& x) { return ofPath ? bool(shared(x)) : vendor(x); };
    if (taken(w)) return;
    const std::vector<std::string> pieces = keyword_tokens(w);
    // A multi-piece word is dropped when every piece is taken: "foo bar" goes if both "foo" and
    // "bar" are taken. A word with no pieces, such as "qq", is kept.
    const bool onePiece = pieces.size() == 1 && pieces.front() == w;
    if (!onePiece && !pieces.empty() && std::all_of(pieces.begin(), pieces.end(), taken)) return;
    out.push_back(w);
  };
  for (const std::string& w : k.nameWords) consider(w, false);
  for (const std::string& w : k.pathWords) consider(w, true);
  if (k.wholeName) consider(*k.wholeName, false);
  sort_unique(out);
  return out;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A purely textual check: a drive letter, a colon and a slash, or a UNC start. It does not touch
// the disk.
bool is_absolute_path_text(std::string_view s) {
  return (s.size() >= 3 && is_ascii_letter(s[0]) && s[1] == ':' && (s[2] == '\\' || s[2] == '/')) ||
         s.starts_with("\\\\");
}

// The system's own programs (RunDll32, MsiExec, svchost) lie in the Windows folder.
bool in_windows_folder(const SystemFolders& folders, const std::string& path) {
  // With no known Windows folder, nothing counts as inside it.
  return !folders.windowsDir.empty() &&
         (winpath::same_path(path, folders.windowsDir) || winpath::is_strictly_inside(path, folders.windowsDir));
}

// The folder a registered executable lies in, when it is one of the program's own.
std::optional<std::string> usable_folder_of(const SystemFolders& folders, const std::string& exe) {
  // Relative paths, folders that fail normalization and shared places all give no folder.
  if (!is_absolute_path_text(exe)) return std::nullopt;
  auto folder = normalize_install_location(winpath::as_windows_reads(winpath::parent(exe)));
  if (!folder || is_shared_place(folders, *folder)) return std::nullopt;
  return folder;
}

}  // namespace

// ---- Keywords ----

std::vector<std::string> keyword_tokens(std::string_view text) {
  std::vector<std::string> out;
  std::string piece;
  const auto flush = [&] {
    if (piece.empty()) return;
    std::string lower = velundra::lower(piece);
    piece.clear();
    // The limit is in bytes, so a single CJK character (three bytes in UTF-8) survives while a
    // two-letter ASCII piece does not.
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

// The same keywords with no install folders or executables, so pathWords stays empty.
ProgramKeywords program_keywords(const std::string& name, const std::optional<std::string>& publisher) {
  return program_keywords(name, publisher, {}, {});
}

ProgramKeywords program_keywords(const std::string& name, const std::optional<std::string>& publisher,
                                 const std::vector<std::string>& installFolders,
                                 const std::vector<std::string>& executables) {
  ProgramKeywords k;
  collect_name_keywords(name, k.nameWords);
  // wholeName is set only when the name yields no keyword, which keeps short names like "QQ"
  // matchable.
  if (k.nameWords.empty()) {
    std::string whole = lower(trim(name));
    if (!whole.empty()) k.wholeName = std::move(whole);
  }
  if (publisher) collect_name_keywords(*publisher, k.publisherWords);
  for (const std::string& folder : installFolders) collect_path_words(winpath::file_name(folder), k.pathWords);
  for (const std::string& exe : executables) {
    std::string file = winpath::file_name(exe);
    // ".exe" is removed in any letter case, so "Foo.EXE" contributes the words of "Foo".
    if (ascii_lower(file).ends_with(".exe")) file.resize(file.size() - 4);
    collect_path_words(file, k.pathWords);
  }
  sort_unique(k.nameWords);
  sort_unique(k.publisherWords);
  sort_unique(k.pathWords);
  // words is the sorted union of the name, publisher and path words. wholeName is kept apart and
  // is not in it.
  k.words = k.nameWords;
  k.words.insert(k.words.end(), k.publisherWords.begin(), k.publisherWords.end());
  k.words.insert(k.words.end(), k.pathWords.begin(), k.pathWords.end());
  sort_unique(k.words);
  // No program is known to share a word yet. ProgramMap's constructor recomputes ownWords once
  // every program's words are known.
  k.ownWords = own_words_of(k, [](const std::string&) { return false; });
  return k;
}

// whole_ is the trimmed, lowered full name. Each maximal run of alphanumeric code points becomes
// one token, and punctuation and spaces only separate tokens.
FolderName::FolderName(std::string_view name) : whole_(lower(trim(name))) {
  std::vector<char32_t> piece;
  for (char32_t c : code_points(name)) {
    if (is_unicode_alphanumeric(c)) {
      piece.push_back(c);
    } else if (!piece.empty()) {
      tokens_.push_back(make_token(piece));
      piece.clear();
    }
  }
  if (!piece.empty()) tokens_.push_back(make_token(piece));
}

// keyword must already be lowercase. It gives Word when it equals the whole name, or the text from
// some word start to some word end within one token. With "WeChatPC2", both "chat" and "wechatpc"
// give Word, but "hat" does not. An all-CJK keyword found inside a CJK run gives only InsideCjk.
FolderName::Match FolderName::match(const std::string& keyword) const {
  if (keyword.empty()) return Match::None;
  if (keyword == whole_) return Match::Word;
  Match best = Match::None;
  for (const Token& t : tokens_) {
    for (size_t s : t.starts) {
      const size_t e = s + keyword.size();
      // The end offset must be one of the token's recorded ends, so a keyword that stops in the
      // middle of a word never matches.
      if (e <= t.lower.size() && std::binary_search(t.ends.begin(), t.ends.end(), e) &&
          t.lower.compare(s, keyword.size(), keyword) == 0) {
        return Match::Word;
      }
    }
    if (best == Match::None && all_cjk(keyword) &&
        std::any_of(t.cjkRuns.begin(), t.cjkRuns.end(), [&](const std::string& r) { return contains(r, keyword); })) {
      best = Match::InsideCjk;
    }
  }
  return best;
}

// Keeps the greatest result by std::max over the enum's values, and stops early once a keyword
// gives Word.
FolderName::Match FolderName::match_any(const std::vector<std::string>& keywords) const {
  Match best = Match::None;
  for (const std::string& k : keywords) {
    best = std::max(best, match(k));
    if (best == Match::Word) break;
  }
  return best;
}

// Lists every text that match would answer with Word: the whole name, and each start-to-later-end
// span of each token. "WeChatPC2" yields ten spans plus the whole name. named_by uses these as
// lookup keys in byWord_.
std::vector<std::string> FolderName::word_texts() const {
  std::vector<std::string> out{whole_};
  for (const Token& t : tokens_) {
    for (size_t s : t.starts) {
      for (size_t e : t.ends) {
        if (e > s) out.push_back(t.lower.substr(s, e - s));
      }
    }
  }
  return out;
}

// Every substring of every CJK run, used as lookup keys for InsideCjk matches. A run of n code
// points gives n(n+1)/2 texts.
std::vector<std::string> FolderName::cjk_texts() const {
  std::vector<std::string> out;
  // A run longer than this names its programs by its words, not by every part of it.
  constexpr size_t kLongestRun = 24;
  for (const Token& t : tokens_) {
    for (const std::string& run : t.cjkRuns) {
      std::vector<char32_t> cps = code_points(run);
      if (cps.size() > kLongestRun) cps.resize(kLongestRun);
      for (size_t s = 0; s < cps.size(); ++s) {
        std::string text;
        for (size_t e = s; e < cps.size(); ++e) {
          append_utf8(text, cps[e]);
          out.push_back(text);
        }
      }
    }
  }
  return out;
}

namespace {

// "Tencent QQ" by Tencent names Roaming\Tencent only as its vendor does; a word that
// another listed program shares names a folder only as a vendor's.
Naming naming_by(const FolderName& folder, const ProgramKeywords& k, bool byWholeName) {
  // Own when any own word is matched as a Word. When byWholeName is false (naming_at_top), the
  // whole name is skipped as an own word.
  for (const std::string& w : k.ownWords) {
    if (!byWholeName && k.wholeName && w == *k.wholeName) continue;
    if (folder.match(w) == FolderName::Match::Word) return Naming::Own;
  }
  // k.words does not hold wholeName, so this line alone lets an equal whole name count as the
  // vendor's naming. It is reached only when that name did not already give Own.
  if (byWholeName && k.wholeName && *k.wholeName == folder.whole()) return Naming::Publisher;
  const FolderName::Match byAny = folder.match_any(k.words);
  if (byAny == FolderName::Match::Word) return Naming::Publisher;
  if (byAny == FolderName::Match::InsideCjk) return Naming::InsideCjk;
  return Naming::None;
}

}  // namespace

Naming naming(const FolderName& folder, const ProgramKeywords& k) { return naming_by(folder, k, true); }

Naming naming_at_top(const FolderName& folder, const ProgramKeywords& k) { return naming_by(folder, k, false); }

Naming naming(std::string_view folderName, const ProgramKeywords& keywords) {
  return naming(FolderName(folderName), keywords);
}

// Any match counts, including one found only inside a CJK run.
bool name_has_keyword(std::string_view folderName, const std::vector<std::string>& keywords) {
  return !keywords.empty() && FolderName(folderName).match_any(keywords) != FolderName::Match::None;
}

// Counts every naming other than None, including Publisher and InsideCjk.
bool name_has_keyword(std::string_view folderName, const ProgramKeywords& keywords) {
  return !keywords.empty() && naming(folderName, keywords) != Naming::None;
}

// ---- Install folders ----

bool is_shared_place(const SystemFolders& f, std::string_view rawPath) {
  // Compares paths by their keys after as_windows_reads, so spelling differences in rawPath do not
  // matter.
  const std::string path = winpath::as_windows_reads(rawPath);
  if (is_system_folder(f, path) || in_system_place(path)) return true;
  const std::string key = winpath::path_key(path);
  // The user's own folders, wherever the system records them, and another account's
  // profile with the folders directly in it (its Documents, Desktop ...).
  for (const std::string& own : user_folder_paths(f)) {
    if (!own.empty() && winpath::path_key(own) == key) return true;
  }
  if (in_other_profile(f, path)) {
    // The outermost folder of that profile the path lies in: a folder directly in a profile
    // of the Users folder, or a profile the registry names elsewhere.
    std::string top = path;
    // Climbs while the parent is still in another profile. It stops at the root, where parent
    // gives back the same path or an empty one.
    for (std::string up = winpath::parent(top); !up.empty() && up != top && in_other_profile(f, up);
         up = winpath::parent(top)) {
      top = std::move(up);
    }
    const std::string users = winpath::parent(winpath::normalize_path(f.userProfile));
    // inUsers is true when the outermost folder lies two levels below the Users folder, the one
    // containing the current user's profile.
    const bool inUsers = !users.empty() && winpath::same_path(winpath::parent(winpath::parent(top)), users);
    // The path is shared when it is that outermost folder itself. For a profile outside the Users
    // folder, it is also shared when it lies directly in that folder.
    if (winpath::same_path(top, path) || (!inUsers && winpath::same_path(top, winpath::parent(path)))) return true;
  }
  // Shared when the path is the folder or lies below it. Empty or relative folders never match.
  const auto at_or_in = [&](const std::string& folder) {
    if (folder.empty() || !winpath::is_absolute(folder)) return false;
    const std::string k = winpath::path_key(folder);
    return key == k || winpath::key_strictly_inside(key, k);
  };
  // Both temporary-folder settings are checked, and either may be empty.
  for (const std::string* temp : {&f.tempDir, &f.tmpDir}) {
    if (at_or_in(*temp)) return true;
  }
  if (!f.localAppData.empty() && at_or_in(winpath::join(f.localAppData, "Temp"))) return true;
  // The installers' shared stores, wherever they are: their folders hold the uninstallers
  // of many programs.
  for (const std::string& part : winpath::split(key).parts) {
    if (part == "installshield installation information" || part == "package cache") return true;
  }
  return false;
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The only check here that touches the disk: an absolute path that exists and is not a directory.
bool names_a_file(const std::string& path) {
  if (!is_absolute_path_text(path)) return false;
  auto info = platform::fs().stat(path, true);
  return info.ok() && !info->is_dir();
}

// Splits at the byte offset end and trims both sides.
CommandLine split_at(std::string_view text, size_t end) {
  return {trim(text.substr(0, end)), trim(text.substr(end))};
}

// Splits an unquoted command at its first white-space character (any Unicode blank).
CommandLine split_at_space(const std::string& text) {
  // offset counts UTF-8 bytes, so a multi-byte space is skipped whole. With no space at all, the
  // whole text is the program and there are no arguments.
  size_t offset = 0;
  for (char32_t cp : code_points(text)) {
    std::string encoded;
    append_utf8(encoded, cp);
    if (is_unicode_space(cp)) return {text.substr(0, offset), trim(std::string_view(text).substr(offset + encoded.size()))};
    offset += encoded.size();
  }
  return {text, std::string()};
}

}  // namespace

// An empty command gives an empty CommandLine, not nullopt. A leading quote takes everything up to
// the next quote as the program; a quote that is never closed gives nullopt.
std::optional<CommandLine> split_command_line(std::string_view command) {
  const std::string s = trim(command);
  if (s.empty()) return CommandLine{};
  if (s.front() == '"') {
    const size_t close = s.find('"', 1);
    if (close == std::string::npos) return std::nullopt;
    return CommandLine{s.substr(1, close - 1), trim(std::string_view(s).substr(close + 1))};
  }
  for (size_t end = 0; end <= s.size(); ++end) {
    if (end < s.size() && !is_blank(s[end])) continue;
    if (end > 0 && is_blank(s[end - 1])) continue;  // a run of blanks ends one prefix
    std::string prefix = s.substr(0, end);
    const std::string name = winpath::file_name(prefix);
    // A last name with no dot gets ".exe", as Windows looks up an unquoted program.
    if (name.find('.') == std::string::npos) prefix += ".exe";
    if (names_a_file(prefix)) return CommandLine{std::move(prefix), trim(std::string_view(s).substr(end))};
  }
  const std::string lower = ascii_lower(s);
  // Reached when no prefix names an existing file. It splits after the first ".exe" followed by a
  // blank or the end, so "foo.exec" is passed over.
  for (size_t at = lower.find(".exe"); at != std::string::npos; at = lower.find(".exe", at + 1)) {
    const size_t end = at + 4;
    if (end == lower.size() || is_blank(lower[end])) return split_at(s, end);
  }
  return split_at_space(s);
}

// Only an absolute path ending in ".exe" survives. "MsiExec.exe /X" splits to "MsiExec.exe", which
// is not absolute, so it gives nullopt.
std::optional<std::string> uninstall_program_path(std::string_view uninstallString) {
  const auto split = split_command_line(uninstallString);
  if (!split) return std::nullopt;
  const std::string exe = trim(split->program);
  if (!ascii_lower(exe).ends_with(".exe") || !is_absolute_path_text(exe)) return std::nullopt;
  return winpath::normalize_path(exe);
}

// Gives nothing when the location is missing, fails normalization, is relative, or is a shared
// place.
std::optional<std::string> install_location_folder(const SystemFolders& folders,
                                                   const std::optional<std::string>& installLocation) {
  if (!installLocation) return std::nullopt;
  auto loc = normalize_install_location(*installLocation);
  if (!loc) return std::nullopt;
  std::string folder = winpath::as_windows_reads(*loc);
  if (!winpath::is_absolute(folder) || is_shared_place(folders, folder)) return std::nullopt;
  return folder;
}

// At most two files are returned: the icon's executable first, then the uninstaller. Both must be
// absolute, outside the Windows folder and different paths.
std::vector<std::string> registered_files(const SystemFolders& folders, const std::optional<std::string>& displayIcon,
                                          const std::optional<std::string>& uninstallString) {
  std::vector<std::string> out;
  const auto add = [&](const std::optional<std::string>& exe) {
    if (!exe || !is_absolute_path_text(*exe)) return;
    std::string file = winpath::as_windows_reads(*exe);
    // The system's own programs are no program's files.
    if (in_windows_folder(folders, file)) return;
    if (std::none_of(out.begin(), out.end(), [&](const std::string& f) { return winpath::same_path(f, file); })) {
      out.push_back(std::move(file));
    }
  };
  if (displayIcon) add(icon_executable_path(*displayIcon));
  if (uninstallString) add(uninstall_program_path(*uninstallString));
  return out;
}

// Returns at most one folder, taking the first usable one in this order: the install location, the
// icon executable's folder, then the uninstaller's folder.
std::vector<std::string> install_folders(const SystemFolders& folders, const std::optional<std::string>& installLocation,
                                         const std::optional<std::string>& displayIcon,
                                         const std::optional<std::string>& uninstallString) {
  if (auto loc = install_location_folder(folders, installLocation)) return {*loc};
  if (displayIcon) {
    if (auto exe = icon_executable_path(*displayIcon)) {
      if (auto folder = usable_folder_of(folders, *exe)) return {*folder};
    }
  }
  if (uninstallString) {
    if (auto exe = uninstall_program_path(*uninstallString)) {
      if (auto folder = usable_folder_of(folders, *exe)) return {*folder};
    }
  }
  return {};
}

// ---- What Windows starts by itself ----

std::optional<std::string> start_program_file(const SystemFolders& folders, std::string_view command) {
  // Any other text that cannot be expanded, or that resolves inside the Windows folder, gives
  // nullopt.
  std::string text = trim(command);
  // A service's image may name its file in the object manager's spelling.
  if (text.starts_with("\\??\\")) text.erase(0, 4);
  const auto expanded = expand_environment_refs(text);
  if (!expanded) return std::nullopt;
  std::optional<std::string> file = uninstall_program_path(*expanded);
  if (!file) {
    // A driver's image: a path alone, quoted or not.
    std::string bare = trim(*expanded);
    if (bare.size() >= 2 && bare.front() == '"' && bare.back() == '"') bare = bare.substr(1, bare.size() - 2);
    if (!ascii_lower(bare).ends_with(".sys") || !is_absolute_path_text(bare)) return std::nullopt;
    file = std::move(bare);
  }
  std::string read = winpath::as_windows_reads(*file);
  if (!winpath::is_absolute(read) || in_windows_folder(folders, read)) return std::nullopt;
  return read;
}

// Reads values from the current user's Run key and from the machine's Run key in both registry
// views; the value name serves as both name and key. Then reads every service's ImagePath. Missing
// or non-string commands are skipped. If the Services key cannot be opened, only the Run entries
// are returned.
std::vector<StartRegistration> read_start_registrations(const SystemFolders& folders) {
  using platform::Hive;
  using platform::RegView;
  using Kind = StartRegistration::Kind;
  std::vector<StartRegistration> out;
  auto& registry = platform::registry();
  const auto add = [&](std::string name, const std::optional<std::string>& command, Kind kind, std::string key) {
    if (!command) return;
    if (auto file = start_program_file(folders, *command)) {
      out.push_back({std::move(name), std::move(*file), kind, std::move(key)});
    }
  };
  constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  const std::tuple<Hive, RegView, Kind> runKeys[] = {{Hive::CurrentUser, RegView::Native64, Kind::UserRun},
                                                     {Hive::LocalMachine, RegView::Native64, Kind::MachineRun},
                                                     {Hive::LocalMachine, RegView::Wow32, Kind::MachineRun}};
  for (const auto& [hive, view, kind] : runKeys) {
    auto key = registry.open(hive, kRun, view);
    if (!key) continue;
    for (const platform::RegValue& v : key->values()) add(v.name, platform::reg_string(v), kind, v.name);
  }
  constexpr const char* kServices = "SYSTEM\\CurrentControlSet\\Services";
  auto services = registry.open(Hive::LocalMachine, kServices, RegView::Native64);
  if (!services) return out;
  for (const std::string& sub : services->subkeys()) {
    auto key = registry.open(Hive::LocalMachine, std::string(kServices) + "\\" + sub, RegView::Native64);
    if (!key) continue;
    const auto text = [&](const char* valueName) -> std::optional<std::string> {
      const auto v = key->value(valueName);
      return v ? platform::reg_string(*v) : std::nullopt;
    };
    const auto display = text("DisplayName");
    // SERVICE_KERNEL_DRIVER (1) and SERVICE_FILE_SYSTEM_DRIVER (2).
    const auto type = reg_dword(*key, "Type");
    const Kind kind = type && (*type == 1 || *type == 2) ? Kind::Driver : Kind::Service;
    // The display name is used when it is not blank, otherwise the service's subkey name. The
    // subkey name is always kept as the key.
    add(display && !trim(*display).empty() ? *display : sub, text("ImagePath"), kind, sub);
  }
  return out;
}

// ---- The map ----

ProgramMap::ProgramMap(const SystemFolders& folders, std::vector<MappedProgram> programs,
                       const std::vector<StartRegistration>& starts)
    : ProgramMap(std::move(programs)) {
  // The delegated constructor has already indexed every program. Each started file goes to the one
  // program whose own word names the registration; failing that, to whoever whose() finds for the
  // file's folder. A file with no owner is dropped.
  for (const StartRegistration& start : starts) {
    std::vector<const MappedProgram*> own;
    for (const Named& n : named_by(start.name)) {
      if (n.naming == Naming::Own) own.push_back(n.program);
    }
    const MappedProgram* owner = own.size() == 1 ? own.front() : whose(folders, winpath::parent(start.file)).program;
    if (owner) {
      // owner points into programs_, so this subtraction gives the program's index. The list is
      // re-sorted afterwards because programs_below depends on the order.
      sortedRegisteredKeys_.emplace_back(winpath::path_key(start.file), static_cast<size_t>(owner - programs_.data()));
    }
  }
  std::sort(sortedRegisteredKeys_.begin(), sortedRegisteredKeys_.end());
}

ProgramMap::ProgramMap(std::vector<MappedProgram> programs) : programs_(std::move(programs)) {
  for (size_t i = 0; i < programs_.size(); ++i) {
    MappedProgram& p = programs_[i];
    // Keywords are computed only when none were supplied, from the name, publisher, install
    // folders and executables.
    if (p.keywords.empty()) {
      p.keywords = program_keywords(p.name, p.publisher, p.installFolders, p.executables);
    }
    byId_.emplace(p.id, i);
    for (const std::string& file : p.registeredFiles) sortedRegisteredKeys_.emplace_back(winpath::path_key(file), i);
    for (const std::string& folder : p.installFolders) {
      std::string key = winpath::path_key(folder);
      std::vector<size_t>& owners = byInstallKey_[key];
      // A program is listed once per folder key, in ascending index order, while
      // sortedInstallKeys_ keeps every pair it was given.
      if (std::find(owners.begin(), owners.end(), i) == owners.end()) owners.push_back(i);
      sortedInstallKeys_.emplace_back(std::move(key), i);
    }
    std::vector<std::string> words = p.keywords.words;
    // The whole name is indexed too, so named_by can find names made only of short or stop words.
    if (p.keywords.wholeName) words.push_back(*p.keywords.wholeName);
    sort_unique(words);
    for (const std::string& w : words) byWord_[w].push_back(i);
  }
  std::sort(sortedInstallKeys_.begin(), sortedInstallKeys_.end());
  std::sort(sortedRegisteredKeys_.begin(), sortedRegisteredKeys_.end());
  // A word two listed programs have, by any of their words, is a vendor's word for both.
  for (size_t i = 0; i < programs_.size(); ++i) {
    ProgramKeywords& k = programs_[i].keywords;
    k.ownWords = own_words_of(k, [&](const std::string& w) {
      const auto it = byWord_.find(w);
      return it != byWord_.end() && std::any_of(it->second.begin(), it->second.end(), [&](size_t j) { return j != i; });
    });
  }
}

const MappedProgram* ProgramMap::find(std::string_view id) const {
  const auto it = byId_.find(std::string(id));
  return it == byId_.end() ? nullptr : &programs_[it->second];
}

// Walks up from the path toward the root and returns the deepest install folder at or above it.
// When several programs list that folder, the lowest-indexed one wins.
const MappedProgram* ProgramMap::owner_of(std::string_view path) const {
  if (byInstallKey_.empty() || !winpath::is_absolute(path)) return nullptr;
  std::string key = winpath::path_key(path);
  for (;;) {
    if (const auto it = byInstallKey_.find(key); it != byInstallKey_.end()) return &programs_[it->second.front()];
    std::string up = winpath::parent(key);
    if (up.empty() || up == key) return nullptr;
    key = std::move(up);
  }
}

namespace {

// The programs of the keys that lie strictly inside `key` in a sorted list of (key, program),
// added to `found`.
void programs_below(const std::vector<std::pair<std::string, size_t>>& sorted, const std::string& key,
                    std::vector<size_t>& found) {
  // Begins at the first key not less than the folder key plus a separator, and stops at the first
  // key that is not strictly inside.
  const std::string below = key.ends_with('\\') ? key : key + "\\";
  for (auto it = std::lower_bound(sorted.begin(), sorted.end(), std::pair<std::string, size_t>(below, 0));
       it != sorted.end() && winpath::key_strictly_inside(it->first, key); ++it) {
    found.push_back(it->second);
  }
}

}  // namespace

// Takes programs whose install folder is the folder itself or lies below it, returned once each in
// index order.
std::vector<const MappedProgram*> ProgramMap::installed_within(std::string_view folder) const {
  std::vector<const MappedProgram*> out;
  if (!winpath::is_absolute(folder)) return out;
  const std::string key = winpath::path_key(folder);
  std::vector<size_t> found;
  if (const auto it = byInstallKey_.find(key); it != byInstallKey_.end()) found = it->second;
  programs_below(sortedInstallKeys_, key, found);
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  for (size_t i : found) out.push_back(&programs_[i]);
  return out;
}

// Only registered files strictly below the folder count.
std::vector<const MappedProgram*> ProgramMap::registered_within(std::string_view folder) const {
  std::vector<const MappedProgram*> out;
  if (!winpath::is_absolute(folder)) return out;
  std::vector<size_t> found;
  programs_below(sortedRegisteredKeys_, winpath::path_key(folder), found);
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  for (size_t i : found) out.push_back(&programs_[i]);
  return out;
}

// Gives a program only when exactly one program lists that executable name. Two or more give
// nullptr.
const MappedProgram* ProgramMap::by_executable(std::string_view fileName) const {
  const MappedProgram* found = nullptr;
  for (const MappedProgram& p : programs_) {
    const bool has = std::any_of(p.executables.begin(), p.executables.end(),
                                 [&](const std::string& e) { return winpath::same_path(e, fileName); });
    if (!has) continue;
    if (found) return nullptr;
    found = &p;
  }
  return found;
}

// Concatenated per program, so a folder listed by two programs appears twice.
std::vector<std::string> ProgramMap::all_install_folders() const {
  std::vector<std::string> out;
  for (const MappedProgram& p : programs_) out.insert(out.end(), p.installFolders.begin(), p.installFolders.end());
  return out;
}

std::vector<ProgramMap::Named> ProgramMap::named_by(std::string_view folderName) const {
  return named_by(FolderName(folderName));
}

// Narrows the search to programs indexed under some text that match or the CJK check could accept,
// then lets naming() decide. Only programs that name the folder at all are returned.
std::vector<ProgramMap::Named> ProgramMap::named_by(const FolderName& folder) const {
  std::vector<size_t> hits;
  const auto look = [&](const std::string& text) {
    if (const auto it = byWord_.find(text); it != byWord_.end()) hits.insert(hits.end(), it->second.begin(), it->second.end());
  };
  for (const std::string& t : folder.word_texts()) look(t);
  for (const std::string& t : folder.cjk_texts()) look(t);
  std::sort(hits.begin(), hits.end());
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  std::vector<Named> out;
  for (size_t i : hits) {
    const Naming n = naming(folder, programs_[i].keywords);
    if (n != Naming::None) out.push_back({&programs_[i], n});
  }
  return out;
}

Naming ProgramMap::naming_of(std::string_view folderName, std::string_view id) const {
  const MappedProgram* p = find(id);
  return p ? naming(folderName, p->keywords) : Naming::None;
}

// Each program appears once, with its first reason. The order is: install folders at or above the
// path (deepest first), install folders below it, registered files below it, then programs naming
// its last component. exceptId is left out.
std::vector<Claim> ProgramMap::claims(std::string_view path, std::string_view exceptId) const {
  std::vector<Claim> out;
  std::vector<const MappedProgram*> seen;
  const auto add = [&](const MappedProgram* p, Claim::Why why, Naming n) {
    if (!p || p->id == exceptId) return;
    if (std::find(seen.begin(), seen.end(), p) != seen.end()) return;
    seen.push_back(p);
    out.push_back({p, why, n});
  };
  // Every program whose install folder holds the path, deepest first.
  if (winpath::is_absolute(path)) {
    std::string key = winpath::path_key(path);
    for (;;) {
      if (const auto it = byInstallKey_.find(key); it != byInstallKey_.end()) {
        for (size_t i : it->second) add(&programs_[i], Claim::Why::InstallFolder, Naming::None);
      }
      std::string up = winpath::parent(key);
      if (up.empty() || up == key) break;
      key = std::move(up);
    }
  }
  for (const MappedProgram* p : installed_within(path)) add(p, Claim::Why::InstallFolder, Naming::None);
  for (const MappedProgram* p : registered_within(path)) add(p, Claim::Why::Registered, Naming::None);
  for (const Named& n : named_by(winpath::file_name(path))) add(n.program, Claim::Why::Named, n.naming);
  return out;
}

namespace {

// The data roots whose folders directly inside hold what programs of many makers keep.
std::vector<std::string> data_root_keys(const SystemFolders& f) {
  // LocalLow is taken as the sibling of the Local folder.
  std::vector<std::string> keys;
  for (const std::string* root : {&f.localAppData, &f.roamingAppData, &f.programData}) {
    if (!root->empty()) keys.push_back(winpath::path_key(*root));
  }
  if (!f.localAppData.empty()) keys.push_back(winpath::path_key(winpath::join(winpath::parent(f.localAppData), "LocalLow")));
  return keys;
}

// The install folders the map keeps of each program: none that is the folder of a registered
// file lying inside another program's install folder (a launcher's folder holding the
// uninstaller of a game it installed is the launcher's), and none directly inside a data
// root that names only a vendor (Local\Google, Roaming\Tencent: no word of its name is
// the program's own, its publisher's or another program's words aside).
void keep_own_install_folders(const SystemFolders& folders, std::vector<MappedProgram>& programs,
                              const std::vector<bool>& byFiles) {
  // located holds only the folders of programs whose install folders were not found by files.
  std::vector<std::pair<std::string, size_t>> located;
  for (size_t i = 0; i < programs.size(); ++i) {
    if (byFiles[i]) continue;
    for (const std::string& f : programs[i].installFolders) located.emplace_back(winpath::path_key(f), i);
  }
  std::unordered_map<std::string, std::vector<size_t>> holders;
  for (size_t i = 0; i < programs.size(); ++i) {
    // Keywords come from the folders as they stand before any removal, so removing one program's
    // folder never changes another program's checks.
    const ProgramKeywords k = program_keywords(programs[i].name, programs[i].publisher, programs[i].installFolders,
                                               programs[i].executables);
    std::vector<std::string> words = k.words;
    if (k.wholeName) words.push_back(*k.wholeName);
    sort_unique(words);
    for (const std::string& w : words) holders[w].push_back(i);
  }
  const std::vector<std::string> roots = data_root_keys(folders);
  for (size_t i = 0; i < programs.size(); ++i) {
    MappedProgram& p = programs[i];
    std::vector<std::string> publisherWords;
    if (p.publisher) collect_name_keywords(*p.publisher, publisherWords);
    // First rule: a folder found by files is dropped when it lies strictly inside another
    // program's located folder.
    std::erase_if(p.installFolders, [&](const std::string& folder) {
      const std::string key = winpath::path_key(folder);
      if (byFiles[i] && std::any_of(located.begin(), located.end(), [&](const auto& other) {
            return other.second != i && winpath::key_strictly_inside(key, other.first);
          })) {
        return true;
      }
      const std::string up = winpath::parent(key);
      if (std::find(roots.begin(), roots.end(), up) == roots.end()) return false;
      std::vector<std::string> words;
      collect_path_words(winpath::file_name(folder), words);
      // Second rule: a folder directly in a data root is kept only if some word of its name is not
      // a publisher word and no other program holds it. With Local\Google for a program published
      // by Google, "google" is the publisher's word, so the folder is dropped.
      return std::none_of(words.begin(), words.end(), [&](const std::string& w) {
        if (std::find(publisherWords.begin(), publisherWords.end(), w) != publisherWords.end()) return false;
        const auto it = holders.find(w);
        return it == holders.end() ||
               std::all_of(it->second.begin(), it->second.end(), [&](size_t j) { return j == i; });
      });
    });
  }
}

}  // namespace

namespace {

// Makers whose folders hold what several of their products write: such a folder names the
// maker, never one product.
struct Maker {
  const char* word;
  const char* label;
};
constexpr Maker kMakers[] = {
    {"google", "Google 的软件"}, {"microsoft", "微软的软件"}, {"mozilla", "Mozilla 的软件"}, {"tencent", "腾讯的软件"},
    {"baidu", "百度的软件"},    {"nvidia", "NVIDIA 的软件"},  {"amd", "AMD 的软件"},         {"intel", "Intel 的软件"},
};

// Matches when the folder's first keyword, or its whole lowered name, equals a maker word.
// "microsoft" is a stop word and never a keyword, so only a folder named exactly "Microsoft"
// matches it.
const char* maker_of(const std::string& folderName) {
  const std::vector<std::string> pieces = keyword_tokens(folderName);
  const std::string first = pieces.empty() ? lower(trim(folderName)) : pieces.front();
  for (const Maker& m : kMakers) {
    if (first == m.word || lower(trim(folderName)) == m.word) return m.label;
  }
  return nullptr;
}

}  // namespace

// An install folder at or above the path decides first. Otherwise the path is walked from its root
// down, skipping account, user-folder and shared-place folders. The first folder that exactly one
// program names as its own, or that is exactly one of those programs' whole name or path word,
// gives the owner.
ProgramMap::Whose ProgramMap::whose(const SystemFolders& folders, std::string_view path) const {
  Whose w;
  if (const MappedProgram* p = owner_of(path)) {
    w.program = p;
    return w;
  }
  const winpath::Components c = winpath::split(winpath::normalize_path(path));
  const std::string profile = winpath::path_key(folders.userProfile);
  std::vector<std::string> userFolderKeys;
  for (const std::string& f : user_folder_paths(folders)) userFolderKeys.push_back(winpath::path_key(f));
  // at begins as the drive or share prefix, plus a separator when the path is rooted.
  std::string at = c.prefix + (c.hasRoot ? "\\" : "");
  for (const std::string& part : c.parts) {
    at = winpath::join(at, part);
    const std::string key = winpath::path_key(at);
    // An account's name is never its programs'; nor a user's own folder's name, nor a
    // shared place's ("ProgramData" names no program with a word "data"; nothing in the
    // Windows folder or a temporary folder is named by its path). A folder inside a user's
    // own folder is named as any other (WeChat Files in Documents is 微信's).
    const bool userFolder = std::find(userFolderKeys.begin(), userFolderKeys.end(), key) != userFolderKeys.end();
    if (key == profile || userFolder ||
        (winpath::parent(key) == winpath::path_key(winpath::parent(folders.userProfile))) ||
        is_shared_place(folders, at)) {
      continue;
    }
    const FolderName name(lossy_utf8(part));
    // The walk ends at these folders, so nothing below them names a program.
    if (name.whole() == "user data" || name.whole() == "profiles") break;
    // The deepest maker folder seen so far is recorded. It stays in the result even when no
    // program is found.
    if (const char* maker = maker_of(lossy_utf8(part))) w.maker = maker;
    std::vector<const MappedProgram*> own, whole;
    for (const Named& n : named_by(name)) {
      if (n.naming != Naming::Own) continue;
      own.push_back(n.program);
      const ProgramKeywords& k = n.program->keywords;
      if (k.wholeName == name.whole() || std::find(k.pathWords.begin(), k.pathWords.end(), name.whole()) != k.pathWords.end()) {
        whole.push_back(n.program);
      }
    }
    if (own.size() == 1 || whole.size() == 1) {
      w.program = own.size() == 1 ? own.front() : whole.front();
      return w;
    }
    // Several programs name this folder as their own and none is picked out, so the walk stops
    // without an owner.
    if (!own.empty()) return w;
  }
  return w;
}

ProgramMap build_program_map(const SystemFolders& folders, const SoftwareInventory& inventory,
                             const std::vector<UninstalledProgram>& remembered,
                             const std::vector<StartRegistration>& starts) {
  // Inventory entries come first, then remembered programs the inventory no longer lists. byFiles
  // runs parallel to programs for keep_own_install_folders.
  std::vector<MappedProgram> programs;
  std::vector<bool> byFiles;
  programs.reserve(inventory.entries.size() + remembered.size());
  for (const SoftwareEntry& e : inventory.entries) {
    byFiles.push_back(e.installFoldersByFiles);
    MappedProgram p{e.id, e.name, e.publisher, true, e.installFolders, {}, {}, e.registeredFiles};
    // An entry made without its install folders (a kept inventory of an earlier version)
    // has its install location.
    if (p.installFolders.empty() && e.installLocation && !is_shared_place(folders, *e.installLocation)) {
      p.installFolders.push_back(*e.installLocation);
    }
    if (e.executableName) p.executables.push_back(*e.executableName);
    programs.push_back(std::move(p));
  }
  const ListedPrograms listed(inventory);
  for (const UninstalledProgram& r : remembered) {
    if (listed.lists(r)) continue;
    byFiles.push_back(false);
    MappedProgram p{r.id, r.name, r.publisher, false, {}, {}, {}, {}};
    // Remembered folders are filtered for shared places here, because they skip the inventory's
    // own selection.
    for (const std::string& folder : r.installFolders) {
      if (!is_shared_place(folders, folder)) p.installFolders.push_back(folder);
    }
    if (r.installFolders.empty() && r.installLocation && !is_shared_place(folders, *r.installLocation)) {
      p.installFolders.push_back(*r.installLocation);
    }
    if (r.executableName) p.executables.push_back(*r.executableName);
    programs.push_back(std::move(p));
  }
  // The folders are pruned before the map indexes them, so dropped folders never make a program an
  // owner.
  keep_own_install_folders(folders, programs, byFiles);
  return ProgramMap(folders, std::move(programs), starts);
}

// The map is built outside the lock, since that reads the registry and disk. Two callers may each
// build one. A map is cached only if the state's inventory is still the one it was built from, but
// the caller always gets the map it built.
std::shared_ptr<const ProgramMap> program_map(AppState& state) {
  const std::shared_ptr<const SoftwareInventory> inventory = software_inventory(state, false);
  SoftwareCache& cache = state.softwareCache;
  {
    std::lock_guard lock(cache.mu);
    if (cache.programMap && cache.mapInventory == inventory) return cache.programMap;
  }
  auto map = std::make_shared<const ProgramMap>(
      build_program_map(state.systemFolders, *inventory, load_uninstalled(state.dataDir, now_ms()),
                        read_start_registrations(state.systemFolders)));
  std::lock_guard lock(cache.mu);
  // Kept only while it is still the map of the state's inventory.
  if (cache.inventory == inventory) {
    cache.programMap = map;
    cache.mapInventory = inventory;
  }
  return map;
}

// Clears the cached map, so the next program_map call builds a new one even for the same
// inventory.
void forget_program_map(AppState& state) {
  std::lock_guard lock(state.softwareCache.mu);
  state.softwareCache.programMap.reset();
  state.softwareCache.mapInventory.reset();
}

}  // namespace velundra
