/*
 * Keeps two JSON files in the data folder: uninstalled.json, the programs a rescan no longer
 * lists, and inventory.json, the last inventory taken. note_inventory compares a fresh inventory
 * against the kept one (else the caller's previous one), passes the difference to
 * remember_uninstalled, and then writes the fresh inventory. remember_uninstalled and
 * forget_uninstalled both go through change_uninstalled, one locked read-modify-write. Both files
 * share one layout, read by read_program_list and written by program_list_text, and both are
 * trimmed by bounded_text, which drops the first records. Whether a program is still listed is
 * decided by id, by registry record, or by lower-cased name within a scope, either by a scan
 * (lists) or through ListedPrograms' hashed sets.
 */
#include "software/uninstalled.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "base/text.hpp"
#include "base/winpath.hpp"
#include "software/owners.hpp"

namespace velundra {
namespace {

// Written as each file's version; read_program_list only checks that a version is an integer, not
// that it equals this.
constexpr int64_t kVersion = 1;

// One process-wide mutex per file, a function-local static so it exists on first use;
// lock_data_file takes it together with the file's path.
std::mutex& uninstalled_lock() {
  static std::mutex mu;
  return mu;
}

std::mutex& last_inventory_lock() {
  static std::mutex mu;
  return mu;
}

// An array whose every element must be a string; one element of another type fails the array, and
// with it the record.
Result<std::vector<std::string>, std::string> json_words(const json& v) {
  return json_array_of<std::string>(v, json_string);
}

// Any missing required field or wrong type fails the record, and so the whole file. Absent
// optional fields stay empty, and installFolders stays an empty vector when absent.
Result<UninstalledProgram, std::string> read_program(const json& v) {
  VL_CHECK(expect_object(v, "struct UninstalledProgram"));
  UninstalledProgram p;
  VL_TRY(p.id, required_field<std::string>(v, "id", json_string));
  VL_TRY(p.name, required_field<std::string>(v, "name", json_string));
  VL_TRY(p.publisher, optional_field<std::string>(v, "publisher", json_string));
  VL_TRY(p.installLocation, optional_field<std::string>(v, "installLocation", json_string));
  // The stored keywords are read as the file has them and then set aside: any program can
  // write the file, so what a record is recognised by is made again from its name and
  // publisher, by the rules that made it.
  VL_TRY(std::vector<std::string> storedWords, required_field<std::vector<std::string>>(v, "keywords", json_words));
  VL_TRY(std::optional<std::string> storedWhole, optional_field<std::string>(v, "wholeName", json_string));
  (void)storedWords;
  (void)storedWhole;
  VL_TRY(p.uninstalledAtMs, required_field<int64_t>(v, "uninstalledAtMs", json_i64));
  VL_TRY(p.recordKey, optional_field<std::string>(v, "recordKey", json_string));
  VL_TRY(p.scope, optional_field<std::string>(v, "registryScope", json_string));
  VL_TRY(std::optional<std::vector<std::string>> folders, optional_field<std::vector<std::string>>(v, "installFolders", json_words));
  if (folders) p.installFolders = std::move(*folders);
  VL_TRY(p.executableName, optional_field<std::string>(v, "executableName", json_string));
  p.keywords = program_keywords(p.name, p.publisher);
  return p;
}

// Reads one inventory.json record into a SoftwareEntry; unlike an uninstalled record,
// registryScope and recordKey are required here, and fields the file does not carry stay as a
// default-constructed entry has them.
Result<SoftwareEntry, std::string> read_listed_program(const json& v) {
  VL_CHECK(expect_object(v, "struct ListedProgram"));
  SoftwareEntry e;
  VL_TRY(e.id, required_field<std::string>(v, "id", json_string));
  VL_TRY(e.name, required_field<std::string>(v, "name", json_string));
  VL_TRY(e.publisher, optional_field<std::string>(v, "publisher", json_string));
  VL_TRY(e.installLocation, optional_field<std::string>(v, "installLocation", json_string));
  VL_TRY(e.registryScope, required_field<std::string>(v, "registryScope", json_string));
  VL_TRY(e.recordKey, required_field<std::string>(v, "recordKey", json_string));
  VL_TRY(std::optional<std::vector<std::string>> folders, optional_field<std::vector<std::string>>(v, "installFolders", json_words));
  if (folders) e.installFolders = std::move(*folders);
  VL_TRY(e.executableName, optional_field<std::string>(v, "executableName", json_string));
  return e;
}

// The same program by name: one scope, one name in lower case.
bool same_name(const std::string& scope, const std::string& name, const SoftwareEntry& e) {
  // An empty scope matches nothing, so a record of unknown scope is never paired by name alone;
  // e.g. scope "user" and name "Foo 2" match an entry in "user" named "FOO 2", but not one in
  // "machine".
  return !scope.empty() && e.registryScope == scope && to_lower(e.name) == to_lower(name);
}

// A linear scan over the inventory for each call: a match by id, by a non-empty record key, or,
// when a scope is given, by name within it.
bool lists(const SoftwareInventory& inventory, const std::string& id, const std::optional<std::string>& recordKey,
           const std::string& name, const std::optional<std::string>& scope) {
  return std::any_of(inventory.entries.begin(), inventory.entries.end(), [&](const SoftwareEntry& e) {
    return e.id == id || (recordKey && !recordKey->empty() && e.recordKey == *recordKey) ||
           (scope && same_name(*scope, name, e));
  });
}

// The files of the software manager hold {"version": 1, "programs": [...]}, read strictly
// and whole: one record that does not read makes the file unreadable.
template <class T>
std::optional<std::vector<T>> read_program_list(const std::string& text,
                                                Result<T, std::string> (*read)(const json&)) {
  // A text that does not parse, is not an object, lacks an integer version or lacks a programs
  // array gives none, as does any one record that fails to read.
  auto doc = parse_json_strict(text);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  auto version = doc->find("version");
  if (version == doc->end() || !json_i64(*version).ok()) return std::nullopt;
  auto it = doc->find("programs");
  if (it == doc->end() || !it->is_array()) return std::nullopt;
  std::vector<T> out;
  for (const auto& v : *it) {
    auto p = read(v);
    if (!p.ok()) return std::nullopt;
    out.push_back(std::move(p).value());
  }
  return out;
}

// Wraps a record array with kVersion and pretty-prints it; both files are written through here.
std::string program_list_text(json list) {
  json doc = json::object();
  doc["version"] = kVersion;
  doc["programs"] = std::move(list);
  return to_pretty(doc);
}

// The list's text with at most `cap` records and within the read limit of the file: the
// first records (the oldest) are dropped until it is.
template <class T, class Text>
std::string bounded_text(std::vector<T>& records, size_t cap, Text text) {
  // First the count cap: with 305 records and a cap of 300, the first 5 go, which callers make the
  // oldest by sorting before the call.
  if (records.size() > cap) records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(cap));
  std::string out = text(records);
  while (out.size() > kDataFileLimit && !records.empty()) {
    // Each record's share of the text, as a first guess of how many must go.
    const size_t share = out.size() / records.size() + 1;
    // E.g. 100 records in 200,000 bytes, 50,000 over the limit: share is 2,001, drop is 50,000 /
    // 2,001 + 1 = 25. The clamp drops at least one per pass, so the loop ends, and never more than
    // remain; the text is rendered again because records differ in size.
    const size_t drop = std::clamp<size_t>((out.size() - kDataFileLimit) / share + 1, 1, records.size());
    records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(drop));
    out = text(records);
  }
  return out;
}

