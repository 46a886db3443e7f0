#include "account/remote.hpp"

#include "base/text.hpp"
#include "platform/platform.hpp"

// VELUNDRA_DEFAULT_API_BASE, the built-in service address, is a build setting.

namespace velundra::account_remote {
namespace {

constexpr const char* kNetworkAdvice = "。请检查网络后再试——Velundra的清理功能不需要登录，现在就可以直接使用。";
constexpr const char* kUnreadable = "服务器返回了看不懂的内容，请稍后再试。";
// The most of a reply's body that is read, as for the AI endpoint.
constexpr size_t kMaxReplyBytes = 16u << 20;

// A text member that may be left out ("" then) but is never null or of another type.
Result<std::string, std::string> text_or_empty(const json& obj, const char* key) {
  if (!obj.contains(key)) return std::string();
  return required_field<std::string>(obj, key, json_string);
}

Result<ErrorBody, std::string> error_body_from_json(const json& v) {
  VL_CHECK(expect_object(v, "struct ErrorBody"));
  ErrorBody b;
  VL_TRY(b.code, text_or_empty(v, "code"));
  VL_TRY(b.message, text_or_empty(v, "message"));
  return b;
}

Result<RequestCodeResponse, std::string> request_code_from_json(const json& v) {
  VL_CHECK(expect_object(v, "struct RequestCodeResponse"));
  RequestCodeResponse r;
  VL_TRY(r.expiresAtMs, optional_field<int64_t>(v, "expiresAtMs", json_i64));
  VL_TRY(r.debugCode, optional_field<std::string>(v, "debugCode", json_string));
  return r;
}

Result<ApiSession, std::string> api_session_from_json(const json& v) {
  VL_CHECK(expect_object(v, "struct ApiSession"));
  ApiSession s;
  VL_TRY(s.token, required_field<std::string>(v, "token", json_string));
  VL_TRY(s.expiresAtMs, required_field<int64_t>(v, "expiresAtMs", json_i64));
  return s;
}

Result<AuthResponse, std::string> auth_from_json(const json& v) {
  VL_CHECK(expect_object(v, "struct AuthResponse"));
  AuthResponse r;
  VL_TRY(r.session, required_field<ApiSession>(v, "session", api_session_from_json));
  VL_TRY(r.account, required_field<Account>(v, "account", account_from_json));
  return r;
}

Result<Account, std::string> account_response_from_json(const json& v) {
  VL_CHECK(expect_object(v, "struct AccountResponse"));
  return required_field<Account>(v, "account", account_from_json);
}

AppError refusal(long status, const std::string& body) {
  const ErrorBody b = read_error_body(body);
  const std::string number = std::to_string(status);
  std::string message = b.message;
  if (message.empty()) {
    const auto phrase = http::reason_phrase(status);
    message = "服务器返回 " + number + " " + (phrase ? std::string(*phrase) : std::string("<unknown status code>"));
  }
  return AppError{b.code.empty() ? "http_" + number : b.code, std::move(message)};
}

// A 2xx body read into its type, or the refusal of any other status. A 2xx body that
// broke off or stalled is a network failure, like a reply that never came; one past the
// size limit cannot be read.
template <class T, class Reader>
AppResult<T> read_reply(const http::Reply& reply, Reader read) {
  const std::string text = lossy_utf8(reply.body);
  if (reply.status < 200 || reply.status > 299) return fail(refusal(reply.status, text));
  if (reply.bodyTooLarge) {
    return err("bad_response", "服务器返回了看不懂的内容：回复超过了 " + std::to_string(kMaxReplyBytes >> 20) + " MiB");
  }
  if (reply.bodyFailed) return err("network", std::string("服务器的回复没有收完整") + kNetworkAdvice);
  // The JSON reader's own words go to the detail only.
  auto value = parse_json_strict(text);
  if (!value.ok()) return fail(app_error_detailed("bad_response", kUnreadable, value.error()));
  auto typed = read(*value);
  if (!typed.ok()) return fail(app_error_detailed("bad_response", kUnreadable, typed.error()));
  return std::move(typed).value();
}

struct Call {
  const char* method;
  const char* path;
  std::optional<std::string> bearer;
  std::optional<json> body;
  bool readBody = true;
};

AppResult<http::Reply> send(const Call& call, const http::Limits& limits) {
  http::Request request;
  request.method = call.method;
  request.url = api_base() + call.path;
  request.userAgent = kUserAgent;
  request.readBody = call.readBody;
  request.maxBodyBytes = kMaxReplyBytes;
  if (call.bearer) request.headers.push_back({"Authorization", "Bearer " + *call.bearer});
  if (call.body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = to_compact(*call.body);
  }
  auto reply = http::perform(request, limits);
  if (!reply.ok()) return fail(network_error(reply.error()));
  return std::move(reply).value();
}

}  // namespace

std::string api_base() {
  const auto value = platform::env().get("VELUNDRA_API_BASE");
  if (!value || !is_valid_utf8(*value)) return VELUNDRA_DEFAULT_API_BASE;
  std::string base = trim(*value);
  if (base.empty()) return VELUNDRA_DEFAULT_API_BASE;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

AppError network_error(const http::TransportFailure& failure) {
  return app_error_detailed("network", std::string(http::failure_words(failure.kind)) + kNetworkAdvice,
                            failure.description);
}

ErrorBody read_error_body(const std::string& body) {
  auto value = parse_json_strict(body);
  if (!value.ok()) return ErrorBody{};
  auto b = error_body_from_json(*value);
  return b.ok() ? std::move(b).value() : ErrorBody{};
}

AppResult<AuthResponse> read_auth_response(const http::Reply& reply) {
  return read_reply<AuthResponse>(reply, auth_from_json);
}

AppResult<RequestCodeResponse> request_code(const std::string& email, const http::Limits& limits) {
  json body = json::object();
  body["email"] = email;
  VL_TRY(http::Reply reply, send({"POST", "/v1/auth/request-code", std::nullopt, std::move(body)}, limits));
  return read_reply<RequestCodeResponse>(reply, request_code_from_json);
}

AppResult<AuthResponse> verify_register(const std::string& email, const std::string& password,
                                        const std::string& nickname, const std::string& code,
                                        const http::Limits& limits) {
  json body = json::object();
  body["email"] = email;
  body["password"] = password;
  body["nickname"] = nickname;
  body["code"] = code;
  VL_TRY(http::Reply reply, send({"POST", "/v1/auth/verify-register", std::nullopt, std::move(body)}, limits));
  return read_auth_response(reply);
}

AppResult<AuthResponse> login(const std::string& email, const std::string& password, const http::Limits& limits) {
  json body = json::object();
  body["email"] = email;
  body["password"] = password;
  VL_TRY(http::Reply reply, send({"POST", "/v1/auth/login", std::nullopt, std::move(body)}, limits));
  return read_auth_response(reply);
}

void logout(const std::string& token, const http::Limits& limits) {
  (void)send({"POST", "/v1/auth/logout", token, std::nullopt, /*readBody=*/false}, limits);
}

AppResult<Account> fetch_session_account(const std::string& token, const http::Limits& limits, bool* tokenRefused) {
  if (tokenRefused) *tokenRefused = false;
  VL_TRY(http::Reply reply, send({"GET", "/v1/auth/session", token, std::nullopt}, limits));
  if (tokenRefused) *tokenRefused = reply.status == kTokenRefusedStatus;
  return read_reply<Account>(reply, account_response_from_json);
}

}  // namespace velundra::account_remote
