import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createPinia, setActivePinia } from 'pinia';
import { useSessionStore } from '../src/stores/session.js';
import { useUiStore } from '../src/stores/ui.js';
import { installHost, installStorage, reject } from '../testing/fakes.js';

const TOKEN_KEY = 'velundra.session.token';
const account = { id: 'u1', email: 'a@b.c', nickname: '小王', createdAtMs: 1, lastLoginAtMs: 2 };
const reply = (extra = {}) => ({
  account: null,
  sessionExpired: false,
  settings: { theme: 'system' },
  ai: { enabled: false, configured: false },
  system: { osCaption: 'Windows 11', username: 'demo' },
  isAdmin: false,
  volume: { mount: 'C:\\', freeBytes: 10, health: 'healthy' },
  appVersion: '0.1.0',
  ...extra,
});

beforeEach(() => setActivePinia(createPinia()));

test('boot outcomes', async (t) => {
  const cases = [
    {
      name: 'no stored token: bootstrap with null, anonymous, no session check',
      stored: {},
      handlers: { bootstrap: () => reply() },
      status: 'anonymous',
      token: null,
      calls: [['bootstrap', { token: null }]],
    },
    {
      name: 'an empty stored text counts as no token',
      stored: { [TOKEN_KEY]: '' },
      handlers: { bootstrap: () => reply() },
      status: 'anonymous',
      token: null,
      calls: [['bootstrap', { token: null }]],
    },
    {
      name: 'a token with an account signs in',
      stored: { [TOKEN_KEY]: 'tok' },
      handlers: { bootstrap: () => reply({ account }), session: () => ({ account }) },
      status: 'authenticated',
      token: 'tok',
      calls: [['bootstrap', { token: 'tok' }], ['session', { token: 'tok' }]],
    },
    {
      name: 'a token without an account stays, and the session check can sign in',
      stored: { [TOKEN_KEY]: 'tok' },
      handlers: { bootstrap: () => reply(), session: () => ({ account }) },
      status: 'authenticated',
      token: 'tok',
      calls: [['bootstrap', { token: 'tok' }], ['session', { token: 'tok' }]],
    },
    {
      name: 'an expired session clears the token and says so once',
      stored: { [TOKEN_KEY]: 'tok' },
      handlers: { bootstrap: () => reply({ sessionExpired: true }) },
      status: 'anonymous',
      token: null,
      calls: [['bootstrap', { token: 'tok' }]],
      toasts: [['info', '登录已过期，请重新登录']],
    },
    {
      name: 'a session the check refuses after the start-up is said once too',
      stored: { [TOKEN_KEY]: 'tok' },
      handlers: { bootstrap: () => reply({ account }), session: () => ({ expired: true }) },
      status: 'anonymous',
      token: null,
      calls: [['bootstrap', { token: 'tok' }], ['session', { token: 'tok' }]],
      toasts: [['info', '登录已过期，请重新登录']],
    },
    {
      name: 'a failed bootstrap leaves the page anonymous with the token kept',
      stored: { [TOKEN_KEY]: 'tok' },
      handlers: { bootstrap: reject({ code: 'io_error', message: 'x' }), session: () => ({}) },
      status: 'anonymous',
      token: 'tok',
      calls: [['bootstrap', { token: 'tok' }], ['session', { token: 'tok' }]],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      setActivePinia(createPinia());
      const storage = installStorage(c.stored);
      const host = installHost(c.handlers);
      const s = useSessionStore();
      assert.equal(s.status, 'loading');
      await s.initialize();
      await s.refreshFromServer();
      assert.equal(s.status, c.status);
      assert.equal(s.token, c.token);
      const stored = c.stored[TOKEN_KEY] === '' ? '' : c.token;
      assert.equal(storage.get(TOKEN_KEY) ?? null, stored);
      assert.deepEqual(host.calls.map((x) => [x.name, x.args]), c.calls);
      assert.deepEqual(useUiStore().toasts.map((x) => [x.kind, x.title]), c.toasts ?? []);
      if (c.toasts) {
        // Told once: a later refusal in the same launch adds nothing.
        s.tellExpired();
        assert.equal(useUiStore().toasts.length, 1);
      }
    });
  }
});

test('a failed bootstrap keeps the empty facts', async () => {
  installStorage();
  installHost({ bootstrap: reject('Command bootstrap not found') });
  const s = useSessionStore();
  await s.initialize();
  assert.deepEqual(
    [s.volume, s.system, s.settings, s.ai, s.isAdmin, s.appVersion, s.isAuthenticated],
    [null, null, null, null, false, '', false],
  );
});

test('session check outcomes', async (t) => {
  const cases = [
    { name: 'expired', answer: () => ({ expired: true }), status: 'anonymous', token: null, told: true },
    { name: 'unreachable', answer: () => ({ account: null, expired: false }), status: 'authenticated', token: 'tok' },
    { name: 'unauthorized', answer: reject({ code: 'unauthorized', message: 'x' }), status: 'anonymous', token: null, told: true },
    { name: 'banned', answer: reject({ code: 'account_banned', message: 'x' }), status: 'anonymous', token: null },
    { name: 'network', answer: reject({ code: 'network', message: 'x' }), status: 'authenticated', token: 'tok' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      setActivePinia(createPinia());
      const storage = installStorage();
      installHost({ session: c.answer });
      const s = useSessionStore();
      s.acceptSession({ token: 'tok' }, account);
      await s.refreshFromServer();
      assert.equal(s.status, c.status);
      assert.equal(s.token, c.token);
      assert.equal(storage.get(TOKEN_KEY) ?? null, c.token);
      assert.deepEqual(useUiStore().toasts.map((x) => x.title), c.told ? ['登录已过期，请重新登录'] : []);
    });
  }
});

