// How calls reach their commands: names, argument kinds, reading order, rejection texts.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "ai/conversations.hpp"
#include "base/text.hpp"
#include "commands.hpp"
#include "support/fakes.hpp"
#include "support/forwarding_fs.hpp"
#include "support/machine.hpp"

namespace velundra {
namespace {

// A machine with a standard user installed and a shell set up, so that state-taking commands find
// their state.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.standard_user();
    machine.install();
    shell.setup();
  }
  test::TempMachine machine;
  test::TestShell shell;
};

// What reads or locks data files (the settings' and the software records' writers, the
// chat commands, the uninstaller's start, which may take the inventory again) waits on
// locks another program may hold or on folders of big files, so it runs as a task.
TEST(CommandTable, HoldsFortyOneCommandsFourteenOnTheMainThread) {
  const auto& table = command_table();
  EXPECT_EQ(table.size(), 41u);
  std::set<std::string> names, main;
  int optionalToken = 0, requiredToken = 0;
  for (const auto& c : table) {
    names.insert(c.name);
    // Each command has exactly one way to run: a main-thread handler or a task, never both and
    // never neither.
    EXPECT_NE(c.main == nullptr, c.task == nullptr) << c.name;
    if (c.main) main.insert(c.name);
    for (const auto& a : c.args) {
      // Counts the token arguments by kind. Any kind other than OptText counts as required, so the
      // test expects 27 optional tokens and 3 required ones.
      if (std::string(a.key) == "token") (a.kind == ArgKind::OptText ? optionalToken : requiredToken)++;
    }
  }
  EXPECT_EQ(names.size(), 41u);
  EXPECT_EQ(main, (std::set<std::string>{"bootstrap", "system_overview", "read_settings", "ai_status", "paths",
                                         "open_external", "reveal_path", "restart_elevated", "cleanup_rules",
                                         "cancel_disk_usage", "filter_large_files", "delete_large_files",
                                         "filter_duplicates", "delete_duplicates"}));
  EXPECT_EQ(optionalToken, 27);
  EXPECT_EQ(requiredToken, 3);
}

