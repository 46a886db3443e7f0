// The account commands and the signed-in check through the real dispatcher, against the
// fake account service: replies, rejections, what each leaves in the session cache, and
// the time limits as the page meets them.
#include <gtest/gtest.h>

#include <thread>

#include "account/session_cache.hpp"
#include "account/signed_in.hpp"
#include "base/winpath.hpp"
#include "support/fakes.hpp"
#include "support/machine.hpp"
#include "support/scripted_fs.hpp"
#include "support/scripted_service.hpp"

namespace velundra {
namespace {

using namespace std::chrono_literals;

const std::string kAdvice = "。请检查网络后再试——Velundra的清理功能不需要登录，现在就可以直接使用。";
const std::string kOffline = "连不上服务器" + kAdvice;
constexpr int64_t kNow = 1700000000000;

json api_account(const std::string& nickname = "小明") {
  return {{"id", "u1"}, {"email", "a@b.c"}, {"nickname", nickname}, {"createdAtMs", 1000}, {"lastLoginAtMs", 2000}};
}
json auth_reply(const std::string& token, json account = api_account()) {
  return {{"json", {{"session", {{"token", token}, {"expiresAtMs", 99}}}, {"account", std::move(account)}}}};
}
json session_reply(const std::string& nickname = "小明") { return {{"json", {{"account", api_account(nickname)}}}}; }

const Account kAlice{"u1", "a@b.c", "小明", 1000, 2000};

class AccountCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.standard_user();
    machine.set_env("VELUNDRA_API_BASE", service.base_url());
    machine.install();
    platform.edit().clock = clock;
    set_now(kNow);
    shell.setup();
    dataDir = shell.state()->dataDir;
  }
  void set_now(int64_t unixMs) { clock->filetime = static_cast<uint64_t>(unixMs) * 10000 + 116444736000000000ULL; }
  // Offline: nothing answers at the service's address (port 1 of loopback).
  void set_online(bool online) {
    const std::string base = online ? service.base_url() : "http://127.0.0.1:1";
    platform.edit().env =
        std::make_shared<test::MapEnvironment>(std::map<std::string, std::string>{{"VELUNDRA_API_BASE", base}});
  }
  void go_offline() { set_online(false); }
  // No new file can be made in the data folder (a full disk): every cache write fails.
  void block_cache_writes() {
    auto scripted = std::make_shared<test::ScriptedFileSystem>(platform::current().fs);
    scripted->failCreate[winpath::path_key(dataDir)] = platform::winerr::kDiskFull;
    platform.edit().fs = scripted;
  }
  void cache(const std::string& token, const Account& account, int64_t savedAtMs) {
    SessionCacheFile f = read_session_cache(dataDir);
    f.version = 1;
    f.entries.push_back({token_hash(token), account, savedAtMs});
    machine.write(session_cache_path(dataDir), to_pretty(session_cache_json(f)));
  }
  std::string cache_text() const { return machine.read(session_cache_path(dataDir)); }
  std::optional<CachedSession> entry(const std::string& token) const { return cached_session(dataDir, token); }

  test::ScriptedService service{"account_service.py"};
  test::TempMachine machine;
  test::PlatformOverride platform;
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
  test::TestShell shell;
  std::string dataDir;
};

