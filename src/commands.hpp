// The command layer: how a named call of the page reaches its command, and the
// signatures of all forty commands.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_error.hpp"
#include "json.hpp"
#include "lib.hpp"
#include "runtime.hpp"
#include "shell/host.hpp"

namespace velundra {

enum class ArgKind { State, Text, OptText, Flag, OptFlag, Count, OptCount, TextList, OptTextList, Any, Record };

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
using MainCommand = Reply (*)(const CommandContext&, const Args&);
using TaskCommand = Task (*)(CommandContext, Args);
// Checks a record argument; the error text is the reason of the rejection.
using RecordReader = Result<Unit, std::string> (*)(const json&);

struct ArgSpec {
  const char* key;
  ArgKind kind;
  RecordReader record = nullptr;
};

struct CommandSpec {
  const char* name;
  std::vector<ArgSpec> args;
  MainCommand main = nullptr;  // runs at once on the main thread
  TaskCommand task = nullptr;  // runs as a task on the runtime
};

const std::vector<CommandSpec>& command_table();

// The command handler of every call. False when the name is no command (the call is
// then returned unanswered to the shell, which rejects it).
bool dispatch_invoke(ShellHost& shell, Invoke call);

// The answer of a command that is routed but not built yet.
Reply not_available();

// The record argument `config` of save_ai.
Result<Unit, std::string> read_ai_config_input(const json& v);

namespace cmd {
// Application core.
Reply bootstrap(const CommandContext&, const Args&);
Reply system_overview(const CommandContext&, const Args&);
Reply read_settings(const CommandContext&, const Args&);
Reply update_settings(const CommandContext&, const Args&);
Reply save_ai(const CommandContext&, const Args&);
Reply ai_status(const CommandContext&, const Args&);
// Shell commands.
Reply paths(const CommandContext&, const Args&);
Reply open_external(const CommandContext&, const Args&);
Reply reveal_path(const CommandContext&, const Args&);
Reply restart_elevated(const CommandContext&, const Args&);
// Cleanup engine.
Reply cleanup_rules(const CommandContext&, const Args&);
Task scan_cleanup(CommandContext, Args);
Task run_cleanup(CommandContext, Args);
// Disk analysis.
Task scan_disk_usage(CommandContext, Args);
Reply cancel_disk_usage(const CommandContext&, const Args&);
Task scan_large_files(CommandContext, Args);
Reply filter_large_files(const CommandContext&, const Args&);
Reply delete_large_files(const CommandContext&, const Args&);
Task scan_duplicates(CommandContext, Args);
Reply filter_duplicates(const CommandContext&, const Args&);
Reply delete_duplicates(const CommandContext&, const Args&);
// Software manager.
Task scan_software(CommandContext, Args);
Task measure_software(CommandContext, Args);
Task software_leftovers(CommandContext, Args);
Task delete_leftovers(CommandContext, Args);
Reply uninstall_software(const CommandContext&, const Args&);
// Startup manager.
Task scan_startup(CommandContext, Args);
Task set_startup_state(CommandContext, Args);
Task restore_startup_item(CommandContext, Args);
// Account client.
Task request_register_code(CommandContext, Args);
Task register_account(CommandContext, Args);
Task login(CommandContext, Args);
Task logout(CommandContext, Args);
Task session(CommandContext, Args);
// AI assistant.
Task test_ai(CommandContext, Args);
Task analyze_software(CommandContext, Args);
Task chat_send(CommandContext, Args);
Reply chat_list(const CommandContext&, const Args&);
Reply chat_open(const CommandContext&, const Args&);
Reply chat_delete(const CommandContext&, const Args&);
}  // namespace cmd

}  // namespace velundra
