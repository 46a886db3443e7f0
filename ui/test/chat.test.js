import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { nextTick, reactive } from 'vue';
import { createPinia, setActivePinia } from 'pinia';
import { useChatStore } from '../src/stores/chat.js';
import { useSessionStore } from '../src/stores/session.js';
import { useUiStore } from '../src/stores/ui.js';
import AiChatPanel from '../src/panels/AiChatPanel.vue';
import { installHost, installStorage } from '../testing/fakes.js';
import { held, settle } from '../testing/held.js';
import { click, mount, textOf } from '../testing/mini-dom.js';

const account = { id: 'u1', email: 'a@b.c', nickname: '小王', createdAtMs: 1, lastLoginAtMs: 2 };
const conv = (appId, ...contents) => ({
  id: `id-${appId}`,
  appId,
  appName: appId,
  createdAtMs: 1,
  updatedAtMs: 2,
  messages: contents.map((content, i) => ({ role: i % 2 === 0 ? 'user' : 'assistant', content, atMs: 3 })),
});
const answered = (appId, ...contents) => ({ ok: true, conversation: conv(appId, ...contents), reply: contents.at(-1), aiSkipped: null });
const signIn = () => useSessionStore().acceptSession({ token: 'tok' }, account);

beforeEach(() => {
  setActivePinia(createPinia());
  installStorage();
});

test('openFor: one chat_open per new subject; the open subject again only renames it', async () => {
  const host = installHost({
    chat_open: ({ subjectId }) => {
      if (subjectId === 'gone') throw { code: 'app_not_found', message: '这个软件已经不在清单里了，请重新扫描一次。' };
      return conv(`app:${subjectId}`, '是什么', '是压缩软件');
    },
  });
  const c = useChatStore();
  const opening = c.openFor('app', 'a1', '压缩大师');
  assert.equal(c.loading, true);
  await opening;
  assert.deepEqual([c.loading, c.messages.length, c.hasConversation], [false, 2, true]);
  assert.deepEqual(host.calls[0].args, { token: null, subjectKind: 'app', subjectId: 'a1' });
  await c.openFor('app', 'a1', '压缩大师 2');
  assert.equal(host.calls.length, 1);
  assert.equal(c.subjectName, '压缩大师 2');
  await c.openFor('app', 'gone', '旧软件');
  assert.deepEqual([c.conversation, c.error, c.loading], [null, '这个软件已经不在清单里了，请重新扫描一次。', false]);
  // The same subject without a conversation is opened again, and the note goes.
  await c.openFor('app', 'a1', '压缩大师');
  assert.deepEqual([host.calls.length, c.error, c.messages.length], [3, '', 2]);
});

test('openFor: a late open of an earlier subject never shows under the newer one', async () => {
  const opens = held();
  installHost({ chat_open: opens.handler });
  const c = useChatStore();
  const a = c.openFor('file', 'C:\\a.zip', 'a.zip');
  const b = c.openFor('folder', 'C:\\Temp', 'Temp');
  opens.calls[1].resolve(conv('folder:1', '这是什么'));
  await b;
  assert.equal(c.loading, false);
  opens.calls[0].resolve(conv('file:1', '别的', '别的回答'));
  await a;
  assert.equal(c.conversation.appId, 'folder:1');
  assert.deepEqual([c.subjectKind, c.subjectName, c.loading], ['folder', 'Temp', false]);
});

test('send: what each outcome leaves in the store', async (t) => {
  const cases = [
    { name: 'an answer', reply: answered('app:a1', '能删吗', '不建议删'), messages: 2, skipped: '', error: '' },
    {
      name: 'no answer, with a reason',
      reply: { ok: false, conversation: conv('app:a1'), reply: null, aiSkipped: 'ai_timeout' },
      messages: 0,
      skipped: 'ai_timeout',
      error: '',
    },
    { name: 'no answer, no reason', reply: { ok: false, conversation: conv('app:a1'), reply: null, aiSkipped: null }, messages: 0, skipped: 'ai_failed', error: '' },
    { name: 'a refused token', fail: { code: 'session_expired', message: '登录已过期' }, messages: 0, skipped: 'signin_required', error: '' },
    { name: 'another failure', fail: { code: 'bad_subject', message: '文件路径不合法。' }, messages: 0, skipped: '', error: '文件路径不合法。' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      setActivePinia(createPinia());
      const host = installHost({
        chat_open: () => conv('app:a1'),
        chat_send: () => {
          if (c.fail) throw c.fail;
          return c.reply;
        },
      });
      signIn();
      const chat = useChatStore();
      await chat.openFor('app', 'a1', '压缩大师');
      await chat.send('  能删吗 ');
      assert.deepEqual(host.calls[1].args, { token: 'tok', subjectKind: 'app', subjectId: 'a1', message: '能删吗' });
      assert.deepEqual([chat.messages.length, chat.skipped, chat.error, chat.sending], [c.messages, c.skipped, c.error, false]);
      // The session is left to the frame.
      assert.equal(useSessionStore().status, 'authenticated');
    });
  }
});

