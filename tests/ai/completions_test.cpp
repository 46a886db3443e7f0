// The chat-completions exchange against the fake endpoint, and the text rules around it.
#include <gtest/gtest.h>

#include "ai/completions.hpp"
#include "support/await.hpp"
#include "support/chat_endpoint.hpp"

namespace velundra {
namespace {

// Runs request_chat_completion to completion on the calling thread through test::run_awaitable.
// The defaults are one user message "你好", temperature 0.4 and 800 max tokens, the same values
// whose body RequestAddressesAndTemperatures pins down.
AiOutcome exchange(AsyncHttpClient& client, const AiCallConfig& config,
                   const std::vector<ChatRequestMessage>& messages = {{"user", "你好"}}, float temperature = 0.4f,
                   uint32_t maxTokens = 800) {
  return test::run_awaitable(request_chat_completion(client, config, messages, temperature, maxTokens));
}

class AiExchange : public ::testing::Test {
 protected:
  AiCallConfig config(const std::string& address, const std::string& key = "", uint64_t timeoutMs = 20000) {
    return AiCallConfig{fakes.endpoint(address), "m", key, timeoutMs};
  }
  test::ChatEndpoints fakes;
  // Members are initialised in declaration order, so fakes exists before this reference to its
  // local service is bound.
  test::ScriptedService& fake = fakes.local;
  // One client serves every exchange in a test; its User-Agent string is the one the first test
  // expects to see on the wire.
  AsyncHttpClient client{"Velundra/0.1.0"};
};

TEST_F(AiExchange, SendsTheExactRequestAndReadsTheFirstChoice) {
  fake.script({test::chat_answer("第一个回答")});
  AiCallConfig c = config("127.0.0.1", "sk-local");
  // The padded model name is not trimmed: the expected body below carries "  qwen  " with its
  // spaces.
  c.model = "  qwen  ";
  auto r = exchange(client, c, {{"system", "规则"}, {"user", "问\"题\"\n"}}, 0.2f, 512);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "第一个回答");
  json reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const json& q = reqs[0];
  EXPECT_EQ(q["method"], "POST");
  EXPECT_EQ(q["target"], "/v1/chat/completions");
  // The quotes and the newline in the user text arrive JSON-escaped. The float 0.2f is written as
  // 0.2, not as its widened binary value.
  EXPECT_EQ(q["body"],
            "{\"model\":\"  qwen  \",\"messages\":[{\"role\":\"system\",\"content\":\"规则\"},{\"role\":\"user\","
            "\"content\":\"问\\\"题\\\"\\n\"}],\"temperature\":0.2,\"max_tokens\":512}");
  EXPECT_EQ(test::ScriptedService::header(q, "Content-Type"), "application/json");
  EXPECT_EQ(test::ScriptedService::header(q, "User-Agent"), "Velundra/0.1.0");
  // A local endpoint never receives the key; nothing asks for a 100-continue.
  EXPECT_EQ(test::ScriptedService::header(q, "Authorization"), std::nullopt);
  EXPECT_EQ(test::ScriptedService::header(q, "Expect"), std::nullopt);
}

TEST_F(AiExchange, TheKeyGoesOnlyToARemoteEndpointAndOnlyWhenItIsSafe) {
  struct Case {
    std::string address;
    std::string key;
    std::optional<std::string> header;  // the Authorization sent; none for no header
    bool sent;
  };
  const std::vector<Case> cases = {
      {"127.0.0.2", "  sk-remote\u3000", "Bearer sk-remote", true},
      {"127.0.0.2", " \t ", std::nullopt, true},
      {"127.0.0.2", "", std::nullopt, true},
      {"127.0.0.1", "sk-remote", std::nullopt, true},
      {"127.0.0.2", "sk-1\r\nX-Injected: 1", std::nullopt, false},
      {"127.0.0.2", std::string("sk-\0x", 5), std::nullopt, false},
      {"127.0.0.2", "sk-\x7f", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto& svc = fakes.at(c.address);
    svc.clear_requests();
    svc.script({test::chat_answer("ok")});
    auto r = exchange(client, config(c.address, c.key));
    json reqs = svc.requests();
    // For a refused key the fake must have recorded nothing, which shows the check runs before
    // connecting.
    if (!c.sent) {
      ASSERT_FALSE(r.ok()) << c.key;
      EXPECT_EQ(r.error(), "ai_unreachable");
      EXPECT_EQ(reqs.size(), 0u) << c.key;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.key << " " << r.error();
    ASSERT_EQ(reqs.size(), 1u);
    // The Host header carries the fake's port next to the address.
    EXPECT_EQ(test::ScriptedService::header(reqs[0], "Host"), c.address + ":" + std::to_string(svc.port()));
    EXPECT_EQ(test::ScriptedService::header(reqs[0], "Authorization"), c.header) << c.key;
  }
}

TEST_F(AiExchange, EveryFailureHasItsOutcomeCode) {
  // huge is 1 MiB of 'x'. Sent with repeat 17 as a 200 body it becomes ai_bad_response. Sent with
  // repeat 40 under a 503 the status code is still what gets reported.
  const std::string huge(1 << 20, 'x');
  struct Case {
    const char* name;
    json reply;
    std::string code;
  };
  // Any HTTP status, a 302 included, maps to ai_http_<status>. A close before the head is
  // ai_closed. Every fault in the body is ai_bad_response: a truncated body, non-JSON, null
  // choices or content, a duplicate key, or trailing text after the object.
  const std::vector<Case> cases = {
      {"not found", {{"status", 404}, {"body", "{\"error\":\"no model\"}"}}, "ai_http_404"},
      {"unauthorized", {{"status", 401}, {"body", "denied"}}, "ai_http_401"},
      {"redirect", {{"status", 302}, {"headers", {{"Location", fakes.local.base_url() + "/other"}}}}, "ai_http_302"},
      {"server error", {{"status", 503}, {"body", huge}, {"repeat", 40}}, "ai_http_503"},
      {"closed before the head", {{"close", "beforeHead"}}, "ai_closed"},
      {"closed in the body", {{"content", "被截断的回答"}, {"close", "inBody"}}, "ai_bad_response"},
      {"not json", {{"body", "<html>hello</html>"}}, "ai_bad_response"},
      {"choices null", {{"body", "{\"choices\":null}"}}, "ai_bad_response"},
      {"content null", {{"content", nullptr}}, "ai_bad_response"},
      {"duplicate key", {{"body", "{\"choices\":[],\"choices\":[]}"}}, "ai_bad_response"},
      {"trailing text", {{"body", "{\"choices\":[]} x"}}, "ai_bad_response"},
      {"body over the limit", {{"body", huge}, {"repeat", 17}}, "ai_bad_response"},
  };
  // Clearing the requests each round makes the one-request check count only this case, which shows
  // a redirect is never followed.
  for (const auto& c : cases) {
    fakes.remote.clear_requests();
    fakes.remote.script({c.reply});
    auto r = exchange(client, config("127.0.0.2", "sk-x"));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.code) << c.name;
    // A redirect is not followed: one request only.
    EXPECT_EQ(fakes.remote.requests().size(), 1u) << c.name;
  }
}

TEST_F(AiExchange, EmptyRepliesReadAsEmptyText) {
  // A body with no first choice, no message or no content still succeeds, as empty text. Extra
  // members such as usage are ignored.
  for (const char* body : {"{}", "{\"choices\":[]}", "{\"choices\":[{\"message\":null}]}", "{\"choices\":[{}]}",
                           "{\"choices\":[{\"message\":{}}],\"usage\":{\"x\":[1]}}"}) {
    fake.script({{{"body", body}}});
    auto r = exchange(client, config("127.0.0.1"));
    ASSERT_TRUE(r.ok()) << body;
    EXPECT_EQ(*r, "") << body;
  }
}

TEST_F(AiExchange, AnEndpointThatCannotBeReachedIsUnreachable) {
  // A refused port, an unparsable URL and a non-http scheme all end the same way, as
  // ai_unreachable.
  for (const std::string& endpoint : {std::string("http://127.0.0.1:1/v1"), std::string("http://[not an address/v1"),
                                     std::string("ftp://127.0.0.1/v1")}) {
    auto r = exchange(client, AiCallConfig{endpoint, "m", "", 20000});
    ASSERT_FALSE(r.ok()) << endpoint;
    EXPECT_EQ(r.error(), "ai_unreachable") << endpoint;
  }
}

TEST_F(AiExchange, TheTimeLimitEndsASlowHeadOrASlowBody) {
  // A configured limit below 5 seconds is raised to 5 seconds.
  fakes.remote.script({{{"content", "迟到"}, {"stallBeforeHeadMs", 8000}}});
  // The 100 ms limit is raised to 5 s, so the 8 s stall before the head times out as ai_timeout.
  // The same stall inside the body reports ai_bad_response instead. The 300 ms stalls fit within
  // the limit.
  auto r = exchange(client, config("127.0.0.2", "k", 100));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "ai_timeout");
  fakes.remote.script({{{"content", "写到一半停了很久"}, {"stallInBodyMs", 8000}}});
  r = exchange(client, config("127.0.0.2", "k", 100));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "ai_bad_response");
  // A short delay within the limit is fine.
  fakes.remote.script({{{"content", "慢一点"}, {"stallBeforeHeadMs", 300}, {"stallInBodyMs", 300}}});
  r = exchange(client, config("127.0.0.2", "k", 100));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "慢一点");
}

