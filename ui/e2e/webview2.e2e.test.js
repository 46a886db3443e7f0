// The host bridge's WebView2 transport in Chromium: the built page boots through it against
// a stand-in for the web view's message API (window.chrome.webview) that answers as the
// Windows window does, and calls, replies, events and a late reply travel as they should.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { watch } from './browser.js';
import { scriptedSite } from './scripted-site.js';
import { demoBootstrap, homeReplies } from './fake-host.js';

const env = scriptedSite();
const BRIDGE = readFileSync(new URL('../../src/shell/host_bridge.js', import.meta.url), 'utf8');
const MARKER = '/*@VELUNDRA_BRIDGE_CONFIG@*/ null';

// The window's side of the channel: what the page posts is recorded as the shell reads it
// (the message's JSON), and answers go back as PostWebMessageAsJson delivers them, as a
// message event whose data is the parsed object. A command in `held` waits for
// __shell.release(name); events go out with __shell.emit.
function webviewStandIn({ replies, held }) {
  const listeners = [];
  const posted = [];
  const waiting = [];
  let nextSubscription = 1;
  const subscriptions = new Map();
  const send = (message) => {
    const data = JSON.parse(JSON.stringify(message));
    setTimeout(() => {
      for (const l of listeners.slice()) l({ type: 'message', data, source: null });
    }, 1);
  };
  const answer = (id, name, args) => {
    if (name === 'plugin:event|listen') {
      const sub = nextSubscription++;
      subscriptions.set(sub, args.event);
      return send({ id, ok: true, value: sub });
    }
    if (name === 'plugin:event|unlisten') {
      subscriptions.delete(args.eventId);
      return send({ id, ok: true, value: null });
    }
    const r = replies[name];
    if (!r) return send({ id, ok: false, text: `Command ${name} not found` });
    if ('error' in r) return send({ id, ok: false, error: r.error });
    return send({ id, ok: true, value: r.value });
  };
  window.__shell = {
    posted,
    emit(event, payload) {
      if ([...subscriptions.values()].includes(event)) send({ event, payload });
    },
    release(name) {
      const i = waiting.findIndex((w) => w.name === name);
      if (i < 0) return false;
      const [w] = waiting.splice(i, 1);
      answer(w.id, w.name, w.args);
      return true;
    },
    subscriptions: () => [...subscriptions.values()],
  };
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(message) {
      const text = JSON.stringify(message);
      posted.push(text);
      const msg = JSON.parse(text);
      if (held.includes(msg.name)) waiting.push(msg);
      else answer(msg.id, msg.name, msg.args || {});
    },
    addEventListener(type, listener) {
      if (type === 'message') listeners.push(listener);
    },
    removeEventListener() {},
  };
}

async function open({ held = [], origin } = {}) {
  const page = await env.browser.context.newPage();
  const problems = await watch(page);
  const replies = {
    bootstrap: { value: demoBootstrap },
    ...homeReplies,
    scan_cleanup: { value: { items: [], totalBytes: 0 } },
    read_settings: { error: { code: 'io_error', message: '读不到设置' } },
  };
  await page.addInitScript(webviewStandIn, { replies, held });
  const config = { transport: 'webview2', origin: origin ?? new URL(env.site.url).origin };
  await page.addInitScript({ content: BRIDGE.replace(MARKER, JSON.stringify(config)) });
  await page.goto(env.site.url);
  return { page, problems };
}

test('the page boots through the WebView2 transport and cannot tell it from the others', async () => {
  const { page, problems } = await open();
  await page.getByTestId('header').waitFor();
  assert.equal(await page.getByTestId('system-line').innerText(), 'Windows 11 Pro 23H2 (Build 22631) · demo（普通权限，部分系统垃圾需管理员）');
  assert.match(await page.getByTestId('drive-card').innerText(), /剩余 30\.0 GB/);
  const seen = await page.evaluate(() => ({
    first: JSON.parse(window.__shell.posted[0]),
    keys: Object.keys(window.__velundraHost),
    frozen: Object.isFrozen(window.__velundraHost),
    deliverer: typeof window.__velundraDeliver,
  }));
  // A call is {id, name, args} and nothing else: no key, no token.
  assert.deepEqual(seen.first, { id: 1, name: 'bootstrap', args: { token: null } });
  assert.deepEqual(seen.keys, ['invoke', 'listen']);
  assert.equal(seen.frozen, true);
  assert.equal(seen.deliverer, 'undefined');
  assert.deepEqual(await problems.read(), { violations: [], errors: [] });
  await page.close();
});

test('calls, rejections, events and a late reply settle as they should', async () => {
  const { page, problems } = await open({ held: ['scan_cleanup'] });
  await page.getByTestId('header').waitFor();
  const result = await page.evaluate(async () => {
    const h = window.__velundraHost;
    const settle = (p) => p.then((v) => ({ value: v }), (e) => ({ rejected: e }));
    const seen = [];
    const unlisten = await h.listen('cleanup://progress', (e) => seen.push(e.payload));
    // The late reply: a call left waiting while others come and go.
    const late = settle(h.invoke('scan_cleanup', { token: null, deep: false }));
    const quick = await settle(h.invoke('system_overview', {}));
    const failed = await settle(h.invoke('read_settings'));
    const unknown = await settle(h.invoke('no_such_command', {}));
    window.__shell.emit('cleanup://progress', { index: 1 });
    window.__shell.emit('disk-usage://progress', { other: true });
    await new Promise((r) => setTimeout(r, 30));
    const beforeRelease = seen.length;
    window.__shell.release('scan_cleanup');
    const lateResult = await late;
    await unlisten();
    window.__shell.emit('cleanup://progress', { index: 2 });
    await new Promise((r) => setTimeout(r, 30));
    return {
      quick: quick.value.primary.mount,
      failed,
      unknown,
      beforeRelease,
      lateResult,
      seen,
      subscriptions: window.__shell.subscriptions(),
      last: JSON.parse(window.__shell.posted[window.__shell.posted.length - 1]),
    };
  });
  assert.equal(result.quick, 'C:\\');
  assert.deepEqual(result.failed, { rejected: { code: 'io_error', message: '读不到设置' } });
  assert.deepEqual(result.unknown, { rejected: 'Command no_such_command not found' });
  assert.equal(result.beforeRelease, 1);
  assert.deepEqual(result.lateResult, { value: { items: [], totalBytes: 0 } });
  assert.deepEqual(result.seen, [{ index: 1 }]);
  assert.deepEqual(result.subscriptions, []);
  assert.equal(result.last.name, 'plugin:event|unlisten');
  assert.equal(result.last.args.event, 'cleanup://progress');
  assert.deepEqual(await problems.read(), { violations: [], errors: [] });
  await page.close();
});

test('the transport stays off on a page of another origin', async () => {
  const { page } = await open({ origin: 'https://app.velundra.invalid' });
  await page.waitForFunction(() => document.readyState === 'complete');
  const state = await page.evaluate(() => ({
    host: typeof window.__velundraHost,
    posted: window.__shell.posted.length,
  }));
  assert.deepEqual(state, { host: 'undefined', posted: 0 });
  await page.close();
});