test('send: a file, folder or cleanup subject carries the size its scan measured and the advice shown beside it', async () => {
  const host = installHost({ chat_open: (a) => conv(`${a.subjectKind}:x`), chat_send: (a) => answered(`${a.subjectKind}:x`, a.message, '好') });
  signIn();
  const chat = useChatStore();
  const mayGo = { label: '可以删', reason: '这是下载下来的安装包' };
  const cases = [
    ['folder', 'C:\\Users', 'Users', 1932735283, null, { sizeBytes: 1932735283 }],
    ['file', 'C:\\a.iso', 'a.iso', 0, mayGo, { sizeBytes: 0, adviceLabel: '可以删', adviceReason: '这是下载下来的安装包' }],
    ['file', 'C:\\b.iso', 'b.iso', null, { label: '自己判断' }, { adviceLabel: '自己判断', adviceReason: '' }],
    // The open subject again takes the advice that is shown now.
    ['file', 'C:\\b.iso', 'b.iso', null, mayGo, { adviceLabel: '可以删', adviceReason: '这是下载下来的安装包' }],
    ['cleanup', 'dev.npm-cache', 'npm 缓存', 3774873, { label: '需要确认', reason: '不做开发可以放心删。' }, { sizeBytes: 3774873, adviceLabel: '需要确认', adviceReason: '不做开发可以放心删。' }],
    ['app', 'a1', '压缩大师', undefined, undefined, {}],
  ];
  for (const [kind, id, name, bytes, advice, extra] of cases) {
    await chat.openFor(kind, id, name, bytes, advice);
    await chat.send('多大');
    assert.deepEqual(host.calls.at(-1).args, { token: 'tok', subjectKind: kind, subjectId: id, message: '多大', ...extra }, id);
  }
});

test('send: nothing goes out signed out, blank, without a subject, or while a question is on its way', async () => {
  const sends = held();
  const host = installHost({ chat_open: () => conv('app:a1'), chat_send: sends.handler });
  const c = useChatStore();
  await c.send('没有对象');
  await c.openFor('app', 'a1', '压缩大师');
  await c.send('能删吗');
  assert.equal(c.skipped, 'signin_required');
  signIn();
  await c.send('   ');
  const first = c.send('能删吗');
  assert.equal(c.sending, true);
  assert.equal(c.skipped, '', 'a send that reaches the back end clears the note');
  await c.send('再问一次');
  assert.deepEqual(host.calls.map((x) => x.name), ['chat_open', 'chat_send']);
  sends.calls[0].resolve(answered('app:a1', '能删吗', '不建议'));
  await first;
  assert.equal(c.sending, false);
});

test('send: an answer that comes after the user moved on stays with its own subject', async () => {
  const sends = held();
  const opens = held();
  installHost({ chat_open: opens.handler, chat_send: sends.handler });
  signIn();
  const c = useChatStore();
  const openA = c.openFor('app', 'a1', '压缩大师');
  opens.calls[0].resolve(conv('app:a1'));
  await openA;
  const asking = c.send('能删吗');
  const openB = c.openFor('cleanup', 'system.user-temp', '临时文件');
  assert.equal(c.sending, false, 'the new subject has no question on its way');
  opens.calls[1].resolve(conv('cleanup:system.user-temp'));
  await openB;
  sends.calls[0].resolve({ ok: false, conversation: conv('app:a1'), reply: null, aiSkipped: 'ai_timeout' });
  await asking;
  assert.deepEqual([c.subjectName, c.conversation.appId, c.skipped], ['临时文件', 'cleanup:system.user-temp', '']);

  // Back on the program: its answer shows at once, and a slower open read before the
  // answer was saved does not take it away.
  const second = c.send.bind(c);
  const openA2 = c.openFor('app', 'a1', '压缩大师');
  assert.equal(c.conversation.appId, 'app:a1');
  const asked = second('还有呢');
  sends.calls[1].resolve(answered('app:a1', '还有呢', '没有了'));
  await asked;
  opens.calls[2].resolve(conv('app:a1'));
  await openA2;
  assert.deepEqual(c.messages.map((m) => m.content), ['还有呢', '没有了']);
  assert.equal(c.loading, false);
});

