// The Unicode tables that the Windows build answers from hold ICU's answers for every code
// point, and the Final_Sigma rule of the lower-case mapping reads its context as ICU does.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "base/text.hpp"
#include "base/unicode_table.hpp"

namespace velundra {
namespace {

TEST(UnicodeTable, AgreesWithIcuOnEveryCodePoint) {
  int mismatches = 0;
  const auto same = [&](bool agree, const char* what, char32_t cp) {
    if (agree) return;
    ++mismatches;
    ADD_FAILURE() << what << " differs from ICU at U+" << std::hex << static_cast<uint32_t>(cp);
  };
  const auto icu = [](char32_t cp, UProperty p) { return u_hasBinaryProperty(static_cast<UChar32>(cp), p) != 0; };
  for (char32_t cp = 0; cp <= 0x10FFFF && mismatches < 10; ++cp) {
    same(unicode_table::is_white_space(cp) == is_unicode_space(cp), "White_Space", cp);
    same(unicode_table::is_alphanumeric(cp) == is_unicode_alphanumeric(cp), "Alphabetic or Numeric", cp);
    same(unicode_table::is_cased(cp) == icu(cp, UCHAR_CASED), "Cased", cp);
    same(unicode_table::is_case_ignorable(cp) == icu(cp, UCHAR_CASE_IGNORABLE), "Case_Ignorable", cp);
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string one;
    append_utf8(one, cp);
    same(unicode_table::to_lower(one) == to_lower(one), "the lower-case mapping", cp);
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(UnicodeTable, FinalSigmaAndMixedTextAsIcu) {
  const char* cases[] = {
      "Σ",      "ΑΣ",        "ΑΣ Α",          "ΑΣΑ",    "Α.Σ",       "ΑΣ.",      "Α'Σ'",   "ΌΣΟΣ ΣΟΦΌΣ",
      "ΑΣ\u0301", "Σ\u0301Α", "C:\\USERS\\İ", "ΑΣ1", "x\xff" "AΣ", "ABC Σ DEF", "\u1E9E", "ǅ",
  };
  for (const char* text : cases) EXPECT_EQ(unicode_table::to_lower(text), to_lower(text)) << text;
}

}  // namespace
}  // namespace velundra
