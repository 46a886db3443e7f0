#include "ai/conversations.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "ai/completions.hpp"
#include "app/data_file.hpp"
#include "app/system_folders.hpp"
#include "base/json.hpp"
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

struct ConversationFile {
  std::string name;  // the file name, "<stem>.json"
  uint64_t writtenAt = 0;
};

// The ".json" files of the chat folder as the listing tells them, in listing order, none
// read; none when it cannot be listed.
std::vector<ConversationFile> conversation_files(const std::string& dataDir) {
  std::vector<ConversationFile> out;
  auto dir = platform::fs().open_dir(chat_folder(dataDir));
  if (!dir.ok()) return out;
  platform::DirEntry entry;
  while ((*dir)->next(entry) == platform::DirReader::Next::Entry) {
    if (!entry.info.is_dir() && winpath::extension(entry.name) == "json") {
      out.push_back({entry.name, entry.info.lastWriteTime});
    }
  }
  return out;
}

std::string stem_of(const std::string& fileName) { return fileName.substr(0, fileName.size() - 5); }

// ---- The subjects' index: which file holds each subject's conversation ----
//
// chat-index.json beside the chat folder: {"version": 1, "subjects": [{"appId": key,
// "file": stem}, ...]}, a key at most once, each stem a plain id. It is changed only under
// the chat folder's lock file, written before a new conversation's own file, so that a crash
// between the two leaves an entry whose file is missing, never a file the index does not
// know. A missing or damaged index, or an entry whose file does not hold the subject's
// conversation, is rebuilt from every file of the folder (each within the data-file limit).

using SubjectIndex = std::map<std::string, std::string>;  // key -> stem

std::string index_path(const std::string& dataDir) { return winpath::join(dataDir, "chat-index.json"); }

std::optional<SubjectIndex> parse_index(const std::string& bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  auto doc = parse_json_strict(bytes);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  const auto version = doc->find("version");
  const auto subjects = doc->find("subjects");
  if (version == doc->end() || *version != 1 || subjects == doc->end() || !subjects->is_array()) return std::nullopt;
  SubjectIndex index;
  for (const json& e : *subjects) {
    if (!e.is_object()) return std::nullopt;
    const auto key = e.find("appId");
    const auto file = e.find("file");
    if (key == e.end() || file == e.end() || !key->is_string() || !file->is_string()) return std::nullopt;
    if (!is_plain_id(file->get<std::string>())) return std::nullopt;
    if (!index.emplace(key->get<std::string>(), file->get<std::string>()).second) return std::nullopt;
  }
  return index;
}

std::string index_text(const SubjectIndex& index) {
  json subjects = json::array();
  for (const auto& [key, stem] : index) subjects.push_back(json{{"appId", key}, {"file", stem}});
  json doc = json::object();
  doc["version"] = 1;
  doc["subjects"] = std::move(subjects);
  return to_pretty(doc);
}

// The index as it is stored: none when there is none or it is damaged.
std::optional<SubjectIndex> read_index(const std::string& dataDir) {
  auto bytes = read_data_file_bytes(index_path(dataDir));
  if (!bytes.ok()) return std::nullopt;
  return parse_index(*bytes);
}

// Writes the index, a damaged one (or what is no plain file) kept aside first. The caller
// holds the chat folder's lock.
platform::OsResult<void> write_index(const std::string& dataDir, const SubjectIndex& index) {
  const std::string path = index_path(dataDir);
  VL_TRY(std::optional<std::string> old, read_data_file(path));
  const std::string text = index_text(index);
  if (old && *old == text) return {};
  if (old && !parse_index(*old)) VL_CHECK(keep_damaged_data_file(path, *old));
  return write_data_file_bytes(path, text);
}

// The index made from every file of the folder: each subject's first valid file in listing
// order.
SubjectIndex rebuilt_index(const std::string& dataDir) {
  SubjectIndex index;
  const std::string folder = chat_folder(dataDir);
  for (const ConversationFile& f : conversation_files(dataDir)) {
    const std::string stem = stem_of(f.name);
    if (!is_plain_id(stem)) continue;
    if (auto c = read_conversation(winpath::join(folder, f.name))) index.emplace(c->appId, stem);
  }
  return index;
}

// The subject's conversation by the index: found, known to be absent, or the index cannot
// tell (missing, damaged, or its entry's file holds no such conversation).
enum class Lookup { Found, Absent, Unknown };

