#include "win32/support/test_http_server.hpp"

#include <asio/buffer.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <list>
#include <mutex>
#include <thread>

#include "base/text.hpp"

namespace velundra::minihttp {
namespace {

using asio::ip::tcp;

constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 16u << 20;

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 421: return "Misdirected Request";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

std::string trim_blanks(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

}  // namespace

bool CaseLess::operator()(const std::string& a, const std::string& b) const { return ascii_lower(a) < ascii_lower(b); }

std::string Request::get_header_value(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

void Response::set_header(const std::string& name, const std::string& value) {
  // A value that could split the reply's head is left out.
  if (value.find_first_of("\r\n") != std::string::npos || name.find_first_of("\r\n:") != std::string::npos) return;
  headers.emplace(name, value);
}

void Response::set_content(std::string content, const std::string& type) {
  body = std::move(content);
  contentType = type;
  if (status < 0) status = 200;
}

void Response::set_chunked_content_provider(const std::string& type, std::function<bool(size_t, DataSink&)> p) {
  contentType = type;
  provider = std::move(p);
  if (status < 0) status = 200;
}

struct Server::Impl {
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<Route> routes;
  std::function<HandlerResponse(const Request&, Response&)> preRouting;
  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::list<std::shared_ptr<tcp::socket>> open;
  std::list<std::thread> threads;

  bool bind(const std::string& host, int port) {
    asio::error_code ec;
    const tcp::endpoint at(asio::ip::make_address(host, ec), static_cast<unsigned short>(port));
    if (ec) return false;
    acceptor.open(at.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(false), ec);
    if (!ec) acceptor.bind(at, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    return !ec;
  }

  void serve(const std::shared_ptr<tcp::socket>& socket) {
    asio::error_code ec;
    asio::streambuf in(kMaxHead);
    const size_t headBytes = asio::read_until(*socket, in, "\r\n\r\n", ec);
    if (ec) return;
    std::string head(asio::buffers_begin(in.data()), asio::buffers_begin(in.data()) + static_cast<std::ptrdiff_t>(headBytes));
    in.consume(headBytes);
    Request req;
    Response res;
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    std::istringstream first(line);
    std::string target, version;
    first >> req.method >> target >> version;
    while (std::getline(lines, line) && line != "\r" && !line.empty()) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      req.headers.emplace(trim_blanks(line.substr(0, colon)), trim_blanks(line.substr(colon + 1)));
    }
    req.path = percent_decode(target.substr(0, target.find('?')));
    bool bad = req.method.empty() || target.empty() || version.rfind("HTTP/1.", 0) != 0;
    if (!req.get_header_value("Transfer-Encoding").empty()) {
      res.status = 411;
      bad = true;
    }
    if (!bad) {
      const std::string length = req.get_header_value("Content-Length");
      size_t want = 0;
      try {
        want = length.empty() ? 0 : std::stoul(length);
      } catch (...) {
        bad = true;
      }
      if (want > kMaxBody) {
        res.status = 413;
        bad = true;
      }
      if (!bad && want > 0) {
        std::string body(asio::buffers_begin(in.data()), asio::buffers_end(in.data()));
        if (body.size() < want) {
          std::string rest(want - body.size(), '\0');
          asio::read(*socket, asio::buffer(rest), ec);
          if (ec) return;
          body += rest;
        }
        body.resize(want);
        req.body = std::move(body);
      }
    }
    if (bad) {
      if (res.status < 0) res.status = 400;
    } else if (!preRouting || preRouting(req, res) == HandlerResponse::Unhandled) {
      const Route* route = nullptr;
      for (const Route& r : routes) {
        if (r.method == req.method && std::regex_match(req.path, r.pattern)) {
          route = &r;
          break;
        }
      }
      if (route) {
        route->handler(req, res);
        if (res.status < 0) res.status = 200;
      } else {
        res.status = 404;
      }
    }
    if (res.status < 0) res.status = 200;
    write_reply(*socket, res);
  }

  void write_reply(tcp::socket& socket, Response& res) {
    asio::error_code ec;
    std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + reason(res.status) + "\r\n";
    if (!res.contentType.empty()) head += "Content-Type: " + res.contentType + "\r\n";
    for (const auto& [k, v] : res.headers) head += k + ": " + v + "\r\n";
    head += "Connection: close\r\n";
    if (!res.provider) {
      head += "Content-Length: " + std::to_string(res.body.size()) + "\r\n\r\n";
      asio::write(socket, std::vector<asio::const_buffer>{asio::buffer(head), asio::buffer(res.body)}, ec);
      return;
    }
    head += "Transfer-Encoding: chunked\r\n\r\n";
    asio::write(socket, asio::buffer(head), ec);
    if (ec) return;
    bool finished = false, broken = false;
    size_t offset = 0;
    DataSink sink;
    sink.write = [&](const char* data, size_t n) {
      if (broken) return false;
      if (n == 0) return true;
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      asio::error_code wec;
      asio::write(socket, std::vector<asio::const_buffer>{asio::buffer(size, std::strlen(size)), asio::buffer(data, n),
                                                          asio::buffer("\r\n", 2)},
                  wec);
      broken = static_cast<bool>(wec);
      offset += n;
      return !broken;
    };
    sink.done = [&] { finished = true; };
    while (!finished && !broken && !stopping) {
      if (!res.provider(offset, sink)) break;
    }
    if (finished && !broken) asio::write(socket, asio::buffer("0\r\n\r\n", 5), ec);
  }
};

Server::Server() : impl_(std::make_unique<Impl>()) {}

Server::~Server() {
  stop();
  for (auto& t : impl_->threads) t.join();
}

void Server::Get(const std::string& pattern, Handler handler) {
  impl_->routes.push_back({"GET", std::regex(pattern), std::move(handler)});
}
void Server::Post(const std::string& pattern, Handler handler) {
  impl_->routes.push_back({"POST", std::regex(pattern), std::move(handler)});
}
void Server::set_pre_routing_handler(std::function<HandlerResponse(const Request&, Response&)> handler) {
  impl_->preRouting = std::move(handler);
}

int Server::bind_to_any_port(const std::string& host) {
  if (!impl_->bind(host, 0)) return -1;
  asio::error_code ec;
  const auto at = impl_->acceptor.local_endpoint(ec);
  return ec ? -1 : at.port();
}

bool Server::bind_to_port(const std::string& host, int port) { return impl_->bind(host, port); }

bool Server::listen_after_bind() {
  if (!impl_->acceptor.is_open()) return false;
  while (!impl_->stopping) {
    auto socket = std::make_shared<tcp::socket>(impl_->io);
    asio::error_code ec;
    impl_->acceptor.accept(*socket, ec);
    if (ec) {
      if (impl_->stopping || !impl_->acceptor.is_open()) break;
      continue;
    }
    std::lock_guard lock(impl_->mu);
    impl_->open.push_back(socket);
    auto it = std::prev(impl_->open.end());
    impl_->threads.emplace_back([impl = impl_.get(), socket, it] {
      impl->serve(socket);
      asio::error_code ignored;
      socket->shutdown(tcp::socket::shutdown_both, ignored);
      socket->close(ignored);
      std::lock_guard done(impl->mu);
      impl->open.erase(it);
    });
  }
  return true;
}

void Server::stop() {
  if (impl_->stopping.exchange(true)) return;
  asio::error_code ec;
  // A connection of its own wakes the accepting thread, which then sees the stop.
  const auto at = impl_->acceptor.local_endpoint(ec);
  if (!ec) {
    tcp::socket wake(impl_->io);
    wake.connect(at, ec);
  }
  impl_->acceptor.close(ec);
  std::lock_guard lock(impl_->mu);
  for (auto& s : impl_->open) s->shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace velundra::minihttp
