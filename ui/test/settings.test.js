import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { nextTick } from 'vue';
import { createPinia, setActivePinia } from 'pinia';
import SettingsView from '../src/views/SettingsView.vue';
import { useSessionStore } from '../src/stores/session.js';
import { useUiStore } from '../src/stores/ui.js';
import { installHost, installStorage, reject } from '../testing/fakes.js';
import { held, settle } from '../testing/held.js';
import { click, mount, textOf } from '../testing/mini-dom.js';

const account = { id: 'u1', email: 'a@b.c', nickname: '小王', createdAtMs: 1, lastLoginAtMs: 2 };
const status = (extra = {}) => ({ enabled: false, endpoint: '', model: 'gpt-4o-mini', hasKey: false, configured: false, timeoutMs: 20000, ...extra });
const settings = (ai = {}) => ({
  version: 1,
  theme: 'light',
  onboardingDone: false,
  ai: { enabled: false, endpoint: '', model: 'gpt-4o-mini', hasKey: false, ...ai },
  lastCleanup: null,
  preferences: { softwareSort: 'idle', showSystemEntries: false },
});
const OLLAMA = 'http://127.0.0.1:11434/v1';

function all(n, pred, out = []) {
  if (pred(n)) out.push(n);
  for (const c of n.children ?? []) all(c, pred, out);
  return out;
}
const byTestId = (root, id) => all(root, (n) => n.props?.['data-testid'] === id)[0];
const button = (root, label) => all(root, (n) => n.tag === 'button' && textOf(n).trim() === label)[0];
const field = (root, id) => all(root, (n) => n.tag === 'input' && n.props.id === id)[0];
const onOff = (root, label) => all(root, (n) => n.props?.role === 'switch' && n.props['aria-label'] === label)[0];
const type = (root, id, value) => field(root, id).props.onInput({ target: { value } });

let ui;
let session;
beforeEach((t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  setActivePinia(createPinia());
  installStorage();
  ui = useUiStore();
  session = useSessionStore();
});
const toasts = () => ui.toasts.map((x) => [x.kind, x.title, x.detail]);
const names = (host) => host.calls.map((c) => c.name);

function boot({ ai = status(), stored = settings(), signedIn = false, handlers = {} } = {}) {
  session.applySettings(stored);
  session.applyAiStatus(ai);
  if (signedIn) session.acceptSession({ token: 'tok' }, account);
  const host = installHost({ paths: () => ({ userData: 'C:\\Users\\demo\\AppData\\Roaming\\velundra' }), ...handlers });
  const view = mount(SettingsView);
  return { host, el: view.el };
}

test('the form comes from the saved settings; the stored key is never shown', async () => {
  const { el, host } = boot({ stored: settings({ endpoint: 'https://api.deepseek.com/v1', model: 'deepseek-chat', hasKey: true }) });
  await settle();
  assert.equal(field(el, 'ai-endpoint').props.value, 'https://api.deepseek.com/v1');
  assert.equal(field(el, 'ai-model').props.value, 'deepseek-chat');
  assert.equal(field(el, 'ai-key').props.value, '');
  assert.equal(field(el, 'ai-key').props.placeholder, '已保存，留空则保持不变');
  assert.match(textOf(byTestId(el, 'key-note')), /API Key 已保存。要换就粘新的/);
  assert.equal(textOf(byTestId(el, 'data-folder')).trim(), '账号与配置目录：C:\\Users\\demo\\AppData\\Roaming\\velundra');
  assert.deepEqual(names(host), ['paths']);

  // Without settings, and without any AI status after a failed start-up.
  setActivePinia(createPinia());
  installHost({ paths: reject({ code: 'x', message: 'x' }) });
  const bare = mount(SettingsView).el;
  await settle();
  assert.equal(field(bare, 'ai-model').props.value, 'gpt-4o-mini');
  assert.equal(field(bare, 'ai-key').props.placeholder, '粘贴你的 API Key');
  assert.equal(textOf(byTestId(bare, 'ai-status')), '未知');
  assert.equal(button(bare, '测试一下').props.disabled, true);
  assert.equal(byTestId(bare, 'ai-timeout'), undefined);
  assert.equal(byTestId(bare, 'data-folder'), undefined);
  assert.match(textOf(byTestId(bare, 'machine-card')), /系统—架构—计算机名—当前用户—内存—权限普通用户C 盘剩余—Velundra 版本0\.1\.0/);
});

