/*
 * Loads a machine description from machine.json in a host folder, and maps that machine's Windows
 * paths to host paths and back. load_machine_config fills a MachineConfig; when no drives are
 * given, it defaults to a single drive C at the folder's drives/C. Machine keeps that config
 * together with the path key and component count of the administrators' folder under kProgramData,
 * and split() routes that folder to admin_dir() rather than its drive. host_path tries the
 * one-pass plain_host_path first, then split(), then matches each name ignoring case.
 * exact_host_path skips the case search, and windows_path reverses a drive mapping.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/posix/standin.hpp"

namespace velundra::platform::standin {
namespace {

// Uses lstat, so a link counts as existing even when its target is missing.
bool host_exists(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// Relative drive paths are taken from the machine folder: base "/m" with "drives/D" gives
// "/m/drives/D", while an absolute "/srv/d" stays as it is.
std::string absolute_host(const std::string& base, const std::string& p) {
  if (!p.empty() && p[0] == '/') return p;
  return base + "/" + p;
}

// Finds the entry of a host folder whose name equals `name` without regard to case.
std::optional<std::string> find_ignoring_case(const std::string& folder, const std::string& name) {
  // A folder that cannot be opened yields no match. Otherwise the first match that readdir returns
  // wins, and readdir's order is unspecified, so with two names that differ only in case, which
  // one is found is not fixed.
  DIR* d = ::opendir(folder.c_str());
  if (!d) return std::nullopt;
  const std::string want = to_lower(name);
  std::optional<std::string> found;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (to_lower(n) == want) {
      found = n;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

Result<MachineConfig, std::string> load_machine_config(const std::string& machineDir) {
  MachineConfig cfg;
  const std::string file = machineDir + "/machine.json";
  std::ifstream in(file, std::ios::binary);
  json doc = json::object();
  // A missing or unreadable machine.json is no error: the document stays an empty object and every
  // setting keeps MachineConfig's default.
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    auto parsed = parse_json_strict(ss.str());
    if (!parsed.ok()) return fail(file + ": " + parsed.error());
    doc = std::move(parsed).value();
    if (!doc.is_object()) return fail(file + ": expected an object");
  }
  // get<> and at() throw on a wrong type or a missing key; the catch turns that into a failure
  // that names the file.
  try {
    if (doc.contains("environment")) {
      for (auto& [k, v] : doc["environment"].items()) cfg.environment[k] = v.get<std::string>();
    }
    if (doc.contains("drives")) {
      for (auto& [k, v] : doc["drives"].items()) {
        // Letters are stored upper-case, so "d" and "D" name the same drive and one entry replaces
        // the other.
        if (k.size() != 1 || !std::isalpha(static_cast<unsigned char>(k[0]))) {
          return fail(file + ": drive letters are single letters, not \"" + k + "\"");
        }
        DriveConfig d;
        d.hostPath = absolute_host(machineDir, v.get<std::string>());
        cfg.drives[static_cast<char>(std::toupper(static_cast<unsigned char>(k[0])))] = d;
      }
    } else {
      // Without a "drives" entry the machine has exactly one drive.
      cfg.drives['C'] = DriveConfig{machineDir + "/drives/C", std::nullopt};
    }
    // Drives are read before this, so a space entry finds its drive wherever the keys stand in the
    // file.
    if (doc.contains("space")) {
      for (auto& [k, v] : doc["space"].items()) {
        // An empty key reads as '?', which no drive letter matches, so it fails as an unknown
        // drive.
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(k.empty() ? '?' : k[0])));
        auto it = cfg.drives.find(letter);
        if (it == cfg.drives.end()) return fail(file + ": space given for unknown drive " + k);
        it->second.space = DiskSpace{v.at("totalBytes").get<uint64_t>(), v.at("freeBytes").get<uint64_t>()};
      }
    }
    if (doc.contains("isAdmin")) cfg.isAdmin = doc["isAdmin"].get<bool>();
    if (doc.contains("processes")) {
      for (const auto& p : doc["processes"]) {
        // A bare string is a process name with no image path. An object without "name" takes its
        // name from the last component of its "path".
        if (p.is_string()) {
          cfg.processes.push_back({p.get<std::string>(), std::nullopt});
          continue;
        }
        if (!p.is_object()) return fail(file + ": a process is a name or a {\"name\", \"path\"} object");
        RunningProcess process;
        if (p.contains("path")) process.imagePath = p["path"].get<std::string>();
        if (p.contains("name")) {
          process.name = p["name"].get<std::string>();
        } else if (process.imagePath) {
          process.name = winpath::file_name(*process.imagePath);
        }
        cfg.processes.push_back(std::move(process));
      }
    }
    if (doc.contains("shellAccepts")) cfg.shellAccepts = doc["shellAccepts"].get<bool>();
    if (doc.contains("executablePath")) {
      // An explicit null clears executablePath, whereas a missing key keeps the default.
      if (doc["executablePath"].is_null()) {
        cfg.executablePath.reset();
      } else {
        cfg.executablePath = doc["executablePath"].get<std::string>();
      }
    }
    if (doc.contains("currentDirectory")) cfg.currentDirectory = doc["currentDirectory"].get<std::string>();
    if (doc.contains("totalMemoryBytes")) cfg.totalMemoryBytes = doc["totalMemoryBytes"].get<uint64_t>();
    if (doc.contains("allocatedFiles")) cfg.allocatedFiles = doc["allocatedFiles"].get<std::vector<std::string>>();
    if (doc.contains("creationTimes")) {
      for (auto& [k, v] : doc["creationTimes"].items()) cfg.creationTimes[k] = v.get<int64_t>();
    }
    if (doc.contains("monotonicRate")) {
      cfg.monotonicRate = doc["monotonicRate"].get<double>();
      // Written as a negated range so that NaN also fails: 0.5 passes, while 0 and 1.5 fail.
      if (!(cfg.monotonicRate > 0.0 && cfg.monotonicRate <= 1.0)) {
        return fail(file + ": monotonicRate must be above 0 and at most 1");
      }
    }
    if (doc.contains("owners")) {
      for (auto& [k, v] : doc["owners"].items()) cfg.owners[k] = v.get<std::string>();
    }
  } catch (const std::exception& e) {
    return fail(file + ": " + e.what());
  }
  return cfg;
}

Machine::Machine(std::string root, MachineConfig config) : root_(std::move(root)), config_(std::move(config)) {
  // The administrators' folder's path key and component count let split() recognise paths inside
  // it without building a key for every path.
  const std::string folder = winpath::normalize_path(winpath::join(kProgramData, "com.velundra.cleaner"));
  adminKey_ = winpath::path_key(folder);
  adminDepth_ = winpath::split(folder).parts.size();
}

bool Machine::in_admin_dir(const std::string& hostPath) const {
  const std::string base = admin_dir();
  // Matches on a component boundary: with base "/a/adm", both "/a/adm" and "/a/adm/x" are inside,
  // but "/a/admin" is not.
  return hostPath.compare(0, base.size(), base) == 0 && (hostPath.size() == base.size() || hostPath[base.size()] == '/');
}

std::optional<Machine::Split> Machine::split(const std::string& windowsPath) const {
  const winpath::Components c = winpath::split(winpath::normalize_path(windowsPath));
  if (c.prefixKind != winpath::PrefixKind::Disk && c.prefixKind != winpath::PrefixKind::VerbatimDisk) {
    return std::nullopt;
  }
  // A drive-relative path such as "C:x" has no root and maps nowhere.
  if (!c.hasRoot) return std::nullopt;
  // The drive letter is read from the second-to-last character of the disk prefix and upper-cased.
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(c.prefix[c.prefix.size() - 2])));
  auto it = config_.drives.find(letter);
  if (it == config_.drives.end()) return std::nullopt;
  Split s;
  s.driveHost = it->second.hostPath;
  for (const auto& part : c.parts) {
    // A name holding "/" or NUL cannot be written on the host; such a path maps nowhere.
    if (part.find('/') != std::string::npos || part.find('\0') != std::string::npos) return std::nullopt;
    // Any "." or ".." that normalising leaves is refused, so the host path never climbs out of the
    // drive folder.
    if (part == "." || part == "..") return std::nullopt;
    s.parts.push_back(part);
  }
  // The administrators' folder and what lies inside it live in a folder of their own. Its
  // name is compared first, so most paths cost no path key.
  const size_t n = adminDepth_;
  // Example: if the folder splits into 2 parts, a path with at least 2 parts whose second part is
  // the folder's name gets the full key check. On a match, its first 2 parts are dropped and the
  // rest hang off admin_dir().
  if (n > 0 && c.parts.size() >= n && ascii_lower(c.parts[n - 1]) == "com.velundra.cleaner") {
    winpath::Components folder = c;
    folder.parts.resize(n);
    if (winpath::path_key(winpath::assemble(folder)) == adminKey_) {
      s.driveHost = admin_dir();
      s.parts.erase(s.parts.begin(), s.parts.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }
  return s;
}

// The host path of a plain drive path ("C:\\a\\b": a drive letter, its root, and names that
// are neither empty nor "." or "..", without "/" or NUL), which normalising leaves as it is:
// made in one pass over the text, so a walk deep down a chain of folders pays for each path
// once and not for taking it apart. None for every other path, which split() takes.
std::optional<std::string> Machine::plain_host_path(const std::string& windowsPath) const {
  const std::string& p = windowsPath;
  // At least "X:\" is needed: a letter, a colon and a backslash. UNC, verbatim and forward-slash
  // forms are left to split().
  if (p.size() < 3 || p[1] != ':' || p[2] != '\\' || !std::isalpha(static_cast<unsigned char>(p[0]))) {
    return std::nullopt;
  }
  auto it = config_.drives.find(static_cast<char>(std::toupper(static_cast<unsigned char>(p[0]))));
  if (it == config_.drives.end()) return std::nullopt;
  std::string host = it->second.hostPath;
  host.reserve(host.size() + p.size());
  size_t start = 3;
  size_t depth = 0;
  while (start < p.size()) {
    // Example: "C:\a\b", with drive C at "/m/c", walks "a" and "b" to "/m/c/a/b", and "C:\" alone
    // yields the drive folder itself.
    size_t end = p.find('\\', start);
    if (end == std::string::npos) end = p.size();
    const std::string_view part(p.data() + start, end - start);
    if (part.empty() || part == "." || part == ".." || part.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
      return std::nullopt;
    }
    // A path that may lie in the administrators' folder is split(), which alone maps it.
    if (++depth == adminDepth_ && ascii_lower(std::string(part)) == "com.velundra.cleaner") return std::nullopt;
    host += '/';
    host += part;
    start = end + 1;
    // "C:\a\" fails here after "a" is appended; an empty part such as the one in "C:\a\\b" fails
    // above.
    if (end + 1 == p.size()) return std::nullopt;  // a trailing separator
  }
  return host;
}

std::optional<std::string> Machine::exact_host_path(const std::string& windowsPath) const {
  // Gives the place where the name would be written, with no existence check and no case search.
  if (auto plain = plain_host_path(windowsPath)) return plain;
  auto s = split(windowsPath);
  if (!s) return std::nullopt;
  std::string whole = s->driveHost;
  for (const auto& part : s->parts) whole += "/" + part;
  return whole;
}

std::optional<std::string> Machine::host_path(const std::string& windowsPath) const {
  // The plain mapping is used only when its entry exists, because an entry whose case differs
  // would be missed.
  if (auto plain = plain_host_path(windowsPath); plain && host_exists(*plain)) return plain;
  auto s = split(windowsPath);
  if (!s) return std::nullopt;
  // Most paths are written with their names' own case: one look-up settles those.
  std::string whole = s->driveHost;
  for (const auto& part : s->parts) whole += "/" + part;
  if (host_exists(whole)) return whole;
  // While the prefix exists, an exact name is kept, or else a name equal ignoring case replaces
  // it. Once a component is found nowhere, the rest are appended as written: "C:\Docs\new.txt",
  // with only "docs" present, gives ".../docs/new.txt".
  std::string host = s->driveHost;
  bool exists = true;
  for (const auto& part : s->parts) {
    const std::string exact = host + "/" + part;
    if (exists && !host_exists(exact)) {
      if (auto other = find_ignoring_case(host, part)) {
        host += "/" + *other;
        continue;
      }
      exists = false;
    }
    host = exact;
  }
  return host;
}

std::optional<std::string> Machine::windows_path(const std::string& hostPath) const {
  for (const auto& [letter, drive] : config_.drives) {
    const std::string& base = drive.hostPath;
    if (hostPath == base) return std::string(1, letter) + ":\\";
    // The first drive whose folder equals the host path or contains it on a component boundary
    // wins: "/m/c/a/b", under C at "/m/c", gives "C:\a\b".
    if (hostPath.size() > base.size() && hostPath.compare(0, base.size(), base) == 0 && hostPath[base.size()] == '/') {
      std::string rest = hostPath.substr(base.size() + 1);
      for (char& ch : rest) {
        if (ch == '/') ch = '\\';
      }
      return std::string(1, letter) + ":\\" + rest;
    }
  }
  return std::nullopt;
}

namespace {

// A folder of the host user's: $VAR, else $HOME joined with the usual fallback.
std::string xdg_folder(const char* var, const char* homeFallback) {
  // An unset or empty variable falls back to HOME, and an unset or empty HOME falls back to /tmp.
  // With HOME=/home/u and no XDG_DATA_HOME, the machine folder is
  // /home/u/.local/share/velundra/machine.
  const char* xdg = std::getenv(var);
  if (xdg && *xdg) return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/" + homeFallback;
}

}  // namespace

std::string default_machine_dir() { return xdg_folder("XDG_DATA_HOME", ".local/share") + "/velundra/machine"; }

std::string default_protection_key_file() {
  return xdg_folder("XDG_CONFIG_HOME", ".config") + "/velundra/protection.key";
}

}  // namespace velundra::platform::standin
