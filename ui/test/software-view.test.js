import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { nextTick } from 'vue';
import { createPinia, setActivePinia } from 'pinia';
import SoftwareView from '../src/views/SoftwareView.vue';
import { useSoftwareStore } from '../src/stores/software.js';
import { useUiStore } from '../src/stores/ui.js';
import { useSessionStore } from '../src/stores/session.js';
import { installHost, installStorage, reject } from '../testing/fakes.js';
import { held, settle } from '../testing/held.js';
import { body, click, installDocument, mount, textOf } from '../testing/mini-dom.js';

const entry = (id, extra = {}) => ({
  id,
  name: id,
  version: null,
  publisher: null,
  installLocation: `C:\\Program Files\\${id}`,
  executableName: null,
  estimatedBytes: null,
  installedAtMs: null,
  registryScope: 'machine',
  systemKind: 'app',
  running: false,
  lastUsed: null,
  idleDays: 300,
  ...extra,
});
const analysis = (id) => ({
  appId: id,
  answer: { belonging: 'b', purpose: 'p', verdict: '确认后可删除', deletable: true, lastUsedText: 'l', advice: 'a' },
  verdict: 'removeAfterCheck',
  reasons: [],
  confidence: 0.8,
  source: 'local',
  evidence: { name: id, registryScope: 'machine', systemKind: 'app' },
});
const candidates = [
  { path: 'C:\\Users\\demo\\AppData\\Local\\Zip', scope: 'local', bytes: 2097152, files: 3, truncated: false, defaultSelected: true },
  { path: 'C:\\ProgramData\\Zip\\cache', scope: 'programData', bytes: 1024, files: 1, truncated: true, defaultSelected: false },
];
const scan = (apps) => ({ apps, hiddenSystemCount: 0, scannedAtMs: 1, elapsedMs: 1, usageSources: { userAssistRecords: 5 } });

function all(n, pred, out = []) {
  if (pred(n)) out.push(n);
  for (const c of n.children ?? []) all(c, pred, out);
  return out;
}
const byTestId = (root, id) => all(root, (n) => n.props?.['data-testid'] === id)[0];
const named = (root, label) => all(root, (n) => n.tag === 'button' && (n.props['aria-label'] === label || textOf(n).trim() === label))[0];
const boxes = () => all(body, (n) => n.tag === 'input' && n.props.type === 'checkbox');

let ui;
let view;
let timers;
beforeEach((t) => {
  // Toasts schedule their removal; the tests do not wait for it. A closing dialog's
  // transition waits for the next frame, which the fake timers give at once.
  t.mock.timers.enable({ apis: ['setTimeout'] });
  timers = t.mock.timers;
  installDocument();
  setActivePinia(createPinia());
  installStorage();
  ui = useUiStore();
});
afterEach(() => view?.unmount());
const toasts = () => ui.toasts.map((x) => [x.kind, x.title, x.detail]);
async function frames() {
  await settle();
  for (let i = 0; i < 3; i += 1) {
    timers.tick(1);
    await settle();
  }
}
const panelButton = (el, label) => named(byTestId(el, 'analysis-footer'), label);

async function start(apps, handlers = {}) {
  const host = installHost({
    scan_software: () => scan(apps),
    analyze_software: ({ appId }) => ({ ok: true, analysis: analysis(appId), aiSkipped: 'not_requested' }),
    software_leftovers: () => ({ ok: true, appId: 'zip', candidates, code: null }),
    ...handlers,
  });
  view = mount(SoftwareView);
  await settle();
  return { host, el: view.el };
}

async function openLeftovers(el, name = 'zip') {
  click(named(el, `问 AI 分析 ${name}`));
  await settle();
  click(panelButton(el, '查残留'));
  await settle();
}

