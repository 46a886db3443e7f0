// Routed already; answered as not available until the shell commands are built.
#include "commands.hpp"

namespace velundra::cmd {
Reply paths(const CommandContext&, const Args&) { return not_available(); }
Reply open_external(const CommandContext&, const Args&) { return not_available(); }
Reply reveal_path(const CommandContext&, const Args&) { return not_available(); }
Reply restart_elevated(const CommandContext&, const Args&) { return not_available(); }
}  // namespace velundra::cmd
