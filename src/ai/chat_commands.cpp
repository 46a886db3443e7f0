// The chat commands of the page: listing, opening and deleting saved conversations
// (main thread, no sign-in needed).
#include "ai/commands.hpp"
#include "ai/conversations.hpp"
#include "ai/subjects.hpp"

namespace velundra::cmd {

Reply chat_list(const CommandContext& ctx, const Args&) {
  json list = json::array();
  for (const auto& s : list_conversations(ctx.app().dataDir)) list.push_back(conversation_summary_json(s));
  return list;
}

Reply chat_open(const CommandContext& ctx, const Args& args) {
  VL_TRY(ChatSubject subject, resolve_chat_subject(ctx.app(), args.text("subjectKind"), args.text("subjectId")));
  return conversation_json(find_or_create_conversation(ctx.app().dataDir, subject.key, subject.title));
}

Reply chat_delete(const CommandContext& ctx, const Args& args) {
  const std::string id = args.text("conversationId");
  // Only a plain id is ever made into a path.
  if (!is_plain_id(id)) return err("not_found", "这个对话已经不存在了。");
  if (!platform::fs().delete_file(conversation_path(ctx.app().dataDir, id)).ok()) {
    return err("not_found", "这个对话已经不存在了。");
  }
  return ok_reply_json(true);
}

}  // namespace velundra::cmd
