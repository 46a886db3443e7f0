// velundra-cli as scripts use it: reply on standard output, rejection with exit 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <chrono>
#include <fstream>
#include <thread>

#include "settings/settings.hpp"
#include "support/chat_endpoint.hpp"
#include "support/machine.hpp"
#include "support/piped_child.hpp"
#include "support/process.hpp"
#include "support/scripted_service.hpp"

namespace velundra {
namespace {

using CliRun = test::CommandOutput;

// Runs the tool through a shell, pointed at the temporary machine by VELUNDRA_MACHINE and
// XDG_CONFIG_HOME. args is pasted in unquoted, so callers single-quote their JSON. Standard error
// is thrown away, so out holds only standard output. The root must contain no single quote.
CliRun cli(const test::TempMachine& m, const std::string& args) {
  return test::run_command("VELUNDRA_MACHINE='" + m.root() + "' XDG_CONFIG_HOME='" + m.root() + "/host-config' '" +
                           VELUNDRA_CLI_PATH + "' " + args + " 2>/dev/null");
}

// The same with the arguments given on standard input ("-").
CliRun cli_stdin(const test::TempMachine& m, const std::string& name, const std::string& input) {
  // printf '%s' passes the input as it is, with no added newline and no escape handling. The "-"
  // argument makes the tool read its arguments from standard input. The input is single-quoted, so
  // it must contain no single quote.
  return test::run_command("printf '%s' '" + input + "' | VELUNDRA_MACHINE='" + m.root() + "' XDG_CONFIG_HOME='" +
                           m.root() + "/host-config' '" + VELUNDRA_CLI_PATH + "' " + name + " - 2>/dev/null");
}

TEST(Cli, PrintsRepliesAndRejectionsAsThePageReceivesThem) {
  test::TempMachine m;
  m.standard_user();
  m.install();
  // With no settings saved, ai_status reports the defaults and exits 0.
  CliRun r = cli(m, "ai_status");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "{\"enabled\":false,\"endpoint\":\"\",\"model\":\"gpt-4o-mini\",\"hasKey\":false,\"configured\":false,\"timeoutMs\":20000}\n");
  // Theme values are case-sensitive. A rejected command exits 1 and prints its error object on
  // standard output.
  r = cli(m, "update_settings '{\"patch\":{\"theme\":\"Dark\"}}'");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "{\"code\":\"invalid_theme\",\"message\":\"主题取值不合法。\"}\n");
  r = cli(m, "no_such_command");
  EXPECT_EQ(r.code, 1);
  // An unknown command's rejection is a string and is printed as a JSON string.
  EXPECT_EQ(r.out, "\"Command no_such_command not found\"\n");
  r = cli(m, "save_ai '{\"config\":{\"enabled\":true,\"endpoint\":\"x.com\",\"model\":\"m\",\"apiKey\":\"sk-abc123\"}}'");
  EXPECT_EQ(r.code, 0);
  // The key must not appear in plain text in settings.json, and read_settings reports only that a
  // key exists.
  EXPECT_EQ(m.read("C:\\Users\\demo\\AppData\\Roaming\\com.velundra.cleaner\\velundra\\settings.json").find("sk-abc123"),
            std::string::npos);
  r = cli(m, "read_settings");
  EXPECT_NE(r.out.find("\"hasKey\":true"), std::string::npos);
  EXPECT_EQ(r.out.find("sk-abc123"), std::string::npos);
  // Arguments that are not JSON exit 2, which keeps them apart from a command's rejection (exit
  // 1).
  EXPECT_EQ(cli(m, "bootstrap 'not json'").code, 2);
}

// Runs velundra-cli with an argument vector of its own (no shell in between, so that one
// argument may take the whole 128 KiB the system allows) and gives how it ended and what
// it wrote on standard error.
struct DirectRun {
  // Set from WIFEXITED on the wait status.
  bool exited = false;  // false when a signal ended it
  // Left at -1 when the tool did not start or did not exit normally.
  int code = -1;
  std::string err;
};