test('the status badge and the timeout note follow the AI status', () => {
  const cases = [
    // Signed out: the header's words, never "ready".
    [status({ enabled: true, configured: true }), 'AI 需要登录', 'warn'],
    [status({ enabled: true, configured: false }), 'AI 配置不完整', 'warn'],
    [status({ enabled: false, configured: true }), 'AI 已配置（未启用）', 'warn'],
    [status({ enabled: false, configured: false }), 'AI 离线规则', 'neutral'],
  ];
  for (const [ai, text, variant] of cases) {
    setActivePinia(createPinia());
    session = useSessionStore();
    const { el } = boot({ ai });
    const badge = byTestId(el, 'ai-status');
    assert.equal(textOf(badge), text);
    assert.match(String(badge.props.class), new RegExp(`ring-${variant === 'neutral' ? 'line' : variant === 'trust' ? 'trust-100' : 'amber-200'}`));
    assert.equal(textOf(byTestId(el, 'ai-timeout')), '超时 20 秒');
  }
});

test('the AI section says a sign-in is needed even with an own key, and offers it; signed in, the header and it agree', () => {
  const configured = status({ enabled: true, configured: true, hasKey: true });
  for (const [signedIn, note, badgeText] of [
    [false, /AI 解释和问答都要先登录 Velundra 账号，用自己的 API Key 也一样。\s*去登录$/, 'AI 需要登录'],
    [true, /用自己的 API Key 也一样。\s*你已登录，可以直接用。$/, 'AI 已接入'],
  ]) {
    setActivePinia(createPinia());
    session = useSessionStore();
    ui = useUiStore();
    const { el } = boot({ ai: configured, signedIn });
    const line = byTestId(el, 'ai-signin-note');
    assert.match(textOf(line).trim(), note);
    assert.equal(textOf(byTestId(el, 'ai-status')), badgeText);
    const login = all(line, (n) => n.tag === 'button')[0];
    assert.equal(Boolean(login), !signedIn);
    if (login) {
      click(login);
      assert.equal(ui.loginRequests, 1);
    }
  }
});

test('saving: the key only when typed, the settings copy, the hint of what is missing', async (t) => {
  const cases = [
    {
      name: 'configured',
      reply: status({ endpoint: 'https://x.com', model: 'm', hasKey: true, configured: true }),
      toast: ['success', 'AI 配置已保存', '可以点“测试一下”验证连通性'],
    },
    // What is missing, named exactly; the title agrees with the badge's "配置不完整".
    ...[
      ['no key', { endpoint: 'https://x.com', model: 'm' }, '还差 API Key'],
      ['no endpoint', { endpoint: '', model: 'm' }, '还差接口地址'],
      ['no model', { endpoint: 'https://x.com', model: '  ', hasKey: true }, '还差模型名称'],
      ['no model and no key', { endpoint: 'https://x.com', model: '' }, '还差模型名称和 API Key'],
      ['no model on this machine', { endpoint: 'http://127.0.0.1:11434/v1', model: '' }, '还差模型名称'],
      ['nothing', { endpoint: '', model: '' }, '还差接口地址和模型名称'],
    ].map(([name, ai, detail]) => ({ name, reply: status(ai), toast: ['info', '已保存，AI 配置还不完整', detail] })),
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      setActivePinia(createPinia());
      ui = useUiStore();
      session = useSessionStore();
      const { el, host } = boot({ handlers: { save_ai: () => c.reply } });
      type(el, 'ai-endpoint', 'x.com');
      type(el, 'ai-model', 'm');
      click(button(el, '保存配置'));
      await settle();
      assert.deepEqual(host.calls.at(-1).args, { token: null, config: { enabled: false, endpoint: 'x.com', model: 'm' } });
      assert.deepEqual(toasts(), [c.toast]);
      assert.deepEqual(session.ai, c.reply);
      assert.deepEqual(session.settings.ai, { enabled: false, endpoint: c.reply.endpoint, model: c.reply.model, hasKey: c.reply.hasKey });
      assert.equal(session.settings.theme, 'light', 'the rest of the settings stays');
    });
  }

  await t.test('a typed key is sent as typed and cleared; a failure keeps the fields', async () => {
    setActivePinia(createPinia());
    ui = useUiStore();
    session = useSessionStore();
    let fail = false;
    const { el, host } = boot({
      handlers: {
        save_ai: () => {
          if (fail) throw { code: 'io_error', message: '写不进设置文件' };
          return status({ endpoint: 'https://x.com', model: 'm', hasKey: true, configured: true });
        },
      },
    });
    type(el, 'ai-endpoint', 'x.com');
    type(el, 'ai-key', ' sk-1 ');
    click(button(el, '保存配置'));
    await settle();
    assert.equal(host.calls.at(-1).args.config.apiKey, ' sk-1 ');
    assert.equal(field(el, 'ai-key').props.value, '');
    assert.equal(field(el, 'ai-key').props.placeholder, '已保存，留空则保持不变');
    fail = true;
    type(el, 'ai-key', 'sk-2');
    // Enter in a field saves, but not while an input method is composing.
    field(el, 'ai-key').props.onKeydown({ key: 'Enter', isComposing: true, keyCode: 229, preventDefault() {} });
    await settle();
    assert.equal(host.calls.filter((x) => x.name === 'save_ai').length, 1);
    field(el, 'ai-key').props.onKeydown({ key: 'Enter', isComposing: false, keyCode: 13, preventDefault() {} });
    await settle();
    assert.equal(host.calls.filter((x) => x.name === 'save_ai').length, 2);
    assert.deepEqual(toasts().at(-1), ['error', '保存失败', '写不进设置文件']);
    assert.equal(field(el, 'ai-key').props.value, 'sk-2');
  });
});

