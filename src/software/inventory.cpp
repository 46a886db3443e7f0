#include "software/inventory.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <map>
#include <set>

#include "app/app_state.hpp"
#include "app/folder_contents.hpp"
#include "app/system_folders.hpp"
#include "base/digest.hpp"
#include "base/text.hpp"
#include "base/words.hpp"
#include "base/winpath.hpp"
#include "software/owners.hpp"
#include "software/uninstalled.hpp"
#include "software/verdict.hpp"

namespace velundra {
namespace {

using platform::Hive;
using platform::RegView;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

// An optional sign and digits only, within the signed 32-bit range.
bool is_i32_text(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_ascii_digit)) return false;
  if (s[0] == '+') s.remove_prefix(1);
  int32_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() && end == s.data() + s.size();
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

SoftwareEntry make_entry(const UninstallKeyRecord& r, std::string kind, const SystemFolders& folders) {
  SoftwareEntry e;
  e.id = software_id(r.scope, r.subkeyName, r.displayName);
  e.name = r.displayName;
  e.version = r.displayVersion;
  e.publisher = r.publisher;
  const auto iconExe = r.displayIcon ? icon_executable_path(*r.displayIcon) : std::nullopt;
  if (iconExe) {
    const size_t cut = iconExe->find_last_of("\\/");
    e.executableName = cut == std::string::npos ? *iconExe : iconExe->substr(cut + 1);
  }
  if (r.installLocation) {
    e.installLocation = r.installLocation;
  } else if (iconExe) {
    const size_t cut = iconExe->find_last_of("\\/");
    if (cut != std::string::npos) e.installLocation = normalize_install_location(iconExe->substr(0, cut));
  }
  if (e.installLocation && is_system_folder(folders, *e.installLocation)) e.installLocation.reset();
  e.installFolders = install_folders(folders, r.installLocation, r.displayIcon, r.uninstallString);
  e.installFoldersByFiles = !install_location_folder(folders, r.installLocation).has_value();
  e.registeredFiles = registered_files(folders, r.displayIcon, r.uninstallString);
  if (r.estimatedSize) e.estimatedBytes = static_cast<uint64_t>(*r.estimatedSize) << 10;
  if (r.installDate) e.installedAtMs = parse_install_date(*r.installDate);
  e.registryScope = r.scope;
  e.systemKind = std::move(kind);
  e.uninstallString = r.uninstallString;
  e.textAfterNul = r.textAfterNul;
  e.recordKey = r.recordKey;
  return e;
}

// The key of the deepest install folder of `program` that is or holds `key`; empty when none.
std::string deepest_folder_key(const MappedProgram& program, const std::string& key) {
  std::string best;
  for (const std::string& folder : program.installFolders) {
    const std::string k = winpath::path_key(folder);
    if ((k == key || winpath::key_strictly_inside(key, k)) && k.size() > best.size()) best = k;
  }
  return best;
}

// Whether a path inside a program's install folders is its own: the deepest install folder
// of any listed program that holds it is one of this program's (a game installed in a
// launcher's library is the game's, not the launcher's).
bool owns_path(const ProgramMap& map, const MappedProgram& self, const std::string& path) {
  const MappedProgram* owner = map.owner_of(path);
  if (!owner || owner == &self) return true;
  const std::string key = winpath::path_key(path);
  const std::string theirs = deepest_folder_key(*owner, key);
  return !theirs.empty() && deepest_folder_key(self, key) == theirs;
}

// The use evidence of every entry, each program's own executables found in its install
// folders: a name counts as a program's own only while no other listed program has it.
void gather_usage(SoftwareInventory& inv, const ProgramMap& map, const UsageSources& sources, int64_t nowMs) {
  std::vector<const MappedProgram*> mapped;
  mapped.reserve(inv.entries.size());
  for (const SoftwareEntry& e : inv.entries) mapped.push_back(map.find(e.id));
  std::vector<std::vector<std::string>> found(inv.entries.size());
  std::map<std::string, std::set<size_t>> holders;  // lower-case file name -> entries
  for (size_t i = 0; i < inv.entries.size(); ++i) {
    const SoftwareEntry& e = inv.entries[i];
    if (e.executableName) holders[to_lower(winpath::file_name(*e.executableName))].insert(i);
    if (!mapped[i]) continue;
    const MappedProgram& self = *mapped[i];
    const auto another_programs = [&](const std::string& folder) { return !owns_path(map, self, folder); };
    for (const std::string& path : executables_in(self.installFolders, another_programs)) {
      if (!owns_path(map, self, path)) continue;
      std::string name = to_lower(winpath::file_name(path));
      holders[name].insert(i);
      found[i].push_back(std::move(name));
    }
  }
  for (size_t i = 0; i < inv.entries.size(); ++i) {
    SoftwareEntry& e = inv.entries[i];
    ProgramFiles files;
    for (const std::string& name : found[i]) {
      if (holders[name].size() == 1) files.executables.push_back(name);
    }
    files.executableShared = e.executableName && holders[to_lower(winpath::file_name(*e.executableName))].size() > 1;
    if (mapped[i]) {
      files.ownsPath = [&map, self = mapped[i]](const std::string& path) { return owns_path(map, *self, path); };
    }
    EntryUsage usage = gather_usage_evidence(e.installFolders, e.executableName, e.installedAtMs, sources, nowMs, files);
    e.lastUsed = std::move(usage.lastUsed);
    e.idleDays = usage.idleDays;
    e.running = usage.running;
  }
}

// The services, drivers and machine Run values of each entry: those whose program file
// lies in its install folders (the deepest that holds it).
void note_system_starts(SoftwareInventory& inv, const ProgramMap& map, const std::vector<StartRegistration>& starts) {
  std::map<std::string, size_t> byId;
  for (size_t i = 0; i < inv.entries.size(); ++i) byId.emplace(inv.entries[i].id, i);
  for (const StartRegistration& start : starts) {
    using Kind = StartRegistration::Kind;
    if (start.kind == Kind::UserRun) continue;
    const MappedProgram* owner = map.owner_of(start.file);
    if (!owner) continue;
    const auto it = byId.find(owner->id);
    if (it == byId.end()) continue;
    const SystemStart noted{start.kind == Kind::Service  ? SystemStart::Kind::Service
                            : start.kind == Kind::Driver ? SystemStart::Kind::Driver
                                                         : SystemStart::Kind::MachineRun,
                            start.key};
    std::vector<SystemStart>& list = inv.entries[it->second].systemStarts;
    if (std::find(list.begin(), list.end(), noted) == list.end()) list.push_back(noted);
  }
}

// The programs that other listed programs run or uninstall through (a game's uninstaller
// is its launcher's executable): each is in use while one of them is, its last use the
// newest of theirs when that is newer than its own.
void note_needed_programs(SoftwareInventory& inv, const ProgramMap& map) {
  std::map<std::string, size_t> byId;
  for (size_t i = 0; i < inv.entries.size(); ++i) byId.emplace(inv.entries[i].id, i);
  std::vector<std::vector<size_t>> dependents(inv.entries.size());
  for (size_t b = 0; b < inv.entries.size(); ++b) {
    for (const std::string& file : inv.entries[b].registeredFiles) {
      const MappedProgram* owner = map.owner_of(file);
      if (!owner || owner->id == inv.entries[b].id) continue;
      const auto it = byId.find(owner->id);
      if (it == byId.end()) continue;
      std::vector<size_t>& list = dependents[it->second];
      if (std::find(list.begin(), list.end(), b) == list.end()) list.push_back(b);
    }
  }
  // Their own use first, so that a chain of needs does not lend a use twice over.
  const std::vector<SoftwareEntry> own = inv.entries;
  for (size_t a = 0; a < inv.entries.size(); ++a) {
    SoftwareEntry& e = inv.entries[a];
    for (size_t b : dependents[a]) {
      const SoftwareEntry& other = own[b];
      e.neededBy.push_back(other.name);
      if (!other.lastUsed || other.lastUsed->strength == 0 || !other.idleDays) continue;
      const bool newer = !e.lastUsed || e.lastUsed->strength == 0 || !e.idleDays ||
                         other.lastUsed->timestampMs > e.lastUsed->timestampMs;
      if (!newer) continue;
      e.lastUsed = other.lastUsed;
      e.idleDays = other.idleDays;
    }
  }
}

// The user's things in each entry's install folders, read as the leftover search reads a
// folder, within limits that keep the inventory quick (a few thousand files a program, a
// couple of seconds for them all; what was found by then is said): a program's files are
// its own, and what the reading cannot tell is passed over here rather than claimed as the
// user's.
void note_users_things(SoftwareInventory& inv) {
  ContentLimits limits;
  limits.maxDepth = 8;
  limits.maxFiles = 5'000;
  limits.deadline = platform::clock().monotonic() + std::chrono::seconds(2);
  for (SoftwareEntry& e : inv.entries) {
    FolderContents all;
    for (const std::string& folder : e.installFolders) {
      const FolderContents one = read_folder_contents(folder, limits);
      for (size_t k = 0; k < kContentKindCount; ++k) {
        // What nothing tells in a program's own folder is no claim of the user's.
        if (static_cast<ContentKind>(k) == ContentKind::Other) continue;
        all.count[k] += one.count[k];
        all.kindBytes[k] += one.kindBytes[k];
      }
    }
    e.usersThings = describe_users_things(all);
  }
}

}  // namespace

