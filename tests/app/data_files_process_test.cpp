// The data files against other processes and crashes: a writer killed with SIGKILL at a
// random point leaves every file whole, and two writers at once lose nothing. The writer
// is tests/app/data_writer.cpp, which changes the files through the program's own
// operations.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "account/session_cache.hpp"
#include "ai/conversations.hpp"
#include "settings/settings.hpp"
#include "startup/backups.hpp"
#include "support/machine.hpp"
#include "support/piped_child.hpp"

namespace velundra {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDataDir = "C:\\Users\\demo\\AppData\\Roaming\\velundra";

using Writer = test::PipedChild;

Writer start_writer(const test::TempMachine& m, const std::vector<std::string>& args) {
  ::signal(SIGPIPE, SIG_IGN);  // a writer that died must fail the test, not end it
  std::vector<std::string> words = {VELUNDRA_DATA_WRITER_PATH};
  words.insert(words.end(), args.begin(), args.end());
  return test::spawn_piped(std::move(words), test::environment_with({"VELUNDRA_MACHINE=" + m.root(),
                                                                     "XDG_CONFIG_HOME=" + m.root() + "/host-config"}));
}

std::string key_file(const test::TempMachine& m) { return m.root() + "/host-config/velundra/protection.key"; }

// The round (of the writer's loop) whose change each file holds, or a failure when a file is
// missing, empty, partial or not one of the writer's.
struct Rounds {
  int64_t settings = 0, session = 0, backup = 0, conversation = 0;
};

testing::AssertionResult whole_files(const test::TempMachine& m, Rounds& r) {
  const std::string dir = kDataDir;
  auto settings = parse_settings_text(m.read(dir + "\\settings.json"));
  if (!settings.ok() || !settings->cleanupInProgress) return testing::AssertionFailure() << "settings.json is not whole";
  r.settings = *settings->cleanupInProgress;

  auto session = parse_session_cache(m.read(dir + "\\session_cache.json"));
  if (!session.ok() || session->entries.empty()) return testing::AssertionFailure() << "session_cache.json is not whole";
  r.session = 0;
  for (int64_t round = r.settings; round >= 1 && round >= r.settings - 1; --round) {
    if (session->entries.back().tokenHash == token_hash("token-" + std::to_string(round))) r.session = round;
  }

  auto backups = startup::parse_startup_backups(m.read(dir + "\\startup-backups.json"));
  if (!backups || backups->empty()) return testing::AssertionFailure() << "startup-backups.json is not whole";
  r.backup = std::stoll(backups->back().name.substr(1));

  std::vector<std::string> conversations;
  for (const auto& e : fs::directory_iterator(m.host(dir + "\\chat"))) {
    if (e.path().extension() == ".json") conversations.push_back(e.path().filename().string());
  }
  if (conversations.size() != 1) return testing::AssertionFailure() << conversations.size() << " conversation files";
  auto c = read_conversation(dir + "\\chat\\" + conversations[0]);
  if (!c || c->messages.size() < 2) return testing::AssertionFailure() << "the conversation is not whole";
  r.conversation = std::stoll(c->messages.back().content.substr(2));

  std::error_code ec;
  if (fs::exists(key_file(m)) && fs::file_size(key_file(m), ec) != 32) {
    return testing::AssertionFailure() << "the key file holds " << fs::file_size(key_file(m), ec) << " bytes";
  }
  return testing::AssertionSuccess();
}

std::vector<std::string> temporary_files(const std::vector<std::string>& hostFolders) {
  std::vector<std::string> out;
  for (const auto& folder : hostFolders) {
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().extension() == ".tmp") out.push_back(e.path().string());
    }
  }
  return out;
}

TEST(DataFilesUnderKill, AKilledWriterLeavesEveryFileWholeAndTheNextWriteSucceeds) {
  test::TempMachine m;
  m.standard_user();
  m.install();
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delayUs(0, 40000);
  for (int kill = 0; kill < 20; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    Writer w = start_writer(m, {"loop", kDataDir});
    ASSERT_EQ(w.read_line(), "ready");
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
    ::kill(w.pid, SIGKILL);
    ASSERT_EQ(w.wait(), -SIGKILL) << "the writer failed before it was killed";
    Rounds r;
    ASSERT_TRUE(whole_files(m, r));
    // The files are changed in this order each round: each holds the round of the one
    // before it or the round before that, never an older one.
    EXPECT_GE(r.settings, r.session);
    EXPECT_GE(r.session, r.backup);
    EXPECT_GE(r.backup, r.conversation);
    EXPECT_GE(r.conversation, r.settings - 1);
  }
  Writer next = start_writer(m, {"once", kDataDir});
  EXPECT_EQ(next.wait(), 0) << "the next write succeeds";
  Rounds r;
  EXPECT_TRUE(whole_files(m, r));
  EXPECT_EQ(r.settings, 1);
  EXPECT_EQ(r.conversation, 1);
  EXPECT_TRUE(fs::exists(key_file(m)));
  EXPECT_EQ(load_settings(std::string(kDataDir) + "\\settings.json").ai.apiKey, "sk-1");
  // What the killed writers left half-done is gone.
  EXPECT_EQ(temporary_files({m.host(kDataDir), m.host(std::string(kDataDir) + "\\chat"),
                             m.root() + "/host-config/velundra"}),
            std::vector<std::string>{});
}

TEST(DataFilesAcrossProcesses, TwoWritersChangingTheSameFilesAtOnceLoseNothing) {
  test::TempMachine m;
  m.standard_user();
  m.install();
  const int n = 15;  // 2 x 15 turns: the 60 messages a conversation keeps
  Writer a = start_writer(m, {"race", kDataDir, "A", std::to_string(n)});
  Writer b = start_writer(m, {"race", kDataDir, "B", std::to_string(n)});
  ASSERT_EQ(a.read_line(), "ready");
  ASSERT_EQ(b.read_line(), "ready");
  ASSERT_EQ(::write(a.in, "go\n", 3), 3);
  ASSERT_EQ(::write(b.in, "go\n", 3), 3);
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);

  std::set<std::string> want, records, messages;
  for (const char* tag : {"A", "B"}) {
    for (int i = 0; i < n; ++i) want.insert(std::string(tag) + "-" + std::to_string(i));
  }
  for (const auto& e : startup::load_startup_backups(kDataDir)) records.insert(e.name);
  EXPECT_EQ(records, want) << "startup records";
  auto c = find_conversation(kDataDir, "app:race");
  ASSERT_TRUE(c);
  for (const auto& msg : c->messages) {
    if (msg.role == "user") messages.insert(msg.content.substr(2));
  }
  EXPECT_EQ(messages, want) << "conversation turns";
  EXPECT_EQ(c->messages.size(), 4u * n);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(m.host(std::string(kDataDir) + "\\chat"))) files += e.path().extension() == ".json";
  EXPECT_EQ(files, 1u) << "one conversation for the subject";
}

}  // namespace
}  // namespace velundra
