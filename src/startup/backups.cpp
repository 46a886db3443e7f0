#include "startup/backups.hpp"

#include <algorithm>
#include <unordered_set>

#include "app/data_file.hpp"
#include "app/system_folders.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"

namespace velundra::startup {
namespace {

constexpr const char* kRegSz = "REG_SZ";
constexpr const char* kRegExpandSz = "REG_EXPAND_SZ";

Result<StartupSource, std::string> json_source(const json& v) {
  auto name = json_string(v);
  if (!name.ok()) return fail(std::move(name).error());
  auto source = source_from_name(*name);
  if (!source) return fail("unknown variant `" + *name + "`");
  return *source;
}

Result<RunValueKind, std::string> json_value_kind(const json& v) {
  auto name = json_string(v);
  if (!name.ok()) return fail(std::move(name).error());
  if (*name == kRegSz) return RunValueKind::String;
  if (*name == kRegExpandSz) return RunValueKind::ExpandString;
  return fail("unknown variant `" + *name + "`");
}

Result<BackupEntry, std::string> read_entry(const json& v) {
  VL_CHECK(expect_object(v, "struct BackupEntry"));
  BackupEntry e;
  VL_TRY(e.itemId, required_field<std::string>(v, "itemId", json_string));
  VL_TRY(e.source, required_field<StartupSource>(v, "source", json_source));
  VL_TRY(e.name, required_field<std::string>(v, "name", json_string));
  VL_TRY(e.scope, required_field<std::string>(v, "scope", json_string));
  VL_TRY(e.previous, required_field<std::string>(v, "previous", json_string));
  VL_TRY(e.previousState, required_field<std::string>(v, "previousState", json_string));
  VL_TRY(e.createdAtMs, required_field<int64_t>(v, "createdAtMs", json_i64));
  VL_TRY(e.restoredAtMs, optional_field<int64_t>(v, "restoredAtMs", json_i64));
  VL_TRY(e.valueKind, optional_field<RunValueKind>(v, "valueKind", json_value_kind));
  return e;
}

}  // namespace

std::string startup_backups_path(const std::string& dataDir) { return winpath::join(dataDir, "startup-backups.json"); }

std::optional<std::vector<BackupEntry>> parse_startup_backups(const std::string& text) {
  auto doc = parse_json_strict(text);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  auto it = doc->find("entries");
  if (it == doc->end() || !it->is_array()) return std::nullopt;
  std::vector<BackupEntry> entries;
  for (const auto& v : *it) {
    auto e = read_entry(v);
    if (!e.ok()) return std::nullopt;
    entries.push_back(std::move(e).value());
  }
  return entries;
}

namespace {

// The records of the file's text; none when it is not valid UTF-8 or not a list of them.
std::optional<std::vector<BackupEntry>> records_of(const std::string& bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return parse_startup_backups(bytes);
}

}  // namespace

bool is_machine_scope(std::string_view scope) { return scope != "user"; }

std::string_view item_id_scope(std::string_view itemId) {
  const size_t first = itemId.find(':');
  if (first == std::string_view::npos) return {};
  const size_t second = itemId.find(':', first + 1);
  if (second == std::string_view::npos) return {};
  return itemId.substr(first + 1, second - first - 1);
}

BackupStore user_backup_store(const std::string& dataDir) { return {startup_backups_path(dataDir), false}; }

BackupStore machine_backup_store() { return {startup_backups_path(system_folders().machineDataDir), true}; }

BackupStore backup_store_for(const std::string& dataDir, std::string_view scope) {
  return is_machine_scope(scope) ? machine_backup_store() : user_backup_store(dataDir);
}

namespace {

// What stands at the machine's folder's name, or at its records' or their lock's, when
// the store could not be used: anything that is no plain folder (a link, a file) or no
// plain file (a link, a folder) there is told as such (kStoreNotPlain); any other failure
// as it is.
platform::OsError told_store_error(const BackupStore& store, platform::OsError error) {
  if (!store.machine || error.code == kStoreFolderForeign || error.code == kStoreFolderRights ||
      error.code == kStoreRecordsUntrusted || error.code == platform::winerr::kWaitTimeout) {
    return error;
  }
  const auto not_plain = [](const std::string& path, bool folder) {
    auto st = platform::fs().stat(path, false);
    return st.ok() && (st->is_reparse() || st->is_dir() != folder);
  };
  const std::string folder = winpath::parent(store.path);
  if (not_plain(folder, true) || not_plain(store.path, false) || not_plain(data_file_lock_path(store.path), false)) {
    platform::OsError told = platform::os_error(platform::winerr::kCantAccessFile);
    told.code = kStoreNotPlain;
    return told;
  }
  return error;
}

// A file of the store as it is read: for the machine's, only what was read through the
// handle it was judged by, and only while that judged it administrators' alone (anything
// else reads as no records). Bytes as read_data_file gives them: none for a missing file,
// empty for one that is no plain file within the limit, the error of any other failure.
platform::OsResult<std::optional<std::string>> read_store(const BackupStore& store, bool forChange) {
  if (!store.machine) return read_data_file(store.path);
  auto read = platform::fs().read_admin_only_file(store.path, kDataFileLimit);
  if (!read.ok()) {
    const platform::OsError& e = read.error();
    if (e.kind == platform::ErrorKind::NotFound) return std::optional<std::string>();
    if (e.code == platform::winerr::kCantAccessFile || e.code == platform::winerr::kFileTooLarge) {
      // A link or a folder at the records' name is no damaged file to replace.
      if (platform::OsError told = told_store_error(store, e); told.code == kStoreNotPlain) return fail(std::move(told));
      return std::optional<std::string>(std::string());
    }
    return fail(std::move(read).error());
  }
  if (!read->trusted) {
    // A change never goes on from records it would not believe: it would replace them.
    if (forChange) return fail(platform::os_error(kStoreRecordsUntrusted));
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(read->bytes));
}

// The records of one file that it may hold: the user's items' in the user's file, the
// machine's in the machine's.
std::vector<BackupEntry> trusted_records(const BackupStore& store) {
  auto bytes = read_store(store, /*forChange=*/false);
  if (!bytes.ok() || !*bytes) return {};
  auto entries = records_of(**bytes);
  if (!entries) return {};
  std::erase_if(*entries, [&](const BackupEntry& e) { return is_machine_scope(e.scope) != store.machine; });
  return std::move(*entries);
}

}  // namespace

std::vector<BackupEntry> load_startup_backups(const std::string& dataDir) {
  std::vector<BackupEntry> entries = trusted_records(user_backup_store(dataDir));
  std::vector<BackupEntry> machine = trusted_records(machine_backup_store());
  if (machine.empty()) return entries;
  entries.insert(entries.end(), std::make_move_iterator(machine.begin()), std::make_move_iterator(machine.end()));
  std::stable_sort(entries.begin(), entries.end(),
                   [](const BackupEntry& a, const BackupEntry& b) { return a.createdAtMs < b.createdAtMs; });
  return entries;
}

platform::OsResult<std::vector<BackupEntry>> load_backup_store_for_change(const BackupStore& store) {
  auto bytes = read_store(store, /*forChange=*/true);
  if (!bytes.ok()) return fail(told_store_error(store, std::move(bytes).error()));
  if (!*bytes) return std::vector<BackupEntry>{};
  auto entries = records_of(**bytes);
  return entries ? std::move(*entries) : std::vector<BackupEntry>{};
}

bool machine_records_hidden() {
  auto read = platform::fs().read_admin_only_file(machine_backup_store().path, kDataFileLimit);
  // Records an elevated copy would protect again and then trust are hidden until one runs.
  if (read.ok()) return read->repairable;
  return read.error().kind == platform::ErrorKind::PermissionDenied;
}

platform::OsResult<std::vector<BackupEntry>> load_startup_backups_for_change(const std::string& dataDir) {
  return load_backup_store_for_change(user_backup_store(dataDir));
}

std::string startup_backups_text(const std::vector<BackupEntry>& entries) {
  json list = json::array();
  for (const auto& e : entries) {
    json j = json::object();
    j["itemId"] = e.itemId;
    j["source"] = std::string(source_name(e.source));
    j["name"] = e.name;
    j["scope"] = e.scope;
    j["previous"] = e.previous;
    j["previousState"] = e.previousState;
    j["createdAtMs"] = e.createdAtMs;
    j["restoredAtMs"] = or_null(e.restoredAtMs);
    if (e.valueKind) j["valueKind"] = *e.valueKind == RunValueKind::ExpandString ? kRegExpandSz : kRegSz;
    list.push_back(std::move(j));
  }
  json doc = json::object();
  doc["entries"] = std::move(list);
  return to_pretty(doc);
}

platform::OsResult<void> save_backup_store(const BackupStore& store, const std::vector<BackupEntry>& entries) {
  if (store.machine) {
    if (auto made = platform::fs().make_admin_only_dir(winpath::parent(store.path)); !made.ok()) {
      return fail(told_store_error(store, std::move(made).error()));
    }
  }
  const std::string& path = store.path;
  auto old = read_data_file(path);
  if (!old.ok()) return fail(told_store_error(store, std::move(old).error()));
  if (*old && !records_of(**old)) {
    if (auto kept = keep_damaged_data_file(path, **old); !kept.ok()) return fail(told_store_error(store, kept.error()));
  }
  auto written = write_data_file_bytes(path, startup_backups_text(entries));
  if (!written.ok()) return fail(told_store_error(store, std::move(written).error()));
  return {};
}

platform::OsResult<void> save_startup_backups(const std::string& dataDir, const std::vector<BackupEntry>& entries) {
  return save_backup_store(user_backup_store(dataDir), entries);
}

void trim_startup_backups(std::vector<BackupEntry>& entries) {
  if (entries.size() <= kMaxBackups) return;
  // A record is done with once restored, or once a newer record of its item follows it.
  std::vector<bool> done(entries.size());
  std::unordered_set<std::string> later;
  for (size_t i = entries.size(); i-- > 0;) {
    done[i] = entries[i].restoredAtMs.has_value() || later.contains(entries[i].itemId);
    later.insert(entries[i].itemId);
  }
  size_t excess = entries.size() - kMaxBackups;
  size_t i = 0;
  std::erase_if(entries, [&](const BackupEntry&) {
    const bool drop = excess > 0 && done[i++];
    if (drop) --excess;
    return drop;
  });
}

platform::OsResult<void> record_startup_backup(const std::string& dataDir, const StartupItem& item) {
  const BackupStore store = backup_store_for(dataDir, item.scope);
  // The machine's folder is made (or taken) as administrators' alone before anything in it
  // is read.
  VL_TRY(const DataFileGuard lock, lock_backup_store(store));
  VL_TRY(std::vector<BackupEntry> entries, load_backup_store_for_change(store));
  BackupEntry entry;
  entry.itemId = item.id;
  entry.source = item.source;
  entry.name = item.name;
  entry.scope = item.scope;
  entry.previous = item.command;
  entry.previousState = item.configuredState;
  entry.createdAtMs = now_ms();
  if (item.source == StartupSource::RegistryRun) entry.valueKind = item.valueKind;
  entries.push_back(std::move(entry));
  trim_startup_backups(entries);
  return save_backup_store(store, entries);
}

uint64_t pending_startup_backups(const std::string& dataDir) {
  uint64_t n = 0;
  for (const auto& e : load_startup_backups(dataDir)) {
    if (!e.restoredAtMs) ++n;
  }
  return n;
}

std::mutex& startup_backup_lock() {
  static std::mutex mu;
  return mu;
}

platform::OsResult<DataFileGuard> lock_backup_store(const BackupStore& store) {
  if (store.machine) {
    if (auto made = platform::fs().make_admin_only_dir(winpath::parent(store.path)); !made.ok()) {
      return fail(told_store_error(store, std::move(made).error()));
    }
  }
  auto guard = lock_data_file(startup_backup_lock(), store.path);
  if (!guard.ok()) return fail(told_store_error(store, std::move(guard).error()));
  return guard;
}

platform::OsResult<DataFileGuard> lock_startup_backups(const std::string& dataDir) {
  return lock_backup_store(user_backup_store(dataDir));
}

}  // namespace velundra::startup
