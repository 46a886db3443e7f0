/*
 * Gathers evidence of when an installed program was last used. read_usage_sources collects four
 * sources at once: UserAssist run records from the current user's registry, last-write times of
 * the Windows Prefetch files, a JSON usage log, and the running processes. gather_usage_evidence
 * matches them against one program's install folders, executable name and the executables of its
 * ProgramFiles, grading each clue by strength and taking the newest. A running process outranks
 * every clue, and the install time is the fallback when nothing matched. executables_in lists .exe
 * files below install folders to a bounded depth.
 */
#include "software/usage.hpp"

#include <algorithm>

#include "app/data_file.hpp"
#include "app/folder_read_ahead.hpp"
#include "app/system_folders.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/platform.hpp"

namespace velundra {
namespace {

constexpr const char* kUserAssistKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\UserAssist";
// 1 ms after 1970-01-01 as FILETIME ticks.
constexpr uint64_t kMinUserAssistTicks = 116444736000010000ULL;
constexpr int64_t kDayMs = 86400000;

// Exact names of installers and uninstallers; is_installer_exe also takes any stem that starts
// with "unins" or ends with "_setup".
constexpr const char* kInstallerExeNames[] = {
    "msiexec.exe",       "uninst.exe",       "uninstall.exe",       "unins000.exe",
    "unins001.exe",      "setup.exe",        "install.exe",         "installer.exe",
    "update.exe",        "updater.exe",      "updateinstaller.exe", "vc_redist.x64.exe",
    "vc_redist.x86.exe", "vcredist_x64.exe", "vcredist_x86.exe",    "directx_repair.exe",
};

// Names that many programs share, so none of them alone tells a program.
constexpr const char* kGenericExeNames[] = {
    "launcher.exe", "setup.exe", "update.exe", "updater.exe", "uninstall.exe",
    "helper.exe",   "app.exe",   "main.exe",   "client.exe",
};

// Only a lower-case suffix is stripped, so callers lower the name first: "App.EXE" keeps its
// suffix.
std::string strip_exe(std::string s) {
  if (s.ends_with(".exe")) s.resize(s.size() - 4);
  return s;
}

// The parts of a path text split at "\" and "/", empty parts dropped.
std::vector<std::string_view> path_parts(std::string_view p) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // The loop runs one past the end so that the last part is pushed; e.g. "C:\a\\b\" gives "C:",
  // "a" and "b".
  for (size_t i = 0; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '\\' || p[i] == '/') {
      if (i > start) out.push_back(p.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// The path lies in folders named like the last two of the install folder.
bool matches_folder_tail(std::string_view path, std::string_view location) {
  const auto p = path_parts(path);
  const auto l = path_parts(location);
  // The path needs a file and two folders above it; e.g. location c:\games\acme\rocket and path
  // d:\old\acme\rocket\rocket.exe match on "acme" and "rocket". Tails whose two names total under
  // 8 characters are refused, and comparison is exact, so callers pass both in lower case.
  if (p.size() < 3 || l.size() < 2) return false;
  const std::string_view last = l[l.size() - 1];
  const std::string_view second = l[l.size() - 2];
  if (last.size() + second.size() < 8) return false;
  return p[p.size() - 3] == second && p[p.size() - 2] == last;
}

std::string after_last_separator(const std::string& p) {
  const size_t cut = p.find_last_of("\\/");
  return cut == std::string::npos ? p : p.substr(cut + 1);
}

}  // namespace

// Rotates ASCII letters by 13 and leaves every other byte as it is, so applying it twice gives the
// input back; UserAssist value names are read through it.
std::string rot13(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>('a' + (c - 'a' + 13) % 26);
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>('A' + (c - 'A' + 13) % 26);
    }
  }
  return out;
}

// Maps known-folder GUIDs, in the upper-case braced form decode_userassist_value looks up, to
// their paths; a path that is not absolute leaves its GUID out, so that prefix is not expanded.
KnownFolderPaths known_folder_paths(const std::string& windowsDir, const std::string& programFiles,
                                    const std::string& programFilesX86) {
  KnownFolderPaths out;
  const auto add = [&](const char* guid, const std::string& path) {
    if (winpath::is_absolute(path)) out.emplace(guid, path);
  };
  add("{6D809377-6AF0-444B-8957-A3773F02200E}", programFiles);     // ProgramFilesX64
  add("{905E63B6-C1BF-494E-B29C-65B732D3D21A}", programFiles);     // ProgramFiles
  add("{7C5A40EF-A0FB-4BFC-874A-C0F2E0B9FA8E}", programFilesX86);  // ProgramFilesX86
  add("{F38BF404-1D43-42F2-9305-67DE0B28FC23}", windowsDir);       // Windows
  if (winpath::is_absolute(windowsDir)) add("{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}", winpath::join(windowsDir, "System32"));
  return out;
}

std::optional<UserAssistRecord> decode_userassist_value(const std::string& name, uint32_t type,
                                                        const std::string& data, const KnownFolderPaths& known) {
  // Types above kQword and names that are not valid UTF-8 give no record.
  if (type > platform::reg::kQword || !is_valid_utf8(name)) return std::nullopt;
  std::string path = rot13(name);
  std::string folder;
  if (!path.empty() && path[0] == '{') {
    const size_t close = path.find('}');
    if (close != std::string::npos && close <= 38) {
      std::string guid = path.substr(0, close + 1);
      for (char& c : guid) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      // A leading braced GUID is upper-cased and looked up; an unknown one is still cut off,
      // leaving the rest of the path unexpanded.
      if (auto it = known.find(guid); it != known.end()) folder = it->second;
      path.erase(0, close + 1);
    }
  }
  // Leading backslashes go, so "{GUID}\app\x.exe" joins as the folder plus app\x.exe.
  const size_t firstKept = path.find_first_not_of('\\');
  path.erase(0, firstKept == std::string::npos ? path.size() : firstKept);
  if (!folder.empty() && !path.empty()) path = winpath::join(folder, path);
  // A name that is empty after the prefix, or data shorter than 68 bytes, gives no record.
  if (path.empty() || data.size() < 68) return std::nullopt;
  uint64_t ticks = 0;
  const size_t at = data.size() - 12;
  // Eight little-endian bytes starting 12 bytes before the end of the data are read as FILETIME
  // ticks.
  for (size_t i = 0; i < 8; ++i) ticks |= static_cast<uint64_t>(static_cast<unsigned char>(data[at + i])) << (8 * i);
  if (ticks < kMinUserAssistTicks) return std::nullopt;
  // Ticks count 100 ns since 1601: dividing by 10,000 gives ms, and subtracting 11,644,473,600,000
  // moves the epoch to 1970; the check above keeps the result at 1 ms or more.
  return UserAssistRecord{std::move(path), static_cast<int64_t>(ticks / 10000) - 11644473600000LL};
}

// Reads the Count key of every subkey under the current user's UserAssist key, in the 64-bit view;
// a subkey without Count or a value that does not decode is skipped, and a missing root gives
// none.
std::vector<UserAssistRecord> read_userassist_records(const KnownFolderPaths& known) {
  std::vector<UserAssistRecord> out;
  auto& registry = platform::registry();
  auto root = registry.open(platform::Hive::CurrentUser, kUserAssistKey, platform::RegView::Native64);
  if (!root) return out;
  for (const std::string& guid : root->subkeys()) {
    auto count = registry.open(platform::Hive::CurrentUser, std::string(kUserAssistKey) + "\\" + guid + "\\Count",
                               platform::RegView::Native64);
    if (!count) continue;
    for (const auto& v : count->values()) {
      if (auto rec = decode_userassist_value(v.name, v.type, v.data, known)) out.push_back(std::move(*rec));
    }
  }
  return out;
}

// The suffix test ignores letter case, the key is everything before the last dash, lowered and
// without ".exe"; e.g. "ROCKET.EXE-1A2B3C4D.pf" gives "rocket", and a name with no dash, or one
// starting with it, gives none.
std::optional<std::string> prefetch_key(const std::string& fileName) {
  const std::string name = lossy_utf8(fileName);
  if (!to_lower(name).ends_with(".pf")) return std::nullopt;
  const size_t dash = name.rfind('-');
  if (dash == std::string::npos || dash == 0) return std::nullopt;
  return strip_exe(to_lower(name.substr(0, dash)));
}

// One last-write time per key; several files with one key keep the newest. An unopenable folder
// gives none, and files that fail to stat or have no positive time are skipped.
PrefetchTimes read_prefetch_times(const std::string& windowsDir) {
  PrefetchTimes out;
  auto& fs = platform::fs();
  const std::string folder = winpath::join(windowsDir, "Prefetch");
  auto dir = fs.open_dir(folder);
  if (!dir.ok()) return out;
  platform::DirEntry e;
  for (;;) {
    const auto step = (*dir)->next(e);
    // Anything but another entry, such as the end or a read error, ends the listing.
    if (step != platform::DirReader::Next::Entry) break;
    auto key = prefetch_key(e.name);
    if (!key) continue;
    auto info = fs.stat(winpath::join(folder, e.name), true);
    if (!info.ok()) continue;
    const int64_t ms = filetime_to_unix_ms(info->lastWriteTime);
    if (ms <= 0) continue;
    auto [it, inserted] = out.emplace(*key, ms);
    if (!inserted) it->second = std::max(it->second, ms);
  }
  return out;
}

// Cuts at the first NUL, keeps at most 260 UTF-16 units of the name, then lowers it and drops
// ".exe".
std::string running_name(std::string_view processName) {
  std::string_view n = processName.substr(0, processName.find('\0'));
  std::u16string units = utf8_to_utf16(n);
  if (units.size() > 260) units.resize(260);
  return strip_exe(to_lower(utf16_to_utf8(units)));
}

RunningProcesses list_running_processes() { return list_running_processes(platform::system().running_processes()); }

// Every process with an absolute image path adds that path, even when its name is empty; each name
// goes into names, and into unlocated too when its path is unknown.
RunningProcesses list_running_processes(const std::vector<platform::RunningProcess>& processes) {
  RunningProcesses out;
  for (const auto& p : processes) {
    std::string n = running_name(p.name);
    const bool located = p.imagePath && winpath::is_absolute(*p.imagePath);
    if (located) out.paths.push_back(*p.imagePath);
    if (n.empty()) continue;
    if (!located) out.unlocated.insert(n);
    out.names.insert(std::move(n));
  }
  return out;
}

bool is_generic_exe(std::string_view fileName) {
  const std::string lower = to_lower(fileName);
  return std::any_of(std::begin(kGenericExeNames), std::end(kGenericExeNames),
                     [&](const char* n) { return lower == n; });
}

// Any parse failure, a wrong type for version or updated_at_ms, a null member, non-object entries
// or any entry time that is not an integer gives an empty log, never a partial one.
UsageLog parse_usage_log(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed.ok() || !parsed->is_object()) return {};
  const json& v = *parsed;
  UsageLog log;
  auto version = optional_field<uint32_t>(v, "version", json_u32);
  auto updated = optional_field<int64_t>(v, "updated_at_ms", json_i64);
  if (!version.ok() || !updated.ok()) return {};
  // A member written as null is as wrong as any other type.
  for (const char* key : {"version", "entries", "updated_at_ms"}) {
    if (v.contains(key) && v[key].is_null()) return {};
  }
  // Absent members leave the log's defaults.
  if (*version) log.version = **version;
  if (*updated) log.updatedAtMs = **updated;
  if (auto it = v.find("entries"); it != v.end()) {
    if (!it->is_object()) return {};
    for (const auto& [name, when] : it->items()) {
      auto ms = json_i64(when);
      if (!ms.ok()) return {};
      log.entries[name] = *ms;
    }
  }
  return log;
}

