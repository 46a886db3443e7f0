#include "ai/completions.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "base/json.hpp"
#include "base/text.hpp"
#include "settings/ai_endpoint.hpp"

namespace velundra {
namespace {

// The shortest decimal that reads back as the same float, as a double carrying exactly
// that decimal (so the JSON writer prints 0.2, not 0.20000000298023224).
double float_as_decimal(float value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  *r.ptr = '\0';
  return std::strtod(buf, nullptr);
}

Result<std::string, std::string> read_choice_text(const json& choice) {
  if (!choice.is_object()) return fail(invalid_type(choice, "struct ChatChoice"));
  auto m = choice.find("message");
  if (m == choice.end() || m->is_null()) return std::string();
  if (!m->is_object()) return fail(invalid_type(*m, "struct ChatContent"));
  auto c = m->find("content");
  if (c == m->end()) return std::string();
  return json_string(*c);
}

bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

}  // namespace

std::string completions_url(const std::string& endpoint) {
  const std::string base = normalize_endpoint(endpoint);
  return base + (ends_with(base, "/v1") ? "/chat/completions" : "/v1/chat/completions");
}

AiCallConfig call_config_from_settings(const AiSettings& ai) {
  const AiConfig c = ai_config_from_settings(ai);
  return AiCallConfig{c.endpoint, c.model, ai.apiKey, c.timeoutMs};
}

std::optional<AiCallConfig> load_ai_config(const std::string& settingsPath) {
  const SettingsFile settings = load_settings(settingsPath);
  const AiConfig c = ai_config_from_settings(settings.ai);
  if (!c.enabled || !c.configured) return std::nullopt;
  return call_config_from_settings(settings.ai);
}

std::string chat_request_body(const std::string& model, const std::vector<ChatRequestMessage>& messages,
                              float temperature, uint32_t maxTokens) {
  json body = json::object();
  body["model"] = model;
  json list = json::array();
  for (const auto& m : messages) {
    json item = json::object();
    item["role"] = m.role;
    item["content"] = m.content;
    list.push_back(std::move(item));
  }
  body["messages"] = std::move(list);
  body["temperature"] = float_as_decimal(temperature);
  body["max_tokens"] = maxTokens;
  return to_compact(body);
}

Result<std::string, std::string> read_chat_response(std::string_view body) {
  VL_TRY(json doc, parse_json_strict(body));
  VL_CHECK(expect_object(doc, "struct ChatResponse"));
  auto choices = doc.find("choices");
  if (choices == doc.end()) return std::string();
  if (!choices->is_array()) return fail(invalid_type(*choices, "a sequence"));
  std::string first;
  for (size_t i = 0; i < choices->size(); ++i) {
    VL_TRY(std::string text, read_choice_text((*choices)[i]));
    if (i == 0) first = std::move(text);
  }
  return first;
}

const char* send_failure_code(http::FailureKind kind) {
  switch (kind) {
    case http::FailureKind::TimedOut:
      return "ai_timeout";
    case http::FailureKind::Closed:
      return "ai_closed";
    case http::FailureKind::Certificate:
    case http::FailureKind::Tls:
      return "ai_certificate";
    case http::FailureKind::Proxy:
      return "ai_proxy";
    default:
      return "ai_unreachable";
  }
}

asio::awaitable<AiOutcome> request_chat_completion(AsyncHttpClient& client, const AiCallConfig& config,
                                                   const std::vector<ChatRequestMessage>& messages,
                                                   float temperature, uint32_t maxTokens) {
  HttpRequest req;
  req.url = completions_url(config.endpoint);
  req.timeoutMs = std::max<uint64_t>(config.timeoutMs, 5000);
  req.body = chat_request_body(config.model, messages, temperature, maxTokens);
  req.headers.push_back({"Content-Type", "application/json"});
  const std::string key = trim(config.apiKey);
  // A key with a control character is refused before anything is sent (ai_unreachable).
  if (!key.empty() && !is_local_endpoint(config.endpoint)) req.headers.push_back({"Authorization", "Bearer " + key});
  HttpResponse r = co_await client.post(std::move(req));
  switch (r.failure) {
    case HttpResponse::Failure::Timeout:
      co_return fail(std::string("ai_timeout"));
    case HttpResponse::Failure::Send:
      co_return fail(std::string(send_failure_code(r.kind)));
    case HttpResponse::Failure::Body:
      co_return fail(std::string("ai_bad_response"));
    case HttpResponse::Failure::None:
      break;
  }
  if (r.status < 200 || r.status > 299) co_return fail("ai_http_" + std::to_string(r.status));
  auto text = read_chat_response(r.body);
  if (!text.ok()) co_return fail(std::string("ai_bad_response"));
  co_return std::move(text).value();
}

std::string take_chars(std::string_view text, size_t n) {
  size_t i = 0;
  size_t count = 0;
  while (i < text.size() && count < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    i += std::min(len, text.size() - i);
    ++count;
  }
  return std::string(text.substr(0, i));
}

std::string clean_chat_text(std::string_view text, size_t n) {
  std::string t = trim(text);
  size_t start = 0;
  size_t end = t.size();
  while (start < end && is_quote(t[start])) ++start;
  while (end > start && is_quote(t[end - 1])) --end;
  return trim(take_chars(std::string_view(t).substr(start, end - start), n));
}

}  // namespace velundra
