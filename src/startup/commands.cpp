// The three startup commands: the scan, a change of one item and the restore of one item.
// Each runs its work as jobs on the blocking pool and awaits them.
#include <functional>
#include <memory>

#include "startup/commands.hpp"
#include "startup/change.hpp"
#include "startup/scan.hpp"
#include "software/owners.hpp"

namespace velundra::cmd {
namespace {

using startup::StartupItem;
using startup::StartupScan;

// The jobs are named before they are awaited: a temporary inside a co_await expression is
// not destroyed reliably by every compiler.
asio::awaitable<AppResult<StartupScan>> fresh_scan(const CommandContext& ctx) {
  std::function<AppResult<StartupScan>()> job = [state = ctx.state]() -> AppResult<StartupScan> {
    return startup::scan_startup_items(state->systemFolders, state->dataDir, program_map(*state));
  };
  co_return co_await run_blocking<StartupScan>(ctx.runtime(), "scan_failed", std::move(job));
}

json item_reply(StartupItem item, const std::string& dataDir, bool alreadyAsBefore = false) {
  uint64_t pending = 0;
  item.hasBackup = false;
  for (const auto& e : startup::load_startup_backups(dataDir)) {
    if (e.restoredAtMs) continue;
    ++pending;
    if (e.itemId == item.id) item.hasBackup = true;
  }
  json reply = json::object();
  reply["item"] = startup::startup_item_json(item);
  reply["backups"] = pending;
  // The item was found as it was before the change: nothing was changed.
  reply["alreadyAsBefore"] = alreadyAsBefore;
  if (alreadyAsBefore) reply["message"] = "这一项已经是原来的样子了，不用再改。";
  return reply;
}

}  // namespace

Task scan_startup(CommandContext ctx, Args) {
  auto scan = co_await fresh_scan(ctx);
  if (!scan.ok()) co_return fail(std::move(scan).error());
  co_return startup::startup_scan_json(*scan);
}

Task set_startup_state(CommandContext ctx, Args args) {
  auto scan = co_await fresh_scan(ctx);
  if (!scan.ok()) co_return fail(std::move(scan).error());
  const std::string dataDir = ctx.app().dataDir;
  auto already = std::make_shared<bool>(false);
  std::function<AppResult<StartupItem>()> job = [items = std::move(scan->items), dataDir, already,
                                                 itemId = args.text("itemId"), enable = args.flag("enable")] {
    return startup::change_startup_item(items, dataDir, itemId, enable, already.get());
  };
  auto changed = co_await run_blocking<StartupItem>(ctx.runtime(), "change_failed", std::move(job));
  if (!changed.ok()) co_return fail(std::move(changed).error());
  co_return item_reply(*changed, dataDir, *already);
}

Task restore_startup_item(CommandContext ctx, Args args) {
  const std::string dataDir = ctx.app().dataDir;
  auto already = std::make_shared<bool>(false);
  // The page switches an item listed from its backup on by its restore: the refusals then
  // speak of enabling, which is what the user asked for.
  const auto as = args.opt_flag("enable").value_or(false) ? startup::RestoreAs::Enable : startup::RestoreAs::Undo;
  std::function<AppResult<StartupItem>()> job = [dataDir, already, as, itemId = args.text("itemId")] {
    return startup::restore_startup_backup(dataDir, itemId, as, already.get());
  };
  auto restored = co_await run_blocking<StartupItem>(ctx.runtime(), "restore_failed", std::move(job));
  if (!restored.ok()) co_return fail(std::move(restored).error());
  co_return item_reply(*restored, dataDir, *already);
}

}  // namespace velundra::cmd
