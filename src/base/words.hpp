// Whether a text names a keyword as a word: the test that categories, kinds and folder
// hints share, so that "tim" is not found in "runtime" nor "temp" in "Templates".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velundra {

// True when `text` holds `keyword` where its ASCII letters and digits stand as a word: an
// edge of the keyword that is an ASCII letter or digit must not touch another one in the
// text ("git" is a word of "git bash", not of "logitech"; "visual c++" and "intel(r)" end
// in signs and so need no boundary there). A keyword that begins with a dot joined to a word
// (".net") is found only where no letter or digit stands before the dot: "battle.net" and
// "asp.net" are words of their own, which hold no ".net". An edge that is any other character, a CJK one
// above all, needs none: Chinese writes its words without spaces, so "浏览器" is found in
// "360安全浏览器" and "qq" in "qq音乐". Both texts are compared byte for byte; callers pass
// them in one case.
bool holds_word(std::string_view text, std::string_view keyword);

// The keywords that `text` holds as words (holds_word), in their order.
std::vector<std::string_view> words_held(std::string_view text, const std::vector<std::string>& keywords);
bool holds_any_word(std::string_view text, const std::vector<std::string>& keywords);

// Whether a folder or file holds temporary files, by its lower-case name and path text:
// "temp", "tmp" or "temporary" is a word of its own name ("Temp", "tmp", "Temporary
// Files", "tmp-build"), never inside another word ("Templates", "Temperature",
// "Tempest"); or a folder above it is named "Temp", "tmp" or "Temporary Files" and nothing
// else ("Local\Temp\setup-1").
bool names_temporary_files(std::string_view lowerName, std::string_view lowerPath);

}  // namespace velundra
