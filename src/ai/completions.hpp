// The AI endpoint as the assistant uses it: the configuration of one call, read afresh
// from settings.json, one chat-completions exchange, and the cleaning of chat texts.
// A failed exchange is an outcome code (ai_timeout, ai_unreachable, ai_closed,
// ai_certificate, ai_proxy, ai_http_<status>, ai_bad_response), never a rejection of a
// command.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "net/http_async.hpp"
#include "settings/settings.hpp"

namespace velundra {

// What one exchange needs. The key lives here only for the length of the call.
struct AiCallConfig {
  std::string endpoint;  // normalised
  std::string model;     // as stored
  std::string apiKey;    // as stored, in clear
  uint64_t timeoutMs = 20000;
};

struct ChatRequestMessage {
  std::string role;  // "system", "user" or "assistant"
  std::string content;
};

// The reply text of an exchange, or its outcome code.
using AiOutcome = Result<std::string, std::string>;

// The request address: the endpoint normalised again, then "/chat/completions" when it
// ends in "/v1", else "/v1/chat/completions".
std::string completions_url(const std::string& endpoint);

// The call configuration of stored AI settings, whether or not they are complete.
AiCallConfig call_config_from_settings(const AiSettings& ai);
// None unless the AI is switched on and configured.
std::optional<AiCallConfig> load_ai_config(const std::string& settingsPath);

// The request body as compact JSON: model, messages, temperature (the shortest decimal
// that reads back as the same 32-bit value), max_tokens.
std::string chat_request_body(const std::string& model, const std::vector<ChatRequestMessage>& messages,
                              float temperature, uint32_t maxTokens);
// The reply text of a chat-completions body; an error when the body is unreadable.
Result<std::string, std::string> read_chat_response(std::string_view body);

// The outcome code of a request that failed before its reply's head, by its kind: the
// server hung up (ai_closed), a certificate or encryption problem (ai_certificate), a proxy
// problem (ai_proxy), a time-out (ai_timeout), any other (ai_unreachable).
const char* send_failure_code(http::FailureKind kind);

// One exchange with the endpoint, awaited on the calling task.
asio::awaitable<AiOutcome> request_chat_completion(AsyncHttpClient& client, const AiCallConfig& config,
                                                   const std::vector<ChatRequestMessage>& messages,
                                                   float temperature, uint32_t maxTokens);

// The first n characters (Unicode scalar values).
std::string take_chars(std::string_view text, size_t n);
// Trimmed, leading and trailing quotes and backquotes removed, cut to n characters,
// trimmed again.
std::string clean_chat_text(std::string_view text, size_t n);

}  // namespace velundra
