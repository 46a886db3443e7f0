#include "startup/scan.hpp"

#include <algorithm>
#include <unordered_map>

#include "app/system_folders.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/platform.hpp"
#include "software/inventory.hpp"
#include "software/uninstalled.hpp"
#include "startup/change.hpp"

namespace velundra::startup {
namespace {

void add_coverage(StartupScan& scan, const std::string& label, ReaderResult result) {
  StartupCoverage line;
  line.source = label;
  if (result.ok()) {
    line.count = result->size();
    for (auto& item : *result) scan.items.push_back(std::move(item));
  } else {
    line.available = false;
    line.note = std::move(result).error();
  }
  scan.coverage.push_back(std::move(line));
}

}  // namespace

json startup_scan_json(const StartupScan& scan) {
  json items = json::array();
  for (const auto& item : scan.items) items.push_back(startup_item_json(item));
  json coverage = json::array();
  for (const auto& c : scan.coverage) {
    json line = json::object();
    line["source"] = c.source;
    line["available"] = c.available;
    line["note"] = or_null(c.note);
    line["count"] = c.count;
    coverage.push_back(std::move(line));
  }
  json j = json::object();
  j["items"] = std::move(items);
  j["coverage"] = std::move(coverage);
  j["scannedAtMs"] = scan.scannedAtMs;
  j["elapsedMs"] = scan.elapsedMs;
  j["isAdmin"] = scan.isAdmin;
  j["enabledCount"] = scan.enabledCount;
  j["disabledCount"] = scan.disabledCount;
  return j;
}

std::optional<std::string> program_text(std::string_view command) {
  const std::string text = trim(command);
  if (text.empty()) return std::nullopt;
  std::string exe;
  if (text[0] == '"') {
    const size_t close = text.find('"', 1);
    exe = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  } else if (const size_t at = ascii_lower(text).find(".exe"); at != std::string::npos) {
    exe = text.substr(0, at + 4);
  } else {
    for (char32_t cp : code_points(text)) {
      if (is_unicode_space(cp)) break;
      append_utf8(exe, cp);
    }
  }
  exe = trim(exe);
  if (exe.empty()) return std::nullopt;
  return exe;
}

std::optional<std::string> program_file(std::string_view command) {
  const auto text = program_text(command);
  if (!text) return std::nullopt;
  const auto expanded = expand_environment_refs(*text);
  if (!expanded) return std::nullopt;
  const std::string& path = *expanded;
  // A drive path only: UNC and device paths are not the program's to look at.
  if (path.size() < 3 || path[1] != ':' || !winpath::is_separator(path[2]) || !winpath::is_absolute(path)) {
    return std::nullopt;
  }
  return winpath::normalize_path(path);
}

void mark_missing_programs(std::vector<StartupItem>& items) {
  for (auto& item : items) {
    if (item.source != StartupSource::RegistryRun && item.source != StartupSource::ScheduledTask) continue;
    const auto file = program_file(item.command);
    if (!file) continue;
    const auto info = platform::fs().stat(*file, true);
    item.programMissing = !info.ok() && info.error().kind == platform::ErrorKind::NotFound;
  }
}

void link_startup_items(std::vector<StartupItem>& items, const ProgramMap& map, const SystemFolders& folders,
                        const std::vector<StartRegistration>& starts) {
  for (auto& item : items) {
    if (item.source == StartupSource::PackagedStartupTask || item.source == StartupSource::AdvancedAutoRun) continue;
    const MappedProgram* program = nullptr;
    std::optional<std::string> file;
    if (item.source == StartupSource::Service) {
      // A service's program is its image, as the registry holds it under its key name.
      for (const StartRegistration& start : starts) {
        const bool service =
            start.kind == StartRegistration::Kind::Service || start.kind == StartRegistration::Kind::Driver;
        if (service && ascii_lower(start.key) == ascii_lower(item.command)) {
          file = start.file;
          break;
        }
      }
    } else {
      file = program_file(item.command);
    }
    if (file) {
      program = map.whose(folders, winpath::parent(*file)).program;
    } else if (const auto text = program_text(item.command); item.source != StartupSource::Service && text &&
                                                             text->find_first_of("\\/:") == std::string::npos) {
      program = map.by_executable(*text);
    }
    if (program && ascii_lower(program->name) != ascii_lower(item.name)) item.friendlyName = program->name;
  }
}

void sort_startup_items(std::vector<StartupItem>& items) {
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) keys.emplace_back(to_lower(items[i].name), i);
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const std::string_view sa = source_name(items[a].source), sb = source_name(items[b].source);
    if (sa != sb) return sa < sb;
    return keys[a].first < keys[b].first;
  });
  std::vector<StartupItem> sorted;
  sorted.reserve(items.size());
  for (size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

void collect_startup_items(const SystemFolders& folders, StartupScan& scan) {
  for (const auto& key : kRunKeys) {
    add_coverage(scan, std::string("registryRun:") + key.scope, read_run_key_items(key.hive, key.scope));
  }
  add_coverage(scan, "startupFolder", read_startup_folder_items(startup_folders(folders)));
  add_coverage(scan, "scheduledTask", read_scheduled_task_items());
  add_coverage(scan, "service", read_service_items());
  add_coverage(scan, "packagedStartupTask", read_packaged_app_items());
}

namespace {

// The coverage line that lists items of this source and scope.
std::string coverage_label(StartupSource source, const std::string& scope) {
  std::string label(source_name(source));
  if (source == StartupSource::RegistryRun) label += ":" + scope;
  return label;
}

}  // namespace

void add_backed_up_items(StartupScan& scan, const std::vector<BackupEntry>& backups, const ReadAgainst& against) {
  std::unordered_map<std::string, const BackupEntry*> newest;
  for (const auto& e : backups) {
    if (!e.restoredAtMs) newest[e.itemId] = &e;
  }
  std::unordered_map<std::string, bool> readable;
  for (const auto& c : scan.coverage) readable[c.source] = c.available;
  std::unordered_map<std::string, bool> listed;
  for (auto& item : scan.items) {
    listed[item.id] = true;
    const auto it = newest.find(item.id);
    item.hasBackup = it != newest.end();
    // A Run value switched off here that another program made again with another command
    // is that program's now: its record stays, but it is not offered as an undo.
    if (item.hasBackup && item.source == StartupSource::RegistryRun && it->second->previousState == "enabled") {
      const StartupItem recorded = item_from_backup(*it->second);
      if (item.command != recorded.command || item.valueKind != recorded.valueKind) item.hasBackup = false;
    }
  }
  // In record order, so that the list is the same on every scan.
  for (const auto& e : backups) {
    auto it = newest.find(e.itemId);
    if (it == newest.end() || it->second != &e || listed.contains(e.itemId)) continue;
    // A source that could not be read says nothing about what it holds.
    if (!readable[coverage_label(e.source, e.scope)]) continue;
    if (e.previousState != "enabled" || !backup_is_restorable(e)) continue;
    StartupItem item = item_from_backup(e);
    item.configuredState = "disabled";
    item.trust = e.source == StartupSource::RegistryRun ? "已停用（已从启动项中移除，可随时启用）" : trust_text(e.source);
    item.fromBackup = true;
    item.hasBackup = true;
    // A service switched off here that another program set to start by hand is listed as
    // it is: its record stays, but it is neither offered as an undo nor switched on over
    // that program's choice.
    std::string reading;
    if (e.source == StartupSource::Service && against && against(e, &reading) == ItemNow::Elsewhere &&
        ascii_lower(reading) == "manual") {
      item.configuredState = "manual";
      item.trust = "启动类型：手动。停用后被别的程序改成了手动启动，这里不再撤销。";
      item.hasBackup = false;
    }
    listed[e.itemId] = true;
    scan.items.push_back(std::move(item));
  }
}

StartupScan scan_startup_items(const SystemFolders& folders, const std::string& dataDir,
                               std::shared_ptr<const ProgramMap> map) {
  const auto started = platform::clock().monotonic();
  StartupScan scan;
  collect_startup_items(folders, scan);
  add_backed_up_items(scan, load_startup_backups(dataDir), item_against_record);
  if (!map) {
    map = std::make_shared<const ProgramMap>(build_program_map(
        folders, build_software_inventory(folders.windowsDir, winpath::join(dataDir, "usage.json"), now_ms()),
        load_uninstalled(dataDir, now_ms())));
  }
  link_startup_items(scan.items, *map, folders, read_start_registrations(folders));
  mark_missing_programs(scan.items);
  sort_startup_items(scan.items);
  for (const auto& item : scan.items) {
    if (item.configuredState == "enabled") ++scan.enabledCount;
    if (item.configuredState == "disabled") ++scan.disabledCount;
  }
  scan.scannedAtMs = now_ms();
  const auto elapsed = platform::clock().monotonic() - started;
  scan.elapsedMs = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  scan.isAdmin = platform::shell().is_user_admin();
  return scan;
}

}  // namespace velundra::startup
