/*
 * Reads typed values out of the arguments the dispatcher checked: every accessor looks the key up
 * once, and an absent key gives an empty string, false, zero or an empty list, or nullopt for the
 * opt_ forms.
 */
#include "app/command.hpp"

namespace velundra {

Reply not_available() { return err("not_available", "这个功能还没有完成。"); }

// ---- Args ----

const json* Args::find(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

std::string Args::text(const std::string& key) const {
  const json* v = find(key);
  return v ? v->get<std::string>() : std::string();
}

std::optional<std::string> Args::opt_text(const std::string& key) const {
  const json* v = find(key);
  if (!v) return std::nullopt;
  return v->get<std::string>();
}

bool Args::flag(const std::string& key) const {
  const json* v = find(key);
  return v && v->get<bool>();
}

std::optional<bool> Args::opt_flag(const std::string& key) const {
  const json* v = find(key);
  if (!v) return std::nullopt;
  return v->get<bool>();
}

// The converted value is dereferenced unchecked, so this relies on the dispatcher having checked
// the key as a count.
uint64_t Args::count(const std::string& key) const {
  const json* v = find(key);
  return v ? *json_u64(*v) : 0;
}

std::optional<uint64_t> Args::opt_count(const std::string& key) const {
  const json* v = find(key);
  if (!v) return std::nullopt;
  return *json_u64(*v);
}

std::vector<std::string> Args::text_list(const std::string& key) const {
  const json* v = find(key);
  return v ? v->get<std::vector<std::string>>() : std::vector<std::string>{};
}

std::optional<std::vector<std::string>> Args::opt_text_list(const std::string& key) const {
  const json* v = find(key);
  if (!v) return std::nullopt;
  return v->get<std::vector<std::string>>();
}

const json& Args::value(const std::string& key) const {
  // A function-local static, so the returned reference outlives the call; an absent key and one
  // sent as null both read as this null.
  static const json null = nullptr;
  const json* v = find(key);
  return v ? *v : null;
}

}  // namespace velundra
