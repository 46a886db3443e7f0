// Routed already; answered as not available until the cleanup engine is built.
#include "commands.hpp"

namespace velundra::cmd {
Reply cleanup_rules(const CommandContext&, const Args&) { return not_available(); }
Task scan_cleanup(CommandContext, Args) { co_return not_available(); }
Task run_cleanup(CommandContext, Args) { co_return not_available(); }
}  // namespace velundra::cmd
