// End to end: the page against the real back end through the loopback bridge, on a demo
// machine, and the bridge's own guards.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { launch, shoot, watch } from './browser.js';
import { startBackend } from './backend.js';

let backend;
let launchInfo;
let browser;

before(async () => {
  backend = await startBackend();
  launchInfo = backend.info;
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await backend?.stop();
});

function request(method, pathname, { headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: '127.0.0.1', port: launchInfo.port, method, path: pathname, headers, setHost: !('Host' in headers) },
      (res) => {
        let data = '';
        res.on('data', (c) => (data += c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
      },
    );
    req.on('error', reject);
    if (body) req.write(body);
    req.end();
  });
}

test('the frame boots from the real back end', async () => {
  const page = await browser.context.newPage();
  const problems = await watch(page);
  await page.addInitScript({ content: backend.bridgeScript() });
  await page.goto(backend.url);
  await page.getByTestId('header').waitFor();
  assert.equal(await page.getByTestId('system-line').innerText(), 'Windows 11 Pro 23H2 (Build 22631) · demo（普通权限，部分系统垃圾需管理员）');
  const drive = await page.getByTestId('drive-card').innerText();
  assert.match(drive, /C 盘空间偏紧/);
  assert.match(drive, /剩余 30\.0 GB/);
  assert.equal(await page.getByTestId('app-version').innerText(), 'v0.1.0');
  assert.equal(await page.getByTestId('ai-badge').innerText(), 'AI 离线规则');

  // The channel's answers as the page sees them: an unknown command, a bad argument,
  // a subscription and its cancellation.
  const answers = await page.evaluate(async () => {
    const h = window.__velundraHost;
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    const unknown = await settle(h.invoke('Bootstrap', {}));
    const badArg = await settle(h.invoke('scan_cleanup', { deep: 'yes' }));
    const unlisten = await h.listen('cleanup://progress', () => {});
    await unlisten();
    const notGranted = await settle(h.invoke('plugin:window|close', {}));
    return { unknown, badArg, unlisten: typeof unlisten, notGranted };
  });
  assert.deepEqual(answers.unknown, { err: 'Command Bootstrap not found' });
  assert.equal(answers.badArg.err.code, 'invalid_args');
  assert.equal(answers.badArg.err.message, '参数 deep 不对：应为是或否，没有执行。');
  assert.match(answers.badArg.err.detail, /^invalid args `deep` for command `scan_cleanup`: /);
  assert.equal(answers.unlisten, 'function');
  assert.deepEqual(answers.notGranted, { err: 'plugin:window|close not allowed' });
  await shoot(page, 'bridge-demo-machine-1440x920');
  assert.deepEqual(await problems.read(), { violations: [], errors: [] });
  await page.close();
});

test('the bridge serves the page with its policy, the entry page for unknown paths', async () => {
  const page = await request('GET', '/');
  assert.equal(page.status, 200);
  assert.equal(page.headers['content-type'], 'text/html; charset=utf-8');
  assert.equal(
    page.headers['content-security-policy'],
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src 'self'; frame-ancestors 'none'",
  );
  const script = page.body.match(/src="\.\/assets\/(index-[^"]+\.js)"/)[1];
  const js = await request('GET', `/assets/${script}`);
  assert.equal(js.headers['content-type'], 'text/javascript; charset=utf-8');
  assert.equal(js.headers['content-security-policy'], undefined);
  for (const p of ['/no/such/thing', '/../../etc/passwd', '/assets/']) {
    const other = await request('GET', p);
    assert.equal(other.body, page.body, p);
  }
});

test('calls need the launch token and the bridge refuses other hosts', async () => {
  const call = JSON.stringify({ id: 1, name: 'bootstrap', args: {} });
  const cases = [
    { name: 'no token', method: 'POST', path: '/__velundra/invoke', headers: {}, status: 403 },
    { name: 'wrong token', method: 'POST', path: '/__velundra/invoke', headers: { 'X-Velundra-Token': 'x'.repeat(64) }, status: 403 },
    { name: 'stream without token', method: 'GET', path: '/__velundra/stream', headers: {}, status: 403 },
    { name: 'other host', method: 'GET', path: '/', headers: { Host: `evil.example:${launchInfo.port}` }, status: 421 },
    {
      name: 'other host with token',
      method: 'POST',
      path: '/__velundra/invoke',
      headers: { Host: `localhost:${launchInfo.port}`, 'X-Velundra-Token': launchInfo.token },
      status: 421,
    },
  ];
  for (const c of cases) {
    const res = await request(c.method, c.path, { headers: c.headers, body: c.method === 'POST' ? call : undefined });
    assert.equal(res.status, c.status, c.name);
  }
  const malformed = await request('POST', '/__velundra/invoke', {
    headers: { 'X-Velundra-Token': launchInfo.token },
    body: '{"id":"1","name":"bootstrap"}',
  });
  assert.equal(malformed.status, 400);
});

test('a call nested 100,000 levels deep is refused and the bridge goes on', async () => {
  const headers = { 'X-Velundra-Token': launchInfo.token };
  const deep = '['.repeat(100000) + ']'.repeat(100000);
  for (const body of [
    `{"id":1,"name":"update_settings","args":{"patch":${deep}}}`,
    `{"id":2,"name":"scan_cleanup","args":{"extra":${deep}}}`,
  ]) {
    const refused = await request('POST', '/__velundra/invoke', { headers, body });
    assert.equal(refused.status, 400);
    assert.equal(refused.body, 'not a call');
  }
  const next = await request('POST', '/__velundra/invoke', { headers, body: '{"id":3,"name":"ai_status","args":{}}' });
  assert.equal(next.status, 202);
  const page = await request('GET', '/');
  assert.equal(page.status, 200);
});
