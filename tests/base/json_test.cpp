#include <gtest/gtest.h>

#include "base/json.hpp"

namespace velundra {
namespace {

TEST(StrictJson, RefusesWhatALaxReaderWouldAccept) {
  const std::vector<std::string> bad = {
      "{\"a\":1,\"a\":2}",         // a key twice
      "{\"x\":{\"b\":1,\"b\":1}}",  // a key twice, nested
      "\xEF\xBB\xBF{}",             // byte-order mark
      "{} x",                       // trailing text
      "{\"a\":1",                   // truncated
      "",                           // nothing
      "{\"a\":\"\xff\"}",           // ill-formed UTF-8
  };
  for (const auto& text : bad) EXPECT_FALSE(parse_json_strict(text).ok()) << text;
  auto ok = parse_json_strict(" {\"b\":1,\"a\":[1,{\"c\":null}]} \n");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(to_compact(*ok), "{\"b\":1,\"a\":[1,{\"c\":null}]}");
}

TEST(StrictJson, NumbersMustFitTheirKind) {
  auto n = [](const char* t) { return *parse_json_strict(t); };
  EXPECT_TRUE(json_u64(n("18446744073709551615")).ok());
  EXPECT_FALSE(json_u64(n("18446744073709551616")).ok());
  EXPECT_FALSE(json_u64(n("-1")).ok());
  EXPECT_FALSE(json_u64(n("1.0")).ok());
  EXPECT_FALSE(json_u64(n("1e3")).ok());
  EXPECT_TRUE(json_u32(n("4294967295")).ok());
  EXPECT_FALSE(json_u32(n("4294967296")).ok());
  EXPECT_TRUE(json_i64(n("-9223372036854775808")).ok());
  EXPECT_FALSE(json_i64(n("9223372036854775808")).ok());
  EXPECT_EQ(json_string(n("5")).error(), "invalid type: integer `5`, expected a string");
}

TEST(JsonWriters, PrettyFormIsTwoSpacesWithoutFinalNewline) {
  json v = json::object();
  v["a"] = json::array();
  v["b"] = json::object();
  v["c"] = "中文";
  EXPECT_EQ(to_pretty(v), "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": \"中文\"\n}");
  json bad = std::string("\xff", 1);
  EXPECT_EQ(to_compact(bad), "\"\uFFFD\"");
}

}  // namespace
}  // namespace velundra
