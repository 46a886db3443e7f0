// The WinHTTP clients against a loopback server in the test process (the bridge's own): the same rules as
// the libcurl clients on Linux (no redirects, checked header values, both time limits,
// the body of an error status left unread by the asynchronous client).
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "net/http_async.hpp"
#include "net/http_client.hpp"
#include "net/winhttp/exchange.hpp"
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

// A server that takes each connection, reads what comes and hangs up without a word.
class HangUpServer {
 public:
  HangUpServer() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      for (;;) {
        asio::ip::tcp::socket socket(io_);
        asio::error_code ec;
        acceptor_.accept(socket, ec);
        if (ec || stop_) return;
        char buf[8192];
        (void)socket.read_some(asio::buffer(buf), ec);
        socket.close(ec);
      }
    });
  }
  ~HangUpServer() {
    stop_ = true;
    // One more connection wakes the waiting accept.
    asio::ip::tcp::socket wake(io_);
    asio::error_code ec;
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stop_{false};
  int port_ = 0;
  std::thread thread_;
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
  EXPECT_EQ(refused.error().kind, http::FailureKind::Refused);
  EXPECT_EQ(server.last_body(), "");  // nothing was sent

  http::Request ftp = get("ftp://127.0.0.1/file");
  auto unusable = http::perform(ftp, {});
  ASSERT_FALSE(unusable.ok());
  EXPECT_EQ(unusable.error().kind, http::FailureKind::Address);
}

// A server that hangs up before it answers is told apart from one that cannot be reached,
// by both clients, with WinHTTP's own words kept as the description.
TEST(WinHttpClient, AServerThatHangsUpIsAClosedConnection) {
  HangUpServer server;
  http::Request post = get(server.url("/v1/auth/login"));
  post.method = "POST";
  post.body = "{}";
  auto r = http::perform(post, {5s, 5s});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, http::FailureKind::Closed) << r.error().description;
  EXPECT_FALSE(r.error().description.empty());

  AsyncHttpClient client("VelundraTest/3");
  std::promise<HttpResponse> promise;
  auto future = promise.get_future();
  client.start(HttpRequest{server.url("/v1/chat/completions"), {}, "{}", 5000},
               [&](HttpResponse reply) { promise.set_value(std::move(reply)); });
  const HttpResponse a = future.get();
  EXPECT_EQ(a.failure, HttpResponse::Failure::Send);
  EXPECT_EQ(a.kind, http::FailureKind::Closed) << a.detail;
  EXPECT_FALSE(a.detail.empty());
}

// WinHTTP's documented failure codes in the kinds the program tells the user.
TEST(WinHttpClient, EachFailureCodeHasItsKind) {
  struct Case {
    DWORD code;
    http::FailureKind kind;
  };
  const Case cases[] = {
      {ERROR_WINHTTP_TIMEOUT, http::FailureKind::TimedOut},
      {ERROR_WINHTTP_CANNOT_CONNECT, http::FailureKind::Connect},
      {ERROR_WINHTTP_NAME_NOT_RESOLVED, http::FailureKind::Resolve},
      {ERROR_WINHTTP_CONNECTION_ERROR, http::FailureKind::Closed},
      {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, http::FailureKind::Closed},
      {ERROR_WINHTTP_SECURE_FAILURE, http::FailureKind::Certificate},
      {ERROR_WINHTTP_SECURE_INVALID_CA, http::FailureKind::Certificate},
      {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, http::FailureKind::Certificate},
      {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, http::FailureKind::Tls},
      {ERROR_WINHTTP_AUTODETECTION_FAILED, http::FailureKind::Proxy},
      {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, http::FailureKind::Address},
      {ERROR_WINHTTP_INTERNAL_ERROR, http::FailureKind::Other},
  };
  for (const Case& c : cases) {
    const http::TransportFailure f = http::winhttp::failure_of(c.code);
    EXPECT_EQ(f.kind, c.kind) << c.code;
    EXPECT_FALSE(f.description.empty()) << c.code;
  }
}

TEST(WinHttpClient, KeepsTheHeadAndTheBodyLimits) {
  LoopbackServer server;
  const auto start = std::chrono::steady_clock::now();
  auto slow = http::perform(get(server.url("/slow-head")), {400ms, 10s});
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().kind, http::FailureKind::TimedOut);
  // Wine's WinHTTP neither keeps its time-outs nor ends a waiting step when the request is
  // closed: the step ends when the server answers, and only then counts as timed out.
  // On Windows the server's stall (far longer) is what the limit cuts short; the margin
  // over the 400 ms limit stays only to tell a limit kept from one that is not.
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
    EXPECT_EQ(r.error().kind, http::FailureKind::Proxy);
    EXPECT_NE(r.error().description.find(c.words), std::string::npos) << r.error().description;
    EXPECT_EQ(r.error().description.find("secret-pw"), std::string::npos) << r.error().description;
    EXPECT_EQ(server.last_body(), "");
  }
}

