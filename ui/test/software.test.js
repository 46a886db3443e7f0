import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createPinia, setActivePinia } from 'pinia';
import { filterAndSort, leftoverDeleteToast, usageSummary, useSoftwareStore } from '../src/stores/software.js';
import { useSessionStore } from '../src/stores/session.js';
import { useUiStore } from '../src/stores/ui.js';
import { installHost, installStorage, reject } from '../testing/fakes.js';
import { held, settle } from '../testing/held.js';

const account = { id: 'u1', email: 'a@b.c', nickname: '小王', createdAtMs: 1, lastLoginAtMs: 2 };
const entry = (id, extra = {}) => ({
  id,
  name: id,
  version: null,
  publisher: null,
  installLocation: null,
  executableName: null,
  estimatedBytes: null,
  installedAtMs: null,
  registryScope: 'user',
  systemKind: 'app',
  running: false,
  lastUsed: null,
  idleDays: null,
  ...extra,
});
const analysis = (id, extra = {}) => ({
  appId: id,
  answer: { belonging: 'b', purpose: 'p', verdict: '需要确认', deletable: false, lastUsedText: 'l', advice: 'a' },
  verdict: 'unknown',
  reasons: [],
  confidence: 0.5,
  source: 'local',
  evidence: { name: id, registryScope: 'user', systemKind: 'app' },
  ...extra,
});
const scanOf = (apps) => ({ apps, hiddenSystemCount: 0, scannedAtMs: 1, elapsedMs: 1, usageSources: { userAssistRecords: 3 } });

let ui;
beforeEach((t) => {
  // Toasts schedule their removal; the tests do not wait for it.
  t.mock.timers.enable({ apis: ['setTimeout'] });
  setActivePinia(createPinia());
  installStorage();
  ui = useUiStore();
});
const toasts = () => ui.toasts.map((x) => [x.kind, x.title, x.detail]);

test('the list: filter by name, publisher or folder, and the three orders', () => {
  const apps = [
    entry('b', { idleDays: 30, estimatedBytes: 5 }),
    entry('c', { idleDays: 400, publisher: 'Acme Corp' }),
    entry('d', { idleDays: null, estimatedBytes: 9 }),
    entry('a', { idleDays: 30, installLocation: 'C:\\Tools\\ZipMaster' }),
    entry('e', { estimatedBytes: 5 }),
  ];
  const ids = (list) => list.map((a) => a.id);
  assert.deepEqual(ids(filterAndSort(apps, '', 'idle')), ['c', 'a', 'b', 'd', 'e']);
  // Programs without a size come last, in the inventory's order among themselves.
  assert.deepEqual(ids(filterAndSort(apps, '', 'size')), ['d', 'b', 'e', 'c', 'a']);
  assert.deepEqual(ids(filterAndSort(apps, '  ', 'name')), ['a', 'b', 'c', 'd', 'e']);
  assert.deepEqual(ids(filterAndSort(apps, ' zipmaster ', 'idle')), ['a']);
  assert.deepEqual(ids(filterAndSort(apps, 'ACME', 'idle')), ['c']);
  assert.deepEqual(ids(filterAndSort(apps, 'nothing', 'idle')), []);
  // Chinese names go by the Chinese collation (pinyin), not by code point.
  const zh = [entry('1', { name: '微信' }), entry('2', { name: '阿里旺旺' }), entry('3', { name: '百度网盘' })];
  assert.deepEqual(ids(filterAndSort(zh, '', 'name')), ['2', '3', '1']);
  assert.equal(apps[0].id, 'b', 'the inventory itself is not reordered');
});

test('the usage summary of the header', () => {
  const days = (...d) => d.map((x, i) => entry(String(i), { idleDays: x }));
  assert.deepEqual(usageSummary(days(null, null)), { none: true, pieces: [] });
  assert.deepEqual(usageSummary([]), { none: true, pieces: [] });
  const text = (s) => s.pieces.map((p) => (p.red ? `[${p.text}]` : p.text)).join('');
  // The buckets follow the rows' words: 30 days is "1 个月未用", 180 is "6 个月未用".
  const cases = [
    [days(180, 179, 59, null), '其中 3 个能读到使用记录：[1 个超过半年没打开]，2 个一个月到半年没打开。列表默认把最久没用的排在前面。'],
    [days(30, 29, 3), '其中 3 个能读到使用记录：没有超过半年没打开的，1 个一个月到半年没打开。列表默认把最久没用的排在前面。'],
    [days(29, 3), '其中 2 个能读到使用记录：没有超过半年没打开的。列表默认把最久没用的排在前面。'],
  ];
  for (const [apps, want] of cases) assert.equal(text(usageSummary(apps)), want);
});