// A name outside the table, even by case or by a trailing blank, gets the shell's plain string. A
// known name with an unreadable argument gets an object. The order of reading shows in
// run_cleanup: with selectedIds given, the missing dryRun is named; with both missing, selectedIds
// is named first. Args that are not an object (an array, a bare string) read as if every key were
// missing.
TEST_F(DispatcherTest, RejectionTextsOfUnreadableArguments) {
  struct Case {
    std::string name;
    json args;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"Bootstrap", json::object(), "Command Bootstrap not found"},
      {"bootstrap ", json::object(), "Command bootstrap  not found"},
      {"run_cleanup", {{"selectedIds", {"system.user-temp"}}},
       "invalid args `dryRun` for command `run_cleanup`: command run_cleanup missing required key dryRun"},
      {"run_cleanup", json::object(),
       "invalid args `selectedIds` for command `run_cleanup`: command run_cleanup missing required key selectedIds"},
      {"run_cleanup", {{"selectedIds", {1}}, {"dryRun", true}},
       "invalid args `selectedIds` for command `run_cleanup`: invalid type: integer `1`, expected a string"},
      {"run_cleanup", {{"selectedIds", "x"}, {"dryRun", true}},
       "invalid args `selectedIds` for command `run_cleanup`: invalid type: string \"x\", expected a sequence"},
      {"scan_cleanup", {{"deep", "yes"}},
       "invalid args `deep` for command `scan_cleanup`: invalid type: string \"yes\", expected a boolean"},
      {"filter_large_files", {{"scanId", 1}, {"minimumBytes", -1}},
       "invalid args `minimumBytes` for command `filter_large_files`: invalid value: integer `-1`, expected u64"},
      {"filter_large_files", {{"scanId", 1}, {"minimumBytes", 1.5}},
       "invalid args `minimumBytes` for command `filter_large_files`: invalid type: floating point `1.5`, expected u64"},
      {"filter_large_files", {{"scanId", nullptr}, {"minimumBytes", 1}},
       "invalid args `scanId` for command `filter_large_files`: invalid type: null, expected u64"},
      {"logout", json::object(), "invalid args `token` for command `logout`: command logout missing required key token"},
      {"session", {{"token", nullptr}}, "invalid args `token` for command `session`: invalid type: null, expected a string"},
      {"test_ai", json::array({1}), "invalid args `token` for command `test_ai`: command test_ai missing required key token"},
      {"bootstrap", {{"token", 5}}, "invalid args `token` for command `bootstrap`: invalid type: integer `5`, expected a string"},
      {"update_settings", json::object(),
       "invalid args `patch` for command `update_settings`: command update_settings missing required key patch"},
      {"save_ai", {{"config", {{"enabled", true}, {"endpoint", ""}}}},
       "invalid args `config` for command `save_ai`: missing field `model`"},
      {"save_ai", {{"config", {{"enabled", true}, {"endpoint", ""}, {"model", ""}, {"apiKey", 3}}}},
       "invalid args `config` for command `save_ai`: invalid type: integer `3`, expected a string at `apiKey`"},
      {"open_external", json("https://x"), "invalid args `url` for command `open_external`: command open_external missing required key url"},
  };
  for (const auto& c : cases) {
    auto a = shell.invoke(c.name, c.args);
    EXPECT_FALSE(a.ok) << c.name;
    // The shell's own text for a name that is no command; the reader's text, for
    // developers, beside the words for the user for an argument that cannot be read.
    const json v = a.value();
    if (v.is_string()) {
      EXPECT_EQ(v, json(c.text)) << c.name;
      continue;
    }
    // Rejections of arguments are objects whose detail holds the reader's own text. The words for
    // the user are checked separately by in_words.
    EXPECT_EQ(v["code"], "invalid_args") << c.name;
    EXPECT_EQ(v["detail"], c.text) << c.name << " " << to_compact(c.args);
  }
}

// A valid value of each kind, and one of another JSON type.
json valid_value(const ArgSpec& a) {
  // For save_ai's config, the Record value carries the three fields its reading needs, as the
  // missing-model case above shows. Any and State fall through to an empty object.
  switch (a.kind) {
    case ArgKind::Text:
    case ArgKind::OptText:
      return "x";
    case ArgKind::Flag:
    case ArgKind::OptFlag:
      return true;
    case ArgKind::Count:
    case ArgKind::OptCount:
      return 1;
    case ArgKind::TextList:
    case ArgKind::OptTextList:
      return json::array({"x"});
    case ArgKind::Record:
      return json{{"enabled", false}, {"endpoint", ""}, {"model", ""}};
    case ArgKind::Any:
    case ArgKind::State:
      break;
  }
  return json::object();
}

std::vector<json> wrong_values(const ArgSpec& a) {
  switch (a.kind) {
    case ArgKind::Text:
    case ArgKind::OptText:
      return {5, json::array({"x"}), true};
    case ArgKind::Flag:
    case ArgKind::OptFlag:
      return {"true", 1};
    case ArgKind::Count:
    case ArgKind::OptCount:
      // A negative, a fraction, text, and a double one past the largest u64: each must fail the
      // u64 reading.
      return {-1, 1.5, "1", 18446744073709551616.0};
    case ArgKind::TextList:
    case ArgKind::OptTextList:
      return {"x", json::array({1}), json::object()};
    case ArgKind::Record:
      // An array, a wrongly typed member, and an object missing endpoint and model.
      return {json::array(), json{{"enabled", "yes"}, {"endpoint", ""}, {"model", ""}}, json{{"enabled", true}}};
    case ArgKind::Any:
    case ArgKind::State:
      break;
  }
  return {};
}

