// The host bridge the window injects, run in a bare context with a stand-in for the
// web view's script message channel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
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
