// The conversation store, the chat subjects and the three conversation commands.
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "ai/conversations.hpp"
#include "ai/subjects.hpp"
#include "base/digest.hpp"
#include "cleanup/explanations.hpp"
#include "cleanup/rules.hpp"
#include "software/inventory.hpp"
#include "software/verdict.hpp"
#include "support/await.hpp"
#include "support/fakes.hpp"
#include "support/forwarding_fs.hpp"
#include "support/machine.hpp"

namespace velundra {
namespace {

// The data folder of the standard user that SetUp installs; the store functions called directly
// below get it as their data directory, and the shell's chat commands read the same files.
constexpr const char* kData = "C:\\Users\\demo\\AppData\\Roaming\\com.velundra.cleaner\\velundra";
// The chat folder inside kData holds one JSON file per conversation; the subject index,
// chat-index.json, sits beside it in kData, not inside it.
constexpr const char* kChat = "C:\\Users\\demo\\AppData\\Roaming\\com.velundra.cleaner\\velundra\\chat";

// Each test gets a fresh temporary machine, so a file planted with machine.write is exactly what
// chat_list, chat_open and find_or_create_conversation see afterwards.
class ChatStore : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.standard_user();
    machine.install();
    shell.setup();
  }
  std::string chat_file(const std::string& name) { return std::string(kChat) + "\\" + name; }
  // A valid conversation file text.
  static std::string conversation_text(const std::string& id, const std::string& appId, int64_t updated,
                                       int messages = 1, const std::string& last = "你好") {
    // The text is built the way a save writes it, through conversation_json and to_pretty, so
    // planted files match saved ones; messages alternate user and assistant and all carry the same
    // content.
    Conversation c{id, appId, "标题", 1000, updated, {}};
    for (int i = 0; i < messages; ++i) c.messages.push_back({i % 2 ? "assistant" : "user", last, 1000 + i});
    return to_pretty(conversation_json(c));
  }
  test::TempMachine machine;
  test::TestShell shell;
};

TEST_F(ChatStore, WithoutAChatFolderListingIsEmptyAndOpeningWritesNothing) {
  // An unknown argument is ignored, and a missing chat folder lists as an empty array rather than
  // an error.
  auto list = shell.invoke("chat_list", {{"unknown", {1, 2}}});
  ASSERT_TRUE(list.ok) << list.text;
  EXPECT_EQ(list.text, "[]");
  const json args = {{"subjectKind", "file"}, {"subjectId", "C:\\Users\\demo\\Downloads\\x.zip"}};
  auto a = shell.invoke("chat_open", args);
  auto b = shell.invoke("chat_open", args);
  ASSERT_TRUE(a.ok) << a.text;
  const json ca = a.value();
  EXPECT_EQ(ca["appName"], "x.zip");
  // 21 characters: "file:" (5) plus the first 16 hex digits of the path's SHA-256, as the subject
  // key test below builds it.
  EXPECT_EQ(ca["appId"].get<std::string>().size(), 21u);
  EXPECT_EQ(ca["messages"], json::array());
  EXPECT_EQ(ca["createdAtMs"], ca["updatedAtMs"]);
  const std::string id = ca["id"].get<std::string>();
  // The id has the shape of a random version 4 UUID: 36 characters, '4' as the version digit, and
  // 8, 9, a or b opening the fourth group.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  // Two opens of an unsaved subject: two ids, and still no folder.
  EXPECT_NE(b.value()["id"], ca["id"]);
  EXPECT_FALSE(machine.exists(kChat));
  // Keys are in the file's order, then the subject's local conclusion, which is not saved.
  std::vector<std::string> keys;
  for (auto it = ca.begin(); it != ca.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "appId", "appName", "createdAtMs", "updatedAtMs", "messages", "conclusion"}));
}

