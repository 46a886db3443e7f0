// What the core needs of a front end (window, loopback bridge, command line): the
// delivery of replies, events to the page, the runtime, and the managed state.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/runtime.hpp"
#include "base/json.hpp"

namespace velundra {

struct AppState;

// Answers one pending call of the page; usable once, from any thread.
class Resolver {
 public:
  virtual ~Resolver() = default;
  // Resolves the call with a reply written as compact JSON.
  virtual void resolve(std::string replyJson) = 0;
  // Rejects the call with an error object {code, message} or a JSON string.
  virtual void reject(json rejection) = 0;
};

// One command call as the shell hands it over.
struct Invoke {
  std::string name;
  json args;              // the arguments object; any other value has no members
  bool rawBytes = false;  // the call carried raw bytes instead of JSON
  std::shared_ptr<Resolver> resolver;
};

class ShellHost {
 public:
  virtual ~ShellHost() = default;

  // Sends an event to the page; from any thread; a failure to send is dropped.
  virtual void emit(const std::string& event, const json& payload) = 0;
  virtual Runtime& runtime() = 0;
  // The per-user application data folder of the program (roaming application data
  // joined with the application identifier); none when it cannot be named.
  virtual std::optional<std::string> app_data_dir();

  // Registers the state; the first one registered stays in force.
  bool manage(std::shared_ptr<AppState> state);
  std::shared_ptr<AppState> state() const;

  // The rejection of a call whose name is no command: "Command <name> not found".
  static void reject_unknown(const Invoke& call);

 private:
  mutable std::mutex mu_;
  std::shared_ptr<AppState> state_;
};

inline constexpr const char* kAppIdentifier = "com.velundra.cleaner";

}  // namespace velundra
