// The output of the startup readers' PowerShell scripts, as each reader turns it into
// startup items.
#include "fuzz_platform.hpp"
#include "startup/items.hpp"

using namespace velundra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& text = fuzz::take_input(data, size);
  (void)startup::parse_script_lines(text);
  for (auto items : {startup::read_run_key_items("HKCU", "user"), startup::read_run_key_items("HKLM", "machine"),
                     startup::read_scheduled_task_items(), startup::read_service_items(),
                     startup::read_packaged_app_items()}) {
    if (!items.ok()) continue;
    for (const auto& item : *items) (void)to_compact(startup::startup_item_json(item));
  }
  return 0;
}
