import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createPinia, setActivePinia } from 'pinia';
import { basicGroups, checkupToast, currentItem, progressPercent, runToast, useCleanupStore } from '../src/stores/cleanup.js';
import { useSessionStore } from '../src/stores/session.js';
import { useUiStore } from '../src/stores/ui.js';
import { inUseText, itemText, itemTitle } from '../src/views/cleanupTexts.js';
import { installHost, reject } from '../testing/fakes.js';
import CleanupRow from '../src/views/CleanupRow.vue';
import { mount, textOf } from '../testing/mini-dom.js';

const item = (id, bytes, extra = {}) => ({
  id,
  group: id.startsWith('browser') ? 'browser' : id.startsWith('dev') ? 'developer' : id.startsWith('recycle') ? 'recycle' : 'system',
  risk: 'safe',
  tier: id.startsWith('deep') ? 'deep' : 'basic',
  defaultSelected: !id.startsWith('deep'),
  requiresAdmin: false,
  bytes,
  fileCount: bytes > 0 ? 3 : 0,
  roots: [],
  limited: false,
  truncated: false,
  ...extra,
});

const quickItems = [
  item('system.user-temp', 300),
  item('system.update-download', 900, { defaultSelected: false, requiresAdmin: true }),
  item('system.crash-dumps', 0),
  item('browser.chrome-cache', 500),
  item('browser.edge-cache', 500),
  item('recycle.bin', 40, { defaultSelected: false }),
  item('dev.npm-cache', 70, { risk: 'caution' }),
  item('deep.windows-old', 0),
];
const deepItems = quickItems.map((i) => (i.id === 'deep.windows-old' ? { ...i, bytes: 4000 } : i));
const report = (items) => ({
  items,
  totalBytes: items.reduce((s, i) => s + i.bytes, 0),
  defaultBytes: items.filter((i) => i.defaultSelected).reduce((s, i) => s + i.bytes, 0),
  scannedAtMs: 1,
  elapsedMs: 2345,
});
// 1.8 MB freed: the toast says it in the size the cards use, not as "0.00 GB".
const runReply = { dryRun: false, freedBytes: 1887437, deletedFiles: 42, failedFiles: 0, failures: [], items: [], elapsedMs: 10 };
const overview = { primary: { mount: 'C:\\', freeBytes: 99, health: 'healthy' }, lastCleanup: null, cleanupInterruptedAtMs: null };

// A reply the test lets go of when it wants.
function held() {
  let release;
  const promise = new Promise((resolve, rejectWith) => (release = { resolve, reject: rejectWith }));
  return { promise, release };
}
const flush = () => new Promise((r) => setTimeout(r, 0));
const names = (host) => host.calls.map((c) => c.name);

beforeEach(() => setActivePinia(createPinia()));

