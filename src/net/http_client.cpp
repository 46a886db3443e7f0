#include "net/http_client.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "platform/platform.hpp"

namespace velundra::http {
namespace {

std::string env_value(const char* name) {
  auto v = platform::env().get(name);
  return v ? *v : std::string();
}

}  // namespace

bool header_value_allowed(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

std::string proxy_for(std::string_view url) {
  const size_t colon = url.find("://");
  const std::string scheme = colon == std::string_view::npos ? std::string() : ascii_lower(url.substr(0, colon));
  std::string proxy;
  if (scheme == "http") proxy = env_value("HTTP_PROXY");
  if (scheme == "https") proxy = env_value("HTTPS_PROXY");
  if (proxy.empty()) proxy = env_value("ALL_PROXY");
  return proxy;
}

std::string no_proxy() { return env_value("NO_PROXY"); }

std::string_view failure_words(FailureKind kind) {
  switch (kind) {
    case FailureKind::TimedOut:
      return "连接超时";
    case FailureKind::Connect:
      return "连不上服务器";
    case FailureKind::Resolve:
      return "找不到服务器（网址没能解析出来）";
    case FailureKind::Closed:
      return "服务器中途断开了连接";
    case FailureKind::Certificate:
      return "服务器的安全证书没有通过检查";
    case FailureKind::Tls:
      return "和服务器的加密连接没能建立";
    case FailureKind::Proxy:
      return "代理服务器连不上或用不了";
    case FailureKind::Address:
      return "服务器地址写得不对";
    case FailureKind::Refused:
      return "请求里有不能发送的字符，没有发出去";
    case FailureKind::Setup:
      return "无法初始化网络";
    case FailureKind::Other:
      break;
  }
  return "网络出了问题";
}

std::optional<std::string_view> reason_phrase(long status) {
  struct Entry {
    long status;
    std::string_view phrase;
  };
  // The HTTP status code registry.
  static constexpr Entry kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const Entry& e : kPhrases) {
    if (e.status == status) return e.phrase;
  }
  return std::nullopt;
}

}  // namespace velundra::http
