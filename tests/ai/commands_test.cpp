// The AI explanation of a verdict, test_ai and analyze_software against the fake endpoint
// and the fake account service.
#include <gtest/gtest.h>

#include "account/session_cache.hpp"
#include "ai/explain.hpp"
#include "app/system_folders.hpp"
#include "software/inventory.hpp"
#include "support/chat_endpoint.hpp"
#include "support/machine.hpp"

namespace velundra {
namespace {

// Two programs: a plain tool idle for a year (deletable) and a security suite whose
// process runs (kept).
constexpr const char* kRegistry =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Plain]\n"
    "\"DisplayName\"=\"Aardvark Plain Tool\"\n\"Publisher\"=\"Plain Co\"\n\"DisplayVersion\"=\"1.2\"\n"
    "\"InstallDate\"=\"20200101\"\n\"EstimatedSize\"=dword:00000400\n"
    "\"DisplayIcon\"=\"C:\\\\Apps\\\\Plain\\\\plain.exe\"\n"
    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Guard]\n"
    "\"DisplayName\"=\"火绒安全\"\n\"DisplayIcon\"=\"C:\\\\Apps\\\\Guard\\\\hr.exe\"\n";

constexpr const char* kDataDir = "C:\\Users\\demo\\AppData\\Roaming\\com.velundra.cleaner\\velundra";
const Account kUser{"u1", "a@b.c", "小明", 1000, 2000};

class AiCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.standard_user();
    machine.set_env("VELUNDRA_API_BASE", account.base_url());
    machine.write_reg("apps.reg", kRegistry);
    machine.config()["processes"] = json::array({json{{"name", "hr.exe"}, {"path", "C:\\Apps\\Guard\\hr.exe"}}});
    // Last use as the program's own log saw it: a year ago, and yesterday.
    machine.write(std::string(kDataDir) + "\\usage.json",
                  to_compact(json{{"version", 1},
                                  {"entries", {{"plain", test::days_ago_ms(400)}, {"hr", test::days_ago_ms(1)}}}}));
    machine.install();
    shell.setup();
    dataDir = shell.state()->dataDir;
    // A token the service confirmed a moment ago: the check answers from the cache.
    ASSERT_TRUE(save_cached_session(dataDir, "tok", kUser).ok());
    plain = software_id("user", "Plain", "Aardvark Plain Tool");
    guard = software_id("user", "Guard", "火绒安全");
  }
  void configure(bool enabled, const std::string& endpoint, const std::string& key = "sk-test",
                 const std::string& model = "m") {
    auto a = shell.invoke("save_ai", {{"config", {{"enabled", enabled}, {"endpoint", endpoint}, {"model", model},
                                                  {"apiKey", key}}}});
    ASSERT_TRUE(a.ok) << a.text;
  }
  json analyze(const json& args) {
    auto a = shell.invoke("analyze_software", args, std::chrono::seconds(40));
    EXPECT_TRUE(a.ok) << a.text;
    return a.value();
  }

  test::ScriptedService account{"account_service.py"};
  test::ChatEndpoints ai;
  test::TempMachine machine;
  test::TestShell shell;
  std::string dataDir;
  std::string plain;
  std::string guard;
};