std::optional<std::string> reg_string(platform::RegistryKey& key, const std::string& valueName, bool* heldMore) {
  const auto v = key.value(valueName);
  if (!v) return std::nullopt;
  auto read = platform::reg_text(*v);
  if (!read) return std::nullopt;
  if (heldMore && read->heldMore) *heldMore = true;
  std::string text = trim(read->text);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<uint32_t> reg_dword(platform::RegistryKey& key, const std::string& valueName) {
  const auto v = key.value(valueName);
  if (!v || v->data.size() != 4) return std::nullopt;
  const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(v->data[i])); };
  if (v->type == platform::reg::kDword) return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
  if (v->type == platform::reg::kDwordBigEndian) return b(3) | (b(2) << 8) | (b(1) << 16) | (b(0) << 24);
  return std::nullopt;
}

std::optional<std::string> normalize_install_location(std::string_view text) {
  std::string s = strip_quotes(trim(text));
  while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.pop_back();
  if (s.size() < 2) return std::nullopt;
  if ((is_ascii_letter(s[0]) && s[1] == ':') || s.starts_with("\\\\")) return s;
  return std::nullopt;
}

namespace {

// The plain spelling of a long-path name: "\\?\C:\x" is "C:\x", "\\?\UNC\server\share" is
// "\\server\share". Another "\\?\" name (a volume's) is left as it is.
std::string without_long_path_prefix(std::string_view path) {
  if (!path.starts_with("\\\\?\\")) return std::string(path);
  const std::string_view rest = path.substr(4);
  if (rest.size() >= 4 && ascii_lower(rest.substr(0, 4)) == "unc\\") return "\\\\" + std::string(rest.substr(4));
  if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':') return std::string(rest);
  return std::string(path);
}

}  // namespace

