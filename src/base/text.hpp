// The base under everything: text, JSON, Base64, SHA-256, Windows path texts, results and
// the async helpers. Nothing in base/ touches the platform or the application state.
//
// Text helpers shared by every area: UTF-8 and UTF-16, Unicode white space and case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velundra {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view s);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

// UTF-16 code units of the text (ill-formed input becomes U+FFFD), without a terminator.
std::u16string utf8_to_utf16(std::string_view s);
// UTF-8 of UTF-16 units; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view s);
// UTF-8 of UTF-16LE bytes (an odd trailing byte is dropped).
std::string utf16le_bytes_to_utf8(std::string_view bytes);

// The code points of a text, decoding ill-formed sequences as U+FFFD.
std::vector<char32_t> code_points(std::string_view s);
void append_utf8(std::string& out, char32_t cp);

// Unicode White_Space, the ideographic space included.
bool is_unicode_space(char32_t cp);
// A letter or a digit in the Unicode sense: Alphabetic, or of a Numeric category (Nd, Nl, No).
bool is_unicode_alphanumeric(char32_t cp);
// Trims Unicode white space at both ends.
std::string trim(std::string_view s);
std::string trim_start(std::string_view s);
std::string trim_end(std::string_view s);
// True when the text is empty after trimming Unicode white space.
bool is_blank(std::string_view s);

// Full Unicode lower-case mapping (locale independent).
std::string to_lower(std::string_view s);
// ASCII-only lower case.
std::string ascii_lower(std::string_view s);
// Decodes the %XX escapes of a URL or .trashinfo path; a "%" not followed by two hex
// digits stays as it is.
std::string percent_decode(std::string_view s);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view needle);

// Lower-case hexadecimal of bytes.
std::string to_hex(std::string_view bytes);

}  // namespace velundra
