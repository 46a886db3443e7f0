// The fixed table of 27 cleanup rules: where each rule looks, which files count, how deep
// it goes and how it is presented. Built once at start-up from the system folders and
// read-only afterwards. What targets and filters mean on a live file system is the rule
// engine's business (rule_scan.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/system_folders.hpp"

namespace velundra {

// One folder.
struct DirTarget {
  std::string path;
};

// The accepted child folders of `base` (all with `any`; else those named one of `names`
// ignoring ASCII case, or whose lower-case name starts with a lower-cased prefix); each
// contributes each of `subpaths` joined to it that is a folder, or itself without subpaths.
struct ChildrenTarget {
  std::string base;
  std::vector<std::string> names;
  std::vector<std::string> prefixes;
  std::vector<std::string> subpaths;
  bool any = false;
};

using CleanupTarget = std::variant<DirTarget, ChildrenTarget>;

struct AnyFile {};
struct OlderThanDays {
  uint32_t days = 0;
};
struct NamePrefix {
  std::vector<std::string> prefixes;
};
struct Extensions {
  std::vector<std::string> extensions;  // without the dot
  std::optional<uint32_t> minDays;
};
struct AllOf;

using FileFilter = std::variant<AnyFile, OlderThanDays, NamePrefix, Extensions, AllOf>;

struct AllOf {
  std::vector<FileFilter> filters;
};

// A program whose files a rule cleans and that holds them open while it runs: the file
// name of its executable, the folder of its data that the rule's roots lie in, and its
// name as the user knows it.
struct RuleProgram {
  std::string executable;  // "chrome.exe"
  std::string dataFolder;
  std::string name;  // "Chrome"
};

struct CleanupRule {
  const char* id = "";
  const char* group = "";  // "system", "browser", "recycle" or "developer"
  const char* risk = "";   // "safe" or "caution"
  const char* tier = "";   // "basic" or "deep"
  bool defaultSelected = false;
  bool requiresAdmin = false;
  bool needsAppClosed = false;
  bool isRecycleBin = false;
  std::optional<uint32_t> maxDepth;  // deepest folder level below a root; none = unlimited
  std::vector<CleanupTarget> targets;
  FileFilter filter = AnyFile{};
  // The programs whose files it cleans and holds open while they run.
  std::vector<RuleProgram> programs = {};
};

// The 27 rules in table order (system, browser, recycle, developer; build order within).
std::vector<CleanupRule> build_cleanup_rules(const SystemFolders& folders);

// A Chromium browser's cache rule: one folder per given user-data folder, then the cache
// folders of every profile of the "User Data" folder.
CleanupRule browser_profile_rule(const char* id, const std::string& userData,
                                 const std::vector<std::string>& userDataFolders);

// 0 system, 1 browser, 2 recycle, 3 anything else.
int rule_group_order(const std::string& group);

// The first rule with this id (compared byte for byte); none when there is no such rule.
const CleanupRule* find_cleanup_rule(const std::vector<CleanupRule>& rules, const std::string& id);

}  // namespace velundra