test('the list loads on mount; a running program is not offered for uninstall', async () => {
  const { host, el } = await start([entry('zip'), entry('chat', { running: true, idleDays: 2 })]);
  assert.deepEqual(host.calls[0], { name: 'scan_software', args: { token: null, force: false } });
  assert.match(textOf(byTestId(el, 'software-headline')), /^2 个$/);
  click(named(el, '卸载 chat'));
  await nextTick();
  assert.deepEqual(toasts(), [['info', '这个软件正在运行', '请先退出它再卸载，否则可能卸不干净']]);
  assert.doesNotMatch(textOf(body), /要卸载这个软件吗？/);
  // The same from the panel.
  click(named(el, '问 AI 分析 chat'));
  await settle();
  click(panelButton(el, '卸载'));
  await nextTick();
  assert.equal(toasts().length, 2);
  assert.doesNotMatch(textOf(body), /要卸载这个软件吗？/);
  // A program without an install folder cannot be shown.
  useSoftwareStore().scan.apps[1].installLocation = null;
  click(panelButton(el, '查看位置'));
  assert.deepEqual(toasts().at(-1), ['info', '这个软件没有记录安装位置', undefined]);
});

test('programs of one name are told apart by scope and folder; a registered size reads as one', async () => {
  const { el } = await start([
    entry('Steam', { registryScope: 'machine', installLocation: null, estimatedBytes: 80 * 1024 ** 3 }),
    entry('steam', { id: 'steam-user', registryScope: 'user', installLocation: 'D:\\Games\\Steam' }),
    entry('zip', { estimatedBytes: 1048576 }),
  ]);
  const row = (id) => all(el, (n) => n.props?.['data-app'] === id)[0];
  const field = (r, name) => all(r, (n) => n.props?.['data-field'] === name)[0];
  const seen = ['Steam', 'steam-user', 'zip'].map((id) => {
    const r = row(id);
    return [field(r, 'scope') ? textOf(field(r, 'scope')) : null, field(r, 'folder') ? textOf(field(r, 'folder')).trim() : null];
  });
  assert.deepEqual(seen, [
    ['整机安装', null],
    ['仅当前用户', '装在 D:\\Games\\Steam'],
    [null, null],
  ]);
  assert.match(textOf(field(row('Steam'), 'second')), /· 登记约 80\.0 GB$/);
  assert.match(textOf(byTestId(el, 'software-headline')), /其中 2 个登记了大小，合计约 80\.0 GB/);
});

test('leftovers of a program still in the list: nothing ticked, and the dialog says why', async () => {
  const { el } = await start([entry('zip')]);
  await openLeftovers(el);
  assert.match(textOf(body), /「zip」还装在电脑上/);
  assert.deepEqual(boxes().map((b) => Boolean(b.props.checked)), [false, false]);
  assert.match(textOf(body), /用户本地数据匹配度高/);
  assert.match(textOf(body), /公用数据需要你确认未统计完全/);
  assert.match(textOf(body), /3 个文件 · 2\.0 MB/);
  assert.equal(byTestId(body, 'leftover-delete').props.disabled, true);
  assert.match(textOf(byTestId(body, 'leftover-delete')), /删除选中 0 项/);
});

test('the panel follows the inventory: an uninstalled program offers only its leftovers, a vanished one closes it', async () => {
  const { el } = await start([entry('zip'), entry('other')]);
  click(named(el, '问 AI 分析 zip'));
  await settle();
  const store = useSoftwareStore();
  assert.ok(byTestId(el, 'analysis-answers'), 'the analysis of the installed program shows');
  const gone = { id: 'zip', name: 'zip', publisher: 'Igor Pavlov', installLocation: null, uninstalledAtMs: new Date(2026, 0, 5, 9, 30).getTime() };
  store.scan = { ...scan([entry('other')]), uninstalled: [gone] };
  await nextTick();
  const panel = byTestId(el, 'analysis-panel');
  assert.equal(textOf(byTestId(panel, 'panel-title')), 'zip');
  assert.match(textOf(byTestId(panel, 'panel-facts')), /^已卸载Igor Pavlov · .*01-05 09:30 发现已卸载$/);
  assert.ok(!byTestId(panel, 'analysis-answers'), 'the old analysis is not shown');
  assert.match(textOf(byTestId(panel, 'analysis-gone')), /「zip」已经卸载了/);
  const buttons = all(byTestId(panel, 'analysis-footer'), (n) => n.tag === 'button').map((b) => textOf(b).trim());
  assert.deepEqual(buttons, ['查残留'], 'no button without an effect');
  assert.deepEqual(all(panel, (n) => n.props?.role === 'tab').map((t) => textOf(t).trim()), ['AI 分析'], 'no chat about it');
  click(panelButton(el, '查残留'));
  await settle();
  assert.doesNotMatch(textOf(body), /还装在电脑上/);
  assert.deepEqual(boxes().map((b) => Boolean(b.props.checked)), [true, false]);
  assert.match(textOf(byTestId(body, 'leftover-delete')), /删除选中 1 项/);
  click(named(body, '取消'));
  await frames();

  // A scan that has it neither listed nor uninstalled closes the panel.
  store.scan = scan([entry('other')]);
  await nextTick();
  assert.equal(store.activeAppId, null);
  assert.ok(!byTestId(el, 'analysis-panel'), 'the panel closed');
});