bool is_system_folder(const SystemFolders& f, std::string_view path) {
  const auto key_of = [](std::string_view p) { return winpath::path_key(without_long_path_prefix(p)); };
  const std::string key = key_of(path);
  if (winpath::split(key).parts.empty()) return true;  // a drive root, or a share's
  const auto is = [&](const std::string& folder) { return !folder.empty() && key_of(folder) == key; };
  const std::string windows = key_of(f.windowsDir);
  if (!f.windowsDir.empty() && (key == windows || winpath::key_strictly_inside(key, windows))) return true;
  const std::string users = winpath::parent(winpath::normalize_path(f.userProfile));
  if (is(f.programFiles) || is(f.programFilesX86) || is(f.programData) || is(users) || is(f.userProfile)) return true;
  // The application data roots, which hold every program's data, and the Common Files
  // folders, which hold the parts that programs share.
  const std::string localLow =
      f.localAppData.empty() ? std::string() : winpath::join(winpath::parent(f.localAppData), "LocalLow");
  if (is(f.localAppData) || is(f.roamingAppData) || is(localLow)) return true;
  for (const std::string* programs : {&f.programFiles, &f.programFilesX86}) {
    if (!programs->empty() && is(winpath::join(*programs, "Common Files"))) return true;
  }
  // Any account's profile folder, its AppData and the three roots inside it, not only this one's.
  if (users.empty() || !winpath::key_strictly_inside(key, key_of(users))) return false;
  const std::vector<std::string> below = [&] {
    std::vector<std::string> parts = winpath::split(key).parts;
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(winpath::split(key_of(users)).parts.size()));
    return parts;
  }();
  if (below.size() == 1) return true;
  if (below[1] != "appdata") return false;
  return below.size() == 2 ||
         (below.size() == 3 && (below[2] == "local" || below[2] == "locallow" || below[2] == "roaming"));
}

