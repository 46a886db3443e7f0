// The cleanup commands: the rule list, the scan and the run.
#include "cleanup/commands.hpp"
#include "cleanup/rule_scan.hpp"
#include "cleanup/run.hpp"

#include <memory>

#include "base/winpath.hpp"
#include "software/owners.hpp"
#include "software/usage.hpp"

namespace velundra::cmd {
namespace {

// Whether a program of an executable runs now: a process of that name that runs from the
// install folder of a listed program (a copy of chrome.exe that a tool unpacked elsewhere
// is no browser of the user's), or whose path cannot be read. The map of programs is made
// only when such a process runs.
RunningPrograms programs_running(std::shared_ptr<AppState> state) {
  // One reading of the process list serves both questions.
  const std::vector<platform::RunningProcess> listed = platform::system().running_processes();
  auto processes = std::make_shared<RunningProcesses>(list_running_processes(listed));
  auto map = std::make_shared<std::shared_ptr<const ProgramMap>>();
  ProgramRunning running = [state = std::move(state), processes, map](const std::string& executable) {
    const std::string name = running_name(executable);
    if (processes->unlocated.count(name)) return true;
    for (const std::string& path : processes->paths) {
      if (running_name(winpath::file_name(path)) != name) continue;
      if (!*map) *map = program_map(*state);
      if ((*map)->in_install_folder(path)) return true;
    }
    return false;
  };
  return RunningPrograms(std::move(running), running_executables(listed));
}

}  // namespace

Reply cleanup_rules(const CommandContext& ctx, const Args&) {
  json out = json::array();
  for (const auto& rule : ctx.app().cleanupRules) {
    json o = json::object();
    o["id"] = rule.id;
    o["group"] = rule.group;
    o["risk"] = rule.risk;
    out.push_back(std::move(o));
  }
  return out;
}

// The jobs are named locals rather than temporaries of the awaiting expression: the
// compiler destroys such temporaries of a co_await twice.
Task scan_cleanup(CommandContext ctx, Args args) {
  const bool deep = args.opt_flag("deep").value_or(false);
  std::function<AppResult<CleanupScanReport>()> job = [state = ctx.state, deep]() -> AppResult<CleanupScanReport> {
    return scan_cleanup_task(state->cleanupRules, state->systemFolders, deep, programs_running(state));
  };
  AppResult<CleanupScanReport> report = co_await run_blocking(ctx.runtime(), "scan_failed", std::move(job));
  if (!report.ok()) co_return fail(std::move(report).error());
  co_return cleanup_scan_report_json(*report);
}

Task run_cleanup(CommandContext ctx, Args args) {
  std::vector<std::string> selectedIds = args.text_list("selectedIds");
  const bool dryRun = args.flag("dryRun");
  std::shared_ptr<AppState> state = ctx.state;
  // A selection that names no rule would run nothing: it is refused as an empty one is,
  // so that it never replaces the record of the last cleanup that did run.
  if (!selects_a_rule(state->cleanupRules, selectedIds)) {
    co_return err("nothing_selected", "还没有选中任何要清理的项目。");
  }
  if (!dryRun) mark_cleanup_started(state->settingsPath, now_ms());
  std::function<AppResult<CleanupRunReport>()> job = [state, shell = ctx.shell, ids = std::move(selectedIds),
                                                       dryRun]() -> AppResult<CleanupRunReport> {
    return run_cleanup_task(state->cleanupRules, state->systemFolders, ids, dryRun,
                            [shell](const CleanupProgress& p) { emit_cleanup_progress(*shell, p); },
                            programs_running(state));
  };
  AppResult<CleanupRunReport> report = co_await run_blocking(ctx.runtime(), "cleanup_failed", std::move(job));
  if (!report.ok()) co_return fail(std::move(report).error());
  if (!dryRun) mark_cleanup_finished(state->settingsPath, now_ms(), *report);
  co_return cleanup_run_report_json(*report);
}

}  // namespace velundra::cmd
