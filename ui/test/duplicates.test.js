import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createPinia, setActivePinia } from 'pinia';
import { useDuplicatesStore } from '../src/stores/duplicates.js';
import { installHost, installStorage } from '../testing/fakes.js';

const MB = 1024 * 1024;

const file = (path, keep, bytes) => ({
  path,
  name: path.split('\\').pop(),
  parentPath: path.slice(0, path.lastIndexOf('\\')),
  bytes,
  modifiedAtMs: 1,
  accessedAtMs: 2,
  latestUseAtMs: 2,
  keep,
  onSystemDrive: path.startsWith('C:'),
  freesBytes: bytes,
  pressable: !keep && path.startsWith('C:'),
  pressLeaves: keep ? 'kept' : path.startsWith('C:') ? null : 'outside_user_folders',
});
const group = (id, bytes, paths) => ({
  id,
  title: paths[0].split('\\').pop(),
  names: [...new Set(paths.map((p) => p.split('\\').pop()))],
  namesDiffer: false,
  bytes,
  duplicateCount: paths.length - 1,
  wastedBytes: (paths.length - 1) * bytes,
  keepPath: paths[0],
  files: paths.map((p, i) => file(p, i === 0, bytes)),
});
const report = (scanId, minimumBytes, groups) => ({
  scanId,
  roots: ['C:\\'],
  minimumBytes,
  scannedAtMs: 1,
  elapsedMs: 2000,
  groups,
  totalGroups: groups.length,
  totalWastedBytes: groups.reduce((s, g) => s + g.wastedBytes, 0),
  filesScanned: 100,
  filesHashed: 10,
  truncated: false,
  limited: false,
  skippedCount: 0,
});
const three = group('g3', 3 * MB, ['C:\\Docs\\报告.pdf', 'C:\\Desktop\\报告.pdf', 'D:\\备份\\报告.pdf']);
const large = group('gL', 200 * MB, ['C:\\Videos\\a.mp4', 'D:\\a.mp4']);
const byFloor = (floor) => [large, three].filter((g) => g.bytes >= floor);

beforeEach(() => {
  setActivePinia(createPinia());
  installStorage();
});

test('the scan asks for the back end floor; only surplus copies can ever be ticked', async () => {
  const host = installHost({ scan_duplicates: () => report(3, MB, byFloor(MB)) });
  const s = useDuplicatesStore();
  s.toggleGroup('old');
  await s.scan();
  assert.deepEqual(host.calls[0], { name: 'scan_duplicates', args: { token: null, minimumBytes: null } });
  assert.deepEqual(s.collapsed, [], 'a scan unfolds every group');
  assert.deepEqual(s.allRemovable, ['D:\\a.mp4', 'C:\\Desktop\\报告.pdf', 'D:\\备份\\报告.pdf']);

  s.toggle('C:\\Docs\\报告.pdf');
  s.toggle('C:\\nowhere');
  assert.deepEqual(s.selected, [], 'a kept copy and a path of no group stay out');
  // The press takes the surplus copies on drive C; those on D keep their own boxes.
  s.selectAll();
  assert.deepEqual(s.selected, ['C:\\Desktop\\报告.pdf']);
  assert.ok(!s.selected.includes(three.keepPath) && !s.selected.includes(large.keepPath));
  assert.equal(s.bulkBytes, 3 * MB);
  assert.deepEqual(s.otherDriveCopies.map((f) => f.path), ['D:\\a.mp4', 'D:\\备份\\报告.pdf']);
  assert.equal(s.otherDriveBytes, 203 * MB);
  s.toggle('D:\\a.mp4');
  assert.equal(s.selectedBytes, 200 * MB + 3 * MB);
  assert.equal(s.selectedOtherDriveCount, 1);

  // Folding a group hides its rows only: its ticked copies stay in the selection and the sum.
  s.toggleGroup('g3');
  assert.deepEqual(s.collapsed, ['g3']);
  assert.equal(s.selectedBytes, 203 * MB);
  s.toggleGroup('g3');
  assert.deepEqual(s.collapsed, []);
  s.toggle('D:\\a.mp4');
  assert.deepEqual(s.selected, ['C:\\Desktop\\报告.pdf']);
});