test('a scan selects the safe items that found something, and deep items only show after a deep scan', async () => {
  const host = installHost({ scan_cleanup: ({ deep }) => report(deep ? deepItems : quickItems) });
  const store = useCleanupStore();
  await store.startScan();
  assert.equal(store.phase, 'scanned');
  assert.deepEqual(host.calls[0].args, { token: null, deep: false });
  assert.deepEqual(store.selected, ['system.user-temp', 'browser.chrome-cache', 'browser.edge-cache', 'dev.npm-cache']);
  assert.equal(store.selectedBytes, 1370);
  assert.equal(store.selectedCount, 4);
  assert.deepEqual(store.deepItems, []);
  assert.deepEqual(
    store.groups.map((g) => [g.group, g.items.map((i) => i.id), g.bytes]),
    [
      ['system', ['system.update-download', 'system.user-temp'], 1200],
      ['browser', ['browser.chrome-cache', 'browser.edge-cache'], 1000],
      ['recycle', ['recycle.bin'], 40],
      ['developer', ['dev.npm-cache'], 70],
    ],
  );

  await store.startScan(true);
  assert.equal(store.deepScanned, true);
  assert.deepEqual(store.deepItems.map((i) => i.id), ['deep.windows-old']);
  assert.equal(store.deepTotalBytes, 4000);
  assert.equal(store.deepRollbackWarning, true);
  // A deep scan adds nothing to the default selection; "全选" takes every item that found something.
  assert.equal(store.selectionRollbackWarning, false);
  store.selectAll();
  assert.deepEqual(store.selected, [
    'system.user-temp',
    'system.update-download',
    'browser.chrome-cache',
    'browser.edge-cache',
    'recycle.bin',
    'dev.npm-cache',
    'deep.windows-old',
  ]);
  assert.equal(store.selectionRollbackWarning, true);
  store.toggle('recycle.bin');
  store.toggle('system.crash-dumps');
  assert.equal(store.selected.at(-1), 'system.crash-dumps');
  assert.equal(store.selected.includes('recycle.bin'), false);
  store.clearSelection();
  assert.equal(store.selectedCount, 0);
  store.selectDefaults();
  assert.equal(store.selectedCount, 4);

  // A quick rescan after a deep scan is quick again and hides the deep section.
  await store.startScan();
  assert.equal(store.deepScanned, false);
  assert.deepEqual(store.deepItems, []);
});

test('basic groups: fixed order, unknown groups and empty items left out, equal sizes keep item order', () => {
  const items = [
    item('dev.a', 5),
    { ...item('x.odd', 50), group: 'elsewhere' },
    item('system.b', 5),
    item('system.c', 9),
    item('system.d', 5),
    item('system.e', 0),
  ];
  assert.deepEqual(
    basicGroups(items).map((g) => [g.group, g.items.map((i) => i.id)]),
    [
      ['system', ['system.c', 'system.b', 'system.d']],
      ['developer', ['dev.a']],
    ],
  );
});

test('a failed scan keeps the old scan and selection, reports once and goes back to idle', async () => {
  let fail = false;
  installHost({
    scan_cleanup: () => {
      if (fail) throw { code: 'scan_failed', message: '扫描任务没有完成' };
      return report(quickItems);
    },
  });
  const store = useCleanupStore();
  const ui = useUiStore();
  await store.startScan();
  store.toggle('recycle.bin');
  fail = true;
  await store.startScan();
  assert.equal(store.phase, 'idle');
  assert.equal(store.error, '扫描任务没有完成');
  assert.equal(store.scan.items.length, quickItems.length);
  assert.ok(store.selected.includes('recycle.bin'));
  assert.deepEqual(ui.toasts.map((t) => [t.kind, t.title, t.detail]), [['error', '扫描失败', '扫描任务没有完成']]);
});

test('a lost login signs out without a toast', async () => {
  installHost({ scan_cleanup: reject({ code: 'session_expired', message: '登录已过期' }) });
  const session = useSessionStore();
  session.token = 'tok';
  const store = useCleanupStore();
  await store.startScan();
  assert.equal(session.token, null);
  assert.equal(store.error, '');
  assert.deepEqual(useUiStore().toasts, []);
});

