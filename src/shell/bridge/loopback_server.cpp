#include "shell/bridge/loopback_server.hpp"

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>

// After asio, which brings in the Windows headers in the order Winsock needs.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#endif

#include "base/digest.hpp"
#include "base/random.hpp"
#include "base/text.hpp"

namespace velundra {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// A refused connection may still be sending: this much of it is read and dropped, for at
// most this long, so that the refusal reaches the peer before the connection closes.
constexpr size_t kLingerBytes = 64 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(1);

// What the proof's HMAC is over, before the page's nonce.
constexpr std::string_view kProofPrefix = "velundra-proof:";

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

// Keeps a socket of the bridge out of the programs the program starts: one that inherited
// the port would hold it (and its callers) after the program has gone.
template <class Socket>
void keep_from_children(Socket& socket) {
#ifdef _WIN32
  // A socket is made inheritable unless asked otherwise (WSA_FLAG_NO_HANDLE_INHERIT).
  const SOCKET handle = socket.native_handle();
  SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
#else
  const int fd = socket.native_handle();
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
#endif
}

LoopbackReply text_reply(int status, std::string text) {
  LoopbackReply r;
  r.status = status;
  r.contentType = "text/plain; charset=utf-8";
  r.body = std::move(text);
  return r;
}

// Where the loop's work is posted from other threads; closed once the loop is gone.
struct Gate {
  std::mutex mu;
  net::io_context* io = nullptr;

  template <class F>
  void post(F&& f) {
    std::lock_guard lock(mu);
    if (io) net::post(*io, std::forward<F>(f));
  }
  void close() {
    std::lock_guard lock(mu);
    io = nullptr;
  }
};

class Connection;

}  // namespace

struct LoopbackServer::Impl {
  Impl(std::string t, std::string s, LoopbackHandlers h, LoopbackLimits l)
      : token(std::move(t)), launchSecret(std::move(s)), handlers(std::move(h)), limits(l) {
    gate->io = &io;
  }
  ~Impl() { gate->close(); }

  void accept();
  void make_room();
  size_t untrusted() const;
  void refuse_busy(tcp::socket socket);
  void shutdown();

