// A scripted fake service in Python (tests/fakes/), started on a loopback port that the
// system picks, and driven over its standard input: the replies to give, and the
// requests it received, exactly as they came. See tests/fakes/scripted_http.py.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace velundra::test {

class ScriptedService {
 public:
  // `script` is a file name under tests/fakes, such as "account_service.py"; `extraArgs`
  // go to it (for instance {"--host", "127.0.0.2"}).
  explicit ScriptedService(const std::string& script, const std::vector<std::string>& extraArgs = {});
  ~ScriptedService();
  ScriptedService(const ScriptedService&) = delete;
  ScriptedService& operator=(const ScriptedService&) = delete;

  int port() const { return port_; }
  // "http://<host>:<port>"
  std::string base_url() const;

  // The replies for the next requests, in order; `otherwise` (unless null) answers every
  // request after them.
  void script(const std::vector<json>& replies, const json& otherwise = nullptr);
  // Every request received so far, oldest first: {method, target, version, headers, body}.
  json requests();
  void clear_requests();

  // Sends one command line and gives the service's answer line.
  json control(const json& command);

  // The value of the first header of that name (case ignored) of a recorded request, or
  // none.
  static std::optional<std::string> header(const json& request, const std::string& name);

 private:
  std::string read_line();

  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string buffered_;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
};

}  // namespace velundra::test
