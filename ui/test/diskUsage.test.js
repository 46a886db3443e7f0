import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createPinia, setActivePinia } from 'pinia';
import { useDiskUsageStore } from '../src/stores/diskUsage.js';
import { durationText, entryAdvice, hintTone, shareText } from '../src/views/diskUsageTexts.js';
import { installHost, reject } from '../testing/fakes.js';

// A small tree of folders: each report names its parent; children are folders.
const TREE = {
  'C:\\': null,
  'C:\\Users': 'C:\\',
  'C:\\Users\\demo': 'C:\\Users',
  'C:\\Users\\demo\\AppData': 'C:\\Users\\demo',
};
const nameOf = (p) => (p === 'C:\\' ? 'C:\\' : p.split('\\').pop());
function reportOf(path, extra = {}) {
  const children = Object.entries(TREE)
    .filter(([, parent]) => parent === path)
    .map(([p]) => ({ name: nameOf(p), path: p, bytes: 100, isDirectory: true, fileCount: 3, modifiedAtMs: 1, cache: null }));
  return {
    scanId: 1,
    path,
    name: nameOf(path),
    parentPath: TREE[path] ?? null,
    totalBytes: 100,
    totalFiles: 3,
    children,
    largestFiles: [],
    truncated: false,
    cancelled: false,
    filesScanned: 3,
    limited: false,
    skippedCount: 0,
    elapsedMs: 5,
    scannedAtMs: 1,
    ...extra,
  };
}
function held() {
  let release;
  const promise = new Promise((resolve, rejectWith) => (release = { resolve, reject: rejectWith }));
  return { promise, release };
}
const flush = () => new Promise((r) => setTimeout(r, 0));
const scans = (host) => host.calls.filter((c) => c.name === 'scan_disk_usage').map((c) => c.args);
const trailPaths = (store) => store.trail.map((t) => t.path);

beforeEach(() => setActivePinia(createPinia()));

test('drilling down, the breadcrumb and going up', async () => {
  const host = installHost({ scan_disk_usage: ({ path }) => reportOf(path ?? 'C:\\') });
  const store = useDiskUsageStore();
  assert.equal(store.canGoUp, false);
  await store.start();
  assert.deepEqual(store.trail, [{ name: 'C:\\', path: 'C:\\' }]);
  // At a drive root there is no way up.
  assert.equal(store.canGoUp, false);
  await store.up();
  assert.equal(scans(host).length, 1);

  await store.open({ name: 'Users', path: 'C:\\Users' });
  await store.open({ name: 'demo', path: 'C:\\Users\\demo' });
  await store.open({ name: 'demo', path: 'C:\\Users\\demo' });
  assert.deepEqual(trailPaths(store), ['C:\\', 'C:\\Users', 'C:\\Users\\demo']);
  assert.equal(scans(host).length, 3);

  // The last breadcrumb entry is where the user stands: nothing happens.
  await store.backTo(2);
  await store.backTo(-1);
  assert.equal(scans(host).length, 3);
  await store.backTo(0);
  assert.deepEqual(trailPaths(store), ['C:\\']);
  assert.equal(store.node.path, 'C:\\');

  await store.open({ name: 'Users', path: 'C:\\Users' });
  await store.up();
  assert.deepEqual(trailPaths(store), ['C:\\']);

  // Inside the first folder of a trail, "up" measures the parent and starts a trail there.
  store.show(reportOf('C:\\Users\\demo\\AppData'), [{ name: 'AppData', path: 'C:\\Users\\demo\\AppData' }]);
  await store.up();
  assert.deepEqual(store.trail, [{ name: 'demo', path: 'C:\\Users\\demo' }]);

  await store.refresh();
  assert.deepEqual(scans(host).at(-1), { token: null, path: 'C:\\Users\\demo', rescan: true });
  assert.deepEqual(trailPaths(store), ['C:\\Users\\demo']);
  assert.deepEqual(scans(host)[0], { token: null, path: null, rescan: false });
});

test('without a node, open does nothing and refresh starts afresh', async () => {
  const host = installHost({ scan_disk_usage: ({ path }) => reportOf(path ?? 'C:\\') });
  const store = useDiskUsageStore();
  await store.open({ name: 'Users', path: 'C:\\Users' });
  assert.equal(scans(host).length, 0);
  await store.refresh();
  assert.deepEqual(scans(host), [{ token: null, path: null, rescan: false }]);
  assert.deepEqual(trailPaths(store), ['C:\\']);
});

