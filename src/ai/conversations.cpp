#include "ai/conversations.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "ai/completions.hpp"
#include "app/data_file.hpp"
#include "app/system_folders.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"

namespace velundra {
namespace {

Result<ChatMessage, std::string> message_from_json(const json& v) {
  VL_CHECK(expect_object(v, "struct ChatMessage"));
  ChatMessage m;
  VL_TRY(m.role, required_field<std::string>(v, "role", json_string));
  VL_TRY(m.content, required_field<std::string>(v, "content", json_string));
  VL_TRY(m.atMs, required_field<int64_t>(v, "atMs", json_i64));
  return m;
}

Result<std::vector<ChatMessage>, std::string> messages_from_json(const json& v) {
  return json_array_of<ChatMessage>(v, message_from_json);
}

Result<Conversation, std::string> conversation_from_json(const json& v) {
  VL_CHECK(expect_object(v, "struct Conversation"));
  Conversation c;
  VL_TRY(c.id, required_field<std::string>(v, "id", json_string));
  VL_TRY(c.appId, required_field<std::string>(v, "appId", json_string));
  VL_TRY(c.appName, required_field<std::string>(v, "appName", json_string));
  VL_TRY(c.createdAtMs, required_field<int64_t>(v, "createdAtMs", json_i64));
  VL_TRY(c.updatedAtMs, required_field<int64_t>(v, "updatedAtMs", json_i64));
  VL_TRY(c.messages, required_field<std::vector<ChatMessage>>(v, "messages", messages_from_json));
  return c;
}

// The ".json" files of the chat folder, in listing order; none when it cannot be listed.
std::vector<std::string> conversation_files(const std::string& dataDir) {
  std::vector<std::string> out;
  const std::string folder = chat_folder(dataDir);
  auto dir = platform::fs().open_dir(folder);
  if (!dir.ok()) return out;
  platform::DirEntry entry;
  while ((*dir)->next(entry) == platform::DirReader::Next::Entry) {
    if (winpath::extension(entry.name) == "json") out.push_back(winpath::join(folder, entry.name));
  }
  return out;
}

}  // namespace

std::string chat_folder(const std::string& dataDir) { return winpath::join(dataDir, "chat"); }

bool is_plain_id(std::string_view id) {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::string conversation_path(const std::string& dataDir, const std::string& id) {
  return winpath::join(chat_folder(dataDir), id + ".json");
}

std::optional<Conversation> read_conversation(const std::string& path) {
  auto bytes = read_data_file_bytes(path);
  if (!bytes.ok()) return std::nullopt;
  auto doc = parse_json_strict(*bytes);
  if (!doc.ok()) return std::nullopt;
  auto c = conversation_from_json(*doc);
  if (!c.ok() || !is_plain_id(c->id)) return std::nullopt;
  return std::move(c).value();
}

std::optional<Conversation> find_conversation(const std::string& dataDir, const std::string& key) {
  for (const std::string& path : conversation_files(dataDir)) {
    auto c = read_conversation(path);
    if (c && c->appId == key) return c;
  }
  return std::nullopt;
}

Conversation find_or_create_conversation(const std::string& dataDir, const std::string& key,
                                         const std::string& title) {
  if (auto stored = find_conversation(dataDir, key)) return std::move(*stored);
  Conversation c;
  c.id = new_conversation_id();
  c.appId = key;
  c.appName = title;
  c.createdAtMs = c.updatedAtMs = now_ms();
  return c;
}

platform::OsResult<void> save_conversation(const std::string& dataDir, const Conversation& conversation) {
  // Only a plain id names a file; the store never makes another kind.
  if (!is_plain_id(conversation.id)) return fail(platform::os_error(platform::winerr::kInvalidName));
  return write_json_data_file(conversation_path(dataDir, conversation.id), conversation_json(conversation));
}

platform::OsResult<void> save_conversation_turn(const std::string& dataDir, Conversation& conversation,
                                                const std::vector<ChatMessage>& turn, size_t keptMessages) {
  auto lock = lock_data_file_only(chat_folder(dataDir));
  if (lock.ok()) {
    if (auto stored = find_conversation(dataDir, conversation.appId)) conversation = std::move(*stored);
  }
  if (!turn.empty()) {
    auto& messages = conversation.messages;
    messages.insert(messages.end(), turn.begin(), turn.end());
    if (messages.size() > keptMessages) {
      messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(keptMessages));
    }
    conversation.updatedAtMs = now_ms();
  }
  if (!lock.ok()) return fail(std::move(lock).error());
  return save_conversation(dataDir, conversation);
}

std::vector<ConversationSummary> list_conversations(const std::string& dataDir) {
  std::vector<ConversationSummary> out;
  for (const std::string& path : conversation_files(dataDir)) {
    auto c = read_conversation(path);
    if (!c) continue;
    ConversationSummary s;
    s.id = c->id;
    s.appId = c->appId;
    s.appName = c->appName;
    s.updatedAtMs = c->updatedAtMs;
    s.messageCount = c->messages.size();
    if (!c->messages.empty()) s.lastMessage = clean_chat_text(c->messages.back().content, 80);
    out.push_back(std::move(s));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ConversationSummary& a, const ConversationSummary& b) { return a.updatedAtMs > b.updatedAtMs; });
  if (out.size() > 20) out.resize(20);
  return out;
}

json conversation_json(const Conversation& c) {
  json o = json::object();
  o["id"] = c.id;
  o["appId"] = c.appId;
  o["appName"] = c.appName;
  o["createdAtMs"] = c.createdAtMs;
  o["updatedAtMs"] = c.updatedAtMs;
  json messages = json::array();
  for (const auto& m : c.messages) {
    json item = json::object();
    item["role"] = m.role;
    item["content"] = m.content;
    item["atMs"] = m.atMs;
    messages.push_back(std::move(item));
  }
  o["messages"] = std::move(messages);
  return o;
}

json conversation_summary_json(const ConversationSummary& s) {
  json o = json::object();
  o["id"] = s.id;
  o["appId"] = s.appId;
  o["appName"] = s.appName;
  o["updatedAtMs"] = s.updatedAtMs;
  o["messageCount"] = s.messageCount;
  o["lastMessage"] = or_null(s.lastMessage);
  return o;
}

std::string new_conversation_id() {
  std::string b = random_bytes(16);
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  const std::string hex = to_hex(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

AsyncMutex& conversation_lock(const std::string& key) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<AsyncMutex>> locks;
  std::lock_guard l(mu);
  auto& slot = locks[key];
  if (!slot) slot = std::make_unique<AsyncMutex>();
  return *slot;
}

}  // namespace velundra
