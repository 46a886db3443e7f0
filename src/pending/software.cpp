// Routed already; answered as not available until the software manager is built.
#include "commands.hpp"

namespace velundra::cmd {
Task scan_software(CommandContext, Args) { co_return not_available(); }
Task measure_software(CommandContext, Args) { co_return not_available(); }
Task software_leftovers(CommandContext, Args) { co_return not_available(); }
Task delete_leftovers(CommandContext, Args) { co_return not_available(); }
Reply uninstall_software(const CommandContext&, const Args&) { return not_available(); }
}  // namespace velundra::cmd
