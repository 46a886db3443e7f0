// The Unicode properties and the full lower-case mapping the program needs, answered from
// tables that the build makes from ICU (tools/unicode-table). Windows builds use them in
// place of ICU; on Linux a test holds them to ICU's answers for every code point.
#pragma once

#include <string>
#include <string_view>

namespace velundra::unicode_table {

bool is_white_space(char32_t cp);
// Alphabetic, or of a Numeric category (Nd, Nl, No).
bool is_alphanumeric(char32_t cp);
bool is_cased(char32_t cp);
bool is_case_ignorable(char32_t cp);
// The full lower-case mapping of the root locale, Final_Sigma included; ill-formed UTF-8
// becomes U+FFFD first.
std::string to_lower(std::string_view s);

}  // namespace velundra::unicode_table