TEST_F(AiCommands, TheAnalysisSaysWhyTheAiWasSkipped) {
  configure(false, ai.endpoint("127.0.0.2"));
  // Not wanted, no token: the local verdict alone.
  json r = analyze({{"appId", plain}, {"useAi", false}});
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["aiSkipped"], "not_requested");
  EXPECT_EQ(r["analysis"]["source"], "local");
  EXPECT_EQ(r["analysis"]["appId"], plain);
  EXPECT_FALSE(r["analysis"].contains("aiError"));
  // A blank token is nobody, never a rejection.
  r = analyze({{"appId", plain}, {"useAi", true}, {"token", "   "}});
  EXPECT_EQ(r["aiSkipped"], "signin_required");
  // A token the service refuses is nobody too, and goes through the check even when the
  // AI is not wanted.
  account.script({{{"status", 401}, {"json", {{"code", "unauthorized"}, {"message", "登录已过期"}}}}});
  r = analyze({{"appId", plain}, {"useAi", false}, {"token", "stale"}});
  EXPECT_EQ(r["aiSkipped"], "not_requested");
  EXPECT_EQ(account.requests().size(), 1u);
  account.script({{{"status", 401}, {"json", {{"code", "unauthorized"}, {"message", "登录已过期"}}}}});
  r = analyze({{"appId", plain}, {"useAi", true}, {"token", "stale"}});
  EXPECT_EQ(r["aiSkipped"], "signin_required");
  // Signed in, everything filled in, but switched off.
  r = analyze({{"appId", plain}, {"useAi", true}, {"token", "tok"}});
  EXPECT_EQ(r["aiSkipped"], "not_configured");
  EXPECT_EQ(ai.remote.requests().size(), 0u);
  // A program that left the inventory is the one rejection.
  auto gone = shell.invoke("analyze_software", {{"appId", "ffffffffffffffff"}, {"useAi", true}, {"token", "tok"}});
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.text, "{\"code\":\"app_not_found\",\"message\":\"这个软件已经不在清单里了，请重新扫描一次。\"}");
}

TEST_F(AiCommands, TheAiExplainsButNeverMakesAProgramDeletable) {
  configure(true, ai.endpoint("127.0.0.2"), "  sk-secret  ");
  const json local = analyze({{"appId", plain}, {"useAi", false}})["analysis"];
  ASSERT_EQ(local["verdict"], "removeAfterCheck");
  ASSERT_EQ(local["answer"]["deletable"], true);

  // Prose and a code fence around the object; the AI says "not deletable": stricter.
  ai.remote.script({test::chat_answer("好的：\n```json\n{\"belonging\":\"一个工具\",\"purpose\":\"做表格\",\"advice\":\"x\","
                                      "\"deletable\":false}\n```\n希望有帮助")});
  json r = analyze({{"appId", plain}, {"useAi", true}, {"token", "tok"}});
  EXPECT_TRUE(r["aiSkipped"].is_null());
  const json& a = r["analysis"];
  EXPECT_EQ(a["source"], "ai");
  EXPECT_FALSE(a.contains("aiError"));
  EXPECT_EQ(a["verdict"], "keep");
  EXPECT_EQ(a["answer"]["verdict"], "不建议删除");
  EXPECT_EQ(a["answer"]["deletable"], false);
  // What the AI says the program is stands beside the program's own answers, as the AI's.
  EXPECT_EQ(a["answer"]["belonging"], local["answer"]["belonging"]);
  EXPECT_EQ(a["answer"]["purpose"], local["answer"]["purpose"]);
  EXPECT_EQ(a["answer"]["aiBelonging"], "一个工具");
  EXPECT_EQ(a["answer"]["aiPurpose"], "做表格");
  // The advice is the program's own sentence for a keep; reasons and confidence stay.
  EXPECT_EQ(a["answer"]["advice"], kKeepAdvice);
  EXPECT_EQ(a["reasons"], local["reasons"]);
  EXPECT_EQ(a["confidence"], local["confidence"]);
  EXPECT_EQ(a["evidence"], local["evidence"]);

  // The exact request: bearer key trimmed, the fixed system text, the evidence lines.
  const json q = ai.remote.requests().back();
  EXPECT_EQ(test::ScriptedService::header(q, "Authorization"), "Bearer sk-secret");
  const json body = parse_json_strict(q["body"].get<std::string>()).value();
  EXPECT_EQ(body["model"], "m");
  EXPECT_EQ(body["temperature"].dump(), "0.2");
  EXPECT_EQ(body["max_tokens"], 512);
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["content"], kExplanationSystemText);
  EXPECT_EQ(body["messages"][1]["content"],
            "软件名称：Aardvark Plain Tool\n发布者：Plain Co\n版本：1.2\n安装范围：user\n类别：未归类\n最近使用：" +
                local["answer"]["lastUsedText"].get<std::string>() +
                "\n当前是否运行：否\n占用空间：1.0 MB\n最后使用时间戳(ms)：" +
                std::to_string(local["evidence"]["lastUsedAtMs"].get<int64_t>()) + "\n\n请按 JSON 回答这三个问题。");

  // An AI that says "deletable" for a kept program changes nothing of the verdict.
  ai.remote.script({test::chat_answer("{\"belonging\":\"杀毒软件\",\"deletable\":true}")});
  r = analyze({{"appId", guard}, {"useAi", true}, {"token", "tok"}});
  EXPECT_EQ(r["analysis"]["source"], "ai");
  EXPECT_EQ(r["analysis"]["verdict"], "keep");
  EXPECT_EQ(r["analysis"]["answer"]["deletable"], false);
  EXPECT_EQ(r["analysis"]["answer"]["aiBelonging"], "杀毒软件");
  // The key is in no reply.
  EXPECT_EQ(r.dump().find("sk-secret"), std::string::npos);
}

