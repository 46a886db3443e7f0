#include "system/overview.hpp"

#include <charconv>

#include "account/session_cache.hpp"
#include "app/system_folders.hpp"
#include "base/text.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "system/commands.hpp"

namespace velundra {
namespace {

constexpr uint64_t kGiB = 1024ULL * 1024 * 1024;

std::optional<uint32_t> parse_build(const std::string& text) {
  std::string t = trim(text);
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  if (t.empty()) return std::nullopt;
  uint32_t n = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return n;
}

std::string env_text(const char* name) {
  auto v = platform::env().get(name);
  if (!v || !is_valid_utf8(*v)) return {};
  return *v;
}

}  // namespace

std::string volume_health(uint64_t freeBytes, uint64_t totalBytes) {
  const double percent = totalBytes == 0 ? 0.0 : static_cast<double>(freeBytes) / static_cast<double>(totalBytes) * 100.0;
  if (freeBytes < 6 * kGiB || percent < 8.0) return "critical";
  if (percent < 15.0 || freeBytes < 12 * kGiB) return "attention";
  return "healthy";
}

std::optional<Volume> volume_info(const std::string& root) {
  auto space = platform::system().disk_space(root);
  if (!space || space->totalBytes == 0) return std::nullopt;
  Volume v;
  v.mount = root;
  v.totalBytes = space->totalBytes;
  v.freeBytes = space->freeBytes;
  v.usedBytes = space->totalBytes > space->freeBytes ? space->totalBytes - space->freeBytes : 0;
  v.usedPercent = static_cast<double>(v.usedBytes) / static_cast<double>(v.totalBytes) * 100.0;
  v.health = volume_health(v.freeBytes, v.totalBytes);
  return v;
}

std::optional<Volume> volume_of_path(const std::string& drive) { return volume_info(drive_root(drive)); }

std::vector<Volume> list_volumes(const std::string& systemDrive) {
  std::vector<Volume> out;
  const std::string systemRoot = drive_root(systemDrive);
  if (auto v = volume_info(systemRoot)) out.push_back(*v);
  const std::string systemLetter = systemRoot.size() >= 3 ? ascii_lower(systemRoot.substr(0, 1)) : std::string();
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    if (ascii_lower(std::string(1, letter)) == systemLetter) continue;
    if (auto v = volume_info(std::string(1, letter) + ":\\")) out.push_back(*v);
  }
  return out;
}

std::string read_os_caption() {
  auto key = platform::registry().open(platform::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                       platform::RegView::Native64);
  if (!key) return "Windows";
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto v = key->value(name);
    if (!v) return std::nullopt;
    return platform::reg_string(*v);
  };
  const std::string product = trim(text("ProductName").value_or("Windows"));
  const std::string display = trim(text("DisplayVersion").value_or(""));
  const std::string buildText = trim(text("CurrentBuild").value_or(""));
  const uint32_t build = parse_build(buildText).value_or(0);

  std::string caption;
  if (build >= 22000) {
    caption = "Windows 11";
  } else if (build >= 10000) {
    caption = "Windows 10";
  } else {
    caption = product;
  }
  // The edition follows a name taken from the build number; a caption that is the
  // product name already holds it ("Windows 10 Pro", not "Windows 10 Pro Pro").
  if (build >= 10000) {
    for (const char* prefix : {"Windows 10 ", "Windows 11 "}) {
      if (starts_with(product, prefix)) {
        const std::string edition = product.substr(11);
        if (!edition.empty()) caption += " " + edition;
        break;
      }
    }
  }
  if (!display.empty()) {
    caption += " " + display;
    if (!buildText.empty()) caption += " (Build " + std::to_string(build) + ")";
  }
  return caption;
}

SystemInfo collect_system_info() {
  SystemInfo s;
  s.hostname = env_text("COMPUTERNAME");
  s.username = env_text("USERNAME");
  s.totalMemoryBytes = platform::system().total_memory().value_or(0);
  s.logicalCpus = platform::system().processor_count();
  s.release = read_os_caption();
  s.osCaption = read_os_caption();
  return s;
}

bool is_admin() { return platform::shell().is_user_admin(); }

json volume_json(const Volume& v) {
  json o = json::object();
  o["mount"] = v.mount;
  o["totalBytes"] = v.totalBytes;
  o["freeBytes"] = v.freeBytes;
  o["usedBytes"] = v.usedBytes;
  o["usedPercent"] = v.usedPercent;
  o["health"] = v.health;
  return o;
}

json optional_volume_json(const std::optional<Volume>& v) { return v ? volume_json(*v) : json(nullptr); }

json system_info_json(const SystemInfo& s) {
  json o = json::object();
  o["platform"] = s.platform;
  o["release"] = s.release;
  o["arch"] = s.arch;
  o["hostname"] = s.hostname;
  o["username"] = s.username;
  o["osCaption"] = s.osCaption;
  o["logicalCpus"] = s.logicalCpus;
  o["totalMemoryBytes"] = s.totalMemoryBytes;
  return o;
}

namespace cmd {

Reply bootstrap(const CommandContext& ctx, const Args& args) {
  const AppState& app = ctx.app();
  std::optional<Account> account;
  if (auto token = args.opt_text("token"); token && !is_blank(*token)) account = cached_account(app.dataDir, *token);
  json reply = json::object();
  serialize_optional_account(reply, account);
  reply["sessionExpired"] = false;
  reply["settings"] = settings_snapshot(app.settingsPath);
  reply["ai"] = ai_status_json(ai_config_from_settings(load_settings(app.settingsPath).ai));
  reply["system"] = system_info_json(collect_system_info());
  reply["isAdmin"] = is_admin();
  reply["volume"] = optional_volume_json(volume_of_path(app.systemFolders.systemDrive));
  reply["appVersion"] = app.appVersion;
  return reply;
}

Reply system_overview(const CommandContext& ctx, const Args&) {
  const AppState& app = ctx.app();
  json volumes = json::array();
  for (const auto& v : list_volumes(app.systemFolders.systemDrive)) volumes.push_back(volume_json(v));
  auto primary = volume_of_path(app.systemFolders.systemDrive);
  const bool admin = is_admin();
  const SystemInfo system = collect_system_info();
  const SettingsFile raw = read_settings_file(app.settingsPath);
  const SettingsFile loaded = load_settings(app.settingsPath);
  json reply = json::object();
  reply["cleanupInterruptedAtMs"] = or_null(raw.cleanupInProgress);
  reply["volumes"] = std::move(volumes);
  reply["primary"] = optional_volume_json(primary);
  reply["isAdmin"] = admin;
  reply["system"] = system_info_json(system);
  reply["lastCleanup"] = summary_json(loaded.lastCleanup);
  return reply;
}

}  // namespace cmd
}  // namespace velundra
