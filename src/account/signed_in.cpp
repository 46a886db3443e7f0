#include "account/signed_in.hpp"

#include "account/remote.hpp"
#include "app/system_folders.hpp"
#include "base/text.hpp"

namespace velundra {
namespace {

// Saved less than ten minutes ago. A save time in the future (the clock was set back)
// counts as fresh until it is reached; one so far back that the difference leaves the
// 64-bit range is stale.
bool is_fresh(int64_t savedAtMs) {
  int64_t age = 0;
  if (__builtin_sub_overflow(now_ms(), savedAtMs, &age)) return false;
  return age < kSessionFreshMs;
}

}  // namespace

AppResult<Account> require_account(const AppState& state, const std::string& token) {
  if (is_blank(token)) return err("unauthorized", "没有登录。");
  std::optional<CachedSession> entry = cached_session(state.dataDir, token);
  if (entry && is_fresh(entry->savedAtMs)) return entry->account;

  bool tokenRefused = false;
  auto fresh = account_remote::fetch_session_account(token, {}, &tokenRefused);
  if (fresh.ok()) {
    (void)save_cached_session(state.dataDir, token, *fresh);
    return fresh;
  }
  // Only the service's word that the token is invalid signs the user out; a network that
  // failed on the way (the reply's body included) leaves the offline fallback as it was.
  if (tokenRefused) {
    remove_cached_session(state.dataDir, token);
    return fresh;
  }
  if (fresh.error().code == "network" && entry) return entry->account;
  return fresh;
}

}  // namespace velundra
