import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createPinia, setActivePinia } from 'pinia';
import { useLargeFilesStore } from '../src/stores/largeFiles.js';
import { useDuplicatesStore } from '../src/stores/duplicates.js';
import { fileAdvice } from '../src/fileAdvice.js';
import { installHost, installStorage } from '../testing/fakes.js';
import { held, settle } from '../testing/held.js';

const MB = 1024 * 1024;


const entry = (name, mb, extra = {}) => ({
  name,
  path: `C:\\Users\\demo\\Downloads\\${name}`,
  parentPath: 'C:\\Users\\demo\\Downloads',
  bytes: mb * MB,
  logicalBytes: mb * MB,
  modifiedAtMs: 1700000000000,
  ...extra,
});
const report = (scanId, minimumBytes, entries) => ({
  scanId,
  roots: ['C:\\'],
  scannedAtMs: 1,
  minimumBytes,
  totalBytes: entries.reduce((s, e) => s + e.bytes, 0),
  totalCount: entries.length,
  returnedCount: entries.length,
  truncated: false,
  limited: false,
  skippedCount: 0,
  elapsedMs: 1200,
  entries,
});
const big = entry('big.iso', 900);
const mid = entry('mid.zip', 300);
const small = entry('small.exe', 60);
const at = (floor) => [big, mid, small].filter((e) => e.bytes >= floor);
const recycled = (paths) => paths.map((path) => ({ path, ok: true, outcome: 'recycled' }));

beforeEach(() => {
  setActivePinia(createPinia());
  installStorage();
});

test('a scan asks at the store threshold for the default roots; a threshold change re-slices without scanning', async () => {
  const host = installHost({
    scan_large_files: () => report(7, 100 * MB, at(100 * MB)),
    filter_large_files: (a) => report(a.scanId, a.minimumBytes, at(a.minimumBytes)),
  });
  const s = useLargeFilesStore();
  await s.applyThreshold(50 * MB);
  assert.equal(host.calls.length, 0, 'without a list the threshold is only recorded');
  await s.applyThreshold(100 * MB);
  await s.scan();
  assert.deepEqual(host.calls[0], { name: 'scan_large_files', args: { token: null, minimumBytes: 100 * MB, roots: null } });
  assert.deepEqual(s.entries.map((e) => e.name), ['big.iso', 'mid.zip']);

  s.toggle(mid.path);
  s.toggle(big.path);
  assert.deepEqual(s.selected, [mid.path, big.path], 'in the order ticked');
  assert.deepEqual(s.selectedEntries.map((e) => e.name), ['big.iso', 'mid.zip'], 'in list order');
  await s.applyThreshold(50 * MB);
  assert.deepEqual(host.calls[1], { name: 'filter_large_files', args: { token: null, scanId: 7, minimumBytes: 50 * MB } });
  assert.deepEqual(s.entries.map((e) => e.name), ['big.iso', 'mid.zip', 'small.exe']);
  await s.applyThreshold(500 * MB);
  assert.deepEqual(s.selected, [big.path], 'a path the new list does not show leaves the selection');
  assert.equal(s.filtering, false);
  assert.equal(host.calls.filter((c) => c.name === 'scan_large_files').length, 1);
});

test('selection: select-all takes the listed entries, sizes count the size on disk', async () => {
  const compressed = entry('packed.vhdx', 300, { logicalBytes: 900 * MB });
  installHost({ scan_large_files: () => report(1, 100 * MB, [big, compressed]) });
  const s = useLargeFilesStore();
  await s.scan();
  s.selectAll();
  assert.deepEqual(s.selected, [big.path, compressed.path]);
  assert.equal(s.selectedBytes, 1200 * MB);
  s.toggle(big.path);
  assert.deepEqual(s.selected, [compressed.path]);
  s.clearSelection();
  assert.deepEqual(s.selected, []);
  assert.equal(s.selectedBytes, 0);
});

