// The four shell commands: the folders of interest, opening a web link, revealing a place
// in one of the user's own areas, and starting the program again as administrator.
#include "app/delete_guard.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "cleanup/rule_scan.hpp"
#include "platform/platform.hpp"
#include "system/commands.hpp"

namespace velundra {
namespace {

constexpr size_t kPathsRoots = 8;

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// ASCII characters that a URL never carries unescaped.
bool forbidden_ascii(char32_t cp) {
  switch (cp) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

// A web address the shell may be given: http or https (any letter case), a host, and
// nothing inside that is white space, a control character, a character a URL never
// carries unescaped, or a broken escape.
bool well_formed_web_address(const std::string& url) {
  if (!is_valid_utf8(url)) return false;
  const std::string lower = ascii_lower(url);
  size_t schemeEnd = 0;
  if (lower.starts_with("https://")) {
    schemeEnd = 8;
  } else if (lower.starts_with("http://")) {
    schemeEnd = 7;
  } else {
    return false;
  }
  for (char32_t cp : code_points(url)) {
    if (is_unicode_space(cp) || is_control(cp) || forbidden_ascii(cp)) return false;
  }
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] != '%') continue;
    if (i + 2 >= url.size() || !is_hex(url[i + 1]) || !is_hex(url[i + 2])) return false;
  }
  const size_t authorityEnd = url.find_first_of("/?#", schemeEnd);
  std::string authority = url.substr(schemeEnd, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - schemeEnd);
  if (const size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  std::string host = authority;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    host = authority.substr(0, close + 1);
    authority = authority.substr(close + 1);
    if (!authority.empty() && authority[0] != ':') return false;
  } else if (const size_t colon = authority.find(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    authority = authority.substr(colon);
  } else {
    authority.clear();
  }
  if (host.empty()) return false;
  // What is left of the authority is an optional ":port" of digits.
  for (size_t i = 1; i < authority.size(); ++i) {
    if (authority[i] < '0' || authority[i] > '9') return false;
  }
  return true;
}

bool has_control_character(const std::string& text) {
  for (char32_t cp : code_points(text)) {
    if (cp == 0 || is_control(cp)) return true;
  }
  return false;
}

// The allowed roots of reveal_path, in the order they are tested.
std::vector<std::string> reveal_roots(const SystemFolders& f) {
  return {f.localAppData, f.roamingAppData, f.programData, f.programFiles, f.programFilesX86, f.userProfile};
}

bool inside_reveal_roots(const SystemFolders& folders, const std::string& path) {
  for (const auto& root : reveal_roots(folders)) {
    if (!usable_root(root)) continue;
    if (winpath::is_strictly_inside(path, root) || winpath::same_path(path, root)) return true;
  }
  return false;
}

AppError outside_roots() { return app_error("outside_allowed_roots", "这个位置不在Velundra可以打开的范围里。"); }

}  // namespace

namespace cmd {

Reply paths(const CommandContext& ctx, const Args&) {
  const AppState& app = ctx.app();
  json temp = json::array();
  for (const auto& rule : app.cleanupRules) {
    if (temp.size() >= kPathsRoots) break;
    for (const auto& root : expand_rule_targets(rule.targets)) {
      if (temp.size() >= kPathsRoots) break;
      temp.push_back(lossy_utf8(root));
    }
  }
  json out = json::object();
  out["userData"] = lossy_utf8(app.dataDir);
  out["temp"] = std::move(temp);
  out["windowsDir"] = lossy_utf8(app.systemFolders.windowsDir);
  return out;
}

Reply open_external(const CommandContext&, const Args& args) {
  const std::string url = trim(args.text("url"));
  if (!well_formed_web_address(url)) return err("invalid_url", "只能打开网页链接。");
  return ok_reply_json(shell_execute(url, std::nullopt, false));
}

Reply reveal_path(const CommandContext& ctx, const Args& args) {
  const SystemFolders& folders = ctx.app().systemFolders;
  const std::string given = args.text("targetPath");
  if (given.empty() || has_control_character(given) || !winpath::is_absolute(given)) return fail(outside_roots());
  // The same normalised path is judged, read and opened.
  const std::string target = winpath::normalize_path(given);
  if (!inside_reveal_roots(folders, target)) return fail(outside_roots());
  auto info = platform::fs().stat(target, false);
  if (!info.ok()) return err("not_found", "这个位置已经不存在了。");
  // A file is shown by opening the folder that holds it, never by running it.
  const std::string open = info->is_dir() ? target : winpath::parent(target);
  if (!inside_reveal_roots(folders, open)) return fail(outside_roots());
  if (!shell_execute(open, std::nullopt, false)) return err("launch_failed", "无法打开这个位置。");
  return ok_reply_json(true);
}

Reply restart_elevated(const CommandContext&, const Args&) {
  auto exe = platform::system().executable_path();
  if (!exe.ok()) return fail(app_error_str("no_exe", exe.error().text()));
  if (!shell_execute(*exe, std::nullopt, true)) {
    return err("elevation_refused", "你取消了管理员授权，启动项还是只能改当前用户的部分。");
  }
  return ok_reply_json(true);
}

}  // namespace cmd
}  // namespace velundra
