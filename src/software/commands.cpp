// The commands of the software manager.
#include <algorithm>
#include <chrono>
#include <set>

#include "software/commands.hpp"
#include "app/system_folders.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "software/inventory.hpp"
#include "software/leftovers.hpp"
#include "software/owners.hpp"
#include "software/uninstall.hpp"
#include "software/uninstalled.hpp"

namespace velundra::cmd {

Task scan_software(CommandContext ctx, Args args) {
  const bool force = args.flag("force");
  const auto started = platform::clock().monotonic();
  auto state = ctx.state;
  std::function<AppResult<SoftwareInventory>()> job = [state, force]() -> AppResult<SoftwareInventory> {
    return scan_software_cached(*state, force);
  };
  auto built = co_await run_blocking<SoftwareInventory>(ctx.runtime(), "scan_failed", std::move(job));
  if (!built.ok()) co_return fail(std::move(built).error());
  const SoftwareInventory& inv = *built;
  json apps = json::array();
  for (const auto& e : inv.entries) apps.push_back(software_entry_json(e));
  json reply = json::object();
  reply["apps"] = std::move(apps);
  reply["hiddenSystemCount"] = inv.hiddenSystemCount;
  reply["scannedAtMs"] = now_ms();
  reply["elapsedMs"] = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(platform::clock().monotonic() - started).count());
  json sources = json::object();
  sources["userAssistRecords"] = inv.userAssistRecords;
  sources["prefetchEntries"] = inv.prefetchEntries;
  sources["observedEntries"] = inv.observedEntries;
  reply["usageSources"] = std::move(sources);
  // The programs uninstalled within 30 days whose leftovers can still be looked for,
  // newest first.
  std::vector<UninstalledProgram> gone = load_uninstalled(ctx.app().dataDir, now_ms());
  std::erase_if(gone, [&](const UninstalledProgram& p) { return inventory_lists(inv, p); });
  std::stable_sort(gone.begin(), gone.end(), [](const auto& a, const auto& b) { return a.uninstalledAtMs > b.uninstalledAtMs; });
  json uninstalled = json::array();
  for (const auto& p : gone) uninstalled.push_back(uninstalled_json(p));
  reply["uninstalled"] = std::move(uninstalled);
  co_return reply;
}

Task measure_software(CommandContext ctx, Args args) {
  const std::string appId = args.text("appId");
  auto found = find_software(ctx.app(), appId);
  if (!found.ok()) co_return fail(std::move(found).error());
  const SoftwareEntry entry = std::move(found).value();
  json reply = json::object();
  reply["ok"] = true;
  reply["appId"] = appId;
  // Measured only when the map takes the install location for the program's own folder:
  // the user's folders, another account's, a data root, a vendor's folder or the system's
  // places are not the program's size.
  std::optional<std::string> folder;
  if (entry.installLocation) {
    const std::shared_ptr<const ProgramMap> map = program_map(ctx.app());
    const MappedProgram* mapped = map->find(appId);
    const std::string read = winpath::as_windows_reads(*entry.installLocation);
    if (mapped && std::any_of(mapped->installFolders.begin(), mapped->installFolders.end(),
                              [&](const std::string& f) { return winpath::same_path(f, read); })) {
      folder = read;
    }
  }
  if (folder) {
    std::function<AppResult<FolderSize>()> job = [path = *folder]() -> AppResult<FolderSize> {
      FolderSize size;
      folder_size_bounded(path, platform::clock().monotonic() + std::chrono::seconds(8), size, 0);
      return size;
    };
    auto measured = co_await run_blocking<FolderSize>(ctx.runtime(), "measure_failed", std::move(job));
    if (!measured.ok()) co_return fail(std::move(measured).error());
    reply["path"] = *entry.installLocation;
    reply["bytes"] = measured->bytes;
    reply["files"] = measured->files;
    reply["truncated"] = measured->truncated;
    reply["source"] = "measured";
    reply["code"] = nullptr;
    co_return reply;
  }
  reply["ok"] = entry.estimatedBytes.has_value();
  reply["path"] = nullptr;
  reply["bytes"] = entry.estimatedBytes.value_or(0);
  reply["files"] = nullptr;
  reply["truncated"] = false;
  reply["source"] = "registry";
  reply["code"] = entry.estimatedBytes ? json(nullptr) : json("size_unknown");
  co_return reply;
}

namespace {

// The installed or remembered program of the id in the map of whose folders are whose,
// as the leftover commands look for it.
AppResult<LeftoverQuery> find_leftover_query(AppState& app, const std::string& appId) {
  return leftover_query(program_map(app), appId);
}

void remember_shown_leftovers(AppState& app, const std::string& appId, ShownLeftovers shown) {
  std::lock_guard lock(app.softwareCache.mu);
  app.softwareCache.shownLeftovers[appId] = std::make_shared<const ShownLeftovers>(std::move(shown));
}

// The folders the program's last search of this run showed; null before any search.
std::shared_ptr<const ShownLeftovers> shown_leftovers_of(AppState& app, const std::string& appId) {
  std::lock_guard lock(app.softwareCache.mu);
  const auto it = app.softwareCache.shownLeftovers.find(appId);
  if (it != app.softwareCache.shownLeftovers.end()) return it->second;
  return nullptr;
}

}  // namespace