test('failed scans and threshold changes: the message, the old list kept', async (t) => {
  const cases = [
    { name: 'expired scan', error: { code: 'scan_expired', message: '这次扫描已经过期，请重新扫描。' }, shown: '上次扫描已过期，请重新扫描。' },
    { name: 'another failure', error: { code: 'io_error', message: '读不到' }, shown: '读不到' },
    { name: 'a failure without a message', error: { code: 'x', message: '' }, shown: '筛选失败' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      setActivePinia(createPinia());
      installHost({
        scan_large_files: () => report(3, 100 * MB, at(100 * MB)),
        filter_large_files: () => {
          throw c.error;
        },
      });
      const s = useLargeFilesStore();
      await s.scan();
      s.toggle(big.path);
      await s.applyThreshold(50 * MB);
      assert.equal(s.error, c.shown);
      assert.equal(s.view.minimumBytes, 100 * MB);
      assert.deepEqual(s.selected, [big.path]);
      assert.equal(s.minimumBytes, 50 * MB);
    });
  }
  await t.test('a failed scan', async () => {
    setActivePinia(createPinia());
    installHost({ scan_large_files: () => Promise.reject({ code: 'scan_failed', message: '' }) });
    const s = useLargeFilesStore();
    await s.scan();
    assert.equal(s.error, '扫描失败，请重试');
    assert.equal(s.scanning, false);
  });
});

test('a threshold chosen during a scan is recorded, and the scan reply is sliced to it', async () => {
  const later = held();
  let n = 0;
  const host = installHost({
    scan_large_files: (a) => (n++ === 0 ? report(8, 100 * MB, at(100 * MB)) : later.handler(a)),
    filter_large_files: (a) => report(a.scanId, a.minimumBytes, at(a.minimumBytes)),
  });
  const s = useLargeFilesStore();
  await s.scan();
  const first = s.scan();
  await s.applyThreshold(500 * MB);
  assert.equal(host.calls.filter((c) => c.name === 'filter_large_files').length, 0);
  later.calls[0].resolve(report(9, 100 * MB, at(100 * MB)));
  await first;
  assert.deepEqual(host.calls.at(-1), { name: 'filter_large_files', args: { token: null, scanId: 9, minimumBytes: 500 * MB } });
  assert.deepEqual(s.entries.map((e) => e.name), ['big.iso']);
});

// The two stores whose lists go to the recycle bin, driven the same way.
const stores = [
  {
    name: 'large files',
    use: useLargeFilesStore,
    scan: 'scan_large_files',
    filter: 'filter_large_files',
    remove: 'delete_large_files',
    reply: (scanId, paths, floor = 100 * MB) =>
      report(scanId, floor, paths.map((p) => entry(p.split('\\').pop(), 200, { path: p }))),
  },
  {
    name: 'duplicates',
    use: useDuplicatesStore,
    scan: 'scan_duplicates',
    filter: 'filter_duplicates',
    remove: 'delete_duplicates',
    reply: (scanId, paths, floor = MB) => ({
      scanId,
      minimumBytes: floor,
      totalGroups: 1,
      totalWastedBytes: 0,
      groups: [
        {
          id: 'g1',
          title: 'x',
          bytes: 2 * MB,
          wastedBytes: paths.length * 2 * MB,
          files: [{ path: 'C:\\keep', name: 'keep', bytes: 2 * MB, keep: true }].concat(
            paths.map((p) => ({ path: p, name: p, bytes: 2 * MB, freesBytes: 2 * MB, keep: false, onSystemDrive: true, pressable: true })),
          ),
        },
      ],
    }),
  },
];
const pathsOf = (n) => Array.from({ length: n }, (_, i) => `C:\\d\\f${String(i).padStart(4, '0')}`);

