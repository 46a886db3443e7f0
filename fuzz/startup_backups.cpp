// startup-backups.json as the startup manager reads it. Records that read are written
// back as the same records.
#include "fuzz_platform.hpp"
#include "startup/backups.hpp"

using namespace velundra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& text = fuzz::take_input(data, size);
  auto entries = startup::parse_startup_backups(text);
  (void)startup::load_startup_backups("C:\\d");
  (void)startup::pending_startup_backups("C:\\d");
  if (!entries) return 0;
  auto again = startup::parse_startup_backups(startup::startup_backups_text(*entries));
  if (!again) fuzz::broken("backup records that read do not read back once written");
  if (again->size() != entries->size()) fuzz::broken("written backup records lost a record");
  for (size_t i = 0; i < entries->size(); ++i) {
    const auto& a = (*entries)[i];
    const auto& b = (*again)[i];
    if (a.itemId != b.itemId || a.source != b.source || a.previous != b.previous || a.restoredAtMs != b.restoredAtMs ||
        a.valueKind != b.valueKind) {
      fuzz::broken("written backup records changed a record");
    }
  }
  return 0;
}
