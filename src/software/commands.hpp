// The software area: the installed-software inventory with last-use evidence, the local
// keep-or-remove verdict, leftover folders and the start of a program's own uninstaller.
// It never removes a program itself; leftovers go only as chosen, through the deletion guard.
#pragma once

#include "app/command.hpp"

namespace velundra {

namespace cmd {
Task scan_software(CommandContext, Args);
Task measure_software(CommandContext, Args);
Task software_leftovers(CommandContext, Args);
Task delete_leftovers(CommandContext, Args);
Task uninstall_software(CommandContext, Args);
// Forgets an uninstalled program, so that it is no longer offered for its leftovers.
Task dismiss_uninstalled(CommandContext, Args);
}  // namespace cmd

}  // namespace velundra
