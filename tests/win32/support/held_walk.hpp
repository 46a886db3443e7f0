// A delete below a held folder done as the cleanup walk does it, for tests that change
// the tree at a chosen moment of the walk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace velundra::test {

struct HeldWalk {
  // Runs once a folder is listed, before anything of it is deleted or opened.
  std::function<void(const std::string& path)> listed;
  // Runs once a subfolder is opened (held), before it is listed.
  std::function<void(const std::string& path)> entered;
  // Each entry that was refused, with the Windows error number.
  std::vector<std::pair<std::string, uint32_t>> refused;

  // Deletes the files of `folder` relative to it, then walks each subfolder and removes
  // it once emptied; true when nothing was left.
  bool run(platform::OpenFolder& folder, const std::string& path);
};

}  // namespace velundra::test
