// The reader of the simulated machine's ".reg" files ("Windows Registry Editor Version
// 5.00", UTF-8 or UTF-16LE): the tree of keys it builds, and the reading of one file's
// bytes into it. A file is outside text (any program may write one), so the reader never
// fails: what it cannot read it passes over, and its work grows with the file's length.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace velundra::platform::standin {

struct RegNode {
  std::string name;
  std::map<std::string, std::unique_ptr<RegNode>> children;  // by lower-case name
  std::vector<RegValue> values;

  RegNode* child(const std::string& n, bool create);
};

// What reading a file cost: the characters examined while finding where a quoted name or
// a hex value that goes on over several lines ends.
struct RegReadWork {
  uint64_t joinSteps = 0;
};

// Reads one file's bytes into the tree: later files change what earlier ones set.
void parse_reg_text(const std::string& fileBytes, RegNode& root, RegReadWork* work = nullptr);

}  // namespace velundra::platform::standin