// The proxy variables, set for one test and cleared again.
class ProxyVariables {
 public:
  ProxyVariables() { clear(); }
  ~ProxyVariables() { clear(); }
  void set(const wchar_t* name, const wchar_t* value) { SetEnvironmentVariableW(name, value); }

 private:
  static void clear() {
    for (const wchar_t* name : {L"HTTP_PROXY", L"HTTPS_PROXY", L"ALL_PROXY", L"NO_PROXY"}) {
      SetEnvironmentVariableW(name, nullptr);
    }
  }
};

// The proxy variables decide; with none set, the proxy of the system's and the user's
// settings (WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY) carries the request.
TEST(WinHttpClient, TheProxyComesFromTheVariablesElseFromTheSystemsSettings) {
  struct Case {
    const char* what;
    std::vector<std::pair<const wchar_t*, const wchar_t*>> variables;
    std::string url;
    DWORD access;
    std::wstring proxy, bypass;
  };
  const Case cases[] = {
      {"no variable", {}, "https://ai.example/v1", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, L"", L""},
      {"no variable but NO_PROXY", {{L"NO_PROXY", L"ai.example"}}, "https://ai.example/v1",
       WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, L"", L""},
      {"HTTP_PROXY for http", {{L"HTTP_PROXY", L"http://127.0.0.1:3128"}}, "http://ai.example/v1",
       WINHTTP_ACCESS_TYPE_NAMED_PROXY, L"http://127.0.0.1:3128", L""},
      {"HTTP_PROXY is not for https", {{L"HTTP_PROXY", L"http://127.0.0.1:3128"}}, "https://ai.example/v1",
       WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, L"", L""},
      {"HTTPS_PROXY with NO_PROXY",
       {{L"HTTPS_PROXY", L"proxy.lan:8080"}, {L"NO_PROXY", L"a.example, .b.example"}},
       "https://ai.example/v1", WINHTTP_ACCESS_TYPE_NAMED_PROXY, L"proxy.lan:8080", L"a.example;*.b.example"},
      {"ALL_PROXY, NO_PROXY everything", {{L"ALL_PROXY", L"proxy.lan:8080"}, {L"NO_PROXY", L"*"}},
       "https://ai.example/v1", WINHTTP_ACCESS_TYPE_NO_PROXY, L"", L""},
      {"NO_PROXY everything alone", {{L"NO_PROXY", L" * "}}, "https://ai.example/v1", WINHTTP_ACCESS_TYPE_NO_PROXY,
       L"", L""},
  };
  for (const Case& c : cases) {
    ProxyVariables variables;
    for (const auto& [name, value] : c.variables) variables.set(name, value);
    const auto choice = http::winhttp::proxy_choice(c.url);
    ASSERT_TRUE(choice.ok()) << c.what << ": " << choice.error();
    EXPECT_EQ(choice->accessType, c.access) << c.what;
    EXPECT_EQ(choice->proxy, c.proxy) << c.what;
    EXPECT_EQ(choice->bypass, c.bypass) << c.what;
  }
}

// The proxy set in the system's settings, with no variable set, carries the request: to a
// host that does not resolve, only the proxy can answer.
TEST(WinHttpClient, TheProxySetInTheSystemsSettingsCarriesTheRequest) {
  if (test::under_wine()) {
    GTEST_SKIP() << "Wine's WinHTTP takes no proxy from the system's settings (automatic or default access)";
  }
  ProxyVariables variables;
  minihttp::Server proxy;
  std::mutex mu;
  std::string asked;
  proxy.set_pre_routing_handler([&](const minihttp::Request& req, minihttp::Response& res) {
    {
      std::lock_guard lock(mu);
      asked = req.method + " " + req.path;
    }
    res.status = 200;
    res.set_content("through the proxy", "text/plain");
    return minihttp::Server::HandlerResponse::Handled;
  });
  const int port = proxy.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { proxy.listen_after_bind(); });
  WINHTTP_PROXY_INFO before{};
  const bool saved = WinHttpGetDefaultProxyConfiguration(&before);
  std::wstring name = L"127.0.0.1:" + std::to_wstring(port);
  WINHTTP_PROXY_INFO system{WINHTTP_ACCESS_TYPE_NAMED_PROXY, name.data(), nullptr};
  const bool set = WinHttpSetDefaultProxyConfiguration(&system);
  const DWORD setError = GetLastError();
  auto r = http::perform(get("http://ai.example.invalid/v1/models"), {5s, 5s});
  if (saved) {
    WinHttpSetDefaultProxyConfiguration(&before);
    if (before.lpszProxy) GlobalFree(before.lpszProxy);
    if (before.lpszProxyBypass) GlobalFree(before.lpszProxyBypass);
  }
  proxy.stop();
  serving.join();
  ASSERT_TRUE(set) << "the system's proxy cannot be set here: " << setError;
  ASSERT_TRUE(r.ok()) << r.error().description;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "through the proxy");
  std::lock_guard lock(mu);
  EXPECT_EQ(asked, "GET http://ai.example.invalid/v1/models");
}

