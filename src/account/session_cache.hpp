// The session cache, session_cache.json in the data folder: for each session token that
// signed in here, the account the account service last confirmed, keyed by the token's
// SHA-256 digest (the token itself is never written).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_error.hpp"
#include "base/json.hpp"

namespace velundra {

struct Account {
  std::string id;
  std::string email;
  std::string nickname;
  int64_t createdAtMs = 0;
  std::optional<int64_t> lastLoginAtMs;

  bool operator==(const Account&) const = default;
};

struct CachedSession {
  std::string tokenHash;
  Account account;
  int64_t savedAtMs = 0;
};

struct SessionCacheFile {
  uint32_t version = 0;
  std::vector<CachedSession> entries;
};

// Lower-case hexadecimal SHA-256 of the token's bytes exactly as given.
std::string token_hash(const std::string& token);

Result<Account, std::string> account_from_json(const json& v);
json account_json(const Account& account);
// Writes the member `account`: the account object, or null.
void serialize_optional_account(json& obj, const std::optional<Account>& account);

std::string session_cache_path(const std::string& dataDir);
Result<SessionCacheFile, std::string> parse_session_cache(const std::string& text);
json session_cache_json(const SessionCacheFile& file);
// Never fails: a missing or invalid file reads as version 0 with no entries.
SessionCacheFile read_session_cache(const std::string& dataDir);
// The first entry for the token, and its account; no age test, no request to the service.
std::optional<CachedSession> cached_session(const std::string& dataDir, const std::string& token);
std::optional<Account> cached_account(const std::string& dataDir, const std::string& token);

// Sessions the file keeps at the most; older ones leave it as newer ones are saved.
inline constexpr size_t kMaxCachedSessions = 5;

// Held by every save and removal from its read to the end of its write, with the file's
// lock file (session_cache.lock), which other processes sharing the data folder take too.
std::mutex& session_cache_lock();
// Replaces session_cache.json through a temporary file of the same folder; on failure
// (cache_write_failed, the system's error text) the previous file is left as it was.
Result<void, AppError> write_session_cache(const std::string& dataDir, const SessionCacheFile& file);
// Puts the token's entry at the end, saved now, dropping any older entry of the token and
// the oldest entries beyond the limit; writes version 1.
Result<void, AppError> save_cached_session(const std::string& dataDir, const std::string& token,
                                           const Account& account);
// Drops the token's entries and writes the file back (version as read); failures are dropped.
void remove_cached_session(const std::string& dataDir, const std::string& token);

}  // namespace velundra