// Any read failure gives an empty log.
UsageLog load_usage_log(const std::string& path) {
  auto text = read_data_file_bytes(path);
  if (!text.ok()) return {};
  return parse_usage_log(*text);
}

// Exact names first, then the stem rules: "Unins123.exe" and "game_setup.exe" count,
// "game-setup.exe" does not.
bool is_installer_exe(std::string_view fileName) {
  const std::string lower = to_lower(fileName);
  for (const char* n : kInstallerExeNames) {
    if (lower == n) return true;
  }
  const std::string stem = strip_exe(lower);
  return stem.starts_with("unins") || stem.ends_with("_setup");
}

// Newest first, then strongest; used with stable_sort, so equal clues keep the order in which they
// were added.
bool compare_usage_evidence(const UsageEvidence& a, const UsageEvidence& b) {
  if (a.timestampMs != b.timestampMs) return a.timestampMs > b.timestampMs;
  return a.strength > b.strength;
}

// Reads every source once, so one set of sources can serve many gather_usage_evidence calls.
UsageSources read_usage_sources(const std::string& windowsDir, const std::string& usageLogPath) {
  UsageSources s;
  SystemFolders folders = system_folders();
  s.userAssist = read_userassist_records(known_folder_paths(windowsDir, folders.programFiles, folders.programFilesX86));
  s.prefetch = read_prefetch_times(windowsDir);
  s.log = load_usage_log(usageLogPath);
  s.running = list_running_processes();
  return s;
}

