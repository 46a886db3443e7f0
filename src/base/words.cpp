#include "base/words.hpp"

#include "base/winpath.hpp"

namespace velundra {
namespace {

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool holds_word(std::string_view text, std::string_view keyword) {
  if (keyword.empty()) return false;
  // A keyword that begins with a dot joined to a word (".net") is no word inside a dotted
  // name ("battle.net" is one word): a letter or digit must not stand before its dot.
  const bool boundBefore =
      is_word_byte(keyword.front()) || (keyword.front() == '.' && keyword.size() > 1 && is_word_byte(keyword[1]));
  const bool boundAfter = is_word_byte(keyword.back());
  // UTF-8 never shows a lead or ASCII byte inside another character, so a byte match of
  // well-formed texts starts and ends on character boundaries.
  for (size_t at = text.find(keyword); at != std::string_view::npos; at = text.find(keyword, at + 1)) {
    const size_t end = at + keyword.size();
    if (boundBefore && at > 0 && is_word_byte(text[at - 1])) continue;
    if (boundAfter && end < text.size() && is_word_byte(text[end])) continue;
    return true;
  }
  return false;
}

std::vector<std::string_view> words_held(std::string_view text, const std::vector<std::string>& keywords) {
  std::vector<std::string_view> out;
  for (const std::string& k : keywords) {
    if (holds_word(text, k)) out.emplace_back(k);
  }
  return out;
}

bool holds_any_word(std::string_view text, const std::vector<std::string>& keywords) {
  for (const std::string& k : keywords) {
    if (holds_word(text, k)) return true;
  }
  return false;
}

bool names_temporary_files(std::string_view lowerName, std::string_view lowerPath) {
  static const std::vector<std::string> kTempWords = {"temp", "tmp", "temporary"};
  if (holds_any_word(lowerName, kTempWords)) return true;
  for (const std::string& part : winpath::split(lowerPath).parts) {
    if (part == "temp" || part == "tmp" || part == "temporary files") return true;
  }
  return false;
}

}  // namespace velundra
