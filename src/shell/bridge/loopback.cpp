// The loopback bridge: the page and the command channel over HTTP on 127.0.0.1, for
// browser tests. Every request must name this server in its Host header; every call and
// the event stream need the random token of this launch, which is printed at start.
//
//   GET  /...                   the embedded assets (the entry page for unknown paths)
//   GET  /__velundra/stream     replies and events, one JSON message per line
//   POST /__velundra/invoke     one call {id, name, args}
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "commands.hpp"
#include "shell/channel.hpp"
#include "shell/frontends.hpp"
#include "shell/main_queue.hpp"

namespace velundra {

std::string random_token_hex(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("no random bytes for the token");
  }
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : raw) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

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

bool same_secret(const std::string& given, const std::string& token) {
  return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

}  // namespace

int run_loopback_bridge(const AppContext& ctx, const ServeOptions& options) {
  // Signals are taken by one thread of their own, so the others never see them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const std::string token = random_token_hex(32);
  MainQueue mainQueue;
  LoopbackShell shell(ctx);
  setup_app(shell);

  httplib::Server server;
  const int port = options.port == 0 ? server.bind_to_any_port("127.0.0.1")
                                     : (server.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
  if (port <= 0) {
    std::fprintf(stderr, "failed to start VelundraAI清理软件: cannot listen on 127.0.0.1\n");
    return kFatalExit;
  }
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string origin = "http://" + host;

  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Host") != host) {
      res.status = 421;
      res.set_content("wrong host", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto authorized = [&](const httplib::Request& req, httplib::Response& res) {
    if (same_secret(req.get_header_value(kTokenHeader), token)) return true;
    res.status = 403;
    res.set_content("token required", "text/plain");
    return false;
  };

  server.Post("/__velundra/invoke", [&](const httplib::Request& req, httplib::Response& res) {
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
  server.Get("/__velundra/stream", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req, res)) return;
    shell.reset_subscriptions();
    const uint64_t gen = shell.open_stream();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider("application/x-ndjson", [&shell, gen, first = true](size_t, httplib::DataSink& sink) mutable {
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
  server.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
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

  std::atomic<bool> ended{false};
  std::thread signalThread([&] {
    const timespec wait{0, 200 * 1000 * 1000};
    while (!ended) {
      if (sigtimedwait(&signals, nullptr, &wait) > 0) {
        shell.close_streams();
        server.stop();
        return;
      }
    }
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
  ended = true;
  signalThread.join();
  shell.stop();
  return 0;
}

}  // namespace velundra
