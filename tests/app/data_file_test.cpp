// The data-file writer: what it leaves in the folder, and what it keeps of a damaged file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/data_file.hpp"
#include "platform/platform.hpp"
#include "support/machine.hpp"

namespace velundra {
namespace {

constexpr const char* kDir = "C:\\Users\\demo\\AppData\\Roaming\\velundra";

std::vector<std::string> names_in(const test::TempMachine& m, const std::string& windowsFolder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(m.host(windowsFolder))) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DataFile, AWriteRemovesTheTemporaryFilesThatCrashedWritersOfItsFileLeft) {
  test::TempMachine m;
  m.install();
  const std::string dir = kDir;
  // Left by writers killed between their write and their rename, of any pid, in any case.
  for (const char* stale : {"settings.4242.tmp", "settings.1.tmp", "SETTINGS.77.TMP"}) m.write(dir + "\\" + stale, "{\"th");
  // Not temporary files of settings.json: another file's, other names, and a folder.
  for (const char* other : {"session_cache.4242.tmp", "settings.x.tmp", "settings.tmp", "settings.4242.tmp.keep",
                            "my settings.1.tmp"}) {
    m.write(dir + "\\" + other, "x");
  }
  m.mkdir(dir + "\\settings.99.tmp");
  ASSERT_TRUE(write_json_data_file(dir + "\\settings.json", json::object()).ok());
  EXPECT_EQ(names_in(m, dir), (std::vector<std::string>{"my settings.1.tmp", "session_cache.4242.tmp", "settings.4242.tmp.keep",
                                                         "settings.99.tmp", "settings.json", "settings.tmp",
                                                         "settings.x.tmp"}));
  EXPECT_EQ(m.read(dir + "\\settings.json"), "{}");
}

TEST(DataFile, DamagedCopiesAreKeptSideBySideNeverOverwritten) {
  test::TempMachine m;
  m.install();
  const std::string target = std::string(kDir) + "\\startup-backups.json";
  for (const char* bytes : {"first", "second", "third"}) ASSERT_TRUE(keep_damaged_data_file(target, bytes).ok());
  EXPECT_EQ(m.read(target + ".bad"), "first");
  EXPECT_EQ(m.read(target + ".bad.1"), "second");
  EXPECT_EQ(m.read(target + ".bad.2"), "third");
  EXPECT_FALSE(m.exists(target));
}

TEST(DataFile, TheLockOfADataFileIsItsStemBesideIt) {
  test::TempMachine m;
  m.install();
  const std::string dir = kDir;
  EXPECT_EQ(data_file_lock_path(dir + "\\settings.json"), dir + "\\settings.lock");
  EXPECT_EQ(data_file_lock_path(dir + "\\chat"), dir + "\\chat.lock");
  // Taking it makes the folder when there is none yet.
  std::mutex mu;
  auto guard = lock_data_file(mu, dir + "\\session_cache.json");
  ASSERT_TRUE(guard.ok());
  EXPECT_TRUE(m.exists(dir + "\\session_cache.lock"));
}

}  // namespace
}  // namespace velundra
