#include "base/json.hpp"

#include <limits>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace velundra {
namespace {

// Builds the value like nlohmann's own DOM parser, but refuses a key met twice in one object.
// Each open object keeps the set of its keys, so a key costs the same however many came
// before it; the member is appended without the ordered map's own (linear) lookup.
class StrictBuilder : public nlohmann::json_sax<json> {
 public:
  explicit StrictBuilder(json& root) : root_(root) {}

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }

  bool start_object(std::size_t) override {
    if (!room_for_one_more()) return false;
    if (!put(json::object())) return false;
    stack_.push_back(last_);
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    json* obj = stack_.back();
    if (!keys_.back().insert(k).second) {
      error_ = "duplicate field `" + k + "`";
      return false;
    }
    // The ordered map is a vector of its members: the new key goes at its end.
    auto& members = static_cast<Members&>(obj->get_ref<json::object_t&>());
    members.emplace_back(k, nullptr);
    pending_ = &members.back().second;
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!room_for_one_more()) return false;
    if (!put(json::array())) return false;
    stack_.push_back(last_);
    keys_.emplace_back();
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool room_for_one_more() {
    if (stack_.size() < kJsonMaxDepth) return true;
    error_ = "nesting deeper than " + std::to_string(kJsonMaxDepth) + " levels";
    return false;
  }

  bool put(json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      last_ = &root_;
    } else if (stack_.back()->is_array()) {
      stack_.back()->push_back(std::move(v));
      last_ = &stack_.back()->back();
    } else {
      *pending_ = std::move(v);
      last_ = pending_;
    }
    return true;
  }

  using Members = json::object_t::Container;

  json& root_;
  std::vector<json*> stack_;
  std::vector<std::unordered_set<std::string>> keys_;  // of each open object (empty for an array)
  json* pending_ = nullptr;
  json* last_ = nullptr;
  std::string error_;
};

}  // namespace

Result<json, std::string> parse_json_strict(std::string_view text) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return fail(std::string("expected value at line 1 column 1 (byte-order mark)"));
  }
  json root;
  StrictBuilder builder(root);
  const bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
  if (!ok) {
    return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
  return root;
}

std::string to_compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string to_pretty(const json& value) {
  return value.dump(2, ' ', false, json::error_handler_t::replace);
}

std::string describe_json(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + to_compact(v) + "`";
    case json::value_t::number_float:
      return "floating point `" + to_compact(v) + "`";
    case json::value_t::string:
      return "string " + to_compact(v);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + describe_json(v) + ", expected " + std::string(expected);
}

Result<std::string, std::string> json_string(const json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool, std::string> json_bool(const json& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<uint64_t, std::string> json_u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    if (n >= 0) return static_cast<uint64_t>(n);
    return fail("invalid value: integer `" + std::to_string(n) + "`, expected u64");
  }
  return fail(invalid_type(v, "u64"));
}

Result<uint32_t, std::string> json_u32(const json& v) {
  auto n = json_u64(v);
  if (!n.ok()) {
    if (v.is_number_integer()) return fail("invalid value: " + describe_json(v) + ", expected u32");
    return fail(invalid_type(v, "u32"));
  }
  if (*n > std::numeric_limits<uint32_t>::max()) {
    return fail("invalid value: integer `" + std::to_string(*n) + "`, expected u32");
  }
  return static_cast<uint32_t>(*n);
}

Result<int64_t, std::string> json_i64(const json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get<uint64_t>();
    if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(n);
    return fail("invalid value: integer `" + std::to_string(n) + "`, expected i64");
  }
  return fail(invalid_type(v, "i64"));
}

}  // namespace velundra
