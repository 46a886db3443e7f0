// What the large-file and duplicate views do alike: the first scan when they open, the
// select-all box, and the delete from the confirmation dialog with its toast.
import { computed, nextTick, onMounted, ref } from 'vue';
import { useUiStore } from '../../stores/ui.js';
import { useCleanupStore } from '../../stores/cleanup.js';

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
    if (n > 0) {
      ui.notify('success', recycledTitle(n), RECYCLE_SPACE_NOTE);
      // The recycle bin now holds more: the cleanup's figures of it, and what its
      // confirmation says the bin holds, come from a new scan.
      useCleanupStore().reset();
    }
    else if (store.lastResults.length > 0) ui.notify('error', '没有文件被删除', '原因写在列表下方');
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
