// The command channel of the window and the loopback bridge: calls, answers, the shell's
// event subscriptions, and messages that must be dropped.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "shell/channel.hpp"
#include "support/machine.hpp"

namespace velundra {
namespace {

// Replaces delivery to the page with a log of the messages the page would receive. The two counts
// passed to ChannelHost are kept as given.
class RecordingChannel : public ChannelHost {
 public:
  explicit RecordingChannel(const AppContext& ctx) : ChannelHost(ctx, 2, 2) {}
  // stop() is called here, while mu_, cv_ and sent_ still exist. post_to_page runs apart from the
  // test thread (the tests have to wait for it) and touches those members.
  ~RecordingChannel() override { stop(); }

  // Waits up to 20 seconds for at least n messages and returns a copy of everything recorded. On
  // timeout that can be fewer than n, which is why callers assert the size.
  std::vector<json> wait_for(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return sent_.size() >= n; });
    return sent_;
  }
  size_t count() {
    std::lock_guard lock(mu_);
    return sent_.size();
  }
  // Plain bool with no lock, so tests set it before any receive call.
  bool frameKeyRequired = false;

 protected:
  void post_to_page(std::string message) override {
    // Parsing happens outside the lock. A message that is not JSON is still recorded, as a string
    // marked "unparsable: ", so a later field check fails instead of the message being lost.
    auto parsed = parse_json_strict(message);
    std::lock_guard lock(mu_);
    sent_.push_back(parsed.ok() ? *parsed : json("unparsable: " + message));
    cv_.notify_all();
  }
  bool accepts(const json& message) const override {
    // With the flag off every message passes. With it on, the message needs a "key" field equal to
    // "k1".
    return !frameKeyRequired || (message.contains("key") && message["key"] == "k1");
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<json> sent_;
};

// A one-entry table holding only the entry page, so build_app_context accepts it without a real
// page.
EmbeddedAsset kEntry{"/index.html", reinterpret_cast<const unsigned char*>("\x0b\x00\x80"), 3, 0};

class ChannelTest : public ::testing::Test {
 protected:
  // The fake machine is set up as a standard user and installed before setup_app is given the
  // channel, so commands run against it.
  void SetUp() override {
    machine.standard_user();
    machine.install();
    setup_app(channel);
  }
  test::TempMachine machine;
  // ctx is declared before channel and is therefore built first; channel is constructed from it.
  AppContext ctx = build_app_context(AssetTable{&kEntry, 1}, {}, {});
  RecordingChannel channel{ctx};
};

TEST_F(ChannelTest, AnswersCallsByTheirIds) {
  // receive returns true for any well-formed call, even one whose command then fails. Answers can
  // come in any order, so they are matched by id below.
  ASSERT_TRUE(channel.receive(R"({"id":7,"name":"bootstrap","args":{"token":null}})"));
  // Command names are case-sensitive: "Bootstrap" gets the not-found text.
  ASSERT_TRUE(channel.receive(R"({"id":8,"name":"Bootstrap","args":{}})"));
  ASSERT_TRUE(channel.receive(R"({"id":9,"name":"scan_cleanup","args":{"deep":"yes"}})"));
  ASSERT_TRUE(channel.receive(R"({"id":10,"name":"update_settings","args":{"patch":5}})"));
  ASSERT_TRUE(channel.receive(R"({"id":11,"name":"read_settings"})"));
  auto sent = channel.wait_for(5);
  ASSERT_EQ(sent.size(), 5u);
  std::map<uint64_t, json> byId;
  for (const auto& m : sent) byId[m["id"].get<uint64_t>()] = m;
  EXPECT_EQ(byId[7]["ok"], true);
  EXPECT_EQ(byId[7]["value"]["appVersion"], "0.1.0");
  EXPECT_EQ(byId[8], json::parse(R"({"id":8,"ok":false,"text":"Command Bootstrap not found"})"));
  EXPECT_EQ(byId[9]["ok"], false);
  EXPECT_EQ(byId[9]["error"]["code"], "invalid_args");
  EXPECT_EQ(byId[9]["error"]["message"], "参数 deep 不对：应为是或否，没有执行。");
  // rfind with position 0 is a prefix test; only the start of detail is pinned.
  EXPECT_EQ(byId[9]["error"]["detail"].get<std::string>().rfind("invalid args `deep` for command `scan_cleanup`: ", 0), 0u);
  // A failed command carries its error value; a call without args has an empty object.
  EXPECT_EQ(byId[10]["ok"], false);
  // A patch that is the number 5 is refused as invalid_json, not invalid_args.
  EXPECT_EQ(byId[10]["error"]["code"], "invalid_json");
  EXPECT_EQ(byId[11]["ok"], true);
  EXPECT_EQ(byId[11]["value"]["theme"], "system");
}

TEST_F(ChannelTest, DropsWhatIsNoCall) {
  // Every one of these is dropped: empty input, not JSON, not an object, a missing id, an id of 0,
  // a negative, fractional or string id, a non-string name, a duplicate key, or text after the
  // object.
  const char* bad[] = {
      "",
      "not json",
      "[1,2]",
      R"({"name":"bootstrap"})",
      R"({"id":0,"name":"bootstrap"})",
      R"({"id":-1,"name":"bootstrap"})",
      R"({"id":1.5,"name":"bootstrap"})",
      R"({"id":"1","name":"bootstrap"})",
      R"({"id":1,"name":5})",
      R"({"id":1,"id":2,"name":"bootstrap"})",
      R"({"id":1,"name":"bootstrap"} trailing)",
  };
  for (const char* m : bad) EXPECT_FALSE(channel.receive(m)) << m;
  // A dropped message gets no answer at all, not even a rejection.
  EXPECT_EQ(channel.count(), 0u);
}

TEST_F(ChannelTest, ACallNestedTooDeepIsDroppedAndTheChannelGoesOn) {
  // 100,000 nested arrays (200 KB) as the page could post them.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Too-deep nesting is dropped wherever it sits: inside a patch, in an extra argument, or as the
  // whole args of a shell command.
  EXPECT_FALSE(channel.receive(R"({"id":1,"name":"update_settings","args":{"patch":)" + deep + "}}"));
  EXPECT_FALSE(channel.receive(R"({"id":2,"name":"bootstrap","args":{"token":null,"extra":)" + deep + "}}"));
  EXPECT_FALSE(channel.receive(R"({"id":3,"name":"plugin:event|listen","args":)" + deep + "}"));
  // Nesting that any call may hold still passes.
  const std::string fine = std::string(200, '[') + std::string(200, ']');
  // 200 levels still passes, so the only answer recorded is the one for id 4.
  ASSERT_TRUE(channel.receive(R"({"id":4,"name":"bootstrap","args":{"token":null,"extra":)" + fine + "}}"));
  auto sent = channel.wait_for(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["id"], 4);
  EXPECT_EQ(sent[0]["ok"], true);
}

TEST_F(ChannelTest, RefusesCallsWithoutTheFrameKey) {
  channel.frameKeyRequired = true;
  EXPECT_FALSE(channel.receive(R"({"id":1,"name":"bootstrap","args":{}})"));
  // A wrong key is treated the same as a missing one.
  EXPECT_FALSE(channel.receive(R"({"id":2,"name":"bootstrap","args":{},"key":"k2"})"));
  EXPECT_TRUE(channel.receive(R"({"id":3,"name":"bootstrap","args":{},"key":"k1"})"));
  auto sent = channel.wait_for(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["id"], 3);
}

TEST_F(ChannelTest, EventsReachThePageOnlyWhileSubscribed) {
  // Emitted before any subscription, so it never reaches the page. The first recorded message is
  // the listen answer.
  channel.emit("cleanup://progress", json{{"done", 0}});
  ASSERT_TRUE(channel.receive(R"({"id":1,"name":"plugin:event|listen","args":{"event":"cleanup://progress"}})"));
  auto sent = channel.wait_for(1);
  ASSERT_EQ(sent.size(), 1u);
  // Listen answers with an unsigned subscription id, which unlisten needs later.
  ASSERT_TRUE(sent[0]["value"].is_number_unsigned());
  const uint64_t sub = sent[0]["value"].get<uint64_t>();

  // No one listens to this event, so of the two emits only the second is forwarded, making two
  // messages in all.
  channel.emit("disk-usage://progress", json{{"scanId", 1}});
  channel.emit("cleanup://progress", json{{"done", 1}});
  sent = channel.wait_for(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], json::parse(R"({"event":"cleanup://progress","payload":{"done":1}})"));

  // Unlisten must name the event of the subscription.
  const std::string other = R"({"id":2,"name":"plugin:event|unlisten","args":{"event":"disk-usage://progress","eventId":)" +
                            std::to_string(sub) + "}}";
  // The event names a different event than the subscription's. The call still gets an answer
  // (message 3), but the subscription stays, so the next emit arrives as message 4.
  ASSERT_TRUE(channel.receive(other));
  channel.emit("cleanup://progress", json{{"done", 2}});
  sent = channel.wait_for(4);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3]["payload"]["done"], 2);

  const std::string unlisten = R"({"id":3,"name":"plugin:event|unlisten","args":{"event":"cleanup://progress","eventId":)" +
                               std::to_string(sub) + "}}";
  // This unlisten matches and answers with a null value. After it, emits are no longer forwarded,
  // so the count stays at 5.
  ASSERT_TRUE(channel.receive(unlisten));
  sent = channel.wait_for(5);
  EXPECT_EQ(sent[4], json::parse(R"({"id":3,"ok":true,"value":null})"));
  channel.emit("cleanup://progress", json{{"done", 3}});
  EXPECT_EQ(channel.count(), 5u);
}

TEST_F(ChannelTest, ShellCommandsOutsideTheGrantAreRefused) {
  // All three are refused with ok false: close is not granted, listen has no event, and unlisten
  // has a string eventId.
  ASSERT_TRUE(channel.receive(R"({"id":1,"name":"plugin:window|close","args":{}})"));
  ASSERT_TRUE(channel.receive(R"({"id":2,"name":"plugin:event|listen","args":{}})"));
  ASSERT_TRUE(channel.receive(R"({"id":3,"name":"plugin:event|unlisten","args":{"event":"x","eventId":"1"}})"));
  auto sent = channel.wait_for(3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["text"], "plugin:window|close not allowed");
  for (const auto& m : sent) EXPECT_EQ(m["ok"], false) << m;
}

TEST(ChannelMessages, RejectionsKeepTheirForm) {
  // The value string is parsed and embedded as JSON, so the answer holds an object, not a quoted
  // string.
  EXPECT_EQ(ChannelHost::reply_message(4, R"({"ok":true})"), R"({"id":4,"ok":true,"value":{"ok":true}})");
  EXPECT_EQ(ChannelHost::rejection_message(5, json::parse(R"({"code":"x","message":"没有"})")),
            R"({"id":5,"ok":false,"error":{"code":"x","message":"没有"}})");
  // A rejection that is an object goes under "error"; any other value goes under "text".
  EXPECT_EQ(ChannelHost::rejection_message(6, json("text")), R"({"id":6,"ok":false,"text":"text"})");
}

}  // namespace
}  // namespace velundra