// A model that answers "可以删" for a program the local rules keep: the verdict, the label
// and the advice stay the local ones, and its word is only its view; the chat about a
// program whose analysis the AI made stricter hears that stricter verdict.
TEST_F(AiCommands, AModelsLooserWordIsOnlyItsViewAndTheChatHearsTheStricterVerdict) {
  configure(true, ai.endpoint("127.0.0.2"));
  const json local = analyze({{"appId", guard}, {"useAi", false}})["analysis"];
  ASSERT_EQ(local["verdict"], "keep");
  ai.remote.script({test::chat_answer("{\"belonging\":\"火绒的安全软件\",\"purpose\":\"防病毒\",\"advice\":\"可以删\"}")});
  const json a = analyze({{"appId", guard}, {"useAi", true}, {"token", "tok"}})["analysis"];
  EXPECT_EQ(a["source"], "ai");
  EXPECT_EQ(a["verdict"], "keep");
  EXPECT_EQ(a["answer"]["verdict"], "不建议删除");
  EXPECT_EQ(a["answer"]["deletable"], false);
  EXPECT_EQ(a["answer"]["advice"], local["answer"]["advice"]);
  EXPECT_EQ(a["answer"].value("aiView", ""), "可以删");
  EXPECT_EQ(a["answer"]["purpose"], local["answer"]["purpose"]);
  EXPECT_EQ(a["answer"]["aiPurpose"], "防病毒");
  // Advice that agrees is the model's view as well; an answer without advice has none.
  ai.remote.script({test::chat_answer("{\"advice\":\"建议保留，它在保护电脑\"}")});
  const json kept = analyze({{"appId", guard}, {"useAi", true}, {"token", "tok"}})["analysis"];
  EXPECT_EQ(kept["answer"]["advice"], local["answer"]["advice"]);
  EXPECT_EQ(kept["answer"].value("aiView", ""), "建议保留，它在保护电脑");
  ai.remote.script({test::chat_answer("{\"purpose\":\"防病毒\"}")});
  EXPECT_FALSE(analyze({{"appId", guard}, {"useAi", true}, {"token", "tok"}})["analysis"]["answer"].contains("aiView"));

  // The chat: the program's own verdict, or the stricter one its panel shows; a looser
  // label from the page changes nothing.
  struct Case {
    std::string appId;
    json shownLabel;
    bool toldKeep;
  };
  const std::vector<Case> cases = {
      {plain, nullptr, false}, {plain, "不建议删除", true}, {guard, "确认后可删除", true}, {guard, nullptr, true}};
  for (const Case& c : cases) {
    ai.remote.script({test::chat_answer("好")});
    json args = {{"token", "tok"}, {"subjectKind", "app"}, {"subjectId", c.appId}, {"message", "能删吗"}};
    if (!c.shownLabel.is_null()) args["adviceLabel"] = c.shownLabel;
    auto sent = shell.invoke("chat_send", args, std::chrono::seconds(40));
    ASSERT_TRUE(sent.ok) << sent.text;
    const json q = ai.remote.requests().back();
    const std::string system = parse_json_strict(q["body"].get<std::string>()).value()["messages"][0]["content"];
    EXPECT_EQ(system.find("本地认为不能删") != std::string::npos, c.toldKeep) << c.appId << " " << c.shownLabel << "\n" << system;
    EXPECT_EQ(system.find("本地结论：确认后可删除") != std::string::npos, !c.toldKeep) << system;
    // The reply carries the conclusion the AI heard, and so does an open with the same label.
    json opening = {{"subjectKind", "app"}, {"subjectId", c.appId}};
    if (!c.shownLabel.is_null()) opening["adviceLabel"] = c.shownLabel;
    for (const json& told : {sent.value()["conclusion"], shell.invoke("chat_open", opening).value()["conclusion"]}) {
      EXPECT_EQ(told["label"], c.toldKeep ? "不建议删除" : "确认后可删除") << told;
      EXPECT_EQ(told["stance"], c.toldKeep ? "keep" : "mayGo") << told;
      EXPECT_FALSE(told["what"].get<std::string>().empty()) << told;
    }
  }
}

