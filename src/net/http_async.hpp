// The asynchronous HTTP client of the program: its exchanges run on a thread of its own
// (one libcurl multi handle on Linux, WinHTTP on Windows). A command task awaits an
// exchange; the finished exchange is handed back to the task's own executor. Each request gets the settings every request of the
// program shares (http::prepare): no redirects, proxies from the standard variables, and
// no header value that could split a header.
#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/async_handoff.hpp"
#include "net/http_client.hpp"

namespace velundra {

struct HttpRequest {
  std::string url;
  std::vector<http::Header> headers;
  std::string body;                  // sent as the POST body
  uint64_t timeoutMs = 20000;        // for the whole exchange, head and body
  size_t maxBodyBytes = 16u << 20;   // a longer body fails as unreadable
};

struct HttpResponse {
  enum class Failure {
    None,     // a head arrived; `status` holds it and, for 2xx, `body` the whole body
    Timeout,  // the time ran out before a head arrived
    Send,     // address, name lookup, connection, TLS, a connection closed before the head, or a
              // header value refused before anything was sent
    Body,     // a 2xx head arrived but the body could not be read in full (time, size, closed)
  };
  Failure failure = Failure::None;
  // For Timeout and Send: what kind of failure it was, and the HTTP client's own words.
  http::FailureKind kind = http::FailureKind::Other;
  std::string detail;
  long status = 0;
  std::string body;  // read only for a status from 200 to 299
};

class AsyncHttpClient {
 public:
  explicit AsyncHttpClient(std::string userAgent);
  ~AsyncHttpClient();
  AsyncHttpClient(const AsyncHttpClient&) = delete;
  AsyncHttpClient& operator=(const AsyncHttpClient&) = delete;

  const std::string& user_agent() const;

  // Sends a POST and awaits its outcome; never throws for a failed exchange.
  asio::awaitable<HttpResponse> post(HttpRequest request) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(HttpResponse)>(
        [this](auto handler, HttpRequest req) { start(std::move(req), hand_back<HttpResponse>(std::move(handler))); },
        asio::use_awaitable, std::move(request));
  }

  // The same exchange with a plain callback, called once on the client's thread.
  void start(HttpRequest request, std::function<void(HttpResponse)> done);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velundra
