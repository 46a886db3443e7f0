// Sending a chat message: one turn of a subject's conversation, bounded by the local
// conclusion about the subject.
// GCC 12 reports asio's coroutine frames as freed by a mismatched operator delete when
// it inlines them at -O2; the frames are allocated and freed by the same pair of asio.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "account/signed_in.hpp"
#include "ai/commands.hpp"
#include "ai/completions.hpp"
#include "ai/conversations.hpp"
#include "ai/subjects.hpp"
#include "app/system_folders.hpp"
#include "base/text.hpp"

namespace velundra {
namespace {

constexpr size_t kMessageLimit = 4000;
constexpr size_t kReasonLimit = 400;
constexpr size_t kHistorySent = 12;
constexpr size_t kMessagesKept = 60;

// The local conclusion goes with every reply: the page shows it beside each answer.
json send_reply(bool ok, const Conversation& conversation, const std::optional<std::string>& reply,
                const std::optional<std::string>& skipped, const SubjectFacts& facts) {
  json o = json::object();
  o["ok"] = ok;
  o["conversation"] = conversation_json(conversation);
  o["reply"] = or_null(reply);
  o["aiSkipped"] = or_null(skipped);
  o["conclusion"] = conclusion_json(facts);
  return o;
}

}  // namespace

std::string chat_system_message(const SubjectFacts& facts) {
  // A program is uninstalled, a cleanup item cleaned, a file or folder deleted.
  const std::string act = facts.noun == "软件" ? "卸载" : facts.noun == "清理项" ? "清理" : "删除";
  std::string instruction;
  switch (facts.stance) {
    case Stance::MayGo:
      instruction = "本地认为可以在确认后" + act + "，但最终要用户自己决定；你不能说\"现在就删\"。";
      break;
    case Stance::Confirm:
      // The screen says it may go once the user has checked: the AI says when it may, and
      // never contradicts the screen in either direction.
      instruction = "本地认为要用户看过下面的资料、确认用不着了才可以" + act + "；你可以照资料讲清楚什么情况下可以" +
                    act + "、" + act + "后会怎样，但不能说\"现在就删\"，也不能替用户拿主意。";
      break;
    case Stance::UserDecides:
      instruction =
          "本地不替用户判断能不能删，要不要删由用户自己决定；你可以讲清楚它是什么、删了会怎样，"
          "但不能说\"可以删\"或\"现在就删\"，也不能替用户拿主意。";
      break;
    case Stance::Keep:
      instruction = "本地认为不能删。用户如果问能不能删，你必须说明为什么不能删，绝对不能说可以删。";
      break;
  }
  std::string out;
  out += "你是VelundraAI清理软件里的电脑助手，正在和一位完全不懂技术的普通用户聊天。\n";
  out += "\n";
  out += "【最重要的一条】能不能删由软件本地算出来的结论决定，你没有删除权限，也不能推翻它。\n";
  out += "本地结论：" + facts.label + "。" + instruction + "\n";
  out += "\n";
  out += "回答要求：\n";
  out += "1. 用最简单的中文口语，像跟长辈解释一样。不要出现注册表、DLL、CLSID、进程注入这类词。\n";
  out += "2. 每次回答控制在 150 个汉字以内，直接给答案，不要反问用户。\n";
  out += "3. 只说你知道的。用户问的内容如果上面资料里没有，就直说\"这个我看不到\"，不要编。\n";
  out += "4. 不要输出 Markdown、代码块、表格或链接。\n";
  out += "\n";
  out += "【这个" + facts.noun + "的实测资料】\n";
  out += format_subject_facts(facts);
  return out;
}

std::vector<ChatRequestMessage> chat_request_messages(const SubjectFacts& facts, const Conversation& conversation,
                                                      const std::string& question) {
  std::vector<ChatRequestMessage> out;
  out.push_back({"system", chat_system_message(facts)});
  const auto& history = conversation.messages;
  const size_t from = history.size() > kHistorySent ? history.size() - kHistorySent : 0;
  for (size_t i = from; i < history.size(); ++i) {
    out.push_back({history[i].role == "assistant" ? "assistant" : "user", history[i].content});
  }
  out.push_back({"user", question});
  return out;
}

namespace cmd {

Task chat_send(CommandContext ctx, Args args) {
  std::shared_ptr<AppState> state = ctx.state;
  const std::string token = args.opt_text("token").value_or("");
  const std::string kind = args.text("subjectKind");
  const std::string id = args.text("subjectId");
  const std::string message = args.text("message");
  const std::optional<uint64_t> measuredBytes = args.opt_count("sizeBytes");
  const std::optional<std::string> shownLabel = args.opt_text("adviceLabel");
  const std::string shownReason = clean_chat_text(args.opt_text("adviceReason").value_or(""), kReasonLimit);

  // The check may wait for the account service: it runs on the blocking pool.
  std::function<AppResult<Account>()> check = [state, token] { return require_account(*state, token); };
  AppResult<Account> account = co_await run_blocking<Account>(ctx.runtime(), "command_failed", std::move(check));
  if (!account.ok()) co_return fail(std::move(account).error());

  AppResult<ChatSubject> subject = resolve_chat_subject(*state, kind, id);
  if (!subject.ok()) co_return fail(std::move(subject).error());
  AppResult<SubjectFacts> facts = shown_subject_facts(*state, kind, id, measuredBytes, shownLabel, shownReason);
  if (!facts.ok()) co_return fail(std::move(facts).error());

  // Held until the reply, across the wait for the AI: sends about one subject take turns.
  // A send of another process is not held back by it; the save reads the conversation
  // again under the chat folder's lock file and keeps that send's turn.
  AsyncMutex::Guard guard = co_await conversation_lock(subject->key).lock();
  Conversation conversation = find_or_create_conversation(state->dataDir, subject->key, subject->title);

  const std::optional<AiCallConfig> config = load_ai_config(state->settingsPath);
  if (!config) co_return send_reply(false, conversation, std::nullopt, "not_configured", *facts);

  std::optional<std::string> skipped;
  std::string answer;
  const std::string question = clean_chat_text(message, kMessageLimit);
  if (question.empty()) {
    skipped = "empty_message";
  } else {
    const auto messages = chat_request_messages(*facts, conversation, question);
    AiOutcome outcome = co_await request_chat_completion(*state->httpClient, *config, messages, 0.4f, 800);
    if (!outcome.ok()) {
      skipped = outcome.error();
    } else {
      answer = clean_chat_text(*outcome, kMessageLimit);
      if (answer.empty()) skipped = "ai_empty_response";
    }
  }
  if (skipped) {
    // The question is not kept; a new conversation is saved, without messages.
    (void)save_conversation_turn(state->dataDir, conversation, {}, kMessagesKept);
    co_return send_reply(false, conversation, std::nullopt, skipped, *facts);
  }
  std::vector<ChatMessage> turn;
  turn.push_back({"user", question, now_ms()});
  turn.push_back({"assistant", answer, now_ms()});
  (void)save_conversation_turn(state->dataDir, conversation, turn, kMessagesKept);
  co_return send_reply(true, conversation, answer, std::nullopt, *facts);
}

}  // namespace cmd
}  // namespace velundra
