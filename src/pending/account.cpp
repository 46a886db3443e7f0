// Routed already; answered as not available until the account client is built.
#include "commands.hpp"

namespace velundra::cmd {
Task request_register_code(CommandContext, Args) { co_return not_available(); }
Task register_account(CommandContext, Args) { co_return not_available(); }
Task login(CommandContext, Args) { co_return not_available(); }
Task logout(CommandContext, Args) { co_return not_available(); }
Task session(CommandContext, Args) { co_return not_available(); }
}  // namespace velundra::cmd