test('the leftover deletion toast counts the bytes freed and says what was deleted, what could not be and what was left unticked', () => {
  const mb = 1048576;
  const ok = (path, bytes) => ({ path, bytes, files: 1, failed: 0, ok: true, code: null });
  const cases = [
    {
      // The partly deleted folder freed half a megabyte of what it held; the rest stays.
      what: 'a partial and a refused folder, one left unticked',
      results: [ok('a', 3 * mb), { path: 'b', bytes: mb / 2, files: 1, failed: 1, ok: false, code: 'partial' }, { path: 'c', bytes: 0, files: 0, failed: 0, ok: false, code: 'protected_root' }],
      unticked: 1,
      want: { kind: 'info', title: '已清理残留 3.5 MB', detail: '删除了 1 个目录；2 个目录没能删除（被占用或受保护）；1 个没有勾选的目录留着没动' },
    },
    { what: 'everything sent was deleted', results: [ok('a', 1536 * 1024)], unticked: 0, want: { kind: 'success', title: '已清理残留 1.5 MB', detail: '删除了 1 个目录' } },
    {
      what: 'two deleted, two left unticked',
      results: [ok('a', mb), ok('b', mb)],
      unticked: 2,
      want: { kind: 'success', title: '已清理残留 2.0 MB', detail: '删除了 2 个目录；2 个没有勾选的目录留着没动' },
    },
    // Sizes under 0.1 MB are written in their own unit, never "0.0 MB".
    { what: 'a small folder', results: [ok('a', 20 * 1024)], unticked: 0, want: { kind: 'success', title: '已清理残留 20.0 KB', detail: '删除了 1 个目录' } },
    { what: 'a few bytes', results: [ok('a', 300)], unticked: 0, want: { kind: 'success', title: '已清理残留 300 B', detail: '删除了 1 个目录' } },
    {
      what: 'nothing deleted',
      results: [{ path: 'a', bytes: 0, files: 0, failed: 0, ok: false, code: 'not_found' }],
      unticked: 0,
      want: { kind: 'info', title: '已清理残留 0 B', detail: '没有删掉任何目录；1 个目录没能删除（被占用或受保护）' },
    },
  ];
  for (const c of cases) assert.deepEqual(leftoverDeleteToast(c.results, c.unticked), c.want, c.what);
});

test('load: one scan at a time, the token when signed in, a failure keeps the list', async () => {
  const scans = held();
  const host = installHost({ scan_software: scans.handler });
  const s = useSoftwareStore();
  const first = s.load();
  assert.equal(s.loading, true);
  await s.load(true);
  assert.equal(host.calls.length, 1, 'a load while loading sends nothing');
  assert.deepEqual(host.calls[0].args, { token: null, force: false });
  scans.calls[0].resolve(scanOf([entry('a'), entry('sdk', { systemKind: 'system' })]));
  await first;
  assert.deepEqual([s.loading, s.apps.length, s.error], [false, 1, '']);
  assert.deepEqual(s.visibleApps.map((a) => a.id), ['a'], 'system components are left out of the list');

  useSessionStore().acceptSession({ token: 'tok' }, account);
  const second = s.load(true);
  assert.deepEqual(host.calls[1].args, { token: 'tok', force: true });
  scans.calls[1].reject({ code: 'scan_failed', message: '读不到注册表' });
  await second;
  assert.deepEqual([s.loading, s.apps.length, s.error], [false, 1, '读不到注册表']);
  assert.deepEqual(toasts(), [['error', '读取软件列表失败', '读不到注册表']]);

  // A lost login signs out and shows nothing.
  const third = s.load(true);
  scans.calls[2].reject({ code: 'session_expired', message: '登录已过期' });
  await third;
  assert.equal(useSessionStore().status, 'anonymous');
  assert.equal(s.error, '');
  assert.equal(toasts().length, 1);
});

