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