  // Declared first, so that it goes last: the connections below hold its sockets.
  net::io_context io;
  tcp::acceptor acceptor{io};
  net::steady_timer retry{io};
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  const std::string token;
  const std::string launchSecret;
  bool launchUsed = false;
  const LoopbackHandlers handlers;
  const LoopbackLimits limits;
  std::string host;  // what the Host header must say
  bool stopping = false;
  // The open connections, on the loop's thread only; each is held here until it closes.
  std::map<Connection*, std::shared_ptr<Connection>> open;
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // The buffer holds at most a head and a little more: a body passes through it in pieces.
  Connection(LoopbackServer::Impl& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)), buffer_(server.limits.maxHead + 4096) {}

  void start() {
    progressed();
    read_head();
  }

  // Whether the server may close it to make room: a connection that has never carried the
  // token (nor traded the launch secret), whatever it is doing: waiting for a request,
  // reading one, or writing a reply that its reader does not take.
  bool evictable() const { return !closed_ && !trusted_ && !streaming_; }
  // When it last got on: opened, a request's head in, a reply written.
  std::chrono::steady_clock::time_point progressed_at() const { return progressedAt_; }

  void close() {
    if (closed_) return;
    closed_ = true;
    auto self = shared_from_this();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
    server_.open.erase(this);
  }

  // Event stream lines, posted from other threads.
  void queue_line(std::string line) {
    if (closed_ || !streaming_ || ending_) return;
    line += '\n';
    outbox_.push_back(std::move(line));
    pump();
  }
  void end_stream() {
    if (closed_ || !streaming_) return;
    ending_ = true;
    pump();
  }

 private:
  const LoopbackLimits& limits() const { return server_.limits; }

  // The next request: a kept-alive connection may wait idle first; its headers then have
  // their own time from the first byte.
  void wait_for_request() {
    progressed();
    if (buffer_.size() > 0) return read_head();
    stream_.expires_after(limits().idleTimeout);
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, size_t n) {
      if (ec) return self->close();
      self->buffer_.commit(n);
      self->read_head();
    });
  }

  void read_head() {
    head_.emplace();
    head_->header_limit(static_cast<std::uint32_t>(limits().maxHead));
    // The body's size is judged below, once the request's right to send one is known.
    // (An empty limit would not do: this Beast compares a length with it as "more".)
    head_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(limits().headTimeout);
    http::async_read_header(stream_, buffer_, *head_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->on_head(ec); });
  }

  void progressed() { progressedAt_ = std::chrono::steady_clock::now(); }

  void on_head(beast::error_code ec) {
    if (ec == http::error::header_limit) return refuse(text_reply(431, "headers too large"));
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::operation_aborted ||
        ec == net::error::eof || ec == net::error::connection_reset)
      return close();
    if (ec) return refuse(text_reply(400, "bad request"));

    const auto& req = head_->get();
    keepAlive_ = req.keep_alive();
    if (view(req[http::field::host]) != server_.host) return refuse(text_reply(421, "wrong host"));

    const std::string_view target = view(req.target());
    const std::string path = percent_decode(target.substr(0, target.find('?')));
    const bool chunked = head_->chunked();
    const auto length = head_->content_length();
    const bool hasBody = chunked || (length && *length > 0);
    const auto method = req.method();
    const bool authorized = same_secret(view(req[kTokenHeader]), server_.token);
    if (authorized) trusted_ = true;
    progressed();

    if (method == http::verb::post && path == "/__velundra/invoke") {
      if (!authorized) return refuse(text_reply(403, "token required"));
      if (length && *length > limits().maxBody) return refuse(text_reply(413, "call too large"));
      return read_body(false);
    }
    if (path == "/__velundra/session") {
      if (!authorized) return refuse(text_reply(403, "token required"));
      if (method == http::verb::put) {
        if (length && *length > limits().maxBody) return refuse(text_reply(413, "session too large"));
        return read_body(true);
      }
      if (hasBody) return refuse(text_reply(400, "unexpected body"));
      if (method == http::verb::get) return session("GET", {});
      if (method == http::verb::delete_) return session("DELETE", {});
      return refuse(text_reply(404, "not found"));
    }
    if (hasBody) return refuse(text_reply(400, "unexpected body"));
    if (method == http::verb::post && path == "/__velundra/launch") return trade_launch(view(req[kLaunchHeader]));
    if (method == http::verb::post && path == "/__velundra/proof") return prove(view(req[kNonceHeader]));
    if (method == http::verb::get && path == "/__velundra/stream") {
      if (!authorized) return refuse(text_reply(403, "token required"));
      return open_stream();
    }
    if (method != http::verb::get) return refuse(text_reply(404, "not found"));
    head_.reset();
    auto page = server_.handlers.page ? server_.handlers.page(path) : std::nullopt;
    write_reply(page ? std::move(*page) : text_reply(404, "not found"), keepAlive_);
  }

  void trade_launch(std::string_view secret) {
    auto& s = server_;
    if (s.launchUsed || s.launchSecret.empty() || !same_secret(secret, s.launchSecret))
      return refuse(text_reply(403, "launch address used or unknown"));
    s.launchUsed = true;
    trusted_ = true;
    LoopbackReply r;
    r.contentType = "application/json";
    r.headers = {{"Cache-Control", "no-store"}};
    r.body = "{\"token\":\"" + s.token + "\"}";
    write_reply(std::move(r), keepAlive_);
  }

  // Shows that this program answers here: the nonce (fresh from the page, 32 to 128
  // hexadecimal digits) under the token and under the launch secret. Nothing is learnt of
  // either; a process that takes the port once the program is gone cannot answer.
  void prove(std::string_view nonce) {
    const bool hex = nonce.size() >= 32 && nonce.size() <= 128 &&
                     nonce.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    if (!hex) return refuse(text_reply(400, "nonce required"));
    const std::string message = std::string(kProofPrefix) + std::string(nonce);
    LoopbackReply r;
    r.contentType = "application/json";
    r.headers = {{"Cache-Control", "no-store"}};
    r.body = "{\"token\":\"" + hmac_sha256_hex(server_.token, message) + "\",\"launch\":\"" +
             hmac_sha256_hex(server_.launchSecret, message) + "\"}";
    head_.reset();
    write_reply(std::move(r), keepAlive_);
  }

  void read_body(bool forSession) {
    body_.emplace(std::move(*head_));
    head_.reset();
    body_->body_limit(limits().maxBody);
    stream_.expires_after(limits().bodyTimeout);
    http::async_read(stream_, buffer_, *body_,
                     [self = shared_from_this(), forSession](beast::error_code ec, size_t) {
                       if (ec == http::error::body_limit) return self->refuse(text_reply(413, "call too large"));
                       if (ec) return self->close();
                       std::string body = std::move(self->body_->get().body());
                       self->body_.reset();
                       if (forSession) return self->session("PUT", std::move(body));
                       self->call(std::move(body));
                     });
  }

  // Where a handler's answer goes: from another thread, onto the loop; a connection closed
  // meanwhile takes none.
  std::function<void(LoopbackReply)> answer_later() {
    std::weak_ptr<Connection> weak = weak_from_this();
    std::shared_ptr<Gate> gate = server_.gate;
    const bool keep = keepAlive_;
    return [weak, gate, keep](LoopbackReply reply) {
      gate->post([weak, keep, reply = std::move(reply)]() mutable {
        if (auto c = weak.lock()) c->write_reply(std::move(reply), keep);
      });
    };
  }

  void call(std::string body) {
    if (!server_.handlers.invoke) return write_reply(text_reply(404, "not found"), keepAlive_);
    server_.handlers.invoke(std::move(body), answer_later());
  }

  void session(std::string method, std::string body) {
    head_.reset();
    if (!server_.handlers.session) return write_reply(text_reply(404, "not found"), keepAlive_);
    server_.handlers.session(std::move(method), std::move(body), answer_later());
  }

  void write_reply(LoopbackReply r, bool keep, bool thenLinger = false) {
    if (closed_) return;
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(11);
    res->result(static_cast<unsigned>(r.status));
    if (!r.contentType.empty()) res->set(http::field::content_type, r.contentType);
    for (const auto& [name, value] : r.headers) res->set(name, value);
    res->body() = std::move(r.body);
    res->keep_alive(keep);
    res->prepare_payload();
    stream_.expires_after(limits().writeTimeout);
    http::async_write(stream_, *res, [self = shared_from_this(), res, keep, thenLinger](beast::error_code ec, size_t) {
      if (ec) return self->close();
      if (thenLinger) return self->linger();
      if (keep) return self->wait_for_request();
      self->close();
    });
  }

  // Answers and closes without reading what the request still sends.
  void refuse(LoopbackReply r) {
    head_.reset();
    body_.reset();
    write_reply(std::move(r), false, true);
  }

  void linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(kLingerTime);
    drain();
  }
  void drain() {
    stream_.async_read_some(net::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ >= kLingerBytes) return self->close();
      self->drain();
    });
  }

  void open_stream() {
    head_.reset();
    streaming_ = true;
    streamHead_ = std::make_unique<http::response<http::empty_body>>(http::status::ok, 11);
    streamHead_->set(http::field::content_type, "application/x-ndjson");
    streamHead_->set(http::field::cache_control, "no-store");
    streamHead_->keep_alive(false);
    streamHead_->chunked(true);
    streamWriter_ = std::make_unique<http::response_serializer<http::empty_body>>(*streamHead_);
    // An empty first line tells the page that the stream is open.
    outbox_.push_back("\n");
    writing_ = true;
    stream_.expires_after(limits().bodyTimeout);
    http::async_write_header(stream_, *streamWriter_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->writing_ = false;
      if (ec) return self->close();
      // The stream has no idle limit; the peer closing it (or sending anything) ends it.
      self->stream_.expires_never();
      self->stream_.async_read_some(net::buffer(self->scratch_),
                                    [self](beast::error_code, size_t) { self->close(); });
      self->pump();
    });

    struct Handle : LoopbackStream {
      std::weak_ptr<Connection> conn;
      std::shared_ptr<Gate> gate;
      void send(std::string text) override {
        gate->post([c = conn, t = std::move(text)]() mutable {
          if (auto p = c.lock()) p->queue_line(std::move(t));
        });
      }
      void end() override {
        gate->post([c = conn] {
          if (auto p = c.lock()) p->end_stream();
        });
      }
    };
    auto handle = std::make_shared<Handle>();
    handle->conn = weak_from_this();
    handle->gate = server_.gate;
    if (server_.handlers.stream) server_.handlers.stream(handle);
  }

  void pump() {
    if (writing_ || closed_) return;
    if (outbox_.empty()) {
      if (!ending_) return;
      writing_ = true;
      stream_.expires_after(limits().bodyTimeout);
      net::async_write(stream_, http::make_chunk_last(),
                       [self = shared_from_this()](beast::error_code, size_t) { self->close(); });
      return;
    }
    writing_ = true;
    stream_.expires_after(limits().bodyTimeout);
    net::async_write(stream_, http::make_chunk(net::buffer(outbox_.front())),
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       self->writing_ = false;
                       if (ec) return self->close();
                       self->outbox_.pop_front();
                       self->pump();
                     });
  }

  LoopbackServer::Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> head_;
  std::optional<http::request_parser<http::string_body>> body_;
  std::array<char, 4096> scratch_{};
  size_t drained_ = 0;
  bool keepAlive_ = false;
  bool closed_ = false;
  // Whether any request carried the token (or traded the secret); when it last got on.
  bool trusted_ = false;
  std::chrono::steady_clock::time_point progressedAt_{};
  // The event stream.
  bool streaming_ = false;
  bool writing_ = false;
  bool ending_ = false;
  std::unique_ptr<http::response<http::empty_body>> streamHead_;
  std::unique_ptr<http::response_serializer<http::empty_body>> streamWriter_;
  std::deque<std::string> outbox_;
};

}  // namespace

void LoopbackServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (stopping || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors or a connection reset before it was taken: try again shortly.
      retry.expires_after(std::chrono::milliseconds(50));
      retry.async_wait([this](beast::error_code wec) {
        if (!wec) accept();
      });
      return;
    }
    if (open.size() >= limits.maxConnections || untrusted() >= limits.maxUntrusted) make_room();
    if (open.size() >= limits.maxConnections) {
      refuse_busy(std::move(socket));
    } else {
      keep_from_children(socket);
      auto c = std::make_shared<Connection>(*this, std::move(socket));
      open.emplace(c.get(), c);
      c->start();
    }
    accept();
  });
}

size_t LoopbackServer::Impl::untrusted() const {
  size_t n = 0;
  for (const auto& [raw, c] : open) n += c->evictable() ? 1 : 0;
  return n;
}

// At a cap, connections without the token must not keep the page out: the one of them
// that has got on least recently goes, whether it waits, sends or is slow to read its
// reply. The event stream and the page's own connections stay.
void LoopbackServer::Impl::make_room() {
  Connection* oldest = nullptr;
  for (const auto& [raw, c] : open) {
    if (c->evictable() && (!oldest || c->progressed_at() < oldest->progressed_at())) oldest = raw;
  }
  if (oldest) oldest->close();
}