test('a preset sets model and endpoint and saves at once; the local one needs no key', async () => {
  const { el, host } = boot({ handlers: { save_ai: ({ config }) => status({ ...config, configured: true }) } });
  click(button(el, '本机 Ollama'));
  await settle();
  assert.deepEqual(host.calls.at(-1).args.config, { enabled: false, endpoint: OLLAMA, model: 'qwen2.5' });
  assert.equal(field(el, 'ai-model').props.value, 'qwen2.5');
  assert.equal(button(el, '本机 Ollama').props['aria-pressed'], 'true');
  assert.equal(session.ai.configured, true);
});

test('the switch: saved at once, turned back when refused', async () => {
  const pending = held();
  let answer = pending.handler;
  const { el, host } = boot({ handlers: { save_ai: (args) => answer(args) } });
  click(onOff(el, '启用 AI 分析'));
  await nextTick();
  assert.equal(onOff(el, '启用 AI 分析').props['aria-checked'], 'true', 'shown at once');
  assert.equal(onOff(el, '启用 AI 分析').props['aria-disabled'], 'true', 'no second change while the first is saved');
  click(onOff(el, '启用 AI 分析'));
  await nextTick();
  assert.equal(host.calls.filter((c) => c.name === 'save_ai').length, 1, 'a press while saving sends nothing');
  pending.calls[0].reject({ code: 'ai_not_configured', message: '开启 AI 需要先填写接口地址和模型名称。' });
  await settle();
  assert.deepEqual(host.calls.at(-1).args.config, { enabled: true, endpoint: '', model: 'gpt-4o-mini' });
  assert.equal(onOff(el, '启用 AI 分析').props['aria-checked'], 'false');
  assert.deepEqual(toasts(), [['error', '开关没有保存成功', '开启 AI 需要先填写接口地址和模型名称。']]);

  answer = () => status({ enabled: true, endpoint: 'https://x.com', model: '' });
  type(el, 'ai-endpoint', 'x.com');
  type(el, 'ai-key', 'sk-1');
  click(onOff(el, '启用 AI 分析'));
  await settle();
  assert.equal(onOff(el, '启用 AI 分析').props['aria-checked'], 'true');
  assert.equal(textOf(byTestId(el, 'ai-status')), 'AI 配置不完整');
  assert.equal(field(el, 'ai-key').props.value, 'sk-1', 'the switch keeps the typed key');
  assert.deepEqual(toasts(), [['info', '已打开 AI 开关', '还差模型名称和 API Key，填好后点“保存配置”']], 'it replaces the earlier toast');
});

// Two saves in a row: the second toast replaces the first, and what shows agrees with the
// badge beside it.
test('saving twice shows one toast, the one of the status now', async () => {
  let reply = status({ enabled: true, endpoint: 'https://x.com', model: 'm' });
  const { el } = boot({ ai: status({ enabled: true }), handlers: { save_ai: () => reply } });
  click(button(el, '保存配置'));
  await settle();
  click(button(el, '保存配置'));
  await settle();
  assert.deepEqual(toasts(), [['info', '已保存，AI 配置还不完整', '还差 API Key']]);
  assert.equal(textOf(byTestId(el, 'ai-status')), 'AI 配置不完整');
  reply = status({ enabled: true, endpoint: 'https://x.com', model: 'm', hasKey: true, configured: true });
  type(el, 'ai-key', 'sk-1');
  click(button(el, '保存配置'));
  await settle();
  assert.deepEqual(toasts(), [['success', 'AI 配置已保存', '可以点“测试一下”验证连通性']]);
  assert.equal(textOf(byTestId(el, 'ai-status')), 'AI 需要登录');
});