// A body read ended by its time-out or by a cancel is still under way inside WinHTTP,
// which may complete it after WinHttpCloseHandle has returned: every read lands in the
// exchange's shared state, which lives, buffer and all, until the request handle's
// closing callback and goes right after it. Every callback carries the request's context,
// the send's included.
TEST(WinHttpExchange, ABodyReadEndedEarlyKeepsItsBufferUntilTheHandleHasClosed) {
  LoopbackServer server;
  struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    const void* state = nullptr;
    std::vector<DWORD> statuses;
    int readsElsewhere = 0;
    size_t bufferAtClose = 0;
    bool closed = false;
  };
  struct Case {
    const char* what;
    std::chrono::milliseconds body;
    bool cancel;
  };
  const Case cases[] = {{"a time-out", 400ms, false}, {"a cancel", 10s, true}};
  for (const Case& c : cases) {
    Seen seen;
    http::winhttp::set_status_observer([&](const http::winhttp::Exchange::Pending& state, DWORD status,
                                           const void* info, DWORD) {
      std::lock_guard lock(seen.mu);
      if (&state != seen.state) return;
      seen.statuses.push_back(status);
      if (status == WINHTTP_CALLBACK_STATUS_READ_COMPLETE && info != state.buffer.data()) ++seen.readsElsewhere;
      if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        seen.bufferAtClose = state.buffer.size();
        seen.closed = true;
        seen.cv.notify_all();
      }
    });
    std::weak_ptr<const http::winhttp::Exchange::Pending> state;
    http::winhttp::Outcome out;
    const auto start = std::chrono::steady_clock::now();
    {
      http::winhttp::Exchange exchange;
      state = exchange.state();
      {
        std::lock_guard lock(seen.mu);
        seen.state = state.lock().get();
      }
      http::winhttp::Budget budget;
      budget.headDeadline = std::chrono::steady_clock::now() + 10s;
      budget.body = c.body;
      std::thread canceller;
      if (c.cancel) {
        canceller = std::thread([&] {
          std::this_thread::sleep_for(300ms);
          exchange.cancel();
        });
      }
      out = exchange.run(get(server.url("/slow-body")), budget);
      if (canceller.joinable()) canceller.join();
    }
    const auto ended = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(out.headDone) << c.what;
    EXPECT_EQ(out.status, 200) << c.what;
    EXPECT_TRUE(out.bodyFailed) << c.what;
    EXPECT_EQ(out.body, "") << c.what;
    // Under Wine a closed request's step ends only when the server answers.
    {
      std::unique_lock lock(seen.mu);
      ASSERT_TRUE(seen.cv.wait_for(lock, 10s, [&] { return seen.closed; })) << c.what;
      EXPECT_EQ(seen.readsElsewhere, 0) << c.what;
      EXPECT_EQ(seen.bufferAtClose, 65536u) << c.what;
      // (A read may complete before or after the close, or, closed, not at all.)
      for (DWORD status : {WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE, WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE}) {
        EXPECT_NE(std::find(seen.statuses.begin(), seen.statuses.end(), status), seen.statuses.end())
            << c.what << ": no callback " << status << " reached the exchange";
      }
      EXPECT_EQ(seen.statuses.back(), static_cast<DWORD>(WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING)) << c.what;
    }
    const auto gone = std::chrono::steady_clock::now() + 2s;
    while (!state.expired() && std::chrono::steady_clock::now() < gone) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(state.expired()) << c.what << ": the shared state outlived the closing";
    if (!test::under_wine()) {
      EXPECT_LT(ended, 2500ms) << c.what;
    }
    http::winhttp::set_status_observer(nullptr);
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
  const HttpResponse refused = post_async(client, HttpRequest{server.url("/echo"), {{"X", "a\nb"}}, "{}", 5000});
  EXPECT_EQ(refused.failure, HttpResponse::Failure::Send);
  EXPECT_EQ(refused.kind, http::FailureKind::Refused);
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
