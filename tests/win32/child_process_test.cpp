// Win32 child processes against the Wine machine, with the test child (child/child.cpp).
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>
#include <fstream>

#include "base/text.hpp"
#include "platform/platform.hpp"
#include "win32/support/scratch.hpp"

namespace velundra::platform {
namespace {

const std::string kChild = VELUNDRA_TEST_CHILD;

std::string hex_units(const std::string& utf8) {
  std::string out;
  char buf[8];
  for (char16_t u : utf8_to_utf16(utf8)) {
    std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(u));
    out += buf;
  }
  return out;
}

TEST(Win32ChildProcess, ArgumentsRoundTripAndBothPipesAreRead) {
  const std::vector<std::string> args = {
      "plain", "two words", "", "quote\"inside", "trailing\\", "back\\\\slashes\\\"quote", "tab\there", "中文 参数",
      "\\\\server\\share\\", "a\"b\"c", "\""};
  auto r = child().run(kChild, [&] {
    std::vector<std::string> all = {"echo"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }(), {});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->exitCode, 7);
  std::string expected;
  for (const auto& a : args) expected += hex_units(a) + "\r\n";
  EXPECT_EQ(r->out, expected);
  EXPECT_EQ(r->err, "err\r\n");
}

TEST(Win32ChildProcess, PassesExtraEnvironmentToThatChildOnly) {
  auto r = child().run(kChild, {"env", "VELUNDRA_CHILD_VALUE"}, {{"VELUNDRA_CHILD_VALUE", "值"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "set\r\n" + hex_units("值") + "\r\n");
  EXPECT_FALSE(env().get("VELUNDRA_CHILD_VALUE"));
  auto absent = child().run(kChild, {"env", "VELUNDRA_CHILD_VALUE"}, {});
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(absent->out.substr(0, 6), "(none)");
}

TEST(Win32ChildProcess, DrainsBothPipesTogether) {
  // Far more than a pipe holds, on both streams at once.
  auto r = child().run(kChild, {"flood", "1048576"}, {}, std::chrono::seconds(60));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->out.size(), 1048576u);
  EXPECT_EQ(r->err.size(), 1048576u);
}

// The grandchild whose process id the child wrote to `pidFile` has ended, or ends within
// a few seconds.
void expect_grandchild_ended(const std::string& pidFile) {
  std::ifstream in(std::filesystem::path(test::to_wide(pidFile).substr(4)));
  DWORD pid = 0;
  in >> pid;
  ASSERT_NE(pid, 0u) << "the child never started its own child";
  HANDLE grandchild = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (grandchild) {
    EXPECT_EQ(WaitForSingleObject(grandchild, 5000), WAIT_OBJECT_0) << "the grandchild still runs";
    CloseHandle(grandchild);
  }
}

TEST(Win32ChildProcess, TimeLimitEndsTheChildAndWhatItStarted) {
  test::Scratch s;
  const std::string pidFile = s.path("grandchild.pid");
  const auto start = std::chrono::steady_clock::now();
  auto r = child().run(kChild, {"hang", pidFile}, {}, std::chrono::milliseconds(10000));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, winerr::kWaitTimeout);
  // The child never ends by itself, so the run's return shows the limit; the margin of
  // 30 s over the 10 s limit only tells a limit kept from one far longer, and stays for that.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
  expect_grandchild_ended(pidFile);
}

// The program closing ends a run with everything it started, with or without a time limit,
// once the child has said it started its own (it writes that one's id); a run asked after
// the request starts nothing.
TEST(Win32ChildProcess, TheStopRequestEndsTheChildAndWhatItStarted) {
  for (const std::optional<std::chrono::milliseconds> limit :
       {std::optional<std::chrono::milliseconds>(), std::optional<std::chrono::milliseconds>(std::chrono::hours(1))}) {
    test::Scratch s;
    const std::string pidFile = s.path("grandchild.pid");
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
      const std::filesystem::path file(test::to_wide(pidFile).substr(4));
      for (;;) {
        std::ifstream in(file);
        DWORD pid = 0;
        if (in >> pid && pid != 0) break;
        Sleep(5);
      }
      stop = true;
    });
    auto r = child().run(kChild, {"hang", pidFile}, {}, limit, &stop);
    watcher.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, static_cast<uint32_t>(ERROR_OPERATION_ABORTED));
    expect_grandchild_ended(pidFile);
  }
  std::atomic<bool> stopped{true};
  auto none = child().run(kChild, {"echo", "x"}, {}, std::nullopt, &stopped);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code, static_cast<uint32_t>(ERROR_OPERATION_ABORTED));
}

// A job object without JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE lets what a child started run
// on after the call, and after this program is ended: with it, closing the job's last
// handle ends them.
TEST(Win32ChildProcess, NothingTheChildStartedOutlivesTheCall) {
  test::Scratch s;
  const std::string pidFile = s.path("orphan.pid");
  auto r = child().run(kChild, {"orphan", pidFile}, {}, std::chrono::milliseconds(30000));
  ASSERT_TRUE(r.ok()) << r.error().text();
  expect_grandchild_ended(pidFile);
}

// A program named without a folder is looked up in the system folder only: a copy planted
// in a folder on PATH (one the user can write to) is never run.
TEST(Win32ChildProcess, AProgramPlantedOnThePathIsNeverRun) {
  test::Scratch s;
  const std::wstring planted = test::to_wide(s.path("velundra-planted.exe"));
  ASSERT_TRUE(CopyFileW(std::filesystem::path(kChild).wstring().c_str(), planted.c_str(), FALSE));
  wchar_t old[32767];
  const DWORD n = GetEnvironmentVariableW(L"PATH", old, 32767);
  const std::wstring folder = test::to_wide(s.root()).substr(4);
  ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", (folder + L";" + std::wstring(old, n)).c_str()));
  auto r = child().run("velundra-planted", {"echo"}, {});
  SetEnvironmentVariableW(L"PATH", old);
  ASSERT_FALSE(r.ok()) << "ran " << r->out;
  EXPECT_EQ(r.error().kind, ErrorKind::NotFound);
}

TEST(Win32ChildProcess, AProgramNotOnThePathIsNotFound) {
  auto r = child().run("velundra-no-such-program", {}, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::NotFound);
}

}  // namespace
}  // namespace velundra::platform
