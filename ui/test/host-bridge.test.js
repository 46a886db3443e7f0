// The host bridge the window injects, run in a bare context with a stand-in for the
// web view's script message channel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHmac } from 'node:crypto';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(new URL('../../src/shell/host_bridge.js', import.meta.url), 'utf8');
const MARKER = '/*@VELUNDRA_BRIDGE_CONFIG@*/ null';

function loadBridge(config) {
  const posted = [];
  const window = { webkit: { messageHandlers: { velundra: { postMessage: (m) => posted.push(JSON.parse(m)) } } } };
  const context = vm.createContext({ window, JSON, Map, Promise, Object, String, setTimeout });
  vm.runInContext(source.replace(MARKER, JSON.stringify(config)), context);
  return { window, posted };
}

const settle = (p) => p.then((v) => ({ value: v }), (e) => ({ rejected: e }));
const flush = () => new Promise((r) => setImmediate(r));
// Until the bridge has done what it will (its proofs run on WebCrypto, off the microtasks):
// `check` holds, or 5 s have passed, and then a moment more for anything it does after.
async function settled(check = () => false) {
  const end = Date.now() + 5000;
  while (!check() && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
  await new Promise((r) => setTimeout(r, 100));
}

test('calls carry the frame key and settle by their ids', async () => {
  const { window, posted } = loadBridge({ transport: 'webkit', key: 'k-123' });
  const host = window.__velundraHost;
  const a = settle(host.invoke('bootstrap', { token: null }));
  const b = settle(host.invoke('scan_cleanup', { deep: 'x' }));
  const c = settle(host.invoke('update_settings'));
  assert.deepEqual(posted, [
    { id: 1, name: 'bootstrap', args: { token: null }, key: 'k-123' },
    { id: 2, name: 'scan_cleanup', args: { deep: 'x' }, key: 'k-123' },
    { id: 3, name: 'update_settings', args: {}, key: 'k-123' },
  ]);
  const deliver = window.__velundraDeliver;
  // Unknown ids, malformed texts and stray values are dropped.
  deliver({ id: 99, ok: true, value: 1 });
  deliver('{not json');
  deliver(null);
  deliver(7);
  deliver({ id: 2, ok: false, text: 'invalid args' });
  deliver({ id: 1, ok: true, value: { appVersion: '0.1.0' } });
  deliver('{"id":3,"ok":false,"error":{"code":"invalid_json","message":"坏了"}}');
  deliver({ id: 1, ok: true, value: 'again' });
  assert.deepEqual(await a, { value: { appVersion: '0.1.0' } });
  assert.deepEqual(await b, { rejected: 'invalid args' });
  assert.deepEqual(await c, { rejected: { code: 'invalid_json', message: '坏了' } });
});

test('subscriptions receive their events until cancelled', async () => {
  const { window, posted } = loadBridge({ transport: 'webkit', key: 'k' });
  const host = window.__velundraHost;
  const seen = [];
  const listening = host.listen('cleanup://progress', (e) => seen.push(e.payload));
  assert.deepEqual(posted[0], { id: 1, name: 'plugin:event|listen', args: { event: 'cleanup://progress' }, key: 'k' });
  window.__velundraDeliver({ event: 'cleanup://progress', payload: { early: true } });
  window.__velundraDeliver({ id: 1, ok: true, value: 5 });
  const unlisten = await listening;
  window.__velundraDeliver({ event: 'disk-usage://progress', payload: { other: true } });
  window.__velundraDeliver({ event: 'cleanup://progress', payload: { done: 1 } });
  const stopping = unlisten();
  assert.deepEqual(posted[1], {
    id: 2,
    name: 'plugin:event|unlisten',
    args: { event: 'cleanup://progress', eventId: 5 },
    key: 'k',
  });
  window.__velundraDeliver({ event: 'cleanup://progress', payload: { done: 2 } });
  window.__velundraDeliver({ id: 2, ok: true, value: null });
  await stopping;
  await unlisten();
  await flush();
  assert.deepEqual(seen, [{ done: 1 }]);
  assert.equal(posted.length, 2);
});

test('the bridge cannot be replaced by the page, and stays away without settings', () => {
  const { window } = loadBridge({ transport: 'webkit', key: 'k' });
  const host = window.__velundraHost;
  assert.throws(() => {
    window.__velundraHost = { invoke: () => 'forged' };
  }, TypeError);
  assert.equal(window.__velundraHost, host);
  assert.ok(Object.isFrozen(host));
  assert.equal(JSON.stringify(host), '{}');
  assert.equal(loadBridge(null).window.__velundraHost, undefined);
});

// The loopback transport in a stand-in tab: its address, its session storage, and a program
// that knows one token (`valid`) and, while `secret` is unspent, trades it for that token; it
// proves both (`prover`: false for a squatter that cannot). `stream.end()` ends its stream.
function loadServedTab({ hash = '', kept = null, valid = 'tok-now', secret = 'abc123', prover = true }) {
  const fetched = [];
  const stream = { end: null };
  const tabItems = new Map(kept ? [['velundra.bridge.token', kept]] : []);
  const shown = [];
  const element = () => ({
    style: {},
    setAttribute() {},
    appendChild(child) {
      shown.push(child.textContent ?? '');
    },
  });
  let spent = false;
  const respond = (status, body) => ({
    ok: status >= 200 && status < 300,
    status,
    json: async () => body,
    body:
      status === 200
        ? {
            getReader: () => ({
              read: () =>
                new Promise((resolve) => {
                  stream.end = () => resolve({ done: true });
                }),
            }),
          }
        : null,
  });
  const mac = (key, nonce) => createHmac('sha256', key).update(`velundra-proof:${nonce}`).digest('hex');
  const fetch = async (url, init = {}) => {
    const headers = init.headers ?? {};
    fetched.push(`${init.method ?? 'GET'} ${url} ${headers['X-Velundra-Token'] ?? headers['X-Velundra-Launch'] ?? ''}`.trim());
    if (url === '/__velundra/proof') {
      const nonce = headers['X-Velundra-Nonce'];
      assert.match(nonce, /^[0-9a-f]{64}$/);
      if (!prover) return respond(200, { token: 'f'.repeat(64), launch: 'f'.repeat(64) });
      return respond(200, { token: mac(valid, nonce), launch: mac(secret, nonce) });
    }
    if (url === '/__velundra/launch') {
      if (spent || headers['X-Velundra-Launch'] !== secret) return respond(403);
      spent = true;
      return respond(200, { token: valid });
    }
    if (headers['X-Velundra-Token'] !== valid) return respond(403);
    if (url === '/__velundra/session') return respond(200, { token: 'acct' });
    return respond(url === '/__velundra/stream' ? 200 : 202);
  };
  const location = { hash, pathname: '/', search: '' };
  const window = {
    sessionStorage: {
      getItem: (k) => (tabItems.has(k) ? tabItems.get(k) : null),
      setItem: (k, v) => tabItems.set(k, String(v)),
      removeItem: (k) => tabItems.delete(k),
    },
  };
  const document = { body: element(), title: '', createElement: element, addEventListener() {}, getElementById: () => null };
  const history = { state: null, replaceState: (s, t, url) => (location.hash = url.includes('#') ? url : '') };
  const context = vm.createContext({
    window, JSON, Map, Promise, Object, String, Error, setTimeout, fetch, location, history, document,
    TextDecoder, TextEncoder, Uint8Array, crypto: globalThis.crypto,
  });
  vm.runInContext(source.replace(MARKER, JSON.stringify({ transport: 'loopback' })), context);
  return { window, fetched, tabItems, shown, location, stream };
}

test('a served tab: the address once, a reload on the tab\'s own token, and the spent or stale refused', async (t) => {
  const cases = [
    {
      name: 'the printed address in a fresh tab',
      tab: { hash: '#launch=abc123' },
      fetched: ['POST /__velundra/proof', 'POST /__velundra/launch abc123', 'GET /__velundra/stream tok-now', 'POST /__velundra/invoke tok-now'],
      kept: 'tok-now',
      refused: false,
    },
    {
      name: 'a reload of that tab',
      tab: { kept: 'tok-now' },
      fetched: ['POST /__velundra/proof', 'GET /__velundra/stream tok-now', 'POST /__velundra/invoke tok-now'],
      kept: 'tok-now',
      refused: false,
    },
    {
      name: 'a new address in a tab that kept an earlier launch\'s token',
      tab: { hash: '#launch=abc123', kept: 'tok-before' },
      fetched: ['POST /__velundra/proof', 'POST /__velundra/proof', 'POST /__velundra/launch abc123', 'GET /__velundra/stream tok-now', 'POST /__velundra/invoke tok-now'],
      kept: 'tok-now',
      refused: false,
    },
    {
      name: 'a reload on an earlier launch\'s token',
      tab: { kept: 'tok-before' },
      fetched: ['POST /__velundra/proof'],
      kept: null,
      refused: true,
    },
    {
      name: 'a spent or unknown secret',
      tab: { hash: '#launch=fff' },
      fetched: ['POST /__velundra/proof'],
      kept: null,
      refused: true,
    },
    {
      name: 'the page without any secret',
      tab: {},
      fetched: [],
      kept: null,
      refused: true,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const tab = loadServedTab(c.tab);
      assert.equal(tab.location.hash, '', 'the secret leaves the address bar');
      const host = tab.window.__velundraHost;
      assert.equal(host.tab, true);
      host.invoke('ai_status', {}).catch(() => {});
      await settled(() => tab.fetched.length >= c.fetched.length && (c.fetched.length > 0 || c.refused) && (!c.refused || tab.shown.length > 0));
      assert.deepEqual(tab.fetched, c.fetched);
      assert.equal(tab.tabItems.get('velundra.bridge.token') ?? null, c.kept);
      assert.equal(tab.shown.some((text) => text.includes('重新启动程序')), c.refused);
      if (!c.refused) {
        assert.equal(await host.session.read(), 'acct');
        assert.equal(tab.fetched.at(-1), 'GET /__velundra/session tok-now');
      }
    });
  }
});

