// The AI area: the chat-completions client, the AI explanation of a software verdict, chat
// subjects and saved conversations. The AI may only make a local verdict stricter, every
// answer is bounded by the local conclusion, and no answer ever leads to an action.
#pragma once

#include "app/command.hpp"

namespace velundra {

namespace cmd {
Task test_ai(CommandContext, Args);
Task analyze_software(CommandContext, Args);
Task chat_send(CommandContext, Args);
Reply chat_list(const CommandContext&, const Args&);
Reply chat_open(const CommandContext&, const Args&);
Reply chat_delete(const CommandContext&, const Args&);
}  // namespace cmd

}  // namespace velundra