// Only these kinds may be left out or given as null. Any is not one of them, yet it gets no null
// value below.
bool is_optional_kind(ArgKind k) {
  return k == ArgKind::OptText || k == ArgKind::OptFlag || k == ArgKind::OptCount || k == ArgKind::OptTextList;
}

// Words for the user: Chinese, with no English in them but the argument's own name.
testing::AssertionResult in_words(const json& rejection, const std::string& key) {
  if (!rejection.is_object() || !rejection.contains("message") || !rejection["message"].is_string()) {
    return testing::AssertionFailure() << "no message: " << to_compact(rejection);
  }
  std::string message = rejection["message"].get<std::string>();
  // Removes the first place the argument's name appears, so that name is the only Latin text
  // allowed. An empty key skips this step and requires no name.
  if (!key.empty()) {
    const size_t at = message.find(key);
    if (at == std::string::npos) return testing::AssertionFailure() << "the key is not named: " << message;
    message.erase(at, key.size());
  }
  // The message must contain one of two fixed multi-byte punctuation sequences.
  const bool chinese = message.find("\xe3\x80\x82") != std::string::npos || message.find("\xef\xbc\x8c") != std::string::npos;
  // Any ASCII letter left fails the check. Digits, spaces and other bytes pass.
  for (const char c : message) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return testing::AssertionFailure() << "English: " << message;
  }
  if (!chinese) return testing::AssertionFailure() << "no Chinese sentence: " << message;
  return testing::AssertionSuccess();
}

// Arguments are tried in their declared order. Each wrong value is sent with every earlier
// argument already valid and every later one absent. So the rejection must name this argument,
// which works only because the reader reports the first bad argument in order.
TEST_F(DispatcherTest, EveryUnreadableArgumentOfEveryCommandIsRejectedInWords) {
  int checked = 0;
  for (const CommandSpec& cmd : command_table()) {
    json valid = json::object();
    for (const ArgSpec& a : cmd.args) {
      if (a.kind == ArgKind::State) continue;
      std::vector<json> bad = wrong_values(a);
      // Null is a wrong value only for required kinds. Optional kinds read null as absent, and Any
      // takes anything.
      if (!is_optional_kind(a.kind) && a.kind != ArgKind::Any) bad.push_back(nullptr);
      std::vector<json> calls;
      for (const json& v : bad) {
        json args = valid;
        args[a.key] = v;
        calls.push_back(std::move(args));
      }
      // Left out, only what is required is missed.
      if (!is_optional_kind(a.kind)) calls.push_back(valid);
      for (const json& args : calls) {
        const auto r = shell.invoke(cmd.name, args);
        ASSERT_FALSE(r.ok) << cmd.name << " " << to_compact(args);
        const json v = r.value();
        EXPECT_EQ(v["code"], "invalid_args") << cmd.name << " " << to_compact(args);
        EXPECT_TRUE(in_words(v, a.key)) << cmd.name << " " << to_compact(args);
        // rfind with position 0 is a starts-with test. The detail must begin with the argument's
        // and command's names.
        EXPECT_EQ(v["detail"].get<std::string>().rfind(std::string("invalid args `") + a.key + "` for command `" +
                                                           cmd.name + "`: ", 0), 0u) << v["detail"];
        ++checked;
      }
      // Only after its own checks does this argument get a valid value, so the calls for the next
      // argument pass it.
      valid[a.key] = valid_value(a);
    }
    // A call of raw bytes instead of JSON, for each command that reads an argument.
    if (!valid.empty()) {
      // The promise is shared with the resolver, so it stays alive whichever thread answers. Task
      // commands answer after dispatch_invoke returns.
      auto answer = std::make_shared<std::promise<json>>();
      struct Capture : Resolver {
        std::shared_ptr<std::promise<json>> out;
        void resolve(std::string r) override { out->set_value(json("resolved:" + r)); }
        void reject(json v) override { out->set_value(std::move(v)); }
      };
      auto resolver = std::make_shared<Capture>();
      resolver->out = answer;
      // The third field marks the call as a bytes payload, as the detail expected further down
      // spells out.
      Invoke call{cmd.name, json::object(), true, resolver};
      auto answered = answer->get_future();
      ASSERT_TRUE(dispatch_invoke(shell, call));
      // A limit of 60 seconds makes a command that never answers fail the test rather than hang
      // it.
      ASSERT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready) << cmd.name;
      EXPECT_TRUE(in_words(answered.get(), "")) << cmd.name;
    }
  }
  // Guards against the loops running far fewer calls than the table implies.
  EXPECT_GT(checked, 150);
  // The JSON errors of a command's own reading are in words too, the reader's text beside.
  for (const json& patch : {json{{"theme", 5}}, json(5), json{{"ai", nullptr}}}) {
    // The patch itself is readable, so the reader passes it. These errors come from the command's
    // own reading, hence invalid_json instead of invalid_args.
    const json v = shell.invoke("update_settings", {{"patch", patch}}).value();
    EXPECT_EQ(v["code"], "invalid_json") << to_compact(patch);
    EXPECT_TRUE(in_words(v, "")) << to_compact(patch);
    EXPECT_FALSE(v["detail"].get<std::string>().empty());
  }
}

