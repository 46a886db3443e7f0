// The session cache's writing side: saving, replacing, the five-entry limit, removal,
// the file form, failed writes that leave the old file, and concurrent saves.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "account/session_cache.hpp"
#include "support/fakes.hpp"
#include "support/forwarding_fs.hpp"
#include "support/machine.hpp"

namespace velundra {
namespace {

const std::string kDataDir = "C:\\Users\\demo\\AppData\\Roaming\\com.velundra.cleaner\\velundra";

// The stand-in's file system, with renames and the making of new files that can be made to
// fail.
class RenameFailingFs : public test::ForwardingFileSystem {
 public:
  explicit RenameFailingFs(std::shared_ptr<platform::FileSystem> inner) : ForwardingFileSystem(std::move(inner)) {}
  platform::OsResult<void> rename_replace(const std::string& from, const std::string& to) override {
    if (failRename) return fail(platform::os_error(platform::winerr::kAccessDenied));
    return inner_->rename_replace(from, to);
  }

  platform::OsResult<platform::FileId> write_new_file(const std::string& path, const std::string& bytes,
                                                      bool flush) override {
    if (failCreate) return fail(platform::os_error(platform::winerr::kDiskFull));
    return inner_->write_new_file(path, bytes, flush);
  }

  bool failRename = false;
  bool failCreate = false;
};

class SessionCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.install();
    platform.edit().clock = clock;
    fs = std::make_shared<RenameFailingFs>(platform.edit().fs);
    platform.edit().fs = fs;
    set_now(1700000000000);
  }
  void set_now(int64_t unixMs) { clock->filetime = static_cast<uint64_t>(unixMs) * 10000 + 116444736000000000ULL; }
  std::string file_text() const { return machine.read(session_cache_path(kDataDir)); }
  std::vector<std::string> hashes() const {
    std::vector<std::string> out;
    for (const auto& e : read_session_cache(kDataDir).entries) out.push_back(e.tokenHash);
    return out;
  }

  test::TempMachine machine;
  test::PlatformOverride platform;
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
  std::shared_ptr<RenameFailingFs> fs;
  const Account alice{"u1", "alice@example.com", "小明", 1000, std::nullopt};
  const Account bob{"u2", "bob@example.com", "Bob", 2000, 3000};
};

TEST_F(SessionCacheTest, AFirstSaveCreatesTheFolderAndTheFileInItsForm) {
  EXPECT_FALSE(cached_account(kDataDir, "tok"));
  ASSERT_TRUE(save_cached_session(kDataDir, "tok", alice).ok());
  EXPECT_EQ(file_text(),
            "{\n"
            "  \"version\": 1,\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"tokenHash\": \"" + token_hash("tok") + "\",\n"
            "      \"account\": {\n"
            "        \"id\": \"u1\",\n"
            "        \"email\": \"alice@example.com\",\n"
            "        \"nickname\": \"小明\",\n"
            "        \"createdAtMs\": 1000,\n"
            "        \"lastLoginAtMs\": null\n"
            "      },\n"
            "      \"savedAtMs\": 1700000000000\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(file_text().find("tok\""), std::string::npos);  // the token itself is never written
  EXPECT_EQ(cached_account(kDataDir, "tok"), alice);
  EXPECT_FALSE(cached_account(kDataDir, " tok"));
}

TEST_F(SessionCacheTest, ARemovalWithoutAFileWritesAnEmptyOne) {
  remove_cached_session(kDataDir, "tok");
  EXPECT_EQ(file_text(), "{\n  \"version\": 0,\n  \"entries\": []\n}");
}

TEST_F(SessionCacheTest, SavingAgainMovesTheEntryToTheEndAndSixDropTheOldest) {
  ASSERT_TRUE(save_cached_session(kDataDir, "a", alice).ok());
  ASSERT_TRUE(save_cached_session(kDataDir, "b", bob).ok());
  set_now(1700000005000);
  ASSERT_TRUE(save_cached_session(kDataDir, "a", bob).ok());
  auto file = read_session_cache(kDataDir);
  ASSERT_EQ(file.entries.size(), 2u);
  EXPECT_EQ(file.entries[1].tokenHash, token_hash("a"));
  EXPECT_EQ(file.entries[1].account, bob);
  EXPECT_EQ(file.entries[1].savedAtMs, 1700000005000);

  for (const char* t : {"c", "d", "e", "f"}) ASSERT_TRUE(save_cached_session(kDataDir, t, alice).ok());
  EXPECT_EQ(hashes(), (std::vector<std::string>{token_hash("a"), token_hash("c"), token_hash("d"), token_hash("e"),
                                                token_hash("f")}));
  remove_cached_session(kDataDir, "d");
  EXPECT_EQ(hashes(), (std::vector<std::string>{token_hash("a"), token_hash("c"), token_hash("e"), token_hash("f")}));
}

