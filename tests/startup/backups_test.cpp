// startup-backups.json: what reads as a list, what reads as empty, and how it is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/winpath.hpp"
#include "startup/backups.hpp"
#include "support/fakes.hpp"
#include "support/machine.hpp"
#include "support/scripted_fs.hpp"

namespace velundra::startup {
namespace {

const char* const kDir = "C:\\Users\\demo\\AppData\\Roaming\\velundra";

std::string record(const std::string& extra, const std::string& source = "registryRun") {
  return R"({"itemId":"registryRun:user:A","source":")" + source +
         R"(","name":"A","scope":"user","previous":"a.exe","previousState":"enabled","createdAtMs":5)" + extra + "}";
}

TEST(StartupBackups, ReadsRecordsOrNothingAtAll) {
  struct Case {
    const char* what;
    std::string text;
    size_t entries;  // 0 also for an unreadable file
    uint64_t pending;
  };
  const Case cases[] = {
      {"three records, one restored",
       "{\"entries\":[" + record(",\"restoredAtMs\":null") + "," + record(",\"restoredAtMs\":9") + "," + record("") + "]}",
       3, 2},
      {"unknown keys are ignored", "{\"other\":1,\"entries\":[" + record(",\"note\":\"x\"") + "]}", 1, 1},
      {"the source without a reader", "{\"entries\":[" + record("", "advancedAutoRun") + "]}", 1, 1},
      {"a source of another name", "{\"entries\":[" + record("", "registry") + "]}", 0, 0},
      {"a record without createdAtMs",
       R"({"entries":[{"itemId":"x","source":"service","name":"n","scope":"machine","previous":"p","previousState":"enabled"}]})",
       0, 0},
      {"a key given twice", "{\"entries\":[" + record(",\"name\":\"B\"") + "]}", 0, 0},
      {"text after the value", "{\"entries\":[]} x", 0, 0},
      {"not JSON", "entries", 0, 0},
      {"a number where a text belongs", "{\"entries\":[" + record(",\"restoredAtMs\":\"9\"") + "]}", 0, 0},
      {"a value kind", "{\"entries\":[" + record(",\"valueKind\":\"REG_EXPAND_SZ\"") + "]}", 1, 1},
      {"an unknown value kind", "{\"entries\":[" + record(",\"valueKind\":\"REG_DWORD\"") + "]}", 0, 0},
      {"not UTF-8", "{\"entries\":[" + record(",\"x\":\"\xff\"") + "]}", 0, 0},
  };
  for (const auto& c : cases) {
    test::TempMachine m;
    m.standard_user();
    m.write(std::string(kDir) + "\\startup-backups.json", c.text);
    m.install();
    EXPECT_EQ(load_startup_backups(kDir).size(), c.entries) << c.what;
    EXPECT_EQ(pending_startup_backups(kDir), c.pending) << c.what;
  }
}

TEST(StartupBackups, WritesTheFileThroughATemporaryOne) {
  test::TempMachine m;
  m.standard_user();
  m.install();
  EXPECT_TRUE(load_startup_backups(kDir).empty()) << "no file";
  EXPECT_EQ(pending_startup_backups(kDir), 0u);
  ASSERT_TRUE(save_startup_backups(kDir, {}).ok());
  EXPECT_EQ(m.read(std::string(kDir) + "\\startup-backups.json"), "{\n  \"entries\": []\n}");

  BackupEntry plain{"service:machine:Spooler", StartupSource::Service, "打印服务", "machine", "Spooler", "enabled", 7, 8, {}};
  BackupEntry run{"registryRun:user:A", StartupSource::RegistryRun, "A", "user", "%A%\\a.exe", "enabled", 9, {},
                  RunValueKind::ExpandString};
  ASSERT_TRUE(save_startup_backups(kDir, {plain, run}).ok());
  EXPECT_EQ(m.read(std::string(kDir) + "\\startup-backups.json"),
            "{\n  \"entries\": [\n    {\n      \"itemId\": \"service:machine:Spooler\",\n      \"source\": \"service\",\n"
            "      \"name\": \"打印服务\",\n      \"scope\": \"machine\",\n      \"previous\": \"Spooler\",\n"
            "      \"previousState\": \"enabled\",\n      \"createdAtMs\": 7,\n      \"restoredAtMs\": 8\n    },\n"
            "    {\n      \"itemId\": \"registryRun:user:A\",\n      \"source\": \"registryRun\",\n      \"name\": \"A\",\n"
            "      \"scope\": \"user\",\n      \"previous\": \"%A%\\\\a.exe\",\n      \"previousState\": \"enabled\",\n"
            "      \"createdAtMs\": 9,\n      \"restoredAtMs\": null,\n      \"valueKind\": \"REG_EXPAND_SZ\"\n    }\n  ]\n}");
  const auto back = load_startup_backups_for_change(kDir);
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].restoredAtMs, 8);
  EXPECT_FALSE((*back)[0].valueKind);
  EXPECT_EQ((*back)[1].valueKind, RunValueKind::ExpandString);
  // The machine's record in the user's file is kept there and never listed.
  ASSERT_EQ(load_startup_backups(kDir).size(), 1u);
  EXPECT_EQ(load_startup_backups(kDir)[0].itemId, "registryRun:user:A");
  EXPECT_EQ(pending_startup_backups(kDir), 1u);
  for (const auto& e : std::filesystem::directory_iterator(m.host(kDir))) {
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  }
}

