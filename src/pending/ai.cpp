// Routed already; answered as not available until the AI assistant is built.
#include "commands.hpp"

namespace velundra::cmd {
Task test_ai(CommandContext, Args) { co_return not_available(); }
Task analyze_software(CommandContext, Args) { co_return not_available(); }
Task chat_send(CommandContext, Args) { co_return not_available(); }
}  // namespace velundra::cmd