// Bytes that are not valid UTF-8 give none, the same as a text that does not parse.
std::optional<std::vector<UninstalledProgram>> records_of(const std::string& bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return parse_uninstalled(bytes);
}

// A record dated after nowMs is dropped, and so is one exactly kUninstalledKeptMs old, since the
// difference must be strictly less.
bool kept_at(const UninstalledProgram& p, int64_t nowMs) {
  return p.uninstalledAtMs <= nowMs && nowMs - p.uninstalledAtMs < kUninstalledKeptMs;
}

// One read-modify-write of the file under both its locks. A file that exists but cannot be
// read is never replaced; a damaged one is kept aside first.
template <class Change>
platform::OsResult<void> change_uninstalled(const std::string& dataDir, Change change) {
  const std::string path = uninstalled_path(dataDir);
  VL_TRY(const DataFileGuard lock, lock_data_file(uninstalled_lock(), path));
  // A missing file reads as none and starts an empty list; a read error returns before anything
  // changes.
  VL_TRY(std::optional<std::string> old, read_data_file(path));
  std::vector<UninstalledProgram> programs;
  bool damaged = false;
  if (old) {
    // A readable file gives the list; an unreadable one is kept aside and the change applies to an
    // empty list; if keeping it aside fails, that error returns and the file stays as it is.
    if (auto read = records_of(*old)) {
      programs = std::move(*read);
    } else if (auto kept = keep_damaged_data_file(path, *old); !kept.ok()) {
      return kept;
    } else {
      damaged = true;
    }
  }
  // The list's text before the change, in the file's own order, so that a sort that reorders the
  // file also counts as a change.
  const std::string unchanged = uninstalled_text(programs);
  change(programs);
  // Oldest first, so the bound drops the oldest.
  std::stable_sort(programs.begin(), programs.end(),
                   [](const auto& a, const auto& b) { return a.uninstalledAtMs < b.uninstalledAtMs; });
  const std::string text = bounded_text(programs, kMaxRememberedPrograms, uninstalled_text);
  // Most rescans change nothing: the file is written only when it would read otherwise.
  if (!damaged && text == unchanged && (old || programs.empty())) return {};
  // Reached for a damaged file, which is replaced even when the list is unchanged, or for any
  // change; when no file exists and the list stays empty, no file is created.
  return write_data_file_bytes(path, text);
}

}  // namespace

