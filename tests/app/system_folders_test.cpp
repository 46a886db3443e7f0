// System folders, the clock, drive roots and the shell's execute answer.
#include <gtest/gtest.h>

#include "app/delete_guard.hpp"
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

// The user's folders are where the system records them: Documents and Desktop moved into
// OneDrive, Music onto another drive, a business OneDrive beside the personal one.
constexpr const char* kMovedFolders = R"(Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders]
"Personal"="%USERPROFILE%\\OneDrive\\Documents"
"Desktop"="C:\\Users\\demo\\OneDrive\\Desktop\\"
"My Music"="D:\\Music"
"My Video"="%NOT_SET%\\Videos"
"{374DE290-123F-4565-9164-39C4925E467B}"="Downloads"

[HKEY_CURRENT_USER\Software\Microsoft\OneDrive\Accounts\Personal]
"UserFolder"="C:\\Users\\demo\\OneDrive"

[HKEY_CURRENT_USER\Software\Microsoft\OneDrive\Accounts\Business1]
"UserFolder"="C:\\Users\\demo\\OneDrive - 公司"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList\S-1-5-21-1-1001]
"ProfileImagePath"="C:\\Users\\demo"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList\S-1-5-21-1-1002]
"ProfileImagePath"="D:\\Profiles\\bob"
)";

TEST(UserFolders, AreWhereTheSystemRecordsThem) {
  test::TempMachine m;
  m.standard_user();
  m.set_env("OneDrive", "C:\\Users\\demo\\OneDrive");
  m.write_reg("folders.reg", kMovedFolders);
  m.install();
  const SystemFolders f = system_folders();
  EXPECT_EQ(f.user.documents, "C:\\Users\\demo\\OneDrive\\Documents");
  EXPECT_EQ(f.user.desktop, "C:\\Users\\demo\\OneDrive\\Desktop");
  EXPECT_EQ(f.user.music, "D:\\Music");
  // A reference to a variable that is not set, or a relative text, is no record: the
  // profile's own folder of that name stands.
  EXPECT_EQ(f.user.videos, "C:\\Users\\demo\\Videos");
  EXPECT_EQ(f.user.downloads, "C:\\Users\\demo\\Downloads");
  EXPECT_EQ(f.user.pictures, "C:\\Users\\demo\\Pictures");
  // The sync client's accounts in the registry's order (Business1, Personal); the variable
  // names the personal one again, which counts once.
  EXPECT_EQ(f.user.oneDrive,
            (std::vector<std::string>{"C:\\Users\\demo\\OneDrive - 公司", "C:\\Users\\demo\\OneDrive"}));
  EXPECT_EQ(f.user.otherProfiles, std::vector<std::string>{"D:\\Profiles\\bob"});

  struct Case {
    const char* path;
    std::optional<UserFolder> folder;
    bool synced;
    bool otherProfile;
    bool usersOwn;  // in_users_own_folder
  };
  const std::vector<Case> cases = {
      {"C:\\Users\\demo\\OneDrive\\Documents\\thesis.docx", UserFolder::Documents, true, false, true},
      {"c:/users/DEMO/onedrive/desktop/a.jpg", UserFolder::Desktop, true, false, true},
      {"C:\\Users\\demo\\OneDrive\\Pictures\\b.jpg", UserFolder::OneDrive, true, false, true},
      {"C:\\Users\\demo\\OneDrive - 公司\\Documents\\r.xlsx", UserFolder::OneDrive, true, false, true},
      {"C:\\Users\\demo\\OneDrive", UserFolder::OneDrive, true, false, false},
      {"D:\\Music\\song.mp3", UserFolder::Music, false, false, true},
      {"C:\\Users\\demo\\Downloads\\setup.exe", UserFolder::Downloads, false, false, true},
      {"C:\\Users\\demo\\AppData\\Local\\x.log", std::nullopt, false, false, false},
      {"C:\\Users\\demo\\OneDriveX\\a.txt", std::nullopt, false, false, false},
      {"C:\\Users\\other\\Documents\\thesis.docx", std::nullopt, false, true, true},
      {"C:\\Users\\Public\\Documents\\a.txt", std::nullopt, false, true, true},
      {"C:\\Users\\notes.txt", std::nullopt, false, false, false},
      {"D:\\Profiles\\bob\\Desktop\\a.txt", std::nullopt, false, true, false},
      {"D:\\Shared\\a.txt", std::nullopt, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(user_folder_of(f, c.path), c.folder) << c.path;
    EXPECT_EQ(in_synced_folder(f, c.path), c.synced) << c.path;
    EXPECT_EQ(in_other_profile(f, c.path), c.otherProfile) << c.path;
    EXPECT_EQ(in_users_own_folder(f, c.path), c.usersOwn) << c.path;
  }

  // The guard keeps every recorded folder itself, and knows it holds the user's files.
  for (const char* own : {"D:\\Music", "C:\\Users\\demo\\OneDrive\\Documents", "C:\\Users\\demo\\OneDrive - 公司"}) {
    const auto kept = protected_folders(f);
    EXPECT_NE(std::find(kept.begin(), kept.end(), own), kept.end()) << own;
    EXPECT_TRUE(holds_user_files(f, own)) << own;
  }
}

TEST(UserFolders, TheProfilesOwnFoldersStandWhereNothingIsRecorded) {
  test::TempMachine m;
  m.standard_user();
  m.install();
  const SystemFolders f = system_folders();
  EXPECT_EQ(user_folder_paths(f),
            (std::vector<std::string>{"C:\\Users\\demo\\Documents", "C:\\Users\\demo\\Desktop",
                                      "C:\\Users\\demo\\Pictures", "C:\\Users\\demo\\Videos",
                                      "C:\\Users\\demo\\Music", "C:\\Users\\demo\\Downloads",
                                      "C:\\Users\\demo\\Favorites"}));
  EXPECT_FALSE(in_synced_folder(f, "C:\\Users\\demo\\OneDrive\\a.txt"));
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
