// The HTTP server of the loopback bridge, the same on Linux and Windows: HTTP/1.1 on
// 127.0.0.1, served by one asio loop, on Boost.Beast's parser.
//
// Any local process can reach the port (on Windows every user of the machine), so
// everything a request asks for is bounded before it is taken: the Host header and the
// launch token are checked from the headers, before a byte of the body is read; the head
// and the body have sizes it may not pass and times it must arrive within; the number of
// open connections is capped, and those that never carried the token (or traded the launch
// secret) are capped well below that: such a connection makes room for a newcomer in any
// state, the one that has made no progress for longest first; and a reply that its reader
// does not take within a time limit ends its connection. What a request may reach:
//
//   POST /__velundra/launch    the launch secret (header X-Velundra-Launch) → the token, once
//   POST /__velundra/proof     a fresh nonce (header X-Velundra-Nonce) → the HMAC-SHA-256 of
//                              it keyed by the token and by the launch secret, so that the
//                              page knows it talks to this program before it sends a secret
//   GET  /__velundra/stream    replies and events, one JSON message per line (token)
//   POST /__velundra/invoke    one call {id, name, args} (token)
//   GET, PUT, DELETE /__velundra/session
//                              the account session the program keeps for the page (token)
//   GET  anything else         the page's assets
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velundra {

// The bounds of every loopback front end.
struct LoopbackLimits {
  // The request line and the headers together.
  size_t maxHead = 16 * 1024;
  // A call's body: the largest honest call, a delete of 500 paths, is far below it.
  size_t maxBody = 1024 * 1024;
  // From the connection (or the first byte of a later request) to the end of the headers.
  std::chrono::milliseconds headTimeout = std::chrono::seconds(10);
  // For the body once the headers are in, and for writing one line of the event stream.
  std::chrono::milliseconds bodyTimeout = std::chrono::seconds(30);
  // For writing one reply: the page's largest asset is taken in far less on 127.0.0.1.
  std::chrono::milliseconds writeTimeout = std::chrono::seconds(10);
  // A kept-alive connection with no request; the event stream is exempt.
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
  // Open connections. A newcomer past them takes the place of a connection that never
  // carried the token; when every one has (or streams), it is answered 503.
  size_t maxConnections = 64;
  // Open connections that never carried the token, the newcomer among them: past these it
  // takes the place of one of them, whatever that one is doing.
  size_t maxUntrusted = 16;
};

inline constexpr const char* kTokenHeader = "X-Velundra-Token";
inline constexpr const char* kLaunchHeader = "X-Velundra-Launch";
inline constexpr const char* kNonceHeader = "X-Velundra-Nonce";

struct LoopbackReply {
  int status = 200;
  std::string contentType;  // none when empty
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// One event stream: lines written to one connection, from any thread.
class LoopbackStream {
 public:
  virtual ~LoopbackStream() = default;
  virtual void send(std::string text) = 0;
  // Ends the stream; the connection closes.
  virtual void end() = 0;
};

struct LoopbackHandlers {
  // A GET outside /__velundra/ but the stream: the asset, or none (404). On the server's loop.
  std::function<std::optional<LoopbackReply>(const std::string& path)> page;
  // A call with the token: answer through `respond`, once, from any thread.
  std::function<void(std::string body, std::function<void(LoopbackReply)> respond)> invoke;
  // A new event stream with the token.
  std::function<void(std::shared_ptr<LoopbackStream>)> stream;
  // The session endpoint with the token: method "GET", "PUT" (with the body) or "DELETE";
  // answer through `respond`, once, from any thread.
  std::function<void(std::string method, std::string body, std::function<void(LoopbackReply)> respond)> session;
};

class LoopbackServer {
 public:
  // `token` authorises calls and the stream; `launchSecret` may be traded for it once.
  LoopbackServer(std::string token, std::string launchSecret, LoopbackHandlers handlers,
                 LoopbackLimits limits = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Listens on 127.0.0.1 (port 0: any free one); the port, or -1.
  int bind(int port);
  // Serves on the calling thread until stop().
  void run();
  // From any thread: closes the port and every connection; run() returns. The server is
  // destroyed only once run() has returned.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velundra