void LoopbackServer::Impl::refuse_busy(tcp::socket socket) {
  static constexpr std::string_view kBusy =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n"
      "Connection: close\r\n\r\nbusy";
  beast::error_code ec;
  // A fresh connection's send buffer takes these few bytes at once; nothing waits on it.
  socket.non_blocking(true, ec);
  if (!ec) socket.write_some(net::buffer(kBusy.data(), kBusy.size()), ec);
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

void LoopbackServer::Impl::shutdown() {
  stopping = true;
  beast::error_code ec;
  acceptor.close(ec);
  retry.cancel();
  auto connections = open;
  for (auto& [raw, c] : connections) c->close();
  io.stop();
}

LoopbackServer::LoopbackServer(std::string token, std::string launchSecret, LoopbackHandlers handlers,
                               LoopbackLimits limits)
    : impl_(std::make_unique<Impl>(std::move(token), std::move(launchSecret), std::move(handlers), limits)) {}

LoopbackServer::~LoopbackServer() = default;

int LoopbackServer::bind(int port) {
  auto& a = impl_->acceptor;
  beast::error_code ec;
  const tcp::endpoint at(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  a.open(at.protocol(), ec);
  if (!ec) keep_from_children(a);
  if (!ec) a.bind(at, ec);
  if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return -1;
  const int bound = a.local_endpoint(ec).port();
  if (ec) return -1;
  impl_->host = "127.0.0.1:" + std::to_string(bound);
  return bound;
}

void LoopbackServer::run() {
  if (!impl_->acceptor.is_open()) return;
  impl_->accept();
  impl_->io.run();
}

void LoopbackServer::stop() {
  impl_->gate->post([impl = impl_.get()] { impl->shutdown(); });
}

}  // namespace velundra
