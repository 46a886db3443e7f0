// The system area: the machine facts (drives and their health, the Windows caption,
// administrator rights), the bootstrap of the page, and the shell commands: the folders of
// interest, web links, revealing a place, restarting elevated. It never changes a file.
#pragma once

#include "app/command.hpp"

namespace velundra {

namespace cmd {
Reply bootstrap(const CommandContext&, const Args&);
Reply system_overview(const CommandContext&, const Args&);
Reply paths(const CommandContext&, const Args&);
Reply open_external(const CommandContext&, const Args&);
Reply reveal_path(const CommandContext&, const Args&);
Reply restart_elevated(const CommandContext&, const Args&);
}  // namespace cmd

}  // namespace velundra
