// The blocking HTTP client over libcurl.
#include "net/curl/setup.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>


namespace velundra::http {
namespace {

using SteadyClock = std::chrono::steady_clock;

// What the callbacks of one transfer see.
struct Transfer {
  // Used by on_header to read the response code from libcurl.
  CURL* handle = nullptr;
  // When false, the transfer ends as soon as a final head arrives.
  bool readBody = true;
  size_t maxBodyBytes = SIZE_MAX;
  bool tooLarge = false;
  std::string body;
  bool headDone = false;
  bool stoppedAfterHead = false;
  // When the final head arrived; the body's time limit is counted from here.
  SteadyClock::time_point headDoneAt;
};

// Acts only on the blank line that ends a head. Returning 0 makes libcurl abort with a write
// error, and perform checks stoppedAfterHead first, so that abort is not reported as a failure.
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
  // For example, with a limit of 1000 bytes, 900 held and 200 arriving, the transfer stops and
  // perform marks the body as too large.
  if (t->body.size() + size * count > t->maxBodyBytes) {
    t->tooLarge = true;
    return 0;  // ends the transfer here
  }
  t->body.append(data, size * count);
  return size * count;
}

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// The global initialisation comes before the first curl_easy_init; this fails only when libcurl
// returns no handle.
Result<EasyHandle, std::string> new_easy_handle() {
  global_init_once();
  CURL* h = curl_easy_init();
  if (!h) return fail(std::string("the HTTP client could not be created"));
  return EasyHandle(h);
}

// The User-Agent and every header value are checked first, so a refused request sets no options on
// the handle. The caller must keep the returned list alive for the whole transfer, since libcurl
// keeps only a pointer to it.
Result<HeaderList, TransportFailure> prepare(CURL* h, const Request& request, char* errorBuffer) {
  const auto refuse = [](const std::string& name) {
    return fail(TransportFailure{FailureKind::Refused, "invalid value for the HTTP header " + name});
  };
  if (!header_value_allowed(request.userAgent)) return refuse("User-Agent");
  HeaderList list;
  const auto add = [&list](const std::string& line) {
    // On a null return the line is dropped and the list is kept as it was; otherwise the owner
    // takes the returned head without freeing the old pointer, which is part of the same list.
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

  // Cleared here so that transport_failure can tell whether libcurl wrote a message.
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
    // A POST without a body is sent with length zero. The size is set before
    // CURLOPT_COPYPOSTFIELDS, which copies that many bytes, so the temporary empty string need not
    // outlive the call.
    const std::string& body = request.body ? *request.body : std::string();
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // Any method other than POST and GET is sent as a custom verb.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  return list;
}

// The description prefers libcurl's own error-buffer text over the generic text for the code. The
// code picks the kind, and a refused tunnel overrides it after the switch.
TransportFailure transport_failure(CURL* handle, CURLcode code, const char* errorBuffer) {
  TransportFailure f;
  f.description = errorBuffer && errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
  long connectStatus = 0;
  // With a null handle the connect code stays 0, so the kind comes from the code alone.
  if (handle) curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      f.kind = FailureKind::TimedOut;
      break;
    case CURLE_COULDNT_CONNECT:
      f.kind = FailureKind::Connect;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      f.kind = FailureKind::Resolve;
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      f.kind = FailureKind::Proxy;
      break;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      f.kind = FailureKind::Closed;
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      f.kind = FailureKind::Certificate;
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_USE_SSL_FAILED:
      f.kind = FailureKind::Tls;
      break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      f.kind = FailureKind::Address;
      break;
    default:
      f.kind = FailureKind::Other;
  }
  // A proxy that answered its tunnel request with a refusal: libcurl reports the broken
  // exchange, but the proxy is what failed.
  if (connectStatus != 0 && (connectStatus < 200 || connectStatus > 299)) f.kind = FailureKind::Proxy;
  return f;
}

// Drives one handle through a private multi handle so that the head and the body get separate
// deadlines. A transport failure is returned only when no final head arrived; after a head, any
// problem is reported in the reply's flags beside its status.
Result<Reply, TransportFailure> perform(const Request& request, const Limits& limits) {
  auto easy = new_easy_handle();
  if (!easy.ok()) return fail(TransportFailure{FailureKind::Setup, std::move(easy).error()});
  CURL* h = easy->get();
  // Left uninitialised here; prepare writes its first byte before libcurl can use it.
  char errorBuffer[CURL_ERROR_SIZE];
  VL_TRY(HeaderList headers, prepare(h, request, errorBuffer));
  Transfer t;
  t.handle = h;
  t.readBody = request.readBody;
  t.maxBodyBytes = request.maxBodyBytes;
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
    // For example, with a 10 s head limit, a head arriving at 3 s and a 30 s body limit, the
    // deadline is 10 s until the head arrives and 33 s after that.
    const auto deadline = t.headDone ? t.headDoneAt + limits.body : start + limits.head;
    const auto now = SteadyClock::now();
    if (now >= deadline) {
      timedOut = true;
      break;
    }
    // One millisecond is added so the wait reaches the deadline rather than waking just before it;
    // the 1000 ms cap makes the loop check again at least once a second.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(left, 1000)), nullptr);
  }
  CURLcode result = CURLE_OK;
  int queued = 0;
  // The result of the DONE message is kept; with one handle there is at most one such message.
  while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
    if (msg->msg == CURLMSG_DONE) result = msg->data.result;
  }
  curl_multi_remove_handle(multi, h);
  curl_multi_cleanup(multi);

  Reply reply;
  // The status is read even after a failure; it stays 0 when no response code was received.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  // Stopping after the head was requested, so the abort it caused is not a failure; the body stays
  // empty.
  if (t.stoppedAfterHead) return reply;
  if (!t.headDone) {
    // Reported in this order of precedence: a failure of the multi handle, the head timeout,
    // libcurl's error, and last a transfer that ended without a reply.
    if (driveFailure) return fail(std::move(*driveFailure));
    if (timedOut) {
      return fail(TransportFailure{FailureKind::TimedOut,
                                   "operation timed out after " + std::to_string(limits.head.count()) + " ms"});
    }
    if (result != CURLE_OK) return fail(transport_failure(h, result, errorBuffer));
    return fail(TransportFailure{FailureKind::Closed, "the transfer ended without a reply"});
  }
  // Checked first because the abort caused by an overflow also leaves a result that is not
  // CURLE_OK.
  if (t.tooLarge) {
    reply.bodyFailed = true;
    reply.bodyTooLarge = true;
  } else if (timedOut || driveFailure || result != CURLE_OK) {
    reply.bodyFailed = true;
  } else {
    reply.body = std::move(t.body);
  }
  return reply;
}

}  // namespace velundra::http