TEST_F(ChatStore, SavedConversationsAreFoundListedAndWrittenSafely) {
  // Nothing is stored for this key yet, so a fresh conversation comes back; the many quote marks
  // and the backtick in the reply check that the saved text escapes them and that the list preview
  // trims them.
  Conversation c = find_or_create_conversation(kData, "file:0123456789abcdef", "x.zip");
  c.messages.push_back({"user", "问题", 5});
  c.messages.push_back({"assistant", std::string(100, '"') + std::string(200, 'a') + "`'", 6});
  c.updatedAtMs = 7;
  ASSERT_TRUE(save_conversation(kData, c).ok());
  // The file is named after the conversation id and holds exactly the pretty text, two-space
  // indented as the next check shows.
  const std::string text = machine.read(chat_file(c.id + ".json"));
  EXPECT_EQ(text, to_pretty(conversation_json(c)));
  EXPECT_NE(text.find("\n  \"appId\": \"file:0123456789abcdef\","), std::string::npos);
  // Nothing but the conversation's own file is left in the folder.
  auto dir = platform::fs().open_dir(kChat);
  ASSERT_TRUE(dir.ok());
  platform::DirEntry e;
  std::vector<std::string> names;
  while ((*dir)->next(e) == platform::DirReader::Next::Entry) names.push_back(e.name);
  EXPECT_EQ(names, std::vector<std::string>{c.id + ".json"});

  // Found by its subject key, so the stored title is kept and the one passed now is ignored.
  Conversation again = find_or_create_conversation(kData, "file:0123456789abcdef", "另一个标题");
  EXPECT_EQ(again.id, c.id);
  EXPECT_EQ(again.appName, "x.zip");
  EXPECT_EQ(again.messages.size(), 2u);

  auto list = shell.invoke("chat_list");
  ASSERT_TRUE(list.ok);
  const json l = list.value();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0]["messageCount"], 2);
  // The last message is 100 quote marks, 200 'a', a backtick and a quote; the preview drops the
  // marks at both ends and keeps 80 characters, leaving 80 'a'.
  EXPECT_EQ(l[0]["lastMessage"], std::string(80, 'a'));
  // A list entry has exactly these keys in this order and carries no messages array.
  EXPECT_EQ(to_compact(l[0]), "{\"id\":\"" + c.id +
                                  "\",\"appId\":\"file:0123456789abcdef\",\"appName\":\"x.zip\",\"updatedAtMs\":7,"
                                  "\"messageCount\":2,\"lastMessage\":\"" + std::string(80, 'a') + "\"}");
}

TEST_F(ChatStore, ListingKeepsTheTwentyNewestAndLeavesTheRest) {
  // Twenty-five files with updatedAtMs 100 to 124; c3 alone has no messages.
  for (int i = 0; i < 25; ++i) {
    machine.write(chat_file("c" + std::to_string(i) + ".json"),
                  conversation_text("c" + std::to_string(i), "app:" + std::to_string(i), 100 + i, i == 3 ? 0 : 1));
  }
  const json l = shell.invoke("chat_list").value();
  ASSERT_EQ(l.size(), 20u);
  // Newest first, 124 down to 105, so c0 to c4 are left out of the list.
  for (size_t i = 0; i < l.size(); ++i) EXPECT_EQ(l[i]["updatedAtMs"], 124 - static_cast<int>(i));
  for (int i = 0; i < 25; ++i) {
    // Conversations left out of the list are still found by their subject.
    EXPECT_EQ(find_or_create_conversation(kData, "app:" + std::to_string(i), "t").id, "c" + std::to_string(i));
  }
  // The one without messages has no last message.
  machine.write(chat_file("c3.json"), conversation_text("c3", "app:3", 999, 0));
  const json top = shell.invoke("chat_list").value()[0];
  EXPECT_EQ(top["messageCount"], 0);
  EXPECT_TRUE(top["lastMessage"].is_null());
}

