// usage.json, the usage log that the software manager only reads.
#include "fuzz_platform.hpp"
#include "software/usage.hpp"

using namespace velundra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& text = fuzz::take_input(data, size);
  (void)parse_usage_log(text);
  (void)load_usage_log("C:\\d\\usage.json");
  return 0;
}
