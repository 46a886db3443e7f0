// The disk-analysis commands: the folder-size scan with its cancellation, and the
// large-file and duplicate scans with their filter and delete over a cached result.
#include "disk/commands.hpp"
#include "cleanup/rule_scan.hpp"
#include "disk/duplicates.hpp"
#include "disk/folder_sizes.hpp"
#include "disk/large_files.hpp"
#include "software/owners.hpp"

namespace velundra::cmd {

Task scan_disk_usage(CommandContext ctx, Args args) {
  AppState& app = ctx.app();
  const std::string path = args.opt_text("path").value_or(drive_root(app.systemFolders.systemDrive));
  const uint64_t scanId = app.diskUsageScanCounter.fetch_add(1) + 1;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(app.diskUsageJob.mu);
    app.diskUsageJob.cancel = flag;
  }
  ShellHost* shell = ctx.shell;
  std::function<AppResult<DiskUsageReport>()> job = [path, scanId, flag, shell, &app] {
    DiskUsageReport report = scan_disk_usage_folder(path, scanId, flag, shell);
    // Whose the hinted folders are, and what kind of place every entry is, by the map of
    // every listed program's folders; a stopped scan's entries are shown too, so they have
    // their areas as well.
    // Only the folders the cleanup takes files from are promised a cleaning.
    const std::shared_ptr<const ProgramMap> map = program_map(app);
    const CleanedPlaces cleaned = cleaned_places(app.cleanupRules);
    if (has_folder_hints(report)) name_folder_owners(report, *map, &cleaned);
    mark_entry_areas(report, app.systemFolders, map.get(), &cleaned);
    return AppResult<DiskUsageReport>(std::move(report));
  };
  auto report = co_await run_blocking<DiskUsageReport>(ctx.runtime(), "scan_failed", std::move(job));
  {
    std::lock_guard lock(app.diskUsageJob.mu);
    app.diskUsageJob.cancel.reset();
  }
  if (!report.ok()) co_return fail(std::move(report).error());
  co_return disk_usage_report_json(*report);
}

Reply cancel_disk_usage(const CommandContext& ctx, const Args&) {
  AppState& app = ctx.app();
  bool found = false;
  {
    std::lock_guard lock(app.diskUsageJob.mu);
    if (app.diskUsageJob.cancel) {
      app.diskUsageJob.cancel->store(true);
      found = true;
    }
  }
  return ok_reply_json(found);
}

Task scan_large_files(CommandContext ctx, Args args) {
  AppState& app = ctx.app();
  std::vector<std::string> roots = args.opt_text_list("roots").value_or(std::vector<std::string>{});
  if (roots.empty()) roots = default_duplicate_roots(app.systemFolders.systemDrive);
  std::function<AppResult<LargeFileScan>()> job = [roots, &app] {
    LargeFileScan scan = scan_large_files_task(roots);
    // Whose each file is and where it lies, for its advice: the map of programs and what
    // runs now.
    const std::shared_ptr<const ProgramMap> map = program_map(app);
    mark_large_file_places(scan, app.systemFolders, map.get(), platform::system().running_processes());
    return AppResult<LargeFileScan>(std::move(scan));
  };
  auto scan = co_await run_blocking<LargeFileScan>(ctx.runtime(), "scan_failed", std::move(job));
  if (!scan.ok()) co_return fail(std::move(scan).error());
  scan->roots = large_file_locations(app.systemFolders.systemDrive);
  json reply = select_large_files(*scan, 0, args.opt_count("minimumBytes").value_or(kLargeFileMinimum));
  const uint64_t scanId = app.scanCache.store(ScanKind::LargeFiles, std::move(scan).value());
  reply["scanId"] = scanId;
  co_return reply;
}

Reply filter_large_files(const CommandContext& ctx, const Args& args) {
  return filter_large_file_view(ctx.app(), args.count("scanId"), args.count("minimumBytes"));
}

Reply delete_large_files(const CommandContext& ctx, const Args& args) {
  return delete_large_file_selection(ctx.app(), args.count("scanId"), args.text_list("paths"));
}

Task scan_duplicates(CommandContext ctx, Args args) {
  AppState& app = ctx.app();
  const uint64_t minimum = args.opt_count("minimumBytes").value_or(kDuplicateDefaultMinimum);
  const std::vector<std::string> roots = default_duplicate_roots(app.systemFolders.systemDrive);
  std::function<AppResult<DuplicateScanResult>()> job = [roots, minimum, folders = app.systemFolders, &app] {
    DuplicateScanResult result = scan_duplicates_task(roots, minimum);
    // Whose a copy is: the map of every listed program's install folders.
    const std::shared_ptr<const ProgramMap> map = program_map(app);
    mark_copy_places(result, folders, program_folders(folders, map->all_install_folders()), map.get());
    return AppResult<DuplicateScanResult>(std::move(result));
  };
  auto result = co_await run_blocking<DuplicateScanResult>(ctx.runtime(), "scan_failed", std::move(job));
  if (!result.ok()) co_return fail(std::move(result).error());
  DuplicateScanReport report = limit_duplicate_groups(*result, 0, minimum);
  report.scanId = app.scanCache.store(ScanKind::Duplicates, std::move(result).value());
  co_return write_duplicate_report(report);
}

Reply filter_duplicates(const CommandContext& ctx, const Args& args) {
  return filter_duplicate_view(ctx.app(), args.count("scanId"), args.count("minimumBytes"));
}

Reply delete_duplicates(const CommandContext& ctx, const Args& args) {
  return delete_duplicate_files(ctx.app(), args.count("scanId"), args.text_list("paths"));
}

}  // namespace velundra::cmd