std::optional<std::string> icon_executable_path(std::string_view displayIcon) {
  std::string s = trim(displayIcon);
  if (const size_t comma = s.rfind(','); comma != std::string::npos) {
    if (is_i32_text(trim(std::string_view(s).substr(comma + 1)))) s.resize(comma);
  }
  s = trim(strip_quotes(trim(s)));
  if (!to_lower(s).ends_with(".exe")) return std::nullopt;
  return s;
}

bool is_driver_publisher(std::string_view publisher) {
  // "Intel(R) Corporation" and "Intel® Corporation" are Intel Corporation.
  std::string p = to_lower(publisher);
  for (const char* mark : {"(r)", "(tm)"}) {
    for (size_t at = p.find(mark); at != std::string::npos; at = p.find(mark, at)) p.erase(at, std::strlen(mark));
  }
  std::vector<std::string> words(1);
  for (char32_t c : code_points(p)) {
    if (is_unicode_alphanumeric(c)) {
      append_utf8(words.back(), c);
    } else if (!words.back().empty()) {
      words.emplace_back();
    }
  }
  if (words.back().empty()) words.pop_back();
  static const std::vector<std::vector<std::string>> kMakers = {
      {"amd"}, {"advanced", "micro", "devices"}, {"intel", "corporation"}, {"nvidia", "corporation"}};
  return std::any_of(kMakers.begin(), kMakers.end(), [&](const std::vector<std::string>& maker) {
    return std::search(words.begin(), words.end(), maker.begin(), maker.end()) != words.end();
  });
}

std::string software_kind(const UninstallKeyRecord& r) {
  const std::string n = to_lower(r.displayName);
  const std::string p = r.publisher ? to_lower(*r.publisher) : std::string();
  const auto any = [](const std::string& s, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return holds_word(s, w); });
  };
  if (r.systemComponent) return "system";
  if (r.parentKeyName) return "update";
  if (n.starts_with("kb") && n.size() > 2 && is_ascii_digit(n[2])) return "update";
  if (n.starts_with("update for") || n.starts_with("security update")) return "update";
  if (any(n, {"visual c++", "redistributable", ".net ", "asp.net", "runtime", "framework"})) return "runtime";
  // The category decides before the words of the name: 驱动精灵 and Driver Easy are
  // tools and Freemake Audio Converter a converter, not drivers; Realtek Card Reader is a
  // driver.
  if (const CategoryMatch category = software_category(n, p)) {
    if (category->label == kDriverToolCategory || names_an_application(category)) return "app";
    if (category->label == kHardwareDriverCategory) return "driver";
  }
  if (any(n, {"driver", "驱动"})) return "driver";
  if (r.publisher && is_driver_publisher(*r.publisher)) return "driver";
  return "app";
}

