#include <gtest/gtest.h>

#include <algorithm>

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

std::string nested(size_t levels, const std::string& open, const std::string& inner, const std::string& close) {
  std::string text;
  text.reserve(levels * (open.size() + close.size()) + inner.size());
  for (size_t i = 0; i < levels; ++i) text += open;
  text += inner;
  for (size_t i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(StrictJson, NestingDeeperThan512LevelsIsNotJson) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {nested(512, "[", "", "]"), true},
      {nested(512, "{\"a\":", "1", "}"), true},
      {nested(256, "[{\"k\":", "null", "}]"), true},
      {nested(513, "[", "", "]"), false},
      {nested(513, "{\"a\":", "1", "}"), false},
      {nested(257, "[{\"k\":", "null", "}]"), false},
      {"{\"patch\":" + nested(100000, "[", "", "]") + "}", false},
      {nested(100000, "[", "", ""), false},  // never closed
  };
  for (const auto& c : cases) {
    auto r = parse_json_strict(c.text);
    EXPECT_EQ(r.ok(), c.accepted) << c.text.substr(0, 40) << " (" << c.text.size() << " bytes)";
    if (!r.ok() && !c.accepted) {
      EXPECT_EQ(r.error(), "nesting deeper than 512 levels");
    }
  }
  // The deepest value that is accepted keeps its shape.
  auto deepest = parse_json_strict(nested(512, "[", "7", "]"));
  ASSERT_TRUE(deepest.ok());
  const json* v = &*deepest;
  size_t depth = 0;
  while (v->is_array()) {
    ++depth;
    v = &(*v)[0];
  }
  EXPECT_EQ(depth, 512u);
  EXPECT_EQ(*v, 7);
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

// {"k0":0,"k1":1,...}: about 1 MiB at 95,000 keys; `last` replaces the name of the last key.
std::string many_keys(size_t count, const std::string& last) {
  std::string text = "{";
  for (size_t i = 0; i < count; ++i) {
    if (i) text += ',';
    text += "\"" + (i + 1 == count && !last.empty() ? last : "k" + std::to_string(i)) + "\":" + std::to_string(i);
  }
  return text + "}";
}

// What such an object costs beside other readers is measured in bench/json_reader.cpp.
TEST(StrictJson, AnObjectOf95000KeysIsReadWithADuplicateFoundAnywhereInIt) {
  const std::string text = many_keys(95000, "");
  ASSERT_GT(text.size(), 1000000u);
  auto read = parse_json_strict(text);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->size(), 95000u);
  EXPECT_EQ(read->begin().key(), "k0");
  EXPECT_EQ((*read)["k94999"], 94999);
  // The key checked against every earlier one: the first, the middle and the one before.
  for (const char* again : {"k0", "k47500", "k94998"}) {
    auto twice = parse_json_strict(many_keys(95000, again));
    ASSERT_FALSE(twice.ok()) << again;
    EXPECT_EQ(twice.error(), std::string("duplicate field `") + again + "`");
  }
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
