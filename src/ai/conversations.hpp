// The conversation store: one saved conversation per chat subject, each a JSON file of
// its own in the chat folder of the data folder, named by its id, and an index beside the
// folder that names each subject's file, so that a subject's conversation is found without
// reading every file. The store keeps no cache in memory: every operation reads afresh, and
// none reads more than a bounded number of files (the index's rebuild aside, which reads
// each file once when the index is missing or damaged), each within the data-file limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async_mutex.hpp"
#include "base/json.hpp"
#include "platform/platform.hpp"

namespace velundra {

struct ChatMessage {
  std::string role;  // "user" or "assistant"
  std::string content;
  int64_t atMs = 0;
};

struct Conversation {
  std::string id;  // a version-4 UUID, lower case, hyphenated
  std::string appId;    // the subject key
  std::string appName;  // the subject's title when the conversation was started
  int64_t createdAtMs = 0;
  int64_t updatedAtMs = 0;
  std::vector<ChatMessage> messages;  // oldest first
};

struct ConversationSummary {
  std::string id;
  std::string appId;
  std::string appName;
  int64_t updatedAtMs = 0;
  uint64_t messageCount = 0;
  std::optional<std::string> lastMessage;  // cleaned, at most 80 characters
};

std::string chat_folder(const std::string& dataDir);
// Not empty, ASCII letters, digits and "-" only. Only such an id becomes part of a path.
bool is_plain_id(std::string_view id);
// The file of a conversation with a plain id.
std::string conversation_path(const std::string& dataDir, const std::string& id);
// The conversation stored at the path; none when it cannot be read or is not valid.
std::optional<Conversation> read_conversation(const std::string& path);
// The stored conversation of the key, the file the index names for it. A missing or damaged
// index, or an entry whose file holds no such conversation, is rebuilt (under the chat
// folder's lock file) from every file: the first valid file of the key in listing order.
std::optional<Conversation> find_conversation(const std::string& dataDir, const std::string& key);
// The stored conversation of the key, or a new, unsaved one with a fresh id.
Conversation find_or_create_conversation(const std::string& dataDir, const std::string& key,
                                         const std::string& title);
// Writes the conversation's file through a temporary file and a rename, and names it in
// the index, under the chat folder's lock file.
platform::OsResult<void> save_conversation(const std::string& dataDir, const Conversation& conversation);
// Saves the outcome of a send. Under the lock file of the chat folder, which other
// processes sharing the data folder take too, the subject's conversation is read again, so
// that a turn another process saved meanwhile is kept; the turn (none after a failed
// exchange) is appended to it, the newest `keptMessages` kept, and it is saved.
// `conversation` becomes what was saved (or would have been, when the save fails).
platform::OsResult<void> save_conversation_turn(const std::string& dataDir, Conversation& conversation,
                                                const std::vector<ChatMessage>& turn, size_t keptMessages);
// Deletes the conversation's file (a plain id only) and its index entry, under the chat
// folder's lock file: not_found for no such file, WAIT_TIMEOUT when the lock stays taken.
platform::OsResult<void> delete_conversation(const std::string& dataDir, const std::string& id);

// What the list shows, and the most files it reads for that: the most recently written
// ones, as the folder's listing tells it.
inline constexpr size_t kConversationsListed = 20;
inline constexpr size_t kConversationFilesListed = 40;
// The kConversationsListed most recently updated conversations among the
// kConversationFilesListed most recently written files, newest first; never fails.
std::vector<ConversationSummary> list_conversations(const std::string& dataDir);

json conversation_json(const Conversation& conversation);
json conversation_summary_json(const ConversationSummary& summary);
// A fresh version-4 UUID from the system's random source.
std::string new_conversation_id();

// The lock of a conversation key, created on first use and kept for the life of the
// process. Held by a send across its read, its wait for the AI and its save.
AsyncMutex& conversation_lock(const std::string& key);

}  // namespace velundra
