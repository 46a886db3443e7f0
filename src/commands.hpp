// The top of the program: the dispatcher's table, which names every area's commands and how
// their arguments are read, and the building of the state they share. Only the front ends
// (src/shell/) include it; no area does.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "account/commands.hpp"
#include "ai/commands.hpp"
#include "app/command.hpp"
#include "cleanup/commands.hpp"
#include "disk/commands.hpp"
#include "settings/commands.hpp"
#include "software/commands.hpp"
#include "startup/commands.hpp"
#include "system/commands.hpp"

namespace velundra {

enum class ArgKind { State, Text, OptText, Flag, OptFlag, Count, OptCount, TextList, OptTextList, Any, Record };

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

// The command handler of every call. When the name is a command, the call's contents are
// moved into the handler (the arguments are never copied) and it answers the call; false
// when the name is no command: the call is then left as it was, for the shell to reject.
bool dispatch_invoke(ShellHost& shell, Invoke& call);

// Reads a call's arguments in table order, moving each value out of the call; the first
// that cannot be read gives the rejection: code "invalid_args", a message in words that
// names the argument, and the reader's text as the detail.
Result<Args, AppError> read_command_args(const CommandSpec& cmd, Invoke& call, bool stateManaged);

// Builds the state from the environment and registers it with the shell. The data
// folder is the application data folder joined with "velundra" (the current directory's
// "velundra" when the shell cannot name one); it is created, and a failure is ignored.
void setup_app(ShellHost& shell);

// The state as setup_app builds it, without registering it (for tests and tools).
std::shared_ptr<AppState> build_app_state(ShellHost& shell);

}  // namespace velundra