test('a run: live progress, the bar per finished rule, late events dropped, the drive figures refreshed', async () => {
  const run = held();
  const host = installHost({ scan_cleanup: () => report(deepItems), run_cleanup: () => run.promise, system_overview: () => overview });
  const store = useCleanupStore();
  const session = useSessionStore();
  await store.startScan(true);
  store.selected = ['deep.windows-old', 'browser.chrome-cache', 'system.user-temp'];
  const done = store.run();
  assert.equal(store.phase, 'running');
  assert.deepEqual(store.progress, { currentRuleId: '', freedBytes: 0, deletedFiles: 0 });
  assert.equal(store.progressPercent, 0);
  assert.equal(store.currentItem.id, 'system.user-temp');
  const sub = host.listens[0];
  assert.equal(sub.event, 'cleanup://progress');
  sub.confirm();
  await flush();
  // The rules finish in item order, whatever the order they were ticked in.
  const seen = [];
  for (const id of ['system.user-temp', 'browser.chrome-cache', 'deep.windows-old']) {
    sub.handler({ payload: { currentRuleId: id, freedBytes: 10, deletedFiles: 1 } });
    seen.push([store.progressPercent, store.currentItem.id]);
  }
  assert.deepEqual(seen, [
    [33, 'browser.chrome-cache'],
    [67, 'deep.windows-old'],
    [100, 'deep.windows-old'],
  ]);
  assert.deepEqual(host.calls.find((c) => c.name === 'run_cleanup').args, {
    token: null,
    selectedIds: ['deep.windows-old', 'browser.chrome-cache', 'system.user-temp'],
    dryRun: false,
  });
  run.release.resolve(runReply);
  assert.deepEqual(await done, runReply);
  assert.equal(store.phase, 'scanned', 'rescanned after the run');
  assert.equal(store.progress, null);
  assert.equal(sub.unlistened, 1);
  sub.handler({ payload: { currentRuleId: 'system.user-temp', freedBytes: 1, deletedFiles: 1 } });
  assert.equal(store.progress, null);
  assert.deepEqual(
    useUiStore().toasts.map((t) => [t.kind, t.title, t.detail]),
    [['success', '清理完成，释放 1.8 MB', '共删除 42 个文件']],
  );
  await flush();
  assert.deepEqual(session.volume, overview.primary);
  assert.deepEqual(names(host), ['scan_cleanup', 'run_cleanup', 'system_overview', 'scan_cleanup']);
  assert.equal(host.calls.at(-1).args.deep, true, 'the same kind of scan as before');
});

test('while a large rule is under way the bar moves by the share of its scanned size freed', () => {
  const items = [item('system.a', 1000), item('system.b', 0), item('system.c', 500)];
  const selected = ['system.a', 'system.b', 'system.c'];
  const cases = [
    [{ currentRuleId: 'system.a', inProgress: true, ruleFreedBytes: 0 }, 0, 'system.a'],
    [{ currentRuleId: 'system.a', inProgress: true, ruleFreedBytes: 600 }, 20, 'system.a'],
    [{ currentRuleId: 'system.a', inProgress: true, ruleFreedBytes: 5000 }, 33, 'system.a'],
    [{ currentRuleId: 'system.a', inProgress: false, ruleFreedBytes: 1000 }, 33, 'system.b'],
    [{ currentRuleId: 'system.b', inProgress: true, ruleFreedBytes: 70 }, 33, 'system.b'],
    [{ currentRuleId: 'system.c', inProgress: true, ruleFreedBytes: 250 }, 83, 'system.c'],
    [{ currentRuleId: 'system.c', inProgress: false, ruleFreedBytes: 500 }, 100, 'system.c'],
  ];
  for (const [progress, percent, current] of cases) {
    assert.equal(progressPercent(items, selected, progress), percent, JSON.stringify(progress));
    assert.equal(currentItem(items, selected, progress).id, current, JSON.stringify(progress));
  }
});

test('after a run the list is stale until the rescan answers: the result stays and nothing is offered again', async () => {
  const rescan = held();
  let scans = 0;
  const cleaned = quickItems.map((i) => ({ ...i, bytes: 0, fileCount: 0 }));
  const host = installHost({
    scan_cleanup: () => (++scans === 1 ? report(quickItems) : rescan.promise),
    run_cleanup: () => runReply,
    system_overview: () => overview,
  });
  const store = useCleanupStore();
  await store.startScan();
  const done = store.run();
  await flush();
  assert.deepEqual(
    { phase: store.phase, stale: store.stale, result: store.result },
    { phase: 'scanning', stale: true, result: runReply },
  );
  assert.equal(store.items.find((i) => i.id === 'system.user-temp').bytes, 300, 'the old figures, marked stale');
  rescan.release.resolve(report(cleaned));
  assert.deepEqual(await done, runReply);
  assert.deepEqual(
    { phase: store.phase, stale: store.stale, result: store.result, selected: store.selected, groups: store.groups },
    { phase: 'scanned', stale: false, result: runReply, selected: [], groups: [] },
  );
  assert.deepEqual(names(host), ['scan_cleanup', 'run_cleanup', 'system_overview', 'scan_cleanup']);
});

