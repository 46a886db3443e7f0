// What a folder holds, read before anything in it is offered or ticked for deletion (a
// leftover, a spare copy, a large file, a folder hint's 可以删). A folder's name says whose
// it may be; only what it holds says what losing it costs. The reader walks the folder as
// the deletes walk it (depth first, each folder opened relative to the one it was listed
// in, never through a link, within limits) and sorts every file into the program's own
// (what the program makes again by itself: caches, logs, crash dumps, updaters and their
// downloads, its program files) or the user's: game saves, drafts and projects, documents,
// pictures, video, audio, recordings, databases, a browser's profile, settings, add-ons,
// recovery files, backups, fonts, and everything else it cannot tell, which counts as the
// user's until shown otherwise. It only reads: it never opens a file's content, and a
// folder it could not read counts as holding the user's things.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velundra {

enum class ContentKind : uint8_t {
  // The program's own.
  Cache,
  Log,
  CrashDump,
  Update,        // updaters, the installers and packages they download
  ProgramFiles,  // executables, libraries and what lies beside them
  // The user's.
  GameSave,
  Project,  // drafts and projects, and the files of an editing program's work
  Document,
  Picture,
  Screenshot,
  Video,
  Audio,
  Recording,
  Database,        // a program's store of the user's records: sales, members, account sets, chats
  BrowserProfile,  // bookmarks, passwords, history
  Settings,        // settings, presets, styles, scene collections
  AddOn,           // add-ons, scripts, mods
  Recovery,        // unsaved work kept for recovery
  Backup,
  Font,
  Archive,    // zip, rar, 7z and the like
  DiskImage,  // a disc or disk image: iso, img, vhd, vmdk, dmg
  Other,  // nothing tells what it is: the user's until shown otherwise
};
inline constexpr size_t kContentKindCount = static_cast<size_t>(ContentKind::Other) + 1;

// Whether a kind is what a program makes again by itself.
constexpr bool is_programs_own(ContentKind k) { return k <= ContentKind::ProgramFiles; }

// The kind a folder's own name gives everything below it ("Cache", "logs", "saves",
// "Screenshots", "User Data", "AutoRecover", "备份"); none for a name that says nothing.
std::optional<ContentKind> folder_name_kind(std::string_view folderName);
// The kind of a file by its name alone ("level.dat", "Bookmarks", "*.prproj", "*.db",
// "*.log", "*.dll"); Other when the name tells nothing.
ContentKind file_name_kind(std::string_view fileName);
// Whether a file marks its folder as a folder of programs (an executable or a library):
// the pictures, settings and other files beside and below it came with the program.
bool is_program_binary(std::string_view fileName);

struct ContentLimits {
  uint32_t maxDepth = 24;        // levels below the folder read
  uint64_t maxFiles = 299'999;   // files counted before the read stops
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

struct FolderContents {
  uint64_t files = 0;
  uint64_t bytes = 0;   // what the files take on disk, as the disk views count it
  uint64_t length = 0;  // their lengths
  // A limit (depth, files, the deadline, a stop) ended the read before everything was seen.
  bool complete = true;
  // A folder below could not be opened or listed, for another reason than its having gone.
  bool unreadable = false;
  // Per kind: how many of it (a folder of saves, drafts or add-ons counts each save, draft or
  // add-on it holds once; every other kind counts files), and what they take on disk.
  std::array<uint64_t, kContentKindCount> count{};
  std::array<uint64_t, kContentKindCount> kindBytes{};

  uint64_t count_of(ContentKind k) const { return count[static_cast<size_t>(k)]; }
  // Something of the user's is in it, or may be (a folder it could not read).
  bool holds_users_things() const;
  // Read to its end, readable, and nothing in it but the program's own.
  bool only_programs_own() const { return complete && !unreadable && !holds_users_things(); }
};

// Reads the folder at `path` (itself never a link: a link or a missing folder reads as
// unreadable). A link below it is not followed and counts nothing.
FolderContents read_folder_contents(const std::string& path, const ContentLimits& limits = {});

// What the user's things in it are, in words, the most plentiful first, at most `kinds`
// kinds: "3 个游戏存档、12 张截图". Empty when it holds none.
std::string describe_users_things(const FolderContents& contents, size_t kinds = 3);
// The reason a folder holding the user's things is not ticked: "里面有 3 个游戏存档、12 张截图，
// 是你自己的东西，删了就找不回来"; for one not read to its end "里面文件太多，没能看完，请你自己确认";
// for one it could not read "里面有读不出来的文件夹，可能有你自己的东西，请你自己确认". Empty when
// it holds only the program's own.
std::string users_things_reason(const FolderContents& contents);

// ---- What governs a folder, and folders kept on purpose ----

// A file that governs the folder it stands in: a project, catalogue, session or library
// whose media and records lie at or below that folder (an editing project beside its
// clips, a draft's content file, a music or photo library, an e-book library's database).
enum class Governs : uint8_t { Project, Library, Catalogue };
std::optional<Governs> governing_file(std::string_view fileName);
// The same for a folder's own name that makes it such a tree (a photo library's folder).
std::optional<Governs> governing_folder(std::string_view folderName);

// A folder the user named as kept on purpose: a backup, an import from a camera or a phone,
// a store of drivers, software or installers kept for later.
enum class KeptOnPurpose : uint8_t { Backup, Import, Drivers, Installers };
std::optional<KeptOnPurpose> kept_on_purpose(std::string_view folderName);

}  // namespace velundra