// Remembers which lock files and which folders of the data folder are taken or listed on
// one thread.
class WatchedFileSystem : public test::ForwardingFileSystem {
 public:
  // The data folder is lowercased once, so the prefix match in note ignores ASCII case.
  WatchedFileSystem(std::shared_ptr<platform::FileSystem> inner, std::string dataDir, std::thread::id watched)
      : ForwardingFileSystem(std::move(inner)), dataDir_(ascii_lower(dataDir)), watched_(watched) {}

  // Records the listing, then forwards it unchanged; the result is the inner file system's.
  platform::OsResult<std::unique_ptr<platform::DirReader>> open_dir(const std::string& path) override {
    note("lists " + path, path);
    return ForwardingFileSystem::open_dir(path);
  }
  using platform::FileSystem::lock_file;
  // Records the lock, then forwards it, keeping the caller's time limit.
  platform::OsResult<std::unique_ptr<platform::FileLock>> lock_file(const std::string& path,
                                                                    std::optional<std::chrono::milliseconds> limit) override {
    note("locks " + path, path);
    return ForwardingFileSystem::lock_file(path, limit);
  }
  // Returns a copy taken under the mutex.
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void note(const std::string& what, const std::string& path) {
    // Only calls on the watched thread that touch paths under the data folder are recorded. Tasks
    // on other threads may lock and list freely.
    if (std::this_thread::get_id() != watched_ || !ascii_lower(path).starts_with(dataDir_)) return;
    std::lock_guard lock(mu_);
    seen_.push_back(what);
  }
  std::string dataDir_;
  std::thread::id watched_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

// A saved conversation and an uninstalled-programs file give main-thread commands something in the
// data folder they could touch. The watching file system is installed only after setup, so setup's
// own work is not recorded.
TEST_F(DispatcherTest, NoCommandOfTheMainThreadLocksOrListsADataFile) {
  const std::string dataDir = shell.state()->dataDir;
  Conversation c{"abc-1", "app:x", "标题", 1, 2, {{"user", "你好", 1}}};
  ASSERT_TRUE(save_conversation(dataDir, c).ok());
  machine.write(dataDir + "\\uninstalled.json", "{\"version\":1,\"programs\":[]}");
  test::PlatformOverride o;
  auto watched = std::make_shared<WatchedFileSystem>(platform::current().fs, dataDir, std::this_thread::get_id());
  o.edit().fs = watched;
  // Every main-thread command of the table with arguments it reads, run by the main thread
  // (this one), as the page calls them.
  int main = 0;
  for (const CommandSpec& cmd : command_table()) {
    if (!cmd.main) continue;
    ++main;
    json args = json::object();
    for (const ArgSpec& a : cmd.args) {
      if (a.kind != ArgKind::State) args[a.key] = valid_value(a);
    }
    // reveal_path gets the data folder itself as its target, so listing that folder would show up.
    if (cmd.name == std::string("reveal_path")) args["targetPath"] = dataDir;
    (void)shell.invoke(cmd.name, args);
  }
  EXPECT_EQ(main, 14);
  // Both the count of 14 and the empty record must hold: every main-thread command ran, and none
  // locked or listed inside the data folder.
  EXPECT_EQ(watched->seen(), std::vector<std::string>{});
}

TEST_F(DispatcherTest, OptionalArgumentsMayBeAbsentOrNullAndExtraMembersAreIgnored) {
  // Commands that are not built yet still read their arguments first.
  struct Case {
    std::string name;
    json args;
  };
  const std::vector<Case> cases = {
  };
  for (const auto& c : cases) {
    auto a = shell.invoke(c.name, c.args);
    ASSERT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.value()["code"], "not_available") << c.name << " " << a.text;
    EXPECT_EQ(a.value()["message"], "这个功能还没有完成。");
  }
  // Members the command does not read, here a token and a patch, are ignored.
  auto a = shell.invoke("read_settings", {{"token", "extra"}, {"patch", 1}});
  EXPECT_TRUE(a.ok) << a.text;
  // A null optional flag reads as absent: a quick scan.
  a = shell.invoke("scan_cleanup", {{"deep", nullptr}, {"token", nullptr}});
  // Both a null flag and a null token read as absent.
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.value()["items"].size(), 27u);
  EXPECT_EQ(a.value()["items"][7]["roots"], json::array()) << "deep-tier rules are not measured in a quick scan";
  EXPECT_TRUE(shell.invoke("scan_large_files", {{"minimumBytes", nullptr}, {"roots", nullptr}}).ok);
  EXPECT_TRUE(shell.invoke("scan_disk_usage", json::object()).ok);
  // The largest u64 reads as a valid count. The rejection comes from the command finding no stored
  // scan, not from the reader.
  auto filtered = shell.invoke("filter_large_files", {{"scanId", 18446744073709551615ULL}, {"minimumBytes", 0}});
  EXPECT_EQ(filtered.value()["code"], "scan_expired") << filtered.text;
}

