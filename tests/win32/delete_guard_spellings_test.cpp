// The deletion guard against Windows' other spellings of a protected folder on the Wine
// machine: where the system opens a spelling as the protected folder, the guard refuses it
// (by the spelling, or else by the folder's own full name); a delete of any spelling
// leaves the folder in place.
#include <gtest/gtest.h>

#include <windows.h>

#include "app/delete_guard.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/platform.hpp"
#include "win32/support/scratch.hpp"

namespace velundra {
namespace {

struct Spelling {
  const char* name;
  std::string (*spell)(const std::string& folder);
};

std::string short_name(const std::string& folder) {
  const std::wstring full = test::to_wide(folder);
  wchar_t buf[1024];
  const DWORD n = GetShortPathNameW(full.c_str(), buf, 1024);
  if (n == 0 || n >= 1024) return folder;
  std::u16string u(reinterpret_cast<const char16_t*>(buf), n);
  std::string text = utf16_to_utf8(u);
  return text.rfind("\\\\?\\", 0) == 0 ? text.substr(4) : text;
}

const Spelling kSpellings[] = {
    {"TrailingDot", [](const std::string& f) { return f + "."; }},
    {"TrailingBlank", [](const std::string& f) { return f + " "; }},
    {"TrailingDotsAndBlanks", [](const std::string& f) { return f + ". ."; }},
    {"VerbatimPrefix", [](const std::string& f) { return "\\\\?\\" + f; }},
    {"DevicePrefix", [](const std::string& f) { return "\\\\.\\" + f; }},
    {"ShortName", short_name},
    {"DirectoryStream", [](const std::string& f) { return f + "::$INDEX_ALLOCATION"; }},
    {"NamedStream", [](const std::string& f) { return f + ":stream"; }},
};

class GuardSpelling : public ::testing::TestWithParam<Spelling> {};

TEST_P(GuardSpelling, CannotLeadADeletePastAProtectedFolder) {
  test::Scratch s;
  s.write("Protected Folder\\inside.txt", "keep");
  const std::string folder = s.path("Protected Folder");
  SystemFolders folders;
  folders.userProfile = folder;  // a protected folder
  const std::vector<std::string> roots = {s.root()};
  const std::string spelt = GetParam().spell(folder);

  // A delete of the spelling, guard first, never removes the folder or what it holds.
  auto checked = check_delete_target(folders, DeleteCheck{spelt, roots, false, false});
  if (checked.ok()) {
    (void)platform::fs().remove_empty_dir(*checked);
    (void)platform::fs().delete_file(*checked);
  }
  EXPECT_TRUE(s.exists("Protected Folder\\inside.txt"));

  const auto real = platform::fs().final_path(spelt);
  const bool opensTheFolder = real && winpath::path_key(*real) == winpath::path_key(folder);
  if (!opensTheFolder) {
    GTEST_SKIP() << "this system does not open \"" << spelt << "\" as the folder"
                 << (spelt == folder ? " (it has no short names)" : "");
  }
  ASSERT_FALSE(checked.ok()) << spelt;
}

INSTANTIATE_TEST_SUITE_P(Win32, GuardSpelling, ::testing::ValuesIn(kSpellings),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(GuardFinalPath, ASpellingThatPassesLexicallyIsRefusedByTheFoldersOwnName) {
  test::Scratch s;
  s.write("Protected Folder\\inside.txt", "keep");
  SystemFolders folders;
  folders.userProfile = s.path("Protected Folder");
  // The allowed root and the target both in short names: lexically the target lies inside
  // the root and is no protected folder; its final name is the protected folder.
  const std::string root = short_name(s.root());
  const std::string target = short_name(s.path("Protected Folder"));
  if (target == s.path("Protected Folder")) GTEST_SKIP() << "this system has no short names";
  auto checked = check_delete_target(folders, DeleteCheck{target, {root}, false, false});
  ASSERT_FALSE(checked.ok()) << target;
  EXPECT_EQ(checked.error().code, "protected_root") << target;
  // A plain file beside it passes as before.
  s.write("plain.txt");
  EXPECT_TRUE(check_delete_target(folders, DeleteCheck{s.path("plain.txt"), {s.root()}, false, false}).ok());
}

}  // namespace
}  // namespace velundra