TEST_F(AiExchange, ExchangesRunTogetherOnTheOneClient) {
  // The fake holds each request that arrives until test::release lets it go. That lets the test
  // see two requests in flight at the same moment.
  test::hold(fake, true);
  fake.script({}, test::chat_answer("同时"));
  // With a single pool thread, both requests can only be in flight together if neither exchange
  // blocks that thread while it waits.
  asio::thread_pool pool(1);
  const AiCallConfig c = config("127.0.0.1");
  const std::vector<ChatRequestMessage> msgs = {{"user", "x"}};
  auto a = test::start_on(pool, request_chat_completion(client, c, msgs, 0.4f, 800));
  auto b = test::start_on(pool, request_chat_completion(client, c, msgs, 0.4f, 800));
  // Both are in flight at once, on a pool of one thread.
  EXPECT_EQ(test::wait_arrived(fake, 2), 2);
  EXPECT_EQ(test::held(fake), 2);
  test::release(fake, 2);
  EXPECT_EQ(a.get()->value(), "同时");
  EXPECT_EQ(b.get()->value(), "同时");
}

TEST(AiText, RequestAddressesAndTemperatures) {
  // A missing scheme becomes https, and trailing slashes are dropped. A path that already ends in
  // /chat/completions is not extended. "/openai/completions" becomes
  // "/openai/v1/chat/completions", and a bare host gains "/v1/chat/completions".
  const std::vector<std::pair<std::string, std::string>> urls = {
      {"https://api.x.com/v1", "https://api.x.com/v1/chat/completions"},
      {"api.x.com/v1/chat/completions//", "https://api.x.com/v1/chat/completions"},
      {"https://api.x.com/openai/completions", "https://api.x.com/openai/v1/chat/completions"},
      {"http://localhost:11434", "http://localhost:11434/v1/chat/completions"},
  };
  for (const auto& [endpoint, url] : urls) EXPECT_EQ(completions_url(endpoint), url) << endpoint;
  EXPECT_EQ(chat_request_body("m", {}, 0.4f, 800), "{\"model\":\"m\",\"messages\":[],\"temperature\":0.4,\"max_tokens\":800}");
  EXPECT_EQ(chat_request_body("m", {}, 0.2f, 512), "{\"model\":\"m\",\"messages\":[],\"temperature\":0.2,\"max_tokens\":512}");
}

