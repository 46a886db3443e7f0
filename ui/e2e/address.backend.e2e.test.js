// End to end: the address that `velundra --serve` prints, opened in the browser as a user
// pastes it, with no bridge put in front of the page by the test.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, shoot, watch, SIZES } from './browser.js';
import { startBackend } from './backend.js';

let backend;
let browser;

before(async () => {
  backend = await startBackend({ keepSecret: true });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await backend?.stop();
});

test('the printed address opens the page in one tab; the token stays out of addresses, shared storage and output', async () => {
  const address = backend.address;
  assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\/#launch=[0-9a-f]{32}$/);
  assert.match(backend.output(), new RegExp(`在浏览器中打开.*${address.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')}`));

  const page = await browser.context.newPage();
  const problems = await watch(page);
  const requests = [];
  page.on('request', (req) => requests.push({ url: req.url(), headers: req.headers() }));
  await page.goto(address);
  await page.getByTestId('header').waitFor();
  const drive = await page.getByTestId('drive-card').innerText();
  assert.match(drive, /剩余 30\.0 GB/);
  assert.equal(page.url(), backend.url, 'the secret is taken out of the address bar');
  assert.deepEqual(await problems.read(), { violations: [], errors: [] });

  const token = requests.find((r) => r.url.endsWith('/__velundra/invoke'))?.headers['x-velundra-token'];
  assert.match(token ?? '', /^[0-9a-f]{64}$/);
  assert.deepEqual(
    requests.filter((r) => r.url.includes(token)),
    [],
  );
  // Only this tab's own session storage holds it, for a reload of the tab.
  assert.equal(await page.evaluate(() => sessionStorage.getItem('velundra.bridge.token')), token);
  const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }));
  assert.ok(!stored.includes(token), 'the storage that other tabs share holds no token');
  assert.deepEqual(await browser.context.cookies(), []);
  assert.ok(!backend.output().includes(token), 'the program printed no token');

  // The same address in a second tab: refused, with words for the user.
  const second = await browser.context.newPage();
  const secondRequests = [];
  second.on('request', (req) => secondRequests.push(req.url()));
  await second.goto(address);
  const refused = second.getByTestId('address-used');
  await refused.waitFor();
  assert.match(await refused.innerText(), /这个地址已经用过了[\s\S]*重新启动程序/);
  // On the screen, not somewhere below what the page left behind.
  const box = await refused.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, height: window.innerHeight, onTop: document.elementFromPoint(r.left + 8, r.top + 8) !== null && el.contains(document.elementFromPoint(r.left + 8, r.top + 8)) };
  });
  assert.ok(box.top >= 0 && box.bottom <= box.height && box.onTop, JSON.stringify(box));
  assert.equal(await second.getByTestId('header').count(), 0);
  assert.ok(!secondRequests.some((u) => u.includes('/__velundra/invoke')), 'the refused page makes no call');
  for (const [name, size] of Object.entries(SIZES)) {
    await second.setViewportSize(size);
    await shoot(second, `address-used-${name === 'large' ? '1440x920' : '1080x720'}`);
  }

  // The first tab goes on working with the token it holds.
  const answer = await page.evaluate(() => window.__velundraHost.invoke('ai_status', {}));
  assert.equal(typeof answer, 'object');
  await second.close();
  await page.close();
});
