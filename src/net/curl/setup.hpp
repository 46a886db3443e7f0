// The libcurl side of the HTTP clients: handles, and the shared settings put on each.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "net/http_client.hpp"

namespace velundra::http {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// A fresh handle; the error is libcurl's description of what failed.
Result<EasyHandle, std::string> new_easy_handle();

// Puts the shared settings, the address, the method, the headers and the body on a fresh
// handle. Fails, with nothing sent, when a header value is not allowed. The header list
// must outlive the transfer.
struct CurlSlist {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, CurlSlist>;
Result<HeaderList, TransportFailure> prepare(CURL* handle, const Request& request, char* errorBuffer);

// A transfer's failure in the kinds the program tells apart, with libcurl's words; the
// handle tells a proxy's refusal of a tunnel.
TransportFailure transport_failure(CURL* handle, CURLcode code, const char* errorBuffer);

}  // namespace velundra::http
