// Sending chat messages against the fake endpoint: the sign-in, the skip reasons, the
// request, the history limits, the saved conversation and the per-subject turns.
#include <gtest/gtest.h>

#include "account/session_cache.hpp"
#include "ai/conversations.hpp"
#include "support/chat_endpoint.hpp"
#include "support/machine.hpp"

namespace velundra {
namespace {

const Account kUser{"u1", "a@b.c", "小明", 1000, 2000};
// A file of a cache in the system's temporary folder, which may go.
constexpr const char* kCacheFile = "C:\\Users\\demo\\AppData\\Local\\Temp\\Foo\\GPUCache\\data_1";
constexpr const char* kWindowsFile = "C:\\Windows\\System32\\drivers\\etc\\hosts";

class ChatSend : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.standard_user();
    machine.set_env("VELUNDRA_API_BASE", "http://127.0.0.1:1");
    machine.install();
    shell.setup();
    dataDir = shell.state()->dataDir;
    ASSERT_TRUE(save_cached_session(dataDir, "tok", kUser).ok());
  }
  void configure(bool enabled) {
    auto a = shell.invoke("save_ai", {{"config", {{"enabled", enabled}, {"endpoint", ai.endpoint("127.0.0.2")},
                                                  {"model", "m"}, {"apiKey", "sk-secret"}}}});
    ASSERT_TRUE(a.ok) << a.text;
  }
  json send_args(const std::string& message, const std::string& path = kCacheFile) {
    return {{"token", "tok"}, {"subjectKind", "file"}, {"subjectId", path}, {"message", message}};
  }
  json send(const std::string& message, const std::string& path = kCacheFile) {
    auto a = shell.invoke("chat_send", send_args(message, path));
    EXPECT_TRUE(a.ok) << a.text;
    return a.value();
  }
  // The system message of a send that the AI answered, with the page's extra arguments.
  std::string system_sent(const std::string& kind, const std::string& id, const json& extra) {
    ai.remote.script({test::chat_answer("好")});
    json args = {{"token", "tok"}, {"subjectKind", kind}, {"subjectId", id}, {"message", "能删吗"}};
    for (const auto& [key, value] : extra.items()) {
      if (!value.is_null()) args[key] = value;
    }
    auto a = shell.invoke("chat_send", args);
    EXPECT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.value()["ok"], true) << a.value();
    return last_messages()[0]["content"];
  }
  // The request messages of the last exchange.
  json last_messages() {
    const json q = ai.remote.requests().back();
    return parse_json_strict(q["body"].get<std::string>()).value()["messages"];
  }
  // A stored conversation of the subject with n alternating messages.
  Conversation seed(size_t n, const std::string& path = kCacheFile) {
    Conversation c = find_or_create_conversation(dataDir, open_key(path), "t");
    for (size_t i = 0; i < n; ++i) c.messages.push_back({i % 2 ? "assistant" : "user", "m" + std::to_string(i), 1});
    EXPECT_TRUE(save_conversation(dataDir, c).ok());
    return c;
  }
  std::string open_key(const std::string& path) {
    return shell.invoke("chat_open", {{"subjectKind", "file"}, {"subjectId", path}}).value()["appId"];
  }
  size_t chat_files() {
    auto dir = platform::fs().open_dir(chat_folder(dataDir));
    if (!dir.ok()) return 0;
    size_t n = 0;
    platform::DirEntry e;
    while ((*dir)->next(e) == platform::DirReader::Next::Entry) ++n;
    return n;
  }

  test::ChatEndpoints ai;
  test::TempMachine machine;
  test::TestShell shell;
  std::string dataDir;
};