// Copies in the folders of programs and the system, as the back end marks them: the one
// press leaves them, their own boxes take them, and the sums say what the press frees and
// how much of it lies on the system drive.
test('the one press takes no program file; such a copy keeps its own box', async () => {
  const mark = (g, programPaths) => ({
    ...g,
    files: g.files.map((f) => ({
      ...f,
      programFile: programPaths.includes(f.path),
      onSystemDrive: f.path.startsWith('C:'),
      pressable: f.keep !== true && !programPaths.includes(f.path) && f.path.startsWith('C:'),
    })),
  });
  const places = mark(
    group('gP', 5 * MB, [
      'C:\\Windows.old\\Windows\\explorer.exe',
      'C:\\Users\\demo\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles\\a\\places.sqlite',
      'C:\\Users\\demo\\Downloads\\places.sqlite',
      'D:\\备份\\places.sqlite',
    ]),
    ['C:\\Windows.old\\Windows\\explorer.exe', 'C:\\Users\\demo\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles\\a\\places.sqlite'],
  );
  installHost({ scan_duplicates: () => ({ ...report(3, MB, [places, mark(three, [])]), systemDrive: 'C:' }) });
  const s = useDuplicatesStore();
  await s.scan();
  s.selectAll();
  assert.deepEqual(s.selected, ['C:\\Users\\demo\\Downloads\\places.sqlite', 'C:\\Desktop\\报告.pdf']);
  assert.equal(s.bulkBytes, 5 * MB + 3 * MB);
  // The headline's sum is the cards': every surplus copy, the press's or not.
  assert.equal(s.wastedBytes, 5 * MB * 3 + 3 * MB * 2);
  assert.equal(s.systemDrive, 'C');
  assert.deepEqual(s.programCopies.map((f) => f.path), ['C:\\Users\\demo\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles\\a\\places.sqlite']);
  assert.equal(s.programBytes, 5 * MB);
  assert.equal(s.selectedProgramCount, 0);
  // Its own box takes it, and the count of ticked programs' files says so.
  s.toggle('C:\\Users\\demo\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles\\a\\places.sqlite');
  assert.equal(s.selected.length, 3);
  assert.equal(s.selectedProgramCount, 1);
  // The kept copy stays out, a program's or not.
  s.toggle('C:\\Windows.old\\Windows\\explorer.exe');
  assert.equal(s.selected.length, 3);
  // The confirmation's groups: each with the copy that stays and the ticked ones.
  assert.deepEqual(
    s.selectedGroups.map((g) => [g.kept.path, g.picked.map((f) => f.path)]),
    [
      ['C:\\Windows.old\\Windows\\explorer.exe', ['C:\\Users\\demo\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles\\a\\places.sqlite', 'C:\\Users\\demo\\Downloads\\places.sqlite']],
      ['C:\\Docs\\报告.pdf', ['C:\\Desktop\\报告.pdf']],
    ],
  );
});

// After a delete the headline's sum follows the cards of the rescan, and the press ticks
// the surplus copies on C that are left.
test('after a delete the sum follows the cards and the press ticks what is left', async () => {
  const four = group('g4', 2 * MB, ['C:\\Docs\\b.bin', 'C:\\Data\\b.bin', 'C:\\Old\\b.bin', 'D:\\b.bin']);
  let left = [four, three];
  const rescanOf = (paths) => {
    const gone = new Set(paths);
    left = left
      .map((g) => {
        const files = g.files.filter((f) => !gone.has(f.path));
        return { ...g, files, duplicateCount: files.length - 1, wastedBytes: (files.length - 1) * g.bytes };
      })
      .filter((g) => g.files.length > 1);
    return report(3, MB, left);
  };
  installHost({
    scan_duplicates: () => report(3, MB, left),
    delete_duplicates: (a) => ({ ok: true, results: a.paths.map((path) => ({ path, ok: true, outcome: 'recycled' })), rescan: rescanOf(a.paths) }),
  });
  const s = useDuplicatesStore();
  await s.scan();
  assert.equal(s.wastedBytes, 3 * 2 * MB + 2 * 3 * MB);
  s.toggle('C:\\Data\\b.bin');
  assert.equal(await s.deleteSelected(), 1);
  assert.equal(s.wastedBytes, 2 * 2 * MB + 2 * 3 * MB);
  assert.equal(s.wastedBytes, s.groups.reduce((sum, g) => sum + g.wastedBytes, 0));
  s.selectAll();
  assert.deepEqual(s.selected, ['C:\\Old\\b.bin', 'C:\\Desktop\\报告.pdf']);
  assert.equal(await s.deleteSelected(), 2);
  assert.equal(s.wastedBytes, 2 * MB + 3 * MB, 'the copies on D are left on the cards');
  s.selectAll();
  assert.deepEqual(s.selected, [], 'nothing the press takes is left');
});

