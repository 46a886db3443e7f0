// The network layer: the blocking and the asynchronous HTTP client and the request settings
// they share. It knows no service and no area; the callers own the addresses and replies.
//
// One blocking HTTP exchange, and the settings every request of the program shares:
// proxies from the standard proxy variables (on Windows, with none set, the proxy of the
// system's settings), no redirects, no "Expect: 100-continue", only http and https, and
// header values that cannot split a header. Linux builds stand on libcurl (net/curl/),
// Windows builds on WinHTTP (net/winhttp/).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace velundra::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::string userAgent;
  std::vector<Header> headers;
  // A POST without a body sends none, and no content type either.
  std::optional<std::string> body;
  // False: the exchange ends as soon as the reply's head is in; the body is not read.
  bool readBody = true;
  // A longer body is not read on: the reply then counts as bodyTooLarge.
  size_t maxBodyBytes = 16u << 20;
};

// Two separate limits: connecting, sending and receiving the head; then reading the body.
struct Limits {
  std::chrono::milliseconds head{15000};
  std::chrono::milliseconds body{15000};
};

struct Reply {
  long status = 0;
  std::string body;         // the raw bytes of the body
  bool bodyFailed = false;  // reading the body broke off (its limit, a lost connection); body is then empty
  bool bodyTooLarge = false;  // the body went past the request's maxBodyBytes; body is then empty too
};

// What kind of failure ended a request before the reply's head, as the user is told it.
enum class FailureKind {
  TimedOut,     // a time limit ran out
  Connect,      // no connection to the server
  Resolve,      // the server's name could not be looked up
  Closed,       // the server hung up: the connection closed or broke before a reply
  Certificate,  // the server's certificate did not pass the check
  Tls,          // the encrypted connection could not be set up
  Proxy,        // the proxy could not be reached, refused the request or cannot be used
  Address,      // the address cannot be used (malformed, or neither http nor https)
  Refused,      // a header value that cannot be sent: nothing was sent
  Setup,        // the HTTP client itself could not be made: nothing was sent
  Other,
};

// A request that could not be completed up to the reply's head.
struct TransportFailure {
  FailureKind kind = FailureKind::Other;
  // The HTTP client's own words, for the detail of an error; never shown as its message.
  std::string description;
};

// The kind of a failure in the user's words, such as "连接超时" or "服务器中途断开了连接".
std::string_view failure_words(FailureKind kind);

// True when the text may stand in a header value: no CR, LF, other byte below 0x20 but
// tab, and no DEL.
bool header_value_allowed(std::string_view value);

// The proxy for an address from HTTP_PROXY or HTTPS_PROXY by its scheme, else ALL_PROXY;
// empty for none. Empty variables count as unset.
std::string proxy_for(std::string_view url);
// NO_PROXY as it is set, or empty.
std::string no_proxy();

// Runs one exchange within the limits.
Result<Reply, TransportFailure> perform(const Request& request, const Limits& limits);

// The reason phrase the HTTP standard registers for a status, or none.
std::optional<std::string_view> reason_phrase(long status);

}  // namespace velundra::http
