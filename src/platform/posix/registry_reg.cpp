// The registry of the simulated machine: ".reg" files ("Windows Registry Editor Version
// 5.00", UTF-8 or UTF-16LE), loaded in name order, later files changing what earlier ones
// set. Reloaded whenever a file of the folder changes, so a change made by another
// process (the fake PowerShell) is seen at the next open.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "base/text.hpp"
#include "platform/posix/registry_reg.hpp"
#include "platform/posix/standin.hpp"

namespace velundra::platform::standin {

// Looks a child up by its lower-cased name, so "Software" and "SOFTWARE" reach the same node. With
// create it adds a child whose name keeps the spelling of the first line that made it. The map's
// unique_ptr keeps owning the node, so the returned pointer is only borrowed.
RegNode* RegNode::child(const std::string& n, bool create) {
  const std::string k = to_lower(n);
  auto it = children.find(k);
  if (it != children.end()) return it->second.get();
  if (!create) return nullptr;
  auto node = std::make_unique<RegNode>();
  node->name = n;
  RegNode* raw = node.get();
  children.emplace(k, std::move(node));
  return raw;
}

namespace {

// Encodes text as string data: each UTF-16 unit as low byte then high byte, then two zero bytes
// for the terminator, so "ab" gives 61 00 62 00 00 00.
std::string utf16le_with_nul(const std::string& utf8) {
  const std::u16string u = utf8_to_utf16(utf8);
  std::string out;
  out.reserve(u.size() * 2 + 2);
  for (char16_t c : u) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  out += '\0';
  out += '\0';
  return out;
}

// A leading FF FE marks UTF-16LE, which is turned into UTF-8 without those two bytes; a UTF-8 mark
// EF BB BF is dropped; anything else is taken as UTF-8 already.
std::string decode_file(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    return utf16le_bytes_to_utf8(std::string_view(bytes).substr(2));
  }
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
  return bytes;
}

// Splits on '\n' and drops one '\r' before it, so CRLF and LF files read alike; a last line
// without '\n' is kept only when non-empty, so "a\n" gives just "a".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) {
    if (cur.back() == '\r') cur.pop_back();
    lines.push_back(cur);
  }
  return lines;
}

// Trims only spaces and tabs, at both ends; an all-blank line becomes empty.
std::string strip(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

// Finds where a quoted text that starts with '"' ends, as read_quoted reads it, one piece
// at a time: a name that goes on over many lines is examined once, not again for every
// line added to it.
class QuoteEnd {
 public:
  // Goes on from where the last call stopped; true once the closing quote is found. A
  // backslash at the very end is left for the next piece, whose first character it takes.
  bool found_in(const std::string& s, uint64_t& steps) {
    while (at_ < s.size()) {
      ++steps;
      if (s[at_] == '\\') {
        if (at_ + 1 >= s.size()) return false;
        at_ += 2;
        continue;
      }
      if (s[at_] == '"') return true;
      ++at_;
    }
    return false;
  }

 private:
  size_t at_ = 1;  // past the opening quote
};

// Reads a quoted text starting at s[i] == '"'; advances i past the closing quote.
std::optional<std::string> read_quoted(const std::string& s, size_t& i) {
  // Only a backslash before a backslash or a quote is unescaped; any other backslash pair is kept
  // as both characters. Without a closing quote there is no result.
  if (i >= s.size() || s[i] != '"') return std::nullopt;
  ++i;
  std::string out;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      const char n = s[i + 1];
      if (n == '\\' || n == '"') {
        out += n;
      } else {
        out += c;
        out += n;
      }
      i += 2;
      continue;
    }
    if (c == '"') {
      ++i;
      return out;
    }
    out += c;
    ++i;
  }
  return std::nullopt;
}