TEST_F(ChatStore, BadFilesAreSkippedAndNeverTouched) {
  const std::string good = conversation_text("good", "app:k", 10);
  struct Case {
    std::string name;
    std::string text;
  };
  // Every bad file shares app:k with good.json and has the later updatedAtMs 50, so any one
  // accepted would head the list and be found for app:k instead of good; each breaks one rule:
  // lowercase .json name, createdAtMs, atMs on each message, a plain id, unique keys, whole
  // numbers, UTF-8 text, complete JSON.
  const std::vector<Case> bad = {
      {"upper.JSON", conversation_text("upper", "app:k", 50)},
      {"noext", conversation_text("noext", "app:k", 50)},
      {"nocreated.json", "{\"id\":\"a\",\"appId\":\"app:k\",\"appName\":\"t\",\"updatedAtMs\":50,\"messages\":[]}"},
      {"noatms.json",
       "{\"id\":\"b\",\"appId\":\"app:k\",\"appName\":\"t\",\"createdAtMs\":1,\"updatedAtMs\":50,"
       "\"messages\":[{\"role\":\"user\",\"content\":\"x\"}]}"},
      {"notplain.json", conversation_text("../x", "app:k", 50)},
      {"dup.json",
       "{\"id\":\"d\",\"id\":\"d\",\"appId\":\"app:k\",\"appName\":\"t\",\"createdAtMs\":1,\"updatedAtMs\":50,"
       "\"messages\":[]}"},
      {"float.json", "{\"id\":\"f\",\"appId\":\"app:k\",\"appName\":\"t\",\"createdAtMs\":1.5,\"updatedAtMs\":50,"
                     "\"messages\":[]}"},
      {"latin1.json", "{\"id\":\"l\",\"appId\":\"app:k\",\"appName\":\"\xe9\",\"createdAtMs\":1,\"updatedAtMs\":50,"
                      "\"messages\":[]}"},
      {"notjson.json", "{"},
  };
  for (const auto& b : bad) machine.write(chat_file(b.name), b.text);
  // An extra key is read normally.
  std::string extra = good;
  // Inserted right after the opening brace, so the key comes first in the object.
  extra.insert(1, "\"extra\":[1,{\"x\":null}],");
  machine.write(chat_file("good.json"), extra);
  const json l = shell.invoke("chat_list").value();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0]["id"], "good");
  EXPECT_EQ(find_or_create_conversation(kData, "app:k", "t").id, "good");
  // Skipped files are left byte for byte as written: reading neither rewrites nor removes them.
  for (const auto& b : bad) EXPECT_EQ(machine.read(chat_file(b.name)), b.text) << b.name;
}

TEST_F(ChatStore, AFileNamedOtherwiseIsFoundByItsSubjectAndSavedUnderItsId) {
  // The file name and the id inside differ; the subject search goes by the content.
  machine.write(chat_file("old-name.json"), conversation_text("real-id", "app:k", 10));
  Conversation c = find_or_create_conversation(kData, "app:k", "t");
  EXPECT_EQ(c.id, "real-id");
  // Saving writes under the id, so a second file appears and the old one stays.
  ASSERT_TRUE(save_conversation(kData, c).ok());
  EXPECT_TRUE(machine.exists(chat_file("real-id.json")));
  EXPECT_TRUE(machine.exists(chat_file("old-name.json")));
  // Deleting goes by the file name alone.
  EXPECT_TRUE(shell.invoke("chat_delete", {{"conversationId", "real-id"}}).ok);
  // Only real-id.json was removed; the differently named file holding the same id survives.
  EXPECT_TRUE(machine.exists(chat_file("old-name.json")));
}

// Counts the files of the chat folder that are read.
class CountingFileSystem : public test::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  // Only reads under the chat folder count; the index lives in kData outside it, so reading the
  // index adds nothing.
  platform::OsResult<std::string> read_plain_file(const std::string& path, uint64_t limit) override {
    if (path.starts_with(std::string(kChat) + "\\")) ++reads;
    return ForwardingFileSystem::read_plain_file(path, limit);
  }
  // Reset to zero by the test before each step it measures.
  std::atomic<int> reads{0};
};

