// The asynchronous HTTP client over one libcurl multi handle.
#include "net/http_async.hpp"

#include <algorithm>
#include <charconv>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "net/curl/setup.hpp"

namespace velundra {
namespace {

// The state of one request, used by its callbacks on the worker thread and by outcome_of; it owns
// its easy handle and frees it when destroyed.
struct Transfer {
  HttpRequest request;
  std::function<void(HttpResponse)> done;
  CURL* easy = nullptr;
  http::HeaderList headers;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  // Overwritten by every status line, so an interim 100 head is replaced by the final head's
  // status.
  long status = 0;         // of the header block being read
  bool headDone = false;   // a final (non-1xx) head has arrived
  bool tooLarge = false;
  std::string body;
  // Why the request was never started, when it was not.
  std::optional<http::TransportFailure> refused;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
  }
};

bool is_2xx(long status) { return status >= 200 && status <= 299; }

// Parses the digits after the first space of each "HTTP/" line, e.g. "HTTP/1.1 404 Not Found"
// gives 404, and leaves 0 when none can be read. A blank line ends a head, which counts as final
// only at status 200 or above.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    const size_t space = line.find(' ');
    long status = 0;
    if (space != std::string_view::npos) {
      const char* first = line.data() + space + 1;
      std::from_chars(first, line.data() + line.size(), status);
    }
    t->status = status;
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    if (t->status >= 200) {
      t->headDone = true;
      // The body of an error status is never read.
      if (!is_2xx(t->status)) return 0;
    }
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Body bytes that come before a final 2xx head are refused, which aborts the transfer.
  if (!t->headDone || !is_2xx(t->status)) return 0;
  // For example, with a limit of 1000 bytes, 900 already held and a 200-byte chunk arriving, the
  // sum 1100 is over the limit, so the transfer stops and outcome_of reports a body failure.
  if (t->body.size() + n > t->request.maxBodyBytes) {
    t->tooLarge = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

// With a final head, a non-2xx status is returned alone, a 2xx with a libcurl error or an overflow
// is a body failure, and otherwise the body is returned. Without one, the status becomes 0 and the
// failure comes from `refused` or from the libcurl code, reported as Timeout or Send.
HttpResponse outcome_of(Transfer& t, CURLcode code) {
  HttpResponse r;
  r.status = t.status;
  if (t.headDone) {
    if (!is_2xx(t.status)) return r;
    if (code != CURLE_OK || t.tooLarge) {
      r.failure = HttpResponse::Failure::Body;
      return r;
    }
    r.body = std::move(t.body);
    return r;
  }
  r.status = 0;
  const http::TransportFailure f = t.refused ? *t.refused : http::transport_failure(t.easy, code, t.errorBuffer);
  r.failure = f.kind == http::FailureKind::TimedOut ? HttpResponse::Failure::Timeout : HttpResponse::Failure::Send;
  r.kind = f.kind;
  r.detail = f.description;
  return r;
}

}  // namespace

// `incoming` and `stopping` are shared with callers and only touched under `mu`; `running` and the
// transfers in it are used only by the worker thread.
struct AsyncHttpClient::Impl {
  std::string userAgent;
  CURLM* multi = nullptr;
  std::mutex mu;
  std::deque<std::unique_ptr<Transfer>> incoming;
  bool stopping = false;
  std::map<CURL*, std::unique_ptr<Transfer>> running;
  std::thread thread;

