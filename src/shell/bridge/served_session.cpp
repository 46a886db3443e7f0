#include "shell/bridge/served_session.hpp"

#include <mutex>

#include "app/data_file.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/platform.hpp"

namespace velundra {

namespace {

// Far above any session token the account service gives.
constexpr size_t kMaxToken = 4096;

bool acceptable_token(const std::string& token) {
  if (token.empty() || token.size() > kMaxToken || !is_valid_utf8(token)) return false;
  for (const unsigned char c : token) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::mutex& served_session_lock() {
  static std::mutex mu;
  return mu;
}

LoopbackReply reply(int status, std::string contentType = {}, std::string body = {}) {
  LoopbackReply r;
  r.status = status;
  r.contentType = std::move(contentType);
  r.headers = {{"Cache-Control", "no-store"}};
  r.body = std::move(body);
  return r;
}

}  // namespace

std::string served_session_path(const std::string& dataDir) { return winpath::join(dataDir, "served_session.bin"); }

std::optional<std::string> read_served_session(const std::string& dataDir) {
  auto bytes = platform::fs().read_file(served_session_path(dataDir));
  if (!bytes.ok()) return std::nullopt;
  auto clear = platform::protection().unprotect(*bytes);
  if (!clear || !acceptable_token(*clear)) return std::nullopt;
  return clear;
}

bool save_served_session(const std::string& dataDir, const std::string& token) {
  if (!acceptable_token(token)) return false;
  auto blob = platform::protection().protect(token);
  if (!blob) return false;
  const std::string path = served_session_path(dataDir);
  auto lock = lock_data_file(served_session_lock(), path);
  if (!lock.ok()) return false;
  return write_data_file_bytes(path, *blob).ok();
}

bool forget_served_session(const std::string& dataDir) {
  const std::string path = served_session_path(dataDir);
  auto lock = lock_data_file(served_session_lock(), path);
  if (!lock.ok()) return false;
  if (platform::fs().delete_file(path).ok()) return true;
  return !platform::fs().stat(path, false).ok();
}

LoopbackReply served_session_reply(const std::string& dataDir, const std::string& method, const std::string& body) {
  if (method == "GET") {
    json answer = json::object();
    auto token = read_served_session(dataDir);
    answer["token"] = token ? json(*token) : json(nullptr);
    return reply(200, "application/json", to_compact(answer));
  }
  if (method == "DELETE") {
    return forget_served_session(dataDir) ? reply(204)
                                          : reply(500, "text/plain; charset=utf-8", "the session could not be removed");
  }
  auto parsed = parse_json_strict(body);
  if (!parsed.ok() || !parsed->is_object() || parsed->size() != 1 || !parsed->contains("token") ||
      !(*parsed)["token"].is_string() || !acceptable_token((*parsed)["token"].get<std::string>())) {
    return reply(400, "text/plain; charset=utf-8", "not a session");
  }
  if (!save_served_session(dataDir, (*parsed)["token"].get<std::string>()))
    return reply(500, "text/plain; charset=utf-8", "the session could not be kept");
  return reply(204);
}

}  // namespace velundra
