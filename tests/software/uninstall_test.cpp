// Starting a program's registered uninstaller: the command lines against the shell
// requests they produce, and every refusal.
#include "software/uninstall.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "software/inventory.hpp"
#include "support/machine.hpp"

namespace velundra {
namespace {

class UninstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.standard_user();
    machine.write("C:\\Windows\\System32\\msiexec.exe", "MZ");
    machine.write("C:\\Apps\\Tool\\uninstall.exe", "MZ");
    machine.write("C:\\Program Files\\App\\uninst.exe", "MZ");
    machine.mkdir("C:\\Apps\\Folder.exe");
    machine.install();
    folders = system_folders();
  }
  SoftwareEntry entry(const std::string& command, std::optional<std::string> location) {
    SoftwareEntry e;
    e.id = "0000000000000001";
    e.name = "X";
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
      // Accepted by the plain prefix test, though no separator follows "C:\App".
      {"C:\\Apple\\u.exe /x", "C:\\App", "uninstaller", "open", "C:\\Apple\\u.exe", "/x"},
      {"C:\\Windows\\gone\\u.exe", "C:\\ProgramData\\X", "uninstaller", "runas", "C:\\Windows\\gone\\u.exe", nullptr},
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
