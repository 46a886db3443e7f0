#include "settings/ai_endpoint.hpp"

#include "base/text.hpp"

namespace velundra {

std::string normalize_endpoint(const std::string& text) {
  // Trailing slashes and white space are taken off together, so a text of nothing but
  // blanks and slashes leaves nothing.
  std::string t = trim(text);
  for (;;) {
    const size_t before = t.size();
    while (!t.empty() && t.back() == '/') t.pop_back();
    t = trim_end(t);
    if (t.size() == before) break;
  }
  if (t.empty()) return t;
  const std::string head = ascii_lower(t.substr(0, 8));
  if (!head.starts_with("http://") && !head.starts_with("https://")) t = "https://" + t;
  for (const char* suffix : {"/chat/completions", "/completions"}) {
    if (ends_with(t, suffix)) {
      t.erase(t.size() - std::string_view(suffix).size());
      break;
    }
  }
  return t;
}

bool is_local_endpoint(const std::string& endpoint) {
  const std::string lower = to_lower(endpoint);
  return contains(lower, "localhost") || contains(lower, "127.0.0.1") || contains(lower, "[::1]");
}

}  // namespace velundra
