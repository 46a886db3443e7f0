// The cleanup of the system drive: the latest scan of the cleanup rules, the items ticked
// for the run, the live progress of a run and its outcome. It outlives the cleanup view,
// and the home view's one-button check-up drives the same store.
import { defineStore } from 'pinia';
import { api } from '../api.js';
import { useSessionStore } from './session.js';
import { useUiStore } from './ui.js';
import { formatBytes } from '../format.js';

const GROUP_ORDER = ['system', 'browser', 'recycle', 'developer'];
const ROLLBACK_IDS = ['deep.windows-old', 'deep.windows-upgrade-leftovers'];

const sumBytes = (items) => items.reduce((sum, i) => sum + (i.bytes > 0 ? i.bytes : 0), 0);
const messageOf = (e, fallback) => (e && typeof e.message === 'string' && e.message !== '' ? e.message : fallback);

// The items that are safe to tick without asking: default-selected, not empty, and not
// held by a program that runs now (a browser's caches while it is open).
export function defaultSelection(items) {
  return items.filter((i) => i.defaultSelected === true && i.bytes > 0 && i.appRunning !== true).map((i) => i.id);
}

// An item that found something: what it frees, or what its running program holds now.
const foundSomething = (i) => i.bytes > 0 || (i.appRunning === true && i.inUseBytes > 0);

// The main list: the basic items that found something, by group in a fixed order, the
// largest first within a group.
export function basicGroups(basicItems) {
  const groups = [];
  for (const group of GROUP_ORDER) {
    const items = basicItems
      .map((item, index) => ({ item, index }))
      .filter(({ item }) => item.group === group && foundSomething(item))
      .sort((a, b) => b.item.bytes - a.item.bytes || a.index - b.index)
      .map(({ item }) => item);
    if (items.length > 0) groups.push({ group, items, bytes: sumBytes(items) });
  }
  return groups;
}

// The share of the selected rules that are done. An event is sent when a selected rule is
// done, in item order, and, while a large one is under way (`inProgress`), with what it
// has freed so far: that rule counts by the share of its scanned size freed, so the bar
// moves inside one rule too.
export function progressPercent(items, selected, progress) {
  const chosen = items.filter((i) => selected.includes(i.id));
  if (chosen.length === 0) return 0;
  const at = progress ? chosen.findIndex((i) => i.id === progress.currentRuleId) : -1;
  let finished = at < 0 ? 0 : at + 1;
  if (at >= 0 && progress.inProgress === true) {
    const size = chosen[at].bytes > 0 ? chosen[at].bytes : 0;
    const freed = progress.ruleFreedBytes > 0 ? progress.ruleFreedBytes : 0;
    finished = at + (size > 0 ? Math.min(1, freed / size) : 0);
  }
  return Math.min(100, Math.round((finished / chosen.length) * 100));
}

// The item being cleaned now: the item an event names while it is under way; else the
// first selected item after the one the latest event names as done, the first selected
// item before any event, and the last one while the run closes.
export function currentItem(items, selected, progress) {
  const chosen = items.filter((i) => selected.includes(i.id));
  if (chosen.length === 0) return null;
  const at = progress ? chosen.findIndex((i) => i.id === progress.currentRuleId) : -1;
  if (at >= 0 && progress.inProgress === true) return chosen[at];
  return chosen[Math.min(at + 1, chosen.length - 1)];
}

// Failure codes of things the run refuses on purpose (the deletion guard's): no program
// holds them, and closing one would not let them go.
const REFUSAL_CODES = ['protected_root', 'protects_child', 'critical_file', 'reparse_point', 'outside_allowed_roots', 'empty_path', 'not_absolute'];
export const isRefusal = (code) => REFUSAL_CODES.includes(code);

export const isRollbackId = (id) => ROLLBACK_IDS.includes(id);

// Failures of a file that a program has open, or that it was denied: skipped, not refused.
const IN_USE_CODES = ['in_use', 'in_use_or_denied'];

// The toast of a finished run: a plain success only when nothing was left; otherwise a
// warning that says what was skipped (in use) and what could not go (everything else).
export function runToast(reply) {
  const freed = formatBytes(reply?.freedBytes ?? 0);
  const deleted = reply?.deletedFiles ?? 0;
  const failures = Array.isArray(reply?.failures) ? reply.failures : [];
  const failed = Math.max(Number(reply?.failedFiles) || 0, failures.length);
  if (failed === 0) return { kind: 'success', title: `清理完成，释放 ${freed}`, detail: `共删除 ${deleted} 个文件` };
  const inUse = failures.filter((f) => IN_USE_CODES.includes(f?.code)).length;
  const parts = [];
  if (inUse > 0) parts.push(`${inUse} 项被占用跳过`);
  if (failed - inUse > 0) parts.push(`${failed - inUse} 项没能删除`);
  return { kind: 'warning', title: `释放 ${freed}，${parts.join('，')}`, detail: `共删除 ${deleted} 个文件，跳过的项目列在清理结果里` };
}

// What the check-up says once the scan has ticked what is safe: what it found, else what
// is left for the user to confirm, else that nothing can be cleaned here; a drive that is
// tight is never called clean.
export function checkupToast(items, selected, volume) {
  const chosen = items.filter((i) => selected.includes(i.id));
  if (chosen.length > 0) {
    return { kind: 'success', title: `找到 ${formatBytes(sumBytes(chosen))} 可以安全清理`, detail: `已为你勾选 ${chosen.length} 项，确认后点“清理选中项”` };
  }
  const waiting = items.filter((i) => !selected.includes(i.id) && foundSomething(i));
  if (waiting.length > 0) {
    const bytes = sumBytes(waiting);
    const what = bytes > 0 ? formatBytes(bytes) : `${waiting.length} 项`;
    return { kind: 'info', title: `能自动清理的已经清完了，还有 ${what} 需要你确认`, detail: '这些项目没有默认勾选，看过说明再决定要不要清。' };
  }
  if (volume?.health === 'attention' || volume?.health === 'critical') {
    return {
      kind: 'warning',
      title: '没有找到可以清理的缓存',
      detail: 'C 盘空间还是偏紧：占地方的不是缓存，可以去“空间分析”或“大文件”看看是什么占了空间。',
    };
  }
  return { kind: 'info', title: '没有可以安全清理的内容', detail: '你的 C 盘已经很干净了' };
}

