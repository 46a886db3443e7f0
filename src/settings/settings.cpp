/*
 * Reads, writes and reshapes settings.json. Reading parses strictly but turns any read or parse
 * failure into the defaults. Reading for a change differs: it passes on file-system errors and
 * only turns a missing or damaged file into defaults. The AI key is held in clear only in memory.
 * On disk it lives as base64 of a platform-protected blob under "apiKeyProtected". A plain
 * "apiKey" field is still read but never written. Changes flow as merge_json →
 * app_settings_from_json → apply_settings_patch → write_settings_file, under lock_settings(). The
 * process-wide mutex and the lock file are shared by every writer.
 */
#include "settings/settings.hpp"

#include "app/data_file.hpp"
#include "base/base64.hpp"
#include "base/text.hpp"
#include "platform/platform.hpp"
#include "settings/ai_endpoint.hpp"

namespace velundra {
namespace {

Result<LastCleanupSummary, std::string> read_summary(const json& v) {
  VL_CHECK(expect_object(v, "struct LastCleanupSummary"));
  LastCleanupSummary s;
  VL_TRY(s.finishedAtMs, required_field<int64_t>(v, "finishedAtMs", json_i64));
  VL_TRY(s.freedBytes, required_field<uint64_t>(v, "freedBytes", json_u64));
  VL_TRY(s.deletedFiles, required_field<uint64_t>(v, "deletedFiles", json_u64));
  VL_TRY(s.failedFiles, required_field<uint64_t>(v, "failedFiles", json_u64));
  return s;
}

Result<SoftwarePreferences, std::string> read_preferences(const json& v) {
  VL_CHECK(expect_object(v, "struct SoftwarePreferences"));
  SoftwarePreferences p;
  VL_TRY(p.softwareSort, required_field<std::string>(v, "softwareSort", json_string));
  VL_TRY(p.showSystemEntries, required_field<bool>(v, "showSystemEntries", json_bool));
  return p;
}

// What the "ai" object stores, before the key is unprotected: the settings plus both possible key
// fields.
struct StoredAi {
  AiSettings ai;
  std::optional<std::string> apiKeyProtected;
  std::optional<std::string> apiKey;
};

Result<StoredAi, std::string> read_stored_ai(const json& v) {
  VL_CHECK(expect_object(v, "struct AiSettings"));
  StoredAi s;
  VL_TRY(s.ai.enabled, required_field<bool>(v, "enabled", json_bool));
  VL_TRY(s.ai.endpoint, required_field<std::string>(v, "endpoint", json_string));
  VL_TRY(s.ai.model, required_field<std::string>(v, "model", json_string));
  VL_TRY(s.apiKeyProtected, optional_field<std::string>(v, "apiKeyProtected", json_string));
  VL_TRY(s.apiKey, optional_field<std::string>(v, "apiKey", json_string));
  return s;
}

struct ParsedSettings {
  SettingsFile file;
  std::optional<std::string> apiKeyProtected;
  std::optional<std::string> apiKey;
};

// A top-level field that is absent keeps the SettingsFile default. A present one must have the
// right type, or the whole parse fails. "ai" and "preferences" must then be complete objects.
Result<ParsedSettings, std::string> parse_settings(const std::string& text) {
  VL_TRY(json doc, parse_json_strict(text));
  VL_CHECK(expect_object(doc, "struct SettingsFile"));
  ParsedSettings p;
  SettingsFile& f = p.file;
  if (doc.contains("version")) {
    VL_TRY(f.version, required_field<uint32_t>(doc, "version", json_u32));
  }
  if (doc.contains("theme")) {
    VL_TRY(f.theme, required_field<std::string>(doc, "theme", json_string));
  }
  if (doc.contains("onboardingDone")) {
    VL_TRY(f.onboardingDone, required_field<bool>(doc, "onboardingDone", json_bool));
  }
  if (doc.contains("ai")) {
    VL_TRY(StoredAi ai, required_field<StoredAi>(doc, "ai", read_stored_ai));
    f.ai = ai.ai;
    p.apiKeyProtected = ai.apiKeyProtected;
    p.apiKey = ai.apiKey;
  }
  VL_TRY(f.lastCleanup, optional_field<LastCleanupSummary>(doc, "lastCleanup", read_summary));
  VL_TRY(f.cleanupInProgress, optional_field<int64_t>(doc, "cleanupInProgress", json_i64));
  if (doc.contains("preferences")) {
    VL_TRY(f.preferences, required_field<SoftwarePreferences>(doc, "preferences", read_preferences));
  }
  return p;
}

// Recovers the clear key from what the file stored.
void unprotect_key(ParsedSettings& p) {
  // A non-empty protected key wins over a plain "apiKey". The purpose-bound unprotect is tried
  // first, then the unbound one.
  AiSettings& ai = p.file.ai;
  if (p.apiKeyProtected && !p.apiKeyProtected->empty()) {
    auto blob = base64_decode(*p.apiKeyProtected);
    std::optional<std::string> clear;
    // A key that an earlier version kept was protected for no purpose: it is still read,
    // and the next save keeps it bound to its purpose.
    if (blob) clear = platform::protection().unprotect(*blob, platform::kAiKeyPurpose);
    if (blob && !clear) clear = platform::protection().unprotect_unbound(*blob);
    // A blob that cannot be unprotected, or that decodes to text that is not valid UTF-8, leaves
    // the key empty. The stored text is kept so that write_settings_file can put it back
    // unchanged.
    if (clear && is_valid_utf8(*clear)) {
      ai.apiKey = *clear;
    } else {
      ai.apiKey.clear();
      ai.unreadableProtectedKey = *p.apiKeyProtected;
    }
    return;
  }
  ai.apiKey = p.apiKey.value_or("");
}

json summary_value(const LastCleanupSummary& s) {
  json o = json::object();
  o["finishedAtMs"] = s.finishedAtMs;
  o["freedBytes"] = s.freedBytes;
  o["deletedFiles"] = s.deletedFiles;
  o["failedFiles"] = s.failedFiles;
  return o;
}

json preferences_value(const SoftwarePreferences& p) {
  json o = json::object();
  o["softwareSort"] = p.softwareSort;
  o["showSystemEntries"] = p.showSystemEntries;
  return o;
}

// Blank counts as absent: a key of only spaces gives hasKey false.
bool key_present(const std::string& key) { return !is_blank(key); }

}  // namespace

// Stops before unprotect_key, so the returned file's apiKey is always empty.
Result<SettingsFile, std::string> parse_settings_text(const std::string& text) {
  VL_TRY(ParsedSettings p, parse_settings(text));
  return p.file;
}

namespace {

// The settings that the bytes of the file hold; the defaults for none or a damaged file.
SettingsFile settings_from_bytes(const std::optional<std::string>& bytes) {
  if (!bytes) return SettingsFile{};
  auto parsed = parse_settings(*bytes);
  // A file that fails to parse gives the defaults, not a partly read file.
  if (!parsed.ok()) return SettingsFile{};
  unprotect_key(*parsed);
  return parsed->file;
}

SettingsFile with_load_defaults(SettingsFile f) {
  // Example: a file without "version" or "theme" loads as version 1, theme "system".
  if (f.version == 0) f.version = 1;
  if (f.theme.empty()) f.theme = "system";
  return f;
}

}  // namespace

SettingsFile read_settings_file(const std::string& path) {
  auto bytes = read_data_file_bytes(path);
  // Any read error here becomes "no file", so the caller sees defaults and never an error.
  return settings_from_bytes(bytes.ok() ? std::optional<std::string>(std::move(bytes).value()) : std::nullopt);
}

SettingsFile load_settings(const std::string& path) { return with_load_defaults(read_settings_file(path)); }

AppResult<SettingsFile> load_settings_for_change(const std::string& path) {
  auto bytes = read_data_file(path);
  // Unlike read_settings_file, a file that exists but cannot be read stops the change. A file that
  // does not exist is fine: an empty optional leads to the defaults.
  if (!bytes.ok()) return fail(app_error_from_io(bytes.error()));
  return with_load_defaults(settings_from_bytes(*bytes));
}

AppResult<Unit> write_settings_file(const std::string& path, const SettingsFile& f) {
  std::string stored;
  // A key present in memory is always protected afresh with the AI purpose. Otherwise an
  // unreadable stored blob is written back byte for byte. With neither, "apiKeyProtected" is
  // written as an empty string.
  if (!f.ai.apiKey.empty()) {
    auto blob = platform::protection().protect_or_error(f.ai.apiKey, platform::kAiKeyPurpose);
    // A timeout while taking the protection lock is reported as busy, separately from other
    // protection failures. Either way nothing is written.
    if (!blob.ok() && is_lock_timeout(blob.error())) return fail(data_file_busy("加密 API 密钥用的钥匙"));
    if (!blob.ok()) return err("protect_failed", "API 密钥无法加密保存，设置没有保存。");
    stored = base64_encode(*blob);
  } else if (f.ai.unreadableProtectedKey) {
    stored = *f.ai.unreadableProtectedKey;
  }

  json ai = json::object();
  ai["enabled"] = f.ai.enabled;
  ai["endpoint"] = f.ai.endpoint;
  ai["model"] = f.ai.model;
  ai["apiKeyProtected"] = stored;
  json doc = json::object();
  doc["version"] = f.version;
  doc["theme"] = f.theme;
  doc["onboardingDone"] = f.onboardingDone;
  doc["ai"] = std::move(ai);
  doc["lastCleanup"] = f.lastCleanup ? summary_value(*f.lastCleanup) : json(nullptr);
  doc["cleanupInProgress"] = or_null(f.cleanupInProgress);
  doc["preferences"] = preferences_value(f.preferences);

  // Settings that cannot be read are never replaced; a file that reads as the defaults
  // because it is damaged is kept beside the new one before it is replaced, so that the
  // user's old settings are never silently destroyed.
  auto old = read_data_file(path);
  if (!old.ok()) return fail(app_error_from_io(old.error()));
  // The old text is checked with the strict parser. Only text that exists and fails to parse is
  // set aside before the write.
  if (*old && !parse_settings(**old).ok()) {
    if (auto kept = keep_damaged_data_file(path, **old); !kept.ok()) return fail(app_error_from_io(kept.error()));
  }
  if (auto w = write_json_data_file(path, doc); !w.ok()) return fail(app_error_from_io(w.error()));
  return Unit{};
}

AiConfig ai_config_from_settings(const AiSettings& ai) {
  AiConfig c;
  c.endpoint = normalize_endpoint(ai.endpoint);
  c.model = ai.model;
  c.enabled = ai.enabled;
  c.hasKey = key_present(ai.apiKey);
  if (c.endpoint.empty() || is_blank(ai.model)) {
    c.configured = false;
  } else if (c.hasKey) {
    c.configured = true;
  } else {
    c.configured = is_local_endpoint(c.endpoint);
  }
  return c;
}

json ai_status_json(const AiConfig& c) {
  json o = json::object();
  o["enabled"] = c.enabled;
  o["endpoint"] = c.endpoint;
  o["model"] = c.model;
  o["hasKey"] = c.hasKey;
  o["configured"] = c.configured;
  o["timeoutMs"] = c.timeoutMs;
  return o;
}

json summary_json(const std::optional<LastCleanupSummary>& summary) {
  return summary ? summary_value(*summary) : json(nullptr);
}

namespace {

// The settings as an object in their reply order; `ai` carries `hasKey` for the view and
// the key itself for the working value of update_settings.
json settings_object(const SettingsFile& f, bool withKey) {
  json ai = json::object();
  ai["enabled"] = f.ai.enabled;
  ai["endpoint"] = f.ai.endpoint;
  ai["model"] = f.ai.model;
  if (withKey) {
    ai["apiKey"] = f.ai.apiKey;
  } else {
    ai["hasKey"] = key_present(f.ai.apiKey);
  }
  json o = json::object();
  o["version"] = f.version;
  o["theme"] = f.theme;
  o["onboardingDone"] = f.onboardingDone;
  o["ai"] = std::move(ai);
  o["lastCleanup"] = summary_json(f.lastCleanup);
  o["preferences"] = preferences_value(f.preferences);
  return o;
}

}  // namespace

json settings_view(const SettingsFile& f) { return settings_object(f, false); }

json settings_snapshot(const std::string& path) { return settings_view(load_settings(path)); }

json settings_working_value(const SettingsFile& f) { return settings_object(f, true); }

// Stricter than parse_settings: every field except lastCleanup must be present. Any
// "apiKeyProtected" is read but ignored; only "apiKey" becomes the key.
Result<AppSettings, std::string> app_settings_from_json(const json& v) {
  VL_CHECK(expect_object(v, "struct AppSettings"));
  AppSettings s;
  VL_TRY(s.version, required_field<uint32_t>(v, "version", json_u32));
  VL_TRY(s.theme, required_field<std::string>(v, "theme", json_string));
  VL_TRY(s.onboardingDone, required_field<bool>(v, "onboardingDone", json_bool));
  VL_TRY(StoredAi ai, required_field<StoredAi>(v, "ai", read_stored_ai));
  s.ai = ai.ai;
  s.ai.apiKey = ai.apiKey.value_or("");
  VL_TRY(s.lastCleanup, optional_field<LastCleanupSummary>(v, "lastCleanup", read_summary));
  VL_TRY(s.preferences, required_field<SoftwarePreferences>(v, "preferences", read_preferences));
  return s;
}

// Validation comes first, so a rejected value never reaches the file. AI may be saved disabled
// with an empty endpoint or model, but enabling it needs both.
AppResult<json> apply_settings_patch(const std::string& path, const AppSettings& s) {
  if (s.theme != "system" && s.theme != "light" && s.theme != "dark") {
    return err("invalid_theme", "主题取值不合法。");
  }
  const std::string& sort = s.preferences.softwareSort;
  if (sort != "idle" && sort != "size" && sort != "name") return err("invalid_sort", "排序方式不合法。");
  if (s.ai.enabled && (normalize_endpoint(s.ai.endpoint).empty() || is_blank(s.ai.model))) {
    return err("ai_not_configured", "开启 AI 需要先填写接口地址和模型名称。");
  }
  // The file is read again to carry over what the caller does not supply: cleanupInProgress, and
  // the unreadable protected key.
  VL_TRY(const SettingsFile current, load_settings_for_change(path));
  SettingsFile out;
  out.version = 1;
  out.theme = s.theme;
  out.onboardingDone = s.onboardingDone;
  out.ai = s.ai;
  // A new clear key drops the unreadable blob. With no key, the blob already on disk is kept.
  out.ai.unreadableProtectedKey = s.ai.apiKey.empty() ? current.ai.unreadableProtectedKey : std::nullopt;
  out.lastCleanup = s.lastCleanup;
  out.cleanupInProgress = current.cleanupInProgress;
  out.preferences = s.preferences;
  VL_CHECK(write_settings_file(path, out));
  // The reply is read back from disk, so it shows what was actually stored.
  return settings_snapshot(path);
}

// Objects merge key by key, recursively. Any other pair, including arrays and a null in the patch,
// replaces the target outright. Example: target {"ai":{"model":"a","apiKey":"k"}} patched with
// {"ai":{"model":"b"}} gives {"ai":{"model":"b","apiKey":"k"}}.
void merge_json(json& target, const json& patch) {
  if (target.is_object() && patch.is_object()) {
    for (auto it = patch.begin(); it != patch.end(); ++it) {
      auto found = target.find(it.key());
      if (found != target.end()) {
        merge_json(*found, it.value());
      } else {
        target[it.key()] = it.value();
      }
    }
    return;
  }
  target = patch;
}

AppError app_error_from_json(const std::string& readerText) {
  return app_error_detailed("invalid_json", "设置的内容不完整或类型不对，没有保存。", readerText);
}

// One function-local static, so every caller in the process shares the same mutex. Its
// initialisation is thread-safe.
std::mutex& settings_lock() {
  static std::mutex mu;
  return mu;
}

AppResult<DataFileGuard> lock_settings(const std::string& path) {
  auto guard = lock_data_file(settings_lock(), path);
  if (!guard.ok()) return fail(data_file_error(guard.error(), "设置"));
  return std::move(guard).value();
}

}  // namespace velundra