std::string uninstalled_path(const std::string& dataDir) { return winpath::join(dataDir, "uninstalled.json"); }

// One object per record, in the given order; recordKey, registryScope, installFolders and
// executableName are left out when absent or empty, and read_program reads each of them as
// optional.
std::string uninstalled_text(const std::vector<UninstalledProgram>& programs) {
  json list = json::array();
  for (const auto& p : programs) {
    json o = json::object();
    o["id"] = p.id;
    o["name"] = p.name;
    o["publisher"] = or_null(p.publisher);
    o["installLocation"] = or_null(p.installLocation);
    o["keywords"] = p.keywords.words;
    o["wholeName"] = or_null(p.keywords.wholeName);
    o["uninstalledAtMs"] = p.uninstalledAtMs;
    if (p.recordKey) o["recordKey"] = *p.recordKey;
    if (p.scope) o["registryScope"] = *p.scope;
    if (!p.installFolders.empty()) o["installFolders"] = p.installFolders;
    if (p.executableName) o["executableName"] = *p.executableName;
    list.push_back(std::move(o));
  }
  return program_list_text(std::move(list));
}

std::optional<std::vector<UninstalledProgram>> parse_uninstalled(const std::string& text) {
  return read_program_list(text, read_program);
}

// Any read error, invalid UTF-8 or unparsable text gives an empty list. Records outside the 30-day
// window are dropped from the result only; the file is trimmed just by change_uninstalled.
std::vector<UninstalledProgram> load_uninstalled(const std::string& dataDir, int64_t nowMs) {
  auto bytes = read_data_file_bytes(uninstalled_path(dataDir));
  if (!bytes.ok()) return {};
  auto programs = records_of(*bytes);
  if (!programs) return {};
  std::erase_if(*programs, [&](const UninstalledProgram& p) { return !kept_at(p, nowMs); });
  return std::move(*programs);
}

bool inventory_lists(const SoftwareInventory& inventory, const SoftwareEntry& program) {
  // An empty record key or scope becomes none, so empty strings never match one another.
  const auto record = program.recordKey.empty() ? std::nullopt : std::optional(program.recordKey);
  const auto scope = program.registryScope.empty() ? std::nullopt : std::optional(program.registryScope);
  return lists(inventory, program.id, record, program.name, scope);
}

bool inventory_lists(const SoftwareInventory& inventory, const UninstalledProgram& program) {
  return lists(inventory, program.id, program.recordKey, program.name, program.scope);
}

