// The large-file list: the biggest files of the drive, re-sliced by a size threshold
// without scanning again; the selected files go to the recycle bin.
import { defineStore } from 'pinia';
import { computed } from 'vue';
import { api } from '../api.js';
import { useCachedScanList } from './cachedScanList.js';

export const MB = 1024 * 1024;
export const THRESHOLDS = Object.freeze([
  { label: '50 MB', bytes: 50 * MB },
  { label: '100 MB', bytes: 100 * MB },
  { label: '500 MB', bytes: 500 * MB },
  { label: '1 GB', bytes: 1024 * MB },
]);
// The threshold of the first scan's list; the others are a click away.
export const FIRST_THRESHOLD = 100 * MB;

const entriesOf = (view) => (Array.isArray(view?.entries) ? view.entries : []);

export const useLargeFilesStore = defineStore('largeFiles', () => {
  const list = useCachedScanList({
    commands: {
      scan: (token, floor) => api.scanLargeFiles(token, floor, null),
      filter: (token, scanId, floor) => api.filterLargeFiles(token, scanId, floor),
      remove: (token, scanId, paths) => api.deleteLargeFiles(token, scanId, paths),
    },
    // Another account's files are that account's to handle: never ticked with the rest.
    selectable: (view) => entriesOf(view).filter((e) => e.otherAccount !== true).map((e) => e.path),
    initialFloor: FIRST_THRESHOLD,
  });

  const entries = computed(() => entriesOf(list.view.value));
  const selectedEntries = computed(() => {
    const picked = new Set(list.selected.value);
    return entries.value.filter((e) => picked.has(e.path));
  });
  const selectedBytes = computed(() => selectedEntries.value.reduce((sum, e) => sum + (Number(e.bytes) || 0), 0));

  const { floor, applyFloor, selectablePaths, scan, ...shared } = list;
  return {
    ...shared,
    minimumBytes: floor,
    entries,
    selectedEntries,
    selectedBytes,
    scan: () => scan('扫描失败，请重试'),
    applyThreshold: applyFloor,
  };
});
