// The WinHTTP clients against a loopback server in the test process (the bridge's own): the same rules as
// the libcurl clients on Linux (no redirects, checked header values, both time limits,
// the body of an error status left unread by the asynchronous client).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "net/http_async.hpp"
#include "net/http_client.hpp"
#include "win32/support/test_http_server.hpp"
#include "win32/support/scratch.hpp"

namespace velundra {
namespace {

using namespace std::chrono_literals;

class LoopbackServer {
 public:
  LoopbackServer() {
    server_.Get("/hello", [](const minihttp::Request&, minihttp::Response& res) { res.set_content("你好", "text/plain"); });
    server_.Post("/echo", [this](const minihttp::Request& req, minihttp::Response& res) {
      {
        std::lock_guard lock(mu_);
        lastBody_ = req.body;
        lastAgent_ = req.get_header_value("User-Agent");
        lastToken_ = req.get_header_value("X-Token");
        lastExpect_ = req.get_header_value("Expect");
      }
      res.set_content("{\"ok\":true}", "application/json");
    });
    server_.Get("/moved", [](const minihttp::Request&, minihttp::Response& res) {
      res.status = 302;
      res.set_header("Location", "/hello");
    });
    server_.Post("/missing", [](const minihttp::Request&, minihttp::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    server_.Get("/slow-head", [](const minihttp::Request&, minihttp::Response& res) {
      std::this_thread::sleep_for(3s);
      res.set_content("late", "text/plain");
    });
    server_.Post("/slow-head", [](const minihttp::Request&, minihttp::Response& res) {
      std::this_thread::sleep_for(3s);
      res.set_content("late", "text/plain");
    });
    server_.Get("/slow-body", [](const minihttp::Request&, minihttp::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t, minihttp::DataSink& sink) {
        sink.write("a", 1);
        std::this_thread::sleep_for(3s);
        sink.done();
        return true;
      });
    });
    server_.Post("/big", [](const minihttp::Request&, minihttp::Response& res) {
      res.set_content(std::string(4096, 'b'), "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LoopbackServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string last_body() {
    std::lock_guard lock(mu_);
    return lastBody_;
  }
  std::string last_agent() {
    std::lock_guard lock(mu_);
    return lastAgent_;
  }
  std::string last_token() {
    std::lock_guard lock(mu_);
    return lastToken_;
  }
  std::string last_expect() {
    std::lock_guard lock(mu_);
    return lastExpect_;
  }

 private:
  minihttp::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::string lastBody_, lastAgent_, lastToken_, lastExpect_;
};

http::Request get(const std::string& url) {
  http::Request r;
  r.url = url;
  r.userAgent = "VelundraTest/1";
  return r;
}

TEST(WinHttpClient, ExchangesAndSendsTheHeadersAndBody) {
  LoopbackServer server;
  auto hello = http::perform(get(server.url("/hello")), {});
  ASSERT_TRUE(hello.ok()) << hello.error().description;
  EXPECT_EQ(hello->status, 200);
  EXPECT_EQ(hello->body, "你好");

  http::Request post = get(server.url("/echo"));
  post.method = "POST";
  post.headers = {{"X-Token", "secret"}, {"Content-Type", "application/json"}};
  post.body = std::string(5000, 'x');  // large enough for a 100-continue round trip elsewhere
  auto echoed = http::perform(post, {});
  ASSERT_TRUE(echoed.ok());
  EXPECT_EQ(echoed->body, "{\"ok\":true}");
  EXPECT_EQ(server.last_body(), std::string(5000, 'x'));
  EXPECT_EQ(server.last_agent(), "VelundraTest/1");
  EXPECT_EQ(server.last_token(), "secret");
  EXPECT_EQ(server.last_expect(), "");
}

TEST(WinHttpClient, FollowsNoRedirectAndRefusesHeaderInjection) {
  LoopbackServer server;
  auto moved = http::perform(get(server.url("/moved")), {});
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->status, 302);

  http::Request bad = get(server.url("/echo"));
  bad.method = "POST";
  bad.headers = {{"X-Token", "a\r\nX-Evil: 1"}};
  auto refused = http::perform(bad, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, http::FailureKind::Other);
  EXPECT_EQ(server.last_body(), "");  // nothing was sent

  http::Request ftp = get("ftp://127.0.0.1/file");
  EXPECT_FALSE(http::perform(ftp, {}).ok());
}

TEST(WinHttpClient, KeepsTheHeadAndTheBodyLimits) {
  LoopbackServer server;
  const auto start = std::chrono::steady_clock::now();
  auto slow = http::perform(get(server.url("/slow-head")), {400ms, 10s});
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().kind, http::FailureKind::TimedOut);
  // Wine's WinHTTP neither keeps its time-outs nor ends a waiting step when the request is
  // closed: the step ends when the server answers, and only then counts as timed out.
  if (!test::under_wine()) {
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  }

  auto body = http::perform(get(server.url("/slow-body")), {10s, 400ms});
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body->status, 200);
  EXPECT_TRUE(body->bodyFailed);
  EXPECT_EQ(body->body, "");

