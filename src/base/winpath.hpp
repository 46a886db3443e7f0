// Lexical work on Windows path texts ("C:\Users\x"), the only path form inside the core.
// Nothing here touches a file system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velundra::winpath {

enum class PrefixKind { None, Disk, Unc, Verbatim, VerbatimDisk, VerbatimUnc, Device };

struct Components {
  PrefixKind prefixKind = PrefixKind::None;
  std::string prefix;              // "C:", "\\server\share", "\\?\C:", "\\.\COM1"; empty without one
  bool hasRoot = false;            // a separator right after the prefix (or at the start)
  std::vector<std::string> parts;  // names, "." and ".." in order; empty parts dropped
};

bool is_separator(char c);

// Splits a path into its prefix, root and parts. "\" and "/" both separate (a verbatim
// path "\\?\..." splits on "\" only); repeated separators count as one.
Components split(std::string_view path);
// Builds the text of components: prefix, root, then the parts joined by "\".
std::string assemble(const Components& c);

// Has both a prefix and a root (UNC, verbatim and device paths always count as rooted).
bool is_absolute(std::string_view path);

// Appends one name (or relative path) to a folder, with exactly one "\" between them,
// unless the folder already ends in a separator. An absolute `rel` replaces the base.
std::string join(std::string_view base, std::string_view rel);

// The last name component; empty for a root or an empty path.
std::string file_name(std::string_view path);
// The path without its last component; empty when there is none to remove.
std::string parent(std::string_view path);
// The extension of the file name after the last ".", without the dot; empty when none.
std::string extension(std::string_view path);

// Lexical normalisation: "." dropped, ".." removes the previous name (never climbing
// above the root), separators unified to "\", no trailing separator.
std::string normalize_path(std::string_view path);
// A path as Windows reads it when it opens it, in its one plain form: the long-path,
// device and object-manager prefixes taken off a drive or share path ("\\?\C:\x",
// "\\.\C:\x", "\??\C:\x" are "C:\x"; "\\?\UNC\srv\share" is "\\srv\share"),
// "/" read as "\", repeated separators as one, "." and ".." resolved, and the trailing dots
// and blanks of each name dropped, as Windows drops them; no trailing separator. A device
// or volume name that is neither ("\\.\COM1", "\\?\Volume{...}") keeps its prefix.
std::string as_windows_reads(std::string_view path);
// Number of components of the normalised path (prefix and root each count as one).
size_t component_count(std::string_view path);

// Compare key: normalised, lossy UTF-8, "/" as "\", full Unicode lower case.
std::string path_key(std::string_view path);
bool same_path(std::string_view a, std::string_view b);
// True when child lies below parent (never when they are the same path).
bool is_strictly_inside(std::string_view child, std::string_view parent);
// The same test on keys already made by path_key.
bool key_strictly_inside(std::string_view childKey, std::string_view parentKey);

// Equality by components as the platform compares paths: names exactly, the drive
// letter of a prefix without regard to case.
bool same_components(std::string_view a, std::string_view b);

}  // namespace velundra::winpath