// reveal_path reads token first, so a bytes payload fails there. The message asks the user to
// refresh the page.
TEST_F(DispatcherTest, RawBytesPayloadFailsTheFirstReadArgument) {
  auto answer = std::make_shared<std::optional<json>>();
  struct Capture : Resolver {
    std::shared_ptr<std::optional<json>> out;
    void resolve(std::string r) override { *out = json("resolved:" + r); }
    void reject(json v) override { *out = std::move(v); }
  };
  auto resolver = std::make_shared<Capture>();
  resolver->out = answer;
  Invoke call{"reveal_path", json::object(), true, resolver};
  EXPECT_TRUE(dispatch_invoke(shell, call));
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ(**answer, (json{{"code", "invalid_args"},
                            {"message", "这次调用没有带可读的参数，请刷新页面后再试。"},
                            {"detail", "invalid args `token` for command `reveal_path`: command reveal_path expected a "
                                       "value for key token but the IPC call used a bytes payload"}}));
  // A command with no argument but the state runs.
  Invoke noArgs{"read_settings", json::object(), true, resolver};
  EXPECT_TRUE(dispatch_invoke(shell, noArgs));
  // The same resolver is reused, so the answer of the first call is overwritten by this one.
  EXPECT_TRUE((*answer)->get<std::string>().starts_with("resolved:"));
}

TEST_F(DispatcherTest, UnknownNamesAreReturnedToTheShell) {
  // dispatch_invoke returns false for a name outside the table, leaving the call to the shell. The
  // null resolver is never reached.
  Invoke call{"plugin:event|listen", json::object(), false, nullptr};
  EXPECT_FALSE(dispatch_invoke(shell, call));
}