// A squatter on the port of a program that has gone: it cannot prove the token or the secret,
// so it gets none of them, no call and no session request.
test('a server that cannot prove the token or the secret is sent nothing secret', async (t) => {
  for (const tabSettings of [{ kept: 'tok-now' }, { hash: '#launch=abc123' }, { hash: '#launch=abc123', kept: 'tok-now' }]) {
    await t.test(JSON.stringify(tabSettings), async () => {
      const tab = loadServedTab({ ...tabSettings, prover: false });
      const host = tab.window.__velundraHost;
      const answers = [settle(host.invoke('login', { email: 'a@b.cn', password: 'secret-8chars' })), settle(host.session.read())];
      await settled(() => tab.shown.length > 0);
      assert.ok(tab.fetched.every((f) => f === 'POST /__velundra/proof'), JSON.stringify(tab.fetched));
      assert.equal(tab.tabItems.get('velundra.bridge.token') ?? null, null, 'the token is forgotten');
      assert.ok(tab.shown.some((text) => text.includes('程序已经退出')));
      assert.ok(tab.shown.some((text) => text.includes('重新启动程序')));
      assert.match((await answers[0]).rejected, /程序已经退出/, 'the call is given up');
    });
  }
});

// The end of the event stream: the program has gone, and the tab sends nothing more.
test('after the event stream ends the tab sends nothing and says that the program has exited', async () => {
  const tab = loadServedTab({ kept: 'tok-now' });
  const host = tab.window.__velundraHost;
  const first = settle(host.invoke('ai_status', {}));
  await settled(() => tab.fetched.length === 3);
  assert.deepEqual(tab.fetched, ['POST /__velundra/proof', 'GET /__velundra/stream tok-now', 'POST /__velundra/invoke tok-now']);
  tab.stream.end();
  await settled(() => tab.shown.length > 0);
  assert.deepEqual(await first, { rejected: '无法连接到程序后台：程序已经退出' }, 'a call in flight is given up');
  const before = tab.fetched.length;
  const later = [
    await settle(host.invoke('login', { email: 'a@b.cn', password: 'secret-8chars' })),
    await settle(host.session.read()),
    await settle(host.session.write('acct')),
  ];
  assert.equal(tab.fetched.length, before, JSON.stringify(tab.fetched.slice(before)));
  assert.match(later[0].rejected, /程序已经退出/);
  assert.ok(later.every((a) => 'rejected' in a));
  assert.ok(tab.shown.some((text) => text.includes('程序已经退出')));
});
