// Starting a program's registered uninstaller: the command lines against the shell
// requests they produce, and every refusal.
#include "software/uninstall.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "software/inventory.hpp"
#include "software/owners.hpp"
#include "support/machine.hpp"

namespace velundra {
namespace {

const std::string kTempEvil = "C:\\Users\\demo\\AppData\\Local\\Temp\\evil.exe";

class UninstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.standard_user();
    machine.write("C:\\Windows\\System32\\msiexec.exe", "MZ");
    machine.write("C:\\Apps\\Tool\\uninstall.exe", "MZ");
    machine.write("C:\\Program Files\\App\\uninst.exe", "MZ");
    machine.mkdir("C:\\Apps\\Folder.exe");
    machine.write("C:\\Program Files\\a.exe.d\\unins.exe", "MZ");
    machine.write(kTempEvil, "MZ");
    machine.install();
    folders = system_folders();
  }
  // From a machine-wide key unless told otherwise.
  SoftwareEntry entry(const std::string& command, std::optional<std::string> location,
                      const std::string& scope = "machine") {
    SoftwareEntry e;
    e.id = "0000000000000001";
    e.name = "X";
    e.registryScope = scope;
    e.uninstallString = command;
    e.installLocation = std::move(location);
    return e;
  }
  // The last request in the machine's shell log.
  json last_request() {
    std::ifstream in(machine.root() + "/shell-log.jsonl");
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last.empty() ? json(nullptr) : *parse_json_strict(last);
  }
  test::TempMachine machine;
  SystemFolders folders;
};

TEST_F(UninstallTest, CommandLinesBecomeShellRequests) {
  struct Case {
    std::string command;
    std::optional<std::string> location;
    std::string kind;
    std::string verb;
    std::string file;
    json parameters;
  };
  const std::string msi = "C:\\Windows\\System32\\msiexec.exe";
  const std::vector<Case> cases = {
      {"MsiExec.exe /I{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}", "D:\\Games\\X", "msi", "runas", msi,
       "/x {AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE} /qb"},
      {"msiexec /X{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee} /quiet", std::nullopt, "msi", "runas", msi,
       "/x {AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE} /qb"},
      {"\"C:\\Program Files\\App\\uninst.exe\" /S", std::nullopt, "uninstaller", "runas",
       "C:\\Program Files\\App\\uninst.exe", "/S"},
      {"C:\\Program Files\\App\\uninst.exe /S", std::nullopt, "uninstaller", "runas",
       "C:\\Program Files\\App\\uninst.exe", "/S"},
      {"C:\\Apps\\Tool\\uninstall.exe --remove now", "C:\\Apps\\Tool", "uninstaller", "open",
       "C:\\Apps\\Tool\\uninstall.exe", "--remove now"},
      {"  C:\\Apps\\Tool\\uninstall.exe  ", "D:\\Games\\X", "uninstaller", "open", "C:\\Apps\\Tool\\uninstall.exe",
       nullptr},
      {"C:\\Apps\\Tool\\remove.bat\u3000/all", "C:\\Apps\\Tool", "uninstaller", "open", "C:\\Apps\\Tool\\remove.bat",
       "/all"},
      {"C:\\Windows\\gone\\u.exe", "C:\\ProgramData\\X", "uninstaller", "runas", "C:\\Windows\\gone\\u.exe", nullptr},
      // Split as CreateProcess splits it: the first prefix that names a file, not the first ".exe".
      {"C:\\Program Files\\a.exe.d\\unins.exe /S", std::nullopt, "uninstaller", "runas",
       "C:\\Program Files\\a.exe.d\\unins.exe", "/S"},
      // Under Program Files by its install folder, but the file is the user's own: as the user.
      {"\"" + kTempEvil + "\" /S", "C:\\Program Files\\App", "uninstaller", "open", kTempEvil, "/S"},
      // Inside ProgramData, which every user may write to: not elevated.
      {"C:\\ProgramData\\X\\u.exe", "C:\\ProgramData\\X", "uninstaller", "open", "C:\\ProgramData\\X\\u.exe",
       nullptr},
      // Inside Program Files as Windows reads the path: a name's trailing dots and blanks
      // and ".." are no other folder.
      {"\"C:\\Program Files. \\App\\..\\App\\uninst.exe\"", "C:\\Program Files\\App", "uninstaller", "runas",
       "C:\\Program Files. \\App\\..\\App\\uninst.exe", nullptr},
  };
  for (const auto& c : cases) {
    auto reply = launch_uninstaller(entry(c.command, c.location), folders);
    ASSERT_TRUE(reply.ok()) << c.command << ": " << reply.error().code;
    EXPECT_EQ(*reply, (json{{"started", true}, {"kind", c.kind}})) << c.command;
    EXPECT_EQ(last_request(),
              (json{{"verb", c.verb}, {"file", c.file}, {"parameters", c.parameters}, {"accepted", true}}))
        << c.command;
  }
}

