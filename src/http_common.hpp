// What every HTTP client of the program sets the same way on a libcurl handle: the proxy
// from the standard variables, no redirects, http and https only, no signals; and the test
// that keeps a header value from carrying a line break or another control character.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace velundra {

// Initialises libcurl once for the process.
void ensure_curl_global();

// True when the value may be put into a header: no byte below 0x20 but tab, and no 0x7F.
bool is_header_safe(std::string_view value);

// The proxy for an address from HTTP_PROXY / HTTPS_PROXY (by the address' scheme), else
// ALL_PROXY, each upper case first, then lower case; NO_PROXY / no_proxy lists the hosts
// reached directly. Empty when no proxy is set.
struct ProxyChoice {
  std::string proxy;
  std::string noProxy;
};
ProxyChoice proxy_for_url(const std::string& url);

// Applies the shared options to an easy handle: user agent, proxy, no redirects,
// http/https only, no signals, no "Expect: 100-continue" (the caller adds "Expect:" to its
// header list).
void apply_common_options(CURL* easy, const std::string& url, const std::string& userAgent);

}  // namespace velundra
