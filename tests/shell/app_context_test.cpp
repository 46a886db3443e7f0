// The application context, the asset lookup over a Brotli table, and the context thread.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "shell/app_context.hpp"
#include "shell/context_thread.hpp"

namespace velundra {
namespace {

// Compresses at quality 5 with the default window in text mode. The buffer gets the encoder's
// worst-case bound plus 16 spare bytes. BrotliEncoderCompress takes size as the capacity and
// writes back the number of bytes produced, so the resize keeps only the stream. A failed compress
// is reported through EXPECT_TRUE without stopping the helper.
std::string brotli(const std::string& plain) {
  size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small table like the built page's, sorted by path.
struct Fixture {
  // These strings are declared before entries, so they are built first, and entries points
  // straight into their buffers. Any table taken from this fixture is valid only while the fixture
  // that built it is alive.
  std::string css = brotli("body{margin:0}");
  std::string html = brotli("<!doctype html><html lang=\"zh-CN\"></html>");
  std::string js = brotli("console.log('清理')");
  // Raw bytes that are not a Brotli stream, so lookup can be checked to refuse them.
  std::string damaged = "not brotli";
  std::vector<EmbeddedAsset> entries;
  Fixture() {
    // Returns a pointer into the string's own buffer; nothing is copied.
    auto at = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    // Entries are ordered by path: "/assets/…" sorts before "/index.html" because 'a' < 'i'. The
    // last field is the decoded length, for example 14 for "body{margin:0}".
    entries = {
        {"/assets/broken.js", at(damaged), damaged.size(), 40},
        {"/assets/index-abc.css", at(css), css.size(), 14},
        {"/assets/index-abc.js", at(js), js.size(), std::string("console.log('清理')").size()},
        {"/index.html", at(html), html.size(), std::string("<!doctype html><html lang=\"zh-CN\"></html>").size()},
    };
  }
  // A non-owning view over entries, so it shares their lifetime.
  AssetTable table() const { return AssetTable{entries.data(), entries.size()}; }
};

// The policy the entry page gets when there are no script hashes and no shell endpoints. Later
// tests show hashes appended to script-src and endpoints appended to connect-src.
const char* kPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
    "connect-src 'self'";

TEST(AppContext, HoldsTheIdentityAndTheWindow) {
  Fixture f;
  // The second argument lists hashes for every page, and the third maps a path to hashes for that
  // page only (see PolicyHeaderAddsHashesAndTheShellsEndpoints).
  AppContext ctx = build_app_context(f.table(), {}, {{"/index.html", {}}});
  EXPECT_EQ(ctx.identity.version.text(), "0.1.0");
  EXPECT_EQ(ctx.identity.identifier, "com.velundra.cleaner");
  EXPECT_EQ(ctx.identity.packageName, "velundra");
  EXPECT_EQ(ctx.identity.description, "VelundraAI清理软件 - C 盘急救与软件取舍助手");
  EXPECT_EQ(ctx.window.label, "main");
  EXPECT_EQ(ctx.window.page, "index.html");
  EXPECT_EQ(ctx.window.title, "VelundraAI清理软件");
  EXPECT_EQ(ctx.window.width, 1440);
  EXPECT_EQ(ctx.window.height, 920);
  EXPECT_EQ(ctx.window.minWidth, 1080);
  EXPECT_EQ(ctx.window.minHeight, 720);
  EXPECT_TRUE(ctx.window.center);
  // Only event listen and unlisten are granted; the window's close command is not.
  EXPECT_TRUE(ctx.grants("plugin:event|listen"));
  EXPECT_TRUE(ctx.grants("plugin:event|unlisten"));
  EXPECT_FALSE(ctx.grants("plugin:window|close"));
}

TEST(AppContext, RefusesATableWithoutEntryPage) {
  Fixture f;
  // A count of 3 cuts off the last sorted entry, /index.html, so the table has no entry page and
  // building must throw.
  AssetTable noEntry{f.entries.data(), 3};
  EXPECT_THROW(build_app_context(noEntry, {}, {}), std::runtime_error);
}

TEST(AssetLookup, EveryPathThatNamesNoAssetGetsTheEntryPage) {
  Fixture f;
  // The cases check that a leading slash is optional and a query string is dropped. Matching is
  // case-sensitive, and any path that names no asset, including one with "..", falls back to the
  // entry page.
  AppContext ctx = build_app_context(f.table(), {}, {});
  struct Case {
    const char* request;
    const char* served;
    const char* mime;
  };
  const Case cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
      {"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
      {"assets/index-abc.css", "/assets/index-abc.css", "text/css"},
      {"/assets/index-abc.css?v=1", "/assets/index-abc.css", "text/css"},
      {"/settings", "/index.html", "text/html"},
      {"/../../etc/passwd", "/index.html", "text/html"},
      {"/ASSETS/INDEX-ABC.JS", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto a = serve_asset(ctx, c.request);
    ASSERT_TRUE(a) << c.request;
    EXPECT_EQ(a->path, c.served) << c.request;
    EXPECT_EQ(a->mimeType, c.mime) << c.request;
    // Only HTML answers carry a policy.
    EXPECT_EQ(a->csp.has_value(), std::string(c.mime) == "text/html") << c.request;
  }
  // The body is the decoded text, not the stored Brotli bytes.
  EXPECT_EQ(serve_asset(ctx, "/assets/index-abc.js")->body, "console.log('清理')");
  // No hashes were given and there are no endpoints, so "/" gets the plain kPolicy.
  EXPECT_EQ(serve_asset(ctx, "/")->csp, kPolicy);
  // A damaged stream is never served as something else.
  EXPECT_FALSE(serve_asset(ctx, "/assets/broken.js"));
}

TEST(AssetLookup, PolicyHeaderAddsHashesAndTheShellsEndpoints) {
  Fixture f;
  // 'sha256-AAA=' applies to every page and 'sha256-BBB=' only to /index.html. In the header the
  // shared hash comes first, then the page's own.
  AppContext ctx = build_app_context(f.table(), {"'sha256-AAA='"}, {{"/index.html", {"'sha256-BBB='"}}});
  // The endpoints passed here are appended to connect-src, after 'self'.
  EXPECT_EQ(csp_header(ctx, "/index.html", {"http://127.0.0.1:9"}),
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'sha256-AAA=' 'sha256-BBB='; connect-src 'self' http://127.0.0.1:9");
  // A path missing from the per-page map gets only the shared hash, and with no endpoints
  // connect-src stays 'self'.
  EXPECT_EQ(csp_header(ctx, "/other.html", {}),
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'sha256-AAA='; connect-src 'self'");
}

TEST(AssetLookup, MimeTypes) {
  // The extension is matched case-insensitively. A dot in a directory name ("/a.b/c") is not an
  // extension.
  EXPECT_EQ(mime_type_for("/a/b.HTML"), "text/html");
  EXPECT_EQ(mime_type_for("/a.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_for("/a.b/c"), "application/octet-stream");
  EXPECT_EQ(mime_type_for("/noext"), "application/octet-stream");
}

TEST(SemVer, ParsesOnlyPlainVersions) {
  auto v = parse_semver("0.1.0");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 1u);
  EXPECT_EQ(v->patch, 0u);
  EXPECT_EQ(parse_semver("12.30.4")->text(), "12.30.4");
  // Rejected: missing or extra parts, a leading zero, non-digits, a prefix, trailing whitespace
  // and an empty part.
  for (const char* bad : {"", "0.1", "0.1.0.0", "01.1.0", "0.1.x", "v0.1.0", "0.1.0 ", "0..1"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

TEST(ContextThread, BuildsOnAThreadWithAnEightMebibyteStack) {
  Fixture f;
  size_t stack = 0;
  // The lambda runs on the new thread, so the stack size it records belongs to that thread. stack
  // and f are captured by reference and read after the call returns.
  auto ctx = build_context_on_thread([&] {
    stack = current_thread_stack_bytes();
    return build_app_context(f.table(), {}, {});
  });
  ASSERT_TRUE(ctx.ok());
  EXPECT_EQ(ctx->window.title, "VelundraAI清理软件");
  // Only a lower bound is checked, so a larger stack still passes.
  EXPECT_GE(stack, kContextStackBytes);
}

TEST(ContextThread, AFailingBuilderIsReportedForTheEntry) {
  // An exception from the builder comes back as an error of kind Builder, and its message is kept
  // in the text.
  auto ctx = build_context_on_thread([]() -> AppContext { throw std::runtime_error("broken table"); });
  ASSERT_FALSE(ctx.ok());
  EXPECT_EQ(ctx.error().kind, ContextFailure::Kind::Builder);
  EXPECT_EQ(ctx.error().text(), "failed to create the application context: broken table");
  // The text() prefix depends on the kind: Builder gets "failed to create the application context:
  // " and ThreadStart gets "unable to create thread with 8MiB stack: ".
  ContextFailure start{ContextFailure::Kind::ThreadStart, "Resource temporarily unavailable"};
  EXPECT_EQ(start.text(), "unable to create thread with 8MiB stack: Resource temporarily unavailable");
}

}  // namespace
}  // namespace velundra
