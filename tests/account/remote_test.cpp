// The account service client against the fake service: addresses, the exact requests,
// the reading of replies and refusals, transport failures, the two time limits, proxies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "account/remote.hpp"
#include "support/fakes.hpp"
#include "support/scripted_service.hpp"

namespace velundra {
namespace {

using namespace std::chrono_literals;
namespace remote = account_remote;

const std::string kAdvice = "。请检查网络后再试——Velundra的清理功能不需要登录，现在就可以直接使用。";
const http::Limits kShort{400ms, 400ms};

json api_account() {
  return {{"id", "u1"}, {"email", "a@b.c"}, {"nickname", "小明"}, {"createdAtMs", 1000}, {"lastLoginAtMs", 2000}};
}

json auth_body() { return {{"session", {{"token", "tok-1"}, {"expiresAtMs", 99}}}, {"account", api_account()}}; }

class AccountRemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform.edit().env = env;
    use({{"VELUNDRA_API_BASE", service.base_url()}});
  }
  void use(std::map<std::string, std::string> variables) { env->values_ = std::move(variables); }
  json only_request() {
    const json all = service.requests();
    EXPECT_EQ(all.size(), 1u) << all.dump();
    return all.empty() ? json::object() : all[0];
  }

  test::ScriptedService service{"account_service.py"};
  std::shared_ptr<test::MapEnvironment> env = std::make_shared<test::MapEnvironment>();
  test::PlatformOverride platform;
};

TEST_F(AccountRemoteTest, BaseAddressFromTheVariable) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> base;  // none: the built-in default
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\u3000 ", std::nullopt},
      {"\xff\xfe", std::nullopt},
      {"  http://h:8/api//  ", "http://h:8/api"},
      {"\u3000https://h/\u3000", "https://h"},
      {"///", ""},
      {"ftp://h", "ftp://h"},
  };
  for (const auto& c : cases) {
    if (c.value) {
      use({{"VELUNDRA_API_BASE", *c.value}});
    } else {
      use({});
    }
    const std::string base = remote::api_base();
    if (c.base) {
      EXPECT_EQ(base, *c.base) << *c.value;
    } else {
      EXPECT_TRUE(base.starts_with("https://")) << base;
      EXPECT_FALSE(base.ends_with("/")) << base;
      EXPECT_EQ(base.find('/', 8), std::string::npos) << base;
    }
  }
}

TEST_F(AccountRemoteTest, EachCallSendsItsExactRequest) {
  use({{"VELUNDRA_API_BASE", " " + service.base_url() + "/prefix// "}});
  // Large enough that libcurl would otherwise ask for "100-continue" first.
  const std::string longPassword(2 << 20, 'p');
  service.script({{{"json", json::object()}},
                  {{"json", auth_body()}},
                  {{"json", auth_body()}},
                  {{"status", 204}},
                  {{"json", {{"account", api_account()}}}}});
  ASSERT_TRUE(remote::request_code(" A@b.c ").ok());
  ASSERT_TRUE(remote::verify_register("a@b.c", "密码 1", "", "0042").ok());
  ASSERT_TRUE(remote::login("a@b.c", longPassword).ok());
  remote::logout("tok\t1");
  ASSERT_TRUE(remote::fetch_session_account("").ok());

  struct Expected {
    std::string method, target, body;
    std::optional<std::string> authorization;
  };
  const std::vector<Expected> expected = {
      {"POST", "/prefix/v1/auth/request-code", R"({"email":" A@b.c "})", std::nullopt},
      {"POST", "/prefix/v1/auth/verify-register", R"({"email":"a@b.c","password":"密码 1","nickname":"","code":"0042"})",
       std::nullopt},
      {"POST", "/prefix/v1/auth/login", R"({"email":"a@b.c","password":")" + longPassword + R"("})", std::nullopt},
      {"POST", "/prefix/v1/auth/logout", "", "Bearer tok\t1"},
      {"GET", "/prefix/v1/auth/session", "", "Bearer "},
  };
  const json got = service.requests();
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const json& r = got[i];
    const Expected& e = expected[i];
    EXPECT_EQ(r["method"], e.method);
    EXPECT_EQ(r["target"], e.target);
    EXPECT_EQ(r["body"], e.body) << e.target;
    EXPECT_EQ(test::ScriptedService::header(r, "User-Agent"), "velundra/0.1.0");
    EXPECT_EQ(test::ScriptedService::header(r, "Authorization"), e.authorization) << e.target;
    EXPECT_EQ(test::ScriptedService::header(r, "Content-Type"),
              e.body.empty() ? std::nullopt : std::optional<std::string>("application/json"))
        << e.target;
    EXPECT_EQ(test::ScriptedService::header(r, "Expect"), std::nullopt) << e.target;
  }
}

