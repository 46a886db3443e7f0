// Routed already; answered as not available until the startup manager is built.
#include "commands.hpp"

namespace velundra::cmd {
Task scan_startup(CommandContext, Args) { co_return not_available(); }
Task set_startup_state(CommandContext, Args) { co_return not_available(); }
Task restore_startup_item(CommandContext, Args) { co_return not_available(); }
}  // namespace velundra::cmd
