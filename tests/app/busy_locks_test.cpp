// Another program holding a data file's lock, and a chat folder of big files: no call of the
// page waits behind them (the quick `paths` call beside them is answered while they are
// still at the lock or the read), and every change that meets the lock taken answers busy
// in words, at the lock's own bound. What shows it is the order of events, never a margin
// of the wall clock: the calls are held at a gate in the file system, at the lock or the
// read, until `paths` has been answered.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "ai/conversations.hpp"
#include "app/data_file.hpp"
#include "shell/bridge/served_session.hpp"
#include "support/fakes.hpp"
#include "support/gated_fs.hpp"
#include "support/lock_holder.hpp"
#include "support/machine.hpp"

namespace velundra {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kProgram = R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\DemoApp]
"DisplayName"="Demo App"
"Publisher"="Demo Co"
"UninstallString"="C:\\Program Files\\Demo App\\uninstall.exe"
)";

class BusyLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.standard_user();
    machine.write_reg("apps.reg", kProgram);
    machine.install();
    shell.setup();
    dataDir = shell.state()->dataDir;
    gate = std::make_shared<test::GatedFileSystem>(platform::current().fs);
    platformOverride.emplace().edit().fs = gate;
  }
  std::string data(const std::string& name) const { return dataDir + "\\" + name; }
  std::string lock_of(const std::string& name) const { return machine.host(data_file_lock_path(data(name))); }

  test::TempMachine machine;
  test::TestShell shell;
  std::string dataDir;
  std::optional<test::PlatformOverride> platformOverride;
  std::shared_ptr<test::GatedFileSystem> gate;
};

json busy(const char* what) {
  return json{{"code", "busy"}, {"message", std::string("另一个程序正占用") + what + "，请稍后再试。"}};
}

