// The PowerShell runner against the fake: what a run hands back for each way a real
// PowerShell ends, the time limit, and the quoting of literals.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "startup/powershell.hpp"
#include "startup/scripts.hpp"
#include "support/startup_machine.hpp"

namespace velundra::startup {
namespace {

using test::StartupMachine;

class PowerShellRunner : public StartupMachine {};

TEST_F(PowerShellRunner, HandsBackOutputOrTheCodeOfHowTheChildEnded) {
  struct Case {
    const char* what;
    json rule;
    std::optional<std::string> output;  // success with this text, else the code below
    const char* code;
  };
  const Case cases[] = {
      {"output is returned untrimmed", {{"mode", "output"}, {"stdout", "present\r\n"}}, "present\r\n", ""},
      {"no output", {{"mode", "empty"}}, "", ""},
      {"errors with exit 0 count as success",
       {{"mode", "stderr"}, {"stderr", "Access is denied."}}, "", ""},
      {"access denied inside an error record", {{"mode", "access_denied"}}, std::nullopt, kAccessDenied},
      {"the Chinese system's words",
       {{"mode", "error"}, {"stderr", "Set-Service : 无法配置服务：拒绝访问。\r\n"}}, std::nullopt, kAccessDenied},
      {"another letter case is another error",
       {{"mode", "error"}, {"stderr", "ACCESS IS DENIED"}}, std::nullopt, kShellFailed},
      {"exit 1 with empty standard error", {{"mode", "error"}, {"stderr", ""}}, std::nullopt, kShellFailed},
      {"another exit code", {{"mode", "error"}, {"exitCode", 3}}, std::nullopt, kShellFailed},
  };
  install();
  for (const auto& c : cases) {
    json rule = c.rule;
    rule["times"] = 1;
    add_failure(rule);
    auto r = run_powershell(scripts::read_packages());
    if (c.output) {
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
      EXPECT_EQ(*r, *c.output) << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error(), c.code) << c.what;
    }
  }
  EXPECT_EQ(runs().size(), std::size(cases));
}

TEST_F(PowerShellRunner, MissingPowerShellIsUnavailable) {
  install();
  remove_powershell_from_path();
  auto r = run_powershell(scripts::read_packages());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kShellUnavailable);
}

TEST_F(PowerShellRunner, AHungChildIsEndedWhenTheTimeIsUpWithWhatItStarted) {
  // A PowerShell that starts a helper and then never answers. The helper would mark its own
  // end after five minutes, and keeps the output pipes open until then.
  const std::string dir = machine.root() + "/hung-bin";
  std::filesystem::create_directories(dir);
  {
    std::ofstream script(dir + "/powershell");
    script << "#!/bin/sh\n(sleep 300; echo > '" << dir << "/helper-ended') &\necho \"$$ $!\" > '" << dir
           << "/pids'\nwait\n";
  }
  std::filesystem::permissions(dir + "/powershell", std::filesystem::perms::owner_all);
  ::setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1);
  install();
  // A run whose limit passed before the stand-in had started its helper shows nothing of
  // the helper: the limit is doubled until the stand-in says it started in time, however
  // long a loaded machine takes to start it.
  pid_t shell = 0, helper = 0;
  for (std::chrono::milliseconds limit(2000);; limit *= 2) {
    std::filesystem::remove(dir + "/pids");
    auto r = run_powershell(scripts::read_packages(), {}, limit);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kShellUnavailable);
    std::ifstream in(dir + "/pids");
    if (in >> shell >> helper) break;
    ASSERT_LT(limit, std::chrono::minutes(4)) << "the stand-in never started";
  }
  EXPECT_EQ(::kill(shell, 0), -1) << "the hung child still runs";
  EXPECT_FALSE(std::filesystem::exists(dir + "/helper-ended")) << "the run waited for the helper to end by itself";
  // The helper may linger a moment as a zombie of init; it must not keep running.
  for (int i = 0; i < 100 && ::kill(helper, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
  std::string pid, comm, state;
  if (stat >> pid >> comm >> state) {
    EXPECT_EQ(state, "Z") << "the helper still runs";
  }
}

TEST_F(PowerShellRunner, ValuesReachTheScriptAsDataAndTheScriptStaysFixed) {
  const std::string hostile = "x'; Remove-Item C:\\ -Recurse; $(calc) `n \" \xE2\x80\x99";
  set_run_values({{hostile, "a"}}, {});
  install();
  auto r = run_powershell(scripts::run_value_presence(), {{scripts::kHive, "HKCU"}, {scripts::kValueName, hostile}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "present\r\n");
  const auto logged = runs();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["script"], "run-presence") << "the script text is exactly the program's";
  EXPECT_EQ(logged[0]["env"]["VL_NAME"], hostile);
  EXPECT_EQ(scripts::run_value_presence().find("Remove-Item"), std::string::npos);
}

TEST(PsQuote, DoublesEverySingleQuoteCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain name", "plain name"},
      {"it's", "it''s"},
      {"''", "''''"},
      {"\xE2\x80\x98left\xE2\x80\x99", "\xE2\x80\x98\xE2\x80\x98left\xE2\x80\x99\xE2\x80\x99"},
      {"\xE2\x80\x9A\xE2\x80\x9B", "\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B"},
      // Double quotes and the other typographic quotes end nothing in a single-quoted literal.
      {"\"\xE2\x80\x9C\xE2\x80\x9D", "\"\xE2\x80\x9C\xE2\x80\x9D"},
      {"中文'名", "中文''名"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ps_quote(in), out) << in;
}

}  // namespace
}  // namespace velundra::startup