namespace {

// Key of the name set: the scope and the lower-cased name joined by "|"; e.g. ("machine", "Foo")
// gives "machine|foo".
std::string scoped_name(const std::string& scope, const std::string& name) { return scope + "|" + to_lower(name); }

}  // namespace

// Builds the three sets once: every id, each non-empty record key, and scoped names only for
// entries with a scope.
ListedPrograms::ListedPrograms(const SoftwareInventory& inventory) {
  for (const SoftwareEntry& e : inventory.entries) {
    ids_.insert(e.id);
    if (!e.recordKey.empty()) records_.insert(e.recordKey);
    if (!e.registryScope.empty()) names_.insert(scoped_name(e.registryScope, e.name));
  }
}

// The same three tests as the free lists, each a hash lookup.
bool ListedPrograms::lists(const std::string& id, const std::optional<std::string>& recordKey, const std::string& name,
                           const std::optional<std::string>& scope) const {
  return ids_.contains(id) || (recordKey && !recordKey->empty() && records_.contains(*recordKey)) ||
         (scope && !scope->empty() && names_.contains(scoped_name(*scope, name)));
}

bool ListedPrograms::lists(const SoftwareEntry& program) const {
  const auto record = program.recordKey.empty() ? std::nullopt : std::optional(program.recordKey);
  const auto scope = program.registryScope.empty() ? std::nullopt : std::optional(program.registryScope);
  return lists(program.id, record, program.name, scope);
}

bool ListedPrograms::lists(const UninstalledProgram& program) const {
  return lists(program.id, program.recordKey, program.name, program.scope);
}

platform::OsResult<void> remember_uninstalled(const std::string& dataDir, const SoftwareInventory& before,
                                              const SoftwareInventory& after, int64_t nowMs) {
  if (after.entries.empty()) return {};
  // Empty strings become none, so a gone entry without a record key or scope is remembered without
  // them.
  const auto given = [](const std::string& text) { return text.empty() ? std::nullopt : std::optional(text); };
  std::vector<UninstalledProgram> gone;
  // The sets of `after` serve twice: to find what left, and to drop remembered records that are
  // listed again.
  const ListedPrograms listed(after);
  for (const SoftwareEntry& e : before.entries) {
    if (e.systemKind == "system" || listed.lists(e)) continue;
    // Each gone program is dated nowMs and gets its keywords from its name and publisher now.
    gone.push_back({e.id, e.name, e.publisher, e.installLocation, program_keywords(e.name, e.publisher), nowMs,
                    given(e.recordKey), given(e.registryScope), e.installFolders, e.executableName});
  }
  // Under the file's lock: remembered records that `after` lists or that are outside the window go
  // first; then gone programs are added only when their id is not remembered yet, so a remembered
  // program keeps its first date.
  return change_uninstalled(dataDir, [&](std::vector<UninstalledProgram>& programs) {
    std::erase_if(programs, [&](const UninstalledProgram& p) { return listed.lists(p) || !kept_at(p, nowMs); });
    std::unordered_set<std::string> known;
    for (const UninstalledProgram& p : programs) known.insert(p.id);
    for (UninstalledProgram& g : gone) {
      // known also takes each added id, so two gone entries with one id give one record.
      if (known.insert(g.id).second) programs.push_back(std::move(g));
    }
  });
}

std::string last_inventory_path(const std::string& dataDir) { return winpath::join(dataDir, "inventory.json"); }

namespace {

// Unlike uninstalled_text, registryScope and recordKey are always written, empty or not, because
// read_listed_program requires them.
std::string listed_programs_text(const std::vector<const SoftwareEntry*>& entries) {
  json list = json::array();
  for (const SoftwareEntry* entry : entries) {
    const SoftwareEntry& e = *entry;
    json o = json::object();
    o["id"] = e.id;
    o["name"] = e.name;
    o["publisher"] = or_null(e.publisher);
    o["installLocation"] = or_null(e.installLocation);
    o["registryScope"] = e.registryScope;
    o["recordKey"] = e.recordKey;
    if (!e.installFolders.empty()) o["installFolders"] = e.installFolders;
    if (e.executableName) o["executableName"] = *e.executableName;
    list.push_back(std::move(o));
  }
  return program_list_text(std::move(list));
}

}  // namespace