TEST_F(SessionCacheTest, HandWrittenFilesVersionsDuplicatesAndUnknownKeys) {
  const std::string acct = R"({"id":"u9","email":"e","nickname":"n","createdAtMs":5})";
  const auto write = [&](const std::string& version, const std::string& entries) {
    machine.write(session_cache_path(kDataDir), R"({"version":)" + version + R"(,"entries":[)" + entries + R"(],"x":1})");
  };
  const std::string dup1 = R"({"tokenHash":")" + token_hash("t") + R"(","account":)" + acct + R"(,"savedAtMs":1,"y":2})";
  const std::string dup2 = R"({"tokenHash":")" + token_hash("t") + R"(","account":{"id":"u10","email":"e","nickname":"n","createdAtMs":6},"savedAtMs":2})";
  const std::string other = R"({"tokenHash":")" + token_hash("o") + R"(","account":)" + acct + R"(,"savedAtMs":3})";

  write("7", dup1 + "," + other + "," + dup2);
  EXPECT_EQ(cached_account(kDataDir, "t")->id, "u9");  // the first entry of the token
  remove_cached_session(kDataDir, "t");
  EXPECT_EQ(read_session_cache(kDataDir).version, 7u);
  EXPECT_EQ(hashes(), (std::vector<std::string>{token_hash("o")}));
  EXPECT_EQ(file_text().find("\"x\""), std::string::npos);

  write("7", dup1 + "," + other + "," + dup2);
  ASSERT_TRUE(save_cached_session(kDataDir, "t", alice).ok());
  EXPECT_EQ(read_session_cache(kDataDir).version, 1u);
  EXPECT_EQ(hashes(), (std::vector<std::string>{token_hash("o"), token_hash("t")}));
  EXPECT_EQ(file_text().find("\"y\""), std::string::npos);

  // One entry without createdAtMs spoils the whole file; the next save starts afresh.
  write("1", other + R"(,{"tokenHash":"h","account":{"id":"u","email":"e","nickname":"n"},"savedAtMs":1})");
  EXPECT_FALSE(cached_account(kDataDir, "o"));
  ASSERT_TRUE(save_cached_session(kDataDir, "t", alice).ok());
  EXPECT_EQ(hashes(), (std::vector<std::string>{token_hash("t")}));
}

TEST_F(SessionCacheTest, AFailedWriteLeavesThePreviousFile) {
  ASSERT_TRUE(save_cached_session(kDataDir, "a", alice).ok());
  const std::string before = file_text();

  fs->failRename = true;
  auto saved = save_cached_session(kDataDir, "b", bob);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), (AppError{"cache_write_failed", platform::os_error(platform::winerr::kAccessDenied).text()}));
  remove_cached_session(kDataDir, "a");  // its failure is dropped
  EXPECT_EQ(file_text(), before);
  fs->failRename = false;

  // The temporary file cannot be made (a full disk).
  fs->failCreate = true;
  saved = save_cached_session(kDataDir, "b", bob);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().code, "cache_write_failed");
  EXPECT_FALSE(saved.error().message.empty());
  EXPECT_EQ(file_text(), before);
}

TEST_F(SessionCacheTest, ConcurrentSavesLoseNoEntry) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] { ASSERT_TRUE(save_cached_session(kDataDir, "token-" + std::to_string(i), alice).ok()); });
  }
  for (auto& t : threads) t.join();
  auto file = read_session_cache(kDataDir);
  EXPECT_EQ(file.version, 1u);
  EXPECT_EQ(file.entries.size(), 4u);
}

}  // namespace
}  // namespace velundra
