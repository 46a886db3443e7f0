// What kind of folder a path is by its names alone: a crash record, a graphics or web cache,
// a package manager's cache, temporary files, logs, or an application's own cache. The
// folder hints and the areas of the AI's path advice both go by these rows; whose a folder
// is, and whether it is the user's, they ask elsewhere (owners.hpp, system_folders.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velundra {

struct FolderKind {
  const char* kind;         // "崩溃记录", "显卡缓存", "网页缓存", "包管理器缓存", "临时文件", "日志", "应用数据缓存"
  const char* verdict;      // "可以删", or "确认后删" for an application's own cache
  const char* explanation;  // what the folder holds, in the user's words
};

// A folder the program's cleanup takes files from (a cleanup rule's root as its targets
// expand now) and how many days old they must be (none: whatever their age). Only such a
// folder is promised a cleaning.
struct CleanedPlace {
  std::string path;
  std::optional<uint32_t> minDays;
};
using CleanedPlaces = std::vector<CleanedPlace>;

// The kind of a folder by its lower-case name and its lower-case path text ("\" separated);
// none when no row names it. Temporary files go by names_temporary_files.
std::optional<FolderKind> folder_kind(std::string_view lowerName, std::string_view lowerPath);

}  // namespace velundra
