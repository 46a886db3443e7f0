// The simulated machine's .reg reader. Its work stays linear in the file's length: each
// character is looked at a bounded number of times, however many lines a name or a value
// goes on over.
#include "fuzz_platform.hpp"
#include "platform/posix/registry_reg.hpp"

using namespace velundra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& text = fuzz::take_input(data, size);
  platform::standin::RegNode root;
  platform::standin::RegReadWork work;
  platform::standin::parse_reg_text(text, root, &work);
  // UTF-16 text grows by half at most when it is read as UTF-8; each of its characters
  // is examined at most three times, and each line once more.
  if (work.joinSteps > 6 * size + 64) fuzz::broken("the reader's work grew faster than the file");
  return 0;
}