TEST_F(ChatSend, RejectionsComeBeforeAnythingElse) {
  configure(true);
  for (const json& token : {json(nullptr), json(""), json("  ")}) {
    json args = send_args("你好");
    args["subjectKind"] = "nonsense";
    if (token.is_null()) args.erase("token"); else args["token"] = token;
    auto a = shell.invoke("chat_send", args);
    EXPECT_EQ(a.text, "{\"code\":\"unauthorized\",\"message\":\"没有登录。\"}") << token;
  }
  // A token nobody confirmed while the service cannot be reached: its network error.
  auto a = shell.invoke("chat_send", {{"token", "other"}, {"subjectKind", "file"}, {"subjectId", kCacheFile},
                                      {"message", "x"}});
  EXPECT_EQ(a.value()["code"], "network");
  for (const auto& [kind, id, code] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"file", "relative\\x", "bad_subject"},
           {"folder", "C:\\nope", "bad_subject"},
           {"cleanup", "system.gone", "rule_not_found"},
           {"app", "0000000000000000", "app_not_found"}}) {
    a = shell.invoke("chat_send", {{"token", "tok"}, {"subjectKind", kind}, {"subjectId", id}, {"message", "x"}});
    EXPECT_EQ(a.value()["code"], code) << kind;
  }
  EXPECT_EQ(ai.remote.requests().size(), 0u);
  EXPECT_EQ(chat_files(), 0u);
}

TEST_F(ChatSend, SkipReasonsAndWhatEachLeavesSaved) {
  configure(false);
  json r = send("   ");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["aiSkipped"], "not_configured");
  EXPECT_TRUE(r["reply"].is_null());
  EXPECT_EQ(chat_files(), 0u);

  configure(true);
  r = send(" \"`' ''\" ");
  EXPECT_EQ(r["aiSkipped"], "empty_message");
  EXPECT_EQ(ai.remote.requests().size(), 0u);
  // The conversation now exists, without messages, and later opens find it.
  EXPECT_EQ(chat_files(), 1u);
  EXPECT_EQ(r["conversation"]["messages"], json::array());
  EXPECT_EQ(open_key(kCacheFile), r["conversation"]["appId"]);
  EXPECT_EQ(shell.invoke("chat_open", {{"subjectKind", "file"}, {"subjectId", kCacheFile}}).value()["id"],
            r["conversation"]["id"]);

  for (const auto& [reply, code] : std::vector<std::pair<json, std::string>>{
           {test::chat_answer(" ''\"` "), "ai_empty_response"},
           {json{{"status", 429}, {"body", "slow down"}}, "ai_http_429"},
           {json{{"close", "beforeHead"}}, "ai_closed"}}) {
    ai.remote.script({reply});
    r = send("还在吗");
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["aiSkipped"], code);
    // The question is not kept.
    EXPECT_EQ(r["conversation"]["messages"], json::array()) << code;
  }
  EXPECT_EQ(find_or_create_conversation(dataDir, open_key(kCacheFile), "t").messages.size(), 0u);
}