test('one measurement at a time, with live progress; late events are dropped', async () => {
  const scan = held();
  const host = installHost({ scan_disk_usage: () => scan.promise });
  const store = useDiskUsageStore();
  const first = store.start();
  assert.equal(store.loading, true);
  assert.deepEqual(store.progress, {
    scanId: 0,
    currentPath: '正在准备…',
    filesScanned: 0,
    bytesScanned: 0,
    dirsScanned: 0,
    elapsedMs: 0,
  });
  // While it runs, everything else resolves without effect.
  await store.refresh();
  await store.start();
  assert.equal(scans(host).length, 1);

  const sub = host.listens[0];
  assert.equal(sub.event, 'disk-usage://progress');
  sub.confirm();
  await flush();
  const payload = { scanId: 7, currentPath: 'C:\\Users', filesScanned: 12, bytesScanned: 4096, dirsScanned: 0, elapsedMs: 150 };
  sub.handler({ payload });
  assert.deepEqual(store.progress, payload);

  scan.release.resolve(reportOf('C:\\'));
  await first;
  assert.equal(store.loading, false);
  assert.equal(store.progress, null);
  assert.equal(sub.unlistened, 1);
  sub.handler({ payload: { ...payload, filesScanned: 99 } });
  assert.equal(store.progress, null);
});

test('a stopped measurement still lands, with no shares', async () => {
  const scan = held();
  const host = installHost({ scan_disk_usage: ({ path }) => (path ? scan.promise : reportOf('C:\\')), cancel_disk_usage: () => ({ ok: true }) });
  const store = useDiskUsageStore();
  await store.start();
  assert.equal(store.sharesAreMeaningful, true);
  const opening = store.open({ name: 'Users', path: 'C:\\Users' });
  assert.equal(store.progress.currentPath, 'C:\\Users');
  await store.cancel();
  assert.ok(host.calls.some((c) => c.name === 'cancel_disk_usage'));
  scan.release.resolve(reportOf('C:\\Users', { cancelled: true }));
  await opening;
  assert.deepEqual(trailPaths(store), ['C:\\', 'C:\\Users']);
  assert.equal(store.sharesAreMeaningful, false);
  store.node = reportOf('C:\\Users', { truncated: true });
  assert.equal(store.sharesAreMeaningful, false);
});

test('a failed measurement keeps the folder and says why; the next success clears it', async () => {
  let next = () => reportOf('C:\\');
  installHost({ scan_disk_usage: () => next(), cancel_disk_usage: reject({ code: 'x', message: 'y' }) });
  const store = useDiskUsageStore();
  await store.start();
  next = reject({ code: 'scan_failed', message: '统计任务没有完成' });
  await store.open({ name: 'Users', path: 'C:\\Users' });
  assert.equal(store.error, '统计任务没有完成');
  assert.deepEqual(trailPaths(store), ['C:\\']);
  assert.equal(store.loading, false);
  next = () => {
    throw new TypeError('boom');
  };
  await store.refresh();
  // Whatever the host rejects with reaches the store as the frame's error value.
  assert.equal(store.error, '操作失败，请重试');
  next = () => reportOf('C:\\Users');
  await store.open({ name: 'Users', path: 'C:\\Users' });
  assert.equal(store.error, '');
  // A stop request that fails is ignored.
  await store.cancel();
});

test('the largest child sets the scale of the bars', () => {
  const store = useDiskUsageStore();
  assert.equal(store.peakBytes, 0);
  store.node = { ...reportOf('C:\\'), children: [{ bytes: 5 }, { bytes: 50 }, { bytes: 0 }] };
  assert.equal(store.peakBytes, 50);
});

