// The settings area: settings.json in the data folder (read without ever failing, changed
// only under the settings lock, written only through the data-file writer), the stored form
// of the AI endpoint, and the settings commands. The AI key is never written in the clear.
#pragma once

#include "app/command.hpp"

namespace velundra {

// The record argument `config` of save_ai.
Result<Unit, std::string> read_ai_config_input(const json& v);

namespace cmd {
Reply read_settings(const CommandContext&, const Args&);
// Both change settings.json under its lock, which another program may hold for a while:
// they run off the front end's main thread, on the blocking pool.
Task update_settings(CommandContext, Args);
Task save_ai(CommandContext, Args);
Reply ai_status(const CommandContext&, const Args&);
}  // namespace cmd

}  // namespace velundra
