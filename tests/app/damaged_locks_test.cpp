// What stands at a lock file's or a data file's name and is no plain file (a link, a folder,
// a device, a pipe) is set aside and replaced by a plain file, so that one bad entry does
// not fail every save.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ai/conversations.hpp"
#include "app/data_file.hpp"
#include "shell/bridge/served_session.hpp"
#include "startup/backups.hpp"
#include "support/machine.hpp"

namespace velundra {
namespace {

struct Plant {
  const char* what;
  // Puts the entry at the host path; false when this host cannot make one.
  std::function<bool(const std::string& host, const std::string& root)> make;
};

const std::vector<Plant>& plants() {
  static const std::vector<Plant> all = {
      {"a link to a file outside",
       [](const std::string& h, const std::string& root) {
         std::ofstream(root + "/outside") << "keep me";
         return ::symlink((root + "/outside").c_str(), h.c_str()) == 0;
       }},
      {"a link to nothing", [](const std::string& h, const std::string& root) {
         return ::symlink((root + "/nothing").c_str(), h.c_str()) == 0;
       }},
      {"a folder", [](const std::string& h, const std::string&) { return ::mkdir(h.c_str(), 0700) == 0; }},
      {"a named pipe", [](const std::string& h, const std::string&) { return ::mkfifo(h.c_str(), 0600) == 0; }},
      {"the null device",
       [](const std::string& h, const std::string&) { return ::mknod(h.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }},
      // Opening it fails as its missing driver answers ("no such device").
      {"a device without a driver",
       [](const std::string& h, const std::string&) { return ::mknod(h.c_str(), S_IFCHR | 0600, makedev(240, 7)) == 0; }},
  };
  return all;
}

class DamagedNames : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.standard_user();
    machine.install();
    shell.setup();
    dataDir = shell.state()->dataDir;
  }
  std::string data(const std::string& name) const { return dataDir + "\\" + name; }
  // Plants the entry at a Windows path; false (and the test is skipped) when the host
  // cannot make that kind of entry.
  bool plant(const Plant& p, const std::string& windowsPath) {
    machine.mkdir(winpath_parent(windowsPath));
    return p.make(machine.host(windowsPath), machine.root());
  }
  static std::string winpath_parent(const std::string& p) { return p.substr(0, p.rfind('\\')); }
  // What is at the name now is a plain file, and what was planted is kept beside it, as it was.
  void expect_set_aside(const std::string& windowsPath, const struct stat& planted) {
    struct stat now{};
    ASSERT_EQ(::lstat(machine.host(windowsPath).c_str(), &now), 0) << windowsPath;
    EXPECT_TRUE(S_ISREG(now.st_mode)) << windowsPath;
    struct stat aside{};
    ASSERT_EQ(::lstat((machine.host(windowsPath) + ".bad").c_str(), &aside), 0) << windowsPath;
    EXPECT_EQ(aside.st_ino, planted.st_ino) << "the entry itself was moved";
    EXPECT_EQ(aside.st_mode & S_IFMT, planted.st_mode & S_IFMT);
  }

  test::TempMachine machine;
  test::TestShell shell;
  std::string dataDir;
};

TEST_F(DamagedNames, AnythingButAPlainFileAtALockIsSetAsideAndTheChangeGoesThrough) {
  Conversation c{"abc-1", "app:x", "标题", 1, 2, {{"user", "你好", 1}}};
  struct Owner {
    const char* dataFile;
    std::function<void()> change;  // one change under the file's lock, checked to succeed
  };
  const std::vector<Owner> owners = {
      {"settings.json", [&] { EXPECT_TRUE(shell.invoke("update_settings", {{"patch", {{"theme", "dark"}}}}).ok); }},
      {"uninstalled.json", [&] { EXPECT_TRUE(shell.invoke("dismiss_uninstalled", {{"appId", "x"}}).ok); }},
      {"chat", [&] {
         ASSERT_TRUE(save_conversation(dataDir, c).ok());
         EXPECT_TRUE(shell.invoke("chat_delete", {{"conversationId", "abc-1"}}).ok);
       }},
      {"served_session.bin", [&] { EXPECT_TRUE(remember_served_email(dataDir, std::string("a@b.cn"))); }},
      {"startup-backups.json", [&] { EXPECT_TRUE(startup::lock_startup_backups(dataDir).ok()); }},
  };
  for (const Owner& owner : owners) {
    for (const Plant& p : plants()) {
      SCOPED_TRACE(std::string(owner.dataFile) + ", " + p.what);
      const std::string lock = data_file_lock_path(data(owner.dataFile));
      for (const std::string& name : {lock, lock + ".bad"}) std::filesystem::remove_all(machine.host(name));
      if (!plant(p, lock)) GTEST_SKIP() << "this host cannot make " << p.what;
      struct stat planted{};
      ASSERT_EQ(::lstat(machine.host(lock).c_str(), &planted), 0);
      owner.change();
      expect_set_aside(lock, planted);
      // The next change finds the plain lock file and leaves it.
      owner.change();
      EXPECT_FALSE(machine.exists(lock + ".bad.1"));
    }
  }
  std::ifstream outside(machine.root() + "/outside");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(outside), {}), "keep me");
}

TEST_F(DamagedNames, AnythingButAPlainFileAtADataFilesNameIsSetAsideAndReplaced) {
  for (const Plant& p : plants()) {
    SCOPED_TRACE(p.what);
    for (const char* name : {"settings.json", "chat\\abc-1.json", "served_session.bin"}) {
      const std::string path = data(name);
      for (const std::string& n : {path, path + ".bad"}) std::filesystem::remove_all(machine.host(n));
      if (!plant(p, path)) GTEST_SKIP() << "this host cannot make " << p.what;
      struct stat planted{};
      ASSERT_EQ(::lstat(machine.host(path).c_str(), &planted), 0);
      if (std::string(name) == "settings.json") {
        const auto saved = shell.invoke("update_settings", {{"patch", {{"theme", "dark"}}}});
        ASSERT_TRUE(saved.ok) << saved.text;
        EXPECT_EQ(shell.invoke("read_settings").value()["theme"], "dark");
      } else if (std::string(name) == "served_session.bin") {
        ASSERT_TRUE(remember_served_email(dataDir, std::string("a@b.cn")));
        EXPECT_EQ(read_served_session(dataDir).email, std::optional<std::string>("a@b.cn"));
      } else {
        Conversation c{"abc-1", "app:x", "标题", 1, 2, {{"user", "你好", 1}}};
        ASSERT_TRUE(save_conversation(dataDir, c).ok());
        EXPECT_EQ(find_or_create_conversation(dataDir, "app:x", "t").messages.size(), 1u);
      }
      expect_set_aside(path, planted);
    }
  }
}

}  // namespace
}  // namespace velundra
