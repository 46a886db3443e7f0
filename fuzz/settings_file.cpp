// settings.json as the settings store reads it. A file that reads must also give a
// working value that update_settings can read back unchanged.
#include "fuzz_platform.hpp"
#include "settings/settings.hpp"

using namespace velundra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& text = fuzz::take_input(data, size);
  (void)parse_settings_text(text);
  const SettingsFile file = load_settings("C:\\Users\\u\\AppData\\Roaming\\velundra\\settings.json");
  (void)to_compact(settings_view(file));
  (void)to_compact(ai_status_json(ai_config_from_settings(file.ai)));
  auto back = app_settings_from_json(settings_working_value(file));
  if (!back.ok()) fuzz::broken("the working value of a settings file does not read back");
  if (back->theme != file.theme || back->ai.apiKey != file.ai.apiKey || back->ai.endpoint != file.ai.endpoint) {
    fuzz::broken("the working value of a settings file reads back as other settings");
  }
  return 0;
}
