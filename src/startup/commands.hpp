// The startup area: what Windows starts by itself, read from its five places, and disabling,
// enabling and restoring one item through PowerShell. No change is made without a backup
// record first, and no value ever becomes part of a script's text.
#pragma once

#include "app/command.hpp"

namespace velundra {

namespace cmd {
Task scan_startup(CommandContext, Args);
Task set_startup_state(CommandContext, Args);
Task restore_startup_item(CommandContext, Args);
}  // namespace cmd

}  // namespace velundra
