// The settings store: settings.json in the data folder, read without ever failing,
// changed only under the settings lock, the AI key kept protected for the current user.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "app/app_error.hpp"
#include "app/data_file.hpp"
#include "base/json.hpp"

namespace velundra {

struct AiSettings {
  bool enabled = false;
  std::string endpoint;
  std::string model = "gpt-4o-mini";
  std::string apiKey;  // in clear, in memory only
  // A stored protected key that could not be unprotected here (another user, a damaged
  // file): written back unchanged until a new key is saved, so it is never lost.
  std::optional<std::string> unreadableProtectedKey;
};

struct LastCleanupSummary {
  int64_t finishedAtMs = 0;
  uint64_t freedBytes = 0;
  uint64_t deletedFiles = 0;
  uint64_t failedFiles = 0;
};

struct SoftwarePreferences {
  std::string softwareSort = "idle";
  bool showSystemEntries = false;
};

struct SettingsFile {
  uint32_t version = 0;
  std::string theme;
  bool onboardingDone = false;
  AiSettings ai;
  std::optional<LastCleanupSummary> lastCleanup;
  std::optional<int64_t> cleanupInProgress;
  SoftwarePreferences preferences;
};

// The editable settings as the settings commands handle them.
struct AppSettings {
  uint32_t version = 1;
  std::string theme;
  bool onboardingDone = false;
  AiSettings ai;
  std::optional<LastCleanupSummary> lastCleanup;
  SoftwarePreferences preferences;
};

struct AiConfig {
  std::string endpoint;  // normalised
  std::string model;
  uint64_t timeoutMs = 20000;
  bool enabled = false;
  bool hasKey = false;
  bool configured = false;
};

// Parses the text of settings.json strictly (without unprotecting the key).
Result<SettingsFile, std::string> parse_settings_text(const std::string& text);
SettingsFile read_settings_file(const std::string& path);
// read_settings_file, with version 0 read as 1 and an empty theme as "system".
SettingsFile load_settings(const std::string& path);
// load_settings as a change starts from it: the defaults when the file does not exist or
// is damaged, but the file-system error (not_found, permission_denied, io_error) when it
// exists and cannot be read, so that no change is written over settings it could not see.
AppResult<SettingsFile> load_settings_for_change(const std::string& path);
// Writes the file under lock_settings(). A file there that cannot be read is never
// replaced (its error is returned); a damaged one is kept aside first (settings.json.bad).
AppResult<Unit> write_settings_file(const std::string& path, const SettingsFile& file);

AiConfig ai_config_from_settings(const AiSettings& ai);
json ai_status_json(const AiConfig& config);
json summary_json(const std::optional<LastCleanupSummary>& summary);
// The reply form of the settings: never the key, only whether there is one.
json settings_view(const SettingsFile& file);
json settings_snapshot(const std::string& path);

// The working value of update_settings (the key in clear) and its strict reading back.
json settings_working_value(const SettingsFile& file);
Result<AppSettings, std::string> app_settings_from_json(const json& value);

// Validates and saves; the caller holds settings_lock(). Replies the stored view.
AppResult<json> apply_settings_patch(const std::string& path, const AppSettings& settings);

void merge_json(json& target, const json& patch);
AppError app_error_from_json(const std::string& readerText);

std::mutex& settings_lock();
// settings_lock() and the lock file of settings.json that other processes take too: held
// by every read-modify-write of the file, from before its read to the end of its write.
// Another program that keeps the lock file taken past kDataFileLockWait gets `busy`, in
// words, and nothing is changed.
AppResult<DataFileGuard> lock_settings(const std::string& path);

}  // namespace velundra
