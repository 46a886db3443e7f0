#include "net/http_client.hpp"

#include <algorithm>
#include <mutex>

#include "base/text.hpp"
#include "platform/platform.hpp"

namespace velundra::http {
namespace {

using SteadyClock = std::chrono::steady_clock;

// What the callbacks of one transfer see.
struct Transfer {
  CURL* handle = nullptr;
  bool readBody = true;
  std::string body;
  bool headDone = false;
  bool stoppedAfterHead = false;
  SteadyClock::time_point headDoneAt;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  const std::string_view line(data, len);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    // An interim 1xx head is followed by the final one.
    if (status >= 200) {
      t->headDone = true;
      t->headDoneAt = SteadyClock::now();
      if (!t->readBody) {
        t->stoppedAfterHead = true;
        return 0;  // ends the transfer here
      }
    }
  }
  return len;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->body.append(data, size * count);
  return size * count;
}

std::string env_value(const char* name) {
  auto v = platform::env().get(name);
  return v ? *v : std::string();
}

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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

Result<EasyHandle, std::string> new_easy_handle() {
  global_init_once();
  CURL* h = curl_easy_init();
  if (!h) return fail(std::string("the HTTP client could not be created"));
  return EasyHandle(h);
}

Result<HeaderList, TransportFailure> prepare(CURL* h, const Request& request, char* errorBuffer) {
  const auto refuse = [](const std::string& name) {
    return fail(TransportFailure{FailureKind::Other, "invalid value for the HTTP header " + name});
  };
  if (!header_value_allowed(request.userAgent)) return refuse("User-Agent");
  HeaderList list;
  const auto add = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next) {
      (void)list.release();
      list.reset(next);
    }
  };
  for (const Header& header : request.headers) {
    if (!header_value_allowed(header.value)) return refuse(header.name);
    add(header.name + ": " + header.value);
  }
  // Both left to libcurl would differ from a plain request: a 100-continue round trip
  // before larger bodies, and a form content type on a POST without a body.
  add("Expect:");
  const bool post = request.method == "POST";
  if (post && !request.body) add("Content-Type:");

  errorBuffer[0] = '\0';
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.c_str());
  // Set always, so that libcurl reads no proxy variable of its own.
  const std::string proxy = proxy_for(request.url);
  const std::string noProxy = no_proxy();
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, noProxy.c_str());
  if (post) {
    const std::string& body = request.body ? *request.body : std::string();
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  return list;
}

TransportFailure transport_failure(CURLcode code, const char* errorBuffer) {
  TransportFailure f;
  f.description = errorBuffer && errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      f.kind = FailureKind::TimedOut;
      break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      f.kind = FailureKind::Connect;
      break;
    default:
      f.kind = FailureKind::Other;
  }
  return f;
}

Result<Reply, TransportFailure> perform(CURL* h, const Request& request, const Limits& limits) {
  char errorBuffer[CURL_ERROR_SIZE];
  VL_TRY(HeaderList headers, prepare(h, request, errorBuffer));
  Transfer t;
  t.handle = h;
  t.readBody = request.readBody;
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  CURLM* multi = curl_multi_init();
  if (!multi) return fail(TransportFailure{FailureKind::Other, curl_easy_strerror(CURLE_OUT_OF_MEMORY)});
  curl_multi_add_handle(multi, h);
  // The multi interface lets the two limits be kept exactly: the head's from the start,
  // the body's from the moment the head is in.
  const auto start = SteadyClock::now();
  bool timedOut = false;
  std::optional<TransportFailure> driveFailure;
  for (;;) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      driveFailure = TransportFailure{FailureKind::Other, curl_multi_strerror(mc)};
      break;
    }
    if (running == 0) break;
    const auto deadline = t.headDone ? t.headDoneAt + limits.body : start + limits.head;
    const auto now = SteadyClock::now();
    if (now >= deadline) {
      timedOut = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(left, 1000)), nullptr);
  }
  CURLcode result = CURLE_OK;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
    if (msg->msg == CURLMSG_DONE) result = msg->data.result;
  }
  curl_multi_remove_handle(multi, h);
  curl_multi_cleanup(multi);

  Reply reply;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  if (t.stoppedAfterHead) return reply;
  if (!t.headDone) {
    if (driveFailure) return fail(std::move(*driveFailure));
    if (timedOut) {
      return fail(TransportFailure{FailureKind::TimedOut,
                                   "operation timed out after " + std::to_string(limits.head.count()) + " ms"});
    }
    if (result != CURLE_OK) return fail(transport_failure(result, errorBuffer));
    return fail(TransportFailure{FailureKind::Other, "the transfer ended without a reply"});
  }
  if (timedOut || driveFailure || result != CURLE_OK) {
    reply.bodyFailed = true;
  } else {
    reply.body = std::move(t.body);
  }
  return reply;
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
