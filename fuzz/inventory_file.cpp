// inventory.json as the software manager reads it. Inventories that read are written back
// as the same inventories.
#include "fuzz_platform.hpp"
#include "software/uninstalled.hpp"

using namespace velundra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& text = fuzz::take_input(data, size);
  auto inventory = parse_last_inventory(text);
  if (!inventory) return 0;
  auto again = parse_last_inventory(last_inventory_text(*inventory));
  if (!again) fuzz::broken("a kept inventory that reads does not read back once written");
  if (last_inventory_text(*again) != last_inventory_text(*inventory)) fuzz::broken("a written kept inventory changed");
  return 0;
}
