/*
 * Checks the Windows path helpers in winpath against fixed tables of inputs and expected outputs.
 * The helpers covered are lexical normalisation, reducing device and long-path prefixes to the
 * form Windows opens, absolute-path detection, joining, and splitting into name, parent and
 * extension. Case-insensitive comparison keys are checked too. Each table test feeds every pair
 * through one function and streams the input on failure, so a broken case names itself. Only
 * strings are compared; no file system is touched.
 */
#include <gtest/gtest.h>

#include "base/winpath.hpp"

namespace velundra::winpath {
namespace {

TEST(WinPath, NormalisesLexically) {
  // A ".." at a root is dropped, not kept: "C:\\.." gives "C:\\", and a relative "a\\..\\..\\b"
  // gives "b". A drive-relative "C:a" stays without a separator after the colon.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Users\\x\\..\\y\\.\\z", "C:\\Users\\y\\z"},
      {"C:/a//b/", "C:\\a\\b"},
      {"C:\\..", "C:\\"},
      {"C:\\Windows\\System32\\..\\Temp\\x.log", "C:\\Windows\\Temp\\x.log"},
      {"c:", "c:"},
      {"C:a\\..\\b", "C:b"},
      {"\\\\server\\share\\a\\..\\b", "\\\\server\\share\\b"},
      {"a\\..\\..\\b", "b"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_path(in), out) << in;
}

// Every spelling of one folder comes to the one form Windows opens.
TEST(WinPath, EverySpellingReadsAsWindowsReadsIt) {
  // Trailing dots and spaces are cut from each component ("demo. " becomes "demo"), but an all-dot
  // name such as "..." stays. Device names such as COM1 and volume paths keep their prefix.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\\\\?\\C:\\Users\\demo", "C:\\Users\\demo"},
      {"\\\\.\\C:\\Users\\demo", "C:\\Users\\demo"},
      {"\\??\\C:\\Users\\demo", "C:\\Users\\demo"},
      {"//./c:/Users/demo/", "c:\\Users\\demo"},
      {"\\\\?\\UNC\\srv\\share\\Tools", "\\\\srv\\share\\Tools"},
      {"\\??\\unc\\srv\\share", "\\\\srv\\share"},
      {"C:/Program Files//Foo\\\\bar", "C:\\Program Files\\Foo\\bar"},
      {"C:\\Users\\demo. \\Documents..", "C:\\Users\\demo\\Documents"},
      {"C:\\Users\\demo\\.\\x\\..\\Documents", "C:\\Users\\demo\\Documents"},
      {"\\\\?\\C:\\a\\..\\..\\b", "C:\\b"},
      {"C:\\...\\x", "C:\\...\\x"},
      {"\\\\.\\C:", "C:"},
      {"\\\\.\\COM1", "\\\\.\\COM1"},
      {"\\\\?\\Volume{26a21bda-a627-11d7-9931-806e6f6e6963}\\x", "\\\\?\\Volume{26a21bda-a627-11d7-9931-806e6f6e6963}\\x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(as_windows_reads(in), out) << in;
}

// Absolute needs both a drive letter and a root separator, or a UNC share. A rooted "\\Windows"
// without a drive fails, and so does a drive-relative "C:x".
TEST(WinPath, AbsoluteNeedsPrefixAndRoot) {
  EXPECT_TRUE(is_absolute("C:\\"));
  EXPECT_TRUE(is_absolute("d:/x"));
  EXPECT_TRUE(is_absolute("\\\\srv\\share"));
  EXPECT_FALSE(is_absolute("C:"));
  EXPECT_FALSE(is_absolute("C:x"));
  EXPECT_FALSE(is_absolute("\\Windows"));
  EXPECT_FALSE(is_absolute("Windows"));
  EXPECT_FALSE(is_absolute(""));
}

TEST(WinPath, JoinPutsOneSeparator) {
  EXPECT_EQ(join("C:\\Users\\Default", "AppData\\Local"), "C:\\Users\\Default\\AppData\\Local");
  EXPECT_EQ(join("C:\\Users\\Default\\", "AppData"), "C:\\Users\\Default\\AppData");
  EXPECT_EQ(join("C:\\", "x"), "C:\\x");
  EXPECT_EQ(join("C:", "x"), "C:x");
  // An absolute second argument replaces the first; one starting with a separator keeps only the
  // first's drive.
  EXPECT_EQ(join("C:\\a", "D:\\b"), "D:\\b");
  EXPECT_EQ(join("C:\\a", "\\b"), "C:\\b");
  EXPECT_EQ(join("", "x"), "x");
}

TEST(WinPath, NamesAndParents) {
  EXPECT_EQ(file_name("C:\\a\\b.txt"), "b.txt");
  EXPECT_EQ(file_name("C:\\"), "");
  EXPECT_EQ(parent("C:\\a\\b.txt"), "C:\\a");
  EXPECT_EQ(parent("C:\\a"), "C:\\");
  EXPECT_EQ(parent("C:\\"), "");
  EXPECT_EQ(extension("C:\\a\\b.tar.gz"), "gz");
  EXPECT_EQ(extension("C:\\a\\.profile"), "");
  // Four for "C:", "a" and "b": the root separator counts as one more.
  EXPECT_EQ(component_count("C:\\a\\b"), 4u);
}

TEST(WinPath, KeysCompareIgnoringCaseAndSeparators) {
  EXPECT_TRUE(same_path("C:\\Users\\Me\\Documents", "c:/users/me/documents/"));
  // Case folding covers non-ASCII letters as well.
  EXPECT_TRUE(same_path("C:\\ÄPFEL", "c:\\äpfel"));
  EXPECT_FALSE(same_path("C:\\a", "C:\\a b"));
  EXPECT_TRUE(is_strictly_inside("D:\\Games\\a.iso", "D:\\"));
  EXPECT_TRUE(is_strictly_inside("D:\\Games\\a.iso", "d:\\games"));
  EXPECT_FALSE(is_strictly_inside("D:\\GamesOld", "D:\\Games"));
  // Strict: a folder is not inside itself, even when spelled with a trailing separator.
  EXPECT_FALSE(is_strictly_inside("D:\\Games", "D:\\Games\\"));
  // The ".." is resolved first, which takes the path out of "me".
  EXPECT_FALSE(is_strictly_inside("C:\\Users\\me\\..\\other", "C:\\Users\\me"));
}

// Unlike same_path, this ignores only the drive letter's case; separator style and a trailing
// separator still do not matter.
TEST(WinPath, ComponentEqualityIgnoresOnlyTheDriveLetterCase) {
  EXPECT_TRUE(same_components("c:\\Temp\\a", "C:/Temp/a/"));
  EXPECT_FALSE(same_components("C:\\Temp\\a", "C:\\temp\\a"));
}

}  // namespace
}  // namespace velundra::winpath
