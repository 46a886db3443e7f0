#include "win32/support/held_walk.hpp"

#include "base/winpath.hpp"

namespace velundra::test {

bool HeldWalk::run(platform::OpenFolder& folder, const std::string& path) {
  std::vector<platform::DirEntry> entries;
  auto reader = folder.list();
  if (!reader.ok()) {
    refused.emplace_back(path, reader.error().code);
    return false;
  }
  platform::DirEntry e;
  while ((*reader)->next(e) == platform::DirReader::Next::Entry) entries.push_back(e);
  reader->reset();
  if (listed) listed(path);
  bool empty = true;
  std::vector<std::string> subfolders;
  for (const auto& entry : entries) {
    if (entry.info.is_dir() && !entry.info.is_reparse()) {
      subfolders.push_back(entry.name);
      continue;
    }
    if (auto r = folder.delete_child_file(entry.name); !r.ok()) {
      refused.emplace_back(winpath::join(path, entry.name), r.error().code);
      empty = false;
    }
  }
  for (const auto& name : subfolders) {
    const std::string childPath = winpath::join(path, name);
    auto child = folder.open_child(name);
    if (!child.ok()) {
      refused.emplace_back(childPath, child.error().code);
      empty = false;
      continue;
    }
    if (entered) entered(childPath);
    const bool emptied = run(**child, childPath);
    child->reset();
    if (!emptied) {
      empty = false;
    } else if (auto r = folder.remove_child_dir(name); !r.ok()) {
      refused.emplace_back(childPath, r.error().code);
      empty = false;
    }
  }
  return empty;
}

}  // namespace velundra::test
