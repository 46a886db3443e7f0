// Replies of the AI endpoint: the chat-completions body, and the answer text inside it
// as the software analysis merges it.
#include "ai/completions.hpp"
#include "ai/explain.hpp"
#include "fuzz_platform.hpp"

using namespace velundra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& body = fuzz::take_input(data, size);
  auto text = read_chat_response(body);
  // The body itself stands for an answer text too, so both readers see every input.
  for (const std::string& answer : {text.ok() ? *text : std::string(), body}) {
    SoftwareAnalysis analysis;
    merge_ai_reply(analysis, answer);
    (void)clean_ai_text(answer);
    (void)clean_chat_text(answer, 80);
  }
  return 0;
}
