// The local keep-or-remove verdict of one installed program, worked out from its
// inventory entry and fixed knowledge tables alone, and the text helpers that word sizes,
// last use, file ages and path areas for the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/system_folders.hpp"
#include "base/json.hpp"
#include "software/folder_kinds.hpp"
#include "software/inventory.hpp"

namespace velundra {

class ProgramMap;

struct SoftwareCategory {
  std::vector<std::string> nameKeywords;
  std::vector<std::string> publisherKeywords;
  std::string label;
  std::string purpose;
  std::string level;  // "keep", "user" or "caution"
  std::string detail;
  // Words of the name that say what kind of program it is ("浏览器", "player", "输入法"):
  // they outrank the words of a brand ("360安全", "QQ") whatever their length.
  std::vector<std::string> kindKeywords = {};
  // A row whose words outrank every other row's (the runtimes: "Runtime" in a name says
  // more than any brand or kind beside it).
  bool decisive = false;
};

// The categories of common software, in their fixed order.
const std::vector<SoftwareCategory>& software_categories();

// The category found for a name, and whether a word naming a kind of program (or a
// decisive row) found it.
struct CategoryMatch {
  const SoftwareCategory* category = nullptr;
  bool byKind = false;

  explicit operator bool() const { return category != nullptr; }
  const SoftwareCategory* operator->() const { return category; }
};
// The category of a program by its lower-case name and publisher, every keyword matched
// as a word (holds_word): the most specific row wins: a decisive row's word over any
// other, a kind word over a brand's, then the longer word, then the earlier row. A
// publisher keyword scores only when the name holds none. None when no row scores.
CategoryMatch software_category(std::string_view lowerName, std::string_view lowerPublisher);
// A category whose kind word makes the program an application, whatever driver or audio
// words stand beside it: a driver updater, a converter, a player.
bool names_an_application(const CategoryMatch& match);
// The categories that decide the kind of a program and how it is judged: a third-party
// driver tool is an application however its name reads, a hardware driver is kept, and
// security software and input methods work in the background, so their processes tell
// whether they are in use.
inline constexpr const char* kDriverToolCategory = "第三方驱动工具";
inline constexpr const char* kHardwareDriverCategory = "硬件驱动";
inline constexpr const char* kSecurityCategory = "安全软件";
inline constexpr const char* kInputMethodCategory = "输入法";
inline constexpr const char* kClassroomCategory = "教学管理软件";

// A package that serves a device: a program of any maker whose name names a device (a
// printer, scanner, tablet, mouse, keyboard, headset, webcam) and no other kind of program,
// a device maker's program whose name or install folder names one, or one whose
// uninstaller removes a driver package (DPInst, PnPUtil). Its uninstaller takes the
// device's driver with it, and using the device leaves no trace of use, so it is never
// judged by idle days.
bool is_hardware_package(const SoftwareEntry& entry);

struct VerdictReason {
  std::string kind;  // "block", "warn" or "info"
  std::string label;
  std::string detail;

  bool operator==(const VerdictReason&) const = default;
};

struct SoftwareAnswer {
  std::string belonging;
  std::string purpose;
  std::string verdict;  // "不建议删除", "确认后可删除" or "需要确认"
  bool deletable = false;
  std::string lastUsedText;
  std::string advice;
};

struct SoftwareEvidence {
  std::string name;
  std::optional<std::string> publisher;
  std::optional<std::string> version;
  std::string registryScope;
  std::string systemKind;
  bool running = false;
  std::optional<int64_t> idleDays;
  std::optional<int64_t> lastUsedAtMs;
  std::optional<std::string> lastUsedSource;
  std::optional<uint64_t> sizeBytes;
  std::optional<std::string> category;
};

struct SoftwareAnalysis {
  std::string appId;
  SoftwareAnswer answer;
  std::string verdict;  // "keep", "removeAfterCheck" or "unknown"
  std::vector<VerdictReason> reasons;
  double confidence = 0;
  std::string source = "local";
  SoftwareEvidence evidence;
  std::optional<std::string> aiError;
  // The AI's own advice, in whatever words: shown as the AI's view below the advice,
  // never as the advice.
  std::optional<std::string> aiView;
  // What the AI says the program belongs to and is for: shown as the AI's, beside the
  // program's own answers, never in their place.
  std::optional<std::string> aiBelonging;
  std::optional<std::string> aiPurpose;
};

// Pure: reads nothing but the entry and never fails.
SoftwareAnalysis local_verdict(const SoftwareEntry& entry);
// The analysis as JSON, keys in their fixed order, absent values as null.
json software_analysis_json(const SoftwareAnalysis& analysis);

// The largest length, in Unicode scalar values, of the keywords the lower-case text holds
// as words (holds_word).
std::optional<size_t> keyword_match_len(const std::vector<std::string>& keywords, std::string_view lowerText);

// "512 B", "1.0 KB", "100 KB", "5120 TB".
std::string format_size(uint64_t bytes);
std::string last_used_text(std::optional<int64_t> idleDays);

struct FileAge {
  uint64_t sizeBytes = 0;
  std::optional<uint64_t> days;  // none when the last write lies before 1970
};
// From the metadata of what the path names, links followed; none when it cannot be read.
std::optional<FileAge> file_age(const std::string& path);

struct PathArea {
  std::string label;
  std::string text;

  bool operator==(const PathArea&) const = default;
};
// What area a path lies in, and so what may be said of deleting it, asked of the system's
// folders and the map of whose folders are whose (null: no program's install folder is
// known): the system's places and any listed program's install folder are kept; the user's
// own folders where the system records them, and another account's profile, are the
// user's to judge; a cache, log or temporary folder (folder_kinds.hpp), or what lies in
// one, may go; then virtual machine disks, Steam libraries and build output by their names.
// `folder` false words the last, unrecognised area for a file.
// `cleaned`: the folders the cleanup takes files from (null: none known), the only ones a
// cleaning is promised for.
PathArea classify_path_area(std::string_view path, bool folder, const SystemFolders& folders, const ProgramMap* map,
                            const CleanedPlaces* cleaned = nullptr);

// What a folder that its name gives a kind (folder_kind) truly is, by the system's records
// rather than its name: "可以删" only where the cleanup takes files from it, where it is the
// system's recorded temporary folder (TEMP, TMP, the Windows folder's Temp) or where it is
// a listed program's cache; never where a listed program keeps what its uninstall, repair
// or start runs; another account's says whose it is, and one in the user's own folders or
// named so on no record is the user's to judge. Only a folder the cleanup takes files from
// is promised a cleaning, with the age its rule asks.
struct KindJudgement {
  std::string verdict;  // "可以删", "确认后删", "自己判断" or "不要删"
  std::string explanation;
  std::optional<std::string> account;  // another account's folder: its name
  bool recordedTemp = false;           // the system's temporary folder, or one inside it
};
KindJudgement judge_kind_folder(std::string_view path, const FolderKind& kind, const SystemFolders& folders,
                                const ProgramMap* map, const CleanedPlaces* cleaned);

}  // namespace velundra