TEST_F(AccountRemoteTest, RepliesOfSuccessAreReadStrictly) {
  const std::string bad = "bad_response";
  struct Case {
    json reply;
    std::string code;  // "" when the account is read
  };
  json noLastLogin = api_account();
  noLastLogin.erase("lastLoginAtMs");
  json nullLastLogin = api_account();
  nullLastLogin["lastLoginAtMs"] = nullptr;
  json extra = api_account();
  extra["avatar"] = {{"url", "x"}};
  json noNickname = api_account();
  noNickname.erase("nickname");
  const std::string acct = to_compact(api_account()).substr(1);  // without its opening brace
  const std::vector<Case> cases = {
      {{{"json", {{"account", api_account()}}}}, ""},
      {{{"json", {{"account", noLastLogin}}}}, ""},
      {{{"json", {{"account", nullLastLogin}}}}, ""},
      {{{"json", {{"account", extra}, {"other", 1}}}}, ""},
      {{{"status", 299}, {"json", {{"account", api_account()}}}}, ""},
      {{{"json", {{"account", noNickname}}}}, bad},
      {{{"json", json::object()}}, bad},
      {{{"json", {{"account", nullptr}}}}, bad},
      {{{"json", json::array()}}, bad},
      {{{"body", R"({"account":{"id":"u1","id":"u2",)" + acct + "}"}}, bad},
      {{{"body", R"({"account":{"createdAtMs":1.0,"id":"u1","email":"e","nickname":"n"}})"}}, bad},
      {{{"body", R"({"account":{"createdAtMs":1e3,"id":"u1","email":"e","nickname":"n"}})"}}, bad},
      {{{"body", R"({"account":{"createdAtMs":9223372036854775808,"id":"u1","email":"e","nickname":"n"}})"}}, bad},
      {{{"body", R"({"account":{"createdAtMs":"1","id":"u1","email":"e","nickname":"n"}})"}}, bad},
      {{{"body", "\xEF\xBB\xBF{\"account\":{" + acct + "}"}}, bad},
      {{{"body", "{\"account\":{" + acct + "} x"}}, bad},
      {{{"body", ""}}, bad},
      {{{"status", 204}}, bad},
  };
  std::vector<json> replies;
  for (const auto& c : cases) replies.push_back(c.reply);
  service.script(replies);
  for (const auto& c : cases) {
    auto r = remote::fetch_session_account("t");
    if (c.code.empty()) {
      ASSERT_TRUE(r.ok()) << c.reply.dump() << " " << r.error().message;
      EXPECT_EQ(r->id, "u1");
      EXPECT_EQ(r->nickname, "小明");
      EXPECT_EQ(r->lastLoginAtMs.has_value(), c.reply["json"]["account"].value("lastLoginAtMs", json()).is_number());
    } else {
      ASSERT_FALSE(r.ok()) << c.reply.dump();
      EXPECT_EQ(r.error().code, c.code);
      // The reader's own words are the detail, never the message.
      EXPECT_EQ(r.error().message, "服务器返回了看不懂的内容，请稍后再试。");
      EXPECT_FALSE(r.error().detail.empty()) << c.reply.dump();
    }
  }
}