// Breadth-first below each install folder, to kExecutableDepth levels and at most
// kExecutableFolders folders per root; reparse points and cloud-only entries are skipped, skip can
// prune subfolders, and ".exe" is matched in any letter case.
std::vector<std::string> executables_in(const std::vector<std::string>& installFolders,
                                        const std::function<bool(const std::string& folder)>& skip) {
  std::vector<std::string> out;
  auto& fs = platform::fs();
  for (const std::string& root : installFolders) {
    if (root.empty()) continue;
    std::vector<std::string> level{root};
    size_t listed = 0;
    for (size_t depth = 0; depth <= kExecutableDepth && !level.empty() && listed < kExecutableFolders; ++depth) {
      std::vector<std::string> next;
      for (const std::string& folder : level) {
        if (listed >= kExecutableFolders) break;
        // A folder counts toward the limit even when it fails to open.
        ++listed;
        auto dir = fs.open_dir(folder);
        if (!dir.ok()) continue;
        platform::DirEntry e;
        while ((*dir)->next(e) == platform::DirReader::Next::Entry) {
          if (e.info.is_reparse() || FolderReadAhead::in_cloud(e.info)) continue;
          const std::string path = winpath::join(folder, e.name);
          if (e.info.is_dir()) {
            if (depth < kExecutableDepth && !(skip && skip(path))) next.push_back(path);
          } else if (to_lower(e.name).ends_with(".exe")) {
            out.push_back(path);
          }
        }
      }
      level = std::move(next);
    }
  }
  return out;
}

