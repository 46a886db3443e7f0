// The list of a cached disk scan, as the large-file and duplicate stores share it: one
// scan, then only re-sliced by a size floor over the cached result; a selection of paths
// that goes to the recycle bin over the same cached scan.
import { computed, ref } from 'vue';
import { useSessionStore } from './session.js';

// The back end handles at most this many paths per call and passes over the rest, so a
// longer selection goes out in batches over the same cached scan.
export const DELETE_BATCH = 500;
export const EXPIRED_MESSAGE = '上次扫描已过期，请重新扫描。';

export const errorMessage = (error, fallback) =>
  error && typeof error.message === 'string' && error.message !== '' ? error.message : fallback;

// Sends the paths batch by batch, one call at a time, and stops at the first batch that
// fails. Resolves {results, rescan, handled, error}: the per-file results of the batches
// that answered, the rescan of the last of them (null when none did), the paths those
// batches carried, and the failed batch's error (null when every batch answered).
export async function recycleInBatches(send, paths) {
  const results = [];
  let rescan = null;
  for (let i = 0; i < paths.length; i += DELETE_BATCH) {
    let reply;
    try {
      reply = await send(paths.slice(i, i + DELETE_BATCH));
    } catch (error) {
      return { results, rescan, handled: paths.slice(0, i), error };
    }
    if (Array.isArray(reply?.results)) results.push(...reply.results);
    if (reply?.rescan) rescan = reply.rescan;
  }
  return { results, rescan, handled: paths, error: null };
}

// Numbers requests; only the newest one counts.
function counter() {
  let latest = 0;
  return { next: () => ++latest, isLatest: (n) => n === latest };
}

// commands: {scan(token, floor), filter(token, scanId, floor), remove(token, scanId, paths)};
// selectable(view): the paths that may be ticked, in list order.
export function useCachedScanList({ commands, selectable, initialFloor }) {
  const view = ref(null);
  const scanning = ref(false);
  const filtering = ref(false);
  const deleting = ref(false);
  const error = ref('');
  const floor = ref(initialFloor);
  const lastResults = ref([]);
  const selected = ref([]);

  // Every scan, floor change and delete numbers its request; a reply that a newer request
  // has overtaken no longer replaces the list, and its failure is not shown.
  const requests = counter();
  const scans = counter();
  let filtersUnderWay = 0;

  const selectablePaths = computed(() => (view.value ? selectable(view.value) : []));
  const token = () => useSessionStore().optionalToken();

  function keepSelectable() {
    const allowed = new Set(selectablePaths.value);
    selected.value = selected.value.filter((p) => allowed.has(p));
  }

  // The list follows the chosen floor: a list at another one (a scan begun before the
  // floor changed, or a delete's rescan at the scan's own floor) is sliced again.
  async function followFloor(request) {
    if (requests.isLatest(request) && view.value && view.value.minimumBytes !== floor.value) {
      await applyFloor(floor.value);
    }
  }

  async function scan(scanFailed) {
    const request = requests.next();
    const mine = scans.next();
    scanning.value = true;
    error.value = '';
    selected.value = [];
    lastResults.value = [];
    try {
      const reply = await commands.scan(token(), floor.value);
      if (requests.isLatest(request)) view.value = reply;
    } catch (e) {
      if (requests.isLatest(request)) error.value = errorMessage(e, scanFailed);
    } finally {
      if (scans.isLatest(mine)) scanning.value = false;
    }
    await followFloor(request);
  }

  async function applyFloor(bytes) {
    floor.value = bytes;
    // Without a list, or while a scan is under way, the floor is only recorded: the scan's
    // reply is sliced to it when it comes.
    if (!view.value || scanning.value) return;
    const request = requests.next();
    filtersUnderWay += 1;
    filtering.value = true;
    try {
      const reply = await commands.filter(token(), view.value.scanId, bytes);
      if (requests.isLatest(request)) {
        view.value = reply;
        keepSelectable();
      }
    } catch (e) {
      if (requests.isLatest(request)) {
        error.value = e?.code === 'scan_expired' ? EXPIRED_MESSAGE : errorMessage(e, '筛选失败');
      }
    } finally {
      filtersUnderWay -= 1;
      filtering.value = filtersUnderWay > 0;
    }
  }

  function toggle(path) {
    const i = selected.value.indexOf(path);
    if (i >= 0) selected.value.splice(i, 1);
    else selected.value.push(path);
  }

  function selectAll() {
    selected.value = selectablePaths.value.slice();
  }

  function clearSelection() {
    selected.value = [];
  }

  // What a delete leaves: the results and the rescan of the batches that answered, the
  // selection without the paths they carried (ticks made meanwhile stay), and the error
  // line of a batch that failed.
  function settleDelete(outcome, request) {
    if (outcome.handled.length > 0) {
      lastResults.value = outcome.results;
      const handled = new Set(outcome.handled);
      selected.value = selected.value.filter((p) => !handled.has(p));
      if (outcome.rescan && requests.isLatest(request)) {
        view.value = outcome.rescan;
        keepSelectable();
      }
    }
    if (outcome.error) error.value = errorMessage(outcome.error, '删除失败');
  }

  // Resolves the number of files moved to the recycle bin. The previous delete's results
  // are gone as soon as this one starts, and a press while a delete is under way sends
  // nothing.
  async function deleteSelected() {
    if (!view.value || selected.value.length === 0 || deleting.value) return 0;
    const request = requests.next();
    const scanId = view.value.scanId;
    const paths = selected.value.slice();
    deleting.value = true;
    error.value = '';
    lastResults.value = [];
    try {
      const outcome = await recycleInBatches((batch) => commands.remove(token(), scanId, batch), paths);
      settleDelete(outcome, request);
      return outcome.results.filter((r) => r && r.ok === true).length;
    } finally {
      deleting.value = false;
      await followFloor(request);
    }
  }

  return {
    view,
    scanning,
    filtering,
    deleting,
    error,
    floor,
    lastResults,
    selected,
    selectablePaths,
    scan,
    applyFloor,
    toggle,
    selectAll,
    clearSelection,
    deleteSelected,
  };
}
