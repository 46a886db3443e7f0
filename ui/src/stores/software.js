// The installed programs, their analyses and the actions on them (uninstall, leftovers,
// reveal). The store outlives the software view: the home view counts its programs and
// the panel stays open on the same program when the user comes back.
import { defineStore } from 'pinia';
import { computed, ref, watch } from 'vue';
import { api } from '../api.js';
import { useSessionStore } from './session.js';
import { useUiStore } from './ui.js';
import { aiFailureTitle, aiNoticeText } from '../aiNotice.js';
import { aiSkipText, formatBytes } from '../format.js';

const collator = new Intl.Collator('zh-CN');
const byName = (a, b) => collator.compare(a.name ?? '', b.name ?? '');
const lower = (v) => (typeof v === 'string' ? v.toLowerCase() : '');

// The kept entries of the list for a search text, in the chosen order, on a copy.
export function filterAndSort(apps, query, sort) {
  const q = lower((query ?? '').trim());
  const kept = q
    ? apps.filter((a) => lower(a.name).includes(q) || lower(a.publisher).includes(q) || lower(a.installLocation).includes(q))
    : apps.slice();
  if (sort === 'idle') {
    const idle = (a) => (typeof a.idleDays === 'number' ? a.idleDays : -1);
    kept.sort((a, b) => idle(b) - idle(a) || byName(a, b));
  } else if (sort === 'size') {
    const size = (a) => (typeof a.estimatedBytes === 'number' ? a.estimatedBytes : 0);
    kept.sort((a, b) => size(b) - size(a));
  } else if (sort === 'name') {
    kept.sort(byName);
  }
  return kept;
}

// The header's status line once the list is read, as pieces: the red part is marked.
export function usageSummary(apps) {
  const known = apps.filter((a) => typeof a.idleDays === 'number');
  if (known.length === 0) {
    return { none: true, pieces: [] };
  }
  const cold = known.filter((a) => a.idleDays >= 180).length;
  // The buckets are the rows' own words: "1 个月未用" up to "5 个月未用", then half a year on.
  const warm = known.filter((a) => a.idleDays >= 30 && a.idleDays < 180).length;
  const pieces = [{ text: `其中 ${known.length} 个能读到使用记录：` }];
  pieces.push(cold > 0 ? { text: `${cold} 个超过半年没打开`, red: true } : { text: '没有超过半年没打开的' });
  if (warm > 0) pieces.push({ text: `，${warm} 个一个月到半年没打开` });
  pieces.push({ text: '。列表默认把最久没用的排在前面。' });
  return { none: false, pieces };
}

// The one toast that reports a leftover deletion: the bytes the deletion freed (a folder
// only partly deleted counts what went of it, never what stays), how many folders were
// deleted, how many could not be deleted, and how many the user left unticked.
export function leftoverDeleteToast(results, unticked = 0) {
  const list = Array.isArray(results) ? results : [];
  const bytes = list.reduce((sum, r) => sum + (typeof r.bytes === 'number' ? r.bytes : 0), 0);
  const failed = list.filter((r) => r.ok === false || (typeof r.failed === 'number' && r.failed > 0)).length;
  const deleted = list.length - failed;
  const parts = [deleted > 0 ? `删除了 ${deleted} 个目录` : '没有删掉任何目录'];
  if (failed > 0) parts.push(`${failed} 个目录没能删除（被占用或受保护）`);
  if (unticked > 0) parts.push(`${unticked} 个没有勾选的目录留着没动`);
  return {
    kind: failed > 0 ? 'info' : 'success',
    title: `已清理残留 ${formatBytes(bytes)}`,
    detail: parts.join('；'),
  };
}

// AI-skip reasons that mean the user asked for the AI and did not get it for a reason
// they can fix, so they are told rather than shown a local answer that looks like an AI one.
const TOLD_SKIPS = new Set(['signin_required', 'not_configured']);