DirectRun cli_direct(const test::TempMachine& m, const std::vector<std::string>& args) {
  // The environment is built from scratch, so only these three variables reach the tool.
  // ASAN_OPTIONS is carried over, empty when unset.
  std::vector<std::string> envText = {"VELUNDRA_MACHINE=" + m.root(), "XDG_CONFIG_HOME=" + m.root() + "/host-config",
                                      "ASAN_OPTIONS=" + std::string(getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "")};
  std::vector<char*> env;
  // The pointers refer into envText and argvText, which stay alive through posix_spawn because
  // they live in this scope.
  for (auto& e : envText) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argvText = {VELUNDRA_CLI_PATH};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  int errPipe[2];
  // If the pipe cannot be made, the default result is returned: not exited, code -1.
  if (::pipe(errPipe) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, standard output goes to /dev/null, standard error goes to the pipe's write end,
  // and the read end is closed.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  pid_t pid = 0;
  // posix_spawn uses argv[0] as the path itself, with no PATH search.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(errPipe[1]);
  DirectRun r;
  char buf[4096];
  ssize_t n = 0;
  while ((n = ::read(errPipe[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(n));
  ::close(errPipe[0]);
  // If spawning failed there is no writer left, so the loop above ended at once and the result
  // stays not exited with code -1.
  if (spawned != 0) return r;
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.exited = WIFEXITED(status);
  // A run ended by a signal keeps code -1, so both checks below fail.
  r.code = r.exited ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(Cli, ArgumentsNestedTooDeepAreNotJsonAndEndNothing) {
  test::TempMachine m;
  m.standard_user();
  m.install();
  // 65,000 nested arrays: the most that fits in one argument of 128 KiB.
  const std::string deep = "{\"patch\":" + std::string(65000, '[') + std::string(65000, ']') + "}";
  DirectRun r = cli_direct(m, {"update_settings", deep});
  // exited being true shows the deep input ended the process normally and not by a signal. The
  // first 2000 bytes of standard error are printed if it did not.
  EXPECT_TRUE(r.exited) << r.err.substr(0, 2000);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "velundra-cli: the arguments are not JSON: nesting deeper than 512 levels\n");
  // The settings were not touched, and the next call runs.
  EXPECT_FALSE(m.exists("C:\\Users\\demo\\AppData\\Roaming\\com.velundra.cleaner\\velundra\\settings.json"));
  EXPECT_EQ(cli_direct(m, {"update_settings", R"({"patch":{"theme":"dark"}})"}).code, 0);
}

// Login and bootstrap run as separate processes, so the session from the first must be found by
// the second.
TEST(Cli, BootstrapNamesTheAccountOfALoginOfAnEarlierRun) {
  test::ScriptedService service("account_service.py");
  service.script({{{"json",
                    {{"session", {{"token", "tok-cli"}, {"expiresAtMs", 99}}},
                     {"account", {{"id", "u1"}, {"email", "a@b.c"}, {"nickname", "小明"}, {"createdAtMs", 5}}}}}}});
  test::TempMachine m;
  m.standard_user();
  // Points the tool's account calls at the scripted service.
  m.set_env("VELUNDRA_API_BASE", service.base_url());
  m.install();
  CliRun r = cli(m, R"(login '{"email":"a@b.c","password":"pw"}')");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find(R"("token":"tok-cli")"), std::string::npos) << r.out;
  r = cli(m, R"(bootstrap '{"token":"tok-cli"}')");
  EXPECT_EQ(r.code, 0);
  // Only the part before "sessionExpired" is compared; the fields after it are not checked.
  EXPECT_EQ(r.out.substr(0, r.out.find(",\"sessionExpired\"")),
            R"({"account":{"id":"u1","email":"a@b.c","nickname":"小明","createdAtMs":5,"lastLoginAtMs":null})");
}

TEST(Cli, AConversationIsSentListedOpenedAndDeleted) {
  test::ScriptedService service("account_service.py");
  service.script({{{"json",
                    {{"session", {{"token", "tok-cli"}, {"expiresAtMs", 99}}},
                     {"account", {{"id", "u1"}, {"email", "a@b.c"}, {"nickname", "小明"}, {"createdAtMs", 5}}}}}}});
  test::ChatEndpoints ai;
  ai.local.script({test::chat_answer("这是临时文件，可以删。")});
  test::TempMachine m;
  m.standard_user();
  m.set_env("VELUNDRA_API_BASE", service.base_url());
  m.install();
  ASSERT_EQ(cli(m, R"(login '{"email":"a@b.c","password":"pw"}')").code, 0);
  ASSERT_EQ(cli(m, "save_ai '{\"config\":{\"enabled\":true,\"endpoint\":\"" + ai.endpoint() +
                       "\",\"model\":\"m\"}}'")
                .code,
            0);
  // In this raw string "\\" is JSON for one backslash, so the path reaches the tool as
  // C:\Users\demo\AppData\Local\Temp\a.tmp.
  const std::string subject = R"("subjectKind":"file","subjectId":"C:\\Users\\demo\\AppData\\Local\\Temp\\a.tmp")";
  CliRun r = cli(m, "chat_send '{\"token\":\"tok-cli\"," + subject + ",\"message\":\"这是什么\"}'");
  ASSERT_EQ(r.code, 0) << r.out;
  // value() throws if standard output is not JSON, which fails the test.
  const json sent = parse_json_strict(r.out).value();
  EXPECT_EQ(sent["reply"], "这是临时文件，可以删。");
  const std::string id = sent["conversation"]["id"];
  r = cli(m, "chat_list");
  EXPECT_EQ(r.code, 0);
  const json list = parse_json_strict(r.out).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], id);
  // appName comes from the subject's file name, and messageCount 2 counts the question and the
  // reply.
  EXPECT_EQ(list[0]["appName"], "a.tmp");
  EXPECT_EQ(list[0]["messageCount"], 2);
  EXPECT_EQ(list[0]["lastMessage"], "这是临时文件，可以删。");
  r = cli(m, "chat_open '{" + subject + "}'");
  EXPECT_EQ(r.code, 0);
  // The saved conversation, with the subject's local conclusion that the send gave too.
  json opened = parse_json_strict(r.out).value();
  EXPECT_EQ(opened["conclusion"], sent["conclusion"]);
  // chat_open adds the conclusion to the saved conversation; with it removed, what remains must
  // equal what chat_send returned.
  opened.erase("conclusion");
  EXPECT_EQ(opened, sent["conversation"]);
  r = cli(m, "chat_delete '{\"conversationId\":\"" + id + "\"}'");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "{\"ok\":true}\n");
  EXPECT_EQ(cli(m, "chat_list").out, "[]\n");
  // Deleting the same conversation again is a rejection, not_found, with exit 1.
  r = cli(m, "chat_delete '{\"conversationId\":\"" + id + "\"}'");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "{\"code\":\"not_found\",\"message\":\"这个对话已经不存在了。\"}\n");
}

