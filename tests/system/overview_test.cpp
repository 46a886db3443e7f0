// Volumes and their health, the Windows caption, bootstrap and the system overview.
#include <gtest/gtest.h>

#include "account/session_cache.hpp"
#include "app/app_error.hpp"
#include "platform/platform.hpp"
#include "settings/ai_endpoint.hpp"
#include "support/machine.hpp"
#include "system/overview.hpp"

namespace velundra {
namespace {

constexpr uint64_t GiB = 1024ULL * 1024 * 1024;
constexpr uint64_t GB = 1000ULL * 1000 * 1000;

TEST(VolumeHealth, SixGibThenPercentThenTwelveGib) {
  struct Case {
    uint64_t freeBytes, totalBytes;
    const char* health;
  };
  const std::vector<Case> cases = {
      {6 * GiB - 1, 100 * GB, "critical"},
      {6442450944, 100 * GB, "critical"},        // 6.4 %
      {7 * GiB, 50 * GiB, "attention"},          // 14 %
      {13 * GiB, 1000 * GB, "critical"},         // 1.3 %
      {80 * GiB, 1000 * GiB, "attention"},       // exactly 8 %
      {150 * GiB, 1000 * GiB, "healthy"},        // exactly 15 %
      {12 * GiB - 1, 24 * GiB - 2, "attention"}, // 50 % but under 12 GiB
      {12 * GiB, 24 * GiB, "healthy"},
  };
  for (const auto& c : cases) EXPECT_EQ(volume_health(c.freeBytes, c.totalBytes), c.health) << c.freeBytes;
}

class OverviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.standard_user();
    machine.config()["drives"] = {{"C", "drives/C"}, {"E", "drives/E"}, {"D", "drives/D"}};
    machine.config()["space"] = {{"C", {{"totalBytes", 100 * GiB}, {"freeBytes", 50 * GiB}}},
                                 {"D", {{"totalBytes", 0}, {"freeBytes", 0}}},
                                 {"E", {{"totalBytes", 10 * GiB}, {"freeBytes", 1 * GiB}}}};
    machine.mkdir("D:\\");
    machine.mkdir("E:\\");
  }
  void start() {
    machine.install();
    shell.setup();
  }
  test::TempMachine machine;
  test::TestShell shell;
};

TEST_F(OverviewTest, TheSystemDriveComesFirstAndUnreadableDrivesAreLeftOut) {
  machine.set_env("SystemDrive", "e:");
  start();
  const auto volumes = list_volumes("e:");
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0].mount, "e:\\");
  EXPECT_EQ(volumes[0].health, "critical");
  EXPECT_EQ(volumes[1].mount, "C:\\");
  EXPECT_EQ(volumes[1].usedBytes, 50 * GiB);
  EXPECT_DOUBLE_EQ(volumes[1].usedPercent, 50.0);
  EXPECT_FALSE(volume_of_path("D"));
  const json overview = shell.invoke("system_overview").value();
  EXPECT_EQ(overview["primary"]["mount"], "e:\\");
  EXPECT_EQ(overview["volumes"].size(), 2u);
}

TEST_F(OverviewTest, WindowsCaptionFromTheRegistry) {
  struct Case {
    std::string values;
    std::string caption;
  };
  const std::vector<Case> cases = {
      {R"("ProductName"="Windows 10 Pro"
"DisplayVersion"="21H2"
"CurrentBuild"="22000")",
       "Windows 11 Pro 21H2 (Build 22000)"},
      {R"("ProductName"="Windows 10 Home"
"DisplayVersion"="22H2"
"CurrentBuild"="19045")",
       "Windows 10 Home 22H2 (Build 19045)"},
      {R"("ProductName"="Windows Server 2019 Datacenter"
"CurrentBuild"="17763")",
       "Windows 10"},
      {R"("ProductName"="Windows 7 Ultimate"
"CurrentBuild"="7601")",
       "Windows 7 Ultimate"},
      {R"("ProductName"="Windows 10 Pro"
"DisplayVersion"="22H2")",
       "Windows 10 Pro 22H2"},
      {R"("ProductName"="Windows 10 Pro"
"DisplayVersion"=" 23H2 "
"CurrentBuild"=" +22631 ")",
       "Windows 11 Pro 23H2 (Build 22631)"},
      {R"("ProductName"="  Windows 8.1  "
"DisplayVersion"="x"
"CurrentBuild"="abc")",
       "Windows 8.1 x (Build 0)"},
      {R"("ProductName"=dword:00000001
"CurrentBuild"="26100")",
       "Windows 11"},
  };
  start();
  for (const auto& c : cases) {
    machine.write_reg("os.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\n" + c.values + "\n");
    EXPECT_EQ(read_os_caption(), c.caption) << c.values;
  }
  machine.write_reg("os.reg", "Windows Registry Editor Version 5.00\n");
  EXPECT_EQ(read_os_caption(), "Windows");
}