TEST_F(AccountRemoteTest, AuthAndCodeRepliesKeepTheirMembers) {
  json noAccount = auth_body();
  noAccount.erase("account");
  json numberToken = auth_body();
  numberToken["session"]["token"] = 5;
  service.script({{{"json", auth_body()}},
                  {{"json", noAccount}},
                  {{"json", numberToken}},
                  {{"json", json::object()}},
                  {{"json", {{"expiresAtMs", 1700000000000}, {"debugCode", "123456"}}}},
                  {{"json", {{"expiresAtMs", nullptr}, {"debugCode", nullptr}}}},
                  {{"json", {{"debugCode", 123456}}}}});
  auto auth = remote::login("a", "b");
  ASSERT_TRUE(auth.ok());
  EXPECT_EQ(auth->session.token, "tok-1");
  EXPECT_EQ(auth->session.expiresAtMs, 99);
  EXPECT_EQ(auth->account, (Account{"u1", "a@b.c", "小明", 1000, 2000}));
  EXPECT_EQ(remote::login("a", "b").error().code, "bad_response");
  EXPECT_EQ(remote::login("a", "b").error().code, "bad_response");

  auto empty = remote::request_code("a");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->expiresAtMs || empty->debugCode);
  auto full = remote::request_code("a");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->expiresAtMs, 1700000000000);
  EXPECT_EQ(full->debugCode, "123456");
  auto nulls = remote::request_code("a");
  ASSERT_TRUE(nulls.ok());
  EXPECT_FALSE(nulls->expiresAtMs || nulls->debugCode);
  EXPECT_EQ(remote::request_code("a").error().code, "bad_response");
}

TEST_F(AccountRemoteTest, RefusalsPassOnTheServiceWordsOrFallBackPerMember) {
  struct Case {
    json reply;
    std::string code, message;
  };
  const std::vector<Case> cases = {
      {{{"status", 404}, {"json", {{"code", ""}, {"message", ""}}}}, "http_404", "服务器返回 404 Not Found"},
      {{{"status", 503}, {"body", "<html>down</html>"}}, "http_503", "服务器返回 503 Service Unavailable"},
      {{{"status", 401}, {"json", {{"code", "token_expired"}, {"message", "登录已过期，请重新登录。"}}}},
       "token_expired",
       "登录已过期，请重新登录。"},
      {{{"status", 400}, {"json", {{"code", nullptr}, {"message", "good"}}}}, "http_400", "服务器返回 400 Bad Request"},
      {{{"status", 400}, {"json", {{"code", 7}, {"message", "good"}}}}, "http_400", "服务器返回 400 Bad Request"},
      {{{"status", 409}, {"json", {{"message", "邮箱已注册"}}}}, "http_409", "邮箱已注册"},
      {{{"status", 422}, {"json", {{"code", "  "}}}}, "  ", "服务器返回 422 Unprocessable Content"},
      {{{"status", 500}, {"body", R"({"code":"a","code":"b","message":"m"})"}}, "http_500",
       "服务器返回 500 Internal Server Error"},
      {{{"status", 500}, {"bodyBase64", "eyJjb2RlIjoieCIsIm1lc3NhZ2UiOiJh/2IifQ=="}}, "x", "a\uFFFDb"},
      {{{"status", 599}, {"body", ""}}, "http_599", "服务器返回 599 <unknown status code>"},
      {{{"status", 302}, {"headers", {{"Location", service.base_url() + "/elsewhere"}}}}, "http_302",
       "服务器返回 302 Found"},
      {{{"status", 502}, {"body", std::string(4 << 20, '{')}}, "http_502", "服务器返回 502 Bad Gateway"},
  };
  std::vector<json> replies;
  for (const auto& c : cases) replies.push_back(c.reply);
  service.script(replies);
  for (const auto& c : cases) {
    auto r = remote::login("a", "b");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), (AppError{c.code, c.message})) << c.reply.dump().substr(0, 200);
  }
  // A redirect is an answer of its own: nothing followed it.
  EXPECT_EQ(service.requests().size(), cases.size());
}

