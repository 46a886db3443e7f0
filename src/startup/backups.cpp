#include "startup/backups.hpp"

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

std::vector<BackupEntry> load_startup_backups(const std::string& dataDir) {
  auto bytes = platform::fs().read_file(startup_backups_path(dataDir));
  if (!bytes.ok()) return {};
  auto entries = records_of(*bytes);
  return entries ? std::move(*entries) : std::vector<BackupEntry>{};
}

platform::OsResult<std::vector<BackupEntry>> load_startup_backups_for_change(const std::string& dataDir) {
  auto bytes = read_data_file(startup_backups_path(dataDir));
  if (!bytes.ok()) return fail(std::move(bytes).error());
  if (!*bytes) return std::vector<BackupEntry>{};
  auto entries = records_of(**bytes);
  return entries ? std::move(*entries) : std::vector<BackupEntry>{};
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

platform::OsResult<void> save_startup_backups(const std::string& dataDir, const std::vector<BackupEntry>& entries) {
  const std::string path = startup_backups_path(dataDir);
  auto old = read_data_file(path);
  if (!old.ok()) return fail(std::move(old).error());
  if (*old && !records_of(**old)) {
    if (auto kept = keep_damaged_data_file(path, **old); !kept.ok()) return kept;
  }
  return write_data_file_bytes(path, startup_backups_text(entries));
}

platform::OsResult<void> record_startup_backup(const std::string& dataDir, const StartupItem& item) {
  VL_TRY(const DataFileGuard lock, lock_startup_backups(dataDir));
  VL_TRY(std::vector<BackupEntry> entries, load_startup_backups_for_change(dataDir));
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
  if (entries.size() > kMaxBackups) entries.erase(entries.begin(), entries.end() - kMaxBackups);
  return save_startup_backups(dataDir, entries);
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

platform::OsResult<DataFileGuard> lock_startup_backups(const std::string& dataDir) {
  return lock_data_file(startup_backup_lock(), startup_backups_path(dataDir));
}

}  // namespace velundra::startup
