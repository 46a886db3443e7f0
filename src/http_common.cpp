/*
 * Shared libcurl setup: a once-per-process global initialisation, a test for header values, and
 * the choice of a proxy from the environment, which apply_common_options sets on an easy handle
 * together with the fixed options every client uses.
 */
#include "http_common.hpp"

#include <mutex>

#include "platform/platform.hpp"
#include "text.hpp"

namespace velundra {
namespace {

// The upper-case name is tried first; a blank value counts as unset, so HTTPS_PROXY holding only
// spaces falls through to https_proxy. The value is returned trimmed, and empty when neither is
// set.
std::string env_value(const char* upper, const char* lower) {
  auto& env = platform::env();
  for (const char* name : {upper, lower}) {
    if (auto v = env.get(name); v && !is_blank(*v)) return trim(*v);
  }
  return {};
}

}  // namespace

void ensure_curl_global() {
  static std::once_flag once;
  // call_once runs the initialisation once even when several threads arrive here together.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_header_safe(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

ProxyChoice proxy_for_url(const std::string& url) {
  ProxyChoice choice;
  const std::string lower = ascii_lower(url);
  if (lower.starts_with("https://")) {
    choice.proxy = env_value("HTTPS_PROXY", "https_proxy");
  } else if (lower.starts_with("http://")) {
    choice.proxy = env_value("HTTP_PROXY", "http_proxy");
  }
  if (choice.proxy.empty()) choice.proxy = env_value("ALL_PROXY", "all_proxy");
  choice.noProxy = env_value("NO_PROXY", "no_proxy");
  return choice;
}

void apply_common_options(CURL* easy, const std::string& url, const std::string& userAgent) {
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // An empty proxy text turns off libcurl's own reading of the environment, which skips
  // the upper-case HTTP_PROXY.
  const ProxyChoice proxy = proxy_for_url(url);
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.proxy.c_str());
  // The no-proxy list is set only when the environment gives one.
  if (!proxy.noProxy.empty()) curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy.noProxy.c_str());
}

}  // namespace velundra
