// The commands of the software manager.
#include <chrono>

#include "apps.hpp"
#include "commands.hpp"
#include "system_folders.hpp"

namespace velundra::cmd {

// Runs the inventory scan through run_blocking and replies with every entry as JSON, the count of
// hidden system entries, the scan time and the counts of usage records the inventory holds.
Task scan_software(CommandContext ctx, Args args) {
  const bool force = args.flag("force");
  const auto started = platform::clock().monotonic();
  auto state = ctx.state;
  // The job captures copies of the state handle and the force flag, so it reads nothing from ctx
  // or args while it runs.
  std::function<AppResult<SoftwareInventory>()> job = [state, force]() -> AppResult<SoftwareInventory> {
    return scan_software_cached(*state, force);
  };
  auto built = co_await run_blocking<SoftwareInventory>(ctx.runtime(), "scan_failed", std::move(job));
  // A failed scan ends the command with the scan's own error.
  if (!built.ok()) co_return fail(std::move(built).error());
  const SoftwareInventory& inv = *built;
  json apps = json::array();
  for (const auto& e : inv.entries) apps.push_back(software_entry_json(e));
  json reply = json::object();
  reply["apps"] = std::move(apps);
  reply["hiddenSystemCount"] = inv.hiddenSystemCount;
  reply["scannedAtMs"] = now_ms();
  // Measured on the monotonic clock, so a change of the wall clock during the scan cannot skew it.
  reply["elapsedMs"] = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(platform::clock().monotonic() - started).count());
  json sources = json::object();
  sources["userAssistRecords"] = inv.userAssistRecords;
  sources["prefetchEntries"] = inv.prefetchEntries;
  sources["observedEntries"] = inv.observedEntries;
  reply["usageSources"] = std::move(sources);
  co_return reply;
}

// Each of these commands answers not_available and ignores its arguments.
Task measure_software(CommandContext, Args) { co_return not_available(); }
Task software_leftovers(CommandContext, Args) { co_return not_available(); }
Task delete_leftovers(CommandContext, Args) { co_return not_available(); }
Reply uninstall_software(const CommandContext&, const Args&) { return not_available(); }

}  // namespace velundra::cmd