Lookup look_up(const std::optional<SubjectIndex>& index, const std::string& dataDir, const std::string& key,
               std::optional<Conversation>& out) {
  if (!index) return Lookup::Unknown;
  const auto it = index->find(key);
  if (it == index->end()) return Lookup::Absent;
  out = read_conversation(conversation_path(dataDir, it->second));
  if (out && out->appId == key) return Lookup::Found;
  out.reset();
  return Lookup::Unknown;
}

// The subject's conversation, the chat folder's lock held: an index that cannot tell is
// rebuilt and written.
std::optional<Conversation> find_locked(const std::string& dataDir, const std::string& key, SubjectIndex& index) {
  std::optional<SubjectIndex> stored = read_index(dataDir);
  std::optional<Conversation> found;
  if (look_up(stored, dataDir, key, found) != Lookup::Unknown) {
    index = std::move(*stored);
    return found;
  }
  index = rebuilt_index(dataDir);
  // Without a chat folder nothing is written: opening a subject saves nothing.
  if (platform::fs().stat(chat_folder(dataDir), false).ok()) (void)write_index(dataDir, index);
  const auto it = index.find(key);
  if (it == index.end()) return std::nullopt;
  return read_conversation(conversation_path(dataDir, it->second));
}

// Writes the conversation's file and, first, its index entry; the chat folder's lock held.
platform::OsResult<void> save_locked(const std::string& dataDir, const Conversation& conversation,
                                     SubjectIndex& index) {
  if (!is_plain_id(conversation.id)) return fail(platform::os_error(platform::winerr::kInvalidName));
  auto& entry = index[conversation.appId];
  if (entry != conversation.id) {
    entry = conversation.id;
    VL_CHECK(write_index(dataDir, index));
  }
  return write_json_data_file(conversation_path(dataDir, conversation.id), conversation_json(conversation));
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
  std::optional<Conversation> found;
  if (look_up(read_index(dataDir), dataDir, key, found) != Lookup::Unknown) return found;
  SubjectIndex index;
  auto lock = lock_data_file_only(chat_folder(dataDir));
  if (lock.ok()) return find_locked(dataDir, key, index);
  // Another program holds the folder: the index is made for this answer alone.
  index = rebuilt_index(dataDir);
  const auto it = index.find(key);
  if (it == index.end()) return std::nullopt;
  return read_conversation(conversation_path(dataDir, it->second));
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
  VL_TRY(auto lock, lock_data_file_only(chat_folder(dataDir)));
  SubjectIndex index;
  (void)find_locked(dataDir, conversation.appId, index);
  return save_locked(dataDir, conversation, index);
}

platform::OsResult<void> save_conversation_turn(const std::string& dataDir, Conversation& conversation,
                                                const std::vector<ChatMessage>& turn, size_t keptMessages) {
  auto lock = lock_data_file_only(chat_folder(dataDir));
  SubjectIndex index;
  if (lock.ok()) {
    if (auto stored = find_locked(dataDir, conversation.appId, index)) conversation = std::move(*stored);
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
  return save_locked(dataDir, conversation, index);
}

platform::OsResult<void> delete_conversation(const std::string& dataDir, const std::string& id) {
  if (!is_plain_id(id)) return fail(platform::os_error(platform::winerr::kFileNotFound));
  VL_TRY(auto lock, lock_data_file_only(chat_folder(dataDir)));
  VL_CHECK(platform::fs().delete_file(conversation_path(dataDir, id)));
  if (std::optional<SubjectIndex> index = read_index(dataDir)) {
    const size_t before = index->size();
    std::erase_if(*index, [&](const auto& entry) { return entry.second == id; });
    if (index->size() != before) (void)write_index(dataDir, *index);
  }
  return {};
}

std::vector<ConversationSummary> list_conversations(const std::string& dataDir) {
  std::vector<ConversationFile> files = conversation_files(dataDir);
  // The most recently written files, as the listing tells it, are the ones read.
  std::stable_sort(files.begin(), files.end(),
                   [](const ConversationFile& a, const ConversationFile& b) { return a.writtenAt > b.writtenAt; });
  if (files.size() > kConversationFilesListed) files.resize(kConversationFilesListed);
  std::vector<ConversationSummary> out;
  const std::string folder = chat_folder(dataDir);
  for (const ConversationFile& f : files) {
    auto c = read_conversation(winpath::join(folder, f.name));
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
  if (out.size() > kConversationsListed) out.resize(kConversationsListed);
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
