// The account session that the program keeps for the page served to a browser: protected
// in the data folder, given back whole, forgotten on request, and nothing else taken.
#include "shell/bridge/served_session.hpp"

#include <gtest/gtest.h>

#include "support/fakes.hpp"
#include "support/machine.hpp"

namespace velundra {
namespace {

constexpr const char* kDataDir = "C:\\Users\\demo\\AppData\\Roaming\\com.velundra.cleaner\\velundra";
constexpr const char* kFile = "C:\\Users\\demo\\AppData\\Roaming\\com.velundra.cleaner\\velundra\\served_session.bin";

class ServedSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.standard_user();
    machine.install();
    machine.mkdir(kDataDir);
  }
  LoopbackReply ask(const std::string& method, const std::string& body = {}) {
    return served_session_reply(kDataDir, method, body);
  }
  test::TempMachine machine;
};

TEST_F(ServedSessionTest, KeepsTheTokenProtectedGivesItBackAndForgetsIt) {
  EXPECT_EQ(ask("GET").body, R"({"token":null})");
  const std::string token = "tok-Ab9/+=.~_-" + std::string(40, 'x');
  EXPECT_EQ(ask("PUT", R"({"token":")" + token + R"("})").status, 204);
  ASSERT_TRUE(machine.exists(kFile));
  EXPECT_EQ(machine.read(kFile).find("tok-Ab9"), std::string::npos) << "the token is not written in the clear";
  const LoopbackReply kept = ask("GET");
  EXPECT_EQ(kept.status, 200);
  EXPECT_EQ(kept.body, R"({"token":")" + token + R"("})");
  // A new session replaces the old one.
  EXPECT_EQ(ask("PUT", R"({"token":"tok-2"})").status, 204);
  EXPECT_EQ(ask("GET").body, R"({"token":"tok-2"})");
  EXPECT_EQ(ask("DELETE").status, 204);
  EXPECT_FALSE(machine.exists(kFile));
  EXPECT_EQ(ask("GET").body, R"({"token":null})");
  EXPECT_EQ(ask("DELETE").status, 204) << "forgetting nothing is no failure";
}

TEST_F(ServedSessionTest, TakesOnlyASessionObjectAndKeepsTheOldOneOtherwise) {
  ASSERT_EQ(ask("PUT", R"({"token":"tok-1"})").status, 204);
  const std::string longest(4096, 't');
  const struct {
    const char* name;
    std::string body;
  } refused[] = {
      {"no JSON", "tok-2"},
      {"a list", R"(["tok-2"])"},
      {"no token", R"({})"},
      {"a number", R"({"token":2})"},
      {"null", R"({"token":null})"},
      {"empty", R"({"token":""})"},
      {"another member", R"({"token":"tok-2","x":1})"},
      {"a line break", R"({"token":"tok\r\nX: 2"})"},
      {"past the longest", R"({"token":")" + longest + R"(t"})"},
      {"a duplicate key", R"({"token":"a","token":"b"})"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ask("PUT", c.body).status, 400);
    EXPECT_EQ(ask("GET").body, R"({"token":"tok-1"})");
  }
  EXPECT_EQ(ask("PUT", R"({"token":")" + longest + R"("})").status, 204);
  EXPECT_EQ(ask("GET").body, R"({"token":")" + longest + R"("})");
}

class RefusingProtection : public platform::DataProtection {
 public:
  std::optional<std::string> protect(const std::string&) override { return std::nullopt; }
  std::optional<std::string> unprotect(const std::string&) override { return std::nullopt; }
};

TEST_F(ServedSessionTest, AFileItCannotOpenReadsAsNoSession) {
  // Damaged, or protected for another user.
  machine.write(kFile, "not a protected blob");
  EXPECT_EQ(ask("GET").body, R"({"token":null})");
  ASSERT_EQ(ask("PUT", R"({"token":"tok-1"})").status, 204);
  test::PlatformOverride o;
  o.edit().protection = std::make_shared<RefusingProtection>();
  EXPECT_EQ(ask("GET").body, R"({"token":null})");
  const std::string before = machine.read(kFile);
  EXPECT_EQ(ask("PUT", R"({"token":"tok-2"})").status, 500);
  EXPECT_EQ(machine.read(kFile), before) << "a session that cannot be protected is not written";
}

}  // namespace
}  // namespace velundra
