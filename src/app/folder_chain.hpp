// The folders on the way down from the root of a walk that deletes, each reached relative
// to the one above it without following a link. A chain thousands of levels deep would
// need one open folder per level, past what a process may hold open (a POSIX host allows
// 1,024 descriptors by default): the chain holds a bounded set of them and opens a folder
// it let go again, by its name, relative to the nearest one it still holds. What it holds
// is the last few levels at each of a few spacings (every level, every 16th, every 256th,
// ...), so going back up costs about one open per level and never needs more than about 16
// per spacing: 65 for a chain of 65,536 levels.
//
// What stays open differs by system, below this chain. On the simulated machine an open
// folder is one descriptor and nothing more, so the bound above is what the walk holds. On
// Windows each held folder keeps every folder above it open too, by design (each is held
// without delete sharing, so that no folder on the way can be renamed or replaced while
// anything below it is held): letting a level go there saves nothing until the levels
// below it go as well, and a walk holds one handle per level of its deepest path.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace velundra {

class FolderChain {
 public:
  explicit FolderChain(std::unique_ptr<platform::OpenFolder> root);

  // Levels below the root: 0 at the root.
  size_t depth() const { return levels_.size() - 1; }
  // The deepest folder, opened again when it was let go. A failure (the folder went, or was
  // swapped for a link or a file since) is the error of opening it by its name.
  platform::OsResult<platform::OpenFolder*> deepest();
  // Opens the subfolder `name` of the deepest folder and goes down into it.
  platform::OsResult<void> enter(const std::string& name);
  // Goes up one level, closing the deepest folder. Never past the root.
  void leave();
  // How many folders the chain holds open now.
  size_t held() const;

  // Whether a chain whose deepest level is `deepest` holds `level` open (the root and the
  // deepest always).
  static bool holds(size_t level, size_t deepest);

 private:
  struct Level {
    std::string name;  // in the folder above; empty for the root
    std::unique_ptr<platform::OpenFolder> folder;  // none while let go
  };
  std::vector<Level> levels_;
};

}  // namespace velundra