// Reads comma-separated bytes of one or two hex digits, ignoring spaces, tabs and backslashes left
// from joined lines, so "0a, ff" gives 0A FF. Three digits in a row or any other character gives
// none, and empty input gives empty data.
std::optional<std::string> parse_hex_bytes(const std::string& s) {
  std::string out;
  std::string digits;
  auto flush = [&]() -> bool {
    if (digits.empty()) return true;
    if (digits.size() > 2) return false;
    out += static_cast<char>(std::stoul(digits, nullptr, 16));
    digits.clear();
    return true;
  };
  for (char c : s) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      digits += c;
    } else if (c == ',') {
      if (!flush()) return std::nullopt;
    } else if (c == ' ' || c == '\t' || c == '\\') {
      continue;
    } else {
      return std::nullopt;
    }
  }
  if (!flush()) return std::nullopt;
  return out;
}

// Parses the data part of a value line; none when it is malformed.
std::optional<RegValue> parse_data(const std::string& data) {
  RegValue v;
  if (!data.empty() && data[0] == '"') {
    size_t i = 0;
    auto text = read_quoted(data, i);
    // The quoted text must end the data: anything but blanks after the closing quote rejects the
    // line.
    if (!text || !strip(data.substr(i)).empty()) return std::nullopt;
    v.type = reg::kSz;
    v.data = utf16le_with_nul(*text);
    return v;
  }
  const std::string lower = ascii_lower(data);
  if (lower.starts_with("dword:")) {
    const std::string hex = strip(data.substr(6));
    // At most eight hex digits, so the number always fits in 32 bits; it is stored little-endian,
    // so "dword:0000002a" gives 2A 00 00 00.
    if (hex.empty() || hex.size() > 8 || !std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
      return std::nullopt;
    }
    const auto n = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
    v.type = reg::kDword;
    for (int k = 0; k < 4; ++k) v.data += static_cast<char>((n >> (8 * k)) & 0xFF);
    return v;
  }
  if (lower.starts_with("hex:")) {
    auto bytes = parse_hex_bytes(data.substr(4));
    if (!bytes) return std::nullopt;
    v.type = reg::kBinary;
    v.data = *bytes;
    return v;
  }
  if (lower.starts_with("hex(")) {
    const size_t close = lower.find("):");
    // close == 4 means "hex():", with no type between the parentheses.
    if (close == std::string::npos || close == 4) return std::nullopt;
    const std::string t = lower.substr(4, close - 4);
    // The type is read as hex too, so "hex(10):" gives type 16; at most eight digits keeps it
    // within uint32_t.
    if (t.size() > 8 || !std::all_of(t.begin(), t.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
      return std::nullopt;
    }
    auto bytes = parse_hex_bytes(data.substr(close + 2));
    if (!bytes) return std::nullopt;
    v.type = static_cast<uint32_t>(std::stoul(t, nullptr, 16));
    v.data = *bytes;
    return v;
  }
  return std::nullopt;
}

// The node path of a key line's text ("HKEY_LOCAL_MACHINE\SOFTWARE\X").
std::vector<std::string> key_parts(const std::string& text) {
  // Splits on backslashes, and a doubled or trailing backslash adds no empty part. The short hive
  // names HKLM and HKCU, in any case, become the full names used at the tree's top level.
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    if (c == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  if (!parts.empty()) {
    const std::string hive = ascii_lower(parts[0]);
    if (hive == "hklm") parts[0] = "HKEY_LOCAL_MACHINE";
    if (hive == "hkcu") parts[0] = "HKEY_CURRENT_USER";
  }
  return parts;
}

// Names match without regard to case: a value set again replaces the old one in its place, keeping
// the order values first appeared in, and a new one goes at the end.
void set_value(RegNode& node, RegValue v) {
  const std::string k = to_lower(v.name);
  for (auto& existing : node.values) {
    if (to_lower(existing.name) == k) {
      existing = std::move(v);
      return;
    }
  }
  node.values.push_back(std::move(v));
}

// Removes every value whose name matches in any case; nothing happens when there is none.
void delete_value(RegNode& node, const std::string& name) {
  const std::string k = to_lower(name);
  std::erase_if(node.values, [&](const RegValue& v) { return to_lower(v.name) == k; });
}

}  // namespace

void parse_reg_text(const std::string& fileBytes, RegNode& root, RegReadWork* work) {
  RegReadWork unused;
  // Steps are counted into work when it is given, else into a local that is thrown away.
  uint64_t& steps = (work ? *work : unused).joinSteps;
  const std::vector<std::string> lines = split_lines(decode_file(fileBytes));
  size_t i = 0;
  while (i < lines.size() && strip(lines[i]).empty()) ++i;
  if (i >= lines.size()) return;
  const std::string header = strip(lines[i]);
  // Only a file whose first non-blank line is one of these two headers is read; any other file
  // adds nothing.
  if (header != "Windows Registry Editor Version 5.00" && header != "REGEDIT4") return;
  ++i;
  RegNode* current = nullptr;
  for (; i < lines.size(); ++i) {
    std::string line = strip(lines[i]);
    // A quoted name may go on over lines: the line breaks belong to the name.
    if (!line.empty() && line[0] == '"' && !QuoteEnd().found_in(line, steps)) {
      // The stripped line served only to see whether the quote closes. The name is rebuilt from
      // the raw lines so blanks at the start of following lines stay part of it, and the one
      // QuoteEnd goes on where it stopped.
      line = lines[i].substr(lines[i].find('"'));
      QuoteEnd end;
      bool closed = end.found_in(line, steps);
      // If the file ends before the quote closes, the joined text reaches read_quoted unclosed,
      // and the value is skipped.
      while (!closed && i + 1 < lines.size()) {
        line += '\n';
        line += lines[++i];
        closed = end.found_in(line, steps);
      }
      line = strip(line);
    }
    // Hex data may continue over lines that end in "\".
    if (!line.empty() && line.back() == '\\') {
      steps += line.size();
      // Only lines containing "=hex" are joined; any other line ending in a backslash is read as
      // it stands. Each trailing backslash is removed and the stripped next line is appended, so
      // "hex:01,\" followed by "  02" becomes "hex:01,02".
      if (line.find("=hex") != std::string::npos) {
        while (!line.empty() && line.back() == '\\' && i + 1 < lines.size()) {
          line.pop_back();
          line += strip(lines[++i]);
          ++steps;
        }
      }
    }
    // Blank lines and lines starting with ';' are skipped, judged after joining.
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // The last ']' closes the key, so a name may itself contain ']'. With none, the values that
      // follow are dropped until the next usable key line.
      const size_t close = line.rfind(']');
      if (close == std::string::npos) {
        current = nullptr;
        continue;
      }
      std::string keyText = line.substr(1, close - 1);
      // A leading '-' deletes the key with everything below it.
      const bool remove = !keyText.empty() && keyText[0] == '-';
      if (remove) keyText.erase(0, 1);
      const auto parts = key_parts(keyText);
      if (parts.empty()) {
        current = nullptr;
        continue;
      }
      if (remove) {
        RegNode* node = &root;
        // The walk to the parent creates nothing, so removing an absent key changes nothing;
        // clearing current makes the values under a removed key be ignored.
        for (size_t p = 0; p + 1 < parts.size() && node; ++p) node = node->child(parts[p], false);
        if (node) node->children.erase(to_lower(parts.back()));
        current = nullptr;
        continue;
      }
      RegNode* node = &root;
      // Each missing node on the way is created, so "[HKLM\A\B]" makes A as well as B.
      for (const auto& p : parts) node = node->child(p, true);
      current = node;
      continue;
    }
    // Value lines before the first usable key line are dropped.
    if (!current) continue;
    std::string name;
    size_t pos = 0;
    // '@' is the key's default value, kept under an empty name.
    if (line[0] == '@') {
      pos = 1;
    } else if (line[0] == '"') {
      auto n = read_quoted(line, pos);
      if (!n) continue;
      name = *n;
    } else {
      continue;
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    // Blanks may stand between the name and '='; a line with no '=' there is skipped.
    if (pos >= line.size() || line[pos] != '=') continue;
    const std::string data = strip(line.substr(pos + 1));
    // A data part of "-" deletes that value instead of setting it.
    if (data == "-") {
      delete_value(*current, name);
      continue;
    }
    auto v = parse_data(data);
    // Malformed data skips the line and leaves any earlier value of that name as it was.
    if (!v) continue;
    v->name = name;
    set_value(*current, std::move(*v));
  }
}

namespace {

// Holds copies taken when the key was opened, so a later reload does not change a key already
// handed out; lookup by name ignores case.
class SnapshotKey : public RegistryKey {
 public:
  SnapshotKey(std::vector<std::string> subkeys, std::vector<RegValue> values)
      : subkeys_(std::move(subkeys)), values_(std::move(values)) {}
  std::vector<std::string> subkeys() override { return subkeys_; }
  std::vector<RegValue> values() override { return values_; }
  std::optional<RegValue> value(const std::string& name) override {
    const std::string k = to_lower(name);
    for (const auto& v : values_) {
      if (to_lower(v.name) == k) return v;
    }
    return std::nullopt;
  }

 private:
  std::vector<std::string> subkeys_;
  std::vector<RegValue> values_;
};

class RegFileRegistry : public Registry {
 public:
  explicit RegFileRegistry(std::string dir) : dir_(std::move(dir)) {}

  // Rereads the folder under the lock first, so each open sees the files as they are now and two
  // opens never reload at once.
  std::unique_ptr<RegistryKey> open(Hive hive, const std::string& path, RegView view) override {
    std::lock_guard lock(mu_);
    refresh();
    std::vector<std::string> parts = key_parts(path);
    parts.insert(parts.begin(), hive == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER");
    // In the 32-bit view a local-machine path under SOFTWARE goes through WOW6432Node unless it
    // names it already: "Software\X" becomes HKEY_LOCAL_MACHINE\Software\WOW6432Node\X.
    if (hive == Hive::LocalMachine && view == RegView::Wow32 && parts.size() >= 2 &&
        ascii_lower(parts[1]) == "software" && (parts.size() < 3 || ascii_lower(parts[2]) != "wow6432node")) {
      parts.insert(parts.begin() + 2, "WOW6432Node");
    }
    RegNode* node = &root_;
    for (const auto& p : parts) {
      node = node->child(p, false);
      // Any missing part on the way gives no key.
      if (!node) return nullptr;
    }
    std::vector<std::string> subkeys;
    for (const auto& [k, child] : node->children) subkeys.push_back(child->name);
    std::sort(subkeys.begin(), subkeys.end(), [](const std::string& a, const std::string& b) {
      return to_lower(a) < to_lower(b);
    });
    return std::make_unique<SnapshotKey>(std::move(subkeys), node->values);
  }

 private:
  using Stamp = std::vector<std::tuple<std::string, int64_t, int64_t>>;

  // Stamps each regular ".reg" file of the folder by name, modification time in nanoseconds and
  // size, and parses only when the stamp differs from the last. An unchanged folder costs a
  // listing and no parsing.
  void refresh() {
    Stamp stamp;
    if (DIR* d = ::opendir(dir_.c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        // The size check needs at least one character before ".reg"; the extension matches in any
        // case.
        if (n.size() < 5 || ascii_lower(n.substr(n.size() - 4)) != ".reg") continue;
        struct stat st{};
        if (::stat((dir_ + "/" + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        stamp.emplace_back(n, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                           static_cast<int64_t>(st.st_size));
      }
      ::closedir(d);
    }
    // Tuples order by name first, so files are parsed in name order and a later name overrides an
    // earlier one.
    std::sort(stamp.begin(), stamp.end());
    // A folder that cannot be listed gives an empty stamp, and the registry then reads as empty.
    if (loaded_ && stamp == stamp_) return;
    // The tree is built anew each time rather than patched, so keys and values removed from a file
    // disappear too.
    RegNode fresh;
    for (const auto& [name, mtime, size] : stamp) {
      // A file that cannot be opened gives empty bytes, which have no header and add nothing.
      std::ifstream in(dir_ + "/" + name, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      parse_reg_text(ss.str(), fresh);
    }
    root_ = std::move(fresh);
    stamp_ = std::move(stamp);
    loaded_ = true;
  }

  std::string dir_;
  std::mutex mu_;
  RegNode root_;
  Stamp stamp_;
  bool loaded_ = false;
};

}  // namespace

std::shared_ptr<Registry> make_reg_registry(std::string registryDir) {
  return std::make_shared<RegFileRegistry>(std::move(registryDir));
}

}  // namespace velundra::platform::standin
