#include "account/session_cache.hpp"

#include "app/data_file.hpp"
#include "app/system_folders.hpp"
#include "base/digest.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/platform.hpp"

namespace velundra {
namespace {

Result<CachedSession, std::string> session_from_json(const json& v) {
  VL_CHECK(expect_object(v, "struct CachedSession"));
  CachedSession s;
  VL_TRY(s.tokenHash, required_field<std::string>(v, "tokenHash", json_string));
  VL_TRY(s.account, required_field<Account>(v, "account", account_from_json));
  VL_TRY(s.savedAtMs, required_field<int64_t>(v, "savedAtMs", json_i64));
  return s;
}

Result<std::vector<CachedSession>, std::string> sessions_from_json(const json& v) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<CachedSession> out;
  for (const auto& item : v) {
    VL_TRY(CachedSession s, session_from_json(item));
    out.push_back(std::move(s));
  }
  return out;
}

void drop_entries_of(SessionCacheFile& file, const std::string& hash) {
  std::erase_if(file.entries, [&](const CachedSession& e) { return e.tokenHash == hash; });
}

}  // namespace

std::string token_hash(const std::string& token) { return sha256_hex(token); }

Result<Account, std::string> account_from_json(const json& v) {
  VL_CHECK(expect_object(v, "struct Account"));
  Account a;
  VL_TRY(a.id, required_field<std::string>(v, "id", json_string));
  VL_TRY(a.email, required_field<std::string>(v, "email", json_string));
  VL_TRY(a.nickname, required_field<std::string>(v, "nickname", json_string));
  VL_TRY(a.createdAtMs, required_field<int64_t>(v, "createdAtMs", json_i64));
  VL_TRY(a.lastLoginAtMs, optional_field<int64_t>(v, "lastLoginAtMs", json_i64));
  return a;
}

json account_json(const Account& a) {
  json o = json::object();
  o["id"] = a.id;
  o["email"] = a.email;
  o["nickname"] = a.nickname;
  o["createdAtMs"] = a.createdAtMs;
  o["lastLoginAtMs"] = or_null(a.lastLoginAtMs);
  return o;
}

void serialize_optional_account(json& obj, const std::optional<Account>& account) {
  obj["account"] = account ? account_json(*account) : json(nullptr);
}

std::string session_cache_path(const std::string& dataDir) { return winpath::join(dataDir, "session_cache.json"); }

Result<SessionCacheFile, std::string> parse_session_cache(const std::string& text) {
  VL_TRY(json doc, parse_json_strict(text));
  VL_CHECK(expect_object(doc, "struct SessionCacheFile"));
  SessionCacheFile f;
  VL_TRY(f.version, required_field<uint32_t>(doc, "version", json_u32));
  VL_TRY(f.entries, required_field<std::vector<CachedSession>>(doc, "entries", sessions_from_json));
  return f;
}

json session_cache_json(const SessionCacheFile& f) {
  json entries = json::array();
  for (const auto& e : f.entries) {
    json o = json::object();
    o["tokenHash"] = e.tokenHash;
    o["account"] = account_json(e.account);
    o["savedAtMs"] = e.savedAtMs;
    entries.push_back(std::move(o));
  }
  json doc = json::object();
  doc["version"] = f.version;
  doc["entries"] = std::move(entries);
  return doc;
}

SessionCacheFile read_session_cache(const std::string& dataDir) {
  auto bytes = read_data_file_bytes(session_cache_path(dataDir));
  std::string text;
  if (bytes.ok() && is_valid_utf8(*bytes)) text = std::move(bytes).value();
  auto parsed = parse_session_cache(text);
  if (!parsed.ok()) return SessionCacheFile{};
  return std::move(parsed).value();
}

std::optional<CachedSession> cached_session(const std::string& dataDir, const std::string& token) {
  const std::string hash = token_hash(token);
  for (auto& e : read_session_cache(dataDir).entries) {
    if (e.tokenHash == hash) return std::move(e);
  }
  return std::nullopt;
}

std::optional<Account> cached_account(const std::string& dataDir, const std::string& token) {
  auto entry = cached_session(dataDir, token);
  if (!entry) return std::nullopt;
  return std::move(entry->account);
}

std::mutex& session_cache_lock() {
  static std::mutex mu;
  return mu;
}

Result<void, AppError> write_session_cache(const std::string& dataDir, const SessionCacheFile& file) {
  auto written = write_json_data_file(session_cache_path(dataDir), session_cache_json(file));
  if (!written.ok()) return err("cache_write_failed", written.error().text());
  return {};
}

namespace {

// session_cache_lock() and the file's lock file, which other processes take too.
Result<DataFileGuard, AppError> lock_session_cache(const std::string& dataDir) {
  auto guard = lock_data_file(session_cache_lock(), session_cache_path(dataDir));
  if (!guard.ok()) {
    if (is_lock_timeout(guard.error())) return fail(data_file_busy("登录状态"));
    return err("cache_write_failed", guard.error().text());
  }
  return std::move(guard).value();
}

}  // namespace

Result<void, AppError> save_cached_session(const std::string& dataDir, const std::string& token,
                                           const Account& account) {
  VL_TRY(const DataFileGuard lock, lock_session_cache(dataDir));
  SessionCacheFile file = read_session_cache(dataDir);
  const std::string hash = token_hash(token);
  drop_entries_of(file, hash);
  file.entries.push_back(CachedSession{hash, account, now_ms()});
  if (file.entries.size() > kMaxCachedSessions) {
    file.entries.erase(file.entries.begin(),
                       file.entries.begin() + static_cast<std::ptrdiff_t>(file.entries.size() - kMaxCachedSessions));
  }
  file.version = 1;
  return write_session_cache(dataDir, file);
}

void remove_cached_session(const std::string& dataDir, const std::string& token) {
  auto lock = lock_session_cache(dataDir);
  if (!lock.ok()) return;
  SessionCacheFile file = read_session_cache(dataDir);
  drop_entries_of(file, token_hash(token));
  (void)write_session_cache(dataDir, file);
}

}  // namespace velundra