TEST(Cli, ReadsTheArgumentsOfCommandsThatCarrySecretsFromStandardInput) {
  test::ScriptedService service("account_service.py");
  service.script({{{"json",
                    {{"session", {{"token", "tok-in"}, {"expiresAtMs", 99}}},
                     {"account", {{"id", "u1"}, {"email", "a@b.c"}, {"nickname", "n"}, {"createdAtMs", 5}}}}}}});
  test::TempMachine m;
  m.standard_user();
  m.set_env("VELUNDRA_API_BASE", service.base_url());
  m.install();
  // The same save as in the first test, but with the key passed through standard input instead of
  // on the command line.
  CliRun r = cli_stdin(m, "save_ai", R"({"config":{"enabled":true,"endpoint":"x.com","model":"m","apiKey":"sk-in"}})");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("\"hasKey\":true"), std::string::npos) << r.out;
  EXPECT_EQ(m.read("C:\\Users\\demo\\AppData\\Roaming\\com.velundra.cleaner\\velundra\\settings.json").find("sk-in"),
            std::string::npos);
  r = cli_stdin(m, "login", R"({"email":"a@b.c","password":"pw-in"})");
  EXPECT_EQ(r.code, 0) << r.out;
  // The scripted service records each request it got; the one request is the login, and its body
  // carries the password read from standard input.
  const json sent = service.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(parse_json_strict(sent[0]["body"].get<std::string>()).value()["password"], "pw-in");
  // Standard input that is not JSON, or nothing at all, is refused as an argument is.
  EXPECT_EQ(cli_stdin(m, "read_settings", "{").code, 2);
  EXPECT_EQ(cli_stdin(m, "read_settings", "").code, 2);
  EXPECT_EQ(cli_stdin(m, "read_settings", "{} ").code, 0);
}

