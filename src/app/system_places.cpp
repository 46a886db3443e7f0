/*
 * Matches path components against the fixed list of system place names, ignoring letter case and
 * trailing dots and blanks, and checks only the first component under a drive or share root.
 */
#include "app/system_places.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "base/winpath.hpp"

namespace velundra {

const std::vector<std::string>& system_place_names() {
  static const std::vector<std::string> names = {
      "Recovery",    "System Volume Information", "Boot",         "EFI",           "Config.Msi", "$Recycle.Bin",
      "$WinREAgent", "$Windows.~BT",              "$Windows.~WS", "$SysReset",     "$GetCurrent",
  };
  return names;
}

bool is_system_place_name(std::string_view name) {
  const std::string text = lossy_utf8(name);
  // "$RECYCLE.BIN. " trims to "$RECYCLE.BIN" and matches; a name made only of dots and blanks
  // matches nothing.
  const size_t end = text.find_last_not_of(". ");
  if (end == std::string::npos) return false;
  const std::string lower = to_lower(text.substr(0, end + 1));
  const auto& names = system_place_names();
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return to_lower(n) == lower; });
}

bool in_system_place(std::string_view path) {
  const winpath::Components c = winpath::split(winpath::normalize_path(path));
  using winpath::PrefixKind;
  const bool volume = c.prefixKind == PrefixKind::Disk || c.prefixKind == PrefixKind::VerbatimDisk ||
                      c.prefixKind == PrefixKind::Unc || c.prefixKind == PrefixKind::VerbatimUnc;
  // Relative paths and a bare root answer false; D:\Boot\x answers true through its first part,
  // Boot.
  if (!volume || !c.hasRoot || c.parts.empty()) return false;
  return is_system_place_name(c.parts.front());
}

}  // namespace velundra
