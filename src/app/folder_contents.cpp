/*
 * Sorts the files below a folder into content kinds by their names alone and turns the counts into
 * the words shown to the user. read_folder_contents walks depth first with its own stack of frames
 * over the listings a FolderReadAhead hands it. Each frame carries the kind given by the nearest
 * telling folder name above it, whether it lies in a folder of programs, and whether its entries
 * count once each. Each file takes the kind file_name_kind gives it, adjusted by its frame, and
 * its count and on-disk bytes are added to FolderContents. describe_users_things and
 * users_things_reason only read those totals, while governing_file, governing_folder and
 * kept_on_purpose are separate name tests built on the same trimming, lower-casing and extension
 * rules.
 */
#include "app/folder_contents.hpp"

#include <algorithm>
#include <utility>

#include "app/folder_read_ahead.hpp"
#include "app/job_pool.hpp"
#include "app/runtime.hpp"
#include "base/text.hpp"
#include "platform/platform.hpp"

namespace velundra {
namespace {

using namespace std::string_view_literals;

template <size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  // A linear scan; the lists are short constant arrays, so no lookup structure is kept.
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The lower-cased extension of a file name, without its dot; empty when it has none.
std::string_view extension_of(std::string_view lower) {
  const size_t dot = lower.rfind('.');
  // A leading dot or a trailing dot gives no extension: "photo.JPG" lowered to "photo.jpg" gives
  // "jpg", while ".bak" and "notes." give none, so a hidden file named only by its dot is not
  // taken for a backup.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == lower.size()) return {};
  return lower.substr(dot + 1);
}

// The words of a name: its runs of ASCII letters and digits, lower-cased, also split where a
// lower-case letter meets an upper-case one ("SaveGames" -> save, games).
std::vector<std::string> ascii_words(std::string_view name) {
  std::vector<std::string> words;
  std::string cur;
  char prev = 0;
  for (char c : name) {
    // Only ASCII counts: each byte of a non-ASCII character fails all three ranges and ends the
    // current word, so Chinese text never forms a word.
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) {
      if (!cur.empty()) words.push_back(std::move(cur));
      cur.clear();
      prev = 0;
      continue;
    }
    // The split needs a lower-case letter right before an upper-case one, so "SaveGames" splits
    // but "HTMLFile" stays "htmlfile" and "v2Save" stays "v2save", since a digit before the
    // capital does not split.
    if (!cur.empty() && prev >= 'a' && prev <= 'z' && c >= 'A' && c <= 'Z') {
      words.push_back(std::move(cur));
      cur.clear();
    }
    cur.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    // prev keeps the letter's original case, which is what the camel-case test above looks at.
    prev = c;
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

bool has_word(const std::vector<std::string>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// Folders whose whole name says what they hold.
struct NamedFolder {
  std::string_view name;  // lower-cased
  ContentKind kind;
};
// Matched only against a whole name after trim and to_lower, so " Cache " matches and "MyCache"
// does not; every entry must be written lower-case or it could never match.
constexpr std::array kFolderNames = {
    // The program's own.
    NamedFolder{"cache"sv, ContentKind::Cache}, NamedFolder{"caches"sv, ContentKind::Cache},
    NamedFolder{"code cache"sv, ContentKind::Cache}, NamedFolder{"gpucache"sv, ContentKind::Cache},
    NamedFolder{"shadercache"sv, ContentKind::Cache}, NamedFolder{"grshadercache"sv, ContentKind::Cache},
    NamedFolder{"dawncache"sv, ContentKind::Cache}, NamedFolder{"dawnwebgpucache"sv, ContentKind::Cache},
    NamedFolder{"graphitedawncache"sv, ContentKind::Cache}, NamedFolder{"cache_data"sv, ContentKind::Cache},
    NamedFolder{"cachestorage"sv, ContentKind::Cache}, NamedFolder{"webcache"sv, ContentKind::Cache},
    NamedFolder{"inetcache"sv, ContentKind::Cache}, NamedFolder{"temp"sv, ContentKind::Cache},
    NamedFolder{"tmp"sv, ContentKind::Cache}, NamedFolder{"thumbnails"sv, ContentKind::Cache},
    NamedFolder{"thumbcache"sv, ContentKind::Cache}, NamedFolder{"缓存"sv, ContentKind::Cache},
    NamedFolder{"临时文件"sv, ContentKind::Cache},
    NamedFolder{"logs"sv, ContentKind::Log}, NamedFolder{"log"sv, ContentKind::Log},
    NamedFolder{"日志"sv, ContentKind::Log},
    NamedFolder{"crashpad"sv, ContentKind::CrashDump}, NamedFolder{"crashdumps"sv, ContentKind::CrashDump},
    NamedFolder{"crash reports"sv, ContentKind::CrashDump}, NamedFolder{"crashreports"sv, ContentKind::CrashDump},
    NamedFolder{"crashes"sv, ContentKind::CrashDump}, NamedFolder{"dumps"sv, ContentKind::CrashDump},
    NamedFolder{"minidumps"sv, ContentKind::CrashDump}, NamedFolder{"minidump"sv, ContentKind::CrashDump},
    NamedFolder{"update"sv, ContentKind::Update}, NamedFolder{"updates"sv, ContentKind::Update},
    NamedFolder{"updater"sv, ContentKind::Update}, NamedFolder{"squirreltemp"sv, ContentKind::Update},
    NamedFolder{"升级"sv, ContentKind::Update}, NamedFolder{"更新"sv, ContentKind::Update},
    // The user's.
    NamedFolder{"saves"sv, ContentKind::GameSave}, NamedFolder{"save"sv, ContentKind::GameSave},
    NamedFolder{"savegames"sv, ContentKind::GameSave}, NamedFolder{"savegame"sv, ContentKind::GameSave},
    NamedFolder{"saved games"sv, ContentKind::GameSave}, NamedFolder{"savedata"sv, ContentKind::GameSave},
    NamedFolder{"minecraftworlds"sv, ContentKind::GameSave}, NamedFolder{"worlds"sv, ContentKind::GameSave},
    NamedFolder{"存档"sv, ContentKind::GameSave}, NamedFolder{"游戏存档"sv, ContentKind::GameSave},
    NamedFolder{"projects"sv, ContentKind::Project}, NamedFolder{"project"sv, ContentKind::Project},
    NamedFolder{"drafts"sv, ContentKind::Project}, NamedFolder{"draft"sv, ContentKind::Project},
    NamedFolder{"com.lveditor.draft"sv, ContentKind::Project}, NamedFolder{"草稿"sv, ContentKind::Project},
    NamedFolder{"工程"sv, ContentKind::Project}, NamedFolder{"项目"sv, ContentKind::Project},
    NamedFolder{"作品"sv, ContentKind::Project},
    NamedFolder{"screenshots"sv, ContentKind::Screenshot}, NamedFolder{"screenshot"sv, ContentKind::Screenshot},
    NamedFolder{"截图"sv, ContentKind::Screenshot}, NamedFolder{"截屏"sv, ContentKind::Screenshot},
    NamedFolder{"record"sv, ContentKind::Recording}, NamedFolder{"records"sv, ContentKind::Recording},
    NamedFolder{"recordings"sv, ContentKind::Recording}, NamedFolder{"录音"sv, ContentKind::Recording},
    NamedFolder{"录制"sv, ContentKind::Recording}, NamedFolder{"录像"sv, ContentKind::Recording},
    NamedFolder{"user data"sv, ContentKind::BrowserProfile}, NamedFolder{"profiles"sv, ContentKind::BrowserProfile},
    NamedFolder{"config"sv, ContentKind::Settings}, NamedFolder{"configs"sv, ContentKind::Settings},
    NamedFolder{"settings"sv, ContentKind::Settings}, NamedFolder{"preferences"sv, ContentKind::Settings},
    NamedFolder{"presets"sv, ContentKind::Settings}, NamedFolder{"styles"sv, ContentKind::Settings},
    NamedFolder{"scenes"sv, ContentKind::Settings}, NamedFolder{"keymaps"sv, ContentKind::Settings},
    NamedFolder{"设置"sv, ContentKind::Settings}, NamedFolder{"配置"sv, ContentKind::Settings},
    NamedFolder{"addons"sv, ContentKind::AddOn}, NamedFolder{"add-ons"sv, ContentKind::AddOn},
    NamedFolder{"mods"sv, ContentKind::AddOn}, NamedFolder{"resourcepacks"sv, ContentKind::AddOn},
    NamedFolder{"shaderpacks"sv, ContentKind::AddOn}, NamedFolder{"插件"sv, ContentKind::AddOn},
    NamedFolder{"autorecover"sv, ContentKind::Recovery}, NamedFolder{"autosave"sv, ContentKind::Recovery},
    NamedFolder{"auto-save"sv, ContentKind::Recovery}, NamedFolder{"autobackup"sv, ContentKind::Recovery},
    NamedFolder{"recovery"sv, ContentKind::Recovery}, NamedFolder{"自动保存"sv, ContentKind::Recovery},
    NamedFolder{"自动恢复"sv, ContentKind::Recovery},
    NamedFolder{"backup"sv, ContentKind::Backup}, NamedFolder{"backups"sv, ContentKind::Backup},
    NamedFolder{"bak"sv, ContentKind::Backup}, NamedFolder{"备份"sv, ContentKind::Backup},
    NamedFolder{"fonts"sv, ContentKind::Font}, NamedFolder{"font"sv, ContentKind::Font},
    NamedFolder{"字体"sv, ContentKind::Font},
};

// Whether each save, draft or add-on in a folder of them counts once, whatever it holds.
bool counts_items(ContentKind k) {
  // Only these three kinds count items; all others count files. Inside a folder of one of them, a
  // nested name of the program's own kind (a "cache" inside a save) does not take over.
  return k == ContentKind::GameSave || k == ContentKind::Project || k == ContentKind::AddOn;
}

// All of these give ProgramFiles by name, but only exe and dll mark a folder as a folder of
// programs (see is_program_binary).
constexpr std::array kProgramExtensions = {"exe"sv, "dll"sv, "sys"sv, "ocx"sv, "pak"sv, "asar"sv, "node"sv,
                                           "pyd"sv, "so"sv,  "drv"sv, "cpl"sv, "mui"sv};
constexpr std::array kDocumentExtensions = {
    "doc"sv, "docx"sv, "docm"sv, "xls"sv,  "xlsx"sv, "xlsm"sv, "ppt"sv, "pptx"sv, "pdf"sv,   "txt"sv,
    "rtf"sv, "odt"sv,  "ods"sv,  "odp"sv,  "md"sv,   "csv"sv,  "wps"sv, "et"sv,   "dps"sv,   "epub"sv,
    "mobi"sv, "azw3"sv, "xps"sv, "pages"sv, "numbers"sv, "key"sv, "one"sv, "vsd"sv, "vsdx"sv, "caj"sv};
constexpr std::array kPictureExtensions = {"jpg"sv, "jpeg"sv, "png"sv, "gif"sv, "bmp"sv, "tif"sv,  "tiff"sv,
                                           "heic"sv, "heif"sv, "webp"sv, "raw"sv, "cr2"sv, "cr3"sv, "nef"sv,
                                           "arw"sv, "dng"sv,  "orf"sv, "rw2"sv, "psd"sv, "ai"sv,   "svg"sv,
                                           "eps"sv, "ico"sv};
constexpr std::array kVideoExtensions = {"mp4"sv, "mkv"sv, "avi"sv,  "mov"sv, "wmv"sv,  "flv"sv, "webm"sv,
                                         "m4v"sv, "mpg"sv, "mpeg"sv, "m2ts"sv, "mts"sv, "ts"sv,  "3gp"sv,
                                         "rmvb"sv, "rm"sv, "vob"sv};
constexpr std::array kAudioExtensions = {"mp3"sv, "wav"sv, "flac"sv, "aac"sv,  "m4a"sv, "ogg"sv,
                                         "wma"sv, "ape"sv, "opus"sv, "aiff"sv, "amr"sv, "mid"sv};
constexpr std::array kDatabaseExtensions = {"db"sv,  "sqlite"sv, "sqlite3"sv, "db3"sv, "mdb"sv, "accdb"sv,
                                            "mdf"sv, "ldf"sv,    "ndf"sv,     "dbf"sv, "frm"sv, "ibd"sv,
                                            "realm"sv, "edb"sv};
constexpr std::array kProjectExtensions = {
    "prproj"sv, "aep"sv,  "aepx"sv, "drp"sv, "blend"sv, "kra"sv,  "xcf"sv, "sketch"sv, "fig"sv, "aup3"sv,
    "flp"sv,    "als"sv,  "cpr"sv,  "ptx"sv, "veg"sv,   "wfp"sv,  "c4d"sv, "max"sv,    "ma"sv,  "mb"sv,
    "skp"sv,    "dwg"sv,  "3dm"sv,  "indd"sv, "fla"sv,  "camproj"sv, "tscproj"sv, "lrcat"sv, "itl"sv};
constexpr std::array kRecoveryExtensions = {"psb"sv, "asd"sv, "wbk"sv, "xar"sv, "autosave"sv};
constexpr std::array kBackupExtensions = {"bak"sv, "bck"sv, "backup"sv};
constexpr std::array kFontExtensions = {"ttf"sv, "otf"sv, "ttc"sv, "fon"sv, "woff"sv, "woff2"sv, "pfb"sv};
constexpr std::array kSettingsExtensions = {"ini"sv, "json"sv, "xml"sv,  "cfg"sv,   "conf"sv, "yaml"sv,
                                            "yml"sv, "toml"sv, "plist"sv, "prefs"sv, "reg"sv};
// Scripts count as add-ons: ContentKind has no kind of their own for them.
constexpr std::array kScriptExtensions = {"py"sv, "lua"sv, "js"sv, "ps1"sv, "bat"sv, "cmd"sv, "ahk"sv};
constexpr std::array kSaveExtensions = {"sav"sv, "save"sv, "es3"sv, "sl2"sv};
constexpr std::array kLogExtensions = {"log"sv, "etl"sv};
constexpr std::array kDumpExtensions = {"dmp"sv, "mdmp"sv, "hdmp"sv};
constexpr std::array kCacheExtensions = {"tmp"sv, "temp"sv, "cache"sv};
// Installers and packages count as Update, one of the program's own kinds.
constexpr std::array kInstallerExtensions = {"msi"sv, "msp"sv, "msix"sv, "msixbundle"sv, "appx"sv, "appxbundle"sv,
                                             "cab"sv, "apk"sv, "pkg"sv};
constexpr std::array kArchiveExtensions = {"zip"sv, "rar"sv, "7z"sv, "tar"sv, "gz"sv,
                                           "tgz"sv, "bz2"sv, "xz"sv, "zst"sv};
constexpr std::array kDiskImageExtensions = {"iso"sv, "img"sv, "vhd"sv, "vhdx"sv, "vmdk"sv,
                                             "wim"sv, "esd"sv, "dmg"sv};

// A browser's profile files, by their whole names.
constexpr std::array kBrowserFiles = {"bookmarks"sv,  "bookmarks.bak"sv, "login data"sv, "history"sv,
                                      "cookies"sv,    "web data"sv,      "favicons"sv,   "top sites"sv,
                                      "places.sqlite"sv, "key4.db"sv,    "logins.json"sv};

// The user's work, which counts as what it is wherever it lies.
bool is_work(ContentKind k) {
  // Settings, fonts, add-ons, saves and the like are left out, so in a folder with a telling name
  // of the user's they take that folder's kind rather than their own.
  return k == ContentKind::Document || k == ContentKind::Picture || k == ContentKind::Video ||
         k == ContentKind::Audio || k == ContentKind::Database || k == ContentKind::Backup ||
         k == ContentKind::Recovery;
}

// Kinds that a folder of programs ships beside its executables: they came with it.
bool shipped_with_programs(ContentKind k) {
  // Database, video, audio, saves and projects are left out: beside an executable they keep their
  // own kind and still count as the user's.
  return k == ContentKind::Picture || k == ContentKind::Settings || k == ContentKind::Font ||
         k == ContentKind::Other || k == ContentKind::AddOn || k == ContentKind::Document;
}

}  // namespace

bool FolderContents::holds_users_things() const {
  // A folder it could not read is enough by itself, even when every count is zero.
  if (unreadable) return true;
  for (size_t i = 0; i < kContentKindCount; ++i) {
    // is_programs_own rests on the enum order: every kind after ProgramFiles is the user's, so
    // each of those with a non-zero count answers true.
    if (!is_programs_own(static_cast<ContentKind>(i)) && count[i] > 0) return true;
  }
  return false;
}

std::optional<ContentKind> folder_name_kind(std::string_view folderName) {
  // Trims before lower-casing, so stray spaces around a name do not stop a match; the first entry
  // with an equal name wins.
  const std::string lower = to_lower(trim(folderName));
  for (const NamedFolder& f : kFolderNames) {
    if (f.name == lower) return f.kind;
  }
  return std::nullopt;
}

ContentKind file_name_kind(std::string_view fileName) {
  const std::string lower = to_lower(trim(fileName));
  // Whole names come before extensions: "bookmarks.bak" is a browser file, not a backup, and
  // "favorites.dat" matches the favorite-prefix rule.
  if (one_of(lower, kBrowserFiles)) return ContentKind::BrowserProfile;
  if (starts_with(lower, "favorite") && ends_with(lower, ".dat")) return ContentKind::BrowserProfile;
  if (lower == "level.dat" || lower == "level.dat_old") return ContentKind::GameSave;
  if (lower == "draft_content.json" || lower == "draft_meta_info.json") return ContentKind::Project;
  const std::string_view ext = extension_of(lower);
  // A name with no extension that matched no whole name above, such as "README", says nothing and
  // counts as Other.
  if (ext.empty()) return ContentKind::Other;
  if (one_of(ext, kLogExtensions)) return ContentKind::Log;
  // A text file named as a log is one ("log.txt", "launcher_log.txt"), not a document.
  if (ext == "txt") {
    // The stem is the name without the dot and extension: "launcher_log.txt" gives "launcher_log",
    // whose words are launcher and log, so it is a Log; "catalog.txt" gives the one word "catalog"
    // and stays a Document. This test must come before the document list, which also holds txt.
    const std::vector<std::string> words = ascii_words(lower.substr(0, lower.size() - ext.size() - 1));
    if (has_word(words, "log") || has_word(words, "logs")) return ContentKind::Log;
  }
  if (one_of(ext, kDumpExtensions)) return ContentKind::CrashDump;
  if (one_of(ext, kCacheExtensions)) return ContentKind::Cache;
  if (one_of(ext, kInstallerExtensions)) return ContentKind::Update;
  if (one_of(ext, kProgramExtensions)) return ContentKind::ProgramFiles;
  if (one_of(ext, kProjectExtensions)) return ContentKind::Project;
  if (one_of(ext, kRecoveryExtensions)) return ContentKind::Recovery;
  if (one_of(ext, kSaveExtensions)) return ContentKind::GameSave;
  if (one_of(ext, kDatabaseExtensions)) return ContentKind::Database;
  if (one_of(ext, kBackupExtensions)) return ContentKind::Backup;
  if (one_of(ext, kDocumentExtensions)) return ContentKind::Document;
  if (one_of(ext, kPictureExtensions)) return ContentKind::Picture;
  if (one_of(ext, kVideoExtensions)) return ContentKind::Video;
  if (one_of(ext, kAudioExtensions)) return ContentKind::Audio;
  if (one_of(ext, kFontExtensions)) return ContentKind::Font;
  if (one_of(ext, kArchiveExtensions)) return ContentKind::Archive;
  if (one_of(ext, kDiskImageExtensions)) return ContentKind::DiskImage;
  if (one_of(ext, kSettingsExtensions)) return ContentKind::Settings;
  if (one_of(ext, kScriptExtensions)) return ContentKind::AddOn;
  return ContentKind::Other;
}

bool is_program_binary(std::string_view fileName) {
  const std::string lower = to_lower(trim(fileName));
  const std::string_view ext = extension_of(lower);
  // Only these two extensions mark a folder of programs, although file_name_kind sorts more
  // extensions into ProgramFiles.
  return ext == "exe" || ext == "dll";
}

FolderContents read_folder_contents(const std::string& path, const ContentLimits& limits) {
  FolderContents out;
  // The read-ahead is given the depth limit; enter below treats an empty folder reference as a
  // folder past that limit.
  FolderReadAhead ahead(reader_thread_count(), FolderReadAhead::Order::DepthFirst, limits.maxDepth);
  // What each folder on the way down says of what lies below it: the kind the deepest
  // folder of a telling name gives, whether a folder of programs holds it, and whether it
  // is the folder of saves, drafts or add-ons whose entries count once each.
  struct Frame {
    FolderReadAhead::FolderRef folder;
    FolderReadAhead::Listing* listing = nullptr;
    // next indexes listing->entries; sub indexes listing->subfolders, which is only used for
    // folder entries and for links that walked() reports.
    size_t next = 0;
    size_t sub = 0;
    std::optional<ContentKind> kind;
    bool programs = false;
    bool itemFolder = false;  // the folder of saves (or drafts, add-ons) itself
  };
  std::vector<Frame> frames;
  // Adds n items and their bytes to one kind; n is 0 when the bytes belong to a save, draft or
  // add-on already counted.
  const auto count = [&](ContentKind k, uint64_t n, uint64_t bytes) {
    out.count[static_cast<size_t>(k)] += n;
    out.kindBytes[static_cast<size_t>(k)] += bytes;
  };
  // Returns false to end the whole read, which the caller then returns as it stands; true means
  // the walk goes on, whether or not the folder was pushed.
  const auto enter = [&](FolderReadAhead::FolderRef folder, std::optional<ContentKind> kind, bool programs,
                         bool itemFolder) {
    if (!folder) {  // below the depth limit: not read
      out.complete = false;
      return true;
    }
    // Checked once per folder entered; the file limit is checked again after each file, so a large
    // flat folder stops too.
    if (stop_requested() || out.files > limits.maxFiles ||
        (limits.deadline && platform::clock().monotonic() > *limits.deadline)) {
      out.complete = false;
      return false;
    }
    const bool root = frames.empty();
    FolderReadAhead::Listing& listing = ahead.take(folder);
    // The folder asked for must be there and be a folder; one below that went since it was
    // listed is simply gone.
    if (listing.unreadable() || (root && listing.openError)) out.unreadable = true;
    // A folder of programs is one that holds an executable or a library, unless a telling
    // name of the user's says otherwise above it.
    if (!programs && !(kind && !is_programs_own(*kind))) {
      programs = std::any_of(listing.entries.begin(), listing.entries.end(), [](const platform::DirEntry& e) {
        return !e.info.is_dir() && !e.info.is_reparse() && is_program_binary(e.name);
      });
    }
    // The listing pointer is kept in the frame until the frame is popped and its folder released.
    frames.push_back({std::move(folder), &listing, 0, 0, kind, programs, itemFolder});
    return true;
  };
  // When even the root cannot be entered (a stop or a passed deadline), the contents come back
  // empty and incomplete.
  if (!enter(ahead.add_root(path), std::nullopt, false, false)) return out;
  while (!frames.empty()) {
    // top refers into frames, and enter pushes onto it, so top is not used after a call to enter;
    // each such path continues straight away.
    Frame& top = frames.back();
    if (top.next == top.listing->entries.size()) {
      // A folder is released only after all its entries have been visited, which is when its frame
      // is popped.
      ahead.release(top.folder);
      frames.pop_back();
      continue;
    }
    const size_t index = top.next++;
    const platform::DirEntry& e = top.listing->entries[index];
    // item is true only in the folder of saves (or drafts, add-ons) itself, where each direct
    // entry is one item; deeper folders inside a save inherit the kind but not the flag.
    const bool item = top.itemFolder && top.kind;
    if (e.info.is_reparse()) {
      // A link is never followed or counted, but when walked() holds for it, it still uses up the
      // next subfolder reference, which keeps sub in step with the folder entries that follow.
      if (FolderReadAhead::walked(e.info)) ++top.sub;
      continue;
    }
    if (e.info.is_dir()) {
      const std::optional<ContentKind> named = folder_name_kind(e.name);
      // A save (or draft, add-on) is one whatever it holds; a folder of them inside a folder
      // of them (a draft store inside "Projects") is no save itself, its entries are.
      if (item && named != top.kind) count(*top.kind, 1, 0);
      std::optional<ContentKind> kind = top.kind;
      bool itemFolder = false;
      if (named) {
        // The deepest telling name decides, but nothing inside a save, draft or add-on
        // turns it into the program's own.
        if (!(top.kind && counts_items(*top.kind) && is_programs_own(*named))) {
          kind = named;
          itemFolder = counts_items(*named);
        }
      }
      // A folder of programs stays one below, unless the new folder's name gives a kind of the
      // user's that differs from its parent's: "app/saves" no longer counts as programs, while
      // "app/cache" still does.
      const bool programs = top.programs && !(kind && !is_programs_own(*kind) && kind != top.kind);
      // Folders take their references in listing order, one per folder entry.
      FolderReadAhead::FolderRef sub = top.listing->subfolders[top.sub++];
      if (!enter(std::move(sub), kind, programs, itemFolder)) return out;
      continue;
    }
    // bytes is what the file takes on disk, taken from the listing's per-entry array, while length
    // is the file's own size; the two differ for sparse or compressed files and for small ones.
    const uint64_t bytes = top.listing->bytes[index];
    out.files += 1;
    out.bytes += bytes;
    out.length += e.info.size;
    if (item) {
      // A file directly in a folder of saves (or drafts, add-ons) is one item by itself.
      count(*top.kind, 1, bytes);
      continue;
    }
    if (top.kind && counts_items(*top.kind)) {
      // Deeper inside a save, draft or add-on, files add their bytes to it but are not counted
      // again.
      count(*top.kind, 0, bytes);  // inside a save already counted
      continue;
    }
    const ContentKind byName = file_name_kind(e.name);
    ContentKind k = byName;
    if (top.kind) {
      // A folder of the program's own (a cache) takes what lies in it. A folder of the
      // user's takes everything but the user's work of another kind, which counts as what
      // it is (a document among the settings is a document); pictures and sound in a folder
      // of screenshots or recordings are those.
      const ContentKind folder = *top.kind;
      // With a folder kind: "Cache/photo.jpg" becomes Cache and "Logs/notes.txt" becomes Log, but
      // "Settings/manual.pdf" stays a Document.
      if (is_programs_own(folder) || !is_work(byName)) {
        k = folder;
      } else if ((folder == ContentKind::Screenshot || folder == ContentKind::Recording) &&
                 (byName == ContentKind::Picture || byName == ContentKind::Video || byName == ContentKind::Audio)) {
        k = folder;
      }
    } else if (top.programs && (is_programs_own(byName) || shipped_with_programs(byName))) {
      // In a folder of programs with no telling name: "icon.png" and "config.ini" become
      // ProgramFiles, "app.log" stays Log, and "data.db" stays a Database because databases are
      // not shipped with programs.
      k = is_programs_own(byName) ? byName : ContentKind::ProgramFiles;
    }
    count(k, 1, bytes);
    // With the default limit of 299,999, the read stops at the 300,000th file, after that file has
    // been counted.
    if (out.files > limits.maxFiles) {
      out.complete = false;
      return out;
    }
  }
  return out;
}

namespace {

// One entry per kind of the user's, in the order used when counts tie; the program's own kinds
// have no entry and are never described.
struct KindWords {
  ContentKind kind;
  std::string_view unit;  // the measure word and noun, after the number
};
// The stable sort keeps this order among equal counts.
constexpr std::array kKindWords = {
    KindWords{ContentKind::GameSave, "个游戏存档"sv},    KindWords{ContentKind::Project, "个作品草稿或工程"sv},
    KindWords{ContentKind::Document, "个文档"sv},        KindWords{ContentKind::Picture, "张图片"sv},
    KindWords{ContentKind::Screenshot, "张截图"sv},      KindWords{ContentKind::Video, "个视频"sv},
    KindWords{ContentKind::Audio, "个音频"sv},           KindWords{ContentKind::Recording, "个录制的作品"sv},
    KindWords{ContentKind::Database, "个数据文件（记录、账目或聊天记录）"sv},
    KindWords{ContentKind::BrowserProfile, "个浏览器资料文件（书签、密码、浏览记录）"sv},
    KindWords{ContentKind::Settings, "个设置文件"sv},    KindWords{ContentKind::AddOn, "个插件或脚本"sv},
    KindWords{ContentKind::Recovery, "个未保存作品的恢复文件"sv}, KindWords{ContentKind::Backup, "个备份文件"sv},
    KindWords{ContentKind::Font, "个字体"sv},            KindWords{ContentKind::Archive, "个压缩包"sv},
    KindWords{ContentKind::DiskImage, "个光盘或磁盘镜像"sv}, KindWords{ContentKind::Other, "个说不清用途的文件"sv},
};

}  // namespace

std::string describe_users_things(const FolderContents& contents, size_t kinds) {
  std::vector<std::pair<uint64_t, const KindWords*>> found;
  for (const KindWords& w : kKindWords) {
    if (const uint64_t n = contents.count_of(w.kind); n > 0) found.emplace_back(n, &w);
  }
  // The most plentiful first; "other" files last whatever their number, as they say least.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    const bool aOther = a.second->kind == ContentKind::Other;
    const bool bOther = b.second->kind == ContentKind::Other;
    // When exactly one side is Other, that side goes after the other; otherwise larger counts come
    // first. This keeps the ordering a strict weak one.
    if (aOther != bOther) return bOther;
    return a.first > b.first;
  });
  std::string out;
  // Example: with 3 saves, 12 screenshots and 50 other files and kinds = 3, the result is "12
  // 张截图、3 个游戏存档、50 个说不清用途的文件".
  for (size_t i = 0; i < found.size() && i < kinds; ++i) {
    if (!out.empty()) out += "、";
    out += std::to_string(found[i].first);
    out += ' ';
    out += found[i].second->unit;
  }
  return out;
}

std::string users_things_reason(const FolderContents& contents) {
  // An incomplete read comes first, even when things of the user's were already found.
  if (!contents.complete) return "里面文件太多，没能看完，请你自己确认";
  const std::string things = describe_users_things(contents);
  if (things.empty()) {
    // A folder it could not read is only mentioned when nothing of the user's was counted; once
    // things are found, the firmer message below wins.
    if (contents.unreadable) return "里面有读不出来的文件夹，可能有你自己的东西，请你自己确认";
    return {};
  }
  // Files that say nothing of what they are may be the user's: not said as surely.
  const bool onlyOther = std::all_of(kKindWords.begin(), kKindWords.end(), [&](const KindWords& w) {
    return w.kind == ContentKind::Other || contents.count_of(w.kind) == 0;
  });
  // Only when Other is the sole kind of the user's with a count is the hedged message given.
  if (onlyOther) {
    return "里面有 " + std::to_string(contents.count_of(ContentKind::Other)) +
           " 个说不清用途的文件，可能是你自己的东西，请你自己确认";
  }
  return "里面有 " + things + "，是你自己的东西，删了就找不回来";
}

std::optional<Governs> governing_file(std::string_view fileName) {
  const std::string lower = to_lower(trim(fileName));
  // Whole names are tested before extensions: a draft's content file, an e-book library's
  // database, and two whole names of a music library.
  if (lower == "draft_content.json" || lower == "draft_meta_info.json") return Governs::Project;
  if (lower == "metadata.db") return Governs::Library;  // an e-book library's database at its top
  if (lower == "itunes library.itl" || lower == "itunes music library.xml") return Governs::Library;
  const std::string_view ext = extension_of(lower);
  static constexpr std::array kProjects = {"prproj"sv, "aep"sv, "aepx"sv, "drp"sv,   "veg"sv, "wfp"sv,
                                           "camproj"sv, "tscproj"sv, "fcpbundle"sv, "imovielibrary"sv,
                                           "kdenlive"sv, "mlt"sv, "vpj"sv, "cpr"sv, "als"sv, "flp"sv,
                                           "ptx"sv, "aup3"sv, "blend"sv, "c4d"sv, "indd"sv};
  static constexpr std::array kCatalogues = {"lrcat"sv, "cocatalog"sv, "cocatalogdb"sv, "photoslibrary"sv,
                                             "dxo"sv};
  static constexpr std::array kLibraries = {"itl"sv, "musiclibrary"sv};
  // The project list is tested first, then catalogues, then libraries; "itl" also appears among
  // the project extensions of file_name_kind but here gives Library.
  if (one_of(ext, kProjects)) return Governs::Project;
  if (one_of(ext, kCatalogues)) return Governs::Catalogue;
  if (one_of(ext, kLibraries)) return Governs::Library;
  return std::nullopt;
}

std::optional<Governs> governing_folder(std::string_view folderName) {
  const std::string lower = to_lower(trim(folderName));
  const std::string_view ext = extension_of(lower);
  // These names are folders, not files, for example "Family.photoslibrary", which governs as a
  // Catalogue; fcpbundle and imovielibrary folders govern as projects.
  if (ext == "photoslibrary" || ext == "fcpbundle" || ext == "imovielibrary" || ext == "cocatalog") {
    return ext == "fcpbundle" || ext == "imovielibrary" ? Governs::Project : Governs::Catalogue;
  }
  if (lower == "itunes media" || lower == "calibre library" || lower == "lightroom") return Governs::Library;
  return std::nullopt;
}

std::optional<KeptOnPurpose> kept_on_purpose(std::string_view folderName) {
  const std::string lower = to_lower(trim(folderName));
  // Words come from the name as given, not from lower, because the camel-case split needs the
  // original case: "DriverBackups" gives driver and backups.
  const std::vector<std::string> words = ascii_words(folderName);
  const auto any_word = [&](std::initializer_list<std::string_view> list) {
    return std::any_of(list.begin(), list.end(), [&](std::string_view w) { return has_word(words, w); });
  };
  // The order of tests decides between matches: "DriverBackups" is a Backup, not Drivers, and
  // "相机备份" is a Backup, not an Import. Chinese terms are matched as substrings, English ones only
  // as whole words, so "bk" does not match inside "bookmarks".
  if (contains(lower, "备份") || any_word({"backup", "backups", "bak", "bk"})) return KeptOnPurpose::Backup;
  if (contains(lower, "导入") || contains(lower, "相机") || contains(lower, "手机照片") ||
      any_word({"dcim", "import", "imports", "imported"}) || lower == "camera roll") {
    return KeptOnPurpose::Import;
  }
  if (contains(lower, "驱动") || any_word({"driver", "drivers"})) return KeptOnPurpose::Drivers;
  if (contains(lower, "安装包") || contains(lower, "软件") || any_word({"installer", "installers", "setups"})) {
    return KeptOnPurpose::Installers;
  }
  return std::nullopt;
}

}  // namespace velundra