// A file as the program has written it so far (tests/fixtures): it still reads, every
// field as written, and writing its records again gives the same bytes.
TEST(StartupBackups, AFileOfTheEarlierBuildStillReads) {
  std::ifstream in(std::string(VELUNDRA_SOURCE_DIR) + "/tests/fixtures/startup-backups.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  ASSERT_FALSE(text.str().empty());
  test::TempMachine m;
  m.standard_user();
  m.write(std::string(kDir) + "\\startup-backups.json", text.str());
  m.install();
  const auto read = load_startup_backups_for_change(kDir);
  ASSERT_TRUE(read.ok());
  const std::vector<BackupEntry>& entries = *read;
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].itemId, "registryRun:user:DingTalk");
  EXPECT_EQ(entries[0].restoredAtMs, 1765871460456);
  EXPECT_EQ(entries[0].valueKind, RunValueKind::String);
  EXPECT_EQ(entries[1].previous, "%LOCALAPPDATA%\\Vendor\\update.exe /check");
  EXPECT_EQ(entries[1].valueKind, RunValueKind::ExpandString);
  EXPECT_FALSE(entries[1].restoredAtMs);
  EXPECT_EQ(entries[2].name, "云盘同步");
  EXPECT_EQ(entries[3].source, StartupSource::ScheduledTask);
  EXPECT_EQ(entries[3].name, "\\CloudBox\\CloudBox Update");
  EXPECT_FALSE(entries[3].valueKind);
  EXPECT_EQ(entries[4].source, StartupSource::Service);
  EXPECT_EQ(entries[4].createdAtMs, 1765871800000);
  EXPECT_EQ(startup_backups_text(entries), text.str());
  // Its records of the machine's task and service stay in the file and are not applied:
  // only the user's own are listed, and the two of them not yet restored count.
  std::vector<std::string> listed;
  for (const auto& e : load_startup_backups(kDir)) listed.push_back(e.itemId);
  EXPECT_EQ(listed, (std::vector<std::string>{entries[0].itemId, entries[1].itemId, entries[2].itemId}));
  EXPECT_EQ(pending_startup_backups(kDir), 2u);
  // The same text in the machine's folder gives its records of the machine, oldest first
  // among the user's.
  m.write(machine_backup_store().path, text.str());
  listed.clear();
  for (const auto& e : load_startup_backups(kDir)) listed.push_back(e.itemId);
  EXPECT_EQ(listed, (std::vector<std::string>{entries[0].itemId, entries[1].itemId, entries[2].itemId,
                                              entries[3].itemId, entries[4].itemId}));
  EXPECT_EQ(pending_startup_backups(kDir), 4u);
}

TEST(StartupBackups, AFailedSaveLeavesThePreviousFile) {
  test::TempMachine m;
  m.standard_user();
  m.install();
  const BackupEntry one{"registryRun:user:A", StartupSource::RegistryRun, "A", "user", "a.exe", "enabled", 1, {}, {}};
  ASSERT_TRUE(save_startup_backups(kDir, {one}).ok());
  const std::string before = m.read(std::string(kDir) + "\\startup-backups.json");
  // No new file can be made in the folder (a full disk).
  test::PlatformOverride o;
  auto scripted = std::make_shared<test::ScriptedFileSystem>(platform::current().fs);
  scripted->failCreate[winpath::path_key(kDir)] = platform::winerr::kDiskFull;
  o.edit().fs = scripted;
  EXPECT_FALSE(save_startup_backups(kDir, {one, one}).ok());
  EXPECT_EQ(m.read(std::string(kDir) + "\\startup-backups.json"), before);
}

}  // namespace
}  // namespace velundra::startup