TEST_F(ChatSend, ATurnIsSentWithTheLocalConclusionAndSaved) {
  configure(true);
  std::string longMessage = "  ";
  for (int i = 0; i < 5000; ++i) longMessage += "问";
  ai.remote.script({test::chat_answer("  \"这是缓存，可以删。\"  ")});
  json r = send(longMessage);
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["reply"], "这是缓存，可以删。");
  EXPECT_TRUE(r["aiSkipped"].is_null());
  const json& msgs = r["conversation"]["messages"];
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[1]["content"], r["reply"]);
  EXPECT_EQ(msgs[1]["role"], "assistant");
  EXPECT_EQ(msgs[0]["content"], longMessage.substr(2, 4000 * 3));
  EXPECT_LE(msgs[0]["atMs"].get<int64_t>(), msgs[1]["atMs"].get<int64_t>());
  EXPECT_LE(msgs[1]["atMs"].get<int64_t>(), r["conversation"]["updatedAtMs"].get<int64_t>());
  // Saved as replied, and without the key.
  const std::string file = machine.read(conversation_path(dataDir, r["conversation"]["id"]));
  EXPECT_EQ(parse_json_strict(file).value(), r["conversation"]);
  EXPECT_EQ(file.find("sk-secret"), std::string::npos);

  const json q = ai.remote.requests().back();
  EXPECT_EQ(test::ScriptedService::header(q, "Authorization"), "Bearer sk-secret");
  const json body = parse_json_strict(q["body"].get<std::string>()).value();
  EXPECT_EQ(body["temperature"].dump(), "0.4");
  EXPECT_EQ(body["max_tokens"], 800);
  const json m = body["messages"];
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[1], (json{{"role", "user"}, {"content", msgs[0]["content"]}}));
  const std::string system = m[0]["content"];
  EXPECT_TRUE(system.starts_with("你是VelundraAI清理软件里的电脑助手，正在和一位完全不懂技术的普通用户聊天。\n\n"
                                 "【最重要的一条】能不能删由软件本地算出来的结论决定，你没有删除权限，也不能推翻它。\n"
                                 "本地结论：可以删。本地认为可以在确认后删除，但最终要用户自己决定；你不能说\"现在就删\"。\n"
                                 "\n回答要求：\n"))
      << system;
  EXPECT_TRUE(system.ends_with("\n\n【这个文件的实测资料】\n名称：data_1\n发布者：未知\n版本：未知\n类别：个人文件\n"
                               "占用空间：未知\n最近使用：修改时间未知\n当前是否运行：否\n"
                               "它属于：位于 C:\\Users\\demo\\AppData\\Local\\Temp\\Foo\\GPUCache\n"
                               "它的用途：这是软件自动生成的缓存或临时文件，删掉后软件会自己重新生成，不影响正常使用。\n"
                               "本地建议：要不要删由你决定。Velundra不读取文件内容，只根据名字、位置、大小和修改时间判断。"))
      << system;

  // A file the local rules forbid gets the other instruction.
  ai.remote.script({test::chat_answer("不能删。")});
  send("能删吗", kWindowsFile);
  EXPECT_NE(last_messages()[0]["content"].get<std::string>().find(
                "本地结论：不要删。本地认为不能删。用户如果问能不能删，你必须说明为什么不能删，绝对不能说可以删。\n"),
            std::string::npos);
}

// The conclusion line follows the area of the path: what the rules leave to the user is
// stated as the user's decision, never as "must stay"; and the size line carries the size
// that the scan which listed the file or folder measured.
TEST_F(ChatSend, TheConclusionAndTheSizeAreThoseTheScreenShows) {
  configure(true);
  machine.mkdir("C:\\Users\\demo\\Videos\\trip");
  machine.write("C:\\Users\\demo\\Documents\\plan.docx", "hello");
  struct Case {
    std::string kind;
    std::string path;
    json sizeBytes;
    std::string conclusion;
    std::string sizeLine;
  };
  const std::string userDecides =
      "本地结论：由你决定。本地不替用户判断能不能删，要不要删由用户自己决定；你可以讲清楚它是什么、删了会怎样，"
      "但不能说\"可以删\"或\"现在就删\"，也不能替用户拿主意。\n";
  const std::vector<Case> cases = {
      {"folder", "C:\\Users\\demo\\Videos\\trip", 1932735283, userDecides, "\n占用空间：1.8 GB\n"},
      // Without a measured size a folder's size is not known: its own entry says nothing.
      {"folder", "C:\\Users\\demo\\Videos\\trip", nullptr, userDecides, "\n占用空间：未知\n"},
      {"file", "C:\\Users\\demo\\Documents\\plan.docx", nullptr, userDecides, "\n占用空间：5 B\n"},
      {"file", "C:\\Users\\demo\\Documents\\plan.docx", 300 * 1048576, userDecides, "\n占用空间：300 MB\n"},
      {"file", kWindowsFile, nullptr,
       "本地结论：不要删。本地认为不能删。用户如果问能不能删，你必须说明为什么不能删，绝对不能说可以删。\n",
       "\n占用空间：未知\n"},
  };
  for (const Case& c : cases) {
    ai.remote.script({test::chat_answer("好")});
    json args = {{"token", "tok"}, {"subjectKind", c.kind}, {"subjectId", c.path}, {"message", "能删吗"}};
    if (!c.sizeBytes.is_null()) args["sizeBytes"] = c.sizeBytes;
    auto a = shell.invoke("chat_send", args);
    ASSERT_TRUE(a.ok) << a.text;
    ASSERT_EQ(a.value()["ok"], true) << a.value();
    const std::string system = last_messages()[0]["content"];
    EXPECT_NE(system.find(c.conclusion), std::string::npos) << c.path << "\n" << system;
    EXPECT_EQ(system.find("本地认为不能删") != std::string::npos, c.conclusion.find("本地认为不能删") != std::string::npos)
        << c.path;
    EXPECT_NE(system.find(c.sizeLine), std::string::npos) << c.path << " " << c.sizeBytes << "\n" << system;
  }
}

