// What every command is written against: the arguments the dispatcher read and checked,
// the context a command runs in (the shared state and the front end), and its reply.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_error.hpp"
#include "app/app_state.hpp"
#include "app/host.hpp"
#include "app/runtime.hpp"
#include "base/json.hpp"

namespace velundra {

// The arguments of one call, read and checked by the dispatcher; a key that the table
// declares and the call left out (or sent as null for an optional kind) is absent.
class Args {
 public:
  void set(const std::string& key, json value) { values_[key] = std::move(value); }

  std::string text(const std::string& key) const;
  std::optional<std::string> opt_text(const std::string& key) const;
  bool flag(const std::string& key) const;
  std::optional<bool> opt_flag(const std::string& key) const;
  uint64_t count(const std::string& key) const;
  std::optional<uint64_t> opt_count(const std::string& key) const;
  std::vector<std::string> text_list(const std::string& key) const;
  std::optional<std::vector<std::string>> opt_text_list(const std::string& key) const;
  // For `any value` and record arguments: the JSON value as sent (null included).
  const json& value(const std::string& key) const;

 private:
  const json* find(const std::string& key) const;
  std::map<std::string, json> values_;
};

// What a command receives besides its arguments.
struct CommandContext {
  std::shared_ptr<AppState> state;
  ShellHost* shell = nullptr;

  AppState& app() const { return *state; }
  Runtime& runtime() const { return shell->runtime(); }
  void emit(const std::string& event, const json& payload) const { shell->emit(event, payload); }
};

using Reply = AppResult<json>;
using Task = asio::awaitable<Reply>;

// The answer of a command that is routed but not built yet.
Reply not_available();

}  // namespace velundra
