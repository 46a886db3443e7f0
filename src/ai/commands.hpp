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
Task chat_list(CommandContext, Args);
Task chat_open(CommandContext, Args);
Task chat_delete(CommandContext, Args);
}  // namespace cmd

}  // namespace velundra
