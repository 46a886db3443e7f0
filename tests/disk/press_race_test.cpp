// Two copies of the program recycling duplicates at once, each with a scan of its own that
// keeps the other's surplus copy: the account's recycle lock orders each check of a kept
// copy and the recycle of its twin, so no group loses every copy. The second copy is
// tests/disk/press_child.cpp.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>

#include "app/data_file.hpp"
#include "app/system_folders.hpp"
#include "support/lock_holder.hpp"
#include "support/machine.hpp"
#include "support/piped_child.hpp"

namespace velundra {
namespace {

constexpr uint64_t MiB = 1024 * 1024;
constexpr int kGroups = 24;

class PressRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.standard_user();
    for (int i = 0; i < kGroups; ++i) {
      const std::string body = test::random_bytes(MiB + 4096 * (i + 1), 700 + i);
      const std::string name = "\\报告" + std::to_string(i) + ".pdf";
      bodies[i] = body;
      machine.write("C:\\Users\\demo\\Desktop" + name, body);
      machine.write("C:\\Users\\demo\\Documents" + name, body);
    }
    machine.install();
  }
  test::PipedChild start(const std::string& keep) {
    ::signal(SIGPIPE, SIG_IGN);
    return test::spawn_piped({VELUNDRA_PRESS_CHILD_PATH, keep},
                             test::environment_with({"VELUNDRA_MACHINE=" + machine.root()}));
  }
  // Each outcome line of a child: its outcome, by path.
  static std::map<std::string, std::string> outcomes(test::PipedChild& child) {
    std::map<std::string, std::string> out;
    for (std::string line = child.read_line(); !line.empty(); line = child.read_line()) {
      const size_t blank = line.find(' ');
      out[line.substr(blank + 1)] = line.substr(0, blank);
    }
    return out;
  }

  test::TempMachine machine;
  std::map<int, std::string> bodies;
};

TEST_F(PressRaceTest, TwoCopiesPressingAtOnceLeaveOneCopyOfEveryGroup) {
  test::PipedChild first = start("first");
  test::PipedChild last = start("last");
  ASSERT_EQ(first.read_line(), "ready");
  ASSERT_EQ(last.read_line(), "ready");
  ASSERT_EQ(::write(first.in, "go\n", 3), 3);
  ASSERT_EQ(::write(last.in, "go\n", 3), 3);
  const auto a = outcomes(first);
  const auto b = outcomes(last);
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(last.wait(), 0);
  ASSERT_EQ(a.size(), static_cast<size_t>(kGroups));
  ASSERT_EQ(b.size(), static_cast<size_t>(kGroups));
  size_t recycled = 0;
  for (int i = 0; i < kGroups; ++i) {
    const std::string name = "\\报告" + std::to_string(i) + ".pdf";
    const std::string desk = "C:\\Users\\demo\\Desktop" + name, docs = "C:\\Users\\demo\\Documents" + name;
    // Exactly one copy of each content is left, whole, outside the bin; the other copy of
    // the program was told that its kept copy is gone.
    const bool deskThere = machine.exists(desk), docsThere = machine.exists(docs);
    EXPECT_NE(deskThere, docsThere) << name;
    const std::string& left = deskThere ? desk : docs;
    if (machine.exists(left)) {
      EXPECT_EQ(machine.read(left), bodies[i]) << left;
    }
    for (const auto* results : {&a, &b}) {
      for (const auto& [path, outcome] : *results) {
        if (path != desk && path != docs) continue;
        EXPECT_TRUE(outcome == "recycled" || outcome == "would_delete_every_copy") << path << " " << outcome;
        recycled += outcome == "recycled" ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(recycled, static_cast<size_t>(kGroups));
}

// While another process holds the account's recycle lock, a copy of the program recycles
// nothing: each copy answers that the lock stays taken, and the machine keeps every file.
TEST_F(PressRaceTest, ACopyWaitsForTheRecycleLockAndRecyclesNothingWhileItIsHeld) {
  const std::string dataDir = system_folders().appDataDir;
  machine.mkdir(dataDir);
  test::PipedChild child = start("first");
  ASSERT_EQ(child.read_line(), "ready");
  std::map<std::string, std::string> results;
  {
    test::LockHolder holder(machine.host(data_file_lock_path(dataDir + "\\recycle.json")));
    ASSERT_EQ(::write(child.in, "go\n", 3), 3);
    results = outcomes(child);  // answered while the holder still holds the lock
  }
  EXPECT_EQ(child.wait(), 0);
  ASSERT_EQ(results.size(), static_cast<size_t>(kGroups));
  for (const auto& [path, outcome] : results) EXPECT_EQ(outcome, "busy") << path;
  for (int i = 0; i < kGroups; ++i) {
    const std::string name = "\\报告" + std::to_string(i) + ".pdf";
    EXPECT_EQ(machine.read("C:\\Users\\demo\\Desktop" + name), bodies[i]);
    EXPECT_EQ(machine.read("C:\\Users\\demo\\Documents" + name), bodies[i]);
  }
}

}  // namespace
}  // namespace velundra
