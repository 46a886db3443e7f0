// The client of the vendor's account service: five blocking, stateless calls. Each builds
// its own HTTP client, sends one request to the base address (VELUNDRA_API_BASE, or the
// built-in default), reads the whole reply and gives a typed result or an AppError.
// The client never touches the session cache; its callers do.
#pragma once

#include <optional>
#include <string>

#include "account/session_cache.hpp"
#include "app/app_error.hpp"
#include "net/http_client.hpp"

namespace velundra::account_remote {

inline constexpr const char* kUserAgent = "velundra/0.1.0";

// The body of a refusal; a member the service left out is "".
struct ErrorBody {
  std::string code;
  std::string message;
};

struct RequestCodeResponse {
  std::optional<int64_t> expiresAtMs;
  std::optional<std::string> debugCode;
};

struct ApiSession {
  std::string token;
  int64_t expiresAtMs = 0;
};

// The service's account record has the members and rules of the cached `Account`, so it
// is read into one directly (null `lastLoginAtMs` stays absent).
struct AuthResponse {
  ApiSession session;
  Account account;
};

// VELUNDRA_API_BASE trimmed of white space and of every trailing "/"; the built-in
// default when it is unset, not valid UTF-8, or blank.
std::string api_base();

// network: the kind of the failure in the user's words ("连接超时", "连不上服务器",
// "服务器中途断开了连接" …), then the advice; the HTTP client's own words are the detail.
// A 2xx reply whose body broke off or stalled is a network failure too; one whose body
// is larger than 16 MiB is a bad_response.
AppError network_error(const http::TransportFailure& failure);

// Never fails: an unreadable body gives both members as "".
ErrorBody read_error_body(const std::string& body);

// A reply of the verify-register or login call: its status and body rules.
AppResult<AuthResponse> read_auth_response(const http::Reply& reply);

// The calls. `limits` is the two 15-second limits unless a caller needs others.
AppResult<RequestCodeResponse> request_code(const std::string& email, const http::Limits& limits = {});
AppResult<AuthResponse> verify_register(const std::string& email, const std::string& password,
                                        const std::string& nickname, const std::string& code,
                                        const http::Limits& limits = {});
AppResult<AuthResponse> login(const std::string& email, const std::string& password,
                              const http::Limits& limits = {});
// Ends after the reply's head, whatever happened; nothing is reported.
void logout(const std::string& token, const http::Limits& limits = {});
// The service's answer that the token is not (or no longer) valid: 401 Unauthorized, with
// whatever body. Only that answer ends a session; a reply that broke off, timed out or
// could not be read, and any other refusal, say nothing about the token.
inline constexpr long kTokenRefusedStatus = 401;
// Sets *tokenRefused to whether the service answered kTokenRefusedStatus.
AppResult<Account> fetch_session_account(const std::string& token, const http::Limits& limits = {},
                                         bool* tokenRefused = nullptr);

}  // namespace velundra::account_remote