TEST_F(ChatStore, TheListReadsOnlyTheNewestFilesAndASubjectIsFoundByItsIndexEntry) {
  // Sixty conversations, each file written a second after the one before.
  const int64_t base = now_ms() - 3600 * 1000;
  // Files a second apart by modification time put c59 newest, the same order as their updatedAtMs.
  for (int i = 0; i < 60; ++i) {
    const std::string name = "c" + std::to_string(i) + ".json";
    machine.write(chat_file(name), conversation_text("c" + std::to_string(i), "app:" + std::to_string(i), 100 + i));
    machine.set_mtime(chat_file(name), base + i * 1000);
  }
  // Swaps the platform's file system for the counting one until o goes out of scope; every call
  // still reaches the real one.
  test::PlatformOverride o;
  auto counting = std::make_shared<CountingFileSystem>(platform::current().fs);
  o.edit().fs = counting;
  const json l = shell.invoke("chat_list").value();
  // Twenty entries, c59 down to c40.
  ASSERT_EQ(l.size(), kConversationsListed);
  EXPECT_EQ(l[0]["id"], "c59");
  EXPECT_EQ(l[19]["id"], "c40");
  // The list reads at most kConversationFilesListed files, the newest by modification time,
  // instead of all sixty.
  EXPECT_LE(counting->reads.load(), static_cast<int>(kConversationFilesListed));

  // Without an index, the first subject opened makes it from every file, once.
  counting->reads = 0;
  EXPECT_EQ(find_or_create_conversation(kData, "app:7", "t").id, "c7");
  // The expected 61 is the sixty files read to build the index plus one further read; the index is
  // then written to kData.
  EXPECT_EQ(counting->reads.load(), 60 + 1);
  EXPECT_TRUE(machine.exists(std::string(kData) + "\\chat-index.json"));
  // From then on a subject costs its own file, and one without a conversation none.
  struct Lookup {
    const char* key;
    std::string id;  // empty: none stored
    int files;
  };
  // app:none has no index entry, so no file is read and a new, empty conversation comes back.
  for (const Lookup& look : {Lookup{"app:8", "c8", 1}, Lookup{"app:59", "c59", 1}, Lookup{"app:none", "", 0}}) {
    counting->reads = 0;
    const Conversation c = find_or_create_conversation(kData, look.key, "t");
    if (!look.id.empty()) {
      EXPECT_EQ(c.id, look.id) << look.key;
    }
    // Stored conversations carry their one message; a fresh one has none.
    EXPECT_EQ(c.messages.empty(), look.id.empty()) << look.key;
    EXPECT_EQ(counting->reads.load(), look.files) << look.key;
  }
  // A conversation deleted leaves the index: its subject starts afresh without a search.
  ASSERT_TRUE(shell.invoke("chat_delete", {{"conversationId", "c8"}}).ok);
  counting->reads = 0;
  // Without an index entry the subject gets a new id and no file is read.
  EXPECT_NE(find_or_create_conversation(kData, "app:8", "t").id, "c8");
  EXPECT_EQ(counting->reads.load(), 0);
  // A new conversation is named in the index as it is saved.
  Conversation fresh = find_or_create_conversation(kData, "app:new", "t");
  fresh.messages.push_back({"user", "问题", 1});
  ASSERT_TRUE(save_conversation(kData, fresh).ok());
  counting->reads = 0;
  EXPECT_EQ(find_or_create_conversation(kData, "app:new", "t").id, fresh.id);
  // One read: the file that the index names.
  EXPECT_EQ(counting->reads.load(), 1);
}

