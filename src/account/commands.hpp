// The account area: the client of the account service, the session cache and the signed-in
// check of the AI features. A session token is never written down: the cache keys accounts
// by the token's SHA-256 digest.
#pragma once

#include "app/command.hpp"

namespace velundra {

namespace cmd {
Task request_register_code(CommandContext, Args);
Task register_account(CommandContext, Args);
Task login(CommandContext, Args);
Task logout(CommandContext, Args);
Task session(CommandContext, Args);
}  // namespace cmd

}  // namespace velundra
