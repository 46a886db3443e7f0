#include "shell/bridge/served_session.hpp"

#include <memory>
#include <mutex>

#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "app/data_file.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/platform.hpp"

namespace velundra {

namespace {

// Far above any session token the account service gives, and the longest e-mail address.
constexpr size_t kMaxToken = 4096;
constexpr size_t kMaxEmail = 320;

bool acceptable_text(const std::string& text, size_t longest) {
  if (text.empty() || text.size() > longest || !is_valid_utf8(text)) return false;
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}
bool acceptable_token(const std::string& token) { return acceptable_text(token, kMaxToken); }
bool acceptable_email(const std::string& email) { return acceptable_text(email, kMaxEmail); }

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

LoopbackReply failure(int status, std::string text) { return reply(status, "text/plain; charset=utf-8", std::move(text)); }

// What a change or a read of the kept record came to: another program holding its lock
// past the wait is told apart from every other failure.
enum class Outcome { Done, Busy, Failed };

Outcome lock_outcome(const platform::OsError& error) { return is_lock_timeout(error) ? Outcome::Busy : Outcome::Failed; }

// The answer to a request that met the lock taken: 503 with the busy answer in words.
LoopbackReply busy_reply() {
  return reply(503, "application/json", to_compact(app_error_to_json(data_file_busy("登录状态"))));
}

// The kept record in the clear: {"token": text, "email": text}, each member optional.
std::optional<ServedSession> parse_record(const std::string& clear) {
  auto parsed = parse_json_strict(clear);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  ServedSession record;
  for (const auto& [name, value] : parsed->items()) {
    if (!value.is_string()) return std::nullopt;
    const std::string text = value.get<std::string>();
    if (name == "token" && acceptable_token(text)) {
      record.token = text;
    } else if (name == "email" && acceptable_email(text)) {
      record.email = text;
    } else {
      return std::nullopt;
    }
  }
  return record;
}

// What the file holds, read as every data file is (only a plain file, never through a
// link, nothing that waits, at most the data-file limit). A file that holds no record of
// this user's for this purpose (damaged, too long, a link or a pipe, protected for someone
// else or by an earlier version) gives its bytes as `damaged` (none for what is no plain
// file within the limit); one that cannot be read at all is an error.
struct Found {
  ServedSession record;
  std::optional<std::string> damaged;
};

platform::OsResult<Found> read_record(const std::string& path) {
  auto bytes = read_data_file(path);
  if (!bytes.ok()) return fail(std::move(bytes).error());
  if (!*bytes) return Found{};
  if (!(*bytes)->empty()) {
    auto clear = platform::protection().unprotect(**bytes, platform::kServedSessionPurpose);
    if (auto record = clear ? parse_record(*clear) : std::nullopt) return Found{*record, std::nullopt};
  }
  return Found{{}, std::move(**bytes)};
}

// Moves a file that holds no record aside (as "<name>.bad", a link or a pipe as itself);
// the caller holds the file's lock.
bool set_aside(const std::string& path, const std::string& bytes) {
  if (!keep_damaged_data_file(path, bytes).ok()) return false;
  // A plain file was copied: it goes now; what was no plain file was moved already.
  if (platform::fs().delete_file(path).ok()) return true;
  return !platform::fs().stat(path, false).ok();
}

// One read-modify-write of the record under its locks. The new record is protected before
// anything is moved or written: one that cannot be changes nothing.
Outcome done_if(bool ok) { return ok ? Outcome::Done : Outcome::Failed; }

template <class Change>
Outcome change_record(const std::string& dataDir, Change change) {
  const std::string path = served_session_path(dataDir);
  auto lock = lock_data_file(served_session_lock(), path);
  if (!lock.ok()) return lock_outcome(lock.error());
  auto found = read_record(path);
  if (!found.ok()) return Outcome::Failed;
  ServedSession record = found->record;
  change(record);
  if (!record.token && !record.email) {
    if (found->damaged) return done_if(set_aside(path, *found->damaged));
    if (platform::fs().delete_file(path).ok()) return Outcome::Done;
    return done_if(!platform::fs().stat(path, false).ok());
  }
  json clear = json::object();
  if (record.token) clear["token"] = *record.token;
  if (record.email) clear["email"] = *record.email;
  auto blob = platform::protection().protect(to_compact(clear), platform::kServedSessionPurpose);
  if (!blob) return Outcome::Failed;
  if (found->damaged && !set_aside(path, *found->damaged)) return Outcome::Failed;
  return done_if(write_data_file_bytes(path, *blob).ok());
}

// The kept record under its locks; a file that holds none is set aside. Busy when another
// program holds the lock past the wait, failed when the file cannot be read.
Outcome load_record(const std::string& dataDir, ServedSession& out) {
  const std::string path = served_session_path(dataDir);
  auto lock = lock_data_file(served_session_lock(), path);
  if (!lock.ok()) return lock_outcome(lock.error());
  auto found = read_record(path);
  if (!found.ok()) return Outcome::Failed;
  if (found->damaged) (void)set_aside(path, *found->damaged);
  out = found->record;
  return Outcome::Done;
}

Outcome save_token(const std::string& dataDir, const std::string& token) {
  if (!acceptable_token(token)) return Outcome::Failed;
  return change_record(dataDir, [&](ServedSession& r) { r.token = token; });
}

Outcome forget_token(const std::string& dataDir) {
  return change_record(dataDir, [](ServedSession& r) { r.token.reset(); });
}

Outcome remember_email(const std::string& dataDir, const std::optional<std::string>& email) {
  if (email && !acceptable_email(*email)) return Outcome::Failed;
  return change_record(dataDir, [&](ServedSession& r) { r.email = email; });
}

// 204 when done, the busy answer, or a failure with its text.
LoopbackReply answer_of(Outcome outcome, const char* failureText) {
  if (outcome == Outcome::Done) return reply(204);
  if (outcome == Outcome::Busy) return busy_reply();
  return failure(500, failureText);
}

}  // namespace

std::string served_session_path(const std::string& dataDir) { return winpath::join(dataDir, "served_session.bin"); }

ServedSession read_served_session(const std::string& dataDir) {
  ServedSession record;
  if (load_record(dataDir, record) != Outcome::Done) return {};
  return record;
}

bool save_served_session(const std::string& dataDir, const std::string& token) {
  return save_token(dataDir, token) == Outcome::Done;
}

bool forget_served_session(const std::string& dataDir) { return forget_token(dataDir) == Outcome::Done; }

bool remember_served_email(const std::string& dataDir, const std::optional<std::string>& email) {
  return remember_email(dataDir, email) == Outcome::Done;
}

LoopbackReply served_session_reply(const std::string& dataDir, const std::string& method, const std::string& body) {
  if (method == "GET") {
    ServedSession kept;
    const Outcome read = load_record(dataDir, kept);
    if (read == Outcome::Busy) return busy_reply();
    json answer = json::object();
    answer["token"] = kept.token ? json(*kept.token) : json(nullptr);
    answer["email"] = kept.email ? json(*kept.email) : json(nullptr);
    return reply(200, "application/json", to_compact(answer));
  }
  if (method == "DELETE") return answer_of(forget_token(dataDir), "the session could not be removed");
  auto parsed = parse_json_strict(body);
  if (!parsed.ok() || !parsed->is_object() || parsed->size() != 1) return failure(400, "not a session");
  if (parsed->contains("token")) {
    const json& token = (*parsed)["token"];
    if (!token.is_string() || !acceptable_token(token.get<std::string>())) return failure(400, "not a session");
    return answer_of(save_token(dataDir, token.get<std::string>()), "the session could not be kept");
  }
  if (parsed->contains("email")) {
    const json& email = (*parsed)["email"];
    if (!email.is_null() && !(email.is_string() && acceptable_email(email.get<std::string>())))
      return failure(400, "not an e-mail address");
    const auto remembered = email.is_null() ? std::nullopt : std::optional<std::string>(email.get<std::string>());
    return answer_of(remember_email(dataDir, remembered), "the e-mail address could not be kept");
  }
  return failure(400, "not a session");
}

SessionHandler served_session_handler(Runtime& runtime, std::string dataDir) {
  auto order = std::make_shared<asio::strand<asio::thread_pool::executor_type>>(asio::make_strand(runtime.blocking()));
  return [order, dataDir = std::move(dataDir)](std::string method, std::string body,
                                               std::function<void(LoopbackReply)> respond) {
    asio::post(*order, [dataDir, method = std::move(method), body = std::move(body), respond = std::move(respond)] {
      respond(served_session_reply(dataDir, method, body));
    });
  };
}

}  // namespace velundra