Task software_leftovers(CommandContext ctx, Args args) {
  const std::string appId = args.text("appId");
  auto lookup = find_leftover_query(ctx.app(), appId);
  if (!lookup.ok()) co_return fail(std::move(lookup).error());
  const SystemFolders folders = ctx.app().systemFolders;
  struct Found {
    std::vector<LeftoverCandidate> candidates;
    ShownLeftovers shown;
    std::vector<ClaimedLeftover> claimed;
    std::vector<UnofferedFolder> unoffered;
  };
  std::function<AppResult<Found>()> job = [folders, query = std::move(lookup).value()]() -> AppResult<Found> {
    Found f;
    f.candidates = find_leftovers(folders, query, &f.claimed, &f.unoffered);
    f.shown = shown_leftovers(f.candidates);
    return f;
  };
  auto result = co_await run_blocking<Found>(ctx.runtime(), "leftover_failed", std::move(job));
  if (!result.ok()) co_return fail(std::move(result).error());
  // What the user is shown now is what a delete of this program may take.
  remember_shown_leftovers(ctx.app(), appId, std::move(result->shown));
  const std::vector<LeftoverCandidate>& found = result->candidates;
  json candidates = json::array();
  for (const auto& c : found) candidates.push_back(leftover_candidate_json(c));
  // The folders its name names that are left to other programs, with whose they are.
  json claimed = json::array();
  for (const ClaimedLeftover& c : result->claimed) {
    json o = json::object();
    o["path"] = c.path;
    o["owner"] = lossy_utf8(c.owner);
    claimed.push_back(std::move(o));
  }
  // The folders named like it that were left out, with why.
  json unoffered = json::array();
  for (const UnofferedFolder& u : result->unoffered) unoffered.push_back(json{{"path", u.path}, {"reason", u.reason}});
  // A search that finds nothing forgets no remembered program: it may have missed its
  // folders, and the program keeps them from every other program's search for its 30 days.
  const bool leftToOthers = found.empty() && !result->claimed.empty();
  json reply = json::object();
  reply["ok"] = true;
  reply["appId"] = appId;
  reply["candidates"] = std::move(candidates);
  reply["claimed"] = std::move(claimed);
  reply["unoffered"] = std::move(unoffered);
  reply["code"] = leftToOthers ? json("claimed_by_others") : found.empty() ? json("no_leftovers") : json(nullptr);
  // Nothing found is said as what it is: no folder the search could tell as its own, which
  // is not the same as an uninstall that left nothing.
  reply["message"] = found.empty() ? json("没有找到能确定属于它的残留") : json(nullptr);
  co_return reply;
}

Task delete_leftovers(CommandContext ctx, Args args) {
  const std::string appId = args.text("appId");
  std::vector<std::string> paths = args.text_list("paths");
  if (paths.empty()) co_return fail(app_error("nothing_selected", "没有选中要删除的残留目录。"));
  // Only what this program's search offers now is deleted, so the program must still be
  // known, as for the search.
  auto lookup = find_leftover_query(ctx.app(), appId);
  if (!lookup.ok()) co_return fail(std::move(lookup).error());
  // A delete takes only what a search of this run showed; before any search (a command
  // line runs one command per process) there is nothing it may take.
  std::shared_ptr<const ShownLeftovers> shown = shown_leftovers_of(ctx.app(), appId);
  if (!shown) co_return fail(app_error("not_searched", "请先查找这个软件的残留，再删除。"));
  const SystemFolders folders = ctx.app().systemFolders;
  std::function<AppResult<std::vector<LeftoverDeleteResult>>()> job =
      [folders, query = std::move(lookup).value(), shown = std::move(shown),
       paths = std::move(paths)]() -> AppResult<std::vector<LeftoverDeleteResult>> {
    return delete_leftover_paths(folders, query, *shown, paths);
  };
  auto done = co_await run_blocking<std::vector<LeftoverDeleteResult>>(ctx.runtime(), "delete_failed", std::move(job));
  if (!done.ok()) co_return fail(std::move(done).error());
  json results = json::array();
  for (const auto& r : *done) results.push_back(leftover_delete_result_json(r));
  co_return json{{"results", std::move(results)}};
}

// Both change or may rebuild what the data folder keeps of the programs (the inventory is
// taken again when the cached one is too old), under locks that another program may hold:
// on the blocking pool, never on the main thread.
Task dismiss_uninstalled(CommandContext ctx, Args args) {
  std::function<Reply()> job = [state = ctx.state, appId = args.text("appId")]() -> Reply {
    if (auto forgotten = forget_uninstalled(state->dataDir, appId); !forgotten.ok()) {
      if (is_lock_timeout(forgotten.error())) return fail(data_file_busy("软件记录"));
      return err("dismiss_failed", "没能保存这项设置：" + forgotten.error().message);
    }
    // Dismissed, it claims its folders no more.
    forget_program_map(*state);
    return json{{"ok", true}};
  };
  co_return co_await run_blocking<json>(ctx.runtime(), "dismiss_failed", std::move(job));
}

Task uninstall_software(CommandContext ctx, Args args) {
  std::function<Reply()> job = [state = ctx.state, appId = args.text("appId")]() -> Reply {
    VL_TRY(SoftwareEntry entry, find_software(*state, appId));
    return launch_uninstaller(entry, state->systemFolders);
  };
  co_return co_await run_blocking<json>(ctx.runtime(), "uninstall_failed", std::move(job));
}

}  // namespace velundra::cmd
