// What starts with Windows: the list of every source, switching an item off or on, and
// undoing a change. The scan lists what was switched off here from its backup record; a
// change made since the store was created also stays on the list, with its undo, when a
// later scan does not show it (its source could not be read that time).
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { api } from '../api.js';
import { useSessionStore } from './session.js';
import { useUiStore } from './ui.js';
import { errorMessage } from './cachedScanList.js';
import { nameText } from '../names.js';

// The name an item is shown by: its display name where it has one, with its hidden
// characters marked, as toasts take plain text.
export const shownName = (item) => nameText(item?.friendlyName || item?.name);

// The source groups of the list, in their order; items of other sources are not shown.
export const SOURCE_GROUPS = Object.freeze([
  { source: 'registryRun', title: '注册表启动项' },
  { source: 'scheduledTask', title: '计划任务' },
  { source: 'service', title: '系统服务' },
  { source: 'startupFolder', title: '启动文件夹' },
  { source: 'packagedStartupTask', title: '应用商店应用' },
]);

const lowerName = (item) => String(item?.name ?? '').toLowerCase();

// The scan's items with the changed items that it no longer lists, each put among the
// items of its source where its name sorts, as the scan sorts them.
export function mergeKept(scanItems, kept) {
  const listed = new Set(scanItems.map((i) => i.id));
  const out = scanItems.slice();
  for (const item of kept) {
    if (listed.has(item.id)) continue;
    let at = out.length;
    const same = out.map((o, i) => [o, i]).filter(([o]) => o.source === item.source);
    if (same.length > 0) {
      const after = same.find(([o]) => lowerName(o) > lowerName(item));
      at = after ? after[1] : same[same.length - 1][1] + 1;
    }
    out.splice(at, 0, item);
  }
  return out;
}

export const useStartupStore = defineStore('startup', () => {
  const scan = ref(null);
  const loading = ref(false);
  const busyIds = ref([]);
  const error = ref('');
  const backups = ref(0);
  // The items changed in this session that are not undone yet, by id, oldest change first.
  const changed = ref([]);
  const elevating = ref(false);

  let latestLoad = 0;

  const scanItems = computed(() => (Array.isArray(scan.value?.items) ? scan.value.items : []));
  const listedIds = computed(() => new Set(scanItems.value.map((i) => i.id)));
  const items = computed(() => mergeKept(scanItems.value, changed.value));
  const isAdmin = computed(() => scan.value?.isAdmin === true);
  const blockedByElevation = computed(() =>
    isAdmin.value ? [] : items.value.filter((i) => i.requiresAdmin === true && i.controlCapability !== 'none'),
  );

  const token = () => useSessionStore().optionalToken();
  const isBusy = (id) => busyIds.value.includes(id);
  const isChanged = (id) => changed.value.some((i) => i.id === id);
  // A changed item that the latest scan no longer lists: it can only be undone.
  const isGone = (id) => isChanged(id) && !listedIds.value.has(id);

  // Reloads are numbered: the reply of an older one never replaces a newer one's list.
  async function load() {
    const mine = ++latestLoad;
    loading.value = true;
    error.value = '';
    try {
      const reply = await api.scanStartup(token());
      if (mine === latestLoad) scan.value = reply;
    } catch (e) {
      if (mine === latestLoad) error.value = errorMessage(e, '读取启动项失败');
    } finally {
      if (mine === latestLoad) loading.value = false;
    }
  }

  function remember(item) {
    changed.value = changed.value.filter((i) => i.id !== item.id).concat([item]);
  }

  function forget(id) {
    changed.value = changed.value.filter((i) => i.id !== id);
  }

  // Runs one change or undo of an item; a second one of the same item while the first is
  // under way is refused before anything is sent.
  async function withBusy(id, work) {
    if (isBusy(id)) return false;
    busyIds.value = busyIds.value.concat([id]);
    try {
      return await work();
    } finally {
      busyIds.value = busyIds.value.filter((b) => b !== id);
    }
  }

  function setState(item, enable) {
    return withBusy(item.id, async () => {
      error.value = '';
      let reply;
      try {
        reply = await api.setStartupState(token(), item.id, enable);
      } catch (e) {
        error.value = errorMessage(e, '没有改动成功');
        useUiStore().notify('error', '没有改动成功', error.value);
        return false;
      }
      backups.value = Number(reply?.backups) || 0;
      remember(reply?.item ?? { ...item, configuredState: enable ? 'enabled' : 'disabled' });
      await load();
      useUiStore().notify('success', `${enable ? '已启用' : '已停用'}「${shownName(item)}」`);
      return true;
    });
  }

  // Puts an item back as its newest pending backup record has it; `failed` is the title of
  // the error toast, `done` gives the success toast.
  function restoreWith(itemId, failed, done, enable = false) {
    return withBusy(itemId, async () => {
      error.value = '';
      let reply;
      try {
        reply = await api.restoreStartupItem(token(), itemId, enable);
      } catch (e) {
        error.value = errorMessage(e, failed);
        useUiStore().notify('error', failed, error.value);
        return false;
      }
      backups.value = Number(reply?.backups) || 0;
      forget(itemId);
      await load();
      // Another program had put the item back already: nothing was changed, and the toast
      // says so.
      const already = reply?.alreadyAsBefore === true;
      useUiStore().notify('success', already ? '不用再改' : done(), already ? String(reply?.message ?? '') : undefined);
      return true;
    });
  }

  function restore(itemId) {
    return restoreWith(itemId, '还原失败', () => '已还原到修改前的状态');
  }

  // Switches on an item that the scan lists from its backup: its restore, which the back
  // end reads back before it answers (a restore that did not hold is a failure).
  function enableFromBackup(item) {
    return restoreWith(item.id, '没有改动成功', () => `已启用「${shownName(item)}」`, true);
  }

  // Starts one elevated copy of the program: busy from the first press on; a press while
  // a start is under way, or after one succeeded, sends nothing.
  async function restartElevated() {
    if (elevating.value) return false;
    elevating.value = true;
    try {
      await api.restartElevated();
      return true;
    } catch (e) {
      error.value = errorMessage(e, '无法以管理员身份重新打开');
      elevating.value = false;
      return false;
    }
  }

  return {
    scan,
    loading,
    busyIds,
    error,
    backups,
    changed,
    elevating,
    items,
    isAdmin,
    blockedByElevation,
    isBusy,
    isChanged,
    isGone,
    load,
    setState,
    restore,
    enableFromBackup,
    restartElevated,
  };
});