  http::Request headOnly = get(server.url("/slow-body"));
  headOnly.readBody = false;
  auto head = http::perform(headOnly, {10s, 10s});
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head->status, 200);
  if (!test::under_wine()) {
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms + 2500ms);
  }
}

TEST(WinHttpClient, NoServerIsAConnectFailure) {
  LoopbackServer server;
  const std::string url = server.url("/hello");
  // A port nobody listens on: the server's own port, once it has stopped.
  std::string dead;
  {
    LoopbackServer gone;
    dead = gone.url("/hello");
  }
  auto r = http::perform(get(dead), {2s, 2s});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, http::FailureKind::Connect) << r.error().description;
  EXPECT_FALSE(r.error().description.empty());
}

// WinHTTP takes only HTTP proxies and no credentials in the proxy's address: a proxy it
// cannot use is refused in words, and the request is never sent directly instead.
TEST(WinHttpClient, AProxyWinHttpCannotUseIsRefusedInWordsAndNothingGoesDirect) {
  LoopbackServer server;
  struct Case {
    const wchar_t* proxy;
    const char* words;
  };
  const Case cases[] = {
      {L"socks5://127.0.0.1:1080", "socks5://"},
      {L"socks5h://127.0.0.1:1080", "socks5h://"},
      {L"http://someone:secret-pw@127.0.0.1:3128", "user name and password"},
      {L"someone:secret-pw@127.0.0.1:3128", "user name and password"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"HTTP_PROXY", c.proxy));
    http::Request post = get(server.url("/echo"));
    post.method = "POST";
    post.body = "direct?";
    auto r = http::perform(post, {2s, 2s});
    SetEnvironmentVariableW(L"HTTP_PROXY", nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, http::FailureKind::Other);
    EXPECT_NE(r.error().description.find(c.words), std::string::npos) << r.error().description;
    EXPECT_EQ(r.error().description.find("secret-pw"), std::string::npos) << r.error().description;
    EXPECT_EQ(server.last_body(), "");
  }
}

HttpResponse post_async(AsyncHttpClient& client, HttpRequest request) {
  std::promise<HttpResponse> promise;
  auto future = promise.get_future();
  client.start(std::move(request), [&](HttpResponse r) { promise.set_value(std::move(r)); });
  return future.get();
}

TEST(WinHttpAsyncClient, AnswersEachFailureAsTheLibcurlClientDoes) {
  LoopbackServer server;
  AsyncHttpClient client("VelundraTest/2");
  auto ok = post_async(client, HttpRequest{server.url("/echo"), {{"X-Token", "t"}}, "{}", 5000});
  EXPECT_EQ(ok.failure, HttpResponse::Failure::None);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"ok\":true}");
  EXPECT_EQ(server.last_agent(), "VelundraTest/2");

  auto missing = post_async(client, HttpRequest{server.url("/missing"), {}, "{}", 5000});
  EXPECT_EQ(missing.failure, HttpResponse::Failure::None);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "");  // an error status's body is never read

  HttpRequest big{server.url("/big"), {}, "{}", 5000};
  big.maxBodyBytes = 1000;
  EXPECT_EQ(post_async(client, big).failure, HttpResponse::Failure::Body);

  EXPECT_EQ(post_async(client, HttpRequest{server.url("/slow-head"), {}, "{}", 400}).failure,
            HttpResponse::Failure::Timeout);
  EXPECT_EQ(post_async(client, HttpRequest{server.url("/echo"), {{"X", "a\nb"}}, "{}", 5000}).failure,
            HttpResponse::Failure::Send);
}

TEST(WinHttpAsyncClient, ClosingEndsWhatStillRuns) {
  LoopbackServer server;
  std::promise<HttpResponse> promise;
  auto future = promise.get_future();
  {
    AsyncHttpClient client("VelundraTest/3");
    client.start(HttpRequest{server.url("/slow-head"), {}, "{}", 20000},
                 [&](HttpResponse r) { promise.set_value(std::move(r)); });
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get().failure, HttpResponse::Failure::Send);
}

}  // namespace
}  // namespace velundra