test('a floor change keeps the folded groups and the still-removable part of the selection', async () => {
  const host = installHost({
    scan_duplicates: () => report(3, MB, byFloor(MB)),
    filter_duplicates: (a) => report(a.scanId, Math.max(a.minimumBytes, MB), byFloor(a.minimumBytes)),
  });
  const s = useDuplicatesStore();
  await s.applyFloor(10 * MB);
  assert.equal(host.calls.length, 0, 'without groups the floor is only recorded');
  assert.equal(s.floor, 10 * MB);
  await s.applyFloor(MB);
  await s.scan();
  s.selectAll();
  s.toggle('D:\\a.mp4');
  s.toggleGroup('gL');
  await s.applyFloor(100 * MB);
  assert.deepEqual(host.calls.at(-1), { name: 'filter_duplicates', args: { token: null, scanId: 3, minimumBytes: 100 * MB } });
  assert.deepEqual(s.groups.map((g) => g.id), ['gL']);
  assert.deepEqual(s.selected, ['D:\\a.mp4']);
  assert.deepEqual(s.collapsed, ['gL']);
  await s.applyFloor(1024 * MB);
  assert.deepEqual(s.groups, []);
  assert.deepEqual(s.allRemovable, []);
  assert.deepEqual(s.selected, []);
});

test('deleting every surplus copy of a group drops the group from the refreshed list', async () => {
  const after = report(3, MB, [large]);
  const host = installHost({
    scan_duplicates: () => report(3, MB, byFloor(MB)),
    delete_duplicates: (a) => ({
      ok: true,
      results: a.paths.map((path) => ({ path, ok: true, outcome: 'recycled' })),
      rescan: after,
    }),
  });
  const s = useDuplicatesStore();
  await s.scan();
  s.toggle('C:\\Desktop\\报告.pdf');
  s.toggle('D:\\备份\\报告.pdf');
  assert.equal(await s.deleteSelected(), 2);
  assert.deepEqual(host.calls.at(-1).args.paths, ['C:\\Desktop\\报告.pdf', 'D:\\备份\\报告.pdf']);
  assert.deepEqual(s.groups.map((g) => g.id), ['gL']);
  assert.equal(s.view.totalWastedBytes, 200 * MB);
  assert.equal(host.calls.filter((c) => c.name === 'filter_duplicates').length, 0, 'the rescan is at the chosen floor');
});

test('a failed floor change: the expired-scan sentence or the message, the old groups kept', async (t) => {
  const cases = [
    [{ code: 'scan_expired', message: '这次扫描已经过期，请重新扫描。' }, '上次扫描已过期，请重新扫描。'],
    [{ code: 'io_error', message: '坏了' }, '坏了'],
    ['plain text', 'plain text'],
  ];
  for (const [error, shown] of cases) {
    await t.test(shown, async () => {
      setActivePinia(createPinia());
      installHost({
        scan_duplicates: () => report(3, MB, byFloor(MB)),
        filter_duplicates: () => {
          throw error;
        },
      });
      const s = useDuplicatesStore();
      await s.scan();
      await s.applyFloor(10 * MB);
      assert.equal(s.error, shown);
      assert.equal(s.groups.length, 2);
    });
  }
});

// The press takes what the back end marks pressable, a copy on another drive among them;
// the headline's part for the system drive counts only those on it, and every figure counts
// what recycling a copy frees, nothing for one whose other name stays.
test('the press follows the back end and every sum counts what a copy frees', async () => {
  const g = group('gH', 4 * MB, ['C:\\Users\\demo\\Downloads\\a.iso', 'C:\\Users\\demo\\Documents\\a.iso', 'D:\\资料\\a.iso', 'C:\\Users\\demo\\Desktop\\a.iso']);
  g.files[1] = { ...g.files[1], freesBytes: 0, pressable: false, pressLeaves: 'frees_nothing' };
  g.files[2] = { ...g.files[2], pressable: true, pressLeaves: null };
  g.files[3] = { ...g.files[3], freesBytes: MB };
  g.wastedBytes = 4 * MB + MB;
  installHost({ scan_duplicates: () => ({ ...report(4, MB, [g]), systemDrive: 'C:' }) });
  const s = useDuplicatesStore();
  await s.scan();
  s.selectAll();
  assert.deepEqual(s.selected, ['D:\\资料\\a.iso', 'C:\\Users\\demo\\Desktop\\a.iso']);
  assert.equal(s.bulkBytes, MB, 'what the press frees on C');
  assert.equal(s.selectedBytes, 4 * MB + MB);
  assert.equal(s.wastedBytes, 5 * MB);
  assert.deepEqual(s.leftCopies.map((f) => f.path), ['C:\\Users\\demo\\Documents\\a.iso']);
  assert.equal(s.leftBytes, 0);
  s.toggle('C:\\Users\\demo\\Documents\\a.iso');
  assert.equal(s.selectedBytes, 5 * MB, 'ticking every surplus copy frees what the card says');
  assert.equal(s.selectedLeftCount, 1);
});