// The machine's shell, but running as another account than the one at the desktop.
class OtherUserShell : public platform::Shell {
 public:
  // Forwards all work on the machine to the real shell, changing only who the program runs as.
  explicit OtherUserShell(std::shared_ptr<platform::Shell> inner) : inner_(std::move(inner)) {}
  int64_t execute(const std::string& v, const std::string& f, const std::optional<std::string>& p) override {
    return inner_->execute(v, f, p);
  }
  platform::RecycleOutcome move_to_recycle_bin(const std::string& path) override {
    return inner_->move_to_recycle_bin(path);
  }
  Result<platform::RecycleBinInfo, int32_t> query_recycle_bin(const std::string& root) override {
    return inner_->query_recycle_bin(root);
  }
  int32_t empty_recycle_bin(const std::string& root) override { return inner_->empty_recycle_bin(root); }
  bool is_user_admin() override { return true; }
  // The flag the refusing commands check, together with admin rights answering true.
  bool runs_as_other_user() override { return true; }
  std::optional<std::string> roaming_app_data() override { return inner_->roaming_app_data(); }

 private:
  std::shared_ptr<platform::Shell> inner_;
};

// The account check answers before the command's own reading. save_ai with an empty config would
// otherwise be invalid_args, as the missing-field case above shows, yet here it is other_user.
TEST_F(DispatcherTest, ACopyRunningAsAnotherAccountRefusesWhatBelongsToTheUser) {
  test::PlatformOverride o;
  o.edit().shell = std::make_shared<OtherUserShell>(platform::current().shell);
  struct Case {
    const char* name;
    json args;
  };
  const Case refused[] = {
      {"scan_cleanup", json::object()},
      {"run_cleanup", {{"selectedIds", {"system.user-temp"}}, {"dryRun", false}}},
      {"scan_startup", json::object()},
      {"set_startup_state", {{"itemId", "x"}, {"enable", false}}},
      {"scan_software", {{"force", true}}},
      {"delete_leftovers", {{"appId", "x"}, {"paths", {"C:\\x"}}}},
      {"uninstall_software", {{"appId", "x"}}},
      {"save_ai", {{"config", json::object()}}},
      // The large-file and duplicate scans start from the user's own folders.
      {"scan_large_files", json::object()},
      {"delete_large_files", {{"scanId", 1}, {"paths", {"C:\\x"}}}},
      {"scan_duplicates", json::object()},
      {"delete_duplicates", {{"scanId", 1}, {"paths", {"C:\\x"}}}},
      {"dismiss_uninstalled", {{"appId", "x"}}},
      // Both send the stored key of the AI endpoint, which is that account's.
      {"analyze_software", {{"appId", "x"}, {"useAi", true}}},
      {"test_ai", {{"token", "t"}}},
  };
  for (const Case& c : refused) {
    auto r = shell.invoke(c.name, c.args);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.value()["code"], "other_user") << c.name << ": " << r.text;
    // Besides the code, the text must contain a fixed phrase for the user.
    EXPECT_NE(r.text.find("另一个账户"), std::string::npos) << c.name;
  }
  // What belongs to no one user still answers.
  EXPECT_TRUE(shell.invoke("system_overview", json::object()).ok);
}

TEST(DispatcherWithoutState, SaysTheStateIsNotManaged) {
  // With no setup the state is never registered. Commands that take it answer not_ready, naming
  // the state field in the detail.
  test::TestShell shell;  // setup never ran
  auto a = shell.invoke("system_overview");
  EXPECT_EQ(a.value(), (json{{"code", "not_ready"},
                             {"message", "程序还没有准备好，请稍后再试。"},
                             {"detail", "state not managed for field `state` on command `system_overview`. You must "
                                        "call `.manage()` before using this command"}}));
  // A command without the state argument still reads its own arguments.
  EXPECT_EQ(shell.invoke("open_external").value()["detail"],
            "invalid args `url` for command `open_external`: command open_external missing required key url");
}