// The panel, in the mini renderer.
function all(n, pred, out = []) {
  if (pred(n)) out.push(n);
  for (const ch of n.children ?? []) all(ch, pred, out);
  return out;
}
const byTestId = (root, id) => all(root, (n) => n.props?.['data-testid'] === id)[0];
const tag = (root, name) => all(root, (n) => n.tag === name)[0];

test('the panel: empty state, chips that send even without a configured AI, the notes', async () => {
  const host = installHost({
    chat_open: () => conv('app:a1'),
    chat_send: () => ({ ok: false, conversation: conv('app:a1'), reply: null, aiSkipped: 'not_configured' }),
  });
  signIn();
  const { el } = mount(AiChatPanel, { subjectKind: 'app', subjectId: 'a1', subjectName: '压缩大师', aiConfigured: false });
  await settle();
  const empty = textOf(byTestId(el, 'chat-empty'));
  assert.match(empty, /关于「压缩大师」有什么想知道的？/);
  const chips = all(el, (n) => n.props?.['data-chip'] !== undefined && n.tag === 'button');
  assert.deepEqual(chips.map((b) => textOf(b).trim()), ['这个是干什么的？', '删掉它会影响别的东西吗？', '它为什么占这么大空间？', '我想省空间，该先动哪个？']);
  const field = tag(el, 'textarea');
  assert.equal(field.props.disabled, true);
  assert.equal(field.props.placeholder, '请先配置 AI 接口');
  assert.match(textOf(el), /还没有配置 AI 接口，先到「设置」里填写接口地址和模型，才能对话。/);
  click(chips[0]);
  await settle();
  assert.deepEqual(host.calls.at(-1).args.message, '这个是干什么的？');
  assert.equal(textOf(byTestId(el, 'chat-skipped')).trim(), '还没有配置 AI 接口，当前显示本地分析这一页的本地结论不依赖 AI，可以直接看。');
  assert.equal(all(el, (n) => n.props?.['data-role']).length, 0, 'the question is not added');
});

test('the panel: Enter sends only when no input method is composing; Shift+Enter does not', async () => {
  const host = installHost({ chat_open: () => conv('app:a1'), chat_send: ({ message }) => answered('app:a1', message, '好的') });
  signIn();
  const { el } = mount(AiChatPanel, { subjectKind: 'app', subjectId: 'a1', subjectName: '压缩大师', aiConfigured: true });
  await settle();
  const field = tag(el, 'textarea');
  const press = (extra) => {
    let prevented = false;
    field.props.onKeydown({ key: 'Enter', shiftKey: false, isComposing: false, keyCode: 13, preventDefault: () => (prevented = true), ...extra });
    return prevented;
  };
  field.props.onInput({ target: { value: '这个软件' } });
  await nextTick();
  assert.equal(press({ isComposing: true }), false);
  assert.equal(press({ keyCode: 229 }), false);
  assert.equal(press({ shiftKey: true }), false);
  assert.equal(host.calls.filter((c) => c.name === 'chat_send').length, 0);
  assert.equal(press({}), true);
  await settle();
  const sent = host.calls.filter((c) => c.name === 'chat_send');
  assert.deepEqual(sent.map((c) => c.args.message), ['这个软件']);
  assert.equal(tag(el, 'textarea').props.value, '');
  assert.deepEqual(
    all(el, (n) => n.props?.['data-role']).map((n) => [n.props['data-role'], textOf(n)]),
    [
      ['user', '这个软件'],
      ['assistant', '好的'],
    ],
  );
  // A blank question is never sent.
  field.props.onInput({ target: { value: '   ' } });
  press({});
  await settle();
  assert.equal(host.calls.filter((c) => c.name === 'chat_send').length, 1);
});

test('the panel: signed out, a question asks the user to sign in and offers the login dialog', async () => {
  const host = installHost({ chat_open: () => conv('app:a1') });
  const { el } = mount(AiChatPanel, { subjectKind: 'app', subjectId: 'a1', subjectName: '压缩大师', aiConfigured: true });
  await settle();
  const field = tag(el, 'textarea');
  // Before anything is typed, the input says what it needs.
  assert.equal(field.props.placeholder, '登录后才能向 AI 提问');
  assert.equal(Boolean(field.props.disabled), false);
  field.props.onInput({ target: { value: '能删吗' } });
  field.props.onKeydown({ key: 'Enter', keyCode: 13, preventDefault() {} });
  await settle();
  assert.equal(tag(el, 'textarea').props.value, '能删吗', 'the question stays to be sent after the sign-in');
  assert.deepEqual(host.calls.map((c) => c.name), ['chat_open']);
  const note = byTestId(el, 'chat-skipped');
  assert.match(textOf(note), /登录后才能向 AI 提问。/);
  assert.doesNotMatch(textOf(note), /AI 暂时不可用/);
  const ui = useUiStore();
  click(all(note, (n) => n.tag === 'button')[0]);
  assert.equal(ui.loginRequests, 1);
});

