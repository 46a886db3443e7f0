// System folders, the clock, drive roots and the shell's execute answer.
#include <gtest/gtest.h>

#include "app/system_folders.hpp"
#include "support/fakes.hpp"
#include "support/machine.hpp"

namespace velundra {
namespace {

using test::MapEnvironment;

SystemFolders folders_with(std::map<std::string, std::string> env) {
  test::PlatformOverride o;
  o.edit().env = std::make_shared<MapEnvironment>(std::move(env));
  return system_folders();
}

TEST(SystemFolders, FallbacksWhenNothingIsSet) {
  const SystemFolders f = folders_with({});
  EXPECT_EQ(f.systemDrive, "C:");
  EXPECT_EQ(f.windowsDir, "C:\\Windows");
  EXPECT_EQ(f.userProfile, "C:\\Users\\Default");
  EXPECT_EQ(f.localAppData, "C:\\Users\\Default\\AppData\\Local");
  EXPECT_EQ(f.roamingAppData, "C:\\Users\\Default\\AppData\\Roaming");
  EXPECT_EQ(f.programData, "C:\\ProgramData");
  EXPECT_EQ(f.programFiles, "C:\\Program Files");
  EXPECT_EQ(f.programFilesX86, "C:\\Program Files (x86)");
}

TEST(SystemFolders, EachFolderTakesItsFirstPresentSource) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string SystemFolders::*field;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"SystemDrive", "D:"}}, &SystemFolders::windowsDir, "D:\\Windows"},
      {{{"SystemDrive", "D:"}, {"windir", "E:\\Win"}}, &SystemFolders::windowsDir, "E:\\Win"},
      {{{"SystemRoot", "F:\\W"}, {"windir", "E:\\Win"}}, &SystemFolders::windowsDir, "F:\\W"},
      {{{"ProgramFiles", "G:\\PF"}}, &SystemFolders::programFiles, "G:\\PF"},
      {{{"ProgramFiles", "G:\\PF"}, {"ProgramW6432", "H:\\PF64"}}, &SystemFolders::programFiles, "H:\\PF64"},
      {{{"SystemDrive", "D:"}}, &SystemFolders::programFilesX86, "D:\\Program Files (x86)"},
      {{{"ALLUSERSPROFILE", "C:\\All"}}, &SystemFolders::programData, "C:\\All"},
      {{{"USERPROFILE", "C:\\Users\\me\\"}}, &SystemFolders::localAppData, "C:\\Users\\me\\AppData\\Local"},
      {{{"USERPROFILE", "C:\\Users\\me"}}, &SystemFolders::roamingAppData, "C:\\Users\\me\\AppData\\Roaming"},
      // A present variable is taken as it is, even when empty.
      {{{"LOCALAPPDATA", ""}}, &SystemFolders::localAppData, ""},
      {{{"SystemDrive", std::string("\xff", 1)}}, &SystemFolders::systemDrive, "C:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folders_with(c.env).*c.field, c.expected) << c.expected;
  }
}

TEST(Clock, FiletimeTicksBecomeTruncatedUnixMilliseconds) {
  constexpr uint64_t epoch = 116444736000000000ULL;
  EXPECT_EQ(filetime_to_unix_ms(epoch), 0);
  EXPECT_EQ(filetime_to_unix_ms(epoch - 1), 0);
  EXPECT_EQ(filetime_to_unix_ms(0), 0);
  EXPECT_EQ(filetime_to_unix_ms(epoch + 19999), 1);  // 1.9999 ms
  EXPECT_EQ(filetime_to_unix_ms(epoch + 10000000ULL * 1700000000ULL + 12345678), 1700000000000 + 1234);

  test::PlatformOverride o;
  auto clock = std::make_shared<test::FakeClock>();
  clock->filetime = epoch + 20000;
  o.edit().clock = clock;
  EXPECT_EQ(now_ms(), 2);
}

TEST(DriveRoot, NormalisesDriveTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C", "C:\\"}, {"c:", "c:\\"}, {"C:\\", "C:\\"}, {" E:\\\\ ", "E:\\"}, {"", ":\\"}, {"\u3000D:\u3000", "D:\\"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(drive_root(in), out) << in;
}

TEST(ToWide, EndsWithOneZeroUnit) {
  const std::u16string w = to_wide("C:\\中");
  ASSERT_EQ(w.size(), 5u);
  EXPECT_EQ(w[3], u'中');
  EXPECT_EQ(w[4], u'\0');
}

class ScriptedShell : public platform::Shell {
 public:
  int64_t answer = 0;
  std::vector<std::string> verbs;
  int64_t execute(const std::string& verb, const std::string&, const std::optional<std::string>&) override {
    verbs.push_back(verb);
    return answer;
  }
  platform::RecycleOutcome move_to_recycle_bin(const std::string&) override { return {}; }
  Result<platform::RecycleBinInfo, int32_t> query_recycle_bin(const std::string&) override { return fail(-1); }
  int32_t empty_recycle_bin(const std::string&) override { return -1; }
  bool is_user_admin() override { return false; }
  std::optional<std::string> roaming_app_data() override { return std::nullopt; }
};

TEST(ShellExecute, AcceptedOnlyAboveThirtyTwoWithTheVerbOfElevation) {
  test::PlatformOverride o;
  auto shell = std::make_shared<ScriptedShell>();
  o.edit().shell = shell;
  shell->answer = 32;
  EXPECT_FALSE(shell_execute("C:\\x.exe", std::nullopt, false));
  shell->answer = 33;
  EXPECT_TRUE(shell_execute("C:\\x.exe", std::nullopt, true));
  EXPECT_EQ(shell->verbs, (std::vector<std::string>{"open", "runas"}));
}

// A declined elevation prompt (ERROR_CANCELLED) is told apart from a refusal, so that the
// caller can say the user declined rather than blame security software.
TEST(ShellExecute, ADeclinedPromptIsToldApartFromARefusal) {
  test::PlatformOverride o;
  auto shell = std::make_shared<ScriptedShell>();
  o.edit().shell = shell;
  const std::pair<int64_t, ShellAnswer> cases[] = {
      {platform::kExecuteDeclined, ShellAnswer::Declined},
      {5, ShellAnswer::Refused},
      {32, ShellAnswer::Refused},
      {0, ShellAnswer::Refused},
      {33, ShellAnswer::Accepted},
  };
  for (const auto& [answer, want] : cases) {
    shell->answer = answer;
    EXPECT_EQ(shell_request("C:\\x.exe", std::nullopt, true), want) << answer;
    EXPECT_EQ(shell_execute("C:\\x.exe", std::nullopt, true), want == ShellAnswer::Accepted) << answer;
  }
}

}  // namespace
}  // namespace velundra
