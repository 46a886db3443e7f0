// A scripted loopback service written in Python (tests/fakes/), started for one test:
// the fixture starts the script, reads the ports it listens on, and drives it with one
// JSON command per line (see tests/fakes/loopback_fake.py for the commands and replies).
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "json.hpp"

namespace velundra::test {

class LoopbackFake {
 public:
  // `script` is a file name in tests/fakes/.
  explicit LoopbackFake(const std::string& script);
  ~LoopbackFake();
  LoopbackFake(const LoopbackFake&) = delete;
  LoopbackFake& operator=(const LoopbackFake&) = delete;

  int port(const std::string& address = "127.0.0.1") const;
  // "http://<address>:<port>"
  std::string base(const std::string& address = "127.0.0.1") const;

  // Sends one command and returns its answer line.
  json command(const json& cmd);

  void push(const json& reply) { command({{"op", "push"}, {"replies", json::array({reply})}}); }
  void set_default(const json& reply) { command({{"op", "default"}, {"reply", reply}}); }
  void hold(bool on) { command({{"op", "hold"}, {"on", on}}); }
  void release(int count) { command({{"op", "release"}, {"count", count}}); }
  // Waits until `count` requests have arrived in all; gives the number that did.
  int wait_arrived(int count, int timeoutMs = 10000);
  int arrived() { return command({{"op", "status"}})["arrived"].get<int>(); }
  int held() { return command({{"op", "status"}})["held"].get<int>(); }
  json requests() { return command({{"op", "requests"}})["requests"]; }
  void clear() { command({{"op", "clear"}}); }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;   // the script's standard input
  FILE* out_ = nullptr;  // the script's standard output
  json ports_;
  std::mutex mu_;
};

// The header of a recorded request, by name without regard to case; none when absent.
std::optional<std::string> request_header(const json& request, const std::string& name);

}  // namespace velundra::test