// Waits (at most a few seconds) until the process blocks reading its standard input.
void wait_until_reading_input(pid_t pid) {
  // Each pass reads the first two fields of /proc/<pid>/syscall, the system call number and its
  // first argument. On x86-64 Linux, "0" with "0x0" means read on descriptor 0. The loop gives up
  // after 2500 passes of 2 ms (about 5 seconds) without reporting it, and the test then goes on
  // anyway.
  const std::string file = "/proc/" + std::to_string(pid) + "/syscall";
  for (int i = 0; i < 2500; ++i) {
    std::ifstream in(file);
    std::string call, fd;
    if (in >> call >> fd && call == "0" && fd == "0x0") return;  // read(0, ...)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST(Cli, TwoProcessesChangingTheSettingsAtOnceLoseNoWrite) {
  // Round after round, one process saves the AI settings while another changes the theme.
  // Both are let go at once: their arguments come on standard input when both are waiting
  // for them. Each change must survive the other.
  test::TempMachine m;
  m.standard_user();
  m.install();
  // Both children get only these variables, pointing them at the same machine and therefore the
  // same settings file.
  const auto env = test::environment_with({"VELUNDRA_MACHINE=" + m.root(), "XDG_CONFIG_HOME=" + m.root() + "/host-config"});
  const std::string settingsPath = "C:\\Users\\demo\\AppData\\Roaming\\com.velundra.cleaner\\velundra\\settings.json";
  int lostAi = 0, lostTheme = 0;
  const int rounds = 12;
  for (int i = 0; i < rounds; ++i) {
    // The model changes every round and the theme alternates: round 0 is light, round 1 is dark.
    // So a write lost in any round leaves the previous round's value and shows up.
    const std::string model = "model-" + std::to_string(i);
    const std::string theme = i % 2 ? "dark" : "light";
    test::PipedChild ai = test::spawn_piped({VELUNDRA_CLI_PATH, "save_ai", "-"}, env);
    test::PipedChild look = test::spawn_piped({VELUNDRA_CLI_PATH, "update_settings", "-"}, env);
    // Both processes are blocked on standard input before either gets its arguments, so their
    // reads and writes of the settings start as close together as the test can arrange.
    wait_until_reading_input(ai.pid);
    wait_until_reading_input(look.pid);
    const std::string aiArgs = R"({"config":{"enabled":false,"endpoint":"","model":")" + model + R"(","apiKey":"sk-)" +
                               std::to_string(i) + R"("}})";
    const std::string lookArgs = R"({"patch":{"theme":")" + theme + R"("}})";
    ASSERT_EQ(::write(ai.in, aiArgs.data(), aiArgs.size()), static_cast<ssize_t>(aiArgs.size()));
    ASSERT_EQ(::write(look.in, lookArgs.data(), lookArgs.size()), static_cast<ssize_t>(lookArgs.size()));
    // Closing the pipe gives each child end-of-file, which ends its read of the arguments.
    ai.close_input();
    look.close_input();
    EXPECT_EQ(ai.wait(), 0);
    EXPECT_EQ(look.wait(), 0);
    // With both children finished, the file must hold this round's model and this round's theme.
    const json stored = parse_json_strict(m.read(settingsPath)).value();
    if (stored["ai"]["model"] != model) ++lostAi;
    if (stored["theme"] != theme) ++lostTheme;
  }
  EXPECT_EQ(lostAi, 0) << "of " << rounds << " rounds";
  EXPECT_EQ(lostTheme, 0) << "of " << rounds << " rounds";
  // The last round is i = 11, so the key read back must be "sk-11".
  EXPECT_EQ(load_settings(settingsPath).ai.apiKey, "sk-" + std::to_string(rounds - 1));
}

}  // namespace
}  // namespace velundra
