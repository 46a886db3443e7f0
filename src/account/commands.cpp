// The account commands: request a registration code, register, log in, log out and check
// a session. Each runs its service call as a job on the blocking pool and keeps the
// session cache in step with what the service said.
#include <memory>

#include "account/commands.hpp"
#include "account/remote.hpp"
#include "app/system_folders.hpp"

namespace velundra::cmd {
namespace {

json auth_reply(const account_remote::AuthResponse& r, int64_t issuedAtMs) {
  json session = json::object();
  session["token"] = r.session.token;
  session["accountId"] = r.account.id;
  session["expiresAtMs"] = r.session.expiresAtMs;
  session["issuedAtMs"] = issuedAtMs;
  json reply = json::object();
  reply["session"] = std::move(session);
  reply["account"] = account_json(r.account);
  return reply;
}

// Login and registration alike: the service call, then the new session into the cache.
// A failed save fails the command, so no token reaches the page that the cache lacks.
Task sign_in(CommandContext ctx, const char* failureCode, std::function<AppResult<account_remote::AuthResponse>()> call) {
  const std::string dataDir = ctx.app().dataDir;
  std::function<Reply()> job = [dataDir, call = std::move(call)]() -> Reply {
    VL_TRY(account_remote::AuthResponse r, call());
    const int64_t issuedAtMs = now_ms();
    VL_CHECK(save_cached_session(dataDir, r.session.token, r.account));
    return auth_reply(r, issuedAtMs);
  };
  co_return co_await run_blocking<json>(ctx.runtime(), failureCode, std::move(job));
}

}  // namespace

Task request_register_code(CommandContext ctx, Args args) {
  std::function<Reply()> job = [email = args.text("email")]() -> Reply {
    VL_TRY(account_remote::RequestCodeResponse r, account_remote::request_code(email));
    json reply = json::object();
    reply["expiresAtMs"] = or_null(r.expiresAtMs);
    reply["debugCode"] = or_null(r.debugCode);
    return reply;
  };
  co_return co_await run_blocking<json>(ctx.runtime(), "request_code_failed", std::move(job));
}

Task register_account(CommandContext ctx, Args args) {
  return sign_in(std::move(ctx), "register_failed",
                 [email = args.text("email"), password = args.text("password"), nickname = args.text("nickname"),
                  code = args.text("code")] { return account_remote::verify_register(email, password, nickname, code); });
}

Task login(CommandContext ctx, Args args) {
  return sign_in(std::move(ctx), "login_failed", [email = args.text("email"), password = args.text("password")] {
    return account_remote::login(email, password);
  });
}

Task logout(CommandContext ctx, Args args) {
  const std::string dataDir = ctx.app().dataDir;
  const std::string token = args.text("token");
  // The entry goes first, so the program forgets the session whatever the service does.
  std::function<AppResult<Unit>()> job = [dataDir, token]() -> AppResult<Unit> {
    remove_cached_session(dataDir, token);
    account_remote::logout(token);
    return Unit{};
  };
  (void)co_await run_blocking<Unit>(ctx.runtime(), "logout_failed", std::move(job));
  co_return ok_reply_json(true);
}

Task session(CommandContext ctx, Args args) {
  const std::string dataDir = ctx.app().dataDir;
  const std::string token = args.text("token");
  // The outer result fails only when the job did not complete.
  auto tokenRefused = std::make_shared<bool>(false);
  std::function<AppResult<AppResult<Account>>()> job = [token, tokenRefused]() -> AppResult<AppResult<Account>> {
    return account_remote::fetch_session_account(token, {}, tokenRefused.get());
  };
  auto outcome = co_await run_blocking<AppResult<Account>>(ctx.runtime(), "session_failed", std::move(job));
  std::optional<Account> account;
  bool expired = false;
  if (outcome.ok()) {
    AppResult<Account>& fetched = *outcome;
    if (fetched.ok()) {
      account = *fetched;
      (void)save_cached_session(dataDir, token, *account);
    } else if (*tokenRefused) {
      // Only the service's word that the token is invalid ends the session; any other
      // failure (a reply cut off or stalled, a server error) keeps the entry for offline use.
      remove_cached_session(dataDir, token);
      expired = true;
    }
  }
  json reply = json::object();
  serialize_optional_account(reply, account);
  reply["expired"] = expired;
  co_return reply;
}

}  // namespace velundra::cmd