  // Runs on the worker thread. Each path that does not reach the multi handle calls finish at
  // once, so the caller still gets its reply.
  void add(std::unique_ptr<Transfer> t) {
    auto handle = http::new_easy_handle();
    if (!handle.ok()) {
      t->refused = http::TransportFailure{http::FailureKind::Setup, handle.error()};
      finish(*t, CURLE_FAILED_INIT);
      return;
    }
    CURL* e = handle->release();
    t->easy = e;
    http::Request req;
    req.method = "POST";
    req.url = t->request.url;
    req.userAgent = userAgent;
    req.headers = t->request.headers;
    req.body = t->request.body;
    auto prepared = http::prepare(e, req, t->errorBuffer);
    if (!prepared.ok()) {
      t->refused = prepared.error();
      finish(*t, CURLE_BAD_FUNCTION_ARGUMENT);
      return;
    }
    t->headers = std::move(prepared).value();
    // The timeout is capped at 86,400,000 ms so the cast to long cannot overflow.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::min<uint64_t>(t->request.timeoutMs, 86400000)));
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    // The callbacks get the raw pointer; it stays valid after the unique_ptr is moved into
    // `running`, since moving the pointer does not move the Transfer.
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    if (curl_multi_add_handle(multi, e) != CURLM_OK) {
      t->refused = http::TransportFailure{http::FailureKind::Setup, "the transfer could not be started"};
      finish(*t, CURLE_FAILED_INIT);
      return;
    }
    running.emplace(e, std::move(t));
  }

  // The callback is moved out before it is called, so the Transfer no longer holds it once the
  // reply is delivered.
  static void finish(Transfer& t, CURLcode code) {
    HttpResponse r = outcome_of(t, code);
    auto done = std::move(t.done);
    done(std::move(r));
  }

  // On each pass it takes the queued transfers and the stop flag under the lock, starts those
  // transfers, drives libcurl, finishes the completed exchanges, and then waits up to one second
  // or until it is woken.
  void loop() {
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> fresh;
      bool stop = false;
      {
        std::lock_guard lock(mu);
        fresh.swap(incoming);
        stop = stopping;
      }
      // Queued transfers are added before the stop check, so a request that start accepted before
      // the stop still gets its reply in the shutdown loop below.
      for (auto& t : fresh) add(std::move(t));
      if (stop) break;
      int active = 0;
      curl_multi_perform(multi, &active);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* e = msg->easy_handle;
        const CURLcode code = msg->data.result;
        curl_multi_remove_handle(multi, e);
        auto it = running.find(e);
        if (it == running.end()) continue;
        std::unique_ptr<Transfer> t = std::move(it->second);
        running.erase(it);
        finish(*t, code);
      }
      // curl_multi_wakeup from start or from the destructor cuts this wait short.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Shutting down: every exchange still open ends as not sent.
    for (auto& [e, t] : running) {
      curl_multi_remove_handle(multi, e);
      // Clearing headDone sends outcome_of down the not-sent branch, even for an exchange whose
      // head had already arrived.
      t->headDone = false;
      t->refused = http::TransportFailure{http::FailureKind::Other, "the client closed before the exchange ended"};
      finish(*t, CURLE_ABORTED_BY_CALLBACK);
    }
    running.clear();
  }
};

AsyncHttpClient::AsyncHttpClient(std::string userAgent) : impl_(std::make_unique<Impl>()) {
  (void)http::new_easy_handle();  // libcurl is initialised before the multi handle
  impl_->userAgent = std::move(userAgent);
  impl_->multi = curl_multi_init();
  // The worker holds a raw Impl pointer; the destructor joins the thread before impl_ is freed.
  impl_->thread = std::thread([impl = impl_.get()] { impl->loop(); });
}

// The stop flag is set under the lock and the poll is woken; the multi handle is cleaned up only
// after the thread has ended.
AsyncHttpClient::~AsyncHttpClient() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  curl_multi_wakeup(impl_->multi);
  impl_->thread.join();
  curl_multi_cleanup(impl_->multi);
}

const std::string& AsyncHttpClient::user_agent() const { return impl_->userAgent; }

// May be called from any thread. When the client is closing, the callback runs on the calling
// thread before start returns; otherwise it runs later on the worker thread.
void AsyncHttpClient::start(HttpRequest request, std::function<void(HttpResponse)> done) {
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  t->done = std::move(done);
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->stopping) {
      impl_->incoming.push_back(std::move(t));
      t = nullptr;
    }
  }
  if (t) {
    t->refused = http::TransportFailure{http::FailureKind::Other, "the client is closing"};
    Impl::finish(*t, CURLE_ABORTED_BY_CALLBACK);
    return;
  }
  curl_multi_wakeup(impl_->multi);
}

}  // namespace velundra
