/*
 * Builds the AppError values commands fail with, turns platform errors into one of three codes,
 * and renders errors and success flags as JSON for replies.
 */
#include "app/app_error.hpp"

#include "platform/platform.hpp"

namespace velundra {

AppError app_error(const char* code, std::string message) { return AppError{code, std::move(message)}; }

AppError app_error_detailed(const char* code, std::string message, std::string detail) {
  return AppError{code, std::move(message), std::move(detail)};
}

AppError app_error_str(std::string_view code, std::string_view message) {
  return AppError{std::string(code), std::string(message)};
}

// A not-found or permission-denied kind gets its own code; every other kind stays io_error, and
// the message is always the system's text.
AppError app_error_from_io(const platform::OsError& error) {
  const char* code = "io_error";
  if (error.kind == platform::ErrorKind::NotFound) code = "not_found";
  if (error.kind == platform::ErrorKind::PermissionDenied) code = "permission_denied";
  return AppError{code, error.text()};
}

json app_error_to_json(const AppError& error) {
  json out = json::object();
  out["code"] = error.code;
  out["message"] = error.message;
  // Left out when empty, so an error without detail serializes as just code and message.
  if (!error.detail.empty()) out["detail"] = error.detail;
  return out;
}

std::string ok_reply(bool flag) {
  std::string out;
  out.reserve(128);
  out += "{\"ok\":";
  out += flag ? "true" : "false";
  out += "}";
  return out;
}

json ok_reply_json(bool flag) {
  json out = json::object();
  out["ok"] = flag;
  return out;
}

}  // namespace velundra
