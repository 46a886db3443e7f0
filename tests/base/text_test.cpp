#include <gtest/gtest.h>

#include <utility>

#include "base/text.hpp"

namespace velundra {
namespace {

TEST(Text, TrimsUnicodeWhiteSpaceIncludingIdeographicSpace) {
  EXPECT_EQ(trim("\u3000 abc \t\n"), "abc");
  EXPECT_EQ(trim("   "), "");
  EXPECT_TRUE(is_blank("\u3000\u00a0 "));
  EXPECT_FALSE(is_blank(" x "));
}

TEST(Text, PercentDecodingLeavesMalformedEscapesAsTheyAre) {
  const std::pair<const char*, const char*> cases[] = {
      {"a%20b", "a b"},          {"%E4%B8%AD%e6%96%87", "中文"}, {"100%25", "100%"},
      {"%", "%"},                {"%2", "%2"},                    {"x%zz%4", "x%zz%4"},
      {"%41%42", "AB"},          {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(Text, LowerCaseUsesFullUnicodeMapping) {
  EXPECT_EQ(to_lower("C:\\USERS\\ÄÖ"), "c:\\users\\äö");
  // İ (U+0130) lower-cases to "i̇" (two code points) under the full mapping.
  EXPECT_EQ(to_lower("\u0130"), "i\u0307");
}

TEST(Text, LossyConversionReplacesIllFormedBytes) {
  EXPECT_EQ(lossy_utf8(std::string("a\xff" "b", 3)), "a\uFFFDb");
  EXPECT_TRUE(is_valid_utf8("中文"));
  EXPECT_FALSE(is_valid_utf8(std::string("\xed\xa0\x80", 3)));  // a surrogate
}

TEST(Text, Utf16RoundTripKeepsAstralCharacters) {
  const std::string s = "a😀中";
  EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(s)), s);
  EXPECT_EQ(utf8_to_utf16(s).size(), 4u);
}

}  // namespace
}  // namespace velundra