TEST_F(DispatcherTest, TaskCommandsReturnAtOnceAndAnswerLater) {
  // start returns an id at once, and wait blocks for the task's later answer. The argument error
  // of run_cleanup comes back through the task, not at dispatch.
  const int id = shell.start("run_cleanup", json::object());
  auto a = shell.wait(id);
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.value()["detail"].get<std::string>().find("missing required key selectedIds") != std::string::npos);
}

// Arrays nested `levels` deep, built in memory without recursion: a value no reader lets
// through, whose copy would recurse once per level.
json nested_arrays(size_t levels) {
  // Wraps the innermost array levels-1 times. For example, levels 3 gives [[[]]], and levels 0 or
  // 1 both give [].
  json v = json::array();
  for (size_t i = 1; i < levels; ++i) {
    json outer = json::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

TEST_F(DispatcherTest, CallsAreMovedToTheirCommandsNeverCopied) {
  struct Capture : Resolver {
    std::promise<std::pair<bool, std::string>> answer;
    void resolve(std::string r) override { answer.set_value({true, std::move(r)}); }
    void reject(json v) override { answer.set_value({false, to_compact(v)}); }
  };
  // A member the command does not read travels with the call to a main-thread command
  // and into a task.
  for (const char* name : {"ai_status", "scan_disk_usage"}) {
    auto resolver = std::make_shared<Capture>();
    auto answered = resolver->answer.get_future();
    Invoke call;
    call.name = name;
    call.args = json::object();
    // At 100000 levels a copy would recurse that deep, so both calls answering ok within 60
    // seconds shows the unread member travelled without one.
    call.args["unread"] = nested_arrays(100000);
    call.resolver = resolver;
    EXPECT_TRUE(dispatch_invoke(shell, call));
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready) << name;
    auto [ok, text] = answered.get();
    EXPECT_TRUE(ok) << name << ": " << text;
  }
}

TEST_F(DispatcherTest, SetupRegistersTheFirstStateOnly) {
  auto first = shell.state();
  ASSERT_TRUE(first);
  // A second setup keeps the state registered first; the pointer compares equal.
  shell.setup();
  EXPECT_EQ(shell.state(), first);
  EXPECT_EQ(first->dataDir, "C:\\Users\\demo\\AppData\\Roaming\\com.velundra.cleaner\\velundra");
  EXPECT_EQ(first->settingsPath, first->dataDir + "\\settings.json");
  EXPECT_EQ(first->appVersion, "0.1.0");
  EXPECT_TRUE(machine.exists(first->dataDir));
}

TEST(Setup, WithoutAnApplicationDataFolderTheDataFolderIsBesideTheProgram) {
  test::TempMachine machine;
  // Sets the current directory, so the fallback data folder lands beside it.
  machine.config()["currentDirectory"] = "C:\\Tools";
  machine.install();
  test::TestShell shell;
  // With no application-data folder the data folder becomes a folder named velundra under the
  // current directory, and setup creates it.
  shell.set_app_data_dir(std::nullopt);
  shell.setup();
  EXPECT_EQ(shell.state()->dataDir, "C:\\Tools\\velundra");
  EXPECT_TRUE(machine.exists("C:\\Tools\\velundra"));
}

TEST(Setup, AFileInTheWayOfTheDataFolderDoesNotStopStartUp) {
  test::TempMachine machine;
  machine.standard_user();
  // A file sits where the data folder would be created.
  machine.write("C:\\Users\\demo\\AppData\\Roaming\\com.velundra.cleaner\\velundra", "in the way");
  machine.install();
  test::TestShell shell;
  shell.setup();
  auto a = shell.invoke("read_settings");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value()["theme"], "system");
  auto saved = shell.invoke("update_settings", {{"patch", {{"theme", "dark"}}}});
  // Reads still answer with defaults, but a write that needs the folder fails with io_error.
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.value()["code"], "io_error") << saved.text;
}

}  // namespace
}  // namespace velundra
