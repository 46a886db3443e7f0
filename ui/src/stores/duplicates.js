// The duplicate groups: files of identical contents, one kept copy per group that can
// never be ticked, re-sliced by a per-group size floor without comparing again; the
// selected surplus copies go to the recycle bin. The one press ticks only the copies that
// the back end marks `pressable`: spare copies of the user's own content in the user's own
// folders or in a folder of another drive that is nobody's. Every other copy keeps its own
// box and says why (`pressLeaves`). Every figure counts what recycling a copy frees
// (`freesBytes`), as the back end counts a group's `wastedBytes`.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { api } from '../api.js';
import { useCachedScanList } from './cachedScanList.js';

const MB = 1024 * 1024;
export const FLOORS = Object.freeze([
  { label: '1 MB', bytes: MB },
  { label: '10 MB', bytes: 10 * MB },
  { label: '100 MB', bytes: 100 * MB },
  { label: '1 GB', bytes: 1024 * MB },
]);

const groupsOf = (view) => (Array.isArray(view?.groups) ? view.groups : []);
const filesOf = (group) => (Array.isArray(group?.files) ? group.files : []);

// Every copy that is not its group's kept one, group by group in list order.
export const removablePaths = (view) =>
  groupsOf(view).flatMap((g) => filesOf(g).filter((f) => f.keep !== true).map((f) => f.path));

// A copy in a folder of programs or of the system (application data, a program's install
// folder, Program Files, Windows, Windows.old), as the back end marks it: a program may
// need it, so only its own box takes it.
export const isProgramFile = (file) => file?.programFile === true;

// A copy on another drive than the system's: deleting it frees nothing there.
export const isOtherDrive = (file) => file?.onSystemDrive !== true;

// What recycling a copy frees: nothing for one whose other name stays.
export const freesOf = (file) => Number(file?.freesBytes) || 0;

// The surplus copies that the one press takes.
export const bulkFiles = (view) => groupsOf(view).flatMap((g) => filesOf(g).filter((f) => f.keep !== true && f.pressable === true));

// The surplus copies that the press leaves to their own boxes.
export const leftFiles = (view) => groupsOf(view).flatMap((g) => filesOf(g).filter((f) => f.keep !== true && f.pressable !== true));

// The groups that hold ticked copies, each with its kept copy and the ticked ones, in list
// order: what the confirmation says stays and goes.
export const pickedGroups = (view, selected) => {
  const picked = new Set(selected);
  return groupsOf(view)
    .map((g) => ({
      id: g.id,
      kept: filesOf(g).find((f) => f.keep === true) ?? null,
      picked: filesOf(g).filter((f) => f.keep !== true && picked.has(f.path)),
    }))
    .filter((g) => g.picked.length > 0);
};

export const useDuplicatesStore = defineStore('duplicates', () => {
  const list = useCachedScanList({
    commands: {
      // The scan asks for the back end's own floor; the chosen one is applied to its reply.
      scan: (token) => api.scanDuplicates(token, null),
      filter: (token, scanId, floor) => api.filterDuplicates(token, scanId, floor),
      remove: (token, scanId, paths) => api.deleteDuplicates(token, scanId, paths),
    },
    selectable: removablePaths,
    initialFloor: MB,
  });
  const { selectablePaths, toggle: toggleListed, scan: scanList, ...shared } = list;
  const collapsed = ref([]);

  const groups = computed(() => groupsOf(list.view.value));
  const bulk = computed(() => bulkFiles(list.view.value));
  const bulkPaths = computed(() => bulk.value.map((f) => f.path));
  const bytesOf = (files) => files.reduce((sum, f) => sum + freesOf(f), 0);
  // What the one press frees on the system drive.
  const bulkBytes = computed(() => bytesOf(bulk.value.filter((f) => !isOtherDrive(f))));
  // The surplus copies the press leaves, and what they would free.
  const leftCopies = computed(() => leftFiles(list.view.value));
  const leftBytes = computed(() => bytesOf(leftCopies.value));
  // What the cards say can go, summed: the headline follows them after every delete.
  const wastedBytes = computed(() => groups.value.reduce((sum, g) => sum + (Number(g.wastedBytes) || 0), 0));
  // The surplus copies that the press leaves to their own boxes: programs' files, then
  // the copies on other drives.
  const programCopies = computed(() =>
    groups.value.flatMap((g) => filesOf(g).filter((f) => f.keep !== true && isProgramFile(f))),
  );
  const programBytes = computed(() => bytesOf(programCopies.value));
  const otherDriveCopies = computed(() =>
    groups.value.flatMap((g) => filesOf(g).filter((f) => f.keep !== true && isOtherDrive(f))),
  );
  const otherDriveBytes = computed(() => bytesOf(otherDriveCopies.value));
  const systemDrive = computed(() => {
    const drive = list.view.value?.systemDrive;
    return typeof drive === 'string' && /^[A-Za-z]:$/.test(drive) ? drive[0].toUpperCase() : 'C';
  });
  // The ticked copies that are programs' own files, and those on other drives.
  const selectedProgramCount = computed(() => {
    const picked = new Set(list.selected.value);
    return programCopies.value.filter((f) => picked.has(f.path)).length;
  });
  const selectedOtherDriveCount = computed(() => {
    const picked = new Set(list.selected.value);
    return groups.value.flatMap(filesOf).filter((f) => f.keep !== true && isOtherDrive(f) && picked.has(f.path)).length;
  });
  // The ticked copies that the press would have left.
  const selectedLeftCount = computed(() => {
    const picked = new Set(list.selected.value);
    return leftCopies.value.filter((f) => picked.has(f.path)).length;
  });
  const selectedGroups = computed(() => pickedGroups(list.view.value, list.selected.value));
  const selectedBytes = computed(() => {
    const picked = new Set(list.selected.value);
    let sum = 0;
    for (const g of groups.value) for (const f of filesOf(g)) if (f.keep !== true && picked.has(f.path)) sum += freesOf(f);
    return sum;
  });

  // Only removable copies can be ticked; a kept copy never enters the selection.
  function toggle(path) {
    if (list.selected.value.includes(path) || selectablePaths.value.includes(path)) toggleListed(path);
  }

  // The one press: every surplus copy it takes, of the groups now on the list.
  function selectAll() {
    list.selected.value = bulkPaths.value.slice();
  }

  function toggleGroup(id) {
    const i = collapsed.value.indexOf(id);
    if (i >= 0) collapsed.value.splice(i, 1);
    else collapsed.value.push(id);
  }

  function scan() {
    collapsed.value = [];
    return scanList('扫描失败，请重试');
  }

  return {
    ...shared,
    collapsed,
    groups,
    allRemovable: selectablePaths,
    bulkPaths,
    bulkBytes,
    wastedBytes,
    programCopies,
    programBytes,
    otherDriveCopies,
    otherDriveBytes,
    leftCopies,
    leftBytes,
    selectedLeftCount,
    systemDrive,
    selectedProgramCount,
    selectedOtherDriveCount,
    selectedGroups,
    selectedBytes,
    scan,
    selectAll,
    toggle,
    toggleGroup,
  };
});
