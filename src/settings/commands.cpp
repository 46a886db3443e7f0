// The four settings commands: all settings at once, or the AI endpoint alone.
#include "settings/commands.hpp"
#include "base/text.hpp"
#include "settings/ai_endpoint.hpp"
#include "settings/settings.hpp"

namespace velundra {

// Checks only the shape of `config`: an object with a bool "enabled", string "endpoint" and
// "model", and "apiKey" either absent or a string. Values are not judged here. change_ai reads
// these fields with get<>() and relies on them having these types.
Result<Unit, std::string> read_ai_config_input(const json& v) {
  VL_CHECK(expect_object(v, "struct AiConfigInput"));
  VL_CHECK(required_field<bool>(v, "enabled", json_bool));
  VL_CHECK(required_field<std::string>(v, "endpoint", json_string));
  VL_CHECK(required_field<std::string>(v, "model", json_string));
  VL_CHECK(optional_field<std::string>(v, "apiKey", json_string));
  return Unit{};
}

namespace cmd {

// load_settings never fails, so a missing or damaged file replies the defaults. The view carries
// hasKey, never the key.
Reply read_settings(const CommandContext& ctx, const Args&) { return settings_snapshot(ctx.app().settingsPath); }

// Reads without the settings lock, like read_settings. The reply is built from whatever the file
// holds at that moment.
Reply ai_status(const CommandContext& ctx, const Args&) {
  return ai_status_json(ai_config_from_settings(load_settings(ctx.app().settingsPath).ai));
}

namespace {

// The lock guard lives until the function returns, so it covers the read, the merge and the write
// inside apply_settings_patch. The working value carries the clear key, so a patch without
// ai.apiKey keeps the stored key. A patch that gives a field the wrong type fails the strict
// read-back as invalid_json, and nothing is written.
Reply change_settings(const std::string& path, const json& patch) {
  VL_TRY(const DataFileGuard lock, lock_settings(path));
  VL_TRY(const SettingsFile loaded, load_settings_for_change(path));
  json working = settings_working_value(loaded);
  merge_json(working, patch);
  auto settings = app_settings_from_json(working);
  if (!settings.ok()) return fail(app_error_from_json(settings.error()));
  return apply_settings_patch(path, *settings);
}

// Every other field of `loaded` is copied unchanged. cleanupInProgress is not part of AppSettings;
// apply_settings_patch takes it from the file again. Only a non-blank string replaces the key, so
// an omitted or blank apiKey keeps the stored one.
Reply change_ai(const std::string& path, const json& config) {
  VL_TRY(const DataFileGuard lock, lock_settings(path));
  VL_TRY(const SettingsFile loaded, load_settings_for_change(path));
  AppSettings s;
  s.version = loaded.version;
  s.theme = loaded.theme;
  s.onboardingDone = loaded.onboardingDone;
  s.lastCleanup = loaded.lastCleanup;
  s.preferences = loaded.preferences;
  s.ai = loaded.ai;
  s.ai.enabled = config["enabled"].get<bool>();
  s.ai.endpoint = normalize_endpoint(config["endpoint"].get<std::string>());
  s.ai.model = trim(config["model"].get<std::string>());
  if (auto key = config.find("apiKey"); key != config.end() && key->is_string() && !is_blank(key->get<std::string>())) {
    s.ai.apiKey = trim(key->get<std::string>());
  }
  VL_CHECK(apply_settings_patch(path, s));
  // The reply comes from the values just saved, not from a fresh read of the file.
  return ai_status_json(ai_config_from_settings(s.ai));
}

}  // namespace

Task update_settings(CommandContext ctx, Args args) {
  // The path and the patch are captured by value, so the job owns its inputs while it runs on the
  // blocking pool. If the job throws, the reply is settings_failed.
  std::function<Reply()> job = [path = ctx.app().settingsPath, patch = args.value("patch")]() {
    return change_settings(path, patch);
  };
  co_return co_await run_blocking<json>(ctx.runtime(), "settings_failed", std::move(job));
}

Task save_ai(CommandContext ctx, Args args) {
  std::function<Reply()> job = [path = ctx.app().settingsPath, config = args.value("config")]() {
    return change_ai(path, config);
  };
  co_return co_await run_blocking<json>(ctx.runtime(), "settings_failed", std::move(job));
}

}  // namespace cmd
}  // namespace velundra