TEST_F(UninstallTest, Refusals) {
  struct Case {
    std::string command;
    std::optional<std::string> location;
    AppError want;
  };
  const AppError msi{"invalid_uninstaller", "MSI 卸载信息里找不到产品编号。"};
  const AppError unparsable{"invalid_uninstaller", "卸载命令无法解析。"};
  const AppError missing{
      "uninstaller_missing",
      "注册的卸载程序已经不存在了，可能是软件被手工删除过。建议先在\"设置 → 应用\"里修复或重装后再卸载。"};
  const AppError none{"no_uninstaller", "这个软件没有向 Windows 注册卸载程序，Velundra不会直接删它的文件夹。"};
  const std::vector<Case> cases = {
      {"   ", std::nullopt, none},
      {"MsiExec.exe /X{short} /I{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}", std::nullopt, msi},
      {"MsiExec.exe /X", std::nullopt, msi},
      {"MsiExec.exe /X{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", std::nullopt, msi},
      // 38 bytes, but switches where the digits belong: never handed to the elevated installer.
      {"MsiExec.exe /X{AAAAAAAA /qn /forcerestart xxxxxxxxxxxxx}", std::nullopt, msi},
      {"MsiExec.exe /X{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEG}", std::nullopt, msi},
      {"\"C:\\Program Files\\App\\uninst.exe /S", std::nullopt, unparsable},
      {"D:\\Nowhere\\u.exe /S", "C:\\Apps\\Tool", missing},
      {"C:\\Apps\\Folder.exe", std::nullopt, missing},  // a folder is no program
      // "Inside the install folder" goes by whole names: C:\Apple is not inside C:\App, nor
      // Zqx's folder inside ZqxEvil.
      {"C:\\Apple\\u.exe /x", "C:\\App", missing},
      {"\"C:\\Program Files\\ZqxEvil\\x.exe\"", "C:\\Program Files\\Zqx", missing},
      // An install folder that is a shared place lends nothing to what lies in it.
      {"C:\\Program Files\\Other\\gone.exe", "C:\\Program Files", missing},
  };
  for (const auto& c : cases) {
    auto reply = launch_uninstaller(entry(c.command, c.location), folders);
    ASSERT_FALSE(reply.ok()) << c.command;
    EXPECT_EQ(reply.error(), c.want) << c.command;
  }
  SoftwareEntry noCommand = entry("", std::nullopt);
  noCommand.uninstallString.reset();
  EXPECT_EQ(launch_uninstaller(noCommand, folders).error(), none);
  SoftwareEntry running = noCommand;
  running.running = true;
  EXPECT_EQ(launch_uninstaller(running, folders).error().code, "app_running");  // tested first
  EXPECT_TRUE(last_request().is_null());
}