TEST_F(BusyLocks, CommandsWaitingOnAnotherProgramsLockLeaveThePageAnsweredAndAnswerBusy) {
  machine.write(data("chat\\abc-1.json"), "{}");
  machine.write(data("uninstalled.json"), "{\"version\":1,\"programs\":[]}");
  struct Case {
    const char* lock;  // the data file whose lock is held
    const char* command;
    json args;
    json answer;  // the rejection expected; null: answered (or rejected) otherwise, after the wait
  };
  const std::vector<Case> cases = {
      {"settings.json", "update_settings", {{"patch", {{"theme", "dark"}}}}, busy("设置")},
      {"uninstalled.json", "dismiss_uninstalled", {{"appId", "x"}}, busy("软件记录")},
      {"chat", "chat_delete", {{"conversationId", "abc-1"}}, busy("对话记录")},
      // The first inventory of the run is compared with the one the data folder keeps (before
      // a file is talked about: its advice asks the map of programs, which takes the inventory).
      {"inventory.json", "uninstall_software", {{"appId", "none"}}, nullptr},
      // Without an index, opening a subject waits for the folder's lock to make one.
      {"chat", "chat_open", {{"subjectKind", "file"}, {"subjectId", "C:\\Users\\demo\\x.zip"}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    test::LockHolder holder(lock_of(c.lock));
    gate->hold_lock(data_file_lock_path(data(c.lock)));
    std::vector<int> calls;
    for (int i = 0; i < 3; ++i) calls.push_back(shell.start(c.command, c.args));
    // One call is at the lock (the others wait behind it in the program), and the page's
    // call is answered all the same, before any of them.
    ASSERT_TRUE(gate->wait_entered(1)) << c.command << " never took the lock";
    const auto paths = shell.invoke("paths");
    ASSERT_TRUE(paths.ok) << paths.text;
    for (const int call : calls) EXPECT_FALSE(shell.answered(call)) << "paths waited behind " << c.command;
    const auto released = Clock::now();
    gate->open();
    for (const int call : calls) {
      const auto a = shell.wait(call, std::chrono::seconds(120));
      // Each waited for the other program's lock as long as the program waits, no less.
      EXPECT_GE(a.answeredAt - released, kDataFileLockWait) << "answered before the lock's bound";
      if (c.answer.is_null()) continue;
      ASSERT_FALSE(a.ok) << a.text;
      EXPECT_EQ(a.value(), c.answer);
    }
  }
  // Let go, the same calls go through.
  EXPECT_TRUE(shell.invoke("dismiss_uninstalled", {{"appId", "x"}}).ok);
  EXPECT_TRUE(shell.invoke("chat_delete", {{"conversationId", "abc-1"}}).ok);
  EXPECT_FALSE(machine.exists(data("chat\\abc-1.json")));
}

TEST_F(BusyLocks, TheServedSessionIsAnsweredOffTheCallersThreadAndBusyInWords) {
  const SessionHandler handler = served_session_handler(shell.runtime(), dataDir);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<LoopbackReply> replies;
  auto respond = [&](LoopbackReply r) {
    std::lock_guard lock(mu);
    replies.push_back(std::move(r));
    cv.notify_all();
  };
  {
    test::LockHolder holder(machine.host(data_file_lock_path(served_session_path(dataDir))));
    gate->hold_lock(data_file_lock_path(served_session_path(dataDir)));
    // The page reads the session twice at start, and keeps an address: each request is
    // handed on at once, none answered on the caller's thread.
    handler("GET", "", respond);
    handler("GET", "", respond);
    handler("PUT", "{\"email\":\"a@b.cn\"}", respond);
    ASSERT_TRUE(gate->wait_entered(1)) << "no request took the lock";
    const auto paths = shell.invoke("paths");
    ASSERT_TRUE(paths.ok);
    {
      std::lock_guard lock(mu);
      EXPECT_TRUE(replies.empty()) << "the handler answered before the lock was let through";
    }
    const auto released = Clock::now();
    gate->open();
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(120), [&] { return replies.size() == 3; }));
    EXPECT_GE(Clock::now() - released, kDataFileLockWait) << "busy before the lock's bound";
    for (const LoopbackReply& r : replies) {
      EXPECT_EQ(r.status, 503);
      EXPECT_EQ(r.contentType, "application/json");
      EXPECT_EQ(json::parse(r.body), busy("登录状态"));
    }
    replies.clear();
  }
  // Let go, the address is kept and read back, in the order the requests came.
  handler("PUT", "{\"email\":\"a@b.cn\"}", respond);
  handler("GET", "", respond);
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(120), [&] { return replies.size() == 2; }));
  EXPECT_EQ(replies[0].status, 204);
  EXPECT_EQ(json::parse(replies[1].body), (json{{"token", nullptr}, {"email", "a@b.cn"}}));
}

TEST_F(BusyLocks, AChatFolderOfBigFilesLeavesThePageAnswered) {
  // 100 files at the data-file limit (sparse: they take no room), each read whole and
  // refused as no conversation.
  for (int i = 0; i < 100; ++i) machine.sized_file(data("chat\\c" + std::to_string(i) + ".json"), kDataFileLimit, false);
  const json open = {{"subjectKind", "file"}, {"subjectId", "C:\\Users\\demo\\x.zip"}};
  gate->hold_reads_under(data("chat"));
  std::vector<int> calls = {shell.start("chat_list"), shell.start("chat_open", open), shell.start("chat_list")};
  ASSERT_TRUE(gate->wait_entered(1)) << "no call read the chat folder";
  const auto paths = shell.invoke("paths");
  ASSERT_TRUE(paths.ok);
  for (const int call : calls) EXPECT_FALSE(shell.answered(call)) << "paths waited behind the chat folder";
  gate->open();
  for (const int call : calls) {
    const auto a = shell.wait(call, std::chrono::seconds(300));
    EXPECT_TRUE(a.ok) << a.text;
  }
  EXPECT_EQ(shell.invoke("chat_list").text, "[]");
}

}  // namespace
}  // namespace velundra