test('analyze: a late reply for one program never clears the loading state of a newer call', async () => {
  const replies = held();
  installHost({ analyze_software: replies.handler });
  const s = useSoftwareStore();
  const a = s.analyze('a', false);
  const b = s.analyze('b', false);
  assert.deepEqual([s.activeAppId, s.analyzingId], ['b', 'b']);
  replies.calls[1].resolve({ ok: true, analysis: analysis('b'), aiSkipped: 'not_requested' });
  await b;
  assert.equal(s.analyzingId, null);
  assert.equal(s.activeAnalysis.appId, 'b');

  // The same program asked twice: the first reply ends while the second is still out.
  const b2 = s.analyze('b', true);
  const c = s.analyze('c', false);
  const c2 = s.analyze('c', false);
  replies.calls[0].resolve({ ok: true, analysis: analysis('a'), aiSkipped: 'not_requested' });
  await a;
  assert.equal(s.analyzingId, 'c', 'the late reply of a leaves the newer call busy');
  assert.equal(s.activeAppId, 'c');
  assert.equal(s.analyses.a.appId, 'a', 'the late reply is kept under its own program');
  replies.calls[4].resolve({ ok: true, analysis: analysis('c', { confidence: 0.9 }), aiSkipped: 'not_requested' });
  await c2;
  assert.equal(s.analyzingId, null);
  replies.calls[3].resolve({ ok: true, analysis: analysis('c', { confidence: 0.1 }), aiSkipped: 'not_requested' });
  await c;
  assert.equal(s.analyses.c.confidence, 0.9, 'an older reply does not replace a newer analysis');
  replies.calls[2].resolve({ ok: true, analysis: analysis('b', { source: 'ai' }), aiSkipped: null });
  await b2;
  assert.equal(s.analyses.b.source, 'ai');
  assert.equal(s.analyzingId, null);
  assert.deepEqual(toasts(), []);
});

test('analyze: what the user is told about the AI step and about failures', async (t) => {
  const cases = [
    {
      name: 'the AI step failed',
      useAi: true,
      reply: { ok: true, analysis: analysis('a', { aiError: 'ai_timeout' }), aiSkipped: 'ai_timeout' },
      toasts: [['info', '大模型暂时不可用，已使用本地分析结论', 'AI 响应太慢，已经超时']],
    },
    // A refused key is said to be one, never as the code.
    ...['ai_http_401', 'ai_http_403'].map((code) => ({
      name: `the endpoint answered ${code}`,
      useAi: true,
      reply: { ok: true, analysis: analysis('a', { aiError: code }), aiSkipped: code },
      toasts: [['info', 'API Key 没有通过，已使用本地分析结论', 'API Key 不对或已经失效，请到设置里检查']],
    })),
    {
      name: 'another HTTP error keeps its words',
      useAi: true,
      reply: { ok: true, analysis: analysis('a', { aiError: 'ai_http_429' }), aiSkipped: 'ai_http_429' },
      toasts: [['info', '大模型暂时不可用，已使用本地分析结论', 'AI 接口返回了错误（HTTP 429）']],
    },
    {
      name: 'asked for the AI while signed out',
      useAi: true,
      reply: { ok: true, analysis: analysis('a'), aiSkipped: 'signin_required' },
      toasts: [['info', '这次没有用上 AI', '登录后才能使用 AI，当前显示本地分析']],
    },
    {
      name: 'asked for the AI while it is not configured',
      useAi: true,
      reply: { ok: true, analysis: analysis('a'), aiSkipped: 'not_configured' },
      toasts: [['info', '这次没有用上 AI', '还没有配置 AI 接口，当前显示本地分析']],
    },
    { name: 'the local analysis alone', useAi: false, reply: { ok: true, analysis: analysis('a'), aiSkipped: 'signin_required' }, toasts: [] },
    { name: 'the AI answered', useAi: true, reply: { ok: true, analysis: analysis('a', { source: 'ai' }), aiSkipped: null }, toasts: [] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      setActivePinia(createPinia());
      ui = useUiStore();
      const host = installHost({ analyze_software: () => c.reply });
      const s = useSoftwareStore();
      await s.analyze('a', c.useAi);
      assert.deepEqual(host.calls[0].args, { token: null, appId: 'a', useAi: c.useAi });
      assert.deepEqual(s.analyses.a, c.reply.analysis);
      assert.deepEqual(toasts(), c.toasts);
    });
  }

  await t.test('a failure keeps the stored analysis', async () => {
    setActivePinia(createPinia());
    ui = useUiStore();
    let fail = false;
    installHost({
      analyze_software: () => {
        if (fail) throw { code: 'app_not_found', message: '这个软件已经不在清单里了，请重新扫描一次。' };
        return { ok: true, analysis: analysis('a'), aiSkipped: 'not_requested' };
      },
    });
    const s = useSoftwareStore();
    await s.analyze('a', false);
    fail = true;
    await s.analyze('a', false);
    assert.equal(s.activeAnalysis.appId, 'a');
    assert.equal(s.analyzingId, null);
    assert.deepEqual(toasts(), [['error', '分析失败', '这个软件已经不在清单里了，请重新扫描一次。']]);
    s.closeAnalysis();
    assert.deepEqual([s.activeAppId, s.activeAnalysis], [null, null]);
  });
});