// A user's own key (HKCU) names what it likes: nothing it names is started as administrator,
// an MSI product's removal included. A machine-wide key's uninstaller outside Program Files
// and the Windows folder starts as the user too.
TEST_F(UninstallTest, OnlyAMachineKeysProgramInAnAdminOnlyFolderStartsElevated) {
  struct Case {
    std::string command;
    std::optional<std::string> location;
    std::string scope;
    std::string verb;
  };
  const std::vector<Case> cases = {
      {"\"" + kTempEvil + "\"", "C:\\Program Files\\App", "user", "open"},
      {"\"" + kTempEvil + "\"", "C:\\Program Files\\App", "machine", "open"},
      {"\"C:\\Program Files\\App\\uninst.exe\"", "C:\\Program Files\\App", "user", "open"},
      {"\"C:\\Program Files\\App\\uninst.exe\"", "C:\\Program Files\\App", "machine", "runas"},
      {"MsiExec.exe /X{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}", std::nullopt, "user", "open"},
      {"MsiExec.exe /X{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}", std::nullopt, "machine", "runas"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " from a " + c.scope + " key");
    ASSERT_TRUE(launch_uninstaller(entry(c.command, c.location, c.scope), folders).ok());
    EXPECT_EQ(last_request()["verb"], c.verb);
  }
}

// An unquoted path with blanks is read as CreateProcess reads it: each blank-separated
// prefix in order, ".exe" added where it has no extension, the first that names a file is
// what Windows would start, and what is started here.
TEST_F(UninstallTest, AnUnquotedCommandIsSplitAsCreateProcessSplitsIt) {
  machine.write("C:\\Program Files\\My App\\unins.exe", "MZ");
  machine.install();
  const std::string command = "C:\\Program Files\\My App\\unins.exe /S";
  ASSERT_TRUE(launch_uninstaller(entry(command, "C:\\Program Files\\My App"), folders).ok());
  EXPECT_EQ(last_request()["file"], "C:\\Program Files\\My App\\unins.exe");
  EXPECT_EQ(last_request()["parameters"], "/S");
  EXPECT_EQ(last_request()["verb"], "runas");
  // A "C:\Program.exe" that someone put there is what Windows would run: it is named, and
  // not elevated, as it lies in no admin-only folder.
  machine.write("C:\\Program.exe", "MZ");
  machine.install();
  ASSERT_TRUE(launch_uninstaller(entry(command, "C:\\Program Files\\My App"), folders).ok());
  EXPECT_EQ(last_request()["file"], "C:\\Program.exe");
  EXPECT_EQ(last_request()["parameters"], "Files\\My App\\unins.exe /S");
  EXPECT_EQ(last_request()["verb"], "open");
  EXPECT_EQ(uninstall_program_path(command), std::optional<std::string>("C:\\Program.exe"));
}

TEST_F(UninstallTest, WithoutSystemMsiexecAndWhenTheShellRefuses) {
  std::filesystem::remove(machine.host("C:\\Windows\\System32\\msiexec.exe"));
  ASSERT_TRUE(
      launch_uninstaller(entry("msiexec /x {AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}", std::nullopt), folders).ok());
  EXPECT_EQ(last_request()["file"], "msiexec.exe");

  // Under the install folder and missing: accepted, then the shell cannot start it.
  machine.config()["shellAccepts"] = false;
  machine.install();
  auto reply = launch_uninstaller(entry("C:\\Apps\\Tool\\gone.exe", "C:\\Apps\\Tool"), folders);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), (AppError{"launch_failed", "无法启动卸载程序，可能被安全软件拦截，或需要更高权限。"}));
}

TEST(UninstallCommand, LooksTheProgramUp) {
  test::TempMachine machine;
  machine.standard_user();
  machine.config()["processes"] = json::array({"busy.exe"});
  machine.write_reg("u.reg",
                    "Windows Registry Editor Version 5.00\n\n"
                    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Busy]\n"
                    "\"DisplayName\"=\"Busy\"\n\"DisplayIcon\"=\"C:\\\\Apps\\\\Busy\\\\busy.exe\"\n");
  machine.install();
  test::TestShell shell;
  shell.setup();
  auto missing = shell.invoke("uninstall_software", {{"appId", "ffffffffffffffff"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value()["code"], "app_not_found");
  const std::string id = software_id("user", "Busy", "Busy");
  auto busy = shell.invoke("uninstall_software", {{"appId", id}});
  EXPECT_FALSE(busy.ok);
  EXPECT_EQ(busy.value(), (json{{"code", "app_running"}, {"message", "这个软件正在运行，请先退出它再卸载。"}}));
}

}  // namespace
}  // namespace velundra