test('late replies: an overtaken scan or floor change never replaces the newer list', async (t) => {
  for (const k of stores) {
    await t.test(k.name, async () => {
      setActivePinia(createPinia());
      const scans = held();
      const filters = held();
      installHost({ [k.scan]: scans.handler, [k.filter]: filters.handler });
      const s = k.use();
      const older = s.scan();
      const newer = s.scan();
      scans.calls[1].resolve(k.reply(2, ['C:\\new']));
      await newer;
      assert.equal(s.scanning, false);
      scans.calls[0].resolve(k.reply(1, ['C:\\old']));
      await older;
      assert.equal(s.view.scanId, 2, 'the older scan came last and is dropped');

      const slow = s.applyFloor ? s.applyFloor(10 * MB) : s.applyThreshold(50 * MB);
      const fast = s.applyFloor ? s.applyFloor(100 * MB) : s.applyThreshold(500 * MB);
      filters.calls[1].resolve(k.reply(2, ['C:\\fast'], 999));
      await fast;
      filters.calls[0].reject({ code: 'io_error', message: '慢的那次失败了' });
      await slow;
      assert.equal(s.view.minimumBytes, 999);
      assert.equal(s.error, '', 'an overtaken failure is not shown');
    });
  }
});

test('delete rulings: results cleared when a delete starts, a failed call shows only its error, one delete at a time', async (t) => {
  for (const k of stores) {
    await t.test(k.name, async () => {
      setActivePinia(createPinia());
      const paths = ['C:\\d\\a', 'C:\\d\\b'];
      const removes = held();
      const host = installHost({
        [k.scan]: () => k.reply(5, paths),
        [k.filter]: (a) => k.reply(a.scanId, [], a.minimumBytes),
        [k.remove]: (a) =>
          removes.handler(a).then(() => ({
            ok: false,
            results: [{ path: a.paths[0], ok: false, outcome: 'shell_32' }],
            rescan: k.reply(5, paths),
          })),
      });
      const s = k.use();
      await s.scan();
      s.toggle(paths[0]);
      const first = s.deleteSelected();
      assert.equal(s.deleting, true);
      assert.equal(await s.deleteSelected(), 0, 'a second press while deleting');
      assert.equal(host.calls.filter((c) => c.name === k.remove).length, 1, 'sends nothing');
      removes.calls[0].resolve();
      assert.equal(await first, 0);
      assert.deepEqual(s.lastResults.map((r) => r.outcome), ['shell_32']);
      assert.deepEqual(s.selected, []);

      // The next delete fails as a whole: the last delete's results are not shown as its own.
      s.toggle(paths[1]);
      const second = s.deleteSelected();
      removes.calls[1].reject({ code: 'scan_expired', message: '这次扫描已经过期，请重新扫描。' });
      assert.equal(await second, 0);
      assert.deepEqual(s.lastResults, []);
      assert.equal(s.error, '这次扫描已经过期，请重新扫描。');
      assert.deepEqual(s.selected, [paths[1]], 'the selection stays');
      assert.equal(s.deleting, false);
    });
  }
});

test('a delete replaces the list with its rescan, follows the chosen floor, and counts the recycled files', async (t) => {
  for (const k of stores) {
    await t.test(k.name, async () => {
      setActivePinia(createPinia());
      const paths = ['C:\\d\\a', 'C:\\d\\b', 'C:\\d\\c'];
      const host = installHost({
        [k.scan]: () => k.reply(5, paths),
        [k.filter]: (a) => k.reply(a.scanId, ['C:\\d\\c'], a.minimumBytes),
        [k.remove]: (a) => ({
          ok: true,
          results: recycled(a.paths),
          rescan: k.reply(5, ['C:\\d\\c'], 50 * MB),
        }),
      });
      const s = k.use();
      await s.scan();
      s.toggle(paths[1]);
      s.toggle(paths[0]);
      assert.equal(await s.deleteSelected(), 2);
      const sent = host.calls.find((c) => c.name === k.remove);
      assert.deepEqual(sent.args, { token: null, scanId: 5, paths: [paths[1], paths[0]] });
      assert.deepEqual(s.lastResults.map((r) => r.path), [paths[1], paths[0]]);
      assert.deepEqual(s.selected, []);
      // The rescan came at another floor: the list is sliced again to the chosen one.
      const floor = k.name === 'duplicates' ? MB : 100 * MB;
      assert.deepEqual(host.calls.at(-1), { name: k.filter, args: { token: null, scanId: 5, minimumBytes: floor } });
      assert.equal(s.view.minimumBytes, floor);
    });
  }
});

