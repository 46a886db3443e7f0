// The loopback bridge: the page and the command channel over HTTP on 127.0.0.1. It prints
// an address to open in a browser; the address carries, after "#", a secret that the page
// trades once for this launch's token (loopback_server.hpp has the endpoints and bounds).
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <mutex>
#include <thread>

#include "base/random.hpp"
#include "base/text.hpp"
#include "commands.hpp"
#include "app/app_state.hpp"
#include "shell/bridge/loopback_server.hpp"
#include "shell/bridge/served_session.hpp"
#include "shell/channel.hpp"
#include "shell/embedded.hpp"
#include "shell/frontends.hpp"
#include "shell/main_queue.hpp"

namespace velundra {

std::string random_token_hex(size_t bytes) { return to_hex(random_bytes(bytes)); }

namespace {

class LoopbackShell : public ChannelHost {
 public:
  explicit LoopbackShell(const AppContext& ctx) : ChannelHost(ctx, 4, 16) {}
  ~LoopbackShell() override { stop(); }

  // A new stream replaces the older one, which ends, saying so first: to a page, a stream
  // that ends without that line means that the program has gone.
  void open_stream(std::shared_ptr<LoopbackStream> stream) {
    std::lock_guard lock(mu_);
    if (stream_) {
      stream_->send(R"({"ended":"replaced"})");
      stream_->end();
    }
    stream_ = closing_ ? nullptr : std::move(stream);
  }
  void close_streams() {
    std::lock_guard lock(mu_);
    closing_ = true;
    if (stream_) stream_->end();
    stream_.reset();
  }

 protected:
  // A message while no stream is open is dropped: a page that connects anew subscribes anew.
  void post_to_page(std::string message) override {
    std::lock_guard lock(mu_);
    if (stream_) stream_->send(std::move(message));
  }

 private:
  std::mutex mu_;
  std::shared_ptr<LoopbackStream> stream_;
  bool closing_ = false;
};

constexpr const char* kBridgePath = "/__velundra/bridge.js";
constexpr const char* kBridgeMarker = "/*@VELUNDRA_BRIDGE_CONFIG@*/ null";

// The host bridge for a page opened from the printed address: it trades the secret itself.
std::string served_bridge_script() {
  std::string script(host_bridge_script());
  const size_t at = script.find(kBridgeMarker);
  if (at != std::string::npos) script.replace(at, std::strlen(kBridgeMarker), R"({"transport":"loopback"})");
  return script;
}

// The asset for a path, with the host bridge put in front of the entry page's own scripts.
// No other origin may frame the page or load its assets (a page that could load the bridge
// script would learn that the program runs, and on which port).
std::optional<LoopbackReply> page_reply(const AppContext& ctx, const std::string& path, const std::string& bridge) {
  LoopbackReply r;
  r.headers = {{"Cache-Control", "no-store"},
               {"X-Content-Type-Options", "nosniff"},
               {"X-Frame-Options", "DENY"},
               {"Cross-Origin-Resource-Policy", "same-origin"}};
  if (path == kBridgePath) {
    r.contentType = "text/javascript; charset=utf-8";
    r.body = bridge;
    return r;
  }
  auto asset = serve_asset(ctx, path);
  if (!asset) return std::nullopt;
  if (asset->csp) {
    r.headers.emplace_back("Content-Security-Policy", *asset->csp + "; frame-ancestors 'none'");
    const size_t head = asset->body.find("</head>");
    if (head != std::string::npos) asset->body.insert(head, std::string("<script src=\"") + kBridgePath + "\"></script>");
  }
  r.contentType = asset->mimeType;
  if (r.contentType.rfind("text/", 0) == 0) r.contentType += "; charset=utf-8";
  r.body = std::move(asset->body);
  return r;
}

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
  const std::string launchSecret = random_token_hex(16);
  MainQueue mainQueue;
  LoopbackShell shell(ctx);
  setup_app(shell);

  const std::string bridge = served_bridge_script();
  LoopbackHandlers handlers;
  handlers.page = [&](const std::string& path) { return page_reply(ctx, path, bridge); };
  handlers.invoke = [&](std::string body, std::function<void(LoopbackReply)> respond) {
    mainQueue.post([&shell, body = std::move(body), respond = std::move(respond)] {
      LoopbackReply reply;
      reply.status = 202;
      if (!shell.receive(body)) {
        reply.status = 400;
        reply.contentType = "text/plain; charset=utf-8";
        reply.body = "not a call";
      }
      respond(std::move(reply));
    });
  };
  // Off the server's loop and off the main thread: the data protection and the data folder
  // may take a moment, and another program may hold the record's lock for the whole wait.
  handlers.session = served_session_handler(shell.runtime(), shell.state()->dataDir);
  handlers.stream = [&](std::shared_ptr<LoopbackStream> stream) {
    shell.reset_subscriptions();
    shell.open_stream(std::move(stream));
  };

  LoopbackServer server(token, launchSecret, std::move(handlers));
  const int port = server.bind(options.port);
  if (port <= 0) {
    std::fprintf(stderr, "failed to start VelundraAI清理软件: cannot listen on 127.0.0.1\n");
    return kFatalExit;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/#launch=" + launchSecret;

  interrupts.set_action([&] {
    shell.close_streams();
    server.stop();
  });
  std::thread serverThread([&] {
    server.run();
    shell.close_streams();
    mainQueue.quit();
  });

  // The first line for programs, the second for people; neither carries the token.
  std::printf("{\"url\":\"%s\",\"port\":%d}\n", url.c_str(), port);
  std::printf("在浏览器中打开（这个地址只能打开一次）：%s\n", url.c_str());
  std::fflush(stdout);

  mainQueue.run_until([] { return false; });
  serverThread.join();
  interrupts.clear_action();
  shell.stop();
  return 0;
}

}  // namespace velundra