// A transport failure is told by its kind in the user's words; the HTTP client's own words
// are its detail and never its message.
void expect_network(const AppError& e, const std::string& words, const std::string& context) {
  EXPECT_EQ(e.code, "network") << context;
  EXPECT_EQ(e.message, words + kAdvice) << context << " " << e.detail;
  EXPECT_FALSE(e.detail.empty()) << context;
  EXPECT_EQ(e.message.find(e.detail), std::string::npos) << context;
  // No word of a library: what tells the kind is the program's Chinese through and through.
  const std::string told = e.message.substr(0, e.message.size() - std::min(e.message.size(), kAdvice.size()));
  EXPECT_TRUE(std::none_of(told.begin(), told.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
      << context << " " << e.message;
}

TEST_F(AccountRemoteTest, TransportFailuresAreToldByTheirKind) {
  {
    test::ScriptedService gone("account_service.py");
    use({{"VELUNDRA_API_BASE", gone.base_url()}});
  }  // nothing listens on its port any more
  expect_network(remote::login("a", "b").error(), "连不上服务器", "no server");

  // The service hangs up before it answers, at sign-in and when a code is asked for.
  use({{"VELUNDRA_API_BASE", service.base_url()}});
  service.script({{{"close", "beforeHead"}}, {{"close", "beforeHead"}}, {{"close", "beforeHead"}}});
  expect_network(remote::fetch_session_account("t").error(), "服务器中途断开了连接", "session");
  expect_network(remote::login("a", "b").error(), "服务器中途断开了连接", "login");
  expect_network(remote::request_code("a@b.c").error(), "服务器中途断开了连接", "request code");
  service.clear_requests();

  // Addresses and header values that cannot be used: nothing is sent.
  struct Base {
    std::string base;
    std::string words;
  };
  const std::vector<Base> bases = {
      {"///", "服务器地址写得不对"},
      {"ftp://127.0.0.1:" + std::to_string(service.port()), "服务器地址写得不对"},
      {service.base_url() + "/x\r\nX-Injected: 1", "服务器地址写得不对"},
      {"http://name.invalid", "找不到服务器（网址没能解析出来）"},
  };
  for (const auto& b : bases) {
    use({{"VELUNDRA_API_BASE", b.base}});
    expect_network(remote::login("a", "b").error(), b.words, b.base);
  }
  use({{"VELUNDRA_API_BASE", service.base_url()}});
  for (const std::string& token : std::vector<std::string>{"a\r\nX-Injected: 1", "a\nb", std::string("a\0b", 3), "\x01", "a\x7f"}) {
    expect_network(remote::fetch_session_account(token).error(), "请求里有不能发送的字符，没有发出去", "token");
    remote::logout(token);
  }
  EXPECT_EQ(service.requests().size(), 0u) << service.requests().dump();
}

TEST_F(AccountRemoteTest, TheHeadAndTheBodyHaveTheirOwnLimits) {
  // The service would go on only a minute later, long after the limits of 400 ms (and the
  // body limit of the last logout): each call ends well before it does, however busy the
  // machine is.
  constexpr int kStallMs = 60000;
  constexpr auto kWellBefore = std::chrono::milliseconds(kStallMs / 2);
  const json slowBody = {{"json", {{"account", api_account()}}}, {"stallInBodyMs", kStallMs}};
  service.script({{{"stallBeforeHeadMs", kStallMs}, {"json", {{"account", api_account()}}}},
                  slowBody,
                  {{"status", 401}, {"json", {{"code", "token_expired"}, {"message", "过期"}}}, {"stallInBodyMs", kStallMs}},
                  {{"json", {{"account", api_account()}}}, {"close", "inBody"}},
                  {{"stallBeforeHeadMs", kStallMs}},
                  {{"status", 200}, {"body", "{}"}, {"stallInBodyMs", kStallMs}}});
  const auto timed = [](auto&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::steady_clock::now() - start;
  };
  AppError e;
  bool refused = true;
  const AppError unfinished{"network", "服务器的回复没有收完整" + kAdvice};
  EXPECT_LT(timed([&] { e = remote::fetch_session_account("t", kShort, &refused).error(); }), kWellBefore);
  expect_network(e, "连接超时", "slow head");
  EXPECT_FALSE(refused);
  // A body that stalls past its limit is a network failure, never an unreadable reply.
  refused = true;
  EXPECT_LT(timed([&] { e = remote::fetch_session_account("t", kShort, &refused).error(); }), kWellBefore);
  EXPECT_EQ(e, unfinished);
  EXPECT_FALSE(refused);
  // The service's refusal of the token stands whatever became of its body.
  EXPECT_LT(timed([&] { e = remote::fetch_session_account("t", kShort, &refused).error(); }), kWellBefore);
  EXPECT_EQ(e, (AppError{"http_401", "服务器返回 401 Unauthorized"}));
  EXPECT_TRUE(refused);
  // A body cut off by a closed connection is a network failure too.
  EXPECT_EQ(remote::fetch_session_account("t", kShort, &refused).error(), unfinished);
  EXPECT_FALSE(refused);
  // Logout waits for the head at most, and never for the body.
  EXPECT_LT(timed([&] { remote::logout("t", kShort); }), kWellBefore);
  EXPECT_LT(timed([&] { remote::logout("t", http::Limits{400ms, 60s}); }), kWellBefore);
}

// Replies are read up to 16 MiB, as the AI endpoint's are.
TEST_F(AccountRemoteTest, AReplyLargerThanSixteenMiBIsNotRead) {
  const std::string mib(1u << 20, ' ');
  service.script({{{"body", mib}, {"repeat", 17}}, {{"body", mib + "{\"account\":" + api_account().dump() + "}"}}});
  bool refused = true;
  const AppError big = remote::fetch_session_account("t", {}, &refused).error();
  EXPECT_EQ(big.code, "bad_response");
  EXPECT_NE(big.message.find("16 MiB"), std::string::npos) << big.message;
  EXPECT_FALSE(refused);
  // A reply of a little more than one MiB is read as usual.
  EXPECT_TRUE(remote::fetch_session_account("t").ok());
}

TEST_F(AccountRemoteTest, ProxiesFromTheStandardVariables) {
  const std::string proxy = service.base_url();
  const json confirm = {{"json", {{"account", api_account()}}}};
  // Through HTTP_PROXY: the proxy gets the full address.
  use({{"VELUNDRA_API_BASE", "http://account.test.invalid"}, {"HTTP_PROXY", proxy}, {"ALL_PROXY", "http://127.0.0.1:1"}});
  service.script({confirm});
  EXPECT_TRUE(remote::fetch_session_account("t").ok());
  EXPECT_EQ(only_request()["target"], "http://account.test.invalid/v1/auth/session");
  service.clear_requests();
  // ALL_PROXY serves when the scheme's own variable is empty or unset.
  use({{"VELUNDRA_API_BASE", "http://account.test.invalid"}, {"HTTP_PROXY", ""}, {"ALL_PROXY", proxy}});
  service.script({confirm});
  EXPECT_TRUE(remote::fetch_session_account("t").ok());
  EXPECT_EQ(only_request()["target"], "http://account.test.invalid/v1/auth/session");
  service.clear_requests();
  // HTTPS_PROXY is asked for a tunnel; its refusal is a proxy problem.
  use({{"VELUNDRA_API_BASE", "https://account.test.invalid"}, {"HTTPS_PROXY", proxy}});
  service.script({{{"status", 403}}});
  expect_network(remote::fetch_session_account("t").error(), "代理服务器连不上或用不了", "tunnel refused");
  EXPECT_EQ(only_request()["method"], "CONNECT");
  service.clear_requests();
  // NO_PROXY names hosts reached directly.
  use({{"VELUNDRA_API_BASE", "http://account.test.invalid"}, {"HTTP_PROXY", proxy}, {"NO_PROXY", "test.invalid"}});
  expect_network(remote::fetch_session_account("t").error(), "找不到服务器（网址没能解析出来）", "no proxy");
  EXPECT_EQ(service.requests().size(), 0u);
}

}  // namespace
}  // namespace velundra