test('the panel: a question shows at once, marked as sending, until its answer or its failure', async () => {
  const sends = held();
  installHost({ chat_open: () => conv('file:x', '之前', '之前的回答'), chat_send: sends.handler });
  signIn();
  const { el } = mount(AiChatPanel, { subjectKind: 'file', subjectId: 'C:\\a.zip', subjectName: 'a.zip', aiConfigured: true });
  await settle();
  const roles = () => all(el, (n) => n.props?.['data-role']).map((n) => [n.props['data-role'], textOf(n).trim()]);
  for (const [reply, after] of [
    [answered('file:x', '之前', '之前的回答', '能删吗', '可以删'), [['user', '之前'], ['assistant', '之前的回答'], ['user', '能删吗'], ['assistant', '可以删']]],
    [{ ok: false, conversation: conv('file:x', '之前', '之前的回答'), reply: null, aiSkipped: 'ai_timeout' }, [['user', '之前'], ['assistant', '之前的回答']]],
  ]) {
    const before = roles();
    const field = tag(el, 'textarea');
    field.props.onInput({ target: { value: '能删吗' } });
    field.props.onKeydown({ key: 'Enter', keyCode: 13, preventDefault() {} });
    await settle();
    assert.deepEqual(roles(), [...before, ['user', '能删吗发送中…']]);
    assert.ok(byTestId(el, 'chat-thinking'), 'the wait for the answer shows');
    assert.equal(tag(el, 'textarea').props.value, '');
    sends.calls.at(-1).resolve(reply);
    await settle();
    assert.deepEqual(roles(), after);
    assert.ok(!byTestId(el, 'chat-pending') && !byTestId(el, 'chat-thinking'));
    // A question that got no answer is back in the input; an answered one is not.
    assert.equal(tag(el, 'textarea').props.value, reply.ok ? '' : '能删吗');
  }
});

test('the panel: a send that fails keeps the typed question in the input', async (t) => {
  for (const [name, outcome] of [
    ['no answer from the AI', () => ({ ok: false, conversation: conv('app:a1'), reply: null, aiSkipped: 'ai_http_401' })],
    ['a refused session', () => Promise.reject({ code: 'session_expired', message: '登录已过期' })],
    ['another failure', () => Promise.reject({ code: 'app_not_found', message: '这个软件已经不在清单里了，请重新扫描一次。' })],
  ]) {
    await t.test(name, async () => {
      setActivePinia(createPinia());
      installHost({ chat_open: () => conv('app:a1'), chat_send: outcome });
      signIn();
      const { el } = mount(AiChatPanel, { subjectKind: 'app', subjectId: 'a1', subjectName: '压缩大师', aiConfigured: true });
      await settle();
      assert.equal(tag(el, 'textarea').props.placeholder, '问点什么…（回车发送）');
      tag(el, 'textarea').props.onInput({ target: { value: '  这个能删吗  ' } });
      tag(el, 'textarea').props.onKeydown({ key: 'Enter', keyCode: 13, preventDefault() {} });
      await settle();
      assert.equal(tag(el, 'textarea').props.value, '  这个能删吗  ');
      assert.equal(all(el, (n) => n.props?.['data-role']).length, 0);
    });
  }
});