TEST_F(AccountCommandsTest, LoginAndRegisterReplyWithTheSessionAndCacheTheAccount) {
  json noLastLogin = api_account("新用户");
  noLastLogin.erase("lastLoginAtMs");
  service.script({auth_reply("tok-1"), auth_reply("tok-2", noLastLogin)});

  auto a = shell.invoke("login", {{"email", "a@b.c"}, {"password", "pw"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, R"({"session":{"token":"tok-1","accountId":"u1","expiresAtMs":99,"issuedAtMs":1700000000000},)"
                    R"("account":{"id":"u1","email":"a@b.c","nickname":"小明","createdAtMs":1000,"lastLoginAtMs":2000}})");
  ASSERT_TRUE(entry("tok-1"));
  EXPECT_EQ(entry("tok-1")->account, kAlice);
  EXPECT_EQ(entry("tok-1")->savedAtMs, kNow);
  EXPECT_EQ(shell.invoke("bootstrap", {{"token", "tok-1"}}).value()["account"]["nickname"], "小明");

  set_now(kNow + 7);
  a = shell.invoke("register", {{"email", "n@b.c"}, {"password", "pw2"}, {"nickname", ""}, {"code", "123456"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, R"({"session":{"token":"tok-2","accountId":"u1","expiresAtMs":99,"issuedAtMs":1700000000007},)"
                    R"("account":{"id":"u1","email":"a@b.c","nickname":"新用户","createdAtMs":1000,"lastLoginAtMs":null}})");
  EXPECT_EQ(service.requests()[1]["body"], R"({"email":"n@b.c","password":"pw2","nickname":"","code":"123456"})");
  EXPECT_EQ(read_session_cache(dataDir).entries.size(), 2u);
}

TEST_F(AccountCommandsTest, FailedSignInsRejectWithTheServiceErrorAndCacheNothing) {
  service.script({{{"status", 401}, {"json", {{"code", "invalid_credentials"}, {"message", "邮箱或密码不对。"}}}},
                  {{"json", {{"session", {{"token", "t"}, {"expiresAtMs", 1}}}}}},
                  {{"status", 429}, {"body", "slow down"}},
                  auth_reply("tok-x")});
  struct Case {
    std::string name;
    json args;
    std::string code, message;
  };
  const std::vector<Case> cases = {
      {"login", {{"email", "a"}, {"password", "b"}}, "invalid_credentials", "邮箱或密码不对。"},
      {"register", {{"email", "a"}, {"password", "b"}, {"nickname", "c"}, {"code", "d"}}, "bad_response", ""},
      {"request_register_code", {{"email", "a"}}, "http_429", "服务器返回 429 Too Many Requests"},
  };
  for (const auto& c : cases) {
    auto a = shell.invoke(c.name, c.args);
    ASSERT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.value()["code"], c.code) << a.text;
    if (!c.message.empty()) {
      EXPECT_EQ(a.value()["message"], c.message);
    }
  }
  EXPECT_FALSE(machine.exists(session_cache_path(dataDir)));

  // The service accepted, but the session cannot be kept: no token reaches the page.
  block_cache_writes();
  auto a = shell.invoke("login", {{"email", "a"}, {"password", "b"}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value()["code"], "cache_write_failed");
  EXPECT_EQ(a.text.find("tok-x"), std::string::npos);

  go_offline();
  a = shell.invoke("login", {{"email", "a"}, {"password", "b"}});
  // The page gets the kind in words; libcurl's own text is only the detail.
  EXPECT_EQ(a.value()["code"], "network");
  EXPECT_EQ(a.value()["message"], kOffline);
  EXPECT_FALSE(a.value().value("detail", "").empty()) << a.text;
  a = shell.invoke("login", {{"email", "a"}});
  EXPECT_EQ(a.value()["detail"], "invalid args `password` for command `login`: command login missing required key password");
}

TEST_F(AccountCommandsTest, RequestRegisterCodeGivesNullsForWhatTheServiceLeftOut) {
  service.script({{{"json", json::object()}}, {{"json", {{"expiresAtMs", 1700000600000}, {"debugCode", "4321"}}}}});
  EXPECT_EQ(shell.invoke("request_register_code", {{"email", "a@b.c"}}).text, R"({"expiresAtMs":null,"debugCode":null})");
  EXPECT_EQ(shell.invoke("request_register_code", {{"email", "a@b.c"}}).text,
            R"({"expiresAtMs":1700000600000,"debugCode":"4321"})");
  EXPECT_EQ(service.requests()[0]["body"], R"({"email":"a@b.c"})");
}

TEST_F(AccountCommandsTest, LogoutForgetsTheSessionBeforeTellingTheService) {
  cache("tok", kAlice, kNow);
  cache("other", kAlice, kNow);
  service.script({{{"stallBeforeHeadMs", 1500}, {"status", 204}}, {{"status", 500}}});
  const int call = shell.start("logout", {{"token", "tok"}});
  for (int i = 0; i < 3000 && service.requests().empty(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_FALSE(entry("tok"));  // gone while the service has not answered yet
  EXPECT_EQ(shell.wait(call).text, R"({"ok":true})");
  EXPECT_TRUE(entry("other"));
  EXPECT_EQ(test::ScriptedService::header(service.requests()[0], "Authorization"), "Bearer tok");

  // A token without an entry still reaches the service; no answer changes the reply.
  EXPECT_EQ(shell.invoke("logout", {{"token", "unknown"}}).text, R"({"ok":true})");
  EXPECT_EQ(service.requests().size(), 2u);
  go_offline();
  EXPECT_EQ(shell.invoke("logout", {{"token", "other"}}).text, R"({"ok":true})");
  EXPECT_FALSE(entry("other"));
}

TEST_F(AccountCommandsTest, SessionKeepsTheCacheInStepWithTheService) {
  const std::string fresh = R"({"account":{"id":"u1","email":"a@b.c","nickname":"改名了","createdAtMs":1000,"lastLoginAtMs":2000},"expired":false})";
  const std::string none = R"({"account":null,"expired":false})";
  const std::string expired = R"({"account":null,"expired":true})";
  struct Case {
    std::string what;
    json reply;  // null: the service cannot be reached
    std::string answer;
    bool entryKept;
  };
  const std::vector<Case> cases = {
      {"confirmed", session_reply("改名了"), fresh, true},
      {"unreachable", nullptr, none, true},
      {"refused with code network", {{"status", 503}, {"json", {{"code", "network"}, {"message", "x"}}}}, none, true},
      {"refused", {{"status", 401}, {"json", {{"code", "token_expired"}}}}, expired, false},
      {"refused, its body cut off", {{"status", 401}, {"body", std::string(64, ' ')}, {"close", "inBody"}}, expired, false},
      // Only the service's word that the token is invalid signs the user out.
      {"server error", {{"status", 500}}, none, true},
      {"forbidden", {{"status", 403}, {"json", {{"code", "forbidden"}}}}, none, true},
      {"unreadable", {{"json", {{"account", {{"id", "u1"}}}}}}, none, true},
      {"cut off in its body", {{"json", {{"account", api_account()}}}, {"close", "inBody"}}, none, true},
  };
  for (const auto& c : cases) {
    cache("tok", kAlice, kNow - 86400000);
    set_now(kNow + 1000);
    set_online(!c.reply.is_null());
    if (!c.reply.is_null()) service.script({c.reply});
    EXPECT_EQ(shell.invoke("session", {{"token", "tok"}}).text, c.answer) << c.what;
    EXPECT_EQ(entry("tok").has_value(), c.entryKept) << c.what;
    if (c.entryKept) {
      // A confirmation saves the entry afresh; anything else leaves it as it was.
      EXPECT_EQ(entry("tok")->savedAtMs, c.answer == fresh ? kNow + 1000 : kNow - 86400000) << c.what;
      EXPECT_FALSE(shell.invoke("bootstrap", {{"token", "tok"}}).value()["account"].is_null()) << c.what;
    }
    machine.write(session_cache_path(dataDir), "");
  }
}

TEST_F(AccountCommandsTest, SessionSendsAnyTokenAndAnswersEvenWhenTheCacheCannotBeWritten) {
  block_cache_writes();
  service.script({session_reply("改名了"), {{"status", 401}}});
  const json a = shell.invoke("session", {{"token", "tok"}}).value();
  EXPECT_EQ(a["account"]["nickname"], "改名了");
  EXPECT_FALSE(a["expired"].get<bool>());
  EXPECT_EQ(shell.invoke("session", {{"token", ""}}).text, R"({"account":null,"expired":true})");
  EXPECT_EQ(test::ScriptedService::header(service.requests()[1], "Authorization"), "Bearer ");
}

TEST_F(AccountCommandsTest, SignedInCheckTrustsTheCacheForTenMinutes) {
  const AppState& state = *shell.state();
  // Blank tokens: nothing is read, written or sent.
  for (const std::string token : {"", "   ", "\u3000\t"}) {
    EXPECT_EQ(require_account(state, token).error(), (AppError{"unauthorized", "没有登录。"}));
  }
  EXPECT_FALSE(machine.exists(session_cache_path(dataDir)));

  service.script({}, session_reply("新名字"));
  struct Case {
    int64_t savedAtMs;
    bool asksService;
  };
  const std::vector<Case> cases = {
      {kNow - 599999, false},
      {kNow - 600000, true},
      {kNow + 3600000, false},  // the clock was set back
      {INT64_MIN, true},
  };
  for (const auto& c : cases) {
    machine.write(session_cache_path(dataDir), "");
    cache("older", kAlice, kNow);
    cache("tok", kAlice, c.savedAtMs);
    cache("newer", kAlice, kNow);
    service.clear_requests();
    auto r = require_account(state, "tok");
    ASSERT_TRUE(r.ok()) << c.savedAtMs;
    EXPECT_EQ(service.requests().size(), c.asksService ? 1u : 0u) << c.savedAtMs;
    EXPECT_EQ(r->nickname, c.asksService ? "新名字" : "小明") << c.savedAtMs;
    // A confirmation saves the entry afresh, at the end.
    const auto entries = read_session_cache(dataDir).entries;
    EXPECT_EQ(entries.back().tokenHash, token_hash(c.asksService ? "tok" : "newer"));
    EXPECT_EQ(entry("tok")->savedAtMs, c.asksService ? kNow : c.savedAtMs);
  }

  // A token differing by its blanks has no entry of its own and goes to the service as given.
  service.clear_requests();
  EXPECT_TRUE(require_account(state, " tok ").ok());
  EXPECT_EQ(test::ScriptedService::header(service.requests().at(0), "Authorization"), "Bearer  tok ");

  // Confirmed while the cache cannot be written: the account all the same.
  block_cache_writes();
  cache("stale", kAlice, kNow - 700000);
  EXPECT_EQ(require_account(state, "stale")->nickname, "新名字");
}

TEST_F(AccountCommandsTest, SignedInCheckFallsBackWhenOfflineAndForgetsRejectedTokens) {
  const AppState& state = *shell.state();
  cache("old", kAlice, kNow - 30LL * 86400000);
  cache("net", kAlice, kNow - 30LL * 86400000);
  cache("bad", kAlice, kNow - 30LL * 86400000);
  const std::string before = cache_text();
  service.script({{{"status", 502}, {"json", {{"code", "network"}, {"message", "上游不可用"}}}},
                  {{"status", 401}, {"json", {{"code", "token_revoked"}, {"message", "已在别处退出。"}}}}});
  EXPECT_EQ(*require_account(state, "net"), kAlice);
  EXPECT_EQ(cache_text(), before);
  EXPECT_EQ(require_account(state, "bad").error(), (AppError{"token_revoked", "已在别处退出。"}));
  EXPECT_FALSE(entry("bad"));

  go_offline();
  EXPECT_EQ(*require_account(state, "old"), kAlice);
  EXPECT_EQ(entry("old")->savedAtMs, kNow - 30LL * 86400000);  // so the next check asks again
  for (const char* token : {"bad", "never"}) {
    const AppError e = require_account(state, token).error();
    EXPECT_EQ(e.code, "network") << token;
    EXPECT_EQ(e.message, kOffline) << token;
  }
}

// A stale entry meets a reply that breaks off, a server error and an unreadable reply:
// none of them is the service's word on the token, so the entry stays; the broken reply,
// a network failure, serves the cached account as an unreachable service does.
TEST_F(AccountCommandsTest, SignedInCheckKeepsTheEntryUnlessTheServiceRefusesTheToken) {
  const AppState& state = *shell.state();
  cache("tok", kAlice, kNow - 30LL * 86400000);
  const std::string before = cache_text();
  service.script({{{"json", {{"account", api_account()}}}, {"close", "inBody"}},
                  {{"status", 500}},
                  {{"json", {{"account", {{"id", "u1"}}}}}}});
  EXPECT_EQ(*require_account(state, "tok"), kAlice);
  EXPECT_EQ(require_account(state, "tok").error().code, "http_500");
  EXPECT_EQ(require_account(state, "tok").error().code, "bad_response");
  EXPECT_EQ(cache_text(), before);
}

// The real limits: 15 seconds for the head, and 15 more for the body. The service would
// answer only long after them: each call ends at its limit, no sooner, and before the
// service's answer, however busy the machine is.
TEST_F(AccountCommandsTest, EveryCommandGivesUpAtTheHeadLimit) {
  cache("tok", kAlice, kNow);
  constexpr auto kStall = 60s;
  service.script({}, {{"stallBeforeHeadMs", std::chrono::milliseconds(kStall).count()}, {"json", json::object()}});
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::pair<std::string, json>> calls = {
      {"login", {{"email", "a"}, {"password", "b"}}},
      {"register", {{"email", "a"}, {"password", "b"}, {"nickname", "c"}, {"code", "d"}}},
      {"request_register_code", {{"email", "a"}}},
      {"session", {{"token", "tok"}}},
      {"logout", {{"token", "x"}}},
  };
  std::vector<int> ids;
  for (const auto& [name, args] : calls) ids.push_back(shell.start(name, args));
  std::vector<std::string> answers;
  for (int id : ids) answers.push_back(shell.wait(id, 120s).text);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 15s);
  EXPECT_LT(elapsed, kStall) << "the calls waited for the service's answer";
  // The kind in words; the client's own words only as the detail.
  ASSERT_EQ(answers.size(), 5u);
  for (size_t i = 0; i < 3; ++i) {
    const json e = parse_json_strict(answers[i]).value();
    EXPECT_EQ(e["code"], "network") << answers[i];
    EXPECT_EQ(e["message"], "连接超时" + kAdvice) << answers[i];
    EXPECT_FALSE(e.value("detail", "").empty()) << answers[i];
  }
  EXPECT_EQ(answers[3], R"({"account":null,"expired":false})");
  EXPECT_EQ(answers[4], R"({"ok":true})");
  EXPECT_TRUE(entry("tok"));
}

TEST_F(AccountCommandsTest, ABodyThatStallsIsANetworkFailureAfterItsOwnLimit) {
  cache("tok", kAlice, kNow);
  // The head comes after 10 s, so only a separate body limit ends the calls in time; the
  // rest of the body would come a minute later.
  constexpr auto kHead = 10s;
  constexpr auto kBodyStall = 60s;
  service.script({}, {{"stallBeforeHeadMs", std::chrono::milliseconds(kHead).count()},
                      {"stallInBodyMs", std::chrono::milliseconds(kBodyStall).count()},
                      {"json", {{"account", api_account()}}}});
  const auto start = std::chrono::steady_clock::now();
  const int login = shell.start("login", {{"email", "a"}, {"password", "b"}});
  const int session = shell.start("session", {{"token", "tok"}});
  const json loginAnswer = shell.wait(login, 180s).value();
  const std::string sessionAnswer = shell.wait(session, 180s).text;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 25s);
  EXPECT_LT(elapsed, kHead + kBodyStall) << "the calls waited for the whole body";
  EXPECT_EQ(loginAnswer, (json{{"code", "network"}, {"message", "服务器的回复没有收完整" + kAdvice}}));
  // The user stays signed in, with the cached account for offline use.
  EXPECT_EQ(sessionAnswer, R"({"account":null,"expired":false})");
  EXPECT_EQ(entry("tok")->savedAtMs, kNow);
  EXPECT_FALSE(shell.invoke("bootstrap", {{"token", "tok"}}).value()["account"].is_null());
}

}  // namespace
}  // namespace velundra
