#include "startup/change.hpp"

#include <algorithm>
#include <optional>

#include "app/runtime.hpp"
#include "app/system_folders.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/platform.hpp"
#include "startup/powershell.hpp"
#include "startup/scripts.hpp"

namespace velundra::startup {
namespace {

// What the backups of an item of the scope are, in the user's words, for the answer to
// their lock staying taken.
std::string_view startup_backups_in_words(std::string_view scope) {
  return is_machine_scope(scope) ? "本机的启动项备份" : "启动项备份";
}

// The scripts of one change: the change itself, its read-back and its roll-back, with the
// values they act on.
struct ChangePlan {
  const std::string* change = nullptr;
  const std::string* readBack = nullptr;
  const std::string* rollBack = nullptr;
  ScriptEnv env;
  // Whether the trimmed read-back output shows the target state.
  bool (*confirms)(const std::string& output, bool enable) = nullptr;
};

bool run_value_confirms(const std::string& out, bool enable) { return out == (enable ? "present" : "absent"); }

bool task_confirms(const std::string& out, bool enable) { return (ascii_lower(out) == "disabled") != enable; }

bool service_confirms(const std::string& out, bool enable) {
  return ascii_lower(out) == (enable ? "automatic" : "disabled");
}

std::optional<ChangePlan> plan_change(const StartupItem& item, bool enable) {
  ChangePlan plan;
  switch (item.source) {
    case StartupSource::RegistryRun: {
      const auto hive = run_key_hive(item.scope);
      if (!hive) return std::nullopt;
      plan.env = {{scripts::kHive, *hive},
                  {scripts::kValueName, item.name},
                  {scripts::kValueData, item.command},
                  {scripts::kValueKind, item.valueKind == RunValueKind::ExpandString ? "ExpandString" : "String"}};
      const std::string& set = scripts::set_run_value();
      const std::string& remove = scripts::remove_run_value();
      plan.change = enable ? &set : &remove;
      plan.readBack = &scripts::run_value_presence();
      // An item that was enabled gets its value back; otherwise the change is reversed.
      plan.rollBack = item.configuredState == "enabled" || !enable ? &set : &remove;
      plan.confirms = run_value_confirms;
      return plan;
    }
    case StartupSource::ScheduledTask: {
      const size_t slash = item.name.rfind('\\');
      const size_t split = slash == std::string::npos ? 0 : slash + 1;
      plan.env = {{scripts::kTaskPath, item.name.substr(0, split)}, {scripts::kTaskName, item.name.substr(split)}};
      plan.change = enable ? &scripts::enable_task() : &scripts::disable_task();
      plan.rollBack = enable ? &scripts::disable_task() : &scripts::enable_task();
      plan.readBack = &scripts::task_state();
      plan.confirms = task_confirms;
      return plan;
    }
    case StartupSource::Service:
      plan.env = {{scripts::kService, item.command}};
      plan.change = enable ? &scripts::enable_service() : &scripts::disable_service();
      plan.rollBack = enable ? &scripts::disable_service() : &scripts::enable_service();
      plan.readBack = &scripts::service_start_type();
      plan.confirms = service_confirms;
      return plan;
    default:
      return std::nullopt;
  }
}

Failure<AppError> not_controllable() { return err("not_controllable", "这一项本版只做展示，不能直接修改。"); }

bool user_is_admin() { return platform::shell().is_user_admin(); }

StartupItem with_state(const StartupItem& item, bool enable) {
  StartupItem done = item;
  done.configuredState = enable ? "enabled" : "disabled";
  return done;
}

// The program closed while the change ran: its PowerShell was ended, and nothing more is
// run to find out what it did. The record kept before the change says what was asked; the
// next scan reads the item as it is.
Failure<AppError> closed_during_change() {
  return err(kShellUnavailable,
             "程序正在关闭，这次修改没有等到结束：它可能已经改了，也可能没改。下次打开后请重新扫描看看这一项现在的状态。");
}

// A change ended at its time limit may have been made or not: what the machine holds now
// is read back and told as found.
AppResult<StartupItem> after_timed_out_change(const ChangePlan& plan, const StartupItem& item, bool enable) {
  auto readBack = run_powershell(*plan.readBack, plan.env);
  if (!readBack.ok()) {
    return err(kShellUnavailable,
               "PowerShell 在时限内没有完成修改，之后也没能读回这一项现在的状态：它可能已经改了，也可能没改。请重新扫描看看。");
  }
  if (plan.confirms(trim(*readBack), enable)) return with_state(item, enable);
  return err(kShellUnavailable, "PowerShell 在时限内没有完成修改。读回来看，这一项没有改成，还是修改前的设置。");
}

// Whether the machine is read back in the state the item had before the change: only then
// may the user read that it is as it was.
bool reads_as_before(const ChangePlan& plan, bool enable) {
  auto readBack = run_powershell(*plan.readBack, plan.env);
  return readBack.ok() && plan.confirms(trim(*readBack), !enable);
}

// The key that the id of a record of this source names, and that a restore acts on.
std::string restore_key(const BackupEntry& e) { return e.source == StartupSource::Service ? e.previous : e.name; }

// A record that a restore may act on: its id names exactly what the change would touch.
bool record_is_consistent(const BackupEntry& e) {
  const bool scopeFits =
      e.source == StartupSource::RegistryRun ? run_key_hive(e.scope).has_value() : e.scope == "machine";
  return scopeFits && e.itemId == startup_item_id(e.source, e.scope, restore_key(e));
}

// The refusals of a change whose records cannot be used, told as what is wrong: the
// machine's folder or records file. None for any other failure (a lock held by another
// program is answered busy by the caller, naming whose records it is).
std::optional<Failure<AppError>> store_refusal(const platform::OsError& e) {
  const std::string folder = winpath::parent(machine_backup_store().path);
  switch (e.code) {
    case kStoreFolderForeign:
      return err("admin_folder_foreign", "放本机启动项备份的文件夹“" + folder +
                                             "”是另一个账户建的，程序不用它，没有做任何修改。请让管理员删除这个文件夹后再试。");
    case kStoreFolderRights:
      return err("admin_folder_rights",
                 "放本机启动项备份的文件夹“" + folder +
                     "”属于管理员，但它的权限让普通用户也能改里面的文件，程序不用它，没有做任何修改。请让管理员删除这个文件夹"
                     "（或把它的权限改回只有管理员和 SYSTEM 能修改、不继承上级文件夹的权限）后再试。");
    case kStoreNotPlain:
      return err("admin_folder_not_plain",
                 "放本机启动项备份的文件夹“" + folder +
                     "”或其中的备份记录不是普通的文件夹和文件（是链接或别的东西），程序不用它，没有做任何修改。请让管理员"
                     "检查并删除它后再试。");
    case kStoreRecordsUntrusted:
      return err("records_untrusted", "本机启动项的备份记录文件“" + machine_backup_store().path +
                                          "”不是只有管理员能改的，程序不信任也不覆盖它，没有做任何修改。请让管理员检查"
                                          "这个文件（或把它删除）后再试。");
    default:
      return std::nullopt;
  }
}

}  // namespace

bool backup_is_restorable(const BackupEntry& e) {
  const bool restorable = e.source == StartupSource::RegistryRun || e.source == StartupSource::ScheduledTask ||
                          e.source == StartupSource::Service;
  return restorable && record_is_consistent(e);
}

AppResult<StartupItem> apply_startup_change(const StartupItem& item, bool enable) {
  auto plan = plan_change(item, enable);
  if (!plan) return not_controllable();
  bool timedOut = false;
  auto changed = run_powershell(*plan->change, plan->env, kPowerShellTimeout, &timedOut);
  if (!changed.ok()) {
    if (changed.error() == kAccessDenied) {
      return err("access_denied", "系统拒绝了这次修改（需要管理员权限）。没有做任何改变。");
    }
    if (stop_requested()) return closed_during_change();
    if (timedOut) return after_timed_out_change(*plan, item, enable);
    if (reads_as_before(*plan, enable)) {
      return fail(app_error_str(changed.error(), "修改没有生效，已经恢复成原来的样子。"));
    }
    return fail(app_error_str(changed.error(),
                              "修改没有生效，读回来也没能确认这一项还是原来的样子。请重新扫描看看它现在的状态。"));
  }
  auto readBack = run_powershell(*plan->readBack, plan->env);
  if (!readBack.ok() && stop_requested()) return closed_during_change();
  if (!readBack.ok() || !plan->confirms(trim(*readBack), enable)) {
    const bool rolledBack = run_powershell(*plan->rollBack, plan->env).ok() && reads_as_before(*plan, enable);
    if (!rolledBack && stop_requested()) return closed_during_change();
    if (rolledBack) return err("verify_failed", "改完读回来发现没生效，已经改回原样。");
    return err("verify_failed", "改完读回来发现没生效，改回原样也没能确认。请重新扫描看看这一项现在的状态。");
  }
  return with_state(item, enable);
}

AppResult<StartupItem> change_startup_item(const std::vector<StartupItem>& scanned, const std::string& dataDir,
                                           const std::string& itemId, bool enable, bool* alreadyAsBefore) {
  if (alreadyAsBefore) *alreadyAsBefore = false;
  const StartupItem* found = nullptr;
  for (const auto& item : scanned) {
    if (item.id == itemId) {
      found = &item;
      break;
    }
  }
  if (!found) return err("not_found", "这个启动项已经不存在了，请重新扫描。");
  if (found->controlCapability == "none") return not_controllable();
  // An item listed from its backup is switched back on by its record, as a restore does;
  // switching it off again has nothing left to change.
  if (found->fromBackup) {
    return enable ? restore_startup_backup(dataDir, itemId, RestoreAs::Enable, alreadyAsBefore)
                  : AppResult<StartupItem>(*found);
  }
  if (found->requiresAdmin && !user_is_admin()) {
    return err("admin_required", "这一项需要管理员权限。请用“以管理员身份重新打开Velundra”后再改。");
  }
  // Switching an item back to what its pending record had before is that record's undo,
  // whatever its kind: the record is marked restored, so a round trip off and on leaves
  // nothing to undo (and no undo that would switch it off again).
  const std::string target = enable ? "enabled" : "disabled";
  {
    const std::vector<BackupEntry> records = load_startup_backups(dataDir);
    const auto newest = std::find_if(records.rbegin(), records.rend(),
                                     [&](const BackupEntry& e) { return e.itemId == itemId && !e.restoredAtMs; });
    if (newest != records.rend() && newest->previousState == target && backup_is_restorable(*newest)) {
      return restore_startup_backup(dataDir, itemId, enable ? RestoreAs::Enable : RestoreAs::Undo, alreadyAsBefore);
    }
  }
  if (auto saved = record_startup_backup(dataDir, *found); !saved.ok()) {
    if (auto refused = store_refusal(saved.error())) return *refused;
    if (is_lock_timeout(saved.error())) return fail(data_file_busy(startup_backups_in_words(found->scope)));
    return err("backup_failed", "备份失败，未做任何修改：" + saved.error().text());
  }
  return apply_startup_change(*found, enable);
}

StartupItem item_from_backup(const BackupEntry& e) {
  StartupItem item;
  item.id = e.itemId;
  item.source = e.source;
  item.name = e.name;
  item.command = e.source == StartupSource::ScheduledTask ? e.name : e.previous;
  item.configuredState = e.previousState;
  item.runtimeState = "unknown";
  item.controlCapability = "disable";
  item.scope = e.scope;
  item.trust = "从修改前的备份恢复。";
  item.requiresAdmin = e.scope != "user";
  item.valueKind = e.valueKind.value_or(RunValueKind::String);
  return item;
}

namespace {

// The newest pending record of the item that the file may hold for it.
std::vector<BackupEntry>::reverse_iterator newest_pending(std::vector<BackupEntry>& entries, const BackupStore& store,
                                                          const std::string& itemId) {
  auto it = entries.rbegin();
  while (it != entries.rend() &&
         !(it->itemId == itemId && !it->restoredAtMs && is_machine_scope(it->scope) == store.machine)) {
    ++it;
  }
  return it;
}

// The refusals speak of what the user asked for: to undo a change, or to switch on an item
// listed from its backup.
Failure<AppError> no_backup(bool undo) {
  return err("no_backup", undo ? "没有找到可以撤销的记录。" : "没有找到这一项的备份记录，没法启用。");
}
Failure<AppError> not_undoable(bool undo) {
  return err("not_controllable", undo ? "这一项本版只做展示，不能撤销。" : "这一项本版只做展示，不能启用。");
}
Failure<AppError> undo_needs_admin(bool undo) {
  return err("admin_required",
             std::string(undo ? "撤销" : "启用") + "这一项需要管理员权限。请用“以管理员身份重新打开Velundra”后再试。");
}

// What a restore may be told as, and how the refusals of a record the machine no longer
// matches are worded for what the user asked.
Failure<AppError> changed_elsewhere(bool undo) {
  return err("changed_elsewhere", undo ? "这一项停用后被别的程序改成了别的样子，为了不覆盖它的修改，没有撤销。"
                                       : "这一项停用后被别的程序改成了别的样子，为了不覆盖它的修改，没有启用。");
}
Failure<AppError> not_read(bool undo) {
  return err("read_failed", undo ? "没能读出这一项现在的状态，没有撤销。请稍后再试。"
                                 : "没能读出这一项现在的状态，没有启用。请稍后再试。");
}

}  // namespace

ItemNow item_against_record(const BackupEntry& e, std::string* reading) {
  const StartupItem item = item_from_backup(e);
  const bool restoreTo = e.previousState == "enabled";
  if (e.source == StartupSource::RegistryRun) {
    // A Run value is what its name holds: present with the recorded command and kind is as
    // it was; present with another is another program's.
    const auto hive = run_key_hive(e.scope);
    if (!hive) return ItemNow::Unread;
    auto values = read_run_key_items(*hive, e.scope);
    if (!values.ok()) return ItemNow::Unread;
    const auto it = std::find_if(values->begin(), values->end(), [&](const StartupItem& v) { return v.id == e.itemId; });
    if (it == values->end()) return restoreTo ? ItemNow::AsChanged : ItemNow::AsBefore;
    if (!restoreTo) return ItemNow::AsChanged;
    const bool same = it->command == item.command && it->valueKind == item.valueKind;
    return same ? ItemNow::AsBefore : ItemNow::Elsewhere;
  }
  auto plan = plan_change(item, restoreTo);
  if (!plan) return ItemNow::Unread;
  auto readBack = run_powershell(*plan->readBack, plan->env);
  if (!readBack.ok()) return ItemNow::Unread;
  const std::string out = trim(*readBack);
  if (reading) *reading = out;
  if (plan->confirms(out, restoreTo)) return ItemNow::AsBefore;
  if (plan->confirms(out, !restoreTo)) return ItemNow::AsChanged;
  return ItemNow::Elsewhere;
}

AppResult<StartupItem> restore_startup_backup(const std::string& dataDir, const std::string& itemId, RestoreAs as,
                                              bool* alreadyAsBefore) {
  const bool undo = as == RestoreAs::Undo;
  if (alreadyAsBefore) *alreadyAsBefore = false;
  const BackupStore store = backup_store_for(dataDir, item_id_scope(itemId));
  if (store.machine && !user_is_admin()) {
    // The machine's file takes no lock from an unelevated copy: it only says what it would need.
    std::vector<BackupEntry> trusted = load_startup_backups(dataDir);
    auto it = newest_pending(trusted, store, itemId);
    if (it == trusted.rend()) return machine_records_hidden() ? undo_needs_admin(undo) : no_backup(undo);
    if (!backup_is_restorable(*it)) return not_undoable(undo);
    return undo_needs_admin(undo);
  }
  auto lock = lock_backup_store(store);
  if (!lock.ok()) {
    if (auto refused = store_refusal(lock.error())) return *refused;
    return fail(data_file_error(lock.error(), startup_backups_in_words(item_id_scope(itemId))));
  }
  // Records that cannot be read are not there to restore from; saying so beats saying that
  // there are none.
  auto loaded = load_backup_store_for_change(store);
  if (!loaded.ok()) {
    if (auto refused = store_refusal(loaded.error())) return *refused;
    return fail(app_error_from_io(loaded.error()));
  }
  std::vector<BackupEntry>& entries = *loaded;
  auto it = newest_pending(entries, store, itemId);
  if (it == entries.rend()) return no_backup(undo);
  if (!backup_is_restorable(*it)) return not_undoable(undo);
  const StartupItem item = item_from_backup(*it);
  if (item.requiresAdmin && !user_is_admin()) return undo_needs_admin(undo);
  const bool restoreTo = it->previousState == "enabled";
  switch (item_against_record(*it)) {
    case ItemNow::AsChanged:
      break;
    case ItemNow::AsBefore: {
      // Another program put it back as it was: there is nothing left to undo.
      it->restoredAtMs = now_ms();
      (void)save_backup_store(store, entries);
      if (alreadyAsBefore) *alreadyAsBefore = true;
      return with_state(item, restoreTo);
    }
    case ItemNow::Elsewhere:
      // What another program put there since is not overwritten; the record stays.
      return changed_elsewhere(undo);
    case ItemNow::Unread:
      return not_read(undo);
  }
  auto applied = apply_startup_change(item, restoreTo);
  if (!applied.ok()) return applied;
  it->restoredAtMs = now_ms();
  (void)save_backup_store(store, entries);
  return applied;
}

}  // namespace velundra::startup