// An answer's Markdown is shown as formatting, from nodes built for it: no marker is left
// in the text, and nothing goes in as HTML.
test('the panel: an answer with Markdown shows bold, lists and code, never the markers', async () => {
  const answer = '**结论**：可以删。\n\n原因：\n- 它是 `npm` 的**缓存**\n- 删了会重新下载\n1. 先关掉编辑器\n2. 再清理\n<b>不是标签</b>';
  installHost({ chat_open: () => conv('cleanup:dev.npm-cache', '能删吗', answer) });
  signIn();
  const { el } = mount(AiChatPanel, { subjectKind: 'cleanup', subjectId: 'dev.npm-cache', subjectName: 'npm 缓存', aiConfigured: true });
  await settle();
  const bubble = all(el, (n) => n.props?.['data-role'] === 'assistant')[0];
  assert.doesNotMatch(textOf(bubble), /\*|`/);
  assert.deepEqual(all(bubble, (n) => n.tag === 'strong').map(textOf), ['结论', '缓存']);
  assert.deepEqual(all(bubble, (n) => n.tag === 'code').map(textOf), ['npm']);
  assert.deepEqual(all(bubble, (n) => n.tag === 'ul').map((u) => all(u, (n) => n.tag === 'li').map(textOf)), [['它是 npm 的缓存', '删了会重新下载']]);
  assert.deepEqual(all(bubble, (n) => n.tag === 'ol').map((u) => all(u, (n) => n.tag === 'li').map(textOf)), [['先关掉编辑器', '再清理']]);
  // Angle brackets are text: no element comes of them, and no node is filled as HTML.
  assert.match(textOf(bubble), /<b>不是标签<\/b>/);
  assert.equal(all(bubble, (n) => n.tag === 'b').length, 0);
  assert.equal(all(el, (n) => n.props && ('innerHTML' in n.props || 'textContent' in n.props)).length, 0);
  // The user's own words are shown as typed.
  assert.equal(textOf(all(el, (n) => n.props?.['data-role'] === 'user')[0]).trim(), '能删吗');
});

test('the panel: a configured AI that is switched off takes no question and says so', async () => {
  installHost({ chat_open: () => conv('app:a1') });
  signIn();
  for (const [ai, off] of [
    [{ enabled: false, configured: true }, true],
    [{ enabled: true, configured: true }, false],
  ]) {
    useSessionStore().applyAiStatus(ai);
    const { el } = mount(AiChatPanel, { subjectKind: 'app', subjectId: 'a1', subjectName: '压缩大师', aiConfigured: true });
    await settle();
    assert.equal(Boolean(tag(el, 'textarea').props.disabled), off, JSON.stringify(ai));
    assert.equal(Boolean(byTestId(el, 'chat-switched-off')), off, JSON.stringify(ai));
  }
});

// Beside every answer, the program's own conclusion about the subject, as the back end gave
// it with the conversation and with each reply; the answer itself is marked as the AI's. A
// conclusion on screen that changed (a keep the AI's analysis added) is asked for again.
test("the panel: every answer shows the local conclusion beside it, and the answer is marked as the AI's", async () => {
  const keep = { label: '不建议删除', what: '驱动程序', stance: 'keep' };
  const opened = [];
  installHost({
    chat_open: (args) => {
      opened.push(args);
      return { ...conv('app:d1', '能删吗', '可以删，放心删吧'), conclusion: args.adviceLabel === '不建议删除' ? keep : { ...keep, label: '需要确认', stance: 'confirm' } };
    },
    chat_send: () => ({ ...answered('app:d1', '能删吗', '可以删，放心删吧', '真的吗', '真的，删吧'), conclusion: keep }),
  });
  signIn();
  const props = reactive({ subjectKind: 'app', subjectId: 'd1', subjectName: '显卡驱动', aiConfigured: true, subjectAdvice: { label: '需要确认', reason: '' } });
  const { el } = mount(AiChatPanel, props);
  await settle();
  const told = () => all(el, (n) => n.props?.['data-testid'] === 'chat-conclusion').map((n) => textOf(n).trim());
  const marks = () => all(el, (n) => n.props?.['data-testid'] === 'chat-ai-mark').map((n) => textOf(n).trim());
  assert.deepEqual(told(), ['本地结论：需要确认 · 驱动程序']);
  assert.deepEqual(marks(), ['AI 的回答 · 仅供参考']);
  assert.deepEqual(opened.at(-1), { token: 'tok', subjectKind: 'app', subjectId: 'd1', adviceLabel: '需要确认' });
  // The panel now shows a keep: the conclusion is asked for again, the conversation stays.
  props.subjectAdvice = { label: '不建议删除', reason: '' };
  await settle();
  assert.equal(opened.length, 2);
  assert.deepEqual(told(), ['本地结论：不建议删除 · 驱动程序']);
  await useChatStore().send('真的吗');
  await settle();
  assert.deepEqual(told(), ['本地结论：不建议删除 · 驱动程序', '本地结论：不建议删除 · 驱动程序']);
  assert.deepEqual(marks().length, 2);
  // The answers themselves are the AI's words, unchanged.
  assert.deepEqual(all(el, (n) => n.props?.['data-role'] === 'assistant').map((n) => textOf(n).trim()), ['可以删，放心删吧', '真的，删吧']);
});
