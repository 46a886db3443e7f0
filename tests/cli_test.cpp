// velundra-cli as scripts use it: reply on standard output, rejection with exit 1.
#include <gtest/gtest.h>

#include "support/machine.hpp"
#include "support/process.hpp"
#include "support/scripted_service.hpp"

namespace velundra {
namespace {

using CliRun = test::CommandOutput;

CliRun cli(const test::TempMachine& m, const std::string& args) {
  return test::run_command("VELUNDRA_MACHINE='" + m.root() + "' XDG_CONFIG_HOME='" + m.root() + "/host-config' '" +
                           VELUNDRA_CLI_PATH + "' " + args + " 2>/dev/null");
}

TEST(Cli, PrintsRepliesAndRejectionsAsThePageReceivesThem) {
  test::TempMachine m;
  m.standard_user();
  m.install();
  CliRun r = cli(m, "ai_status");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "{\"enabled\":false,\"endpoint\":\"\",\"model\":\"gpt-4o-mini\",\"hasKey\":false,\"configured\":false,\"timeoutMs\":20000}\n");
  r = cli(m, "update_settings '{\"patch\":{\"theme\":\"Dark\"}}'");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "{\"code\":\"invalid_theme\",\"message\":\"主题取值不合法。\"}\n");
  r = cli(m, "no_such_command");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "\"Command no_such_command not found\"\n");
  r = cli(m, "save_ai '{\"config\":{\"enabled\":true,\"endpoint\":\"x.com\",\"model\":\"m\",\"apiKey\":\"sk-abc123\"}}'");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(m.read("C:\\Users\\demo\\AppData\\Roaming\\com.velundra.cleaner\\velundra\\settings.json").find("sk-abc123"),
            std::string::npos);
  r = cli(m, "read_settings");
  EXPECT_NE(r.out.find("\"hasKey\":true"), std::string::npos);
  EXPECT_EQ(r.out.find("sk-abc123"), std::string::npos);
  EXPECT_EQ(cli(m, "bootstrap 'not json'").code, 2);
}

TEST(Cli, BootstrapNamesTheAccountOfALoginOfAnEarlierRun) {
  test::ScriptedService service("account_service.py");
  service.script({{{"json",
                    {{"session", {{"token", "tok-cli"}, {"expiresAtMs", 99}}},
                     {"account", {{"id", "u1"}, {"email", "a@b.c"}, {"nickname", "小明"}, {"createdAtMs", 5}}}}}}});
  test::TempMachine m;
  m.standard_user();
  m.set_env("VELUNDRA_API_BASE", service.base_url());
  m.install();
  CliRun r = cli(m, R"(login '{"email":"a@b.c","password":"pw"}')");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find(R"("token":"tok-cli")"), std::string::npos) << r.out;
  r = cli(m, R"(bootstrap '{"token":"tok-cli"}')");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find(",\"sessionExpired\"")),
            R"({"account":{"id":"u1","email":"a@b.c","nickname":"小明","createdAtMs":5,"lastLoginAtMs":null})");
}

}  // namespace
}  // namespace velundra
