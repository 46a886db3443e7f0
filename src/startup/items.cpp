#include "startup/items.hpp"

#include <map>

#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/platform.hpp"
#include "startup/powershell.hpp"
#include "startup/scripts.hpp"

namespace velundra::startup {
namespace {

constexpr std::string_view kSourceNames[] = {"registryRun", "startupFolder", "scheduledTask",
                                             "service", "packagedStartupTask", "advancedAutoRun"};

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Undoes the scripts' field escape: "%XX" is the byte XX; a "%" without two hex digits
// stays as it is.
std::string decode_field(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string_view without_bom(std::string_view s) {
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  return s;
}

std::vector<std::string_view> split_lines(std::string_view output) {
  std::vector<std::string_view> lines;
  output = without_bom(output);
  size_t start = 0;
  while (start <= output.size()) {
    const size_t lf = output.find('\n', start);
    const size_t end = lf == std::string_view::npos ? output.size() : lf;
    const std::string_view line = output.substr(start, end - start);
    if (!trim_ascii(line).empty()) lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

StartupItem base_item(StartupSource source, const std::string& scope, const std::string& key) {
  StartupItem item;
  item.id = startup_item_id(source, scope, key);
  item.source = source;
  item.scope = scope;
  item.trust = trust_text(source);
  item.configuredState = "enabled";
  item.runtimeState = "unknown";
  item.controlCapability = "disable";
  return item;
}

std::string field(const std::vector<std::string>& fields, size_t i) { return i < fields.size() ? fields[i] : std::string(); }

// The names of one key are distinct on the machine (without regard to case), so two that
// read alike lost what told them apart on the way (an unpaired surrogate comes out as
// U+FFFD, the same as a real U+FFFD beside it). A change by that name could reach the
// other value: each of them is shown only, under an id of its own that no change takes.
void set_apart_names_read_alike(std::vector<StartupItem>& items) {
  std::map<std::string, size_t> seen;
  for (const StartupItem& item : items) ++seen[to_lower(item.name)];
  std::map<std::string, size_t> nth;
  for (StartupItem& item : items) {
    const std::string key = to_lower(item.name);
    if (seen[key] < 2) continue;
    item.id += "#" + std::to_string(++nth[key]);
    item.controlCapability = "none";
    item.trust = "这一项的名称里有读不准的字符，和另一项读出来一模一样，为了不改错，这一项只做展示。";
  }
}

// Runs a reader's script and makes one item of each line's fields.
template <class Make>
ReaderResult read_rows(const std::string& script, const ScriptEnv& env, Make make) {
  auto out = run_powershell(script, env);
  if (!out.ok()) return fail(std::move(out).error());
  std::vector<StartupItem> items;
  for (const auto& f : parse_script_lines(*out)) items.push_back(make(f));
  return items;
}

}  // namespace

std::string_view source_name(StartupSource source) { return kSourceNames[static_cast<size_t>(source)]; }

std::optional<StartupSource> source_from_name(std::string_view name) {
  for (size_t i = 0; i < std::size(kSourceNames); ++i) {
    if (kSourceNames[i] == name) return static_cast<StartupSource>(i);
  }
  return std::nullopt;
}

std::string startup_item_id(StartupSource source, std::string_view scope, std::string_view key) {
  std::string id(source_name(source));
  id += ':';
  id += scope;
  id += ':';
  id += key;
  return id;
}

std::string trust_text(StartupSource source) {
  switch (source) {
    case StartupSource::RegistryRun:
      return "来自注册表启动项，停用前先确认是不是你要用的软件。";
    case StartupSource::StartupFolder:
      return "启动文件夹里的快捷方式。这一项只做展示，本版不帮你改。";
    case StartupSource::ScheduledTask:
      return "计划任务，开机或登录时自动运行。系统自带的几个关掉会影响功能，看清楚名字再动。";
    case StartupSource::Service:
      return "系统服务。关掉会直接影响某项功能，不确定就留着。";
    case StartupSource::PackagedStartupTask:
      return "应用商店应用的开机启动。这一项只做展示，请到系统设置里关闭。";
    case StartupSource::AdvancedAutoRun:
      break;
  }
  return "";
}

json startup_item_json(const StartupItem& item) {
  json j = json::object();
  j["id"] = item.id;
  j["source"] = std::string(source_name(item.source));
  j["name"] = item.name;
  j["command"] = item.command;
  j["configuredState"] = item.configuredState;
  j["runtimeState"] = item.runtimeState;
  j["controlCapability"] = item.controlCapability;
  j["scope"] = item.scope;
  j["trust"] = item.trust;
  j["requiresAdmin"] = item.requiresAdmin;
  j["friendlyName"] = or_null(item.friendlyName);
  j["fromBackup"] = item.fromBackup;
  j["hasBackup"] = item.hasBackup;
  j["programMissing"] = item.programMissing;
  return j;
}

std::vector<std::vector<std::string>> parse_script_lines(std::string_view output) {
  std::vector<std::vector<std::string>> rows;
  for (std::string_view line : split_lines(output)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      const size_t tab = line.find('\t', start);
      const size_t end = tab == std::string_view::npos ? line.size() : tab;
      fields.push_back(decode_field(trim_ascii(line.substr(start, end - start))));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (fields[0].empty()) continue;
    rows.push_back(std::move(fields));
  }
  return rows;
}

std::optional<std::string> run_key_hive(std::string_view scope) {
  for (const auto& key : kRunKeys) {
    if (scope == key.scope) return std::string(key.hive);
  }
  return std::nullopt;
}

ReaderResult read_run_key_items(const std::string& hive, const std::string& scope) {
  auto read = read_rows(scripts::read_run_values(), {{scripts::kHive, hive}}, [&](const std::vector<std::string>& f) {
    StartupItem item = base_item(StartupSource::RegistryRun, scope, f[0]);
    item.name = f[0];
    item.command = field(f, 1);
    item.requiresAdmin = scope != "user";
    item.valueKind = field(f, 2) == "ExpandString" ? RunValueKind::ExpandString : RunValueKind::String;
    return item;
  });
  if (read.ok()) set_apart_names_read_alike(*read);
  return read;
}

std::vector<StartupFolder> startup_folders(const SystemFolders& folders) {
  const char* const rest = "Microsoft\\Windows\\Start Menu\\Programs\\Startup";
  return {{winpath::join(folders.roamingAppData, rest), "user"}, {winpath::join(folders.programData, rest), "machine"}};
}

std::vector<StartupItem> read_startup_folder_items(const std::vector<StartupFolder>& folders) {
  std::vector<StartupItem> items;
  for (const auto& folder : folders) {
    auto dir = platform::fs().open_dir(folder.path);
    if (!dir.ok()) continue;
    platform::DirEntry entry;
    while ((*dir)->next(entry) == platform::DirReader::Next::Entry) {
      // A link to a folder reports the folder attribute too.
      if (entry.info.is_dir() || ascii_lower(entry.name) == "desktop.ini") continue;
      const std::string name = lossy_utf8(entry.name);
      StartupItem item = base_item(StartupSource::StartupFolder, folder.scope, name);
      item.name = name;
      item.command = winpath::join(folder.path, entry.name);
      item.controlCapability = "none";
      item.requiresAdmin = folder.scope == "machine";
      items.push_back(std::move(item));
    }
  }
  return items;
}

ReaderResult read_scheduled_task_items() {
  return read_rows(scripts::read_tasks(), {}, [](const std::vector<std::string>& f) {
    StartupItem item = base_item(StartupSource::ScheduledTask, "machine", f[0]);
    item.name = f[0];
    item.command = field(f, 1);
    const std::string state = ascii_lower(field(f, 2));
    item.configuredState = state == "disabled" ? "disabled" : "enabled";
    item.runtimeState = state == "running" ? "running" : "idle";
    item.requiresAdmin = true;
    return item;
  });
}

ReaderResult read_service_items() {
  return read_rows(scripts::read_services(), {}, [](const std::vector<std::string>& f) {
    StartupItem item = base_item(StartupSource::Service, "machine", f[0]);
    item.name = field(f, 1);
    item.command = f[0];
    item.runtimeState = ascii_lower(field(f, 2)) == "running" ? "running" : "stopped";
    item.requiresAdmin = true;
    return item;
  });
}

ReaderResult read_packaged_app_items() {
  auto out = run_powershell(scripts::read_packages());
  if (!out.ok()) return fail(std::move(out).error());
  std::vector<StartupItem> items;
  for (std::string_view line : split_lines(*out)) {
    const std::string name(trim_ascii(line));
    StartupItem item = base_item(StartupSource::PackagedStartupTask, "user", name);
    item.name = name;
    item.command = name;
    item.controlCapability = "none";
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace velundra::startup
