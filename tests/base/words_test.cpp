// Keywords found as words: whole ASCII words, CJK keywords inside runs of CJK characters.
#include "base/words.hpp"

#include <gtest/gtest.h>

namespace velundra {
namespace {

TEST(Words, AKeywordIsFoundOnlyAsAWord) {
  struct Case {
    const char* text;
    const char* keyword;
    bool held;
  };
  const std::vector<Case> cases = {
      {"microsoft windows desktop runtime", "tim", false},
      {"tim", "tim", true},
      {"logitech g hub", "git", false},
      {"git version 2.43", "git", true},
      {"keepass password safe", "word", false},
      {"microsoft word 2016", "word", true},
      {"java 8 update 391", "update", true},
      {"c:\\data\\tempest game saves", "temp", false},
      {"c:\\users\\x\\appdata\\local\\temp", "temp", true},
      {"tmp-thesis-draft", "tmp", true},
      {"cache_data", "cache", true},
      // Keywords that end in signs need no boundary there.
      {"microsoft visual c++ 2015", "visual c++", true},
      {"microsoft .net runtime - 8.0.1", ".net", true},
      {".net framework 4.8", ".net", true},
      // A dotted name is one word: ".net" is no word of "battle.net" nor of "asp.net".
      {"battle.net", ".net", false},
      {"microsoft asp.net core 8", ".net", false},
      {"battle.net", "battle.net", true},
      {"intel(r) chipset", "intel(r)", true},
      {"7-zip 23.01", "7-zip", true},
      // CJK keywords inside runs of CJK characters, and ASCII beside CJK.
      {"360安全浏览器", "浏览器", true},
      {"360安全浏览器", "360安全", true},
      {"qq音乐", "qq", true},
      {"qq音乐", "音乐", true},
      {"腾讯qq", "qq", true},
      {"a360安全", "360安全", false},
      {"企业微信", "微信", true},
      {"", "qq", false},
      {"qq", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(holds_word(c.text, c.keyword), c.held) << c.text << " / " << c.keyword;
  const std::vector<std::string> keywords = {"qq", "tim", "音乐"};
  EXPECT_EQ(words_held("qq音乐 runtime", keywords), (std::vector<std::string_view>{"qq", "音乐"}));
  EXPECT_FALSE(holds_any_word("runtime", keywords));
}

TEST(Words, TemporaryFilesByTheirOwnNameOrAFolderNamedSo) {
  struct Case {
    const char* name;
    const char* path;
    bool temporary;
  };
  const std::vector<Case> cases = {
      {"temp", "c:\\users\\x\\appdata\\local\\temp", true},
      {"temporary files", "c:\\x\\temporary files", true},
      {"setup-1", "c:\\users\\x\\appdata\\local\\temp\\setup-1", true},
      {"templates", "c:\\users\\x\\documents\\templates", false},
      {"temperature logs 2024", "c:\\users\\x\\documents\\temperature logs 2024", false},
      {"vacation", "d:\\tmp-archive\\vacation", false},
      {"tempest game saves", "c:\\data\\tempest game saves", false},
  };
  for (const Case& c : cases) EXPECT_EQ(names_temporary_files(c.name, c.path), c.temporary) << c.path;
}

}  // namespace
}  // namespace velundra
