// The account session that the program keeps for the page served to a browser: protected
// in the data folder, given back whole, forgotten on request, and nothing else taken.
#include "shell/bridge/served_session.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/earlier_blobs.hpp"

#include "support/fakes.hpp"
#include "support/machine.hpp"

namespace velundra {
namespace {

constexpr const char* kDataDir = "C:\\Users\\demo\\AppData\\Roaming\\com.velundra.cleaner\\velundra";
constexpr const char* kFile = "C:\\Users\\demo\\AppData\\Roaming\\com.velundra.cleaner\\velundra\\served_session.bin";
constexpr const char* kNothing = R"({"token":null,"email":null})";
std::string kept_token(const std::string& token) { return R"({"token":")" + token + R"(","email":null})"; }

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
  EXPECT_EQ(ask("GET").body, kNothing);
  const std::string token = "tok-Ab9/+=.~_-" + std::string(40, 'x');
  EXPECT_EQ(ask("PUT", R"({"token":")" + token + R"("})").status, 204);
  ASSERT_TRUE(machine.exists(kFile));
  EXPECT_EQ(machine.read(kFile).find("tok-Ab9"), std::string::npos) << "the token is not written in the clear";
  const LoopbackReply kept = ask("GET");
  EXPECT_EQ(kept.status, 200);
  EXPECT_EQ(kept.body, kept_token(token));
  // A new session replaces the old one.
  EXPECT_EQ(ask("PUT", R"({"token":"tok-2"})").status, 204);
  EXPECT_EQ(ask("GET").body, kept_token("tok-2"));
  EXPECT_EQ(ask("DELETE").status, 204);
  EXPECT_FALSE(machine.exists(kFile));
  EXPECT_EQ(ask("GET").body, kNothing);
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
      {"token and e-mail at once", R"({"token":"tok-2","email":"a@b.cn"})"},
      {"an e-mail that is a number", R"({"email":2})"},
      {"an empty e-mail", R"({"email":""})"},
      {"an e-mail with a line break", R"({"email":"a@b.cn\nX"})"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ask("PUT", c.body).status, 400);
    EXPECT_EQ(ask("GET").body, kept_token("tok-1"));
  }
  EXPECT_EQ(ask("PUT", R"({"token":")" + longest + R"("})").status, 204);
  EXPECT_EQ(ask("GET").body, kept_token(longest));
}

class RefusingProtection : public platform::DataProtection {
 public:
  std::optional<std::string> protect(const std::string&, std::string_view) override { return std::nullopt; }
  std::optional<std::string> unprotect(const std::string&, std::string_view) override { return std::nullopt; }
  std::optional<std::string> unprotect_unbound(const std::string&) override { return std::nullopt; }
};

TEST_F(ServedSessionTest, AFileItCannotOpenReadsAsNoSession) {
  // Damaged, or protected for another user.
  machine.write(kFile, "not a protected blob");
  EXPECT_EQ(ask("GET").body, kNothing);
  EXPECT_EQ(machine.read(std::string(kFile) + ".bad"), "not a protected blob") << "kept aside as a damaged data file";
  ASSERT_EQ(ask("PUT", R"({"token":"tok-1"})").status, 204);
  test::PlatformOverride o;
  o.edit().protection = std::make_shared<RefusingProtection>();
  const std::string before = machine.read(kFile);
  EXPECT_EQ(ask("PUT", R"({"token":"tok-2"})").status, 500);
  EXPECT_EQ(machine.read(kFile), before) << "a session that cannot be protected is not written";
  // One it cannot open is another user's or damaged: it reads as none, kept aside whole.
  EXPECT_EQ(ask("GET").body, kNothing);
  EXPECT_FALSE(machine.exists(kFile));
  EXPECT_EQ(machine.read(std::string(kFile) + ".bad.1"), before);
}

TEST_F(ServedSessionTest, TheRememberedEmailOutlivesASignOut) {
  EXPECT_EQ(ask("PUT", R"({"email":"xiaoming@example.com"})").status, 204);
  EXPECT_EQ(ask("GET").body, R"({"token":null,"email":"xiaoming@example.com"})");
  EXPECT_EQ(machine.read(kFile).find("xiaoming"), std::string::npos) << "kept protected, as the session is";
  ASSERT_EQ(ask("PUT", R"({"token":"tok-1"})").status, 204);
  EXPECT_EQ(ask("GET").body, R"({"token":"tok-1","email":"xiaoming@example.com"})");
  EXPECT_EQ(ask("DELETE").status, 204);
  EXPECT_EQ(ask("GET").body, R"({"token":null,"email":"xiaoming@example.com"})");
  EXPECT_EQ(ask("PUT", R"({"email":null})").status, 204);
  EXPECT_EQ(ask("GET").body, kNothing);
  EXPECT_FALSE(machine.exists(kFile)) << "a record of nothing is no file";
}

// What another process may put at the file's name: nothing of it is waited on, followed
// or read past the data-file limit; it reads as no session and is moved aside unread.
TEST_F(ServedSessionTest, ANameThatIsNoPlainFileIsMovedAsideUnread) {
  const std::string outside = machine.root() + "/outside.bin";
  {
    auto blob = platform::protection().protect(R"({"token":"tok-outside"})", platform::kServedSessionPurpose);
    ASSERT_TRUE(blob);
    std::ofstream(outside, std::ios::binary) << *blob;
  }
  const std::string host = machine.host(kFile);
  const struct {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(host.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [&] { machine.symlink(kFile, "/dev/zero"); }},
      {"a link to a session outside", [&] { machine.symlink(kFile, outside); }},
      {"a 3 GiB sparse file", [&] { machine.sized_file(kFile, 3ULL << 30, /*allocate=*/false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(host + ".bad");
    c.make();
    EXPECT_EQ(ask("GET").body, kNothing);
    struct stat st{};
    EXPECT_NE(::lstat(host.c_str(), &st), 0) << "moved aside";
    EXPECT_EQ(::lstat((host + ".bad").c_str(), &st), 0);
    // The session is kept anew in a plain file.
    ASSERT_EQ(ask("PUT", R"({"token":"tok-new"})").status, 204);
    EXPECT_EQ(ask("GET").body, kept_token("tok-new"));
    ASSERT_EQ(ask("DELETE").status, 204);
  }
  std::ifstream stillThere(outside, std::ios::binary);
  EXPECT_TRUE(stillThere.good()) << "the link's target is untouched";
}

// A blob is bound to what it is for: the AI key's does not open as a session, nor does a
// session that an earlier version kept for no purpose (the page then signs in again).
TEST_F(ServedSessionTest, OnlyABlobProtectedAsTheSessionOpensAsIt) {
  test::use_earlier_key(machine);
  auto aiKey = platform::protection().protect(R"({"token":"sk-ai-key"})", platform::kAiKeyPurpose);
  ASSERT_TRUE(aiKey);
  for (const std::string& blob : {*aiKey, test::kEarlierSessionBlob, test::kEarlierAiKeyBlob}) {
    machine.write(kFile, blob);
    EXPECT_EQ(ask("GET").body, kNothing);
    EXPECT_FALSE(machine.exists(kFile));
    std::filesystem::remove(machine.host(kFile) + ".bad");
  }
}

}  // namespace
}  // namespace velundra
