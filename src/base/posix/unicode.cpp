// The Unicode rules of the text helpers, as ICU answers them.
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "base/text.hpp"

namespace velundra {

bool is_unicode_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0; }

bool is_unicode_alphanumeric(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string to_lower(std::string_view s) {
  if (s.empty()) return {};
  const std::u16string in = utf8_to_utf16(s);
  std::u16string out(in.size() + 16, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = u_strToLower(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                           reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()),
                           "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(n), u'\0');
    status = U_ZERO_ERROR;
    n = u_strToLower(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                     reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()), "",
                     &status);
  }
  if (U_FAILURE(status)) return ascii_lower(s);
  out.resize(static_cast<size_t>(n));
  return utf16_to_utf8(out);
}

}  // namespace velundra
