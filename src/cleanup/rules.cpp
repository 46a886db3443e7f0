/*
 * Builds the fixed table of cleanup rules from the user's system folders. Each rule is assembled
 * by the local helper rule() from an id, group, risk, tier, flag preset, optional depth limit,
 * target folders and a file filter. Chromium browsers share browser_profile_rule. After the table
 * is built, the programs that hold some rules' files open are attached by id. A stable sort by
 * group order then puts the rules in their final order, which find_cleanup_rule searches.
 */
#include "cleanup/rules.hpp"

#include <algorithm>

#include "base/winpath.hpp"

namespace velundra {
namespace {

using winpath::join;

// Lets call sites set only the flags they need through designated initializers; every flag left
// out stays false.
struct Flags {
  bool defaultSelected = false;
  bool requiresAdmin = false;
  bool needsAppClosed = false;
  bool isRecycleBin = false;
};

// Presets: kDefault is ticked for the user, kDefaultAdmin is ticked and needs admin, kAdmin needs
// admin but is not ticked, and kNone sets nothing.
constexpr Flags kDefault{.defaultSelected = true};
constexpr Flags kDefaultAdmin{.defaultSelected = true, .requiresAdmin = true};
constexpr Flags kAdmin{.requiresAdmin = true};
constexpr Flags kNone{};

// Copies every field into a fresh CleanupRule and moves in the targets and filter. The four text
// fields keep the given pointers, so they must outlive the rule; every caller here passes string
// literals.
CleanupRule rule(const char* id, const char* group, const char* risk, const char* tier, Flags flags,
                 std::optional<uint32_t> maxDepth, std::vector<CleanupTarget> targets, FileFilter filter) {
  CleanupRule r;
  r.id = id;
  r.group = group;
  r.risk = risk;
  r.tier = tier;
  r.defaultSelected = flags.defaultSelected;
  r.requiresAdmin = flags.requiresAdmin;
  r.needsAppClosed = flags.needsAppClosed;
  r.isRecycleBin = flags.isRecycleBin;
  r.maxDepth = maxDepth;
  r.targets = std::move(targets);
  r.filter = std::move(filter);
  return r;
}

// Gives one DirTarget per relative path joined to base, in the order given.
std::vector<CleanupTarget> dirs_under(const std::string& base, std::initializer_list<const char*> rels) {
  std::vector<CleanupTarget> out;
  for (const char* rel : rels) out.push_back(DirTarget{join(base, rel)});
  return out;
}

CleanupTarget dir(std::string path) { return DirTarget{std::move(path)}; }

// Empty names and prefixes with any set to true accept every child folder of base. Each child
// contributes those of the subpaths that exist as folders, for example Profiles\x.default\cache2.
CleanupTarget any_children(std::string base, std::vector<std::string> subpaths) {
  return ChildrenTarget{std::move(base), {}, {}, std::move(subpaths), true};
}

// The system drive text without trailing "\" followed by "\Windows.old": C: and C:\ alike
// give C:\Windows.old.
std::string windows_old(const std::string& systemDrive) {
  // Strips every trailing backslash, so "C:\\" becomes "C:". An empty drive text yields just
  // "\Windows.old".
  std::string drive = systemDrive;
  while (!drive.empty() && drive.back() == '\\') drive.pop_back();
  return drive + "\\Windows.old";
}

}  // namespace

// The result is a browser, safe, basic rule that is ticked by default, needs the app closed, has
// no depth limit and takes any file.
CleanupRule browser_profile_rule(const char* id, const std::string& userData,
                                 const std::vector<std::string>& userDataFolders) {
  std::vector<CleanupTarget> targets;
  for (const auto& f : userDataFolders) targets.push_back(DirTarget{join(userData, f)});
  // Accepts the profiles named Default, Guest Profile and System Profile, ignoring ASCII case. The
  // prefix also accepts numbered ones such as "Profile 3". Each accepted profile contributes only
  // those listed cache folders that exist.
  targets.push_back(ChildrenTarget{
      userData,
      {"Default", "Guest Profile", "System Profile"},
      {"Profile "},
      {"Cache", "Code Cache", "GPUCache", "DawnCache", "DawnGraphiteCache", "DawnWebGPUCache", "GrShaderCache",
       "GraphiteDawnCache", "Media Cache"},
      false});
  return rule(id, "browser", "safe", "basic", Flags{.defaultSelected = true, .needsAppClosed = true}, std::nullopt,
              std::move(targets), AnyFile{});
}

// Any group not named here, such as "developer", gets 3 and sorts after recycle.
int rule_group_order(const std::string& group) {
  if (group == "system") return 0;
  if (group == "browser") return 1;
  if (group == "recycle") return 2;
  return 3;
}

// none stands for no depth limit, so a rule given it walks its folders to any depth.
std::vector<CleanupRule> build_cleanup_rules(const SystemFolders& f) {
  const std::string& local = f.localAppData;
  const std::string& roaming = f.roamingAppData;
  const std::string& windows = f.windowsDir;
  const std::string& profile = f.userProfile;
  const auto none = std::nullopt;

  // Push order matters: the stable sort below keeps it within a group. Deep system rules therefore
  // follow the basic system rules, and deep developer rules follow the basic ones.
  std::vector<CleanupRule> rules;
  // The basic system rules.
  rules.push_back(rule("system.user-temp", "system", "safe", "basic", kDefault, none, {dir(join(local, "Temp"))},
                       OlderThanDays{3}));
  rules.push_back(rule("system.thumbnail-cache", "system", "safe", "basic", kDefault, none,
                       {dir(join(local, "Microsoft\\Windows\\Explorer"))}, NamePrefix{{"thumbcache_", "iconcache_"}}));
  rules.push_back(rule("system.crash-dumps", "system", "safe", "basic", kDefault, none, {dir(join(local, "CrashDumps"))},
                       AnyFile{}));
  rules.push_back(rule("system.error-reports", "system", "safe", "basic", kDefault, none,
                       dirs_under(local, {"Microsoft\\Windows\\WER\\ReportArchive", "Microsoft\\Windows\\WER\\ReportQueue",
                                          "Microsoft\\Windows\\WER\\Temp"}),
                       OlderThanDays{7}));
  rules.push_back(rule("system.shader-cache", "system", "safe", "basic", kDefault, none,
                       dirs_under(local, {"D3DSCache", "NVIDIA\\DXCache", "NVIDIA\\GLCache", "NVIDIA Corporation\\NV_Cache",
                                          "AMD\\DxCache", "AMD\\DxcCache", "AMD\\GLCache", "AMD\\VkCache",
                                          "Intel\\ShaderCache", "Intel\\D3DSCache"}),
                       AnyFile{}));
  // Ticked by default even though it needs admin rights.
  rules.push_back(rule("system.update-download", "system", "safe", "basic", kDefaultAdmin, none,
                       {dir(join(windows, "SoftwareDistribution\\Download"))}, AnyFile{}));
  // The only basic rule limited in depth, at 3 levels below Downloads. AllOf needs both parts: a
  // file must be older than 7 days and carry one of these extensions. No extra age is set inside
  // Extensions.
  rules.push_back(rule("system.stale-partial-downloads", "system", "caution", "basic", kNone, 3u,
                       {dir(join(profile, "Downloads"))},
                       AllOf{{OlderThanDays{7}, Extensions{{"crdownload", "download", "partial", "part"}, std::nullopt}}}));
  // Browsers.
  const std::string chrome = join(local, "Google\\Chrome\\User Data");
  // Chrome adds extensions_crx_cache to the seven user-data folders that Edge gets.
  rules.push_back(browser_profile_rule("browser.chrome-cache", chrome,
                                       {"ShaderCache", "GrShaderCache", "GraphiteDawnCache", "GPUPersistentCache",
                                        "DawnGraphiteCache", "DawnWebGPUCache", "component_crx_cache",
                                        "extensions_crx_cache"}));
  const std::string edge = join(local, "Microsoft\\Edge\\User Data");
  rules.push_back(browser_profile_rule("browser.edge-cache", edge,
                                       {"ShaderCache", "GrShaderCache", "GraphiteDawnCache", "GPUPersistentCache",
                                        "DawnGraphiteCache", "DawnWebGPUCache", "component_crx_cache"}));
  // Every Firefox profile under the local Profiles folder gives three cache folders. The roaming
  // profiles give only shader-cache.
  rules.push_back(rule("browser.firefox-cache", "browser", "safe", "basic",
                       Flags{.defaultSelected = true, .needsAppClosed = true}, none,
                       {any_children(join(local, "Mozilla\\Firefox\\Profiles"), {"cache2", "startupCache", "shader-cache"}),
                        any_children(join(roaming, "Mozilla\\Firefox\\Profiles"), {"shader-cache"})},
                       AnyFile{}));
  // Only the Default profile's cache folder of each browser is listed, as a fixed path.
  rules.push_back(rule("browser.domestic-cache", "browser", "safe", "basic",
                       Flags{.defaultSelected = true, .needsAppClosed = true}, none,
                       {dir(join(local, "360ChromeX\\Chrome\\User Data\\Default\\Cache")),
                        dir(join(local, "360Chrome\\Chrome\\User Data\\Default\\Cache")),
                        dir(join(local, "Tencent\\QQBrowser\\User Data\\Default\\Cache")),
                        dir(join(roaming, "360se6\\User Data\\Default\\Cache")),
                        dir(join(local, "SogouExplorer\\Webkit\\Cache"))},
                       AnyFile{}));
  // The basic developer rules.
  rules.push_back(rule("dev.npm-cache", "developer", "caution", "basic", kNone, none, {dir(join(local, "npm-cache"))},
                       AnyFile{}));
  // Like npm, each developer cache is one folder, marked caution, not ticked, and takes every
  // file.
  rules.push_back(rule("dev.pnpm-cache", "developer", "caution", "basic", kNone, none, {dir(join(local, "pnpm\\store"))},
                       AnyFile{}));
  rules.push_back(rule("dev.yarn-cache", "developer", "caution", "basic", kNone, none, {dir(join(local, "Yarn\\Cache"))},
                       AnyFile{}));
  rules.push_back(rule("dev.pip-cache", "developer", "caution", "basic", kNone, none, {dir(join(local, "pip\\Cache"))},
                       AnyFile{}));
  // The recycle bin. Emptying it makes permanent what the user was told could still be
  // restored, so it is never ticked for them and never called safe.
  rules.push_back(rule("recycle.bin", "recycle", "caution", "basic", Flags{.isRecycleBin = true}, none, {},
                       AnyFile{}));
  // The deep rules.
  rules.push_back(rule("deep.delivery-optimization", "system", "safe", "deep", kAdmin, none,
                       {dir(join(windows, "SoftwareDistribution\\DeliveryOptimization"))}, AnyFile{}));
  rules.push_back(rule("deep.windows-upgrade-leftovers", "system", "caution", "deep", kAdmin, none,
                       {dir(join(windows, "$WINDOWS.~BT"))}, AnyFile{}));
  // This folder is built from the system drive rather than the Windows folder.
  rules.push_back(rule("deep.windows-old", "system", "caution", "deep", kAdmin, none, {dir(windows_old(f.systemDrive))},
                       AnyFile{}));
  // The only deep system rule that needs no admin rights. It keeps dumps from the last 7 days.
  rules.push_back(rule("deep.memory-dumps", "system", "safe", "deep", kNone, none, {dir(join(windows, "Minidump"))},
                       OlderThanDays{7}));
  // Goes at most 4 levels deep and takes only log-type files older than 14 days.
  rules.push_back(rule("deep.windows-logs", "system", "caution", "deep", kAdmin, 4u, {dir(join(windows, "Logs"))},
                       AllOf{{Extensions{{"log", "etl", "evtx_old"}, std::nullopt}, OlderThanDays{14}}}));
  // Takes only files whose names begin with FontCache, so other files in that folder stay.
  rules.push_back(rule("deep.font-cache", "system", "safe", "deep", kAdmin, none,
                       {dir(join(windows, "ServiceProfiles\\LocalService\\FontCache"))}, NamePrefix{{"FontCache"}}));
  rules.push_back(rule("deep.nuget-cache", "developer", "caution", "deep", kNone, none,
                       {dir(join(profile, ".nuget\\packages"))}, AnyFile{}));
  rules.push_back(rule("deep.cargo-cache", "developer", "caution", "deep", kNone, none,
                       {dir(join(profile, ".cargo\\registry\\cache"))}, AnyFile{}));
  rules.push_back(rule("deep.gradle-cache", "developer", "caution", "deep", kNone, none,
                       {dir(join(profile, ".gradle\\caches"))}, AnyFile{}));
  rules.push_back(rule("deep.docker-cache", "developer", "caution", "deep", kNone, none,
                       {dir(join(local, "Docker\\wsl\\disk"))}, AnyFile{}));
  // Every child folder of roaming is tried with each of these subpaths. The depth limit of 2
  // counts from each resulting root, and files newer than 14 days stay.
  rules.push_back(rule("deep.electron-crash-dumps", "system", "safe", "deep", kNone, 2u,
                       {any_children(roaming, {"Crashpad\\reports", "crashpad\\reports", "Crash Reports", "CrashDumps"})},
                       OlderThanDays{14}));

  // The programs that hold a rule's files open while they run, each by its executable and
  // the folder its files lie in: the browsers their caches, Docker Desktop its disk image.
  const std::vector<std::pair<const char*, std::vector<RuleProgram>>> browsers = {
      {"browser.chrome-cache", {{"chrome.exe", join(local, "Google\\Chrome"), "Chrome"}}},
      {"browser.edge-cache", {{"msedge.exe", join(local, "Microsoft\\Edge"), "Edge"}}},
      {"browser.firefox-cache",
       {{"firefox.exe", join(local, "Mozilla\\Firefox"), "Firefox"},
        {"firefox.exe", join(roaming, "Mozilla\\Firefox"), "Firefox"}}},
      {"browser.domestic-cache",
       {{"360ChromeX.exe", join(local, "360ChromeX"), "360极速浏览器X"},
        {"360chrome.exe", join(local, "360Chrome"), "360极速浏览器"},
        {"QQBrowser.exe", join(local, "Tencent\\QQBrowser"), "QQ浏览器"},
        {"360se.exe", join(roaming, "360se6"), "360安全浏览器"},
        {"SogouExplorer.exe", join(local, "SogouExplorer"), "搜狗浏览器"}}},
      {"deep.docker-cache", {{"Docker Desktop.exe", join(local, "Docker"), "Docker Desktop"}}},
  };
  // Rules without a matching entry keep an empty programs list. With these ids unique, each rule
  // gets at most one list.
  for (auto& r : rules) {
    for (const auto& [id, programs] : browsers) {
      // string_view compares the id text, not the pointers.
      if (std::string_view(r.id) == id) r.programs = programs;
    }
  }

  // stable_sort keeps build order among equal groups. For example, deep.memory-dumps (system, 0)
  // ends up before browser.chrome-cache (1), and dev.npm-cache (3) ends up after recycle.bin (2).
  std::stable_sort(rules.begin(), rules.end(), [](const CleanupRule& a, const CleanupRule& b) {
    return rule_group_order(a.group) < rule_group_order(b.group);
  });
  return rules;
}

// A linear search that returns a pointer into rules. The pointer stays valid only while that
// vector is neither changed nor destroyed.
const CleanupRule* find_cleanup_rule(const std::vector<CleanupRule>& rules, const std::string& id) {
  for (const auto& r : rules) {
    // The std::string is compared with the C string by content.
    if (id == r.id) return &r;
  }
  return nullptr;
}

}  // namespace velundra
