// The WebView2 window's decisions without a web view: which addresses are the program's
// own, the answers to the web view's requests, and the command channel as the page's
// messages reach it (senders checked, hostile messages refused).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "shell/win32/webview_channel.hpp"

namespace velundra::webview {
namespace {

const std::string kPage = "<!doctype html><html><head></head><body><div id=\"app\"></div></body></html>";
const std::string kScript = "console.log(1)";

class Fixture {
 public:
  Fixture() {
    entries = {
        {"/assets/index-abc.js", reinterpret_cast<const unsigned char*>(kScript.data()), kScript.size(),
         kScript.size(), false},
        {"/index.html", reinterpret_cast<const unsigned char*>(kPage.data()), kPage.size(), kPage.size(), false},
    };
  }
  AssetTable table() const { return AssetTable{entries.data(), entries.size()}; }
  std::vector<EmbeddedAsset> entries;
};

std::string header(const WebResponse& res, const std::string& name) {
  for (const auto& [n, v] : res.headers) {
    if (n == name) return v;
  }
  return "<none>";
}

TEST(WebViewOrigin, TellsTheProgramsOwnAddressesFromLookAlikes) {
  struct Case {
    const char* uri;
    const char* path;  // nullptr: not the program's own
  };
  const Case cases[] = {
      {"https://app.velundra.invalid/index.html", "/index.html"},
      {"https://app.velundra.invalid", "/"},
      {"https://app.velundra.invalid/", "/"},
      {"https://app.velundra.invalid/assets/x.js?v=1#top", "/assets/x.js"},
      {"https://app.velundra.invalid?x", "/"},
      {"https://app.velundra.invalid.example/index.html", nullptr},
      {"https://app.velundra.invalid:8443/index.html", nullptr},
      {"https://app.velundra.invalid@evil.example/", nullptr},
      {"http://app.velundra.invalid/index.html", nullptr},
      {"https://evil.example/https://app.velundra.invalid/", nullptr},
      {"file:///C:/Users/demo/Desktop/photo.jpg", nullptr},
      {"about:blank", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto path = app_path(c.uri);
    if (c.path) {
      ASSERT_TRUE(path.has_value()) << c.uri;
      EXPECT_EQ(*path, c.path) << c.uri;
    } else {
      EXPECT_FALSE(path.has_value()) << c.uri;
    }
  }
}

TEST(WebViewRequests, AnswersTheEmbeddedAssetsWithTheirTypeAndPolicy) {
  Fixture f;
  const AppContext ctx = build_app_context(f.table(), {}, {{"/index.html", {}}});

  const WebResponse page = answer_request(ctx, "GET", "https://app.velundra.invalid/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, kPage);
  EXPECT_EQ(header(page, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(header(page, "Content-Security-Policy"),
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
            "connect-src 'self'");
  EXPECT_EQ(page.header_text().find("Content-Type: text/html; charset=utf-8\r\nContent-Security-Policy: "), 0u);

  const WebResponse script = answer_request(ctx, "GET", "https://app.velundra.invalid/assets/index-abc.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.body, kScript);
  EXPECT_EQ(header(script, "Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(header(script, "Content-Security-Policy"), "<none>");

  // A path that names no asset gets the entry page, as in every front end.
  const WebResponse other = answer_request(ctx, "GET", "https://app.velundra.invalid/settings");
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.body, kPage);

  const WebResponse head = answer_request(ctx, "HEAD", "https://app.velundra.invalid/");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

TEST(WebViewRequests, RefusesForeignOriginsOtherMethodsAndUnknownPaths) {
  Fixture f;
  AppContext ctx = build_app_context(f.table(), {}, {});
  struct Case {
    const char* method;
    const char* uri;
    int status;
  };
  const Case cases[] = {
      {"GET", "https://evil.example/index.html", 403},
      {"GET", "https://app.velundra.invalid.evil.example/index.html", 403},
      {"POST", "https://app.velundra.invalid/index.html", 405},
      {"PUT", "https://app.velundra.invalid/assets/index-abc.js", 405},
  };
  for (const auto& c : cases) {
    const WebResponse res = answer_request(ctx, c.method, c.uri);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.uri;
    EXPECT_EQ(res.body.find("<html"), std::string::npos) << c.uri;
  }
  // Without an entry page to fall back on, a path that names no asset is not found.
  ctx.assets = AssetTable{f.entries.data(), 1};
  const WebResponse missing = answer_request(ctx, "GET", "https://app.velundra.invalid/no/such/thing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.reason, "Not Found");
}

class TestChannel : public Channel {
 public:
  explicit TestChannel(const AppContext& ctx) : Channel(ctx, 1, 1) {}
  ~TestChannel() override { stop(); }
  std::atomic<int> wakes{0};

  // The page's messages, parsed, waiting up to a while for `n` of them.
  std::vector<json> sent(size_t n) {
    for (int i = 0; i < 200 && got_.size() < n; ++i) {
      for (auto& m : take_outbox()) got_.push_back(*parse_json_strict(m));
      if (got_.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return got_;
  }

 protected:
  void outbox_ready() override { ++wakes; }

 private:
  std::vector<json> got_;
};

TEST(WebViewChannel, HearsOnlyTheProgramsOwnPage) {
  Fixture f;
  const AppContext ctx = build_app_context(f.table(), {}, {});
  TestChannel channel(ctx);
  const std::string listen = R"({"id":1,"name":"plugin:event|listen","args":{"event":"cleanup://progress"}})";
  EXPECT_EQ(channel.receive_from("https://evil.example/", listen), Channel::Outcome::Dropped);
  EXPECT_EQ(channel.receive_from("https://app.velundra.invalid.evil.example/index.html", listen),
            Channel::Outcome::Dropped);
  EXPECT_EQ(channel.receive_from("file:///C:/x.html", listen), Channel::Outcome::Dropped);
  EXPECT_TRUE(channel.take_outbox().empty());
  EXPECT_EQ(channel.wakes, 0);

  EXPECT_EQ(channel.receive_from("https://app.velundra.invalid/index.html", listen), Channel::Outcome::Handled);
  const auto sent = channel.sent(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], json::parse(R"({"id":1,"ok":true,"value":1})"));
  EXPECT_EQ(channel.wakes, 1);
  // An event reaches the page once it is subscribed.
  channel.emit("cleanup://progress", json::parse(R"({"done":1})"));
  EXPECT_EQ(channel.sent(2).back(), json::parse(R"({"event":"cleanup://progress","payload":{"done":1}})"));
}

TEST(WebViewChannel, RefusesHostileAndMalformedMessagesWithoutFalling) {
  Fixture f;
  const AppContext ctx = build_app_context(f.table(), {}, {});
  TestChannel channel(ctx);
  const std::string own = "https://app.velundra.invalid/index.html";
  struct Case {
    std::string message;
    Channel::Outcome outcome;
  };
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const Case cases[] = {
      {"", Channel::Outcome::Dropped},
      {"not json", Channel::Outcome::Dropped},
      {"\"a text\"", Channel::Outcome::Dropped},
      {"[1,2,3]", Channel::Outcome::Dropped},
      {deep, Channel::Outcome::Dropped},
      {R"({"id":"7","name":"bootstrap"})", Channel::Outcome::Dropped},
      {R"({"id":0,"name":"bootstrap"})", Channel::Outcome::Dropped},
      {R"({"id":-3,"name":"bootstrap"})", Channel::Outcome::Dropped},
      {R"({"id":1,"id":2,"name":"bootstrap"})", Channel::Outcome::Dropped},
      {R"({"id":11})", Channel::Outcome::Rejected},
      {R"({"id":12,"name":42})", Channel::Outcome::Rejected},
      {R"({"id":13,"name":"plugin:window|close","args":{}})", Channel::Outcome::Handled},
      {R"({"id":14,"name":"plugin:event|listen","args":{"event":""}})", Channel::Outcome::Handled},
      {R"({"id":15,"name":"no_such_command","args":{}})", Channel::Outcome::Handled},
      {R"({"id":16,"name":"plugin:event|unlisten","args":{"event":"x","eventId":"1"}})", Channel::Outcome::Handled},
      {R"({"id":18,"name":"open_external","args":[)" + deep + "]}", Channel::Outcome::Dropped},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(channel.receive_from(own, c.message), c.outcome) << c.message.substr(0, 60);
  }
  // Every message that named a call got a rejection for its id, and nothing else came.
  const auto sent = channel.sent(6);
  ASSERT_EQ(sent.size(), 6u);
  std::map<uint64_t, json> byId;
  for (const auto& m : sent) {
    EXPECT_EQ(m["ok"], false) << m.dump();
    EXPECT_TRUE(m["text"].is_string()) << m.dump();
    byId[m["id"].get<uint64_t>()] = m;
  }
  EXPECT_EQ(byId.size(), 6u);
  EXPECT_EQ(byId[13]["text"], "plugin:window|close not allowed");
  EXPECT_EQ(byId[15]["text"], "Command no_such_command not found");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(channel.take_outbox().empty());
}

}  // namespace
}  // namespace velundra::webview
