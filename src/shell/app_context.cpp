/*
 * Builds the fixed context of the app window: identity, window geometry, content-security policy,
 * build paths, granted shell commands and the table of embedded front-end files. It also serves
 * those files by request path. serve_asset maps a path to a table entry, decompresses it, picks a
 * MIME type and adds the CSP header for HTML pages. build_app_context must see an entry page, or
 * it throws.
 */
#include "shell/app_context.hpp"

#if __has_include(<brotli/decode.h>)
#include <brotli/decode.h>
// Brotli-compressed assets can be decoded only when this header is found at build time.
#define VELUNDRA_BROTLI_DECODER 1
#endif

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "app/host.hpp"

namespace velundra {

// Binary search: `entries` must be sorted ascending by path. lower_bound finds the first path not
// less than `path`, and the equality check rejects a near miss.
const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  const EmbeddedAsset* end = entries + count;
  const EmbeddedAsset* it =
      std::lower_bound(entries, end, path, [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  if (it != end && std::string_view(it->path) == path) return it;
  return nullptr;
}

std::string SemVer::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// Accepts exactly three dot-separated decimal numbers with no leading zeros and nothing after
// them. "1.2.3" parses; "01.2.3", "1.2" and "1.2.3-beta" do not. A part too large for uint64_t
// fails in from_chars.
std::optional<SemVer> parse_semver(std::string_view text) {
  uint64_t parts[3];
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    size_t end = pos;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == pos) return std::nullopt;
    if (end - pos > 1 && text[pos] == '0') return std::nullopt;
    auto r = std::from_chars(text.data() + pos, text.data() + end, parts[i]);
    if (r.ec != std::errc()) return std::nullopt;
    pos = end;
    if (i < 2) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
  }
  if (pos != text.size()) return std::nullopt;
  return SemVer{parts[0], parts[1], parts[2]};
}

// Exact string match against the list set in build_app_context.
bool AppContext::grants(std::string_view shellCommand) const {
  return std::find(grantedShellCommands.begin(), grantedShellCommands.end(), shellCommand) !=
         grantedShellCommands.end();
}

AppContext build_app_context(const AssetTable& assets, std::vector<std::string> globalScriptHashes,
                             std::map<std::string, std::vector<std::string>> pageScriptHashes) {
  AppContext ctx;
  auto version = parse_semver(VELUNDRA_VERSION);
  // A bad package version or an embedded table without "/index.html" ends startup with an
  // exception.
  if (!version) throw std::runtime_error("the package version does not parse: " VELUNDRA_VERSION);
  ctx.identity = Identity{"Velundra Cleaner", *version, kAppIdentifier, "velundra",
                          "VelundraAI清理软件 - C 盘急救与软件取舍助手", "Velundra"};

  ctx.window.label = "main";
  ctx.window.page = "index.html";
  ctx.window.title = "VelundraAI清理软件";
  ctx.window.width = 1440;
  ctx.window.height = 920;
  ctx.window.minWidth = 1080;
  ctx.window.minHeight = 720;

  ctx.policy.directives = {
      {"default-src", {"'self'"}},
      {"img-src", {"'self'", "data:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"script-src", {"'self'"}},
      {"connect-src", {"'self'"}},
  };
  ctx.policy.globalScriptHashes = std::move(globalScriptHashes);
  ctx.policy.pageScriptHashes = std::move(pageScriptHashes);

  ctx.build.frontendDist = "../dist";
  ctx.build.devUrl = "http://127.0.0.1:1420";
  ctx.build.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};

  ctx.grantedShellCommands = {"plugin:event|listen", "plugin:event|unlisten"};

  if (!assets.find("/index.html")) throw std::runtime_error("the embedded assets hold no entry page");
  ctx.assets = assets;
  return ctx;
}

// Each directive lists its base sources. script-src also gets the global hashes and then the
// hashes stored under this exact asset path. connect-src gets the caller's sources. Directives are
// joined by "; ". Example: script-src with 'self' and one global hash h gives "script-src 'self'
// h".
std::string csp_header(const AppContext& ctx, std::string_view assetPath,
                       const std::vector<std::string>& connectSources) {
  std::string out;
  for (const auto& [name, sources] : ctx.policy.directives) {
    std::vector<std::string> all = sources;
    if (name == "script-src") {
      all.insert(all.end(), ctx.policy.globalScriptHashes.begin(), ctx.policy.globalScriptHashes.end());
      auto page = ctx.policy.pageScriptHashes.find(std::string(assetPath));
      if (page != ctx.policy.pageScriptHashes.end()) all.insert(all.end(), page->second.begin(), page->second.end());
    } else if (name == "connect-src") {
      all.insert(all.end(), connectSources.begin(), connectSources.end());
    }
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : all) out += " " + s;
  }
  return out;
}

// The extension counts only when the last dot comes after the last slash, and it is lower-cased
// first. "/App.JS" gives text/javascript. "/a.b/file" and unknown extensions give
// application/octet-stream.
std::string mime_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const std::map<std::string, std::string> types = {
      {"html", "text/html"},      {"js", "text/javascript"}, {"mjs", "text/javascript"},
      {"css", "text/css"},        {"json", "application/json"}, {"svg", "image/svg+xml"},
      {"png", "image/png"},       {"ico", "image/x-icon"},      {"woff2", "font/woff2"},
  };
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

namespace {

// An uncompressed entry must have equal stored and plain sizes. A compressed one fails without the
// Brotli decoder. The output buffer is sized to plainBytes beforehand, and the decoded size must
// match it exactly.
std::optional<std::string> decompress(const EmbeddedAsset& a) {
  if (!a.compressed) {
    if (a.storedBytes != a.plainBytes) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(a.data), a.storedBytes);
  }
#ifndef VELUNDRA_BROTLI_DECODER
  return std::nullopt;
#else
  std::string out(a.plainBytes, '\0');
  size_t size = out.size();
  auto r = BrotliDecoderDecompress(a.storedBytes, a.data, &size, reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != a.plainBytes) return std::nullopt;
  return out;
#endif
}

}  // namespace

// The query and fragment are cut off, and a leading slash is ensured. The candidates are the path,
// the path plus ".html", the path plus "/index.html", then "/index.html". Example: "/settings?x=1"
// tries "/settings", "/settings.html" and "/settings/index.html", then falls back to the entry
// page. The CSP is keyed by the path actually found.
std::optional<ServedAsset> serve_asset(const AppContext& ctx, std::string_view requestPath,
                                       const std::vector<std::string>& connectSources) {
  std::string path(requestPath);
  if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
  if (path.empty()) path = "index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');

  const EmbeddedAsset* found = nullptr;
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
    if ((found = ctx.assets.find(candidate))) break;
  }
  if (!found) return std::nullopt;
  auto body = decompress(*found);
  if (!body) return std::nullopt;

  ServedAsset out;
  out.path = found->path;
  out.mimeType = mime_type_for(out.path);
  out.body = std::move(*body);
  if (out.mimeType == "text/html") out.csp = csp_header(ctx, out.path, connectSources);
  return out;
}

}  // namespace velundra
