#include "base/winpath.hpp"

#include "base/text.hpp"

namespace velundra::winpath {

bool is_separator(char c) { return c == '\\' || c == '/'; }

namespace {

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the next part of `s` starting at i, up to a separator.
size_t part_end(std::string_view s, size_t i, bool verbatim) {
  while (i < s.size() && !(verbatim ? s[i] == '\\' : is_separator(s[i]))) ++i;
  return i;
}

// Reads "\\server\share" style pieces after `start`; returns the end of the share.
size_t read_two_parts(std::string_view s, size_t start, bool verbatim) {
  size_t a = part_end(s, start, verbatim);
  if (a >= s.size()) return a;
  return part_end(s, a + 1, verbatim);
}

}  // namespace

Components split(std::string_view s) {
  Components c;
  size_t i = 0;
  bool verbatim = false;
  if (s.size() >= 4 && s[0] == '\\' && s[1] == '\\' && s[2] == '?' && s[3] == '\\') {
    verbatim = true;
    std::string_view rest = s.substr(4);
    if (rest.size() >= 4 && ascii_lower(rest.substr(0, 4)) == "unc\\") {
      const size_t end = read_two_parts(s, 8, true);
      c.prefixKind = PrefixKind::VerbatimUnc;
      c.prefix = std::string(s.substr(0, end));
      i = end;
    } else if (rest.size() >= 2 && is_drive_letter(rest[0]) && rest[1] == ':') {
      c.prefixKind = PrefixKind::VerbatimDisk;
      c.prefix = std::string(s.substr(0, 6));
      i = 6;
    } else {
      const size_t end = part_end(s, 4, true);
      c.prefixKind = PrefixKind::Verbatim;
      c.prefix = std::string(s.substr(0, end));
      i = end;
    }
  } else if (s.size() >= 4 && is_separator(s[0]) && is_separator(s[1]) && s[2] == '.' &&
             is_separator(s[3])) {
    const size_t end = part_end(s, 4, false);
    c.prefixKind = PrefixKind::Device;
    c.prefix = std::string(s.substr(0, end));
    i = end;
  } else if (s.size() >= 3 && is_separator(s[0]) && is_separator(s[1]) && !is_separator(s[2])) {
    const size_t end = read_two_parts(s, 2, false);
    c.prefixKind = PrefixKind::Unc;
    c.prefix = std::string(s.substr(0, end));
    for (char& ch : c.prefix) {
      if (ch == '/') ch = '\\';
    }
    i = end;
  } else if (s.size() >= 2 && is_drive_letter(s[0]) && s[1] == ':') {
    c.prefixKind = PrefixKind::Disk;
    c.prefix = std::string(s.substr(0, 2));
    i = 2;
  }
  if (i < s.size() && (verbatim ? s[i] == '\\' : is_separator(s[i]))) {
    c.hasRoot = true;
  }
  // UNC, verbatim and device prefixes imply a root.
  if (c.prefixKind != PrefixKind::None && c.prefixKind != PrefixKind::Disk) c.hasRoot = true;
  while (i < s.size()) {
    if (verbatim ? s[i] == '\\' : is_separator(s[i])) {
      ++i;
      continue;
    }
    const size_t end = part_end(s, i, verbatim);
    c.parts.emplace_back(s.substr(i, end - i));
    i = end;
  }
  return c;
}

std::string assemble(const Components& c) {
  std::string out = c.prefix;
  if (c.hasRoot) out += '\\';
  for (size_t k = 0; k < c.parts.size(); ++k) {
    if (k > 0) out += '\\';
    out += c.parts[k];
  }
  return out;
}

bool is_absolute(std::string_view path) {
  const Components c = split(path);
  if (c.prefixKind == PrefixKind::None) return false;
  if (c.prefixKind == PrefixKind::Disk) return c.hasRoot;
  return true;
}

std::string join(std::string_view base, std::string_view rel) {
  if (rel.empty()) return std::string(base);
  const Components r = split(rel);
  if (r.prefixKind != PrefixKind::None) return std::string(rel);
  if (is_separator(rel[0])) {
    // A rooted path without a prefix keeps the prefix of the base.
    return split(base).prefix + std::string(rel);
  }
  std::string out(base);
  if (!out.empty() && !is_separator(out.back())) {
    const Components b = split(base);
    // "C:" + "a" stays drive-relative ("C:a"), as the platform joins it.
    const bool bareDisk = b.prefixKind == PrefixKind::Disk && !b.hasRoot && b.parts.empty();
    if (!bareDisk) out += '\\';
  }
  out += rel;
  return out;
}

std::string file_name(std::string_view path) {
  const Components c = split(path);
  if (c.parts.empty()) return {};
  const std::string& last = c.parts.back();
  if (last == "..") return {};
  if (last == "." ) return {};
  return last;
}

std::string parent(std::string_view path) {
  Components c = split(path);
  if (c.parts.empty()) return {};
  c.parts.pop_back();
  return assemble(c);
}

std::string extension(std::string_view path) {
  const std::string name = file_name(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string normalize_path(std::string_view path) {
  Components c = split(path);
  const bool verbatim = c.prefixKind == PrefixKind::Verbatim || c.prefixKind == PrefixKind::VerbatimDisk ||
                        c.prefixKind == PrefixKind::VerbatimUnc;
  std::vector<std::string> out;
  for (auto& part : c.parts) {
    if (!verbatim && part == ".") continue;
    if (!verbatim && part == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(std::move(part));
  }
  c.parts = std::move(out);
  return assemble(c);
}

std::string as_windows_reads(std::string_view path) {
  std::string s(path);
  for (char& ch : s) {
    if (ch == '/') ch = '\\';
  }
  // The prefixes that only say how the name reaches the object manager.
  for (const char* prefix : {"\\\\?\\", "\\??\\", "\\\\.\\"}) {
    const std::string_view p(prefix);
    if (!s.starts_with(p)) continue;
    const std::string_view rest = std::string_view(s).substr(p.size());
    if (rest.size() >= 4 && ascii_lower(rest.substr(0, 4)) == "unc\\") {
      s = "\\\\" + std::string(rest.substr(4));
    } else if (rest.size() >= 2 && is_drive_letter(rest[0]) && rest[1] == ':') {
      s = std::string(rest);
    }
    break;
  }
  Components c = split(s);
  std::vector<std::string> out;
  for (std::string& part : c.parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    // A name of dots alone other than these is a name; any other loses its trailing dots
    // and blanks.
    if (part.find_first_not_of('.') != std::string::npos) {
      while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
    }
    if (!part.empty()) out.push_back(std::move(part));
  }
  c.parts = std::move(out);
  // A share or a device is written without a separator after it.
  if (c.parts.empty() && c.prefixKind != PrefixKind::Disk) c.hasRoot = false;
  return assemble(c);
}

size_t component_count(std::string_view path) {
  const Components c = split(normalize_path(path));
  size_t n = c.parts.size();
  if (!c.prefix.empty()) ++n;
  if (c.hasRoot) ++n;
  return n;
}

std::string path_key(std::string_view path) {
  std::string key = lossy_utf8(normalize_path(path));
  for (char& ch : key) {
    if (ch == '/') ch = '\\';
  }
  return to_lower(key);
}

bool same_path(std::string_view a, std::string_view b) { return path_key(a) == path_key(b); }

bool is_strictly_inside(std::string_view child, std::string_view parent_path) {
  return key_strictly_inside(path_key(child), path_key(parent_path));
}

bool key_strictly_inside(std::string_view c, std::string_view parentKey) {
  if (c == parentKey) return false;
  std::string p(parentKey);
  if (p.empty() || p.back() != '\\') p += '\\';
  return c.starts_with(p);
}

bool same_components(std::string_view a, std::string_view b) {
  const Components x = split(a);
  const Components y = split(b);
  if (x.prefixKind != y.prefixKind || x.hasRoot != y.hasRoot) return false;
  if (ascii_lower(x.prefix) != ascii_lower(y.prefix)) return false;
  auto clean = [](const std::vector<std::string>& parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) {
      if (p != ".") out.push_back(p);
    }
    return out;
  };
  return clean(x.parts) == clean(y.parts);
}

}  // namespace velundra::winpath