test('a subscription confirmed only after the run ended is cancelled at once', async () => {
  const host = installHost({ scan_cleanup: () => report(quickItems), run_cleanup: () => runReply, system_overview: () => overview });
  const store = useCleanupStore();
  await store.startScan();
  await store.run();
  const sub = host.listens[0];
  assert.equal(sub.unlistened, 0);
  sub.confirm();
  await flush();
  assert.equal(sub.unlistened, 1);
  sub.handler({ payload: { currentRuleId: 'system.user-temp', freedBytes: 1, deletedFiles: 1 } });
  assert.equal(store.progress, null);
});

test('one cleanup at a time: no scan while a run deletes, no run while a scan reads', async () => {
  const run = held();
  const scan = held();
  let scanNext = null;
  const host = installHost({
    scan_cleanup: () => scanNext ?? report(quickItems),
    run_cleanup: () => run.promise,
    system_overview: () => overview,
  });
  const store = useCleanupStore();
  await store.startScan();
  const running = store.run();
  await store.startScan();
  await store.startScan(true);
  assert.equal(store.phase, 'running');
  assert.equal(store.deepScanned, false);
  assert.equal(await store.run(), null);
  run.release.resolve(runReply);
  await running;
  assert.deepEqual(names(host), ['scan_cleanup', 'run_cleanup', 'system_overview', 'scan_cleanup']);

  scanNext = scan.promise;
  const scanning = store.startScan();
  assert.equal(store.phase, 'scanning');
  assert.equal(await store.run(), null);
  await store.startScan(true);
  assert.equal(store.deepScanned, false);
  scan.release.resolve(report(quickItems));
  await scanning;
  assert.equal(store.phase, 'scanned');
  assert.equal(names(host).filter((n) => n === 'run_cleanup').length, 1);
  assert.equal(names(host).filter((n) => n === 'scan_cleanup').length, 3);
});

test('a failed run keeps the selection and the older result, and runs the same ids again', async () => {
  let outcome = () => runReply;
  const host = installHost({ scan_cleanup: () => report(quickItems), run_cleanup: () => outcome(), system_overview: () => overview });
  const store = useCleanupStore();
  await store.startScan();
  await store.run();
  const first = store.result;
  outcome = reject({ code: 'cleanup_failed', message: '任务中断' });
  assert.equal(await store.run(), null);
  assert.equal(store.phase, 'scanned');
  assert.equal(store.result, first);
  assert.equal(store.error, '任务中断');
  assert.deepEqual(useUiStore().toasts.at(-1), { id: useUiStore().toasts.at(-1).id, kind: 'error', title: '清理失败', detail: '任务中断' });
  outcome = () => runReply;
  await store.run();
  const runs = host.calls.filter((c) => c.name === 'run_cleanup').map((c) => c.args.selectedIds);
  assert.deepEqual(runs[1], runs[2]);
});

test('nothing selected: an info toast and no command', async () => {
  const host = installHost({ scan_cleanup: () => report(quickItems) });
  const store = useCleanupStore();
  await store.startScan();
  store.clearSelection();
  assert.equal(await store.run(), null);
  assert.deepEqual(useUiStore().toasts.map((t) => [t.kind, t.title]), [['info', '还没有选择要清理的内容']]);
  assert.deepEqual(names(host), ['scan_cleanup']);
  assert.equal(store.phase, 'scanned');
});

test('reset leaves an empty store', async () => {
  installHost({ scan_cleanup: () => report(deepItems), run_cleanup: () => runReply, system_overview: () => overview });
  const store = useCleanupStore();
  await store.startScan(true);
  await store.run();
  store.reset();
  assert.deepEqual(
    { phase: store.phase, scan: store.scan, selected: store.selected, result: store.result, deep: store.deepScanned },
    { phase: 'idle', scan: null, selected: [], result: null, deep: false },
  );
});