TEST_F(ChatStore, AMissingDamagedOrStaleIndexIsRebuiltAndTheDamagedOneKeptAside) {
  const std::string index = std::string(kData) + "\\chat-index.json";
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool keptAside;
  };
  // The first five cases damage the index itself and expect it moved to chat-index.json.bad; the
  // last two are well formed but stale and are replaced without a copy.
  const std::vector<Case> cases = {
      {"text that is no index", [&] { machine.write(index, "{"); }, true},
      {"a subject named twice",
       [&] {
         machine.write(index, "{\"version\":1,\"subjects\":[{\"appId\":\"app:k\",\"file\":\"a\"},"
                              "{\"appId\":\"app:k\",\"file\":\"b\"}]}");
       },
       true},
      {"a file name that is no plain id",
       [&] { machine.write(index, "{\"version\":1,\"subjects\":[{\"appId\":\"app:k\",\"file\":\"..\\\\x\"}]}"); }, true},
      {"a folder", [&] { machine.mkdir(index); }, true},
      {"a link", [&] { machine.symlink(index, machine.root() + "/elsewhere.json"); }, true},
      {"an entry whose file is gone",
       [&] { machine.write(index, "{\"version\":1,\"subjects\":[{\"appId\":\"app:k\",\"file\":\"gone\"}]}"); }, false},
      {"an entry whose file holds another subject",
       [&] { machine.write(index, "{\"version\":1,\"subjects\":[{\"appId\":\"app:k\",\"file\":\"other\"}]}"); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the index, any copy kept aside and the chat folder, so each case starts from the same
    // two conversations.
    for (const std::string& p : {index, index + ".bad", std::string(kChat)}) std::filesystem::remove_all(machine.host(p));
    machine.write(chat_file("good.json"), conversation_text("good", "app:k", 10));
    machine.write(chat_file("other.json"), conversation_text("other", "app:o", 10));
    // The link target holds a valid but empty index; the lookup must neither use it nor write to
    // it.
    std::ofstream(machine.root() + "/elsewhere.json") << "{\"version\":1,\"subjects\":[]}";
    c.plant();
    // Every case still finds good.json for app:k, by searching the files.
    EXPECT_EQ(find_or_create_conversation(kData, "app:k", "t").id, "good");
    EXPECT_EQ(machine.exists(index + ".bad"), c.keptAside);
    // The index written in its place names both subjects.
    EXPECT_EQ(json::parse(machine.read(index)),
              json::parse(R"({"version":1,"subjects":[{"appId":"app:k","file":"good"},{"appId":"app:o","file":"other"}]})"));
    // What a link pointed to is left as it was.
    std::ifstream elsewhere(machine.root() + "/elsewhere.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(elsewhere), {}), "{\"version\":1,\"subjects\":[]}");
  }
}

TEST_F(ChatStore, DeleteTakesOnlyPlainIds) {
  machine.write(std::string(kData) + "\\settings.json", "{}");
  machine.write(chat_file("abc-1.json"), conversation_text("abc-1", "app:k", 10));
  // Ids with a separator, a parent step, an extension, a space or nothing at all get the same
  // not_found error as an id without a file, and settings.json beside the chat folder survives.
  for (const char* id : {"..\\settings", "a/b", "", "abc-1.json", "..", "abc 1"}) {
    auto a = shell.invoke("chat_delete", {{"conversationId", id}});
    ASSERT_FALSE(a.ok) << id;
    EXPECT_EQ(a.text, "{\"code\":\"not_found\",\"message\":\"这个对话已经不存在了。\"}") << id;
  }
  EXPECT_TRUE(machine.exists(std::string(kData) + "\\settings.json"));
  // An explicit null token does not stop the delete.
  auto a = shell.invoke("chat_delete", {{"conversationId", "abc-1"}, {"token", nullptr}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "{\"ok\":true}");
  EXPECT_FALSE(machine.exists(chat_file("abc-1.json")));
  // A second delete of the same id reports not_found.
  EXPECT_EQ(shell.invoke("chat_delete", {{"conversationId", "abc-1"}}).value()["code"], "not_found");
}

TEST_F(ChatStore, SubjectsResolveToTheirKeysAndTitles) {
  machine.mkdir("C:\\Users\\demo\\Projects");
  machine.write("C:\\Users\\demo\\notes.txt", "x");
  // Linked points to Projects; as a folder subject it keeps its own path in both key and title.
  machine.symlink("C:\\Users\\demo\\Linked", machine.host("C:\\Users\\demo\\Projects"));
  AppState& state = *shell.state();
  // Takes the first loaded rule, so at least one cleanup rule must be loaded.
  const std::string rule = state.cleanupRules.at(0).id;
  struct Case {
    std::string kind, id;
    std::string key;  // or the error code
    std::string title;  // or the error message
    bool ok;
  };
  // File keys are "file:" and the first 16 hex digits of the SHA-256 of the path text as given,
  // with no case or slash folding, so the two x.zip spellings differ; folder keys hash "dir:"
  // before the path; a root keeps its whole path as title; kinds match case-sensitively.
  const std::vector<Case> cases = {
      {"file", "C:\\Users\\a\\Downloads\\x.zip", "file:" + sha256_hex("C:\\Users\\a\\Downloads\\x.zip").substr(0, 16),
       "x.zip", true},
      {"file", "c:/users/a/downloads/x.zip", "file:" + sha256_hex("c:/users/a/downloads/x.zip").substr(0, 16),
       "x.zip", true},
      {"file", "D:\\", "file:" + sha256_hex("D:\\").substr(0, 16), "D:\\", true},
      {"file", "\\\\server\\share\\a.txt", "file:" + sha256_hex("\\\\server\\share\\a.txt").substr(0, 16), "a.txt",
       true},
      {"file", "Downloads\\x.zip", "bad_subject", "文件路径不合法。", false},
      {"file", "C:x.zip", "bad_subject", "文件路径不合法。", false},
      {"folder", "C:\\Users\\demo\\Projects",
       "folder:" + sha256_hex("dir:C:\\Users\\demo\\Projects").substr(0, 16), "Projects", true},
      {"folder", "C:\\Users\\demo\\Linked", "folder:" + sha256_hex("dir:C:\\Users\\demo\\Linked").substr(0, 16),
       "Linked", true},
      {"folder", "C:\\Users\\demo\\notes.txt", "bad_subject", "文件夹路径不合法。", false},
      {"folder", "C:\\Users\\demo\\missing", "bad_subject", "文件夹路径不合法。", false},
      {"folder", "Users\\demo", "bad_subject", "文件夹路径不合法。", false},
      {"cleanup", rule, "cleanup:" + rule, cleanup_rule_title(rule), true},
      {"cleanup", "system.no-such-rule", "rule_not_found", "这个清理项已经不存在了，请重新扫描。", false},
      {"app", "0123456789abcdef", "app_not_found", "这个软件已经不在清单里了，请重新扫描一次。", false},
      {"App", "x", "bad_subject", "不认识的对话对象。", false},
      {"FILE", "C:\\x", "bad_subject", "不认识的对话对象。", false},
      {"", "C:\\x", "bad_subject", "不认识的对话对象。", false},
  };
  for (const auto& c : cases) {
    auto r = resolve_chat_subject(state, c.kind, c.id);
    ASSERT_EQ(r.ok(), c.ok) << c.kind << " " << c.id;
    if (c.ok) {
      EXPECT_EQ(r->key, c.key) << c.id;
      EXPECT_EQ(r->title, c.title) << c.id;
    } else {
      // On failure the key field holds the error code and the title field its message, and the
      // whole error text is compared.
      EXPECT_EQ(r.error(), app_error_str(c.key, c.title)) << c.kind << " " << c.id;
      // chat_open rejects with the same error.
      auto a = shell.invoke("chat_open", {{"subjectKind", c.kind}, {"subjectId", c.id}});
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.value()["code"], c.key);
    }
  }
}

TEST_F(ChatStore, CleanupFactsAndTheFactsBlock) {
  AppState& state = *shell.state();
  // Checked for every loaded rule, not a sample.
  for (const CleanupRule& rule : state.cleanupRules) {
    const SubjectFacts f = cleanup_subject_facts(state.cleanupRules, rule.id);
    const bool safe = std::string(rule.risk) == "safe";
    // The row's badge: a safe item may go, any other is the user's to confirm; none must stay.
    EXPECT_EQ(f.stance, safe ? Stance::MayGo : Stance::Confirm) << rule.id;
    EXPECT_EQ(f.label, safe ? "可以删" : "需要确认") << rule.id;
    EXPECT_EQ(f.lastUsedText, rule.needsAppClosed ? "需要先关掉对应的软件" : "不需要关掉任何软件");
    const std::string group = rule.group;
    // Three groups have their own category; any other group reads as 系统垃圾.
    EXPECT_EQ(*f.category, group == "developer" ? "开发工具缓存"
                           : group == "browser" ? "浏览器缓存"
                           : group == "recycle" ? "回收站"
                                                : "系统垃圾");
    EXPECT_EQ(f.belonging, cleanup_rule_explanation(rule.id).what);
    // A cleanup item carries no program fields, and no size or page reason unless they are given.
    EXPECT_FALSE(f.publisher || f.version || f.sizeText || f.shownReason || f.running);
  }
  // The block of a cleanup item: each line under its own label, the size the row shows,
  // the row's explanation, and nothing of a program.
  SubjectFacts npm = cleanup_subject_facts(state.cleanupRules, "dev.npm-cache", 3774873);
  npm.shownReason = "前端开发用的包缓存，不做开发可以放心删。";
  // The lines come in a fixed order: name, category, size, page reason, before-cleanup, then what
  // it is, its use and the advice.
  EXPECT_EQ(format_subject_facts(npm),
            "名称：npm 缓存\n类别：开发工具缓存\n占用空间：3.6 MB\n"
            "页面上的说明：前端开发用的包缓存，不做开发可以放心删。\n清理前：不需要关掉任何软件\n"
            "它是什么：前端开发装依赖时下载的包缓存。\n它的用途：同一个包被多个项目用到时，不必每次都重新下载。\n"
            "本地建议：下次装依赖会重新下载，网速慢的话多等一会儿。不做开发可以清。");
  // Without a size the line reads unknown; without a reason the page line is left out.
  const std::string bare = format_subject_facts(cleanup_subject_facts(state.cleanupRules, "browser.chrome-cache"));
  EXPECT_NE(bare.find("\n占用空间：未知\n"), std::string::npos) << bare;
  EXPECT_NE(bare.find("\n清理前：需要先关掉对应的软件\n"), std::string::npos) << bare;
  for (const char* absent : {"页面上的说明", "最近使用", "发布者", "版本", "当前是否运行", "它属于"}) {
    EXPECT_EQ(bare.find(absent), std::string::npos) << absent << "\n" << bare;
  }
  // A hand-filled value: unset publisher, category and size print as unknown, and a belonging with
  // a line break is written as is.
  SubjectFacts f;
  f.name = "名";
  f.lastUsedText = "今天用过";
  f.belonging = "第一行\n第二行";
  f.purpose = "用途";
  f.advice = "建议";
  f.version = "1.0";
  f.running = true;
  EXPECT_EQ(format_subject_facts(f),
            "名称：名\n发布者：未知\n版本：1.0\n类别：未归类\n占用空间：未知\n最近使用：今天用过\n当前是否运行：是\n"
            "它属于：第一行\n第二行\n它的用途：用途\n本地建议：建议");
}

TEST_F(ChatStore, FactsOfFilesFoldersAndPrograms) {
  // A per-user uninstall entry with D:\Odd as its install location and no publisher or version.
  machine.write_reg("apps.reg",
                    "Windows Registry Editor Version 5.00\n\n"
                    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Odd]\n"
                    "\"DisplayName\"=\"Odd Thing\"\n"
                    "\"InstallLocation\"=\"D:\\\\Odd\"\n");
  // Installed again after the registry file is written; the checks below expect Odd Thing in the
  // inventory.
  machine.install();
  AppState& state = *shell.state();
  machine.write("C:\\Users\\demo\\Documents\\report.docx", "hello");
  // 3.5 days ago reads as 3 days: whole days are counted.
  machine.set_mtime("C:\\Users\\demo\\Documents\\report.docx", test::days_ago_ms(3.5));
  machine.mkdir("C:\\Users\\demo\\AppData\\Local\\Temp\\build");
  // 10.5 days ago reads as within the last 10 days.
  machine.set_mtime("C:\\Users\\demo\\AppData\\Local\\Temp\\build", test::days_ago_ms(10.5));

  SubjectFacts f = file_subject_facts(state, "C:\\Users\\demo\\Documents\\report.docx");
  EXPECT_EQ(f.name, "report.docx");
  EXPECT_EQ(f.lastUsedText, "最后修改于 3 天前");
  EXPECT_EQ(f.sizeText, "5 B");
  // The area "自己判断" leaves the decision to the user.
  EXPECT_EQ(f.label, "由你决定");
  EXPECT_EQ(f.stance, Stance::UserDecides);
  EXPECT_EQ(f.belonging, "位于 C:\\Users\\demo\\Documents");
  EXPECT_EQ(f.category, "个人文件");

  const std::string folder = "C:\\Users\\demo\\AppData\\Local\\Temp\\build";
  f = folder_subject_facts(state, folder);
  EXPECT_EQ(f.name, "build");
  EXPECT_EQ(f.lastUsedText, "最近 10 天内有文件被改动");
  // The folder entry's own size says nothing of its contents: only a measured size is told.
  EXPECT_FALSE(f.sizeText);
  // 1932735283 bytes over 1073741824 is about 1.8, printed as 1.8 GB.
  EXPECT_EQ(folder_subject_facts(state, folder, 1932735283).sizeText, "1.8 GB");
  EXPECT_EQ(f.label, "可以删");
  EXPECT_EQ(f.stance, Stance::MayGo);
  EXPECT_EQ(f.category, "文件夹");
  EXPECT_EQ(f.advice, "如果要清理，请到「大文件」或「C 盘清理」里操作；这个页面只负责看清楚。");

  // A path that cannot be read still has facts, from its text alone; a root has no name.
  f = file_subject_facts(state, "D:\\");
  EXPECT_EQ(f.name, "");
  EXPECT_EQ(f.lastUsedText, "修改时间未知");
  EXPECT_FALSE(f.sizeText);
  // A missing folder under C:\Windows gets 不要删 from its path alone, with its change time unknown.
  f = folder_subject_facts(state, "C:\\Windows\\Missing");
  EXPECT_EQ(f.lastUsedText, "改动时间未知");
  EXPECT_EQ(f.label, "不要删");
  EXPECT_EQ(f.stance, Stance::Keep);
  // A listed program's install folder is kept, whatever its folders are called.
  EXPECT_EQ(folder_subject_facts(state, "D:\\Odd\\logs").label, "不要删");
  // Logs that no listed program and no record name are the user's to judge.
  EXPECT_EQ(folder_subject_facts(state, "D:\\Oddities\\logs").label, "由你决定");

  // A program: the local verdict's texts; no publisher or category reads as unknown.
  const std::string id = software_id("user", "Odd", "Odd Thing");
  auto app = app_subject_facts(state, id);
  ASSERT_TRUE(app.ok()) << app.error().message;
  const SoftwareAnalysis local = local_verdict(*find_software(state, id));
  EXPECT_EQ(app->name, "Odd Thing");
  EXPECT_EQ(app->label, local.answer.verdict);
  // A deletable verdict maps to MayGo, any other to Keep.
  EXPECT_EQ(app->stance, local.answer.deletable ? Stance::MayGo : Stance::Keep);
  EXPECT_EQ(app->advice, local.answer.advice);
  const std::string block = format_subject_facts(*app);
  EXPECT_NE(block.find("\n发布者：未知\n"), std::string::npos);
  EXPECT_NE(block.find("\n类别：未归类\n"), std::string::npos);
  // An id absent from the inventory fails with app_not_found.
  EXPECT_EQ(app_subject_facts(state, "ffffffffffffffff").error().code, "app_not_found");
}

// The pool has a single thread: if lock() blocked it while the holder waits on its timer, the
// timer could never resume the holder and the test would hang; the order 1, 2, 3 shows the waiter
// was suspended until the release.
TEST(AsyncMutexTest, WaitersTakeTurnsWithoutHoldingAThread) {
  AsyncMutex m;
  asio::thread_pool pool(1);
  std::vector<int> order;
  std::mutex orderMu;
  auto holder = [&]() -> asio::awaitable<int> {
    // The guard g releases the lock when the coroutine ends.
    auto g = co_await m.lock();
    {
      std::lock_guard l(orderMu);
      order.push_back(1);
    }
    // Holds the lock across an await that needs the pool's one thread to go on.
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
    co_await t.async_wait(asio::use_awaitable);
    {
      std::lock_guard l(orderMu);
      order.push_back(2);
    }
    co_return 0;
  };
  auto waiter = [&]() -> asio::awaitable<int> {
    auto g = co_await m.lock();
    std::lock_guard l(orderMu);
    order.push_back(3);
    co_return 0;
  };
  // The holder is started first so that it takes the lock before the waiter asks.
  auto first = test::start_on(pool, holder());
  auto second = test::start_on(pool, waiter());
  first.get();
  second.get();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  // Both guards are gone, so the lock is free again.
  EXPECT_FALSE(m.locked());
}

}  // namespace
}  // namespace velundra