export const useSoftwareStore = defineStore('software', () => {
  const session = useSessionStore();
  const ui = useUiStore();

  const loading = ref(false);
  const scan = ref(null);
  const query = ref('');
  const sort = ref('idle');
  const analyzingId = ref(null);
  // Whether the analysis under way asked for the AI, which takes the model's time.
  const analyzingWithAi = ref(false);
  const activeAppId = ref(null);
  const analyses = ref({});
  const error = ref('');
  // Busy ids of the other calls, each cleared only by the call that set it.
  const leftoversId = ref(null);
  const deletingId = ref(null);
  const uninstallingId = ref(null);

  // System components stay out of the list: Windows manages them, and the view says how
  // many were left out (the scan's hiddenSystemCount).
  const apps = computed(() =>
    scan.value && Array.isArray(scan.value.apps) ? scan.value.apps.filter((a) => a.systemKind !== 'system') : [],
  );
  const visibleApps = computed(() => filterAndSort(apps.value, query.value, sort.value));
  // Programs uninstalled lately, which the list no longer has; their leftovers can still be
  // looked for. The back end forgets one once its search finds nothing or it is dismissed.
  const uninstalled = computed(() => {
    const listed = new Set(apps.value.map((a) => a.id));
    return scan.value && Array.isArray(scan.value.uninstalled) ? scan.value.uninstalled.filter((p) => !listed.has(p.id)) : [];
  });
  function dropUninstalled(appId) {
    if (!scan.value || !Array.isArray(scan.value.uninstalled)) return;
    scan.value = { ...scan.value, uninstalled: scan.value.uninstalled.filter((p) => p.id !== appId) };
  }
  const activeApp = computed(() => apps.value.find((a) => a.id === activeAppId.value) ?? null);
  // The panel's program when it has left the list for the recently uninstalled ones.
  const activeUninstalled = computed(() =>
    activeApp.value || activeAppId.value === null ? null : (uninstalled.value.find((p) => p.id === activeAppId.value) ?? null),
  );
  // The panel follows the inventory: a program that is neither listed nor recently
  // uninstalled (a scan no longer has it, its record was dismissed or its leftovers are
  // gone) closes the panel rather than leave it with an analysis and buttons of nothing.
  watch([activeApp, activeUninstalled], ([app, gone]) => {
    if (activeAppId.value !== null && scan.value && !app && !gone) activeAppId.value = null;
  });
  const activeAnalysis = computed(() =>
    activeAppId.value !== null && Object.prototype.hasOwnProperty.call(analyses.value, activeAppId.value)
      ? analyses.value[activeAppId.value]
      : null,
  );

  // Every call is numbered; a busy id belongs to the latest call that set it.
  let calls = 0;
  const owners = { analyzing: 0, leftovers: 0, deleting: 0, uninstalling: 0 };
  const storedCall = {};

  function begin(slot, target, id) {
    const call = ++calls;
    owners[slot] = call;
    target.value = id;
    return call;
  }
  function end(slot, target, call) {
    if (owners[slot] === call) target.value = null;
  }

  // A failed call: a lost login signs out silently, anything else is shown.
  function report(e, title) {
    if (session.handleAuthError(e)) return;
    ui.notify('error', title, e?.message ?? '');
  }

  async function load(force = false) {
    if (loading.value) return;
    loading.value = true;
    error.value = '';
    try {
      scan.value = await api.scanSoftware(session.optionalToken(), force);
    } catch (e) {
      if (!session.handleAuthError(e)) {
        error.value = e?.message ?? '';
        ui.notify('error', '读取软件列表失败', error.value);
      }
    } finally {
      loading.value = false;
    }
  }

  async function analyze(appId, useAi) {
    activeAppId.value = appId;
    const call = begin('analyzing', analyzingId, appId);
    analyzingWithAi.value = useAi === true;
    try {
      const reply = await api.analyzeSoftware(session.optionalToken(), appId, useAi);
      const analysis = reply?.analysis;
      if (!analysis) return;
      // A slower, older reply never replaces a newer analysis of the same program.
      if (!(storedCall[appId] > call)) {
        storedCall[appId] = call;
        analyses.value = { ...analyses.value, [appId]: analysis };
      }
      if (analysis.aiError) {
        ui.notify('info', aiFailureTitle(analysis.aiError), aiSkipText(analysis.aiError));
      } else if (useAi && TOLD_SKIPS.has(reply.aiSkipped)) {
        ui.notify('info', '这次没有用上 AI', aiNoticeText(reply.aiSkipped));
      }
    } catch (e) {
      report(e, '分析失败');
    } finally {
      end('analyzing', analyzingId, call);
      if (analyzingId.value === null) analyzingWithAi.value = false;
    }
  }

  function closeAnalysis() {
    activeAppId.value = null;
  }

  // The leftover folders of a program: {candidates, owners, unoffered, error}, error empty
  // on success; owners are the names of the other programs that use the folders its name
  // names and that were therefore left out; unoffered the other folders named like it that
  // the search left out, each {path, reason}.
  async function loadLeftovers(appId) {
    const call = begin('leftovers', leftoversId, appId);
    try {
      const reply = await api.softwareLeftovers(session.optionalToken(), appId);
      const found = Array.isArray(reply?.candidates) ? reply.candidates : [];
      const claimed = Array.isArray(reply?.claimed) ? reply.claimed : [];
      const owners = [...new Set(claimed.map((c) => c?.owner).filter((o) => typeof o === 'string' && o !== ''))];
      // An uninstalled program with nothing found stays: the back end remembers it for its
      // 30 days (its folders stay its own against other programs' searches) until the user
      // dismisses it.
      const unoffered = (Array.isArray(reply?.unoffered) ? reply.unoffered : []).filter(
        (u) => typeof u?.path === 'string' && typeof u?.reason === 'string',
      );
      return { candidates: found, owners: reply?.code === 'claimed_by_others' ? owners : [], unoffered, error: '' };
    } catch (e) {
      report(e, '读取残留失败');
      return { candidates: [], owners: [], unoffered: [], error: e?.message || '读取残留失败' };
    } finally {
      end('leftovers', leftoversId, call);
    }
  }

  async function uninstall(appId) {
    const call = begin('uninstalling', uninstallingId, appId);
    try {
      await api.uninstallSoftware(session.optionalToken(), appId);
      ui.notify('success', '已启动卸载程序', '请在弹出的窗口里完成卸载；完成后可回到此页清理残留');
      return true;
    } catch (e) {
      report(e, '无法启动卸载');
      return false;
    } finally {
      end('uninstalling', uninstallingId, call);
    }
  }

  // Deletes the ticked folders for good; one deletion at a time, a second press sends
  // nothing. `unticked` counts the folders shown and left unticked, which the toast names.
  // Returns the reply, or null when nothing was sent or the call failed.
  async function deleteLeftovers(appId, paths, unticked = 0) {
    if (deletingId.value !== null) return null;
    const call = begin('deleting', deletingId, appId);
    try {
      const reply = await api.deleteLeftovers(session.optionalToken(), appId, paths);
      const toast = leftoverDeleteToast(reply?.results, unticked);
      ui.notify(toast.kind, toast.title, toast.detail);
      await loadLeftovers(appId);
      return reply;
    } catch (e) {
      report(e, '清理残留失败');
      return null;
    } finally {
      end('deleting', deletingId, call);
    }
  }

  // "不再提示": the uninstalled program leaves the list for good. True when it did.
  async function dismissUninstalled(appId) {
    try {
      await api.dismissUninstalled(session.optionalToken(), appId);
      dropUninstalled(appId);
      return true;
    } catch (e) {
      report(e, '操作没有成功');
      return false;
    }
  }

  async function reveal(path) {
    try {
      await api.revealPath(session.optionalToken(), path);
    } catch (e) {
      report(e, '无法打开位置');
    }
  }

  return {
    loading,
    scan,
    query,
    sort,
    analyzingId,
    analyzingWithAi,
    activeAppId,
    analyses,
    error,
    leftoversId,
    deletingId,
    uninstallingId,
    apps,
    visibleApps,
    uninstalled,
    activeApp,
    activeUninstalled,
    activeAnalysis,
    load,
    analyze,
    closeAnalysis,
    loadLeftovers,
    uninstall,
    deleteLeftovers,
    dismissUninstalled,
    reveal,
  };
});