test('uninstalled programs: rows below the list with their leftover search and dismissal', async () => {
  const gone = { id: 'zip', name: '7-Zip 19.00', publisher: 'Igor Pavlov', installLocation: null, uninstalledAtMs: new Date(2026, 0, 5, 9, 30).getTime() };
  const { host, el } = await start([entry('other')], {
    scan_software: () => ({ ...scan([entry('other')]), uninstalled: [gone] }),
    dismiss_uninstalled: () => ({ ok: true }),
  });
  const rows = byTestId(el, 'uninstalled-list');
  assert.ok(rows, 'the rows show');
  assert.match(textOf(rows), /7-Zip 19\.00.*已卸载.*Igor Pavlov · .*01-05 09:30 发现已卸载/);
  click(named(rows, '查残留：7-Zip 19.00'));
  await settle();
  assert.deepEqual(host.calls.find((c) => c.name === 'software_leftovers').args, { token: null, appId: 'zip' });
  assert.doesNotMatch(textOf(body), /还装在电脑上/);
  assert.deepEqual(boxes().map((b) => Boolean(b.props.checked)), [true, false], 'uninstalled: the high-confidence folders are ticked');
  click(named(body, '取消'));
  await frames();
  click(named(byTestId(el, 'uninstalled-list'), '7-Zip 19.00 不再提示'));
  await settle();
  assert.equal(byTestId(el, 'uninstalled-list'), undefined, 'dismissed: the row goes');
});

test('a failed leftover search shows its failure, never the clean result', async () => {
  const { el } = await start([entry('zip')], {
    software_leftovers: reject({ code: 'app_not_found', message: '这个软件已经不在清单里了，请重新扫描一次。' }),
  });
  await openLeftovers(el);
  assert.match(textOf(byTestId(body, 'leftover-failed')), /没能查找残留目录这个软件已经不在清单里了，请重新扫描一次。/);
  assert.doesNotMatch(textOf(body), /没有找到能确定属于它的残留/);
  assert.equal(byTestId(body, 'leftover-delete').props.disabled, true);
});

