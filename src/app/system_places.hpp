// The places at the root of a drive that are the system's own: its recovery image, restore
// points, boot files, installers' rollback files, the recycle bin and the upgrade and reset
// folders. One list: the finders never walk them, no recycle takes what lies in them, and
// the disk-usage view's advice names them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velundra {

// Their names, as Windows writes them.
const std::vector<std::string>& system_place_names();

// Whether `name`, an entry of a drive's root, is one of them (letter case aside, and the
// trailing dots and blanks that Windows drops when it opens a name).
bool is_system_place_name(std::string_view name);

// Whether the path is one of them, or lies inside one, on any drive (or share).
bool in_system_place(std::string_view path);

}  // namespace velundra
