// The fake chat-completions endpoint (tests/fakes/chat_endpoint.py) on both loopback
// addresses: 127.0.0.1 counts as an endpoint on this machine, 127.0.0.2 as a remote one.
#pragma once

#include "support/scripted_service.hpp"

namespace velundra::test {

class ChatEndpoints {
 public:
  ScriptedService& at(const std::string& address) { return address == "127.0.0.2" ? remote : local; }
  // The endpoint text as a user would configure it.
  std::string endpoint(const std::string& address = "127.0.0.1") { return at(address).base_url() + "/v1"; }

  ScriptedService local{"chat_endpoint.py"};
  ScriptedService remote{"chat_endpoint.py", {"--host", "127.0.0.2"}};
};

// A reply whose first choice carries the text.
inline json chat_answer(const json& content) { return {{"content", content}}; }

// The hold switch of a scripted service: requests wait until released.
inline void hold(ScriptedService& s, bool on) { s.control({{"op", "hold"}, {"on", on}}); }
inline void release(ScriptedService& s, int count) { s.control({{"op", "release"}, {"count", count}}); }
// Waits until `count` requests have arrived; gives the number that did. The bound only ends
// a test whose request never comes, however busy the machine is.
inline int wait_arrived(ScriptedService& s, int count, int timeoutMs = 60000) {
  return s.control({{"op", "wait"}, {"count", count}, {"timeoutMs", timeoutMs}})["arrived"].get<int>();
}
inline int held(ScriptedService& s) { return s.control({{"op", "status"}})["held"].get<int>(); }

}  // namespace velundra::test
