// The Unicode rules of the text helpers on Windows: the tables made from ICU by the build,
// so that both systems give the same answers.
#include "base/text.hpp"
#include "base/unicode_table.hpp"

namespace velundra {

bool is_unicode_space(char32_t cp) { return unicode_table::is_white_space(cp); }
bool is_unicode_alphanumeric(char32_t cp) { return unicode_table::is_alphanumeric(cp); }
std::string to_lower(std::string_view s) { return unicode_table::to_lower(s); }

}  // namespace velundra
