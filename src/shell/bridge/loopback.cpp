// The loopback bridge: the page and the command channel over HTTP on 127.0.0.1, for
// browser tests. Every request must name this server in its Host header; every call and
// the event stream need the random token of this launch, which is printed at start.
//
//   GET  /...                   the embedded assets (the entry page for unknown paths)
//   GET  /__velundra/stream     replies and events, one JSON message per line
//   POST /__velundra/invoke     one call {id, name, args}
#ifdef _WIN32
#include <windows.h>
#else
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "base/random.hpp"
#include "base/text.hpp"
#include "commands.hpp"
#include "shell/channel.hpp"
#include "shell/frontends.hpp"
#include "shell/main_queue.hpp"

#ifdef _WIN32
// The Windows build has no cpp-httplib server; the same part of its interface on asio.
#include "shell/win32/http_server.hpp"
namespace web = velundra::minihttp;
#else
namespace web = httplib;
#endif

namespace velundra {

std::string random_token_hex(size_t bytes) { return to_hex(random_bytes(bytes)); }

namespace {

constexpr const char* kTokenHeader = "X-Velundra-Token";

class LoopbackShell : public ChannelHost {
 public:
  explicit LoopbackShell(const AppContext& ctx) : ChannelHost(ctx, 4, 16) {}
  ~LoopbackShell() override { stop(); }

  // Starts a new stream; an older one ends.
  uint64_t open_stream() {
    std::lock_guard lock(mu_);
    outbox_.clear();
    cv_.notify_all();
    return ++generation_;
  }
  // Waits a little for messages of the stream `gen`; false once the stream is replaced
  // or the bridge stops.
  bool next(uint64_t gen, std::deque<std::string>& out) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(500),
                 [&] { return !outbox_.empty() || closing_ || gen != generation_; });
    if (closing_ || gen != generation_) return false;
    out.swap(outbox_);
    return true;
  }
  void close_streams() {
    std::lock_guard lock(mu_);
    closing_ = true;
    cv_.notify_all();
  }

 protected:
  void post_to_page(std::string message) override {
    std::lock_guard lock(mu_);
    outbox_.push_back(std::move(message));
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> outbox_;
  uint64_t generation_ = 0;
  bool closing_ = false;
};

// What ends the bridge from outside: SIGINT and SIGTERM on Linux; Ctrl+C, Ctrl+Break and
// a closing console on Windows. The watch starts before any other thread of the bridge, so
// that on Linux only its own thread takes the signals; the action is set once the server
// exists, and cleared before it goes (a signal that came first runs it when it is set).
class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  void set_action(std::function<void()> action) {
    std::lock_guard lock(mu_);
    action_ = std::move(action);
    if (pending_ && action_) action_();
  }
  void clear_action() { set_action(nullptr); }

 private:
  void interrupted() {
    std::lock_guard lock(mu_);
    pending_ = true;
    if (action_) action_();
  }

  std::mutex mu_;
  std::function<void()> action_;
  bool pending_ = false;
#ifdef _WIN32
  static InterruptWatch*& active() {
    static InterruptWatch* w = nullptr;
    return w;
  }
  static BOOL WINAPI on_control(DWORD) {
    if (InterruptWatch* w = active()) w->interrupted();
    return TRUE;
  }
#else
  sigset_t signals_;
  std::atomic<bool> ended_{false};
  std::thread thread_;
#endif
};

#ifdef _WIN32
InterruptWatch::InterruptWatch() {
  active() = this;
  SetConsoleCtrlHandler(on_control, TRUE);
}
InterruptWatch::~InterruptWatch() {
  SetConsoleCtrlHandler(on_control, FALSE);
  active() = nullptr;
}
#else
InterruptWatch::InterruptWatch() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  thread_ = std::thread([this] {
    const timespec wait{0, 200 * 1000 * 1000};
    while (!ended_) {
      if (sigtimedwait(&signals_, nullptr, &wait) > 0) {
        interrupted();
        return;
      }
    }
  });
}
InterruptWatch::~InterruptWatch() {
  ended_ = true;
  thread_.join();
}
#endif

}  // namespace

int run_loopback_bridge(const AppContext& ctx, const ServeOptions& options) {
  InterruptWatch interrupts;
  const std::string token = random_token_hex(32);
  MainQueue mainQueue;
  LoopbackShell shell(ctx);
  setup_app(shell);

  web::Server server;
  const int port = options.port == 0 ? server.bind_to_any_port("127.0.0.1")
                                     : (server.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
  if (port <= 0) {
    std::fprintf(stderr, "failed to start VelundraAI清理软件: cannot listen on 127.0.0.1\n");
    return kFatalExit;
  }
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string origin = "http://" + host;

  server.set_pre_routing_handler([&](const web::Request& req, web::Response& res) {
    if (req.get_header_value("Host") != host) {
      res.status = 421;
      res.set_content("wrong host", "text/plain");
      return web::Server::HandlerResponse::Handled;
    }
    return web::Server::HandlerResponse::Unhandled;
  });
  auto authorized = [&](const web::Request& req, web::Response& res) {
    if (same_secret(req.get_header_value(kTokenHeader), token)) return true;
    res.status = 403;
    res.set_content("token required", "text/plain");
    return false;
  };

  server.Post("/__velundra/invoke", [&](const web::Request& req, web::Response& res) {
    if (!authorized(req, res)) return;
    auto handled = std::make_shared<std::promise<bool>>();
    auto result = handled->get_future();
    mainQueue.post([&shell, handled, body = req.body] { handled->set_value(shell.receive(body)); });
    if (result.get()) {
      res.status = 202;
    } else {
      res.status = 400;
      res.set_content("not a call", "text/plain");
    }
  });
  server.Get("/__velundra/stream", [&](const web::Request& req, web::Response& res) {
    if (!authorized(req, res)) return;
    shell.reset_subscriptions();
    const uint64_t gen = shell.open_stream();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider("application/x-ndjson", [&shell, gen, first = true](size_t, web::DataSink& sink) mutable {
      if (first) {
        first = false;
        return sink.write("\n", 1);
      }
      std::deque<std::string> batch;
      if (!shell.next(gen, batch)) {
        sink.done();
        return true;
      }
      for (auto& m : batch) {
        m += '\n';
        if (!sink.write(m.data(), m.size())) return false;
      }
      return true;
    });
  });
  server.Get(R"(/.*)", [&](const web::Request& req, web::Response& res) {
    auto asset = serve_asset(ctx, req.path);
    if (!asset) {
      res.status = 404;
      return;
    }
    if (asset->csp) res.set_header("Content-Security-Policy", *asset->csp);
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    std::string type = asset->mimeType;
    if (type.rfind("text/", 0) == 0) type += "; charset=utf-8";
    res.set_content(std::move(asset->body), type.c_str());
  });

  interrupts.set_action([&] {
    shell.close_streams();
    server.stop();
  });
  std::thread serverThread([&] {
    server.listen_after_bind();
    shell.close_streams();
    mainQueue.quit();
  });

  std::printf("{\"url\":\"%s/\",\"port\":%d,\"token\":\"%s\"}\n", origin.c_str(), port, token.c_str());
  std::fflush(stdout);

  mainQueue.run_until([] { return false; });
  serverThread.join();
  interrupts.clear_action();
  shell.stop();
  return 0;
}

}  // namespace velundra
