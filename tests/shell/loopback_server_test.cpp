// The loopback bridge's HTTP server against what any local process may send it, and the
// honest calls of the page beside that. The same tests run on Linux and, under Wine, on
// Windows.
#include "shell/bridge/loopback_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <array>
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/digest.hpp"
#include "support/resident_memory.hpp"

namespace velundra {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kToken(64, 'a');
const std::string kSecret(32, 'b');

// One io_context for every client of a test: hundreds of connections need no more.
net::io_context& client_io() {
  static net::io_context io;
  return io;
}

// A client that writes raw bytes and reads with a time limit.
class Raw {
 public:
  // With `receiveWindow`, the socket's receive buffer is that small: a reader slow to take.
  explicit Raw(int port, int receiveWindow = 0) : socket_(client_io()) {
    boost::system::error_code ec;
    if (receiveWindow > 0) {
      socket_.open(tcp::v4(), ec);
      if (!ec) socket_.set_option(net::socket_base::receive_buffer_size(receiveWindow), ec);
    }
    socket_.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)), ec);
    connected_ = !ec;
  }

  bool connected() const { return connected_; }

  bool send(const std::string& bytes) {
    boost::system::error_code ec;
    net::write(socket_, net::buffer(bytes), ec);
    return !ec;
  }

  // Reads for at most `limit`: until the peer closes, or (with `oneReply`) until one whole
  // reply with a Content-Length is in.
  void read(std::chrono::milliseconds limit, bool oneReply = true) {
    const auto until = Clock::now() + limit;
    while (!closed_ && !(oneReply && has_reply()) && Clock::now() < until) {
      auto& io = client_io();
      io.restart();
      bool done = false;
      socket_.async_read_some(net::buffer(chunk_), [&](boost::system::error_code ec, size_t n) {
        done = true;
        in_.append(chunk_.data(), n);
        if (ec && ec != net::error::operation_aborted) closed_ = true;
      });
      io.run_until(until);
      if (!done) {
        socket_.cancel();
        io.restart();
        io.run();
      }
    }
  }

  // The status of the first reply in, 0 when none came.
  int status() const {
    if (in_.rfind("HTTP/1.1 ", 0) != 0 || in_.size() < 12) return 0;
    return std::stoi(in_.substr(9, 3));
  }
  bool closed() const { return closed_; }
  const std::string& received() const { return in_; }
  void take(size_t n) { in_.erase(0, n); }

  // The length of the first whole reply in, 0 when there is none yet.
  size_t reply_size() const {
    const size_t end = in_.find("\r\n\r\n");
    if (end == std::string::npos) return 0;
    const std::string head = in_.substr(0, end);
    const size_t at = head.find("Content-Length: ");
    const size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
    return in_.size() >= end + 4 + length ? end + 4 + length : 0;
  }

 private:
  bool has_reply() const { return reply_size() > 0; }

  tcp::socket socket_;
  bool connected_ = false;
  bool closed_ = false;
  std::string in_;
  std::array<char, 16384> chunk_{};
};

