// The registry of the simulated machine, read from .reg files.
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "platform/platform.hpp"
#include "platform/posix/registry_reg.hpp"
#include "support/machine.hpp"

namespace velundra {
namespace {

using platform::Hive;
using platform::RegView;

std::string utf16le(const std::string& utf8) {
  std::string out = "\xff\xfe";
  for (char16_t c : utf8_to_utf16(utf8)) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

class RegistryTest : public ::testing::Test {
 protected:
  std::unique_ptr<platform::RegistryKey> open(Hive h, const std::string& path, RegView v = RegView::Native64) {
    return platform::registry().open(h, path, v);
  }
  test::TempMachine machine;
};

TEST_F(RegistryTest, ReadsEveryValueType) {
  machine.write_reg("a.reg", R"(Windows Registry Editor Version 5.00

; a comment
[HKEY_LOCAL_MACHINE\SOFTWARE\Test]
@="default"
"Sz"="C:\\Program Files\\\"quoted\""
"Expand"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00
"Multi"=hex(7):61,00,00,00,62,00,63,00,00,00,00,00
"Dword"=dword:0000002a
"Qword"=hex(b):01,00,00,00,00,00,00,80
"Big"=hex(5):00,00,01,00
"Binary"=hex:de,ad,\
  be,ef
"Empty"=hex:
)");
  machine.install();
  auto key = open(Hive::LocalMachine, "software\\TEST");
  ASSERT_TRUE(key);
  EXPECT_EQ(platform::reg_string(*key->value("")), "default");
  EXPECT_EQ(platform::reg_string(*key->value("sz")), "C:\\Program Files\\\"quoted\"");
  auto expand = key->value("Expand");
  EXPECT_EQ(expand->type, platform::reg::kExpandSz);
  EXPECT_EQ(platform::reg_string(*expand), "%TEMP%");
  EXPECT_EQ(platform::reg_multi_string(*key->value("Multi")), (std::vector<std::string>{"a", "bc"}));
  EXPECT_EQ(platform::reg_number(*key->value("Dword")), 42u);
  EXPECT_EQ(platform::reg_number(*key->value("Qword")), 0x8000000000000001ULL);
  EXPECT_EQ(platform::reg_number(*key->value("Big")), 0x100u);
  EXPECT_EQ(key->value("Binary")->data, "\xde\xad\xbe\xef");
  EXPECT_EQ(key->value("Binary")->type, platform::reg::kBinary);
  EXPECT_EQ(key->value("Empty")->data, "");
  EXPECT_FALSE(platform::reg_string(*key->value("Dword")));
  EXPECT_EQ(key->values().size(), 9u);
}

// Windows' readers take a REG_SZ up to its first NUL and a REG_MULTI_SZ up to its first empty
// string (RegGetValue's documented string handling, and what the Explorer lists show); the
// bytes after that end are kept in the value but are no part of the text.
TEST(RegistryText, EndsWhereWindowsStopsAndNotesWhatFollows) {
  using namespace std::string_literals;
  const auto units = [](const std::u16string& s) {
    std::string bytes;
    for (char16_t c : s) {
      bytes += static_cast<char>(c & 0xFF);
      bytes += static_cast<char>(c >> 8);
    }
    return bytes;
  };
  struct Case {
    const char* what;
    uint32_t type;
    std::string data;
    std::optional<std::string> text;
    bool heldMore;
  };
  const std::vector<Case> cases = {
      {"terminated text", platform::reg::kSz, units(u"Foo\0"s), "Foo", false},
      {"no terminator", platform::reg::kSz, units(u"Foo"s), "Foo", false},
      {"padding NULs after the end", platform::reg::kSz, units(u"Foo\0\0\0"s), "Foo", false},
      {"text hidden after a NUL", platform::reg::kSz, units(u"Foo\0Hidden\0"s), "Foo", true},
      {"hidden text after NUL padding", platform::reg::kExpandSz, units(u"%A%\0\0x"s), "%A%", true},
      {"nothing before the NUL", platform::reg::kSz, units(u"\0Hidden"s), "", true},
      {"odd trailing byte dropped", platform::reg::kSz, units(u"Ab"s) + "\x41", "Ab", false},
      {"override characters are kept as they are", platform::reg::kSz, units(u"Steam\u202Eexe.evil\0"s),
       "Steam\u202Eexe.evil", false},
      {"multi-string on lines", platform::reg::kMultiSz, units(u"a\0bc\0\0"s), "a\nbc", false},
      {"multi-string ends at its empty string", platform::reg::kMultiSz, units(u"a\0\0b\0\0"s), "a", true},
      {"multi-string without terminator", platform::reg::kMultiSz, units(u"a\0b"s), "a\nb", false},
      {"not a text", platform::reg::kDword, std::string("\x01\0\0\0", 4), std::nullopt, false},
  };
  for (const Case& c : cases) {
    const auto got = platform::reg_text(platform::RegValue{"v", c.type, c.data});
    ASSERT_EQ(got.has_value(), c.text.has_value()) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->text, *c.text) << c.what;
    EXPECT_EQ(got->heldMore, c.heldMore) << c.what;
  }
  // The plain reader gives the same text for single strings and none for a multi-string.
  EXPECT_EQ(platform::reg_string(platform::RegValue{"v", platform::reg::kSz, units(u"Foo\0Hidden"s)}), "Foo");
  EXPECT_FALSE(platform::reg_string(platform::RegValue{"v", platform::reg::kMultiSz, units(u"a\0\0"s)}));
  EXPECT_EQ(platform::reg_multi_string(platform::RegValue{"v", platform::reg::kMultiSz, units(u"a\0\0b\0\0"s)}),
            std::vector<std::string>{"a"});
}

TEST_F(RegistryTest, LaterFilesChangeAndDeleteWhatEarlierOnesSet) {
  machine.write_reg("10-base.reg", R"(Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\App]
"Keep"="1"
"Drop"="2"

[HKEY_CURRENT_USER\Software\App\Child]
"x"="y"

[HKEY_CURRENT_USER\Software\Gone\Deep]
"x"="y"
)");
  machine.write_reg("20-change.reg", utf16le("Windows Registry Editor Version 5.00\r\n\r\n"
                                            "[HKEY_CURRENT_USER\\Software\\App]\r\n\"Drop\"=-\r\n\"Keep\"=\"中文\"\r\n\r\n"
                                            "[-HKEY_CURRENT_USER\\Software\\Gone]\r\n"));
  machine.install();
  auto app = open(Hive::CurrentUser, "Software\\App");
  ASSERT_TRUE(app);
  EXPECT_EQ(platform::reg_string(*app->value("Keep")), "中文");
  EXPECT_FALSE(app->value("Drop"));
  EXPECT_EQ(app->subkeys(), std::vector<std::string>{"Child"});
  EXPECT_FALSE(open(Hive::CurrentUser, "Software\\Gone\\Deep"));
  EXPECT_FALSE(open(Hive::CurrentUser, "Software\\Gone"));
  EXPECT_TRUE(open(Hive::CurrentUser, "Software"));
}

TEST_F(RegistryTest, TheThirtyTwoBitViewIsTheWow6432NodeBranch) {
  machine.write_reg("views.reg", R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\A64]
"DisplayName"="Sixty-four"

[HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\B32]
"DisplayName"="Thirty-two"
)");
  machine.install();
  const std::string path = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  EXPECT_EQ(open(Hive::LocalMachine, path, RegView::Native64)->subkeys(), std::vector<std::string>{"A64"});
  EXPECT_EQ(open(Hive::LocalMachine, path, RegView::Wow32)->subkeys(), std::vector<std::string>{"B32"});
  EXPECT_FALSE(open(Hive::CurrentUser, path, RegView::Native64));
}

TEST_F(RegistryTest, FilesChangedByAnotherProcessAreSeenAtTheNextOpen) {
  machine.write_reg("run.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Run]\n\"a\"=\"1\"\n");
  machine.install();
  EXPECT_EQ(open(Hive::CurrentUser, "Run")->values().size(), 1u);
  machine.write_reg("run.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Run]\n\"a\"=\"1\"\n\"b\"=\"22\"\n");
  EXPECT_EQ(open(Hive::CurrentUser, "Run")->values().size(), 2u);
}

TEST_F(RegistryTest, AQuotedNameMayGoOnOverLines) {
  machine.write_reg("a.reg",
                    "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Run]\r\n"
                    "\"line \r\n break\"=\"1\"\r\n\"next\"=\"2\"\r\n\"two\r\nline\r\nbreaks\"=-\r\n");
  machine.install();
  auto key = open(Hive::CurrentUser, "Run");
  ASSERT_TRUE(key);
  ASSERT_EQ(key->values().size(), 2u);
  EXPECT_EQ(key->values()[0].name, "line \n break");
  EXPECT_EQ(key->values()[1].name, "next");
}

TEST(RegText, LinesThatGoOnAreJoinedInOnePass) {
  const std::string head = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\T]\n";
  std::string openName = head + "\"a name never closed\n";
  std::string longHex = head + "\"blob\"=hex:";
  for (int i = 0; i < 200000; ++i) {
    openName += "and the name goes on\n";
    longHex += "0a,\\\n";
  }
  longHex += "0b\n\"after\"=\"x\"\n";
  struct Case {
    const char* what;
    const std::string& text;
    size_t values;
  };
  for (const Case& c : {Case{"a quoted name left open over 200,000 lines", openName, 0},
                        Case{"a hex value over 200,000 lines", longHex, 2}}) {
    platform::standin::RegNode root;
    platform::standin::RegReadWork work;
    platform::standin::parse_reg_text(c.text, root, &work);
    // Each character is looked at a bounded number of times, however many lines join.
    EXPECT_LE(work.joinSteps, 2 * c.text.size()) << c.what;
    auto* key = root.child("HKEY_CURRENT_USER", false)->child("t", false);
    ASSERT_TRUE(key) << c.what;
    EXPECT_EQ(key->values.size(), c.values) << c.what;
  }
  platform::standin::RegNode root;
  platform::standin::parse_reg_text(longHex, root);
  const auto& blob = root.child("HKEY_CURRENT_USER", false)->child("T", false)->values[0];
  EXPECT_EQ(blob.data, std::string(200000, '\x0a') + "\x0b");

  // A backslash at the end of a line takes the line break into the name.
  platform::standin::RegNode escaped;
  platform::standin::parse_reg_text(head + "\"a\\\nb\"=\"1\"\n\"c\\\\\"=\"2\"\n", escaped);
  const auto& values = escaped.child("HKEY_CURRENT_USER", false)->child("T", false)->values;
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].name, "a\\\nb");
  EXPECT_EQ(values[1].name, "c\\");
}

TEST_F(RegistryTest, MalformedLinesAndFilesAreSkipped) {
  machine.write_reg("a.reg", "not a registry file\n[HKEY_CURRENT_USER\\Nope]\n");
  machine.write_reg("b.reg", R"(Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Ok]
"bad"=dword:xyz
"worse"=hex(zz):00
"unterminated="x"
"good"="yes"
)");
  machine.install();
  EXPECT_FALSE(open(Hive::CurrentUser, "Nope"));
  auto ok = open(Hive::CurrentUser, "Ok");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->values().size(), 1u);
  EXPECT_EQ(ok->values()[0].name, "good");
}

}  // namespace
}  // namespace velundra
