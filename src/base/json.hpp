// JSON as the program reads and writes it: key order kept, strict reading, the two writers.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace velundra {

using json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects that the reader accepts. No command argument or
// data file comes near it; a text nested deeper is refused before anything else sees it,
// so that nothing that copies, writes or compares a value recurses without bound.
inline constexpr size_t kJsonMaxDepth = 512;

// Reads one JSON value followed only by JSON white space. A key that occurs twice in one
// object, a byte-order mark, ill-formed UTF-8, trailing text or nesting deeper than
// kJsonMaxDepth is an error; the error text is the reader's description.
Result<json, std::string> parse_json_strict(std::string_view text);

// Compact text (no blanks, no line breaks); ill-formed UTF-8 in strings becomes U+FFFD.
std::string to_compact(const json& value);
// Pretty text: two spaces per level, ": " after keys, non-ASCII unescaped, no final newline.
std::string to_pretty(const json& value);

// A short description of a value's kind and content, as the type errors quote it:
// "integer `5`", "string \"x\"", "null".
std::string describe_json(const json& value);
// "invalid type: <describe>, expected <what>"
std::string invalid_type(const json& value, std::string_view expected);

// Typed reads for strict record readers. Each gives the value or the error text.
Result<std::string, std::string> json_string(const json& v);
Result<bool, std::string> json_bool(const json& v);
// A whole number written without fraction or exponent in [0, 2^64-1].
Result<uint64_t, std::string> json_u64(const json& v);
// Same, limited to [0, 2^32-1].
Result<uint32_t, std::string> json_u32(const json& v);
// A whole number written without fraction or exponent that fits a signed 64-bit integer.
Result<int64_t, std::string> json_i64(const json& v);

// Record fields. `read` turns the member into the value or an error text; a missing
// member is "missing field `key`", and an error names the key it came from.
template <class T, class F>
Result<T, std::string> required_field(const json& obj, const char* key, F read) {
  auto it = obj.find(key);
  if (it == obj.end()) return fail("missing field `" + std::string(key) + "`");
  Result<T, std::string> r = read(*it);
  if (!r.ok()) return fail(r.error() + " at `" + key + "`");
  return r;
}

// An optional member: absent or null gives none.
template <class T, class F>
Result<std::optional<T>, std::string> optional_field(const json& obj, const char* key, F read) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<T>{};
  Result<T, std::string> r = read(*it);
  if (!r.ok()) return fail(r.error() + " at `" + key + "`");
  return std::optional<T>(std::move(r).value());
}

// An array whose every element `read` turns into a value.
template <class T, class F>
Result<std::vector<T>, std::string> json_array_of(const json& v, F read) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<T> out;
  for (const auto& item : v) {
    Result<T, std::string> r = read(item);
    if (!r.ok()) return fail(std::move(r).error());
    out.push_back(std::move(r).value());
  }
  return out;
}

// Fails with "invalid type: ..., expected <what>" unless the value is an object.
inline Result<Unit, std::string> expect_object(const json& v, std::string_view what) {
  if (!v.is_object()) return fail(invalid_type(v, what));
  return Unit{};
}

// An optional value as JSON: the value itself, or null when it is absent.
template <class T>
json or_null(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

}  // namespace velundra