EntryUsage gather_usage_evidence(const std::vector<std::string>& installFolders,
                                 const std::optional<std::string>& executableName, std::optional<int64_t> installedAtMs,
                                 const UsageSources& sources, int64_t nowMs, const ProgramFiles& files) {
  std::optional<std::string> stem;
  if (executableName) stem = strip_exe(to_lower(*executableName));
  // A name tells the program only when it is its own: no installer's and no name that
  // many programs share.
  const auto tells = [](const std::string& s) {
    return !s.empty() && !is_installer_exe(s + ".exe") && !is_generic_exe(s + ".exe");
  };
  std::vector<std::string> names;
  // The program's own executable name counts only when it is not shared with another program.
  if (stem && tells(*stem) && !files.executableShared) names.push_back(*stem);
  for (const std::string& exe : files.executables) {
    std::string n = strip_exe(to_lower(exe));
    if (tells(n) && std::find(names.begin(), names.end(), n) == names.end()) names.push_back(std::move(n));
  }
  // fileName arrives in lower case; it matches when it ends in ".exe", is no installer, and its
  // stem is one of the names.
  const auto named = [&](const std::string& fileName) {
    return !is_installer_exe(fileName) && fileName.ends_with(".exe") &&
           std::find(names.begin(), names.end(), strip_exe(fileName)) != names.end();
  };
  std::vector<std::string> locations;
  for (const std::string& folder : installFolders) {
    if (!folder.empty()) locations.push_back(to_lower(folder));
  }
  // Strictly inside an install folder and, when files.ownsPath is set, accepted by it as well.
  const auto inside_folders = [&](const std::string& path) {
    const bool inside = std::any_of(installFolders.begin(), installFolders.end(), [&](const std::string& folder) {
      return !folder.empty() && winpath::is_strictly_inside(path, folder);
    });
    return inside && (!files.ownsPath || files.ownsPath(path));
  };

  // UserAssist clues weigh 3 inside the folders, 2 by executable name and 1 by a matching folder
  // tail; a Prefetch time weighs 2, and a usage-log time weighs 1 and only counts when positive.
  std::vector<UsageEvidence> clues;
  for (const auto& rec : sources.userAssist) {
    const std::string p = to_lower(rec.path);
    const std::string f = after_last_separator(p);
    uint8_t strength = 0;
    if (inside_folders(rec.path)) {
      strength = 3;
    } else if (named(f)) {
      strength = 2;
    } else if (std::any_of(locations.begin(), locations.end(),
                           [&](const std::string& l) { return matches_folder_tail(p, l); })) {
      strength = 1;
    }
    if (strength > 0) clues.push_back({"userAssist", rec.lastRunMs, strength});
  }
  for (const std::string& n : names) {
    if (auto it = sources.prefetch.find(n); it != sources.prefetch.end()) {
      clues.push_back({"prefetch", it->second, 2});
    }
  }
  for (const std::string& n : names) {
    if (auto it = sources.log.entries.find(n); it != sources.log.entries.end() && it->second > 0) {
      clues.push_back({"observed", it->second, 1});
    }
  }
  std::stable_sort(clues.begin(), clues.end(), compare_usage_evidence);

  EntryUsage out;
  const RunningProcesses& running = sources.running;
  // A located process inside the folders settles it; only otherwise are names compared.
  if (std::any_of(running.paths.begin(), running.paths.end(), inside_folders)) {
    out.running = true;
  } else {
    // A process whose path is unknown counts by its name, as one does for a program whose
    // folder is unknown; a shared name counts only when the path says so.
    const RunningNames& byName = locations.empty() ? running.names : running.unlocated;
    out.running = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return byName.count(n) > 0; });
  }
  if (out.running) {
    // What runs now is in use now: its last use is today, whatever the records say.
    out.lastUsed = LastUsed{nowMs, "running", 3, "timestamp"};
  } else if (!clues.empty()) {
    // The newest clue wins, the strongest among equal times.
    out.lastUsed = LastUsed{clues[0].timestampMs, clues[0].source, clues[0].strength, "timestamp"};
  } else if (installedAtMs && *installedAtMs >= 1) {
    // Install time is the last fallback, with strength 0 and day precision, and so gives no
    // idleDays.
    out.lastUsed = LastUsed{*installedAtMs, "installTime", 0, "day"};
  }
  if (out.lastUsed && out.lastUsed->strength > 0) {
    // Clue times are at least 1 ms after 1970, so the difference cannot overflow.
    const int64_t since = nowMs - out.lastUsed->timestampMs;
    // Whole days only: a clue 3.5 days old gives since = 302,400,000 ms and idleDays 3; a clue
    // dated after nowMs gives 0.
    out.idleDays = since < 0 ? 0 : since / kDayMs;
  }
  return out;
}

}  // namespace velundra
