// The strict JSON reader, which every front end and every data file goes through: what it
// accepts is nested at most kJsonMaxDepth deep, and both writers' texts read back as the
// same value.
#include <vector>

#include "base/json.hpp"
#include "fuzz_platform.hpp"

using namespace velundra;

namespace {

size_t depth_of(const json& root) {
  size_t deepest = 0;
  std::vector<std::pair<const json*, size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [v, d] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, d + 1);
    for (const auto& child : *v) todo.emplace_back(&child, d + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& text = fuzz::take_input(data, size);
  auto value = parse_json_strict(text);
  if (!value.ok()) return 0;
  if (depth_of(*value) > kJsonMaxDepth) fuzz::broken("a value nested deeper than the bound was accepted");
  for (const std::string& written : {to_compact(*value), to_pretty(*value)}) {
    auto again = parse_json_strict(written);
    if (!again.ok()) fuzz::broken("a written value does not read back");
    if (*again != *value) fuzz::broken("a written value reads back as another value");
  }
  return 0;
}
