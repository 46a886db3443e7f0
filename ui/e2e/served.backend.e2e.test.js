// End to end: the page that `velundra --serve` gives a browser, opened from the printed
// address as a user does, with no bridge put in front of it by the test: a reload of its tab,
// other tabs, the login across launches of the program (each on a new port, so a new origin
// to the browser), the elevated copy, and other origins kept from framing the page or loading
// its scripts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import http from 'node:http';
import { launch, shoot, watch, SIZES } from './browser.js';
import { setTheme, startAll, startBackend, startFake } from './backend.js';

let browser;
let accounts;

before(async () => {
  [browser, accounts] = await startAll([launch(), startFake('account_service.py')]);
});

after(async () => {
  await browser?.close();
  await accounts?.stop();
});

const apiAccount = { id: 'u-42', email: 'xiaoming@example.com', nickname: '小明', createdAtMs: 1700000000000, lastLoginAtMs: null };

// Opens the printed address in a new tab, as a user pastes it.
async function openAddress(backend, address = backend.address) {
  const page = await browser.context.newPage();
  const problems = await watch(page);
  await page.goto(address);
  return { page, problems };
}

async function until(what, check, ms = 20000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`waited in vain for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('a reload of the tab keeps working; another tab, with the address or without it, is refused', async () => {
  const backend = await startBackend({ keepSecret: true });
  try {
    const { page, problems } = await openAddress(backend);
    await page.getByTestId('header').waitFor();
    const token = await page.evaluate(() => sessionStorage.getItem('velundra.bridge.token'));
    assert.match(token ?? '', /^[0-9a-f]{64}$/, 'the tab keeps the token in its own session storage');
    const requests = [];
    page.on('request', (req) => requests.push(req.url()));
    for (let reload = 1; reload <= 2; reload += 1) {
      await page.reload();
      await page.getByTestId('header').waitFor();
      assert.match(await page.getByTestId('drive-card').innerText(), /剩余 30\.0 GB/, `reload ${reload}`);
      assert.equal(page.url(), backend.url);
      assert.equal(await page.getByTestId('address-used').count(), 0);
    }
    assert.ok(requests.some((u) => u.endsWith('/__velundra/invoke')), 'the reloaded page calls the program');
    // The view shown survives a reload, and the next one shows the home view again.
    await page.locator('nav button[data-view="startup"]').click();
    await page.getByTestId('startup-view').waitFor();
    await page.reload();
    await page.getByTestId('startup-view').waitFor();
    assert.equal(await page.getByTestId('view-title').innerText(), '启动项管理');
    await page.locator('nav button[data-view="home"]').click();
    await page.reload();
    await page.getByTestId('drive-card').waitFor();
    assert.ok(!requests.some((u) => u.includes(token)), 'no address carries the token');
    assert.equal(await page.evaluate(() => JSON.stringify({ ...localStorage }).includes(sessionStorage.getItem('velundra.bridge.token'))), false);
    assert.deepEqual(await browser.context.cookies(), []);

    // The same address in another tab, and the page's address without the secret: refused,
    // with words that say to start the program again; a reload there changes nothing.
    for (const address of [backend.address, backend.url]) {
      const other = await openAddress(backend, address);
      const refused = other.page.getByTestId('address-used');
      await refused.waitFor();
      assert.match(await refused.innerText(), /这个地址已经用过了[\s\S]*重新启动程序/);
      await other.page.reload();
      await other.page.getByTestId('address-used').waitFor();
      assert.equal(await other.page.getByTestId('header').count(), 0);
      assert.equal(await other.page.evaluate(() => sessionStorage.length), 0);
      await other.page.close();
    }

    // The first tab goes on, reloaded once more, with the event stream it opened anew.
    await page.reload();
    await page.getByTestId('header').waitFor();
    const answer = await page.evaluate(() => window.__velundraHost.invoke('ai_status', {}));
    assert.equal(typeof answer, 'object');
    assert.deepEqual(await problems.read(), { violations: [], errors: [] });
    await page.close();
  } finally {
    await backend.stop();
  }
});

test('the login survives a relaunch on a new port; the browser keeps no account token', async () => {
  await accounts.control({
    op: 'script',
    replies: [{ json: { session: { token: 'tok-kept', expiresAtMs: 1900000000000 }, account: apiAccount } }],
    otherwise: { json: { account: apiAccount } },
  });
  await accounts.control({ op: 'clear' });
  const env = { VELUNDRA_API_BASE: accounts.base };
  let backend = await startBackend({ env, keepSecret: true });
  const dir = backend.dir;
  try {
    const first = await openAddress(backend);
    await first.page.getByRole('button', { name: '登录 / 注册' }).click();
    const field = (name) => first.page.locator(`[data-field="${name}"]`);
    await field('email').fill('xiaoming@example.com');
    await field('password').fill('secret-8chars');
    await field('terms').check();
    await first.page.getByTestId('login-submit').click();
    await first.page.getByTestId('login-view').waitFor({ state: 'detached' });
    assert.match(await first.page.getByTestId('account-footer').innerText(), /小明/);
    const kept = backend.dataFile('served_session.bin');
    await until('the kept session', () => existsSync(kept));
    assert.ok(!readFileSync(kept).includes('tok-kept'), 'the kept session is protected, not in the clear');
    const stored = await first.page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    assert.ok(!stored.includes('tok-kept'), stored);
    assert.deepEqual(await browser.context.cookies(), []);
    assert.deepEqual(await first.problems.read(), { violations: [], errors: [] });
    await first.page.close();
    const firstPort = backend.info.port;
    await backend.stop({ keep: true });

    // The program again, on the same machine: a new port, and the page is signed in.
    backend = await startBackend({ env, keepSecret: true, reuse: dir });
    assert.notEqual(backend.info.port, firstPort);
    await accounts.control({ op: 'clear' });
    const second = await openAddress(backend);
    await second.page.getByTestId('header').waitFor();
    const footer = second.page.getByTestId('account-footer');
    await second.page.waitForFunction(() => /小明/.test(document.querySelector('[data-testid="account-footer"]')?.innerText ?? ''));
    assert.match(await footer.innerText(), /小明[\s\S]*xiaoming@example\.com/);
    await accounts.control({ op: 'wait', count: 1, timeoutMs: 20000 });
    const asked = (await accounts.requests()).map((r) => [r.method, r.target, Object.fromEntries(r.headers.map(([k, v]) => [k.toLowerCase(), v])).authorization]);
    assert.deepEqual(asked, [['GET', '/v1/auth/session', 'Bearer tok-kept']]);

    // Signing out forgets it: the next launch starts signed out.
    await second.page.getByRole('button', { name: '退出登录' }).click();
    await second.page.getByRole('button', { name: '登录 / 注册' }).waitFor();
    await until('the session forgotten', () => !existsSync(kept));
    assert.deepEqual(await second.problems.read(), { violations: [], errors: [] });
    await second.page.close();
    await backend.stop({ keep: true });
    backend = await startBackend({ env, keepSecret: true, reuse: dir });
    await accounts.control({ op: 'clear' });
    const third = await openAddress(backend);
    await third.page.getByTestId('header').waitFor();
    await third.page.getByRole('button', { name: '登录 / 注册' }).waitFor();
    assert.deepEqual(await accounts.requests(), []);
    await third.page.close();
  } finally {
    await backend.stop();
  }
});

// A squatter of the program's port once the program has gone: any local account may bind
// 127.0.0.1 on it. This one records every request, answers the page's own files with copies
// taken while the program ran (so that a reload gets the real page from it) and anything
// else with a 200 of its own.
async function squat(port, copies) {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      const copy = req.method === 'GET' ? copies.get(req.url.split('?')[0]) : undefined;
      if (copy) {
        res.setHeader('Content-Type', copy.type);
        return res.end(copy.body);
      }
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify({ token: 'f'.repeat(64), launch: 'f'.repeat(64), ok: true }));
    });
  });
  // The program's last connections may hold the port a while after it ended (their peer,
  // the browser, has not closed them): the squatter tries until it gets it.
  for (const until = Date.now() + 120000; ; ) {
    try {
      await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', () => {
          server.off('error', reject);
          resolve();
        });
      });
      break;
    } catch (e) {
      if (e.code !== 'EADDRINUSE' || Date.now() > until) throw e;
      await new Promise((r) => setTimeout(r, 200));
    }
  }
  // Closing ends the browser's kept-alive connections too: a test that failed before its page
  // was closed would otherwise wait on them for ever instead of failing.
  return {
    requests,
    close: () =>
      new Promise((r) => {
        server.close(r);
        server.closeAllConnections();
      }),
  };
}

// What of a request would give a secret away: the bridge token, the launch secret, the
// password, a call, or a session request.
function secretsIn(requests, password) {
  return requests.filter(
    (r) =>
      'x-velundra-token' in r.headers ||
      'x-velundra-launch' in r.headers ||
      r.body.includes(password) ||
      r.url.includes(password) ||
      /^\/__velundra\/(invoke|session|stream|launch)/.test(r.url),
  );
}

test('a tab that outlives its program sends nothing to what takes its port, before or after a reload', async () => {
  const backend = await startBackend({ keepSecret: true });
  let squatter;
  try {
    const { page, problems } = await openAddress(backend);
    await page.getByTestId('header').waitFor();
    // The page's own files, as a squatter could have fetched them while the program ran.
    const copies = new Map();
    const html = await (await fetch(backend.url)).text();
    copies.set('/', { type: 'text/html; charset=utf-8', body: html });
    for (const asset of [...html.matchAll(/(?:src|href)="(\.?\/[^"]+)"/g)].map((m) => m[1].replace(/^\./, ''))) {
      const res = await fetch(new URL(asset, backend.url));
      copies.set(asset, { type: res.headers.get('content-type'), body: Buffer.from(await res.arrayBuffer()) });
    }
    assert.ok(copies.has('/__velundra/bridge.js'));

    // The program ends: the tab says so at once, and sends nothing more.
    const port = backend.info.port;
    await backend.stop();
    const gone = page.getByTestId('program-gone');
    await gone.waitFor();
    assert.match(await gone.innerText(), /程序已经退出[\s\S]*重新启动程序/);
    for (const theme of ['light', 'dark']) {
      await setTheme(page, theme);
      for (const [name, size] of Object.entries(SIZES)) {
        await page.setViewportSize(size);
        await shoot(page, `program-gone-${theme}-${name === 'large' ? '1440x920' : '1080x720'}`);
      }
    }
    squatter = await squat(port, copies);

    const password = 'secret-8chars';
    const tryEverything = () =>
      page.evaluate(async (pw) => {
        const settle = (p) => p.then(() => 'sent', () => 'refused');
        const h = window.__velundraHost;
        const store = document.getElementById('app').__vue_app__?.config.globalProperties.$pinia._s.get('session');
        return Promise.race([
          Promise.all([
            store ? settle(store.login('xiaoming@example.com', pw)) : 'no page',
            settle(h.invoke('scan_cleanup', { token: 'acct' })),
            settle(h.session.read()),
            settle(h.session.write('acct')),
          ]),
          new Promise((r) => setTimeout(() => r('still waiting'), 5000)),
        ]);
      }, password);
    const before = await tryEverything();
    assert.ok(Array.isArray(before) && !before.includes('sent'), JSON.stringify(before));
    // The form under the words cannot be reached either.
    assert.equal(await page.evaluate(() => document.getElementById('app').inert), true);
    assert.deepEqual(squatter.requests, [], 'nothing at all before a reload');

    // A reload gets the page from the squatter; the tab's kept token is not sent before the
    // server proves it, which it cannot.
    await page.reload();
    await page.getByTestId('program-gone').waitFor();
    const after = await tryEverything();
    assert.ok(!(Array.isArray(after) && after.includes('sent')), JSON.stringify(after));
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(secretsIn(squatter.requests, password), []);
    assert.ok(
      squatter.requests.some((r) => r.url === '/__velundra/proof' && /^[0-9a-f]{64}$/.test(r.headers['x-velundra-nonce'])),
      JSON.stringify(squatter.requests.map((r) => r.url)),
    );
    assert.equal(await page.evaluate(() => sessionStorage.getItem('velundra.bridge.token')), null, 'the token is forgotten');
    assert.deepEqual((await problems.read()).violations, []);
    await page.close();
  } finally {
    await squatter?.close();
    await backend.stop();
  }
});

test('the remembered e-mail survives a relaunch, kept by the program and not by the browser', async () => {
  const auth = (token) => ({ json: { session: { token, expiresAtMs: 1900000000000 }, account: apiAccount } });
  await accounts.control({ op: 'script', replies: [auth('tok-1'), { status: 204 }, auth('tok-2')], otherwise: { json: { account: apiAccount } } });
  await accounts.control({ op: 'clear' });
  const env = { VELUNDRA_API_BASE: accounts.base };
  let backend = await startBackend({ env, keepSecret: true });
  const dir = backend.dir;
  try {
    const first = await openAddress(backend);
    await first.page.getByRole('button', { name: '登录 / 注册' }).click();
    let field = (name) => first.page.locator(`[data-field="${name}"]`);
    await field('email').fill('xiaoming@example.com');
    await field('password').fill('secret-8chars');
    await field('remember').check();
    await field('terms').check();
    await first.page.getByTestId('login-submit').click();
    await first.page.getByTestId('login-view').waitFor({ state: 'detached' });
    await first.page.getByRole('button', { name: '退出登录' }).click();
    await first.page.getByRole('button', { name: '登录 / 注册' }).waitFor();
    assert.equal(await first.page.evaluate(() => window.__velundraHost.session.readEmail()), 'xiaoming@example.com');
    const stored = await first.page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    assert.ok(!stored.includes('xiaoming'), stored);
    assert.deepEqual(await first.problems.read(), { violations: [], errors: [] });
    await first.page.close();
    await backend.stop({ keep: true });

    // A new launch, a new origin: the form opens with the address and the box ticked.
    backend = await startBackend({ env, keepSecret: true, reuse: dir });
    const second = await openAddress(backend);
    await second.page.getByRole('button', { name: '登录 / 注册' }).click();
    field = (name) => second.page.locator(`[data-field="${name}"]`);
    await second.page.waitForFunction(() => document.querySelector('[data-field="email"]')?.value === 'xiaoming@example.com');
    assert.equal(await field('remember').isChecked(), true);
    assert.equal(await field('terms').isChecked(), true);
    assert.equal(await second.page.evaluate(() => localStorage.getItem('vl_remembered_login')), null);

    // Signing in with the box unticked forgets it.
    await field('remember').uncheck();
    await field('password').fill('secret-8chars');
    await second.page.getByTestId('login-submit').click();
    await second.page.getByTestId('login-view').waitFor({ state: 'detached' });
    await second.page.waitForFunction(async () => (await window.__velundraHost.session.readEmail()) === null);
    assert.deepEqual(await second.problems.read(), { violations: [], errors: [] });
    await second.page.close();
  } finally {
    await backend.stop();
  }
});

test('the elevated copy from a tab: the page says it started and that the tab may be closed', async () => {
  const backend = await startBackend({ keepSecret: true });
  try {
    const { page, problems } = await openAddress(backend);
    // The startup scan runs the stand-in PowerShell several times, which a busy machine makes slow.
    page.setDefaultTimeout(240000);
    await page.getByTestId('header').waitFor();
    await page.locator('nav button[data-view="startup"]').click();
    const elevate = page.getByRole('button', { name: '以管理员身份重新打开' });
    await elevate.click();
    const note = page.getByTestId('elevated-note');
    await note.waitFor();
    assert.equal(await note.innerText(), '已经以管理员身份启动了程序的另一个副本，请在它的窗口里继续。这个标签页可以关闭了。');
    assert.equal(await elevate.count(), 0, 'no button left spinning');
    assert.equal(await page.locator('[aria-busy="true"]').count(), 0);
    const started = backend.shellLog().filter((e) => e.verb === 'runas');
    assert.equal(started.length, 1, JSON.stringify(backend.shellLog()));
    assert.deepEqual(await problems.read(), { violations: [], errors: [] });
    for (const theme of ['light', 'dark']) {
      await setTheme(page, theme);
      for (const [name, size] of Object.entries(SIZES)) {
        await page.setViewportSize(size);
        await shoot(page, `startup-elevated-in-tab-${theme}-${name === 'large' ? '1440x920' : '1080x720'}`);
      }
    }
    await page.close();
  } finally {
    await backend.stop();
  }
});

test('another origin can neither frame the page nor load its scripts', async () => {
  const backend = await startBackend({ keepSecret: true });
  // A page of another origin that tries both.
  const site = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html; charset=utf-8');
    res.end(
      `<!doctype html><iframe id="f" src="${backend.url}"></iframe>` +
        `<script src="${backend.url}__velundra/bridge.js" onload="window.loaded=true" onerror="window.failed=true"></script>`,
    );
  });
  await new Promise((r) => site.listen(0, '127.0.0.1', r));
  try {
    // Every asset of the page says so itself.
    const page = await (await fetch(backend.url)).text();
    const assets = [...page.matchAll(/(?:src|href)="(\.?\/[^"]+)"/g)].map((m) => m[1]);
    assert.ok(assets.includes('/__velundra/bridge.js') && assets.length >= 3, JSON.stringify(assets));
    for (const asset of ['/', ...assets]) {
      const res = await fetch(new URL(asset, backend.url));
      assert.equal(res.status, 200, asset);
      assert.equal(res.headers.get('cross-origin-resource-policy'), 'same-origin', asset);
      assert.equal(res.headers.get('x-frame-options'), 'DENY', asset);
    }
    assert.match((await fetch(backend.url)).headers.get('content-security-policy'), /(^|; )frame-ancestors 'none'($|;)/);

    const tab = await browser.context.newPage();
    await tab.goto(`http://127.0.0.1:${site.address().port}/`);
    await tab.waitForFunction(() => window.loaded === true || window.failed === true);
    assert.deepEqual(await tab.evaluate(() => ({ loaded: window.loaded === true, host: typeof window.__velundraHost })), {
      loaded: false,
      host: 'undefined',
    });
    const frame = tab.frames().find((f) => f !== tab.mainFrame());
    assert.ok(frame, 'the frame element is there');
    // Chromium shows its own error page in place of a page that refuses to be framed.
    const framed = await frame.evaluate(() => document.querySelector('#app') !== null).catch(() => false);
    assert.equal(framed, false);
    await tab.close();
  } finally {
    site.close();
    await backend.stop();
  }
});