test('a folder of the user\'s things or in use: its reason shows, and ticking it asks again with the reason before any delete', async () => {
  const shown = 'C:\\Users\\demo\\AppData\\LocalLow\\miHoYo';
  const found = [
    { path: 'C:\\Users\\demo\\AppData\\Local\\Zip', scope: 'local', bytes: 4096, files: 2, truncated: false, defaultSelected: true,
      reason: '文件夹名是这个软件自己的名字，里面只有它自己会再生成的缓存、日志和程序文件，别的软件都不用它。', usersThings: '', uses: [] },
    { path: 'C:\\Users\\demo\\AppData\\Local\\..\\LocalLow\\miHoYo', shownPath: shown, scope: 'localLow', bytes: 8192, files: 3,
      truncated: false, defaultSelected: false, reason: '里面有 3 个游戏存档、12 张截图，是你自己的东西，删了就找不回来。',
      usersThings: '3 个游戏存档、12 张截图', uses: [] },
    { path: 'C:\\Users\\demo\\AppData\\Local\\Android', scope: 'local', bytes: 100, files: 1, truncated: false,
      defaultSelected: false, reason: '环境变量 ANDROID_HOME 指向这里，删了会影响正在用它的软件，请你确认。', usersThings: '',
      uses: ['环境变量 ANDROID_HOME 指向这里'] },
  ];
  const deletes = held();
  const gone = { id: 'zip', name: 'zip', publisher: null, installLocation: null, uninstalledAtMs: 1 };
  const { host, el } = await start([entry('other')], {
    scan_software: () => ({ ...scan([entry('other')]), uninstalled: [gone] }),
    software_leftovers: () => ({
      ok: true, appId: 'zip', candidates: found, code: null,
      unoffered: [{ path: 'C:\\Users\\demo\\AppData\\Roaming\\Zip Shared', reason: '它是系统或几个软件共用的文件夹，删了可能影响别的软件，没有列出。' }],
    }),
    delete_leftovers: deletes.handler,
  });
  click(named(byTestId(el, 'uninstalled-list'), '查残留：zip'));
  await settle();
  const reasons = all(body, (n) => n.props?.['data-testid'] === 'leftover-reason').map((n) => textOf(n));
  assert.deepEqual(reasons, found.map((c) => c.reason));
  assert.match(textOf(body), /LocalLow\\miHoYo/);
  assert.doesNotMatch(textOf(body), /\\\.\.\\/, 'paths read as Windows shows them');
  assert.deepEqual(boxes().map((b) => Boolean(b.props.checked)), [true, false, false]);
  assert.match(textOf(byTestId(body, 'leftover-unoffered')), /另有 1 个名字像它的文件夹没有列出C:\\Users\\demo\\AppData\\Roaming\\Zip Shared它是系统或几个软件共用的文件夹/);
  boxes()[1].props.onChange({ target: { checked: true } });
  boxes()[2].props.onChange({ target: { checked: true } });
  await nextTick();
  click(byTestId(body, 'leftover-delete'));
  await settle();
  assert.equal(host.calls.filter((c) => c.name === 'delete_leftovers').length, 0, 'nothing is deleted before the second press');
  const confirm = textOf(byTestId(body, 'leftover-confirm'));
  assert.match(confirm, /你勾选的 2 个目录里有你自己的东西/);
  assert.match(confirm, /里面有 3 个游戏存档、12 张截图，是你自己的东西，删了就找不回来。/);
  assert.match(confirm, /环境变量 ANDROID_HOME 指向这里/);
  assert.match(textOf(byTestId(body, 'leftover-delete')), /仍然删除 3 项/);
  // Back, and one unticked: asked again for the one left.
  click(named(body, '返回'));
  await nextTick();
  assert.equal(byTestId(body, 'leftover-confirm'), undefined);
  boxes()[2].props.onChange({ target: { checked: false } });
  await nextTick();
  click(byTestId(body, 'leftover-delete'));
  await settle();
  assert.doesNotMatch(textOf(byTestId(body, 'leftover-confirm')), /ANDROID_HOME/);
  click(byTestId(body, 'leftover-delete'));
  await settle();
  assert.deepEqual(host.calls.find((c) => c.name === 'delete_leftovers').args.paths, [found[0].path, found[1].path]);
  deletes.calls[0].resolve({ results: [] });
  await frames();
});

test('nothing found is said as such, with the folders named like it that were left out and why', async () => {
  const gone = { id: 'zip', name: 'zip', publisher: null, installLocation: null, uninstalledAtMs: 1 };
  const { el } = await start([entry('other')], {
    scan_software: () => ({ ...scan([entry('other')]), uninstalled: [gone] }),
    software_leftovers: () => ({
      ok: true, appId: 'zip', candidates: [], claimed: [], code: 'no_leftovers', message: '没有找到能确定属于它的残留',
      unoffered: [{ path: 'C:\\ProgramData\\Canon', reason: '这是厂商共用的文件夹，同一厂商的「Canon IJ Scan Utility」也可能在用，没有整个列出。' }],
    }),
  });
  click(named(byTestId(el, 'uninstalled-list'), '查残留：zip'));
  await settle();
  const none = textOf(byTestId(body, 'leftover-none'));
  assert.match(none, /没有找到能确定属于它的残留。/);
  assert.doesNotMatch(textOf(body), /卸载得比较干净/);
  assert.match(none, /C:\\ProgramData\\Canon这是厂商共用的文件夹，同一厂商的「Canon IJ Scan Utility」也可能在用，没有整个列出。/);
});