std::string last_inventory_text(const SoftwareInventory& inventory) {
  std::vector<const SoftwareEntry*> kept;
  for (const SoftwareEntry& e : inventory.entries) {
    // Programs of the system's own are never kept.
    if (e.systemKind != "system") kept.push_back(&e);
  }
  // Oldest first (those of no known date before all others), so the bound drops the oldest;
  // the text keeps the inventory's order.
  std::vector<const SoftwareEntry*> byAge = kept;
  std::stable_sort(byAge.begin(), byAge.end(), [](const SoftwareEntry* a, const SoftwareEntry* b) {
    return a->installedAtMs.value_or(INT64_MIN) < b->installedAtMs.value_or(INT64_MIN);
  });
  // bounded_text trims byAge, but each text is rendered in inventory order: survivors are found by
  // pointer and taken in kept's order. All pointers point into inventory.entries, which nothing
  // here changes.
  const auto text = [&](const std::vector<const SoftwareEntry*>& left) {
    const std::unordered_set<const SoftwareEntry*> in(left.begin(), left.end());
    std::vector<const SoftwareEntry*> ordered;
    for (const SoftwareEntry* e : kept) {
      if (in.contains(e)) ordered.push_back(e);
    }
    return listed_programs_text(ordered);
  };
  return bounded_text(byAge, kMaxKeptInventory, text);
}

std::optional<SoftwareInventory> parse_last_inventory(const std::string& text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  auto entries = read_program_list(text, read_listed_program);
  if (!entries) return std::nullopt;
  SoftwareInventory inventory;
  inventory.entries = std::move(*entries);
  return inventory;
}

platform::OsResult<void> note_inventory(const std::string& dataDir, const SoftwareInventory* previous,
                                        const SoftwareInventory& fresh, int64_t nowMs) {
  // An empty inventory changes neither file, so it never becomes the base of the next comparison.
  if (fresh.entries.empty()) return {};
  const std::string path = last_inventory_path(dataDir);
  VL_TRY(const DataFileGuard lock, lock_data_file(last_inventory_lock(), path));
  VL_TRY(std::optional<std::string> old, read_data_file(path));
  // A missing or damaged kept file gives none, and then `previous`, which may be null, is the
  // base.
  const std::optional<SoftwareInventory> kept = old ? parse_last_inventory(*old) : std::nullopt;
  const SoftwareInventory* before = kept ? &*kept : previous;
  // Without any base nothing is remembered, yet the fresh inventory is still written. The
  // inventory lock is held while remember_uninstalled takes the uninstalled file's lock, and its
  // failure returns before inventory.json is written.
  if (before) VL_CHECK(remember_uninstalled(dataDir, *before, fresh, nowMs));
  const std::string text = last_inventory_text(fresh);
  // An unchanged text is not written again.
  if (old && *old == text) return {};
  // A damaged file is kept aside before the new one replaces it.
  if (old && !kept) VL_CHECK(keep_damaged_data_file(path, *old));
  return write_data_file_bytes(path, text);
}

platform::OsResult<void> forget_uninstalled(const std::string& dataDir, const std::string& id) {
  return change_uninstalled(dataDir, [&](std::vector<UninstalledProgram>& programs) {
    std::erase_if(programs, [&](const UninstalledProgram& p) { return p.id == id; });
  });
}

AppResult<LeftoverQuery> leftover_query(const SoftwareInventory& inventory,
                                        const std::vector<UninstalledProgram>& remembered, const std::string& appId) {
  // Builds a new ProgramMap from the system folders, the inventory and the remembered programs on
  // every call, and hands it, shared, to the other overload.
  return leftover_query(std::make_shared<const ProgramMap>(build_program_map(system_folders(), inventory, remembered)),
                        appId);
}

// Only id, name, publisher, install location and date are sent; keywords, record key, scope and
// folders stay out.
json uninstalled_json(const UninstalledProgram& p) {
  json o = json::object();
  o["id"] = p.id;
  o["name"] = p.name;
  o["publisher"] = or_null(p.publisher);
  o["installLocation"] = or_null(p.installLocation);
  o["uninstalledAtMs"] = p.uninstalledAtMs;
  return o;
}

}  // namespace velundra