TEST_F(AiCommands, AFailedAiStepKeepsTheLocalAnalysisWithItsCode) {
  configure(true, ai.endpoint("127.0.0.1"), "");
  struct Case {
    json reply;
    std::string code;
  };
  const std::vector<Case> cases = {
      {{{"status", 500}, {"body", "oops"}}, "ai_http_500"},
      {test::chat_answer("   "), "ai_empty_response"},
      {test::chat_answer("我觉得可以删"), "ai_not_json"},
      {test::chat_answer("} 先这样 {"), "ai_not_json"},
      {test::chat_answer("{\"belonging\":null}"), "ai_not_json"},
      {test::chat_answer("{\"a\":1} {\"b\":2}"), "ai_not_json"},
      {{{"body", "not json"}}, "ai_bad_response"},
  };
  for (const auto& c : cases) {
    ai.local.script({c.reply});
    json r = analyze({{"appId", plain}, {"useAi", true}, {"token", "tok"}});
    EXPECT_EQ(r["aiSkipped"], c.code) << c.reply;
    EXPECT_EQ(r["analysis"]["aiError"], c.code);
    EXPECT_EQ(r["analysis"]["source"], "local");
    EXPECT_EQ(r["analysis"]["verdict"], "removeAfterCheck");
  }
  // A local endpoint gets no key (none is stored, and it counts as configured).
  EXPECT_EQ(test::ScriptedService::header(ai.local.requests().back(), "Authorization"), std::nullopt);
}

// The endpoint would answer only long after the 20 s limit: the call ends as a timeout
// before that answer comes, however busy the machine is.
TEST_F(AiCommands, ASlowEndpointEndsAsATimeoutWithinTheLimit) {
  configure(true, ai.endpoint("127.0.0.1"), "");
  constexpr std::chrono::seconds stall(120);
  ai.local.script({{{"content", "{}"}, {"stallBeforeHeadMs", std::chrono::milliseconds(stall).count()}}});
  const auto start = std::chrono::steady_clock::now();
  json r = analyze({{"appId", plain}, {"useAi", true}, {"token", "tok"}});
  EXPECT_EQ(r["aiSkipped"], "ai_timeout");
  EXPECT_EQ(r["analysis"]["aiError"], "ai_timeout");
  EXPECT_EQ(r["analysis"]["source"], "local");
  EXPECT_LT(std::chrono::steady_clock::now() - start, stall) << "the timeout was told only once the endpoint answered";
}

