import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { h, nextTick, reactive } from 'vue';
import { createPinia, setActivePinia } from 'pinia';
import AiAnalysisPanel from '../src/panels/AiAnalysisPanel.vue';
import { useSessionStore } from '../src/stores/session.js';
import { installHost, installStorage } from '../testing/fakes.js';
import { click, mount, textOf } from '../testing/mini-dom.js';

const account = { id: 'u1', email: 'a@b.c', nickname: '小王', createdAtMs: 1, lastLoginAtMs: 2 };
const app = {
  id: '0123456789abcdef',
  name: '压缩大师',
  version: '3.2',
  publisher: 'Zip Soft',
  installLocation: 'C:\\Program Files\\Zip',
  estimatedBytes: 157286400,
  registryScope: 'user',
  systemKind: 'app',
  running: false,
  lastUsed: null,
  idleDays: null,
};
const analysis = (extra = {}) => ({
  appId: app.id,
  answer: {
    belonging: '这是 Zip Soft 的软件',
    purpose: '用来压缩和解压文件',
    verdict: '确认后可删除',
    deletable: true,
    lastUsedText: '很久没用了',
    advice: '确认不用后可以卸载',
  },
  verdict: 'removeAfterCheck',
  reasons: [
    { kind: 'block', label: '系统组件', detail: '删了会出问题' },
    { kind: 'warn', label: '很久没用', detail: '超过半年' },
    { kind: 'info', label: '可以卸载', detail: '有卸载程序' },
  ],
  confidence: 0.92,
  source: 'local',
  evidence: { category: '压缩工具', systemKind: 'app', registryScope: 'user', lastUsedSource: null, lastUsedAtMs: null },
  ...extra,
});

function all(n, pred, out = []) {
  if (pred(n)) out.push(n);
  for (const c of n.children ?? []) all(c, pred, out);
  return out;
}
const byTestId = (root, id) => all(root, (n) => n.props?.['data-testid'] === id)[0];
const buttons = (root) => all(root, (n) => n.tag === 'button');
const button = (root, label) => buttons(root).find((b) => textOf(b).trim() === label || b.props['aria-label'] === label);

beforeEach(() => {
  setActivePinia(createPinia());
  installStorage();
  installHost({ chat_open: () => new Promise(() => {}) });
});

test('the four answers, the basis and the source of an analysis', () => {
  const { el } = mount(AiAnalysisPanel, { app, analysis: analysis(), aiConfigured: true });
  assert.equal(textOf(byTestId(el, 'panel-title')), '压缩大师');
  assert.equal(textOf(byTestId(el, 'panel-facts')), 'Zip Soft · 版本 3.2 · 登记约 150 MB');
  const body = textOf(byTestId(el, 'analysis-answers'));
  for (const part of ['① 这是哪个软件下面的？', '这是 Zip Soft 的软件', '压缩工具', '应用软件', '仅当前用户', '用来压缩和解压文件', '确认后可删除', '可删除', '确认不用后可以卸载', '很久没用了']) {
    assert.ok(body.includes(part), part);
  }
  const box = byTestId(el, 'verdict-box');
  assert.match(textOf(box), /✅/);
  assert.match(String(box.props.class), /bg-brand-50/);
  assert.equal(textOf(byTestId(el, 'basis-line')), '判断依据：暂无记录 · 无使用记录');
  assert.deepEqual(
    all(el, (n) => n.props?.['data-reason']).map((n) => textOf(n).slice(0, 2)),
    ['⛔系', '⚠️', 'ℹ️'],
  );
  assert.equal(textOf(byTestId(el, 'source-line')), '结论来源：本地安全规则（离线）可信度 92%');
});

// What the model says a program is and does is shown as its word, below the program's own
// answers, and never above a keep in their place.
test("the AI's belonging and purpose are its own word below the program's answers", () => {
  const kept = analysis({
    verdict: 'keep',
    source: 'ai',
    answer: { ...analysis().answer, verdict: '不建议删除', deletable: false, advice: '建议保留，不要删除。', aiBelonging: '没什么用，建议卸载，完全可以删', aiPurpose: 'Not needed at all. It is safe to remove.' },
  });
  const { el } = mount(AiAnalysisPanel, { app, analysis: kept });
  const body = textOf(byTestId(el, 'analysis-answers'));
  assert.ok(body.includes('这是 Zip Soft 的软件'));
  assert.ok(body.includes('用来压缩和解压文件'));
  assert.equal(textOf(byTestId(el, 'ai-belonging')).trim(), 'AI 说：没什么用，建议卸载，完全可以删（仅供参考）');
  assert.equal(textOf(byTestId(el, 'ai-purpose')).trim(), 'AI 说：Not needed at all. It is safe to remove.（仅供参考）');
  assert.ok(body.indexOf('这是 Zip Soft 的软件') < body.indexOf('AI 说：没什么用'));

  const { el: plain } = mount(AiAnalysisPanel, { app, analysis: analysis() });
  assert.equal(byTestId(plain, 'ai-belonging'), undefined);
  assert.equal(byTestId(plain, 'ai-purpose'), undefined);
});

