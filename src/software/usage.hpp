// Last-use evidence of installed programs: the Explorer's UserAssist counters, the
// Prefetch files, the usage log in the data folder and the running processes. Everything
// here is only read, once per inventory build; no source is required.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace velundra {

// The last use of a program as the inventory reports it.
struct LastUsed {
  int64_t timestampMs = 0;
  std::string source;  // "running", "userAssist", "prefetch", "observed" or "installTime"
  uint8_t strength = 0;
  std::string precision;  // "timestamp", or "day" for the install time

  bool operator==(const LastUsed&) const = default;
};

struct UserAssistRecord {
  std::string path;
  int64_t lastRunMs = 0;

  bool operator==(const UserAssistRecord&) const = default;
};

// Program name (lower case, without ".exe") -> latest last-write time of its Prefetch files.
using PrefetchTimes = std::map<std::string, int64_t>;
// Lower-case executable names of the running processes, without ".exe".
using RunningNames = std::set<std::string>;

// The running processes as the evidence uses them: every name, the names of the processes
// whose image path could not be read, and the image paths that could.
struct RunningProcesses {
  RunningNames names;
  RunningNames unlocated;
  std::vector<std::string> paths;
};

// usage.json: per program name, the Unix milliseconds of its last observed use.
struct UsageLog {
  uint32_t version = 1;
  std::map<std::string, int64_t> entries;
  int64_t updatedAtMs = 0;
};

struct UsageEvidence {
  std::string source;
  int64_t timestampMs = 0;
  uint8_t strength = 0;
};

// The four sources, read once per inventory build.
struct UsageSources {
  std::vector<UserAssistRecord> userAssist;
  PrefetchTimes prefetch;
  UsageLog log;
  RunningProcesses running;
};

// What the evidence gives one entry.
struct EntryUsage {
  std::optional<LastUsed> lastUsed;
  std::optional<int64_t> idleDays;
  bool running = false;
};

std::string rot13(std::string_view text);
// The folders that Explorer writes as known-folder GUIDs in UserAssist names, by the GUID in
// upper case with its braces ("{6D809377-6AF0-444B-8957-A3773F02200E}" -> "C:\Program Files").
using KnownFolderPaths = std::map<std::string, std::string>;
// Program Files (both), the Windows folder and System32, as the system names them.
KnownFolderPaths known_folder_paths(const std::string& windowsDir, const std::string& programFiles,
                                    const std::string& programFilesX86);
// One value of a UserAssist "Count" key; none when it is no usable record. A name that
// begins with a known folder's GUID is read as the path in that folder; another GUID is
// dropped with the backslashes after it.
std::optional<UserAssistRecord> decode_userassist_value(const std::string& name, uint32_t type,
                                                        const std::string& data,
                                                        const KnownFolderPaths& known = {});
std::vector<UserAssistRecord> read_userassist_records(const KnownFolderPaths& known = {});

// The program name a Prefetch file stands for ("FOO.EXE-1A2B3C4D.pf" -> "foo"); none when
// the file name is no Prefetch name.
std::optional<std::string> prefetch_key(const std::string& fileName);
PrefetchTimes read_prefetch_times(const std::string& windowsDir);

// The running-name form of a process name: up to a NUL, lower case, without ".exe".
std::string running_name(std::string_view processName);
RunningProcesses list_running_processes();
// The same of a process list already read.
RunningProcesses list_running_processes(const std::vector<platform::RunningProcess>& processes);

// An executable whose name many programs share (launcher.exe, setup.exe, update.exe,
// helper.exe, main.exe, client.exe, ...): its name alone tells no program.
bool is_generic_exe(std::string_view fileName);

// Any fault (not JSON, a wrong type, a key twice, trailing text) gives the empty log.
UsageLog parse_usage_log(std::string_view text);
UsageLog load_usage_log(const std::string& path);

bool is_installer_exe(std::string_view fileName);
// True when a comes before b: the later time first (the newest clue of the program tells
// its last use, whatever kind it is), then the higher strength.
bool compare_usage_evidence(const UsageEvidence& a, const UsageEvidence& b);

UsageSources read_usage_sources(const std::string& windowsDir, const std::string& usageLogPath);

// The executables (paths) in a program's install folders, found breadth first down to
// kExecutableDepth folders below each and at most kExecutableFolders folders listed per
// install folder; links are not entered, nor the folders that `skip` names (another
// program's install folder inside this one's).
inline constexpr size_t kExecutableDepth = 3;
inline constexpr size_t kExecutableFolders = 256;
std::vector<std::string> executables_in(const std::vector<std::string>& installFolders,
                                        const std::function<bool(const std::string& folder)>& skip = {});

// What else the evidence knows of a program's files.
struct ProgramFiles {
  // The executables of its install folders that are its own (file names): neither an
  // installer's nor a generic name, and one that no other listed program has. Each counts
  // by its name as the registered executable does.
  std::vector<std::string> executables;
  // Whether a path inside its install folders is its own rather than a program's installed
  // inside them (a game in a launcher's library); none: every such path is.
  std::function<bool(const std::string& path)> ownsPath;
  // The registered executable's name is another listed program's too (two versions side
  // by side): it counts only by a path inside this program's folders, never by its name.
  bool executableShared = false;
};

// The evidence of one program. A clue by path counts only when the path lies inside one of
// its install folders, component by component ("…\Tencent\QQMusic\…" is not inside
// "…\Tencent\QQ"), and is its own; a clue by an executable's name alone (its registered
// executable's, or one of `files.executables`) counts only for a name that is neither an
// installer's nor a generic one. The program runs when a process runs from one of its
// install folders or, where a process's path is unknown (or the program has no install
// folder), when a process has one of its executables' names; a program that runs is in use
// now, whatever else the evidence says.
EntryUsage gather_usage_evidence(const std::vector<std::string>& installFolders,
                                 const std::optional<std::string>& executableName, std::optional<int64_t> installedAtMs,
                                 const UsageSources& sources, int64_t nowMs, const ProgramFiles& files = {});

}  // namespace velundra