export const useCleanupStore = defineStore('cleanup', {
  state: () => ({
    phase: 'idle',
    scan: null,
    selected: [],
    progress: null,
    result: null,
    error: '',
    deepScanned: false,
    // The list shows the scan from before the latest run, until the rescan after it answers.
    stale: false,
  }),
  getters: {
    items: (s) => (s.scan && Array.isArray(s.scan.items) ? s.scan.items : []),
    selectedItems() {
      return this.items.filter((i) => this.selected.includes(i.id));
    },
    selectedBytes() {
      return sumBytes(this.selectedItems);
    },
    selectedCount: (s) => s.selected.length,
    basicItems() {
      return this.items.filter((i) => i.tier === 'basic');
    },
    deepItems() {
      return this.deepScanned ? this.items.filter((i) => i.tier === 'deep') : [];
    },
    deepTotalBytes() {
      return sumBytes(this.deepItems);
    },
    groups() {
      return basicGroups(this.basicItems);
    },
    running: (s) => s.phase === 'running',
    scanning: (s) => s.phase === 'scanning',
    progressPercent() {
      return this.progress ? progressPercent(this.items, this.selected, this.progress) : 0;
    },
    currentItem() {
      return currentItem(this.items, this.selected, this.progress);
    },
    // The deep section warns when a rollback item found something; the confirmation
    // dialog when one is ticked.
    deepRollbackWarning() {
      return this.deepItems.some((i) => isRollbackId(i.id) && i.bytes > 0);
    },
    selectionRollbackWarning: (s) => s.selected.some(isRollbackId),
    // The ticked items whose program runs now: the user is asked to close it first.
    selectedAppRunning() {
      return this.selectedItems.filter((i) => i.appRunning === true);
    },
  },
  actions: {
    // One cleanup job at a time: no scan while a run deletes, and no second scan.
    // The rescan after a run keeps the run's result on screen (`keepResult`).
    async startScan(deep = false, { keepResult = false } = {}) {
      if (this.phase === 'scanning' || this.phase === 'running') return;
      const session = useSessionStore();
      this.phase = 'scanning';
      this.error = '';
      if (!keepResult) this.result = null;
      this.deepScanned = deep === true;
      try {
        const reply = await api.scanCleanup(session.optionalToken(), deep === true);
        this.scan = reply;
        this.selected = defaultSelection(this.items);
        this.stale = false;
        this.phase = 'scanned';
      } catch (e) {
        this.fail(e, '扫描失败');
        this.phase = 'idle';
      }
    },
    toggle(id) {
      const i = this.selected.indexOf(id);
      if (i >= 0) this.selected.splice(i, 1);
      else this.selected.push(id);
    },
    selectDefaults() {
      if (this.scan) this.selected = defaultSelection(this.items);
    },
    selectAll() {
      if (this.scan) this.selected = this.items.filter((i) => i.bytes > 0).map((i) => i.id);
    },
    clearSelection() {
      this.selected = [];
    },
    // Runs the cleanup of the selection; resolves to the report, or to null when nothing ran.
    async run() {
      if (this.phase === 'running' || this.phase === 'scanning') return null;
      const ui = useUiStore();
      if (this.selected.length === 0) {
        ui.notify('info', '还没有选择要清理的内容');
        return null;
      }
      const session = useSessionStore();
      this.phase = 'running';
      this.progress = { currentRuleId: '', freedBytes: 0, deletedFiles: 0 };
      const stop = api.onCleanupProgress((payload) => {
        this.progress = payload;
      });
      let reply = null;
      try {
        reply = await api.runCleanup(session.optionalToken(), [...this.selected], false);
        this.result = reply;
        this.phase = 'done';
        const toast = runToast(reply);
        ui.notify(toast.kind, toast.title, toast.detail);
      } catch (e) {
        this.fail(e, '清理失败');
        this.phase = 'scanned';
      } finally {
        stop();
        this.progress = null;
        this.refreshVolume();
      }
      if (reply === null) return null;
      // What was deleted is gone: the sizes and ticks of the old scan no longer hold. The
      // same kind of scan runs again, and until it answers the list is marked stale and
      // offers no second run.
      this.stale = true;
      await this.startScan(this.deepScanned, { keepResult: true });
      return reply;
    },
    reset() {
      if (this.phase === 'running' || this.phase === 'scanning') return;
      this.phase = 'idle';
      this.scan = null;
      this.deepScanned = false;
      this.selected = [];
      this.result = null;
      this.error = '';
      this.stale = false;
    },
    fail(e, title) {
      const session = useSessionStore();
      if (session.handleAuthError(e)) return;
      this.error = messageOf(e, title);
      useUiStore().notify('error', title, this.error);
    },
    // A run frees space (also one that failed half-way): the drive figures follow.
    async refreshVolume() {
      try {
        const overview = await api.systemOverview();
        if (overview && 'primary' in overview) useSessionStore().applyVolume(overview.primary ?? null);
      } catch {
        // The sidebar keeps its figures until the next overview.
      }
    },
  },
});
