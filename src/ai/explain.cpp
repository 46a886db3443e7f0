#include "ai/explain.hpp"

#include <algorithm>

#include "base/json.hpp"
#include "base/text.hpp"

namespace velundra {
namespace {

struct RemoteAnswer {
  std::string belonging;
  std::string purpose;
  std::string advice;
  std::optional<bool> deletable;
};

Result<std::string, std::string> text_or_empty(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::string();
  return json_string(*it);
}

Result<RemoteAnswer, std::string> read_remote_answer(std::string_view text) {
  VL_TRY(json doc, parse_json_strict(text));
  VL_CHECK(expect_object(doc, "struct RemoteAnswer"));
  RemoteAnswer a;
  VL_TRY(a.belonging, text_or_empty(doc, "belonging"));
  VL_TRY(a.purpose, text_or_empty(doc, "purpose"));
  VL_TRY(a.advice, text_or_empty(doc, "advice"));
  VL_TRY(a.deletable, optional_field<bool>(doc, "deletable", json_bool));
  return a;
}

bool is_trimmed_away(char c) { return c == '"' || c == '\'' || c == '`' || c == ' '; }

}  // namespace

const char* const kKeepAdvice = "建议保留，不要删除。";

const char* const kExplanationSystemText =
    "你是一名耐心的 Windows 电脑助手，正在帮助完全不懂技术的普通用户判断某个软件能不能删。\n"
    "要求：\n"
    "1. 用最简单的中文口语回答，不要出现注册表、CLSID、DLL 注册等技术词；必须用中文。\n"
    "2. 每段文字控制在 60 个汉字以内。\n"
    "3. 不要说\"建议自行搜索\"这类推卸的话，要给出明确结论。\n"
    "4. 只输出一个 JSON 对象，不要加解释、不要加代码块标记。字段为：belonging（它属于什么软件/是否某个软件的一部分）、"
    "purpose（它是干什么的）、advice（该怎么处理）。\n"
    "5. 你没有删除权限，也绝对不能声称可以删除——安全结论由本地程序给出。";

std::string explanation_user_text(const SoftwareEvidence& e) {
  std::string out;
  out += "软件名称：" + e.name + "\n";
  out += "发布者：" + e.publisher.value_or("未知") + "\n";
  out += "版本：" + e.version.value_or("未知") + "\n";
  out += "安装范围：" + e.registryScope + "\n";
  out += "类别：" + e.category.value_or("未归类") + "\n";
  out += "最近使用：" + (e.idleDays ? last_used_text(e.idleDays) : std::string("没有可用记录")) + "\n";
  out += std::string("当前是否运行：") + (e.running ? "是" : "否") + "\n";
  out += "占用空间：" + (e.sizeBytes ? format_size(*e.sizeBytes) : std::string("未知")) + "\n";
  if (e.lastUsedAtMs) out += "最后使用时间戳(ms)：" + std::to_string(*e.lastUsedAtMs) + "\n";
  out += "\n请按 JSON 回答这三个问题。";
  return out;
}

std::optional<std::string> clean_ai_text(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  size_t start = 0;
  size_t end = t.size();
  while (start < end && is_trimmed_away(t[start])) ++start;
  while (end > start && is_trimmed_away(t[end - 1])) --end;
  std::string kept = take_chars(std::string_view(t).substr(start, end - start), 240);
  if (code_points(kept).size() < 2) return std::nullopt;
  return kept;
}

void merge_ai_reply(SoftwareAnalysis& analysis, const std::string& reply) {
  if (trim(reply).empty()) {
    analysis.aiError = "ai_empty_response";
    return;
  }
  const size_t open = reply.find('{');
  const size_t close = reply.rfind('}');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    analysis.aiError = "ai_not_json";
    return;
  }
  auto answer = read_remote_answer(std::string_view(reply).substr(open, close - open + 1));
  if (!answer.ok()) {
    analysis.aiError = "ai_not_json";
    return;
  }
  // What the AI says the program is and does is its own word, shown as the AI's beside the
  // program's own answers, never in their place: it may urge anything in any words.
  analysis.aiBelonging = clean_ai_text(answer->belonging);
  analysis.aiPurpose = clean_ai_text(answer->purpose);
  // The AI may only make the verdict stricter, and only by saying so plainly: its flag
  // `deletable: false`, never a word of its prose ("不常用就可以卸载，常用就保留" says
  // both). The advice is always the program's own sentence for the conclusion.
  const std::optional<std::string> advice = clean_ai_text(answer->advice);
  if (answer->deletable == false && analysis.verdict != "keep") {
    analysis.verdict = "keep";
    analysis.answer.verdict = "不建议删除";
    analysis.answer.deletable = false;
    analysis.answer.advice = kKeepAdvice;
  }
  // Whatever the AI advises, in any words, is its view, shown below the program's advice.
  analysis.aiView = advice;
  analysis.source = "ai";
  analysis.aiError.reset();
}

asio::awaitable<SoftwareAnalysis> request_ai_explanation(AsyncHttpClient& client, const AiCallConfig& config,
                                                         SoftwareAnalysis analysis) {
  const std::vector<ChatRequestMessage> messages = {{"system", kExplanationSystemText},
                                                    {"user", explanation_user_text(analysis.evidence)}};
  AiOutcome outcome = co_await request_chat_completion(client, config, messages, 0.2f, 512);
  if (!outcome.ok()) {
    analysis.aiError = outcome.error();
    co_return analysis;
  }
  merge_ai_reply(analysis, *outcome);
  co_return analysis;
}

}  // namespace velundra
