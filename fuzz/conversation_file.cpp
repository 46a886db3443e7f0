// A conversation file of the chat folder as the conversation store reads it. A file that
// reads is written back as the same conversation.
#include "ai/conversations.hpp"
#include "fuzz_platform.hpp"

using namespace velundra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::take_input(data, size);
  const std::string path = "C:\\d\\chat\\c.json";
  auto c = read_conversation(path);
  if (!c) return 0;
  (void)to_compact(conversation_json(*c));
  fuzz::input() = to_pretty(conversation_json(*c));
  auto again = read_conversation(path);
  if (!again) fuzz::broken("a conversation that read does not read back once written");
  if (again->id != c->id || again->appId != c->appId || again->messages.size() != c->messages.size()) {
    fuzz::broken("a written conversation changed");
  }
  return 0;
}