test('deleting: busy from the press until the call returns, a second press sends nothing', async () => {
  const deletes = held();
  const { host, el } = await start([entry('zip')], { delete_leftovers: deletes.handler });
  await openLeftovers(el);
  boxes()[1].props.onChange({ target: { checked: true } });
  await nextTick();
  const remove = () => byTestId(body, 'leftover-delete');
  click(remove());
  await nextTick();
  // Busy, and still able to hold the keyboard focus.
  assert.equal(remove().props['aria-disabled'], 'true');
  assert.equal(Boolean(remove().props.disabled), false);
  remove().props.onClick?.({ type: 'click' });
  click(named(body, '取消'));
  await settle();
  assert.equal(host.calls.filter((c) => c.name === 'delete_leftovers').length, 1);
  assert.deepEqual(host.calls.find((c) => c.name === 'delete_leftovers').args.paths, ['C:\\ProgramData\\Zip\\cache']);
  assert.match(textOf(body), /删除是永久的/, 'the dialog stays while the deletion runs');
  deletes.calls[0].resolve({ results: [{ path: 'C:\\ProgramData\\Zip\\cache', bytes: 1024, files: 1, failed: 1, ok: false, code: 'partial' }] });
  await frames();
  assert.doesNotMatch(textOf(body), /删除是永久的/);
  assert.deepEqual(toasts(), [['info', '已清理残留 1.0 KB', '没有删掉任何目录；1 个目录没能删除（被占用或受保护）；1 个没有勾选的目录留着没动']]);
});

test('uninstall: the dialog names the program and its last use; a started uninstaller closes both dialogs', async () => {
  let refuse = true;
  const lastUsed = { timestampMs: new Date(2024, 0, 5, 8, 30).getTime(), source: 'prefetch', strength: 2, precision: 'timestamp' };
  const { el } = await start([entry('zip', { publisher: 'Zip Soft', version: '9', idleDays: 400, lastUsed })], {
    uninstall_software: () => {
      if (refuse) throw { code: 'no_uninstaller', message: '这个软件没有向 Windows 注册卸载程序，Velundra不会直接删它的文件夹。' };
      return { started: true, kind: 'uninstaller' };
    },
  });
  click(named(el, '卸载 zip'));
  await nextTick();
  assert.equal(textOf(byTestId(body, 'uninstall-facts')), 'zipZip Soft · v9最近使用：1.1 年未用 （依据：系统预读记录 · 2024-01-05 08:30 ）');
  click(named(body, '打开卸载程序'));
  await settle();
  assert.match(textOf(body), /要卸载这个软件吗？/, 'a refusal leaves the dialog open');
  assert.deepEqual(toasts(), [['error', '无法启动卸载', '这个软件没有向 Windows 注册卸载程序，Velundra不会直接删它的文件夹。']]);
  refuse = false;
  await openLeftovers(el);
  click(panelButton(el, '卸载'));
  await nextTick();
  click(named(body, '打开卸载程序'));
  await frames();
  assert.doesNotMatch(textOf(body), /要卸载这个软件吗？|卸载后通常还剩下的目录/);
  assert.deepEqual(toasts().at(-1), ['success', '已启动卸载程序', '请在弹出的窗口里完成卸载；完成后可回到此页清理残留']);
});

// A program without a registered uninstaller: the dialog says so before anything is
// pressed, promises no uninstaller and offers the folder instead.
test('uninstall of a program without a registered uninstaller: told at once, its folder offered', async () => {
  const { host, el } = await start([
    entry('notes', { hasUninstaller: false, installLocation: 'C:\\Tools\\Notes' }),
    entry('lost', { hasUninstaller: false, installLocation: null }),
  ], { reveal_path: () => ({ ok: true }) });
  click(named(el, '卸载 notes'));
  await nextTick();
  const dialog = () => textOf(body);
  assert.match(dialog(), /这个软件没有卸载程序/);
  assert.match(textOf(byTestId(body, 'uninstall-none')), /没有向 Windows 注册卸载程序.*可以点“查看位置”打开它所在的文件夹/s);
  assert.doesNotMatch(dialog(), /软件自己的卸载程序|卸载窗口由软件自己弹出|要卸载这个软件吗？/);
  assert.equal(named(body, '打开卸载程序'), undefined, 'no uninstaller to open');
  click(named(body, '查看位置'));
  await settle();
  assert.deepEqual(host.calls.find((c) => c.name === 'reveal_path').args, { token: null, targetPath: 'C:\\Tools\\Notes' });
  assert.equal(host.calls.filter((c) => c.name === 'uninstall_software').length, 0);
  click(named(body, '关闭'));
  await frames();
  // Without a folder either, the dialog says that too and the button does nothing.
  click(named(el, '卸载 lost'));
  await nextTick();
  assert.match(textOf(byTestId(body, 'uninstall-none')), /也没有记录安装位置/);
  assert.equal(named(body, '查看位置').props.disabled, true);
});