std::string request(int port, const std::string& method, const std::string& path, const std::string& headers,
                    const std::string& body = {}) {
  std::string r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + headers;
  if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

std::string call(int port, const std::string& body = "{}") {
  return request(port, "POST", "/__velundra/invoke", "X-Velundra-Token: " + kToken + "\r\n", body);
}

// The server on a thread of its own, with handlers that answer at once: a call is
// answered 202 with the size of its body; a stream is kept for the test to write to.
class Served {
 public:
  explicit Served(LoopbackLimits limits = {}) {
    LoopbackHandlers h;
    // "/big.js" is as large as the page's script.
    h.page = [](const std::string& path) {
      LoopbackReply r;
      r.contentType = "text/plain";
      r.body = path == "/big.js" ? std::string(290 * 1024, 's') : "page " + path;
      return std::optional(r);
    };
    h.invoke = [](std::string body, std::function<void(LoopbackReply)> respond) {
      // Answered from another thread, as the shell's main thread does.
      std::thread([body = std::move(body), respond = std::move(respond)] {
        LoopbackReply r;
        r.status = 202;
        r.body = std::to_string(body.size());
        respond(r);
      }).detach();
    };
    h.stream = [this](std::shared_ptr<LoopbackStream> s) {
      std::lock_guard lock(mu_);
      stream_ = std::move(s);
    };
    // The session endpoint answers with what it was asked.
    h.session = [](std::string method, std::string body, std::function<void(LoopbackReply)> respond) {
      std::thread([method = std::move(method), body = std::move(body), respond = std::move(respond)] {
        LoopbackReply r;
        r.body = method + " " + body;
        respond(r);
      }).detach();
    };
    server_ = std::make_unique<LoopbackServer>(kToken, kSecret, std::move(h), limits);
    port_ = server_->bind(0);
    thread_ = std::thread([this] { server_->run(); });
  }
  ~Served() {
    server_->stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::shared_ptr<LoopbackStream> stream() {
    std::lock_guard lock(mu_);
    return stream_;
  }

  // One honest call on a fresh connection: its status, and how long it took.
  std::pair<int, std::chrono::milliseconds> timed_call() {
    const auto start = Clock::now();
    Raw c(port_);
    c.send(call(port_));
    c.read(10s);
    return {c.status(), std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
  }

 private:
  std::unique_ptr<LoopbackServer> server_;
  int port_ = -1;
  std::thread thread_;
  std::mutex mu_;
  std::shared_ptr<LoopbackStream> stream_;
};

constexpr size_t kMiB = 1024 * 1024;

TEST(LoopbackServer, RefusesFromTheHeadersWithoutReadingOrHoldingTheBody) {
  Served s;
  const int port = s.port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string token = "X-Velundra-Token: " + kToken + "\r\n";
  const std::string invoke = "POST /__velundra/invoke HTTP/1.1\r\n";
  struct Case {
    const char* name;
    int connections;
    std::string head;  // everything the connection sends before it waits for the answer
    int status;
  };
  const std::vector<Case> cases = {
      {"16 MiB announced, headers only", 20, invoke + host + token + "Content-Length: 16777216\r\n\r\n", 413},
      {"100 MB without a token", 1, invoke + host + "Content-Length: 104857600\r\n\r\n", 403},
      {"a wrong token and a large body", 1,
       invoke + host + "X-Velundra-Token: " + std::string(64, 'z') + "\r\nContent-Length: 104857600\r\n\r\n", 403},
      {"a wrong host with the token and a large body", 1,
       invoke + "Host: evil.example:" + std::to_string(port) + "\r\n" + token + "Content-Length: 104857600\r\n\r\n",
       421},
      {"the stream without a token", 1, "GET /__velundra/stream HTTP/1.1\r\n" + host + "\r\n", 403},
      {"the session without a token", 1, "GET /__velundra/session HTTP/1.1\r\n" + host + "\r\n", 403},
      {"a session with a wrong token and a large body", 1,
       "PUT /__velundra/session HTTP/1.1\r\n" + host + "X-Velundra-Token: " + std::string(64, 'z') +
           "\r\nContent-Length: 104857600\r\n\r\n",
       403},
      {"a session of 16 MiB", 1,
       "PUT /__velundra/session HTTP/1.1\r\n" + host + token + "Content-Length: 16777216\r\n\r\n", 413},
      {"headers past 16 KiB", 1, invoke + host + "X-Filler: " + std::string(17 * 1024, 'f') + "\r\n\r\n", 431},
      {"a body where none belongs", 1, "GET / HTTP/1.1\r\n" + host + "Content-Length: 104857600\r\n\r\n", 400},
      {"two lengths", 1, invoke + host + token + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n", 400},
  };
  // What a first connection and call cost once is not counted below.
  ASSERT_EQ(s.timed_call().first, 202);
  ASSERT_GT(testing::resident_bytes(), 0u) << "the process's memory counter answers";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = testing::resident_bytes();
    std::vector<std::unique_ptr<Raw>> open;
    for (int i = 0; i < c.connections; ++i) {
      open.push_back(std::make_unique<Raw>(port));
      ASSERT_TRUE(open.back()->send(c.head));
    }
    for (auto& conn : open) {
      conn->read(5s);
      EXPECT_EQ(conn->status(), c.status) << conn->received().substr(0, 80);
    }
    // Measured while every connection is still open on this side.
    const size_t after = testing::resident_bytes();
    EXPECT_LT(after, before + 4 * kMiB) << "resident " << before << " -> " << after;
    for (auto& conn : open) {
      conn->read(5s, false);
      EXPECT_TRUE(conn->closed());
    }
  }

  // A chunked call is counted as it comes: past the bound it is refused, and the 32 MiB
  // offered are not taken. (The 1 MiB taken before the refusal, and the copies of it that
  // a sanitized build keeps in quarantine, stay under the bound.)
  Raw chunked(port);
  chunked.send(invoke + host + token + "Transfer-Encoding: chunked\r\n\r\n");
  const std::string piece = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
  const size_t before = testing::resident_bytes();
  for (int i = 0; i < 512 && chunked.status() == 0 && chunked.send(piece); ++i) chunked.read(1ms);
  chunked.read(5s);
  EXPECT_EQ(chunked.status(), 413);
  EXPECT_LT(testing::resident_bytes(), before + 8 * kMiB);

  // And the server goes on.
  EXPECT_EQ(s.timed_call().first, 202);
}

TEST(LoopbackServer, TakesCallsUpToTheBoundKeptAliveAndPipelined) {
  Served s;
  const int port = s.port();
  Raw c(port);
  // The largest body taken, then two calls written at once on the same connection.
  c.send(call(port, std::string(kMiB, ' ')));
  c.read(10s);
  ASSERT_EQ(c.status(), 202);
  EXPECT_NE(c.received().find("\r\n\r\n1048576"), std::string::npos);
  c.take(c.reply_size());
  c.send(call(port, "{\"a\":1}") + call(port, "{}"));
  c.read(10s);
  ASSERT_EQ(c.status(), 202);
  EXPECT_NE(c.received().find("\r\n\r\n7"), std::string::npos);
  c.take(c.reply_size());
  c.read(10s);
  ASSERT_EQ(c.status(), 202);
  EXPECT_NE(c.received().find("\r\n\r\n2"), std::string::npos);
  EXPECT_FALSE(c.closed());

  // One byte past the bound is refused before it is sent; a chunked call is taken.
  Raw over(port);
  over.send("POST /__velundra/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
            "\r\nX-Velundra-Token: " + kToken + "\r\nContent-Length: " + std::to_string(kMiB + 1) + "\r\n\r\n");
  over.read(5s);
  EXPECT_EQ(over.status(), 413);
  Raw chunked(port);
  chunked.send("POST /__velundra/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nX-Velundra-Token: " + kToken + "\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n{\"a\r\n2\r\n\"}\r\n0\r\n\r\n");
  chunked.read(5s);
  EXPECT_EQ(chunked.status(), 202);
  EXPECT_NE(chunked.received().find("\r\n\r\n5"), std::string::npos);

  // The page itself, and an unknown method.
  Raw page(port);
  page.send(request(port, "GET", "/assets/x%20y.js?v=1", ""));
  page.read(5s);
  EXPECT_EQ(page.status(), 200);
  EXPECT_NE(page.received().find("page /assets/x y.js"), std::string::npos);
  Raw put(port);
  put.send(request(port, "PUT", "/", ""));
  put.read(5s);
  EXPECT_EQ(put.status(), 404);
}

TEST(LoopbackServer, HandsTheSessionEndpointOverOnlyWithTheToken) {
  Served s;
  const int port = s.port();
  const std::string token = "X-Velundra-Token: " + kToken + "\r\n";
  const struct {
    std::string method;
    std::string headers;
    std::string body;
    int status;
    std::string answer;  // the reply's body, when it is the handler's
  } cases[] = {
      {"GET", token, "", 200, "GET "},
      {"PUT", token, "{\"token\":\"t\"}", 200, "PUT {\"token\":\"t\"}"},
      {"DELETE", token, "", 200, "DELETE "},
      {"DELETE", "", "", 403, ""},
      {"PUT", "X-Velundra-Token: " + std::string(64, 'z') + "\r\n", "{}", 403, ""},
      {"GET", token, "x", 400, ""},
      {"POST", token, "", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.status));
    Raw conn(port);
    conn.send(request(port, c.method, "/__velundra/session", c.headers, c.body));
    conn.read(5s);
    EXPECT_EQ(conn.status(), c.status);
    if (!c.answer.empty()) {
      EXPECT_NE(conn.received().find("\r\n\r\n" + c.answer), std::string::npos) << conn.received();
    }
  }
}

TEST(LoopbackServer, TradesTheLaunchSecretOnce) {
  Served s;
  const int port = s.port();
  auto trade = [&](const std::string& secret) {
    Raw c(port);
    c.send(request(port, "POST", "/__velundra/launch", "X-Velundra-Launch: " + secret + "\r\n"));
    c.read(5s);
    return std::pair(c.status(), c.received());
  };
  EXPECT_EQ(trade(std::string(32, 'c')).first, 403);  // a wrong secret spends nothing
  EXPECT_EQ(trade("").first, 403);
  auto [status, text] = trade(kSecret);
  EXPECT_EQ(status, 200);
  EXPECT_NE(text.find("{\"token\":\"" + kToken + "\"}"), std::string::npos);
  EXPECT_NE(text.find("Cache-Control: no-store"), std::string::npos);
  EXPECT_EQ(trade(kSecret).first, 403);
}

// The page asks before it sends a secret: the server answers the page's nonce with its HMAC
// under the token and under the launch secret, which only this program can.
TEST(LoopbackServer, ProvesThatItKnowsTheTokenAndTheSecret) {
  Served s;
  const int port = s.port();
  const std::string nonce(64, '7');
  Raw c(port);
  c.send(request(port, "POST", "/__velundra/proof", "X-Velundra-Nonce: " + nonce + "\r\n"));
  c.read(5s);
  ASSERT_EQ(c.status(), 200);
  const std::string expected = "{\"token\":\"" + hmac_sha256_hex(kToken, "velundra-proof:" + nonce) +
                               "\",\"launch\":\"" + hmac_sha256_hex(kSecret, "velundra-proof:" + nonce) + "\"}";
  EXPECT_NE(c.received().find("\r\n\r\n" + expected), std::string::npos) << c.received();
  EXPECT_EQ(c.received().find(kToken), std::string::npos);
  for (const std::string& bad : {std::string(), std::string(31, '7'), std::string(129, '7'), std::string(64, 'G'),
                                 std::string(63, '7') + "\x01"}) {
    Raw refused(port);
    refused.send(request(port, "POST", "/__velundra/proof", bad.empty() ? "" : "X-Velundra-Nonce: " + bad + "\r\n"));
    refused.read(5s);
    EXPECT_EQ(refused.status(), 400) << bad;
  }
}

TEST(LoopbackServer, ClosesSlowHeadersWhileRealCallsGoOn) {
  Served s;
  const int port = s.port();
  const auto start = Clock::now();
  std::vector<std::unique_ptr<Raw>> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(std::make_unique<Raw>(port));
    slow.back()->send("POST /__velundra/invoke HTTP/1.1\r\n");
  }
  std::vector<std::optional<std::chrono::milliseconds>> closedAt(slow.size());
  bool called = false;
  // Until every slow connection is closed: the server's head time-out (10 s) closes them,
  // and the bound of a minute only ends a test whose server never does, however busy the
  // machine is.
  const auto allClosed = [&] { return std::all_of(closedAt.begin(), closedAt.end(), [](const auto& at) { return at.has_value(); }); };
  for (int tick = 1; tick <= 60 && !(called && allClosed()); ++tick) {
    std::this_thread::sleep_until(start + tick * 1s);
    for (size_t i = 0; i < slow.size(); ++i) {
      if (closedAt[i]) continue;
      if (tick % 3 == 0) slow[i]->send("X-Slow: " + std::to_string(tick) + "\r\n");
      slow[i]->read(1ms, false);
      if (slow[i]->closed())
        closedAt[i] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }
    if (tick == 4) {
      // Answered while the slow connections are all still open: a server that served them
      // first would answer only once their head time-out had closed them.
      auto [status, took] = s.timed_call();
      EXPECT_EQ(status, 202);
      EXPECT_LT(took, LoopbackLimits{}.headTimeout);
      for (auto& c : slow) {
        c->read(1ms, false);
        EXPECT_FALSE(c->closed()) << "the call was answered only after a slow connection's time-out";
      }
      called = true;
    }
  }
  EXPECT_TRUE(called);
  for (const auto& at : closedAt) {
    ASSERT_TRUE(at.has_value()) << "a connection still sending its headers after a minute is open";
    EXPECT_GE(*at, 9s);
  }
}

TEST(LoopbackServer, AtTheCapIdleConnectionsMakeRoomForThePage) {
  Served s;
  const int port = s.port();
  // The page's connection, kept alive from before, and its event stream.
  Raw page(port);
  page.send(call(port));
  page.read(5s);
  ASSERT_EQ(page.status(), 202);
  page.take(page.reply_size());
  Raw stream(port);
  stream.send(request(port, "GET", "/__velundra/stream", "X-Velundra-Token: " + kToken + "\r\n"));
  stream.read(2s, false);
  ASSERT_EQ(stream.status(), 200);

  // A flood of connections that send nothing: each newcomer is taken, in place of the one
  // idle longest, and none is refused.
  std::vector<std::unique_ptr<Raw>> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(std::make_unique<Raw>(port));
  for (auto& c : idle) c->read(20ms, false);
  int open = 0;
  for (size_t i = 0; i < idle.size(); ++i) {
    if (!idle[i]->closed()) idle[i]->read(50ms, false);
    EXPECT_NE(idle[i]->status(), 503) << i;
    if (!idle[i]->closed()) ++open;
  }
  EXPECT_LE(open, 62) << "the page's two connections hold their places";
  EXPECT_FALSE(idle.back()->closed()) << "the newest stays; the oldest went";
  EXPECT_TRUE(idle.front()->closed());

  // A new connection with the token is answered, and correctly; as are the page's own.
  const auto start = Clock::now();
  Raw honest(port);
  honest.send(call(port, "{\"id\":1}"));
  honest.read(10s);
  EXPECT_EQ(honest.status(), 202);
  EXPECT_NE(honest.received().find("\r\n\r\n8"), std::string::npos) << honest.received().substr(0, 200);
  // A refused or starved call would take the header time-out, or fail: answered before it.
  EXPECT_LT(Clock::now() - start, LoopbackLimits{}.headTimeout);
  page.send(call(port));
  page.read(5s);
  EXPECT_EQ(page.status(), 202);
  ASSERT_NE(s.stream(), nullptr);
  s.stream()->send("{\"event\":\"still\"}");
  stream.read(2s, false);
  EXPECT_FALSE(stream.closed());
  EXPECT_NE(stream.received().find("{\"event\":\"still\"}\n"), std::string::npos);
}

TEST(LoopbackServer, MakesRoomFromTheLongestIdleWithoutTheTokenOrRefuses) {
  LoopbackLimits limits;
  limits.maxConnections = 3;
  Served s(limits);
  const int port = s.port();
  auto opened = [&] {
    auto c = std::make_unique<Raw>(port);
    // The server has taken it before the next one comes.
    c->read(100ms, false);
    return c;
  };
  // Reads a moment: a connection the server closed shows it.
  auto open = [](Raw& c) {
    c.read(300ms, false);
    return !c.closed();
  };
  // An asset fetched without the token: idle after its reply, like one that sent nothing.
  auto asset = opened();
  asset->send(request(port, "GET", "/a.js", ""));
  asset->read(5s);
  ASSERT_EQ(asset->status(), 200);
  auto quiet = opened();
  auto withToken = opened();
  withToken->send(call(port));
  withToken->read(5s);
  ASSERT_EQ(withToken->status(), 202);

  // The asset's connection waited longest: it goes first, then the quiet one; the one that
  // carried the token stays.
  auto first = opened();
  EXPECT_FALSE(open(*asset));
  EXPECT_TRUE(open(*quiet));
  auto second = opened();
  EXPECT_FALSE(open(*quiet));
  EXPECT_TRUE(open(*first));
  EXPECT_TRUE(open(*withToken));

  // With every place held by a connection that carried the token, a newcomer is refused.
  for (auto* c : {first.get(), second.get()}) {
    c->send(call(port));
    c->read(5s);
    ASSERT_EQ(c->status(), 202);
  }
  Raw refused(port);
  refused.read(5s);
  EXPECT_EQ(refused.status(), 503);
  EXPECT_TRUE(open(*withToken));
  EXPECT_TRUE(open(*first));
  withToken->take(withToken->reply_size());
  withToken->send(call(port));
  withToken->read(5s);
  EXPECT_EQ(withToken->status(), 202);
}

TEST(LoopbackServer, ClosesIdleConnectionsButNotTheStream) {
  LoopbackLimits limits;
  limits.idleTimeout = 300ms;
  Served s(limits);
  const int port = s.port();
  Raw kept(port);
  kept.send(call(port));
  kept.read(5s);
  ASSERT_EQ(kept.status(), 202);
  kept.take(kept.reply_size());
  kept.read(5s, false);
  EXPECT_TRUE(kept.closed());

  Raw stream(port);
  stream.send(request(port, "GET", "/__velundra/stream", "X-Velundra-Token: " + kToken + "\r\n"));
  stream.read(2s, false);
  ASSERT_EQ(stream.status(), 200);
  EXPECT_NE(stream.received().find("Transfer-Encoding: chunked"), std::string::npos);
  std::this_thread::sleep_for(1s);
  ASSERT_NE(s.stream(), nullptr);
  s.stream()->send("{\"event\":\"e\"}");
  stream.read(2s, false);
  EXPECT_FALSE(stream.closed());
  EXPECT_NE(stream.received().find("{\"event\":\"e\"}\n"), std::string::npos);
  s.stream()->end();
  stream.read(5s, false);
  EXPECT_TRUE(stream.closed());
  EXPECT_NE(stream.received().find("0\r\n\r\n"), std::string::npos);
}

// 64 connections with small receive windows that pipeline requests for the page's script
// and read none of it: they never hold the page out. The launch trade, an honest call and a
// fresh request for the page are each answered before the write time-out that would let a
// stalled reader go, the one bound a server that waited on the readers would answer by.
TEST(LoopbackServer, SlowReadersOfTheScriptNeverHoldThePageOut) {
  Served s;
  const int port = s.port();
  std::string pipelined;
  for (int i = 0; i < 32; ++i) pipelined += request(port, "GET", "/big.js", "");
  std::vector<std::unique_ptr<Raw>> readers;
  for (int i = 0; i < 64; ++i) {
    readers.push_back(std::make_unique<Raw>(port, 4096));
    readers.back()->send(pipelined);
  }
  // The server writes what the windows and its buffers take (several MB for each reader on
  // a loopback), and then waits on the readers: until then a busy machine may be slow to
  // answer anything, which is no holding out. So it is given until a small asset comes back.
  for (const auto until = Clock::now() + 60s; Clock::now() < until;) {
    Raw probe(port);
    probe.send(request(port, "GET", "/a.js", ""));
    const auto start = Clock::now();
    probe.read(10s);
    if (probe.status() == 200 && Clock::now() - start < 200ms) break;
  }
  auto timed = [](auto&& ask) {
    const auto start = Clock::now();
    const int status = ask();
    return std::pair(status, Clock::now() - start);
  };
  Raw page(port);
  const auto [traded, tradeTook] = timed([&] {
    page.send(request(port, "POST", "/__velundra/launch", "X-Velundra-Launch: " + kSecret + "\r\n"));
    page.read(5s);
    return page.status();
  });
  EXPECT_EQ(traded, 200);
  EXPECT_LT(tradeTook, LoopbackLimits{}.writeTimeout);
  page.take(page.reply_size());
  const auto [called, callTook] = timed([&] {
    page.send(call(port));
    page.read(5s);
    return page.status();
  });
  EXPECT_EQ(called, 202);
  EXPECT_LT(callTook, LoopbackLimits{}.writeTimeout);
  const auto [fresh, freshTook] = s.timed_call();
  EXPECT_EQ(fresh, 202);
  EXPECT_LT(freshTook, LoopbackLimits{}.writeTimeout);
  Raw entry(port);
  const auto [served, servedTook] = timed([&] {
    entry.send(request(port, "GET", "/", ""));
    entry.read(5s);
    return entry.status();
  });
  EXPECT_EQ(served, 200);
  EXPECT_LT(servedTook, LoopbackLimits{}.writeTimeout);
  // Of the readers, no more than the places of connections without the token stay. A close
  // the server made may reach a reader late (under Wine, a loaded machine): one that still
  // looks open after a first short look is looked at again, longer.
  size_t open = 0;
  for (auto& r : readers) r->read(20ms, false);
  for (auto& r : readers) {
    if (!r->closed()) r->read(1s, false);
    if (!r->closed()) ++open;
  }
  EXPECT_LE(open, LoopbackLimits{}.maxUntrusted);
}

// A reply that its reader does not take within the write limit ends the connection.
TEST(LoopbackServer, EndsAConnectionWhoseReaderDoesNotTakeItsReply) {
  LoopbackLimits limits;
  limits.writeTimeout = 500ms;
  Served s(limits);
  const int port = s.port();
  std::string pipelined;
  for (int i = 0; i < 32; ++i) pipelined += request(port, "GET", "/big.js", "");
  Raw reader(port, 4096);
  reader.send(pipelined);
  std::this_thread::sleep_for(2s);
  reader.read(20s, false);
  EXPECT_TRUE(reader.closed());
  EXPECT_LT(reader.received().size(), 32u * 290 * 1024) << "the connection ended before all of it was taken";
}

}  // namespace
}  // namespace velundra