std::optional<int64_t> parse_install_date(std::string_view t) {
  if (t.size() != 8 || !std::all_of(t.begin(), t.end(), is_ascii_digit)) return std::nullopt;
  const auto num = [&](size_t at, size_t len) {
    int v = 0;
    for (size_t i = at; i < at + len; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  const int y = num(0, 4), m = num(4, 2), d = num(6, 2);
  if (m < 1 || m > 12 || d < 1) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  const int maxDay = m == 2 && leap ? 29 : kDays[m - 1];
  if (d > maxDay) return std::nullopt;
  return days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * 86400000LL;
}

std::string software_id(const std::string& scope, const std::string& subkey, const std::string& name) {
  return sha256_hex(scope + "|" + subkey + "|" + name).substr(0, 16);
}

std::string registry_record_key(const std::string& scope, RegView view, const std::string& subkey) {
  return scope + (view == RegView::Wow32 ? "|32|" : "|64|") + to_lower(subkey);
}

std::vector<UninstallKeyRecord> read_uninstall_root(Hive hive, RegView view, const std::string& scope) {
  std::vector<UninstallKeyRecord> out;
  auto& registry = platform::registry();
  auto root = registry.open(hive, kUninstallKey, view);
  if (!root) return out;
  for (const std::string& sub : root->subkeys()) {
    auto key = registry.open(hive, std::string(kUninstallKey) + "\\" + sub, view);
    if (!key) continue;
    // Windows shows a text value up to its first NUL; what a value holds beyond it is noted.
    bool heldMore = false;
    const auto text = [&](const char* valueName) { return reg_string(*key, valueName, &heldMore); };
    auto name = text("DisplayName");
    if (!name) continue;
    UninstallKeyRecord r;
    r.subkeyName = sub;
    r.displayName = std::move(*name);
    if (auto size = reg_dword(*key, "EstimatedSize"); size && *size != 0) r.estimatedSize = *size;
    r.displayVersion = text("DisplayVersion");
    r.publisher = text("Publisher");
    if (auto loc = text("InstallLocation")) r.installLocation = normalize_install_location(*loc);
    r.uninstallString = text("UninstallString");
    r.displayIcon = text("DisplayIcon");
    r.installDate = text("InstallDate");
    r.systemComponent = reg_dword(*key, "SystemComponent").value_or(0) == 1;
    r.parentKeyName = text("ParentKeyName");
    r.textAfterNul = heldMore;
    r.scope = scope;
    r.recordKey = registry_record_key(scope, view, sub);
    out.push_back(std::move(r));
  }
  return out;
}

SoftwareInventory build_software_inventory(const std::string& windowsDir, const std::string& usageLogPath,
                                           int64_t nowMs) {
  std::vector<UninstallKeyRecord> records = read_uninstall_root(Hive::LocalMachine, RegView::Native64, "machine");
  for (auto& r : read_uninstall_root(Hive::LocalMachine, RegView::Wow32, "machine")) records.push_back(std::move(r));
  for (auto& r : read_uninstall_root(Hive::CurrentUser, RegView::Native64, "user")) records.push_back(std::move(r));

  std::set<std::string> seen;
  std::vector<std::pair<const UninstallKeyRecord*, std::string>> kept;
  for (const auto& r : records) {
    if (!seen.insert(r.scope + "|" + to_lower(r.displayName)).second) continue;
    std::string kind = software_kind(r);
    if (kind == "update") continue;
    kept.emplace_back(&r, std::move(kind));
  }

  const UsageSources sources = read_usage_sources(windowsDir, usageLogPath);
  SystemFolders folders = system_folders();
  folders.windowsDir = windowsDir;
  SoftwareInventory inv;
  inv.userAssistRecords = sources.userAssist.size();
  inv.prefetchEntries = sources.prefetch.size();
  inv.observedEntries = sources.log.entries.size();
  std::vector<std::pair<std::string, SoftwareEntry>> keyed;
  for (auto& [record, kind] : kept) {
    SoftwareEntry e = make_entry(*record, std::move(kind), folders);
    if (e.systemKind == "system") ++inv.hiddenSystemCount;
    std::string sortKey = to_lower(e.name);
    keyed.emplace_back(std::move(sortKey), std::move(e));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  inv.entries.reserve(keyed.size());
  for (auto& [key, e] : keyed) inv.entries.push_back(std::move(e));
  const std::vector<StartRegistration> starts = read_start_registrations(folders);
  const ProgramMap map = build_program_map(folders, inv, {});
  gather_usage(inv, map, sources, nowMs);
  note_system_starts(inv, map, starts);
  note_needed_programs(inv, map);
  note_users_things(inv);
  return inv;
}

SoftwareInventory scan_software_cached(AppState& state, bool force) { return *software_inventory(state, force); }

std::shared_ptr<const SoftwareInventory> software_inventory(AppState& state, bool force) {
  const int64_t now = now_ms();
  SoftwareCache& cache = state.softwareCache;
  if (!force) {
    std::lock_guard lock(cache.mu);
    if (cache.inventory && now - cache.takenAtMs <= 59999) return cache.inventory;
  }
  auto fresh = std::make_shared<const SoftwareInventory>(
      build_software_inventory(state.systemFolders.windowsDir, winpath::join(state.dataDir, "usage.json"), now));
  std::shared_ptr<const SoftwareInventory> previous;
  {
    std::lock_guard lock(cache.mu);
    previous = std::move(cache.inventory);
    cache.inventory = fresh;
    cache.takenAtMs = now;
  }
  // What the previous inventory listed and this one does not was uninstalled meanwhile,
  // whether this process or an earlier one took it; a failed write only loses that
  // memory, never the inventory.
  (void)note_inventory(state.dataDir, previous.get(), *fresh, now);
  return fresh;
}

AppResult<SoftwareEntry> find_software(AppState& state, const std::string& appId) {
  return find_software_in(scan_software_cached(state, false), appId);
}

AppResult<SoftwareEntry> find_software_in(const SoftwareInventory& inventory, const std::string& appId) {
  for (const auto& e : inventory.entries) {
    if (e.id == appId) return e;
  }
  return err("app_not_found", "这个软件已经不在清单里了，请重新扫描一次。");
}

json software_entry_json(const SoftwareEntry& e) {
  json o = json::object();
  o["id"] = e.id;
  o["name"] = e.name;
  o["version"] = or_null(e.version);
  o["publisher"] = or_null(e.publisher);
  o["installLocation"] = or_null(e.installLocation);
  o["executableName"] = or_null(e.executableName);
  o["estimatedBytes"] = or_null(e.estimatedBytes);
  o["installedAtMs"] = or_null(e.installedAtMs);
  o["registryScope"] = e.registryScope;
  o["systemKind"] = e.systemKind;
  o["running"] = e.running;
  if (e.lastUsed) {
    json lu = json::object();
    lu["timestampMs"] = e.lastUsed->timestampMs;
    lu["source"] = e.lastUsed->source;
    lu["strength"] = e.lastUsed->strength;
    lu["precision"] = e.lastUsed->precision;
    o["lastUsed"] = std::move(lu);
  } else {
    o["lastUsed"] = nullptr;
  }
  o["idleDays"] = or_null(e.idleDays);
  o["textAfterNul"] = e.textAfterNul;
  // Whether an uninstaller is registered (the command itself is never sent).
  o["hasUninstaller"] = e.uninstallString.has_value();
  return o;
}

}  // namespace velundra