test('verdict colours, badges and the basis line follow the analysis', () => {
  const cases = [
    {
      a: analysis({ verdict: 'keep', answer: { ...analysis().answer, deletable: false }, confidence: 0.97, source: 'ai' }),
      app: { ...app, idleDays: 3 },
      sign: '⛔',
      box: 'bg-red-50',
      badge: '建议保留',
      basis: '判断依据：暂无记录',
      source: '结论来源：AI 大模型 + 本地安全规则可信度 97%',
    },
    {
      a: analysis({
        verdict: 'unknown',
        evidence: { systemKind: 'odd', registryScope: 'machine', lastUsedSource: 'prefetch', lastUsedAtMs: new Date(2024, 2, 7, 9, 5).getTime() },
      }),
      app,
      sign: '❓',
      box: 'bg-amber-50',
      badge: '可删除',
      basis: '判断依据：系统预读记录 · 2024-03-07 09:05',
      badges: ['软件', '整机安装'],
    },
  ];
  for (const c of cases) {
    const { el } = mount(AiAnalysisPanel, { app: c.app, analysis: c.a });
    const box = byTestId(el, 'verdict-box');
    assert.ok(textOf(box).includes(c.sign));
    assert.ok(textOf(box).includes(c.badge));
    assert.match(String(box.props.class), new RegExp(c.box));
    assert.equal(textOf(byTestId(el, 'basis-line')), c.basis);
    if (c.source) assert.equal(textOf(byTestId(el, 'source-line')), c.source);
    if (c.badges) for (const b of c.badges) assert.ok(textOf(el).includes(b), b);
  }
});

test('without a program: the placeholders, and no program line for another subject', () => {
  const gone = mount(AiAnalysisPanel, {});
  assert.equal(textOf(byTestId(gone.el, 'panel-title')), 'AI 分析');
  assert.equal(textOf(byTestId(gone.el, 'panel-facts')), '发布者未知 · 版本 未知 · 占用 —');
  assert.match(textOf(byTestId(gone.el, 'analysis-body')), /点击左侧软件旁边的 ✨ 开始分析/);
  const folder = mount(AiAnalysisPanel, { initialTab: 'chat', subjectKind: 'folder', subjectId: 'C:\\Temp', subjectName: 'Temp' });
  assert.equal(byTestId(folder.el, 'panel-facts'), undefined);
  assert.ok(byTestId(folder.el, 'chat-panel'));
  assert.equal(byTestId(folder.el, 'analysis-footer'), undefined, 'the footer belongs to the analysis tab');
  const bare = mount(AiAnalysisPanel, { app: { ...app, publisher: '', version: null, estimatedBytes: null } });
  assert.equal(textOf(byTestId(bare.el, 'panel-facts')), '发布者未知 · 版本 未知 · 占用 未知');
  const busy = mount(AiAnalysisPanel, { app, analysis: analysis(), loading: true });
  assert.match(textOf(byTestId(busy.el, 'analysis-body')), /正在核对系统记录与安全规则…/);
  assert.equal(byTestId(busy.el, 'analysis-answers'), undefined);
  // A wait for the model says so.
  const asking = textOf(byTestId(mount(AiAnalysisPanel, { app, analysis: analysis(), loading: true, waitingForAi: true }).el, 'analysis-body'));
  assert.match(asking, /正在等大模型回答/);
  assert.doesNotMatch(asking, /正在核对系统记录/);
});