test('testing: signed out it only says so; a failed save runs no test; one toast for a good one', async (t) => {
  const configured = status({ enabled: true, endpoint: 'https://x.com', model: 'm', hasKey: true, configured: true });
  await t.test('signed out', async () => {
    const { el, host } = boot({ ai: configured });
    click(button(el, '测试一下'));
    await settle();
    assert.deepEqual(names(host), ['paths']);
    assert.deepEqual(toasts(), [['info', '测试需要先登录', undefined]]);
  });

  const cases = [
    {
      name: 'the AI answered',
      test: () => ({ source: 'ai', error: null }),
      calls: ['save_ai', 'test_ai', 'ai_status', 'session'],
      toasts: [['success', '连接正常', '大模型已成功返回分析']],
    },
    {
      name: 'the AI failed',
      test: () => ({ source: 'local', error: 'ai_http_401' }),
      calls: ['save_ai', 'test_ai', 'ai_status', 'session'],
      // Inside the settings the words point at the field, not at the settings.
      toasts: [['info', '测试没有通过', 'API Key 不对或已经失效，请检查上面填写的 API Key']],
    },
    {
      name: 'the AI answered while its switch is off',
      ai: status({ enabled: false, endpoint: 'https://x.com', model: 'm', hasKey: true, configured: true }),
      test: () => ({ source: 'ai', error: null }),
      calls: ['save_ai', 'test_ai', 'ai_status', 'session'],
      toasts: [['success', '测试通过，但 AI 开关还关着', '大模型已成功返回分析；打开“启用 AI 分析”后才会用上它']],
    },
    {
      name: 'the AI answered something else than an analysis',
      test: () => ({ source: 'local', error: 'ai_not_json' }),
      calls: ['save_ai', 'test_ai', 'ai_status', 'session'],
      toasts: [['info', '测试没有通过', 'AI 返回的不是约定格式的分析结果，可能是模型不支持，换个模型试试']],
    },
    {
      name: 'the test was refused',
      test: reject({ code: 'ai_not_configured', message: '接口地址、模型名称或 API Key 还没填完整。' }),
      calls: ['save_ai', 'test_ai'],
      toasts: [['error', '测试失败', '接口地址、模型名称或 API Key 还没填完整。']],
    },
    {
      name: 'the save before it failed',
      save: reject({ code: 'ai_not_configured', message: '开启 AI 需要先填写接口地址和模型名称。' }),
      calls: ['save_ai'],
      toasts: [['error', '保存失败', '开启 AI 需要先填写接口地址和模型名称。']],
    },
    {
      name: 'the save gave an incomplete configuration',
      save: () => status({ enabled: true, endpoint: 'https://x.com', model: 'm' }),
      test: reject({ code: 'ai_not_configured', message: '接口地址、模型名称或 API Key 还没填完整。' }),
      // Nothing to test: the save's toast alone says what is missing.
      calls: ['save_ai'],
      toasts: [['info', '已保存，AI 配置还不完整', '还差 API Key']],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      setActivePinia(createPinia());
      ui = useUiStore();
      session = useSessionStore();
      const renamed = { ...account, nickname: '老王' };
      const shown = c.ai ?? configured;
      const { el, host } = boot({
        ai: shown,
        signedIn: true,
        handlers: {
          save_ai: c.save ?? (() => shown),
          test_ai: c.test,
          ai_status: () => shown,
          session: () => ({ account: renamed, expired: false }),
        },
      });
      click(button(el, '测试一下'));
      await settle();
      assert.deepEqual(names(host).slice(1), c.calls);
      if (c.calls.includes('test_ai')) assert.deepEqual(host.calls.find((x) => x.name === 'test_ai').args, { token: 'tok', appId: null });
      assert.deepEqual(toasts(), c.toasts);
      assert.equal(session.account.nickname, c.calls.includes('session') ? '老王' : '小王');
    });
  }
});

test('the dark mode switch applies at once; a failed save of it shows nothing', async () => {
  let fail = false;
  const { el, host } = boot({
    handlers: {
      update_settings: ({ patch }) => {
        if (fail) throw { code: 'io_error', message: 'x' };
        return { ...settings(), theme: patch.theme };
      },
    },
  });
  click(onOff(el, '深色模式'));
  assert.equal(ui.theme, 'dark');
  await settle();
  assert.deepEqual(host.calls.at(-1).args, { token: null, patch: { theme: 'dark' } });
  assert.equal(session.settings.theme, 'dark');
  fail = true;
  click(onOff(el, '深色模式'));
  await settle();
  assert.equal(ui.theme, 'light');
  assert.equal(session.settings.theme, 'dark');
  assert.deepEqual(toasts(), []);
});

test('the machine card names the architecture in words', () => {
  for (const [arch, shown] of [
    ['x86_64', '64 位'],
    ['AMD64', '64 位'],
    ['x86', '32 位'],
    ['arm64', 'ARM 64 位'],
    ['riscv64', 'riscv64'],
    ['', '—'],
  ]) {
    setActivePinia(createPinia());
    session = useSessionStore();
    session.system = { osCaption: 'Windows 11 Pro', arch };
    const { el } = boot();
    assert.match(textOf(byTestId(el, 'machine-card')), new RegExp(`架构${shown}计算机名`), arch);
  }
});