// The advice the page shows beside a file (its badge and reason) is the conclusion the AI
// hears; the page cannot make a place that the local rules keep into one that may go, nor
// pass a label of its own.
TEST_F(ChatSend, TheAdviceShownBesideAFileIsTheConclusionSent) {
  configure(true);
  const std::string installer = "C:\\Users\\demo\\Downloads\\WeChatSetup.exe";
  const std::string reason = "这是下载下来的安装包，装好的软件不受影响；需要时能重新下载。";
  const std::string mayGo = "本地结论：可以删。本地认为可以在确认后删除，但最终要用户自己决定；你不能说\"现在就删\"。\n";
  const std::string userDecides = "本地结论：由你决定。本地不替用户判断能不能删";
  const std::string mayNot = "本地结论：不要删。本地认为不能删。";
  struct Case {
    std::string kind;
    std::string path;
    json label;
    json reason;
    std::string conclusion;
    std::string purpose;
  };
  machine.mkdir("C:\\Users\\demo\\Videos\\trip");
  const std::vector<Case> cases = {
      // Without the page's advice a file in the user's Downloads is the user's decision,
      // and called a file.
      {"file", installer, nullptr, nullptr, userDecides, "它的用途：这里放的是你的个人文件"},
      {"file", installer, "可以删", reason, mayGo, "它的用途：" + reason + "\n"},
      {"file", installer, "需要你自己确认", "它的名字里有隐藏字符", "本地结论：需要你自己确认。本地不替用户判断能不能删",
       "它的用途：它的名字里有隐藏字符\n"},
      {"folder", "C:\\Users\\demo\\Videos\\trip", "自己判断", "这里是你自己的文件。", userDecides, "它的用途：这里是你自己的文件。\n"},
      // A label no view shows, and advice on a system place, change nothing.
      {"file", installer, "随便删", "删吧", userDecides, "它的用途：这里放的是你的个人文件"},
      {"file", kWindowsFile, "可以删", reason, mayNot, "它的用途：这是系统或已安装软件的地方"},
  };
  for (const Case& c : cases) {
    const std::string system = system_sent(c.kind, c.path, {{"adviceLabel", c.label}, {"adviceReason", c.reason}});
    const std::string what = c.path + " " + c.label.dump() + "\n" + system;
    EXPECT_NE(system.find(c.conclusion), std::string::npos) << what;
    EXPECT_NE(system.find(c.purpose), std::string::npos) << what;
    EXPECT_NE(system.find(c.kind == "file" ? "【这个文件的实测资料】" : "【这个文件夹的实测资料】"), std::string::npos) << what;
    EXPECT_EQ(system.find("这个软件"), std::string::npos) << what;
    EXPECT_EQ(system.find("卸载"), std::string::npos) << what;
    EXPECT_EQ(system.find("删吧"), std::string::npos) << what;
  }
}