test('leftovers: the search, its failure, and a late search that ends after a newer one', async () => {
  const searches = held();
  installHost({ software_leftovers: searches.handler });
  const s = useSoftwareStore();
  const a = s.loadLeftovers('a');
  const b = s.loadLeftovers('b');
  assert.equal(s.leftoversId, 'b');
  const told = { path: 'C:\\ProgramData\\Canon', reason: '这是厂商共用的文件夹' };
  searches.calls[0].resolve({ ok: true, appId: 'a', candidates: [{ path: 'x' }], unoffered: [told, { path: 1 }], code: null });
  assert.deepEqual(await a, { candidates: [{ path: 'x' }], owners: [], unoffered: [told], error: '' });
  assert.equal(s.leftoversId, 'b', 'the older search leaves the newer one busy');
  searches.calls[1].reject({ code: 'app_not_found', message: '这个软件已经不在清单里了，请重新扫描一次。' });
  assert.deepEqual(await b, { candidates: [], owners: [], unoffered: [], error: '这个软件已经不在清单里了，请重新扫描一次。' });
  assert.equal(s.leftoversId, null);
  assert.deepEqual(toasts(), [['error', '读取残留失败', '这个软件已经不在清单里了，请重新扫描一次。']]);
});

test('deleting leftovers: one call at a time, one toast, the search again', async () => {
  const deletes = held();
  const host = installHost({
    delete_leftovers: deletes.handler,
    software_leftovers: () => ({ ok: true, appId: 'a', candidates: [], code: 'no_leftovers' }),
  });
  const s = useSoftwareStore();
  const first = s.deleteLeftovers('a', ['C:\\Users\\demo\\AppData\\Local\\Zip']);
  assert.equal(s.deletingId, 'a');
  assert.equal(await s.deleteLeftovers('a', ['C:\\Users\\demo\\AppData\\Local\\Zip']), null);
  assert.equal(host.calls.filter((c) => c.name === 'delete_leftovers').length, 1, 'a second press sends nothing');
  deletes.calls[0].resolve({ results: [{ path: 'C:\\Users\\demo\\AppData\\Local\\Zip', bytes: 2097152, files: 3, failed: 0, ok: true, code: null }] });
  const reply = await first;
  assert.equal(reply.results.length, 1);
  assert.equal(s.deletingId, null);
  assert.deepEqual(host.calls.map((c) => c.name), ['delete_leftovers', 'software_leftovers']);
  assert.deepEqual(host.calls[0].args, { token: null, appId: 'a', paths: ['C:\\Users\\demo\\AppData\\Local\\Zip'] });
  assert.deepEqual(toasts(), [['success', '已清理残留 2.0 MB', '删除了 1 个目录']]);

  const failed = s.deleteLeftovers('a', ['x']);
  deletes.calls[1].reject({ code: 'nothing_selected', message: '没有选中要删除的残留目录。' });
  assert.equal(await failed, null);
  assert.equal(s.deletingId, null);
  assert.deepEqual(toasts()[1], ['error', '清理残留失败', '没有选中要删除的残留目录。']);
});