TEST_F(OverviewTest, BootstrapNamesTheCachedAccountOfTheToken) {
  start();
  const std::string dataDir = shell.state()->dataDir;
  SessionCacheFile cache;
  cache.version = 1;
  cache.entries.push_back({token_hash(" tok "), Account{"u1", "a@b.c", "小明", 1000, std::nullopt}, 5});
  cache.entries.push_back({token_hash("tok"), Account{"u2", "x@y.z", "Other", 2000, 3000}, 6});
  machine.write(session_cache_path(dataDir), to_pretty(session_cache_json(cache)));

  auto boot = [&](const json& args) { return shell.invoke("bootstrap", args).value(); };
  EXPECT_EQ(to_compact(boot({{"token", " tok "}})["account"]),
            R"({"id":"u1","email":"a@b.c","nickname":"小明","createdAtMs":1000,"lastLoginAtMs":null})");
  EXPECT_EQ(boot({{"token", "tok"}})["account"]["id"], "u2");
  EXPECT_TRUE(boot({{"token", "   "}})["account"].is_null());
  EXPECT_TRUE(boot({{"token", "unknown"}})["account"].is_null());
  const json reply = boot(json::object());
  EXPECT_TRUE(reply["account"].is_null());
  std::vector<std::string> keys;
  for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"account", "sessionExpired", "settings", "ai", "system", "isAdmin", "volume",
                                            "appVersion"}));
  EXPECT_FALSE(reply["sessionExpired"].get<bool>());
  EXPECT_EQ(reply["system"]["hostname"], "DEMO-PC");
  EXPECT_EQ(reply["volume"]["mount"], "C:\\");

  // One bad entry makes the whole cache read as empty.
  machine.write(session_cache_path(dataDir),
                R"({"version":1,"entries":[{"tokenHash":")" + token_hash("tok") +
                    R"(","account":{"id":"u","email":"e","nickname":"n"},"savedAtMs":1}]})");
  EXPECT_TRUE(boot({{"token", "tok"}})["account"].is_null());
}

TEST_F(OverviewTest, SystemOverviewReportsAnInterruptedCleanup) {
  start();
  machine.write(shell.state()->settingsPath,
                R"({"cleanupInProgress":1700000000000,"lastCleanup":{"finishedAtMs":1,"freedBytes":2,"deletedFiles":3,"failedFiles":4}})");
  const json o = shell.invoke("system_overview").value();
  EXPECT_EQ(o["cleanupInterruptedAtMs"], 1700000000000);
  EXPECT_EQ(to_compact(o["lastCleanup"]), R"({"finishedAtMs":1,"freedBytes":2,"deletedFiles":3,"failedFiles":4})");
  EXPECT_FALSE(o["isAdmin"].get<bool>());
}

TEST(SessionCacheReading, StrictAboutEveryEntry) {
  const std::string acct = R"({"id":"u","email":"e","nickname":"n","createdAtMs":1})";
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {R"({"version":7,"entries":[]})", true},
      {R"({"version":1,"entries":[{"tokenHash":"h","account":)" + acct + R"(,"savedAtMs":1,"x":1}],"y":2})", true},
      {R"({"version":-1,"entries":[]})", false},
      {R"({"version":1.5,"entries":[]})", false},
      {R"({"version":4294967296,"entries":[]})", false},
      {R"({"entries":[]})", false},
      {R"({"version":1,"entries":[{"tokenHash":"h","account":)" + acct + R"(}]})", false},
      {R"({"version":1,"entries":[],"entries":[]})", false},
      {R"({"version":1,"entries":[]} x)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_session_cache(c.text).ok(), c.valid) << c.text;
}

TEST(Endpoints, NormalisedFormAndLocalTest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" //  / ", ""},
      {"api.example.com", "https://api.example.com"},
      {"http://x.com/", "http://x.com"},
      {"HTTPS://X.com", "HTTPS://X.com"},
      {"Http://x.com", "Http://x.com"},
      {"https://x.com/v1/chat/completions//", "https://x.com/v1"},
      {"https://x.com/completions", "https://x.com"},
      {"https://x.com/v1/Chat/Completions", "https://x.com/v1/Chat/Completions"},
      {"\u3000x.com/\u3000", "https://x.com"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_endpoint(in), out) << in;
  EXPECT_TRUE(is_local_endpoint("http://LocalHost:11434"));
  EXPECT_TRUE(is_local_endpoint("https://proxy/127.0.0.1"));
  EXPECT_TRUE(is_local_endpoint("http://[::1]:8080"));
  EXPECT_FALSE(is_local_endpoint("https://api.example.com"));
}

TEST(AppErrors, FromSystemErrorsAndToJson) {
  const AppError denied = app_error_from_io(platform::os_error(5));
  EXPECT_EQ(denied.code, "permission_denied");
  EXPECT_EQ(denied.message, "拒绝访问。 (os error 5)");
  EXPECT_EQ(app_error_from_io(platform::os_error(2)).code, "not_found");
  EXPECT_EQ(app_error_from_io(platform::os_error(3)).code, "not_found");
  EXPECT_EQ(app_error_from_io(platform::os_error(112)).code, "io_error");
  EXPECT_EQ(to_compact(app_error_to_json(app_error("x", "a\"b\\c\nd"))), R"({"code":"x","message":"a\"b\\c\nd"})");
  EXPECT_EQ(ok_reply(true), R"({"ok":true})");
  EXPECT_EQ(ok_reply(false), R"({"ok":false})");
}

}  // namespace
}  // namespace velundra