test('a selection longer than one call can carry goes in batches; a failed batch keeps what the others did', async (t) => {
  for (const k of stores) {
    await t.test(k.name, async () => {
      setActivePinia(createPinia());
      const all = pathsOf(1200);
      let batch = 0;
      let failSecond = false;
      const host = installHost({
        [k.scan]: () => k.reply(4, all),
        [k.filter]: (a) => k.reply(a.scanId, [], a.minimumBytes),
        [k.remove]: (a) => {
          batch += 1;
          if (failSecond && batch === 2) throw { code: 'io_error', message: '第二批失败' };
          return { ok: true, results: recycled(a.paths), rescan: k.reply(4, all.slice(500 * batch)) };
        },
      });
      const s = k.use();
      await s.scan();
      s.selectAll();
      assert.equal(await s.deleteSelected(), 1200);
      const sizes = host.calls.filter((c) => c.name === k.remove).map((c) => c.args.paths.length);
      assert.deepEqual(sizes, [500, 500, 200]);
      assert.equal(s.lastResults.length, 1200);
      assert.deepEqual(s.selected, []);

      setActivePinia(createPinia());
      batch = 0;
      failSecond = true;
      const t2 = k.use();
      await t2.scan();
      t2.selectAll();
      assert.equal(await t2.deleteSelected(), 500);
      assert.equal(t2.error, '第二批失败');
      assert.equal(t2.lastResults.length, 500);
      assert.deepEqual(t2.selected, all.slice(500), 'the paths not handled stay selected');
      assert.equal(t2.view.scanId, 4);
    });
  }
});

