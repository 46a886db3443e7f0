// Small scripted stand-ins for single platform interfaces, for tests that need to control
// what the stand-in cannot (a clock, an environment, a shell's answer).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace velundra::test {

class MapEnvironment : public platform::Environment {
 public:
  explicit MapEnvironment(std::map<std::string, std::string> values = {}) : values_(std::move(values)) {}
  std::optional<std::string> get(const std::string& name) override {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, std::string> values_;
};

class FakeClock : public platform::Clock {
 public:
  uint64_t system_filetime() override { return filetime; }
  std::chrono::steady_clock::time_point monotonic() override {
    std::lock_guard lock(mu);
    return std::chrono::steady_clock::time_point(elapsed);
  }
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu);
    elapsed += d;
  }
  uint64_t filetime = 116444736000000000ULL;
  std::mutex mu;
  std::chrono::nanoseconds elapsed{0};
};

// Replaces parts of the installed platform for the life of the object.
class PlatformOverride {
 public:
  PlatformOverride() : saved_(platform::current()) {}
  ~PlatformOverride() { platform::install(saved_); }
  platform::Platform& edit() { return platform::current(); }

 private:
  platform::Platform saved_;
};

}  // namespace velundra::test
