/*
 * Classifies a folder by its lower-case own name and path text through rows tried in a fixed
 * order, returning the first matching row's kind, verdict and explanation, or none when no row
 * matches. Two rows share the package-cache text, and temporary files are decided by
 * names_temporary_files.
 */
#include "software/folder_kinds.hpp"

#include <algorithm>
#include <initializer_list>

#include "base/text.hpp"
#include "base/words.hpp"

namespace velundra {
namespace {

constexpr const char* kTemporaryFilesText = "程序运行时随手写下的中间文件。";
constexpr const char* kPackageCacheText = "下载过的依赖包存档。删掉后重新安装依赖时会重新下载，网速慢的话要多等一会儿。";

// True when `test` holds for any text in the list; an empty list gives false.
bool any_of_texts(std::initializer_list<const char*> texts, auto test) {
  return std::any_of(texts.begin(), texts.end(), test);
}

}  // namespace

// The first matching row wins: a folder named "cache" under "…\npm-cache\cache" matches the
// package-manager row before the generic cache row.
std::optional<FolderKind> folder_kind(std::string_view own, std::string_view path) {
  auto in_path = [&](const char* t) { return contains(path, t); };
  auto is_own = [&](const char* t) { return own == t; };
  if (any_of_texts({"crashpad", "crashdumps", "crash reports"}, [&](const char* t) { return contains(own, t); })) {
    return FolderKind{"崩溃记录", "可以删", "软件崩溃时写下的现场数据，只在报问题时有用。删掉不影响软件本身。"};
  }
  if (any_of_texts({"gpucache", "shadercache", "graphitedawncache", "grshadercache"}, in_path)) {
    return FolderKind{"显卡缓存", "可以删", "显卡为界面和游戏生成的编译缓存。删掉后第一次打开会稍慢，之后自动重建。"};
  }
  // These names must equal the folder's own name exactly, unlike the substring tests of the path
  // rows.
  if (any_of_texts({"cache2", "startupcache", "code cache"}, is_own)) {
    return FolderKind{"网页缓存", "可以删",
                      "浏览器存的网页脚本和图片。删掉不影响账号、书签和密码，只是下次打开网页慢一点。"};
  }
  if (any_of_texts({"npm-cache", "\\pnpm\\", "\\uv\\cache", "\\cargo\\registry", "\\nuget\\", "\\gradle\\caches"},
                   in_path) ||
      ends_with(path, "\\pip\\cache")) {
    return FolderKind{"包管理器缓存", "可以删", kPackageCacheText};
  }
  if (names_temporary_files(own, path)) {
    return FolderKind{"临时文件", "可以删", kTemporaryFilesText};
  }
  if (own == "logs" || contains(path, "\\logs\\")) {
    return FolderKind{"日志", "可以删", "软件写下的运行日志，只在排查问题时有用。"};
  }
  if (any_of_texts({"uv", "npm-cache", "pnpm-cache", "yarn-cache", "package cache"}, is_own)) {
    return FolderKind{"包管理器缓存", "可以删", kPackageCacheText};
  }
  // Only this last row asks for confirmation before deleting.
  if (any_of_texts({"cache", "caches", "cache_data"}, is_own) || ends_with(path, "\\cache")) {
    return FolderKind{"应用数据缓存", "确认后删", "软件为了加快速度存下来的本地副本。删掉后软件会自己重建，但首次启动会慢一些。"};
  }
  return std::nullopt;
}

}  // namespace velundra
