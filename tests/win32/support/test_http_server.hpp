// A small HTTP/1.1 server on asio that the tests of the Windows HTTP clients talk to:
// routes by method and pattern, a handler that runs before routing, plain and chunked
// streaming replies. One request per connection; bodies by Content-Length only. It trusts
// its peer (the test itself); the program's own loopback server is shell/bridge/.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace velundra::minihttp {

struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::multimap<std::string, std::string, CaseLess>;

struct Request {
  std::string method;
  std::string path;  // decoded, without the query
  Headers headers;
  std::string body;
  std::string get_header_value(const std::string& name) const;
};

class DataSink {
 public:
  std::function<bool(const char*, size_t)> write;
  std::function<void()> done;
};

struct Response {
  int status = -1;
  Headers headers;
  std::string body;
  std::string contentType;
  std::function<bool(size_t, DataSink&)> provider;  // a chunked reply when set

  void set_header(const std::string& name, const std::string& value);
  void set_content(std::string content, const std::string& type);
  void set_chunked_content_provider(const std::string& type, std::function<bool(size_t, DataSink&)> provider);
};

class Server {
 public:
  enum class HandlerResponse { Handled, Unhandled };
  using Handler = std::function<void(const Request&, Response&)>;

  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void Get(const std::string& pattern, Handler handler);
  void Post(const std::string& pattern, Handler handler);
  void set_pre_routing_handler(std::function<HandlerResponse(const Request&, Response&)> handler);

  // Binds to the address; the port, or -1 when binding failed.
  int bind_to_any_port(const std::string& host);
  bool bind_to_port(const std::string& host, int port);
  // Serves until stop(); false when nothing was bound.
  bool listen_after_bind();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velundra::minihttp
