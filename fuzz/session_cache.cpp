// session_cache.json as the account client reads it. A file that reads is written back
// as the same entries.
#include "account/session_cache.hpp"
#include "fuzz_platform.hpp"

using namespace velundra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& text = fuzz::take_input(data, size);
  auto file = parse_session_cache(text);
  (void)cached_account("C:\\d", "token");
  (void)read_session_cache("C:\\d");
  if (!file.ok()) return 0;
  auto again = parse_session_cache(to_pretty(session_cache_json(*file)));
  if (!again.ok()) fuzz::broken("a session cache that read does not read back once written");
  if (again->entries.size() != file->entries.size()) fuzz::broken("a written session cache lost entries");
  for (size_t i = 0; i < file->entries.size(); ++i) {
    if (again->entries[i].tokenHash != file->entries[i].tokenHash ||
        !(again->entries[i].account == file->entries[i].account)) {
      fuzz::broken("a written session cache changed an entry");
    }
  }
  return 0;
}