test('uninstalled programs: listed until dismissed or found clean, never while installed again', async () => {
  const gone = (id) => ({ id, name: id, publisher: null, installLocation: null, uninstalledAtMs: 1700000000000 });
  let leftovers = [];
  let claimed = [];
  const dismiss = held();
  const host = installHost({
    scan_software: () => ({ ...scanOf([entry('a')]), uninstalled: [gone('a'), gone('x'), gone('y')] }),
    software_leftovers: () => ({
      ok: true,
      appId: 'x',
      candidates: leftovers,
      claimed,
      code: leftovers.length ? null : claimed.length ? 'claimed_by_others' : 'no_leftovers',
    }),
    dismiss_uninstalled: dismiss.handler,
  });
  const s = useSoftwareStore();
  await s.load(true);
  assert.deepEqual(s.uninstalled.map((p) => p.id), ['x', 'y'], 'a listed program is no uninstalled one');
  leftovers = [{ path: 'C:\\Users\\demo\\AppData\\Roaming\\X', defaultSelected: true }];
  await s.loadLeftovers('x');
  assert.deepEqual(s.uninstalled.map((p) => p.id), ['x', 'y'], 'leftovers found: it stays');
  leftovers = [];
  claimed = [
    { path: 'C:\\Users\\demo\\AppData\\Local\\X Suite', owner: 'X Painter' },
    { path: 'C:\\Users\\demo\\AppData\\Roaming\\X Suite', owner: 'X Painter' },
  ];
  assert.deepEqual(await s.loadLeftovers('x'), { candidates: [], owners: ['X Painter'], unoffered: [], error: '' });
  assert.deepEqual(s.uninstalled.map((p) => p.id), ['x', 'y'], 'its folders used by another program: it stays');
  claimed = [];
  await s.loadLeftovers('x');
  assert.deepEqual(s.uninstalled.map((p) => p.id), ['x', 'y'], 'nothing found: it stays until dismissed');
  const dismissed = s.dismissUninstalled('x');
  dismiss.calls[0].resolve({ ok: true });
  assert.equal(await dismissed, true);
  assert.deepEqual(s.uninstalled.map((p) => p.id), ['y']);

  const failed = s.dismissUninstalled('y');
  dismiss.calls[1].reject({ code: 'dismiss_failed', message: '没能保存这项设置：磁盘已满' });
  assert.equal(await failed, false);
  assert.deepEqual(s.uninstalled.map((p) => p.id), ['y']);
  assert.deepEqual(toasts(), [['error', '操作没有成功', '没能保存这项设置：磁盘已满']]);
  const done = s.dismissUninstalled('y');
  dismiss.calls[2].resolve({ ok: true });
  assert.equal(await done, true);
  assert.deepEqual(s.uninstalled, []);
  assert.deepEqual(host.calls.at(-1), { name: 'dismiss_uninstalled', args: { token: null, appId: 'y' } });
});

test('uninstall and reveal: the toasts of success and failure', async () => {
  let refuse = null;
  const host = installHost({
    uninstall_software: () => {
      if (refuse) throw refuse;
      return { started: true, kind: 'uninstaller' };
    },
    reveal_path: reject({ code: 'outside_allowed_roots', message: '这个位置不在 Velundra 可以打开的范围里。' }),
  });
  const s = useSoftwareStore();
  assert.equal(await s.uninstall('a'), true);
  refuse = { code: 'app_running', message: '这个软件正在运行，请先退出它再卸载。' };
  assert.equal(await s.uninstall('a'), false);
  assert.equal(s.uninstallingId, null);
  await s.reveal('D:\\Games');
  assert.deepEqual(host.calls.at(-1).args, { token: null, targetPath: 'D:\\Games' });
  assert.deepEqual(toasts(), [
    ['success', '已启动卸载程序', '请在弹出的窗口里完成卸载；完成后可回到此页清理残留'],
    ['error', '无法启动卸载', '这个软件正在运行，请先退出它再卸载。'],
    ['error', '无法打开位置', '这个位置不在 Velundra 可以打开的范围里。'],
  ]);
  // A lost login is not shown as a failure of its own.
  refuse = { code: 'unauthorized', message: '没有登录。' };
  assert.equal(await s.uninstall('a'), false);
  assert.equal(toasts().length, 3);
  await settle();
});
