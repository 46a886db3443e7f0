// What the large-file and duplicate views do alike: the first scan when they open, the
// select-all box, and the delete from the confirmation dialog with its toast.
import { computed, onMounted, ref } from 'vue';
import { useUiStore } from '../../stores/ui.js';

export const seconds = (ms) => ((Number(ms) || 0) / 1000).toFixed(1);

// allState: a computed 'on' | 'some' | 'off'; recycledTitle(n): the success toast's title.
export function useRecycleView(store, { allState, recycledTitle }) {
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
    const n = await store.deleteSelected();
    if (n > 0) ui.notify('success', recycledTitle(n));
    else if (store.lastResults.length > 0) ui.notify('error', '没有文件被删除', '原因写在列表下方');
  }

  onMounted(() => {
    if (!store.view && !store.scanning) store.scan();
  });

  return { confirmOpen, failures, pressAll, confirmDelete };
}
