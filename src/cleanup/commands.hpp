// The cleanup area: the fixed rule table and its explanations, the rule engine with the
// time-budgeted scan, and the run that deletes the chosen rules' files. Every delete passes
// the deletion guard first (app/delete_guard.hpp), and a dry run deletes nothing.
#pragma once

#include "app/command.hpp"

namespace velundra {

namespace cmd {
Reply cleanup_rules(const CommandContext&, const Args&);
Task scan_cleanup(CommandContext, Args);
Task run_cleanup(CommandContext, Args);
}  // namespace cmd

}  // namespace velundra
