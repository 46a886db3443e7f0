// The chat commands of the page: listing, opening and deleting saved conversations (no
// sign-in needed). Each reads the chat folder or takes its lock, so each runs on the
// blocking pool: a folder of big files or another program holding the lock never holds up
// the page's other calls.
#include "ai/commands.hpp"
#include "ai/conversations.hpp"
#include "ai/subjects.hpp"
#include "app/data_file.hpp"

namespace velundra::cmd {

namespace {

constexpr const char* kConversationsInWords = "对话记录";

AppError no_such_conversation() { return app_error("not_found", "这个对话已经不存在了。"); }

}  // namespace

Task chat_list(CommandContext ctx, Args) {
  std::function<Reply()> job = [dataDir = ctx.app().dataDir]() -> Reply {
    json list = json::array();
    for (const auto& s : list_conversations(dataDir)) list.push_back(conversation_summary_json(s));
    return list;
  };
  co_return co_await run_blocking<json>(ctx.runtime(), "chat_failed", std::move(job));
}

// The conversation carries the subject's local conclusion as well ("conclusion", never
// saved), after what the page shows beside the subject: the page shows it beside each answer.
Task chat_open(CommandContext ctx, Args args) {
  std::function<Reply()> job = [state = ctx.state, kind = args.text("subjectKind"), id = args.text("subjectId"),
                                shownLabel = args.opt_text("adviceLabel")]() -> Reply {
    VL_TRY(ChatSubject subject, resolve_chat_subject(*state, kind, id));
    VL_TRY(SubjectFacts facts, shown_subject_facts(*state, kind, id, std::nullopt, shownLabel, ""));
    json reply = conversation_json(find_or_create_conversation(state->dataDir, subject.key, subject.title));
    reply["conclusion"] = conclusion_json(facts);
    return reply;
  };
  co_return co_await run_blocking<json>(ctx.runtime(), "chat_failed", std::move(job));
}

Task chat_delete(CommandContext ctx, Args args) {
  std::function<Reply()> job = [dataDir = ctx.app().dataDir, id = args.text("conversationId")]() -> Reply {
    // Only a plain id is ever made into a path.
    if (!is_plain_id(id)) return fail(no_such_conversation());
    if (auto deleted = delete_conversation(dataDir, id); !deleted.ok()) {
      if (is_lock_timeout(deleted.error())) return fail(data_file_busy(kConversationsInWords));
      return fail(no_such_conversation());
    }
    return ok_reply_json(true);
  };
  co_return co_await run_blocking<json>(ctx.runtime(), "chat_failed", std::move(job));
}

}  // namespace velundra::cmd