test("file advice: the back end's reading of where a file lies, then what its name says it is", () => {
  const dl = { inDownloads: true };
  const cases = [
    // Installers and archives are safe to go only in the user's Downloads, wherever that is
    // recorded; a word "download" or "setup" in the path says nothing.
    ['setup.exe', 'C:\\Tools', {}, 'caution', '需要你自己确认'],
    ['WeChat.exe', 'D:\\我的下载', dl, 'ok', '可以删'],
    ['app.exe', 'C:\\Tools', {}, 'caution', '需要你自己确认'],
    ['Win11.ISO', 'C:\\Users\\demo\\Downloads', dl, 'ok', '可以删'],
    ['Win11.iso', 'D:\\镜像', {}, 'caution', '需要你自己确认'],
    ['成片交付.zip', 'D:\\交付\\客户A\\client_download', {}, 'caution', '需要你自己确认'],
    // Folders the user named to keep: a backup, drivers, software kept for later.
    ['2023.zip', 'D:\\备份\\downloads_archive_2023', { keptFolder: 'backup' }, 'caution', '需要你自己确认'],
    ['Office_Setup.exe', 'C:\\Users\\demo\\Documents\\软件备份', { keptFolder: 'backup' }, 'caution', '需要你自己确认'],
    ['Tablet_Setup.exe', 'D:\\驱动', { keptFolder: 'drivers' }, 'caution', '需要你自己确认'],
    ['GameInstaller.exe', 'C:\\Games\\安装包', { keptFolder: 'installers', inDownloads: false }, 'caution', '需要你自己确认'],
    // A program's file is never safe by its suffix, and one whose program runs says so.
    ['UFDATA_20261130.BAK', 'C:\\UFSMART\\Backup\\ZT001', { program: '畅捷通T3', keptFolder: 'backup' }, 'caution', '确认后删'],
    ['shop.mdf', 'D:\\收银系统\\data', { program: '收银系统', programRunning: true }, 'keep', '正在使用'],
    // Another account's file, whatever it is.
    ['全家福原片.zip', 'C:\\Users\\mom\\Downloads', { otherAccount: true }, 'keep', '别的账户的'],
    ['Windows 7.vmdk', 'D:\\虚拟机', {}, 'caution', '确认后删'],
    ['movie.mkv', 'C:\\Users\\demo\\Downloads', dl, 'keep', '需要你自己确认'],
    ['年度报告.PDF', 'C:\\Users\\demo\\Documents', {}, 'keep', '需要你自己确认'],
    ['db.bak', 'C:\\Data', {}, 'ok', '可以删'],
    ['data.bin', 'C:\\Data', {}, 'caution', '需要你自己确认'],
    // Hidden or look-alike characters in the name or the folder: never called safe.
    ['发票\u202E4pm.exe', 'C:\\Users\\demo\\Downloads', dl, 'caution', '需要你自己确认', true],
    ['C\uA789\u2216Windows\u2216System32\u2216config\u2216SAM.bak', 'C:\\Users\\demo\\Downloads', dl, 'caution', '需要你自己确认', true],
    ['old.bak', 'C:\\Users\\demo\\Down\u200Bloads', {}, 'caution', '需要你自己确认', true],
    ['archive\u200B.zip', 'C:\\Users\\demo\\Downloads', dl, 'caution', '需要你自己确认', true],
    ['Windows 7\u2066.vmdk', 'D:\\虚拟机', {}, 'caution', '需要你自己确认', true],
    // Personal content stays the user's call, hidden characters or not.
    ['movie\u202E.mkv', 'C:\\Users\\demo\\Videos', {}, 'keep', '需要你自己确认'],
  ];
  for (const [name, parentPath, facts, level, label, hidden = false] of cases) {
    const a = fileAdvice({ name, parentPath, ...facts });
    assert.deepEqual([a.level, a.label], [level, label], name);
    assert.equal(/隐藏字符/.test(a.reason), hidden, name);
  }
  assert.match(fileAdvice({ name: 'data.bin', parentPath: 'C:\\' }).reason, /问 AI/);
  assert.match(fileAdvice({ name: 'a.mp4', parentPath: 'C:\\' }).reason, /影音文件/);
  assert.equal(fileAdvice({ name: 'a.zip', parentPath: 'C:\\Users\\mom\\Downloads', otherAccount: true }).reason, '这是另一个账户的文件，请在那个账户里处理。');
  assert.match(fileAdvice({ name: 'shop.mdf', program: '收银系统', programRunning: true }).reason, /「收银系统」正在运行/);
  assert.match(fileAdvice({ name: 'x.exe', keptFolder: 'drivers' }).reason, /驱动/);
});

test("another account's files are never ticked with the rest", async () => {
  const theirs = entry('全家福原片.zip', 200, { path: 'C:\\Users\\mom\\Downloads\\全家福原片.zip', otherAccount: true });
  installHost({ scan_large_files: () => report(1, 100 * MB, [big, theirs]) });
  const s = useLargeFilesStore();
  await s.scan();
  s.selectAll();
  assert.deepEqual(s.selected, [big.path]);
});

test('the token of a signed-in session goes with every call', async () => {
  installStorage({ 'velundra.session.token': 'tok-9' });
  const host = installHost({
    bootstrap: () => ({ account: { id: 'u' }, settings: null }),
    scan_large_files: () => report(1, 100 * MB, [big]),
    filter_large_files: (a) => report(1, a.minimumBytes, [big]),
    delete_large_files: (a) => ({ ok: true, results: recycled(a.paths), rescan: report(1, 50 * MB, []) }),
  });
  const { useSessionStore } = await import('../src/stores/session.js');
  await useSessionStore().initialize();
  const s = useLargeFilesStore();
  await s.scan();
  s.selectAll();
  await s.deleteSelected();
  await settle();
  assert.deepEqual(
    host.calls.slice(1).map((c) => [c.name, c.args.token]),
    [['scan_large_files', 'tok-9'], ['delete_large_files', 'tok-9'], ['filter_large_files', 'tok-9']],
  );
});
