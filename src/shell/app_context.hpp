// The application context: the program's identity, its one window, the security policy
// of the page, the grants of the page on the shell's own commands, and the embedded
// interface assets with their lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velundra {

// One asset compiled into the executable: a complete Brotli stream of its bytes, or the
// bytes themselves where the build has no Brotli decoder (Windows).
struct EmbeddedAsset {
  const char* path;  // "/index.html", "/assets/index-<hash>.js"
  const unsigned char* data;
  size_t storedBytes;
  size_t plainBytes;
  bool compressed = true;
};

// The static table of embedded assets, sorted by path.
struct AssetTable {
  const EmbeddedAsset* entries = nullptr;
  size_t count = 0;

  const EmbeddedAsset* find(std::string_view path) const;
};

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string text() const;
};
// "MAJOR.MINOR.PATCH" with plain decimal numbers; none for anything else.
std::optional<SemVer> parse_semver(std::string_view text);

struct Identity {
  std::string productName;
  SemVer version;
  std::string identifier;
  std::string packageName;
  std::string description;
  std::string publisher;
};

struct WindowConfig {
  std::string label;
  std::string page;
  std::string title;
  int width = 0;
  int height = 0;
  int minWidth = 0;
  int minHeight = 0;
  bool center = true;
  bool resizable = true;
  bool decorations = true;
  bool fileDropHandled = true;
};

struct SecurityPolicy {
  // Directives in order, with their sources.
  std::vector<std::pair<std::string, std::vector<std::string>>> directives;
  // Script hashes ("'sha256-…'") added to script-src of every HTML page, and per page.
  std::vector<std::string> globalScriptHashes;
  std::map<std::string, std::vector<std::string>> pageScriptHashes;
};

struct BuildSettings {
  std::string frontendDist;  // the built interface, relative to the manifest
  std::string devUrl;        // the development server of a development build
  std::vector<std::string> icons;
};

struct AppContext {
  Identity identity;
  WindowConfig window;
  SecurityPolicy policy;
  BuildSettings build;
  // The shell's own commands the page may call: only the event subscriptions.
  std::vector<std::string> grantedShellCommands;
  AssetTable assets;

  bool grants(std::string_view shellCommand) const;
};

// Builds the context from the embedded assets and the content-security hashes. Throws
// when a fixed value does not parse.
AppContext build_app_context(const AssetTable& assets, std::vector<std::string> globalScriptHashes,
                             std::map<std::string, std::vector<std::string>> pageScriptHashes);

// The Content-Security-Policy header of an HTML asset. `connectSources` are the origins
// of the shell's own command endpoint, when it has one the page must reach.
std::string csp_header(const AppContext& ctx, std::string_view assetPath,
                       const std::vector<std::string>& connectSources);

struct ServedAsset {
  std::string path;  // the table path that answered
  std::string mimeType;
  std::string body;  // decompressed
  std::optional<std::string> csp;  // for HTML assets
};

// The asset for a request path: the path itself, then with ".html", then followed by
// "/index.html", then the entry page. None only when the table has no entry page or a
// stream is damaged.
std::optional<ServedAsset> serve_asset(const AppContext& ctx, std::string_view requestPath,
                                       const std::vector<std::string>& connectSources = {});

// The MIME type by file extension.
std::string mime_type_for(std::string_view path);

}  // namespace velundra
