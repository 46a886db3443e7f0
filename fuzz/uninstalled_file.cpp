// uninstalled.json as the software manager reads it. Records that read are written back
// as the same records.
#include "fuzz_platform.hpp"
#include "software/uninstalled.hpp"

using namespace velundra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& text = fuzz::take_input(data, size);
  auto programs = parse_uninstalled(text);
  (void)load_uninstalled("C:\\d", 1700000000000);
  if (!programs) return 0;
  auto again = parse_uninstalled(uninstalled_text(*programs));
  if (!again) fuzz::broken("remembered programs that read do not read back once written");
  if (uninstalled_text(*again) != uninstalled_text(*programs)) fuzz::broken("written remembered programs changed");
  return 0;
}