test('the panel is busy while any program is analysed, and opens on the tab of the button pressed', async () => {
  const replies = held();
  const { el } = await start([entry('zip'), entry('other')], { analyze_software: replies.handler });
  click(named(el, 'AI 问答：zip'));
  await nextTick();
  assert.equal(all(el, (n) => n.props?.['aria-selected'] === 'true')[0].props['data-tab'], 'chat');
  // Its name holds the words it shows.
  assert.equal(named(el, '问 AI 分析中 zip').props.disabled, true);
  assert.match(textOf(named(el, '问 AI 分析中 zip')), /分析中/);
  replies.calls[0].resolve({ ok: true, analysis: analysis('zip'), aiSkipped: 'not_requested' });
  await settle();
  click(named(el, '问 AI 分析 other'));
  await nextTick();
  assert.equal(all(el, (n) => n.props?.['aria-selected'] === 'true')[0].props['data-tab'], 'analysis');
  assert.match(textOf(byTestId(el, 'analysis-body')), /正在核对系统记录与安全规则…/);
  replies.calls[1].resolve({ ok: true, analysis: analysis('other'), aiSkipped: 'not_requested' });
  await settle();
  assert.ok(byTestId(el, 'analysis-answers'));
});

// "问 AI" asks the AI whenever it can answer (switched on, configured, signed in); the chat
// button and a page without the AI ask the local rules. Each opening shows the tab its
// button names, whatever the last one was left on.
test('"问 AI" asks the AI once it can answer, and each opening shows its own tab', async () => {
  const cases = [
    { ai: { enabled: true, configured: true }, signedIn: true, press: '问 AI 分析 zip', useAi: true },
    { ai: { enabled: true, configured: true }, signedIn: true, press: 'AI 问答：zip', useAi: false },
    { ai: { enabled: true, configured: true }, signedIn: false, press: '问 AI 分析 zip', useAi: false },
    { ai: { enabled: false, configured: true }, signedIn: true, press: '问 AI 分析 zip', useAi: false },
    { ai: { enabled: true, configured: false }, signedIn: true, press: '问 AI 分析 zip', useAi: false },
  ];
  for (const c of cases) {
    setActivePinia(createPinia());
    ui = useUiStore();
    const s = useSessionStore();
    s.applyAiStatus({ endpoint: '', model: 'm', hasKey: true, timeoutMs: 20000, ...c.ai });
    if (c.signedIn) s.acceptSession({ token: 'tok' }, { id: 'u1', email: 'a@b.c', nickname: '小明' });
    const { host, el } = await start([entry('zip')]);
    click(named(el, c.press));
    await settle();
    const call = host.calls.filter((x) => x.name === 'analyze_software').at(-1);
    assert.equal(call.args.useAi, c.useAi, `${JSON.stringify(c.ai)} signed in ${c.signedIn}: ${c.press}`);
    view.unmount();
    view = null;
  }

  // The chat tab chosen by hand, then "问 AI" again on the same program: the analysis.
  setActivePinia(createPinia());
  ui = useUiStore();
  const { el } = await start([entry('zip')]);
  click(named(el, '问 AI 分析 zip'));
  await settle();
  const tabs = () => all(el, (n) => n.props?.role === 'tab');
  click(tabs().find((t) => t.props['data-tab'] === 'chat'));
  await nextTick();
  click(named(el, '问 AI 分析 zip'));
  await settle();
  assert.equal(tabs().find((t) => t.props['aria-selected'] === 'true').props['data-tab'], 'analysis');
});