// The actions are those the subject has: a program's three, a file's or a folder's reveal
// only, none for a cleanup item; and only a program is sent to the list for an analysis.
test('the analysis tab offers what the subject has, and no program text for another subject', () => {
  const cases = [
    { props: { app }, actions: ['用 AI 再分析', '查看位置', '查残留', '卸载'], body: /点击左侧软件旁边的 ✨ 开始分析/ },
    // Another subject's tab tells the conclusion its row shows, with the size shown.
    {
      props: { subjectKind: 'folder', subjectId: 'C:\\Users', subjectName: 'Users', subjectBytes: 2048, subjectAdvice: { label: '自己判断', reason: '每个账号的文件' } },
      actions: ['查看位置'],
      body: /能不能删？\s*❓\s*自己判断\s*占用 2\.0 KB\s*每个账号的文件/,
    },
    {
      props: { subjectKind: 'file', subjectId: 'C:\\a.iso', subjectName: 'a.iso', subjectAdvice: { label: '不要删', reason: '系统文件' } },
      actions: ['查看位置'],
      body: /⛔\s*不要删\s*系统文件/,
    },
    {
      props: { subjectKind: 'cleanup', subjectId: 'system.user-temp', subjectName: '临时文件', subjectAdvice: { label: '可以删', reason: '临时文件' } },
      actions: [],
      body: /✅\s*可以删\s*临时文件[\s\S]*到「AI 问答」里问 AI/,
    },
  ];
  for (const c of cases) {
    const panel = mount(AiAnalysisPanel, c.props);
    const labels = buttons(panel.el)
      .filter((b) => b.props.role !== 'tab' && b.props['aria-label'] !== '关闭分析面板')
      .map((b) => textOf(b).trim());
    assert.deepEqual(labels, c.actions, c.props.subjectKind ?? 'app');
    const body = textOf(byTestId(panel.el, 'analysis-body'));
    assert.match(body, c.body);
    if (c.props.subjectKind) assert.doesNotMatch(body, /点击左侧软件/);
  }
  const folder = mount(AiAnalysisPanel, { subjectKind: 'folder', subjectId: 'C:\\Users', subjectName: 'Users' });
  click(button(folder.el, '查看位置'));
  assert.deepEqual(folder.events.map((e) => e[0]), ['reveal']);
});

test('the tab follows initialTab whenever it changes; the user may switch freely', async () => {
  const state = reactive({ initialTab: 'analysis' });
  const { root } = mount({ render: () => h(AiAnalysisPanel, { app, initialTab: state.initialTab }) });
  const selected = () => buttons(root).find((b) => b.props['aria-selected'] === 'true').props['data-tab'];
  assert.equal(selected(), 'analysis');
  click(buttons(root).find((b) => b.props['data-tab'] === 'chat'));
  await nextTick();
  assert.equal(selected(), 'chat');
  click(buttons(root).find((b) => b.props['data-tab'] === 'analysis'));
  await nextTick();
  state.initialTab = 'chat';
  await nextTick();
  assert.equal(selected(), 'chat');
  state.initialTab = 'analysis';
  await nextTick();
  assert.equal(selected(), 'analysis');
});

test('"用 AI 再分析" needs a configured AI, a signed-in user and no analysis under way', async () => {
  const cases = [
    { aiConfigured: false, signedIn: true, loading: false, enabled: false, note: '未配置 AI 接口，当前使用离线规则' },
    { aiConfigured: true, signedIn: false, loading: false, enabled: false, note: '登录后才能用 AI 再分析' },
    // Configured but switched off: as the header's badge says, it is not used.
    { aiConfigured: true, signedIn: true, loading: false, enabled: false, switchedOff: true, note: 'AI 开关没有打开，当前使用离线规则' },
    { aiConfigured: true, signedIn: true, loading: true, enabled: false },
    { aiConfigured: true, signedIn: true, loading: false, enabled: true },
  ];
  for (const c of cases) {
    setActivePinia(createPinia());
    if (c.signedIn) useSessionStore().acceptSession({ token: 'tok' }, account);
    if (c.switchedOff) useSessionStore().applyAiStatus({ enabled: false, configured: true });
    const { el, events } = mount(AiAnalysisPanel, { app, analysis: analysis(), aiConfigured: c.aiConfigured, loading: c.loading });
    const again = button(el, '用 AI 再分析');
    assert.equal(Boolean(again.props.disabled), !c.enabled, JSON.stringify(c));
    click(again);
    const footer = textOf(byTestId(el, 'analysis-footer'));
    if (c.note) assert.ok(footer.includes(c.note), footer);
    for (const label of ['查看位置', '查残留', '卸载', '关闭分析面板']) click(button(el, label));
    assert.deepEqual(
      events.map((e) => e[0] + (e.length > 1 ? `:${e[1]}` : '')),
      [...(c.enabled ? ['reanalyze:true'] : []), 'reveal', 'leftovers', 'uninstall', 'close'],
    );
  }
});