// A cleanup item is told as its row shows it: the badge ("可以删" for a safe item, "需要确认"
// for the others, which may go once the user has checked), the size and the row's words.
// Only a place that must stay forbids the AI to say it can go; a file the screen marks
// "确认后删" is one the user may delete once checked, not one that must stay.
TEST_F(ChatSend, ACleanupItemAndAConfirmedDeleteAreToldAsTheScreenShowsThem) {
  configure(true);
  const std::string confirm = "本地认为要用户看过下面的资料、确认用不着了才可以";
  struct Case {
    std::string kind;
    std::string id;
    json sizeBytes;
    json label;
    json reason;
    std::vector<std::string> present;
  };
  const std::string npmReason = "前端开发用的包缓存，不做开发可以放心删。";
  const std::vector<Case> cases = {
      {"cleanup", "dev.npm-cache", 3774873, nullptr, npmReason,
       {"本地结论：需要确认。" + confirm + "清理；", "【这个清理项的实测资料】\n名称：npm 缓存\n类别：开发工具缓存\n占用空间：3.6 MB\n",
        "\n页面上的说明：" + npmReason + "\n清理前：不需要关掉任何软件\n"}},
      // A label from the page does not change an item's conclusion, which is its rule's.
      {"cleanup", "system.user-temp", 0, "不要删", "删掉不影响软件使用",
       {"本地结论：可以删。本地认为可以在确认后清理，但最终要用户自己决定", "\n占用空间：0 B\n", "\n页面上的说明：删掉不影响软件使用\n"}},
      {"cleanup", "browser.chrome-cache", nullptr, nullptr, nullptr, {"\n占用空间：未知\n", "\n清理前：需要先关掉对应的软件\n"}},
      {"file", "C:\\Users\\demo\\VirtualBox VMs\\win7\\win7.vdi", 30 * 1073741824LL, "确认后删", "这是虚拟机的磁盘。",
       {"本地结论：确认后删。" + confirm + "删除；", "\n占用空间：30.0 GB\n", "它的用途：这是虚拟机的磁盘。\n"}},
  };
  for (const Case& c : cases) {
    const std::string system =
        system_sent(c.kind, c.id, {{"sizeBytes", c.sizeBytes}, {"adviceLabel", c.label}, {"adviceReason", c.reason}});
    for (const std::string& part : c.present) EXPECT_NE(system.find(part), std::string::npos) << c.id << ": " << part << "\n" << system;
    std::vector<std::string> absent = {"本地认为不能删", "绝对不能说可以删", "卸载"};
    if (c.kind == "cleanup") absent.insert(absent.end(), {"最近使用：", "发布者：", "当前是否运行："});
    for (const std::string& part : absent) EXPECT_EQ(system.find(part), std::string::npos) << c.id << ": " << part << "\n" << system;
  }
}

// Every reply carries the program's own conclusion about the subject, after what the
// page shows beside it, answered or not; an open carries the same, and nothing of it is
// saved with the conversation.
TEST_F(ChatSend, EveryReplyAndOpenCarriesTheConclusionOnScreen) {
  configure(true);
  const std::string video = "C:\\Users\\demo\\Videos\\家庭聚会 2024.mp4";
  machine.mkdir("C:\\Users\\demo\\Videos\\trip");
  struct Case {
    std::string kind;
    std::string id;
    json label;
    json conclusion;
  };
  const std::vector<Case> cases = {
      {"file", video, "需要你自己确认", {{"label", "需要你自己确认"}, {"what", "文件"}, {"stance", "userDecides"}}},
      {"file", kWindowsFile, "可以删", {{"label", "不要删"}, {"what", "文件"}, {"stance", "keep"}}},
      {"folder", "C:\\Users\\demo\\Videos\\trip", nullptr, {{"label", "由你决定"}, {"what", "文件夹"}, {"stance", "userDecides"}}},
      {"cleanup", "recycle.bin", nullptr, {{"label", "需要确认"}, {"what", "回收站"}, {"stance", "confirm"}}},
      {"cleanup", "system.user-temp", "不要删", {{"label", "可以删"}, {"what", "系统垃圾"}, {"stance", "mayGo"}}},
  };
  for (const Case& c : cases) {
    json args = {{"token", "tok"}, {"subjectKind", c.kind}, {"subjectId", c.id}, {"message", "能删吗"}};
    json opening = {{"subjectKind", c.kind}, {"subjectId", c.id}};
    if (!c.label.is_null()) args["adviceLabel"] = opening["adviceLabel"] = c.label;
    for (const json& reply : {test::chat_answer("都可以删，现在就清空吧"), json{{"close", "beforeHead"}}}) {
      ai.remote.script({reply});
      auto sent = shell.invoke("chat_send", args);
      ASSERT_TRUE(sent.ok) << sent.text;
      EXPECT_EQ(sent.value()["conclusion"], c.conclusion) << c.id << " " << sent.text;
      EXPECT_FALSE(sent.value()["conversation"].contains("conclusion"));
    }
    auto opened = shell.invoke("chat_open", opening);
    ASSERT_TRUE(opened.ok) << opened.text;
    EXPECT_EQ(opened.value()["conclusion"], c.conclusion) << c.id;
  }
  // Not configured: nothing is asked, and the conclusion still comes.
  configure(false);
  const json r = send("能删吗", video);
  EXPECT_EQ(r["aiSkipped"], "not_configured");
  EXPECT_EQ(r["conclusion"]["what"], "文件");
  // What is saved is the conversation alone.
  auto dir = platform::fs().open_dir(chat_folder(dataDir));
  ASSERT_TRUE(dir.ok());
  platform::DirEntry e;
  while ((*dir)->next(e) == platform::DirReader::Next::Entry) {
    auto text = platform::fs().read_file(chat_folder(dataDir) + "\\" + e.name);
    if (text.ok()) {
      EXPECT_EQ(text->find("conclusion"), std::string::npos) << e.name;
    }
  }
}

