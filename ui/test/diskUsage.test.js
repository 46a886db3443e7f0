import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createPinia, setActivePinia } from 'pinia';
import { useDiskUsageStore } from '../src/stores/diskUsage.js';
import { durationText, folderAdvice, hintTone, shareText } from '../src/views/diskUsageTexts.js';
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

test('folder advice: the first rule that matches', () => {
  const cases = [
    ['C:\\Windows', '不要删', 1],
    ['C:\\Windows\\System32\\drivers', '不要删', 1],
    ['c:/program files (x86)/Tencent', '不要删', 1],
    ['D:\\$RECYCLE.BIN', '不要删', 1],
    // The system's places at a drive's root, by the back end's list; a folder of such a
    // name elsewhere is no such place.
    ['C:\\Recovery\\WindowsRE', '不要删', 1],
    ['c:/config.msi/', '不要删', 1],
    ['C:\\$WinREAgent', '不要删', 1],
    ['\\\\nas\\share\\System Volume Information', '不要删', 1],
    ['C:\\Users\\a\\Documents\\Boot\\x', '自己判断', 3],
    ['C:\\Data\\Recovery', '自己判断', 9],
    ['C:\\pagefile.sys', '不要删', 2],
    ['C:\\Users\\a\\NTUSER.DAT', '不要删', 2],
    ['C:\\Users\\a\\Documents\\cache', '自己判断', 3],
    ['C:\\Users\\a\\OneDrive', '自己判断', 3],
    ['C:\\Users\\a\\AppData\\Local\\Temp', '可以删', 4],
    ['C:\\Users\\a\\AppData\\Local\\npm-cache\\_cacache', '可以删', 4],
    // Crash records are not rebuilt like a cache.
    ['C:\\Users\\a\\AppData\\Local\\CrashDumps', '可以删', 'crash'],
    ['C:\\Users\\a\\AppData\\Local\\Slack\\Crashpad\\reports', '可以删', 'crash'],
    ['tmp', '可以删', 4],
    ['D:\\VMs\\ubuntu.vhd', '确认后删', 5],
    ['C:\\Users\\a\\Virtual Machines\\win', '确认后删', 5],
    ['D:\\Games\\SteamLibrary\\steamapps\\common', '确认后删', 6],
    ['C:\\code\\app\\node_modules', '确认后删', 7],
    ['C:\\code\\app\\target\\', '确认后删', 7],
    ['C:\\Users\\a\\Downloads', '自己判断', 8],
    ['C:\\Users\\a\\Favorites', '自己判断', 9],
    // The folder of every account: said what it holds; an account's own folder is not it.
    ['C:\\Users', '自己判断', 'users'],
    ['d:/users/', '自己判断', 'users'],
    ['C:\\Users\\a', '自己判断', 9],
    ['C:\\Data\\Users', '自己判断', 9],
    ['', '自己判断', 9],
    // A path with hidden or look-alike characters is never called safe; system places stay protected.
    ['C:\\Users\\a\\AppData\\Local\\Te\u200Bmp', '自己判断', 'hidden'],
    ['C:\\Users\\a\\AppData\\Local\\Temp\\\u202Egpj.exe', '自己判断', 'hidden'],
    ['C:\\x\\cache\u2060', '自己判断', 'hidden'],
    ['D:\\VMs\\ubuntu\u200E.vhd', '自己判断', 'hidden'],
    ['C:\\Windows\\Te\u200Bmp', '不要删', 1],
  ];
  const reasonOfRule = {
    crash: '这是软件崩溃时留下的记录，只在向开发者报告问题时有用。删掉不影响软件本身。',
    users: '这里是这台电脑上每个账号的个人文件夹，放着各自的桌面、文档、下载和软件数据。请打开看里面具体的文件夹再决定。',
    hidden: '它的名字里有隐藏字符或长得像路径符号的字符，看到的名字可能不是它真正的名字。Velundra 不替你下结论。',
    1: '这是系统或已装软件的地方，删了 Windows 或软件会出问题。',
    2: '这是系统正在用的大文件，由 Windows 自己管理。',
    3: '这里是你自己的文件。Velundra 不知道哪份还有用，不替你决定。',
    4: '这是软件自动生成的缓存或临时文件，删掉会自己重建，不影响使用。',
    5: '这是虚拟机的磁盘，里面是一整套系统，删了里面东西全没。',
    6: '这是 Steam 游戏文件，删了要重新下载，存档一般在别的目录。',
    7: '这是编译或依赖产物，删了要重新构建，项目本身不会丢。',
    8: '下载文件夹里是你自己存的东西，Velundra 不替你判断还要不要。',
    9: 'Velundra 认不出这个文件夹，所以不替你下结论。可以点“问 AI”了解它。',
  };
  const places = ['Recovery', 'System Volume Information', 'Boot', 'EFI', 'Config.Msi', '$Recycle.Bin', '$WinREAgent'];
  for (const [path, label, rule] of cases) {
    assert.deepEqual(folderAdvice(path, places), { label, reason: reasonOfRule[rule] }, path);
  }
  // Without the back end's list no place is taken for one of them.
  assert.equal(folderAdvice('C:\\Recovery\\WindowsRE').label, '自己判断');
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
});
