// The asynchronous HTTP client over WinHTTP: each exchange runs on a thread of its own and
// hands its outcome to the callback there. Closing the client cancels what still runs.
#include <list>
#include <mutex>
#include <thread>

#include "net/http_async.hpp"
#include "net/winhttp/exchange.hpp"

namespace velundra {

struct AsyncHttpClient::Impl {
  struct Running {
    http::winhttp::Exchange exchange;
    std::thread thread;
    bool finished = false;
  };
  std::string userAgent;
  std::mutex mu;
  bool stopping = false;
  std::list<Running> running;

  // Joins the threads of the exchanges that have ended.
  void reap() {
    std::list<Running> done;
    {
      std::lock_guard lock(mu);
      for (auto it = running.begin(); it != running.end();) {
        auto next = std::next(it);
        if (it->finished) done.splice(done.end(), running, it);
        it = next;
      }
    }
    for (auto& r : done) r.thread.join();
  }
};

namespace {

HttpResponse response_of(const http::winhttp::Outcome& out, bool cancelled) {
  HttpResponse r;
  if (!out.headDone) {
    r.failure = !cancelled && out.failure && out.failure->kind == http::FailureKind::TimedOut
                    ? HttpResponse::Failure::Timeout
                    : HttpResponse::Failure::Send;
    if (out.failure && !cancelled) {
      r.kind = out.failure->kind;
      r.detail = out.failure->description;
    } else {
      r.detail = "the client closed before the exchange ended";
    }
    return r;
  }
  r.status = out.status;
  if (out.status < 200 || out.status > 299) return r;
  if (out.bodyFailed) {
    r.failure = HttpResponse::Failure::Body;
    return r;
  }
  r.body = out.body;
  return r;
}

}  // namespace

AsyncHttpClient::AsyncHttpClient(std::string userAgent) : impl_(std::make_unique<Impl>()) {
  impl_->userAgent = std::move(userAgent);
}

AsyncHttpClient::~AsyncHttpClient() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    for (auto& r : impl_->running) r.exchange.cancel();
  }
  for (auto& r : impl_->running) r.thread.join();
}

const std::string& AsyncHttpClient::user_agent() const { return impl_->userAgent; }

void AsyncHttpClient::start(HttpRequest request, std::function<void(HttpResponse)> done) {
  impl_->reap();
  std::lock_guard lock(impl_->mu);
  if (impl_->stopping) {
    HttpResponse closing;
    closing.failure = HttpResponse::Failure::Send;
    closing.detail = "the client is closing";
    done(std::move(closing));
    return;
  }
  Impl::Running& slot = impl_->running.emplace_back();
  slot.thread = std::thread([impl = impl_.get(), &slot, request = std::move(request), done = std::move(done)] {
    http::Request req;
    req.method = "POST";
    req.url = request.url;
    req.userAgent = impl->userAgent;
    req.headers = request.headers;
    req.body = request.body;
    const auto now = http::winhttp::SteadyClock::now();
    const auto whole = std::chrono::milliseconds(std::min<uint64_t>(request.timeoutMs, 86400000));
    http::winhttp::Budget budget;
    budget.headDeadline = now + whole;
    budget.overall = now + whole;
    budget.body = whole;
    budget.maxBodyBytes = request.maxBodyBytes;
    budget.bodyOnlyFor2xx = true;
    const http::winhttp::Outcome out = slot.exchange.run(req, budget);
    bool cancelled = false;
    {
      std::lock_guard stopLock(impl->mu);
      cancelled = impl->stopping;
    }
    done(response_of(out, cancelled));
    std::lock_guard doneLock(impl->mu);
    slot.finished = true;
  });
}

}  // namespace velundra
