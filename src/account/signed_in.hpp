// The signed-in check of the AI features: whether a session token belongs to a signed-in
// user, and that user's account. The session cache answers for ten minutes after the
// account service last confirmed the token, and whenever the service cannot be reached.
#pragma once

#include <string>

#include "account/session_cache.hpp"
#include "app/app_error.hpp"
#include "app/app_state.hpp"

namespace velundra {

// How long a confirmation of the service is trusted without asking again.
inline constexpr int64_t kSessionFreshMs = 600000;

// Blocks for the service's request when the cached entry is stale or missing. An empty
// or blank token fails with unauthorized; a token the service rejects loses its entry.
AppResult<Account> require_account(const AppState& state, const std::string& token);

}  // namespace velundra
