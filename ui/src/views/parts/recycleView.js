// What the large-file and duplicate views do alike: the first scan when they open, the
// select-all box, and the delete from the confirmation dialog with its toast.
import { computed, nextTick, onMounted, ref } from 'vue';
import { useUiStore } from '../../stores/ui.js';
import { useCleanupStore } from '../../stores/cleanup.js';
import { deleteOutcomeText } from '../../format.js';

export const seconds = (ms) => ((Number(ms) || 0) / 1000).toFixed(1);

// A file in the recycle bin still takes its room on its own drive: the system drive gets
// the space back only once the bin is emptied.
export const RECYCLE_SPACE_NOTE = '放进回收站的文件还占着原来的磁盘空间，C 盘上的要等清空回收站后才会腾出来。';

const ROW_BOX = '[role="checkbox"]';
const nextFrame = () => new Promise((resolve) => (globalThis.requestAnimationFrame ? globalThis.requestAnimationFrame(() => resolve()) : resolve()));

// Where the keyboard goes once a delete from the confirmation is over: the button that
// opened the dialog is disabled by then, so the focus would fall to the start of the page.
// It goes to the row that now stands where the first deleted one stood (its box), else to
// the list's own heading. `list` is the list's element, `heading` the element to fall back on.
export function focusAfterDelete(list, heading, index) {
  const boxes = list ? [...list.querySelectorAll(ROW_BOX)] : [];
  const target = index >= 0 && boxes.length > 0 ? boxes[Math.min(index, boxes.length - 1)] : heading;
  target?.focus?.({ preventScroll: false });
}

// Why the files of a delete stayed, in words: the one reason they share, else a pointer
// to the list that gives each its own.
export function failureReason(failed) {
  const codes = [...new Set(failed.map((r) => r.outcome))];
  return codes.length === 1 ? deleteOutcomeText(codes[0]) : '原因各不相同，每一个都写在列表里';
}

// allState: a computed 'on' | 'some' | 'off'; recycledTitle(n): the success toast's title;
// list(), heading(): the list's element and its heading, for the focus after a delete.
export function useRecycleView(store, { allState, recycledTitle, list = () => null, heading = () => null }) {
  const ui = useUiStore();
  const confirmOpen = ref(false);
  const failures = computed(() => store.lastResults.filter((r) => r && r.ok !== true));

  function pressAll() {
    if (allState.value === 'on') store.clearSelection();
    else store.selectAll();
  }

  // A failed call shows its error line only; per-file refusals show below the list.
  async function confirmDelete() {
    confirmOpen.value = false;
    const boxes = list() ? [...list().querySelectorAll(ROW_BOX)] : [];
    const first = boxes.findIndex((b) => b.getAttribute('aria-checked') === 'true');
    const n = await store.deleteSelected();
    const failed = failures.value.length;
    if (n > 0) {
      // A delete that went only in part says both, with why the rest stayed.
      if (failed > 0) ui.notify('warning', `已移到回收站 ${n} 个，${failed} 个没删成：${failureReason(failures.value)}`, RECYCLE_SPACE_NOTE);
      else ui.notify('success', recycledTitle(n), RECYCLE_SPACE_NOTE);
      // The recycle bin now holds more: the cleanup's figures of it, and what its
      // confirmation says the bin holds, come from a new scan.
      useCleanupStore().reset();
    }
    else if (failed > 0) ui.notify('error', `没有文件被删除：${failureReason(failures.value)}`, '没删成的文件列在选择栏下面');
    // Only a focus that was lost is moved: one the user has put elsewhere meanwhile stays.
    // A focus is lost on the page itself, on a button that turned disabled (the browser
    // drops it at a later frame) or in the dialog that is still fading out; so the check is
    // made again over the next frames until the focus has settled.
    const doc = globalThis.document;
    if (!doc) return;
    const lost = (el) => !el || el === doc.body || el.disabled || !el.isConnected || Boolean(el.closest?.('[role="dialog"]'));
    await nextTick();
    for (let frame = 0; frame < 30; frame += 1) {
      if (lost(doc.activeElement)) focusAfterDelete(list(), heading(), first);
      else if (frame > 0) return;
      await nextFrame();
    }
  }

  onMounted(() => {
    if (!store.view && !store.scanning) store.scan();
  });

  return { confirmOpen, failures, pressAll, confirmDelete };
}