TEST_F(ChatSend, HistoryIsCappedAtTwelveSentAndSixtyKept) {
  configure(true);
  ai.remote.script({}, test::chat_answer("好"));
  Conversation c = seed(30);
  c.messages[25].role = "system";
  ASSERT_TRUE(save_conversation(dataDir, c).ok());
  json r = send("第三十一");
  ASSERT_EQ(r["ok"], true);
  json m = last_messages();
  ASSERT_EQ(m.size(), 14u);
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(m[i + 1]["content"], "m" + std::to_string(18 + i));
    const std::string role = (18 + i) % 2 && 18 + i != 25 ? "assistant" : "user";
    EXPECT_EQ(m[i + 1]["role"], role) << i;
  }
  EXPECT_EQ(m[13]["content"], "第三十一");

  for (const auto& [before, oldest] : std::vector<std::pair<size_t, std::string>>{{60, "m2"}, {59, "m1"}}) {
    ASSERT_TRUE(platform::fs().delete_file(conversation_path(dataDir, c.id)).ok());
    c = seed(before);
    r = send("再来");
    EXPECT_EQ(r["conversation"]["messages"].size(), 60u) << before;
    EXPECT_EQ(r["conversation"]["messages"][0]["content"], oldest) << before;
  }
}

TEST_F(ChatSend, SendsAboutOneSubjectTakeTurnsAndOtherSubjectsDoNotWait) {
  configure(true);
  test::hold(ai.remote, true);
  ai.remote.script({test::chat_answer("第一答"), test::chat_answer("第二答"), test::chat_answer("另一个")},
                   test::chat_answer("多余"));
  const int first = shell.start("chat_send", send_args("第一问"));
  ASSERT_EQ(test::wait_arrived(ai.remote, 1), 1);
  const int second = shell.start("chat_send", send_args("第二问"));
  // The second send about the subject waits for the first: nothing more arrives.
  EXPECT_EQ(test::wait_arrived(ai.remote, 2, 800), 1);
  // Another subject goes ahead meanwhile.
  const int other = shell.start("chat_send", send_args("别的问题", kWindowsFile));
  EXPECT_EQ(test::wait_arrived(ai.remote, 2), 2);
  EXPECT_EQ(test::held(ai.remote), 2);
  test::release(ai.remote, 2);
  auto a = shell.wait(first);
  auto o = shell.wait(other);
  EXPECT_EQ(a.value()["reply"], "第一答");
  EXPECT_EQ(o.value()["reply"], "第二答");
  ASSERT_EQ(test::wait_arrived(ai.remote, 3), 3);
  test::hold(ai.remote, false);
  auto b = shell.wait(second);
  ASSERT_TRUE(b.ok) << b.text;
  // The second send saw the first one's turn in its history.
  const json m = last_messages();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[1]["content"], "第一问");
  EXPECT_EQ(m[2]["content"], "第一答");
  EXPECT_EQ(b.value()["conversation"]["messages"].size(), 4u);
}

}  // namespace
}  // namespace velundra
