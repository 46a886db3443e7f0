#include "app/folder_chain.hpp"

namespace velundra {

namespace {
// Levels held at each spacing, and the factor between one spacing and the next.
constexpr size_t kPerSpacing = 16;
}  // namespace

FolderChain::FolderChain(std::unique_ptr<platform::OpenFolder> root) { levels_.push_back({std::string(), std::move(root)}); }

bool FolderChain::holds(size_t level, size_t deepest) {
  if (level == 0 || level >= deepest) return true;
  // At spacing s, the multiples of s among the last kPerSpacing * s levels.
  for (size_t spacing = 1;; spacing *= kPerSpacing) {
    if (level % spacing != 0) return false;
    if (deepest - level < spacing * kPerSpacing) return true;
  }
}

size_t FolderChain::held() const {
  size_t n = 0;
  for (const Level& l : levels_) n += l.folder ? 1 : 0;
  return n;
}

platform::OsResult<platform::OpenFolder*> FolderChain::deepest() {
  const size_t last = levels_.size() - 1;
  if (levels_[last].folder) return levels_[last].folder.get();
  size_t from = last;
  while (!levels_[from].folder) --from;  // the root is always held
  // Down again from the nearest folder held, keeping what a chain this deep holds.
  platform::OpenFolder* at = levels_[from].folder.get();
  std::unique_ptr<platform::OpenFolder> passing;  // a level on the way that is not kept
  for (size_t level = from + 1; level <= last; ++level) {
    auto opened = at->open_child(levels_[level].name);
    if (!opened.ok()) return fail(std::move(opened).error());
    if (holds(level, last)) {
      levels_[level].folder = std::move(*opened);
      at = levels_[level].folder.get();
      passing.reset();
    } else {
      passing = std::move(*opened);
      at = passing.get();
    }
  }
  return at;
}

platform::OsResult<void> FolderChain::enter(const std::string& name) {
  auto here = deepest();
  if (!here.ok()) return fail(std::move(here).error());
  auto opened = (*here)->open_child(name);
  if (!opened.ok()) return fail(std::move(opened).error());
  levels_.push_back({name, std::move(*opened)});
  // The levels that a chain one deeper no longer holds: at each spacing, the one that has
  // just fallen out of its window.
  const size_t last = levels_.size() - 1;
  for (size_t span = kPerSpacing; span < last; span *= kPerSpacing) {
    const size_t level = last - span;
    if (!holds(level, last)) levels_[level].folder.reset();
  }
  return {};
}

void FolderChain::leave() {
  if (levels_.size() > 1) levels_.pop_back();
}

}  // namespace velundra
