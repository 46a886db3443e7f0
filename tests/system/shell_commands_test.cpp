// The shell commands, checked by what they ask the shell to open (shell-log.jsonl).
#include <gtest/gtest.h>

#include <fstream>

#include "support/machine.hpp"

namespace velundra {
namespace {

class ShellCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.standard_user();
    machine.install();
    shell.setup();
  }

  std::vector<json> shell_log() const {
    std::vector<json> out;
    std::ifstream in(machine.root() + "/shell-log.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

  test::TempMachine machine;
  test::TestShell shell;
};

TEST_F(ShellCommandsTest, OpenExternalPassesOnlyWellFormedWebAddresses) {
  struct Case {
    std::string url;
    std::string opened;  // empty: refused with invalid_url
  };
  const std::vector<Case> cases = {
      {"https://example.com/a?b=1#c", "https://example.com/a?b=1#c"},
      {"HTTPS://Example.com/X", "HTTPS://Example.com/X"},
      {"  \thttp://example.com:8080/path \n", "http://example.com:8080/path"},
      {"\u3000https://例子.中国/页面", "https://例子.中国/页面"},
      {"https://user@host/x%20y", "https://user@host/x%20y"},
      {"http://[::1]:3000/", "http://[::1]:3000/"},
      {"ftp://example.com", ""},
      {"mailto:a@b.c", ""},
      {"file:///C:/Windows/System32/calc.exe", ""},
      {"http:/", ""},
      {"http://", ""},
      {"https:///path", ""},
      {"https://exa mple.com", ""},
      {"https://example.com/a\tb", ""},
      {std::string("https://example.com/\0x", 21), ""},
      {"https://example.com/\x7f", ""},
      {"https://example.com/\"&calc", ""},
      {"https://example.com/%zz", ""},
      {"https://example.com:80a/", ""},
      {"https://example.com/\xe2\x80\xa8next", ""},
      {"javascript:alert(1)//http://x", ""},
  };
  size_t expectedLog = 0;
  for (const auto& c : cases) {
    auto a = shell.invoke("open_external", {{"url", c.url}});
    if (c.opened.empty()) {
      EXPECT_FALSE(a.ok) << c.url;
      EXPECT_EQ(a.text, R"({"code":"invalid_url","message":"只能打开网页链接。"})") << c.url;
      continue;
    }
    EXPECT_TRUE(a.ok) << c.url << " " << a.text;
    EXPECT_EQ(a.text, R"({"ok":true})");
    const auto log = shell_log();
    ASSERT_EQ(log.size(), ++expectedLog) << c.url;
    EXPECT_EQ(log.back()["verb"], "open");
    EXPECT_EQ(log.back()["file"], c.opened);
    EXPECT_EQ(log.back()["parameters"], nullptr);
  }
}

TEST_F(ShellCommandsTest, OpenExternalReportsARefusalAsNotOk) {
  machine.config()["shellAccepts"] = false;
  machine.install();
  auto a = shell.invoke("open_external", {{"url", "https://example.com"}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, R"({"ok":false})");
}

TEST_F(ShellCommandsTest, RevealPathOpensFoldersOfTheUsersAreasOnly) {
  machine.write("C:\\Users\\demo\\AppData\\Local\\Temp\\setup.exe", "MZ");
  machine.mkdir("C:\\Users\\demo\\Downloads");
  machine.mkdir("C:\\Program Files\\App");
  machine.mkdir("C:\\Windows\\System32");
  struct Case {
    std::string target;
    std::string code;    // empty: accepted
    std::string opened;  // what the shell was asked to open
  };
  const std::vector<Case> cases = {
      {"C:\\Users\\demo", "", "C:\\Users\\demo"},
      {"c:/users/DEMO/downloads/", "", "c:\\users\\DEMO\\downloads"},
      {"C:\\Users\\demo\\AppData\\Local\\Temp\\setup.exe", "", "C:\\Users\\demo\\AppData\\Local\\Temp"},
      {"C:\\Program Files\\App\\..\\App", "", "C:\\Program Files\\App"},
      {"C:\\Windows", "outside_allowed_roots", ""},
      {"C:\\Windows\\System32", "outside_allowed_roots", ""},
      {"C:\\", "outside_allowed_roots", ""},
      {"C:\\Users\\demo\\..\\..\\Windows", "outside_allowed_roots", ""},
      {"C:\\Users\\demoX", "outside_allowed_roots", ""},
      {"Users\\demo", "outside_allowed_roots", ""},
      {"", "outside_allowed_roots", ""},
      {std::string("C:\\Users\\demo\\a\0b", 17), "outside_allowed_roots", ""},
      {"C:\\Users\\demo\\a\nb", "outside_allowed_roots", ""},
      {"C:\\Users\\demo\\gone", "not_found", ""},
  };
  size_t expectedLog = 0;
  for (const auto& c : cases) {
    auto a = shell.invoke("reveal_path", {{"targetPath", c.target}});
    if (!c.code.empty()) {
      EXPECT_FALSE(a.ok) << c.target;
      EXPECT_EQ(a.value()["code"], c.code) << c.target;
      continue;
    }
    EXPECT_EQ(a.text, R"({"ok":true})") << c.target;
    const auto log = shell_log();
    ASSERT_EQ(log.size(), ++expectedLog) << c.target;
    EXPECT_EQ(log.back()["verb"], "open");
    EXPECT_EQ(log.back()["file"], c.opened);
  }
  EXPECT_EQ(shell.invoke("reveal_path", {{"targetPath", "C:\\Windows"}}).value()["message"],
            "这个位置不在Velundra可以打开的范围里。");
  EXPECT_EQ(shell.invoke("reveal_path", {{"targetPath", "C:\\Users\\demo\\gone"}}).value()["message"],
            "这个位置已经不存在了。");

  machine.config()["shellAccepts"] = false;
  machine.install();
  auto refused = shell.invoke("reveal_path", {{"targetPath", "C:\\Users\\demo"}});
  EXPECT_EQ(refused.text, R"({"code":"launch_failed","message":"无法打开这个位置。"})");
}

TEST_F(ShellCommandsTest, RestartElevatedAsksForAdministratorRights) {
  auto a = shell.invoke("restart_elevated");
  EXPECT_EQ(a.text, R"({"ok":true})");
  const auto log = shell_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["verb"], "runas");
  EXPECT_EQ(log[0]["file"], "C:\\Program Files\\Velundra\\Velundra.exe");
  machine.config()["shellAccepts"] = false;
  machine.install();
  EXPECT_EQ(shell.invoke("restart_elevated").text,
            R"({"code":"elevation_refused","message":"你取消了管理员授权，启动项还是只能改当前用户的部分。"})");
}

TEST_F(ShellCommandsTest, PathsListsTheFirstEightRuleFolders) {
  auto a = shell.invoke("paths");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value()["temp"], json::array()) << "no rule folder exists yet";
  EXPECT_EQ(a.value()["windowsDir"], "C:\\Windows");
  const std::string local = "C:\\Users\\demo\\AppData\\Local";
  for (const std::string rel : {"Temp", "CrashDumps", "Microsoft\\Windows\\WER\\ReportQueue", "D3DSCache", "AMD\\VkCache",
                                "Intel\\ShaderCache", "Intel\\D3DSCache", "npm-cache"}) {
    machine.mkdir(local + "\\" + rel);
  }
  machine.mkdir("C:\\Users\\demo\\Downloads");
  a = shell.invoke("paths");
  EXPECT_EQ(a.value(), json::parse(R"({
    "userData": "C:\\Users\\demo\\AppData\\Roaming\\com.velundra.cleaner\\velundra",
    "temp": ["C:\\Users\\demo\\AppData\\Local\\Temp", "C:\\Users\\demo\\AppData\\Local\\CrashDumps",
             "C:\\Users\\demo\\AppData\\Local\\Microsoft\\Windows\\WER\\ReportQueue",
             "C:\\Users\\demo\\AppData\\Local\\D3DSCache", "C:\\Users\\demo\\AppData\\Local\\AMD\\VkCache",
             "C:\\Users\\demo\\AppData\\Local\\Intel\\ShaderCache", "C:\\Users\\demo\\AppData\\Local\\Intel\\D3DSCache",
             "C:\\Users\\demo\\Downloads"],
    "windowsDir": "C:\\Windows"})"));
}

TEST_F(ShellCommandsTest, CleanupRulesListsTheTable) {
  auto a = shell.invoke("cleanup_rules");
  ASSERT_TRUE(a.ok);
  const json rules = a.value();
  ASSERT_EQ(rules.size(), 27u);
  EXPECT_EQ(to_compact(rules[0]), R"({"id":"system.user-temp","group":"system","risk":"safe"})");
  EXPECT_EQ(rules[13]["id"], "deep.electron-crash-dumps");
  EXPECT_EQ(rules[14]["id"], "browser.chrome-cache");
  EXPECT_EQ(rules[18]["id"], "recycle.bin");
  EXPECT_EQ(rules[26]["id"], "deep.docker-cache");
}

}  // namespace
}  // namespace velundra