// take_chars counts UTF-8 code points. Each "字" is 3 bytes, so taking 4000 of them gives 12000
// bytes, and the emoji counts as one character. Asking for more characters than exist returns the
// whole input.
TEST(AiText, TakeAndCleanCountCharactersNotBytes) {
  std::string chinese;
  for (int i = 0; i < 5000; ++i) chinese += "字";
  EXPECT_EQ(take_chars(chinese, 4000).size(), 4000u * 3);
  EXPECT_EQ(take_chars("ab😀c", 3), "ab😀");
  EXPECT_EQ(take_chars("ab", 5), "ab");
  struct Case {
    std::string in;
    size_t n;
    std::string out;
  };
  // Cutting comes before trimming: "abcdef  ghij" cut to 8 characters is "abcdef  ", which trims
  // to "abcdef". A newline inside the text is kept.
  const std::vector<Case> cases = {
      {"  \"` 内容 `\"\u3000", 4000, "内容"},
      {"\"`' 内容 ' \"`", 4000, "内容 '"},
      {"\"\"''``", 4000, ""},
      {"   ", 4000, ""},
      {"`say \"hi\"`", 4000, "say \"hi"},
      {"abcdef  ghij", 8, "abcdef"},
      {"  a\nb  ", 4000, "a\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_chat_text(c.in, c.n), c.out) << c.in;
}

}  // namespace
}  // namespace velundra
