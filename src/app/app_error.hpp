// The command error value and the replies of commands that only report a success flag.
#pragma once

#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace velundra {

namespace platform {
struct OsError;
}

struct AppError {
  std::string code;
  std::string message;  // for the user, in Chinese
  // For developers: the reader's or the system's own words behind the message (English,
  // as the libraries give it); empty when there is none.
  std::string detail = {};

  bool operator==(const AppError&) const = default;
};

template <class T>
using AppResult = Result<T, AppError>;

AppError app_error(const char* code, std::string message);
AppError app_error_str(std::string_view code, std::string_view message);
// not_found, permission_denied or io_error, with the system's text of the error.
AppError app_error_from_io(const platform::OsError& error);
// A failure with a message for the user and the developers' detail beside it.
AppError app_error_detailed(const char* code, std::string message, std::string detail);
// {"code":..., "message":...}, and "detail" after them when there is one.
json app_error_to_json(const AppError& error);
// The failure side of a command result, ready to return: `return err("code", "message");`
inline Failure<AppError> err(const char* code, std::string message) {
  return fail(app_error(code, std::move(message)));
}

struct OkReply {
  bool ok = false;
};
// {"ok":true} or {"ok":false}
std::string ok_reply(bool flag);
json ok_reply_json(bool flag);

}  // namespace velundra
