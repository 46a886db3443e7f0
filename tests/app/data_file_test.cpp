// The data-file writer: what it leaves in the folder, and what it keeps of a damaged file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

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

TEST(DataFile, EachWriteGoesThroughATemporaryNameNoOneCouldKnowBefore) {
  test::TempMachine m;
  m.install();
  const std::string target = std::string(kDir) + "\\settings.json";
  const std::string a = data_file_temp_path(target), b = data_file_temp_path(target);
  EXPECT_NE(a, b);
  EXPECT_TRUE(std::regex_match(a, std::regex(R"(C:\\Users\\demo\\AppData\\Roaming\\velundra\\settings\.[0-9a-f]{32}\.tmp)"))) << a;
  // What a crashed writer of this build leaves is removed by the next write, like an
  // earlier build's; a name already there is never written through.
  m.write(a, "{\"th");
  ASSERT_TRUE(write_json_data_file(target, json::object()).ok());
  EXPECT_EQ(names_in(m, kDir), std::vector<std::string>{"settings.json"});
  m.write(b, "old");
  EXPECT_EQ(platform::fs().write_new_file(b, "new", false).error().code, platform::winerr::kFileExists);
  EXPECT_EQ(m.read(b), "old");
}

// A process of the user that plants links at the writer's temporary names, as fast as it
// can, while the writer runs: at the name an earlier build used (settings.<pid>.tmp), and in
// place of every temporary file it sees. The file outside is never written, and the data
// file never becomes a link.
TEST(DataFile, LinksPlantedAtTheTemporaryNamesWhileTheWriterRunsTakeNoWrite) {
  test::TempMachine m;
  m.install();
  const std::string target = std::string(kDir) + "\\settings.json";
  ASSERT_TRUE(write_json_data_file(target, json::object()).ok());
  const std::string outside = m.root() + "/outside.txt";
  std::ofstream(outside) << "the user's own file";
  const std::filesystem::path folder = m.host(kDir);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> planted{0};
  std::thread planter([&] {
    const auto pidName = folder / ("settings." + std::to_string(::getpid()) + ".tmp");
    while (!stop) {
      std::error_code ec;
      std::filesystem::create_symlink(outside, pidName, ec);
      for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".tmp") != 0 || e.is_symlink(ec)) continue;
        const auto aside = e.path().string() + ".moved";
        if (::rename(e.path().c_str(), aside.c_str()) == 0 && ::symlink(outside.c_str(), e.path().c_str()) == 0) ++planted;
      }
    }
  });
  uint64_t written = 0;
  for (int i = 0; i < 300; ++i) {
    if (write_json_data_file(target, json{{"round", i}}).ok()) ++written;
    struct stat st{};
    if (::lstat(m.host(target).c_str(), &st) == 0) {
      ASSERT_FALSE(S_ISLNK(st.st_mode)) << "after write " << i;
    }
  }
  stop = true;
  planter.join();
  std::ifstream in(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's own file");
  EXPECT_GT(written, 0u);
  RecordProperty("planted", std::to_string(planted.load()));
  // A write the planter lets alone lands.
  ASSERT_TRUE(write_json_data_file(target, json{{"round", "last"}}).ok());
  EXPECT_EQ(m.read(target), "{\n  \"round\": \"last\"\n}");
}

// What a data file's name may hold that is no data file: a link (to a file with good
// content, or to /dev/zero), a named pipe with no writer, a file past the 16 MiB bound
// (sparse on the host). Each reads as damaged, at once and without following or waiting;
// each is moved aside unread before a write replaces it, a link as the link.
TEST(DataFile, ALinkAPipeADeviceOrAHugeFileReadsAsDamagedAndIsMovedAside) {
  struct Case {
    const char* what;
    std::function<void(test::TempMachine&, const std::string&)> plant;
  };
  const Case cases[] = {
      {"a link to a file outside", [](test::TempMachine& m, const std::string& t) {
         std::ofstream(m.root() + "/outside.json") << "{}";
         m.symlink(t, m.root() + "/outside.json");
       }},
      {"a link to /dev/zero", [](test::TempMachine& m, const std::string& t) { m.symlink(t, "/dev/zero"); }},
      {"a named pipe", [](test::TempMachine& m, const std::string& t) {
         m.mkdir(kDir);
         ASSERT_EQ(::mkfifo(m.host(t).c_str(), 0600), 0);
       }},
      {"200 MB", [](test::TempMachine& m, const std::string& t) { m.sized_file(t, 200ULL * 1000 * 1000, false); }},
      {"one byte past 16 MiB", [](test::TempMachine& m, const std::string& t) { m.sized_file(t, kDataFileLimit + 1, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempMachine m;
    m.install();
    const std::string target = std::string(kDir) + "\\session_cache.json";
    c.plant(m, target);
    struct stat before{};
    ASSERT_EQ(::lstat(m.host(target).c_str(), &before), 0);
    const auto code = read_data_file_bytes(target).error().code;
    EXPECT_TRUE(code == platform::winerr::kCantAccessFile || code == platform::winerr::kFileTooLarge) << code;
    auto read = read_data_file(target);
    ASSERT_TRUE(read.ok());
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, "");
    ASSERT_TRUE(keep_damaged_data_file(target, **read).ok());
    struct stat aside{};
    ASSERT_EQ(::lstat((m.host(target) + ".bad").c_str(), &aside), 0);
    EXPECT_EQ(aside.st_ino, before.st_ino) << "the entry itself was moved";
    ASSERT_TRUE(write_json_data_file(target, json::object()).ok());
    EXPECT_EQ(m.read(target), "{}");
  }
  // The bound itself still reads.
  test::TempMachine m;
  m.install();
  const std::string target = std::string(kDir) + "\\usage.json";
  m.sized_file(target, kDataFileLimit, false);
  auto whole = read_data_file_bytes(target);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->size(), kDataFileLimit);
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