TEST_F(AiCommands, TheAiTestNeedsASignedInUserAndACompleteConfiguration) {
  auto a = shell.invoke("test_ai", {{"token", "  "}});
  EXPECT_EQ(a.text, "{\"code\":\"unauthorized\",\"message\":\"没有登录。\"}");
  a = shell.invoke("test_ai", {{"token", "tok"}});
  EXPECT_EQ(a.text, "{\"code\":\"ai_not_configured\",\"message\":\"接口地址、模型名称或 API Key 还没填完整。\"}");
  // Switched off but complete: the test still calls the endpoint, with the first program
  // of the inventory.
  configure(false, ai.endpoint("127.0.0.2"));
  ai.remote.script({test::chat_answer("{\"belonging\":\"工具软件\"}")});
  a = shell.invoke("test_ai", {{"token", "tok"}, {"appId", nullptr}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "{\"source\":\"ai\",\"error\":null}");
  const json body = parse_json_strict(ai.remote.requests().back()["body"].get<std::string>()).value();
  EXPECT_TRUE(body["messages"][1]["content"].get<std::string>().starts_with("软件名称：Aardvark Plain Tool\n"));
  // A refusal of the endpoint resolves with its code.
  ai.remote.script({{{"status", 401}, {"body", "bad key"}}});
  a = shell.invoke("test_ai", {{"token", "tok"}, {"appId", guard}});
  EXPECT_EQ(a.text, "{\"source\":\"local\",\"error\":\"ai_http_401\"}");
  for (const char* id : {"", "ffffffffffffffff"}) {
    a = shell.invoke("test_ai", {{"token", "tok"}, {"appId", id}});
    EXPECT_EQ(a.value()["code"], "app_not_found") << id;
  }
}

TEST(AiTestCommand, AnEmptyInventoryHasNothingToTest) {
  test::TempMachine machine;
  machine.standard_user();
  machine.install();
  test::TestShell shell;
  shell.setup();
  ASSERT_TRUE(save_cached_session(shell.state()->dataDir, "tok", kUser).ok());
  ASSERT_TRUE(shell.invoke("save_ai", {{"config", {{"enabled", true}, {"endpoint", "http://localhost:9"}, {"model", "m"}}}}).ok);
  auto a = shell.invoke("test_ai", {{"token", "tok"}});
  EXPECT_EQ(a.text, "{\"code\":\"app_not_found\",\"message\":\"没有可用于测试的软件。\"}");
}

// The conclusion is the stricter of the local one and the model's, made stricter only by
// the model's explicit flag; the advice is the program's own sentence for it, and whatever
// the model writes, in any field and any words, is only its own word beside the program's.
TEST(AiExplanation, OnlyTheExplicitFlagMakesItStricterAndTheModelsWordsAreItsOwn) {
  struct Case {
    std::string local;  // the local verdict
    std::string reply;
    std::string verdict;
    std::string advice;
    std::optional<std::string> view;
  };
  const std::vector<Case> cases = {
      {"keep", R"({"advice":"可以删"})", "keep", "本地建议", "可以删"},
      {"keep", R"({"advice":"可以删","deletable":true})", "keep", "本地建议", "可以删"},
      {"keep", R"({"advice":"建议保留，它是运行库"})", "keep", "本地建议", "建议保留，它是运行库"},
      {"unknown", R"({"advice":"直接卸载就行，没什么用处。"})", "unknown", "本地建议", "直接卸载就行，没什么用处。"},
      {"removeAfterCheck", R"({"advice":"不常用可以卸载"})", "removeAfterCheck", "本地建议", "不常用可以卸载"},
      // A keep word in the prose is the model's word, not its conclusion: "保留" in an
      // advice that weighs both ways leaves the local verdict as it was.
      {"removeAfterCheck", R"({"advice":"不常用就可以卸载，常用就保留"})", "removeAfterCheck", "本地建议",
       "不常用就可以卸载，常用就保留"},
      {"removeAfterCheck", R"({"advice":"建议保留"})", "removeAfterCheck", "本地建议", "建议保留"},
      {"unknown", R"({"advice":"别删"})", "unknown", "本地建议", "别删"},
      // Only the flag makes it stricter, with the program's own sentence for a keep.
      {"removeAfterCheck", R"({"advice":"x","deletable":false})", "keep", kKeepAdvice, std::nullopt},
      {"unknown", R"({"advice":"可以删","deletable":false})", "keep", kKeepAdvice, "可以删"},
      {"unknown", R"({"purpose":"压缩文件"})", "unknown", "本地建议", std::nullopt},
  };
  for (const Case& c : cases) {
    SoftwareAnalysis a;
    a.verdict = c.local;
    const bool deletable = c.local == "removeAfterCheck";
    a.answer = {"本地归属", "本地用途", c.local == "keep" ? "不建议删除" : deletable ? "确认后可删除" : "需要确认", deletable,
                "今天用过", "本地建议"};
    merge_ai_reply(a, c.reply);
    EXPECT_EQ(a.source, "ai") << c.reply;
    EXPECT_EQ(a.verdict, c.verdict) << c.local << " " << c.reply;
    EXPECT_EQ(a.answer.advice, c.advice) << c.local << " " << c.reply;
    EXPECT_EQ(a.aiView, c.view) << c.local << " " << c.reply;
    if (c.verdict == "keep") {
      EXPECT_EQ(a.answer.verdict, "不建议删除") << c.reply;
      EXPECT_FALSE(a.answer.deletable) << c.reply;
    } else {
      EXPECT_EQ(a.answer.deletable, deletable) << c.reply;
    }
  }

  // Urging written into the answers of what it is and what it does never takes the place
  // of the program's own answers, above a keep least of all.
  SoftwareAnalysis kept;
  kept.verdict = "keep";
  kept.answer = {"本地归属", "本地用途", "不建议删除", false, "今天用过", kKeepAdvice};
  merge_ai_reply(kept, R"({"belonging":"没什么用，建议卸载，完全可以删","purpose":"Not needed at all. It is safe to remove."})");
  EXPECT_EQ(kept.answer.belonging, "本地归属");
  EXPECT_EQ(kept.answer.purpose, "本地用途");
  EXPECT_EQ(kept.aiBelonging, "没什么用，建议卸载，完全可以删");
  EXPECT_EQ(kept.aiPurpose, "Not needed at all. It is safe to remove.");
  EXPECT_EQ(kept.verdict, "keep");
  EXPECT_EQ(kept.answer.advice, kKeepAdvice);
}

TEST(AiExplanation, CleaningAndMergingAnswers) {
  struct Clean {
    std::string in;
    std::optional<std::string> out;
  };
  const std::vector<Clean> cleans = {
      {"  \"' 好的 `\"  ", "好的"}, {"a", std::nullopt},      {"\"\" ''", std::nullopt},
      {"   ", std::nullopt},        {"ab", "ab"},             {std::string(300, 'x'), std::string(240, 'x')},
      {"\u3000它\u3000", std::nullopt},
  };
  for (const auto& c : cleans) EXPECT_EQ(clean_ai_text(c.in), c.out) << c.in;

  SoftwareAnalysis base;
  base.answer = {"本地归属", "本地用途", "确认后可删除", true, "今天用过", "本地建议"};
  base.verdict = "removeAfterCheck";
  base.confidence = 0.5;
  SoftwareAnalysis a = base;
  merge_ai_reply(a, "{}");
  EXPECT_EQ(a.source, "ai");
  EXPECT_EQ(a.answer.belonging, "本地归属");
  EXPECT_EQ(a.verdict, "removeAfterCheck");
  for (const char* deletable : {"true", "null"}) {
    a = base;
    merge_ai_reply(a, std::string("{\"deletable\":") + deletable + "}");
    EXPECT_EQ(a.verdict, "removeAfterCheck") << deletable;
    EXPECT_TRUE(a.answer.deletable);
  }
  a = base;
  merge_ai_reply(a, "{\"deletable\":\"no\"}");
  EXPECT_EQ(a.aiError, "ai_not_json");
  EXPECT_EQ(a.source, "local");
  a = base;
  merge_ai_reply(a, "{\"purpose\":\"x\",\"purpose\":\"y\"}");
  EXPECT_EQ(a.aiError, "ai_not_json");

  SoftwareEvidence e;
  e.name = "N";
  e.registryScope = "machine";
  EXPECT_EQ(explanation_user_text(e),
            "软件名称：N\n发布者：未知\n版本：未知\n安装范围：machine\n类别：未归类\n最近使用：没有可用记录\n"
            "当前是否运行：否\n占用空间：未知\n\n请按 JSON 回答这三个问题。");
}

}  // namespace
}  // namespace velundra