test('a sign-in and a registration say that they succeeded; a refused one says nothing', async () => {
  installStorage();
  let refuse = false;
  const signedIn = () => {
    if (refuse) throw { code: 'invalid_credentials', message: '邮箱或密码不对' };
    return { session: { token: 'new' }, account };
  };
  installHost({ login: signedIn, register: signedIn });
  const s = useSessionStore();
  const ui = useUiStore();
  await s.login('a@b.c', 'secret');
  await s.register('a@b.c', 'secret', '小王', '123456');
  assert.deepEqual(ui.toasts.map((x) => [x.kind, x.title, x.detail]), [
    ['success', '登录成功', '已登录 a@b.c'],
    ['success', '注册成功', '已登录 a@b.c'],
  ]);
  refuse = true;
  await assert.rejects(s.login('a@b.c', 'wrong'));
  assert.equal(ui.toasts.length, 2);
});

test('login stores the token; logout ignores a failure and signs out', async () => {
  const storage = installStorage();
  installHost({
    login: () => ({ session: { token: 'new' }, account, debugCode: '123456' }),
    logout: reject({ code: 'network', message: 'x' }),
  });
  const s = useSessionStore();
  await s.login('a@b.c', 'secret');
  assert.equal(s.isAuthenticated, true);
  assert.equal(storage.get(TOKEN_KEY), 'new');
  assert.ok(![...storage.values()].some((v) => v.includes('secret') || v.includes('123456')));
  await s.logout();
  assert.deepEqual([s.status, s.token, s.account, storage.has(TOKEN_KEY)], ['anonymous', null, null, false]);
});

test('requireToken fails before any command is sent; handleAuthError signs out only on auth codes', async () => {
  installStorage();
  const host = installHost({});
  const s = useSessionStore();
  assert.throws(() => s.requireToken(), { name: 'ApiError', code: 'unauthorized', message: '这个功能需要登录后使用' });
  assert.equal(host.calls.length, 0);
  assert.equal(s.optionalToken(), null);
  s.acceptSession({ token: 'tok' }, account);
  assert.equal(s.requireToken(), 'tok');
  const { ApiError } = await import('../src/api.js');
  assert.equal(s.handleAuthError(new ApiError('scan_failed', 'x')), false);
  assert.equal(s.status, 'authenticated');
  assert.equal(s.handleAuthError(new ApiError('session_expired', 'x')), true);
  assert.deepEqual([s.status, s.token], ['anonymous', null]);
});

// The page served to a browser: the host keeps the session, and web storage holds none.
function installKeeper(host, { kept = null, fails = false } = {}) {
  const keeper = {
    kept,
    ops: [],
    read: async () => {
      keeper.ops.push('read');
      if (fails) throw new Error('HTTP 500');
      return keeper.kept;
    },
    write: async (token) => {
      keeper.ops.push(`write ${token}`);
      if (fails) throw new Error('HTTP 500');
      keeper.kept = token;
    },
    remove: async () => {
      keeper.ops.push('remove');
      if (fails) throw new Error('HTTP 500');
      keeper.kept = null;
    },
  };
  host.session = keeper;
  return keeper;
}

test('where the host keeps the session, the page boots from it and web storage keeps no token', async () => {
  const storage = installStorage({ [TOKEN_KEY]: 'old-origin-token' });
  const host = installHost({
    bootstrap: () => reply({ account }),
    session: () => ({ account }),
    login: () => ({ session: { token: 'new' }, account }),
    logout: () => ({ ok: true }),
  });
  const keeper = installKeeper(host, { kept: 'kept-tok' });
  const s = useSessionStore();
  await s.initialize();
  assert.deepEqual([s.status, s.token], ['authenticated', 'kept-tok']);
  assert.deepEqual(host.calls[0], { name: 'bootstrap', args: { token: 'kept-tok' } });
  await s.logout();
  await s.login('a@b.c', 'secret');
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(keeper.ops, ['read', 'remove', 'write new']);
  assert.equal(keeper.kept, 'new');
  assert.equal(storage.has(TOKEN_KEY), false, 'a token left in web storage by an earlier version is removed, not used');
});

test('a keeper that fails reads as no session and leaves a sign-in in memory', async () => {
  installStorage();
  const host = installHost({ bootstrap: () => reply(), login: () => ({ session: { token: 'new' }, account }) });
  installKeeper(host, { fails: true });
  const s = useSessionStore();
  await s.initialize();
  assert.deepEqual([s.status, s.token], ['anonymous', null]);
  await s.login('a@b.c', 'secret');
  await new Promise((r) => setImmediate(r));
  assert.deepEqual([s.isAuthenticated, s.token], [true, 'new']);
});