test('progress and the item being cleaned without a selection, or with an unknown rule', () => {
  const items = [item('system.a', 1), item('system.b', 1)];
  assert.equal(progressPercent(items, [], { currentRuleId: 'system.a' }), 0);
  assert.equal(currentItem(items, [], null), null);
  assert.equal(progressPercent(items, ['system.b'], { currentRuleId: 'system.zzz' }), 0);
  assert.equal(currentItem(items, ['system.b'], { currentRuleId: 'system.zzz' }).id, 'system.b');
});

test('item titles: the deep table, then the basic table, then the id', () => {
  assert.equal(itemTitle('deep.windows-old'), '旧版 Windows 备份（Windows.old）');
  assert.equal(itemTitle('browser.edge-cache'), 'Edge 缓存');
  assert.equal(itemTitle('system.brand-new'), 'system.brand-new');
  assert.equal(itemText('deep.font-cache'), '会自己重建；被资源管理器占用的部分会自动跳过。');
  assert.equal(itemText('system.brand-new'), '');
});

test('a deep row says one thing about its size and its files', () => {
  const cases = [
    // A sparse disk image: one file that takes no space on the disk.
    [{ bytes: 0, fileCount: 1 }, /1 个文件/, /不占空间/, /没有找到/],
    [{ bytes: 0, fileCount: 0 }, /0 个文件/, /没有找到/, /不占空间/],
    [{ bytes: 2048, fileCount: 3 }, /3 个文件/, /2\.0 KB/, /没有找到|不占空间/],
  ];
  for (const [sizes, files, shown, absent] of cases) {
    const item = { id: 'deep.docker-cache', risk: 'caution', tier: 'deep', roots: ['C:\\Users\\demo\\AppData\\Local\\Docker\\wsl\\disk'], ...sizes };
    const text = textOf(mount(CleanupRow, { item, deep: true, admin: true }).el);
    assert.match(text, files, JSON.stringify(sizes));
    assert.match(text, shown, JSON.stringify(sizes));
    assert.doesNotMatch(text, absent, JSON.stringify(sizes));
  }
});

test('a running browser: its row says so, it is not ticked by default, and ticked anyway it is named in the confirmation', async () => {
  // The back end withholds the default tick of a running browser's rule; the page holds to
  // it too, whatever an older reply says.
  const items = [
    item('system.user-temp', 300),
    item('browser.chrome-cache', 500, { appRunning: true, defaultSelected: false }),
    item('browser.domestic-cache', 200, { appRunning: true }),
    item('browser.edge-cache', 400),
  ];
  installHost({ scan_cleanup: () => report(items) });
  const store = useCleanupStore();
  await store.startScan();
  assert.deepEqual(store.selected, ['system.user-temp', 'browser.edge-cache']);
  assert.deepEqual(store.selectedAppRunning, []);
  store.toggle('browser.chrome-cache');
  assert.deepEqual(store.selectedAppRunning.map((i) => i.id), ['browser.chrome-cache']);
  store.selectDefaults();
  assert.deepEqual(store.selectedAppRunning, []);

  for (const [appRunning, shown] of [[true, true], [false, false], [undefined, false]]) {
    const text = textOf(mount(CleanupRow, { item: item('browser.chrome-cache', 500, { appRunning, inUseBy: ['Chrome'] }) }).el);
    assert.equal(text.includes('Chrome 正在运行，关掉它再清理'), shown, String(appRunning));
  }
});