test('entry advice: the back end\'s area, short of hidden characters; none reads as unrecognised', () => {
  const area = (label, text) => ({ label, text });
  const keep = area('不要删', '这是系统或已安装软件的地方，删了会让 Windows 或软件出问题。Velundra不会清这里。');
  const mine = area('自己判断', '这里放的是你的个人文件（文档、桌面、照片之类）。Velundra不知道哪份还有用，所以不替你判断。');
  const mayGo = area('可以删', '这是软件自动生成的缓存或临时文件，删掉后软件会自己重新生成，不影响正常使用。');
  const confirm = area('确认后删', '这是编译或依赖产物，删掉后要重新编译或重新安装依赖，项目本身不会丢。');
  const hidden = {
    label: '自己判断',
    reason: '它的名字里有隐藏字符或长得像路径符号的字符，看到的名字可能不是它真正的名字。Velundra 不替你下结论。',
  };
  const unknown = { label: '自己判断', reason: 'Velundra 认不出这个文件夹，所以不替你下结论。可以点“问 AI”了解它。' };
  const cases = [
    // The back end's area, whatever the path's names would suggest: a cache in the user's
    // redirected Documents is the user's, a "Documents" the system does not record may go.
    [{ path: 'D:\\Docs\\cache\\x.txt', area: mine }, { label: mine.label, reason: mine.text }],
    [{ path: 'C:\\Users\\a\\Documents\\logs', area: mayGo }, { label: mayGo.label, reason: mayGo.text }],
    [{ path: 'D:\\Games\\Orbit', area: keep }, { label: keep.label, reason: keep.text }],
    [{ path: 'C:\\code\\app\\target', area: confirm }, { label: confirm.label, reason: confirm.text }],
    [{ path: 'C:\\x', area: { label: '可以删' } }, { label: '可以删', reason: '' }],
    // A path with hidden or look-alike characters is never called safe; a kept place stays kept.
    [{ path: 'C:\\Users\\a\\AppData\\Local\\Te\u200Bmp', area: mayGo }, hidden],
    [{ path: 'C:\\Users\\a\\AppData\\Local\\Temp\\\u202Egpj.exe', area: mayGo }, hidden],
    [{ path: 'D:\\VMs\\ubuntu\u200E.vhd', area: confirm }, hidden],
    [{ path: 'C:\\x\\cache\u2060', area: mine }, hidden],
    [{ path: 'C:\\x\\cache\u2060' }, hidden],
    [{ path: 'C:\\Windows\\Te\u200Bmp', area: keep }, { label: keep.label, reason: keep.text }],
    // No area, or one without a label: the page makes no guess of its own.
    [{ path: 'C:\\Windows' }, unknown],
    [{ path: 'C:\\Users\\a\\AppData\\Local\\Temp', area: null }, unknown],
    [{ path: 'C:\\pagefile.sys', area: { text: '?' } }, unknown],
    [{ path: 'C:\\Windows', area: { label: '' } }, unknown],
    [null, unknown],
  ];
  for (const [entry, advice] of cases) {
    assert.deepEqual(entryAdvice(entry), advice, JSON.stringify(entry));
  }
  // The advice is a copy: changing it changes no entry's area nor the next advice.
  const entry = { path: 'C:\\x', area: mayGo };
  entryAdvice(entry).label = 'changed';
  entryAdvice({ path: 'C:\\y' }).label = 'changed';
  assert.equal(entry.area.label, '可以删');
  assert.deepEqual(entryAdvice({ path: 'C:\\y' }), unknown);
});

test('shares, durations and hint colours', () => {
  assert.equal(shareText(4, 1000, true), '不到 1%');
  assert.equal(shareText(10, 1000, true), '1%');
  assert.equal(shareText(555, 1000, true), '56%');
  assert.equal(shareText(555, 1000, false), '');
  assert.equal(shareText(5, 0, true), '');
  // An empty entry has no share, however the total stands.
  assert.equal(shareText(0, 1000, true), '');
  const durations = [
    [850, '850 毫秒'],
    [12340, '12.3 秒'],
    [125000, '2 分 5 秒'],
    [119600, '2 分 0 秒'],
    [0, '0 毫秒'],
  ];
  for (const [ms, text] of durations) assert.equal(durationText(ms), text, String(ms));
  assert.equal(hintTone('可以删'), 'trust');
  assert.equal(hintTone('确认后删'), 'warn');
  assert.equal(hintTone('别动'), 'danger');
  assert.equal(hintTone('不要删'), 'danger');
  assert.equal(hintTone('自己判断'), 'neutral');
});