test('what a running program holds: named on the row, never promised, and a held item still listed', () => {
  const cases = [
    // A program's own temporary files in the temp folder: skipped, the rest cleaned.
    [{ inUseBy: ['Photoshop'], inUseFiles: 1, inUseBytes: 65536 }, '正在被 Photoshop 使用，先跳过（1 个文件，64.0 KB）'],
    // The item's own program runs: close it first.
    [{ appRunning: true, inUseBy: ['Docker Desktop'], inUseFiles: 1, inUseBytes: 4096 }, 'Docker Desktop 正在运行，关掉它再清理'],
    [{ appRunning: true }, '它的软件 正在运行，关掉它再清理'],
    [{ inUseBy: [], inUseFiles: 0 }, ''],
    [{}, ''],
  ];
  for (const [fields, want] of cases) assert.equal(inUseText({ id: 'system.user-temp', ...fields }), want, JSON.stringify(fields));

  // A running browser holds every cache file: nothing is promised, but the row stays, its
  // held size shown apart.
  const held = item('browser.chrome-cache', 0, { appRunning: true, inUseBy: ['Chrome'], inUseFiles: 3, inUseBytes: 2048 });
  const groups = basicGroups([item('system.user-temp', 300), held, item('dev.npm-cache', 0)]);
  assert.deepEqual(groups.map((g) => [g.group, g.items.map((i) => i.id), g.bytes]), [
    ['system', ['system.user-temp'], 300],
    ['browser', ['browser.chrome-cache'], 0],
  ]);
  const text = textOf(mount(CleanupRow, { item: held }).el);
  assert.match(text, /2\.0 KB/);
  assert.match(text, /Chrome 正在运行/);
});

test('the toast of a run says what was skipped, in amber, and a plain success only when nothing was', () => {
  const cases = [
    [{ freedBytes: 124780544, deletedFiles: 12, failedFiles: 0, failures: [] }, 'success', '清理完成，释放 119 MB'],
    [
      { freedBytes: 124780544, deletedFiles: 12, failedFiles: 1, failures: [{ path: 'C:\\x', code: 'in_use' }] },
      'warning',
      '释放 119 MB，1 项被占用跳过',
    ],
    [
      {
        freedBytes: 0,
        deletedFiles: 0,
        failedFiles: 3,
        failures: [
          { path: 'a', code: 'in_use_or_denied' },
          { path: 'b', code: 'critical_file' },
          { path: 'c', code: 'readdir_failed' },
        ],
      },
      'warning',
      '释放 0 B，1 项被占用跳过，2 项没能删除',
    ],
    // A count without its list still tells that something was left.
    [{ freedBytes: 1024, deletedFiles: 1, failedFiles: 2 }, 'warning', '释放 1.0 KB，2 项没能删除'],
  ];
  for (const [reply, kind, title] of cases) {
    const toast = runToast(reply);
    assert.deepEqual([toast.kind, toast.title], [kind, title], JSON.stringify(reply));
  }
});

test('the check-up says what is left for the user and never calls a tight drive clean', () => {
  const temp = item('system.user-temp', 3 * 1024 * 1024);
  const bin = item('recycle.bin', 5 * 1024 * 1024, { defaultSelected: false });
  const tight = { health: 'attention' };
  const healthy = { health: 'healthy' };
  const cases = [
    [[temp, bin], ['system.user-temp'], tight, 'success', '找到 3.0 MB 可以安全清理'],
    [[temp, bin], [], healthy, 'info', '能自动清理的已经清完了，还有 8.0 MB 需要你确认'],
    [[bin], [], tight, 'info', '能自动清理的已经清完了，还有 5.0 MB 需要你确认'],
    [[item('system.user-temp', 0)], [], tight, 'warning', '没有找到可以清理的缓存'],
    [[item('system.user-temp', 0)], [], { health: 'critical' }, 'warning', '没有找到可以清理的缓存'],
    [[item('system.user-temp', 0)], [], healthy, 'info', '没有可以安全清理的内容'],
  ];
  for (const [items, selected, volume, kind, title] of cases) {
    const toast = checkupToast(items, selected, volume);
    assert.deepEqual([toast.kind, toast.title], [kind, title], `${selected} ${volume.health}`);
    assert.equal(/很干净/.test(toast.detail) && volume.health !== 'healthy', false);
  }
});
