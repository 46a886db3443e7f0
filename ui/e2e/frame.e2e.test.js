// The frame in Chromium against the scripted host: boot, drive card, header, navigation,
// login dialog, toasts, themes, text rendering and the page's policy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { shoot, SIZES, watch } from './browser.js';
import { scriptedSite } from './scripted-site.js';
import { ERROR_TOAST_MS, TOAST_MS } from '../src/stores/ui.js';
import { demoBootstrap, fakeHostScript, homeReplies } from './fake-host.js';

const env = scriptedSite();

async function open(scenario, { storage = {}, size = SIZES.large } = {}) {
  const page = await env.browser.context.newPage();
  await page.setViewportSize(size);
  const problems = await watch(page);
  await page.addInitScript((items) => {
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
  }, storage);
  await page.addInitScript(fakeHostScript, scenario);
  await page.goto(env.site.url);
  await page.getByTestId('header').waitFor();
  return { page, problems };
}

const withBootstrap = (extra = {}) => ({ bootstrap: { value: { ...demoBootstrap, ...extra } }, ...homeReplies });
const FRAME_COMMANDS = new Set(['bootstrap', 'session', 'logout']);
const text = (page, id) => page.getByTestId(id).innerText();

async function noProblems(problems) {
  const seen = await problems.read();
  assert.deepEqual(seen, { violations: [], errors: [] });
}

test('the booted frame shows the drive, the system facts and the version', async () => {
  const { page, problems } = await open(withBootstrap());
  const drive = await text(page, 'drive-card');
  assert.match(drive, /系统盘/);
  assert.match(drive, /C 盘空间偏紧/);
  assert.match(drive, /剩余 30\.0 GB/);
  assert.equal(await page.getByTestId('drive-bar').evaluate((e) => e.style.width), '88.28%');
  assert.equal(await text(page, 'system-line'), 'Windows 11 Pro 23H2 (Build 22631) · demo（普通权限，部分系统垃圾需管理员）');
  assert.equal(await text(page, 'app-version'), 'v0.1.0');
  assert.equal(await text(page, 'ai-badge'), 'AI 离线规则');
  assert.equal(await text(page, 'view-title'), '首页体检');
  assert.equal(await page.locator('html').getAttribute('lang'), 'zh-CN');
  assert.equal(await page.title(), 'VelundraAI清理软件');
  const calls = await page.evaluate(() => window.__fake.calls.map((c) => c.name));
  assert.deepEqual(calls.filter((n) => FRAME_COMMANDS.has(n)), ['bootstrap']);
  await noProblems(problems);
  await page.close();
});

test('screenshots in light and dark at both sizes', async () => {
  for (const theme of ['light', 'dark']) {
    for (const size of Object.values(SIZES)) {
      const { page, problems } = await open(withBootstrap({ settings: { ...demoBootstrap.settings, theme } }), { size });
      assert.equal(await page.locator('html').getAttribute('data-theme'), theme);
      await page.waitForTimeout(600);
      await shoot(page, `frame-${theme}-${size.width}x${size.height}`);
      await noProblems(problems);
      await page.close();
    }
  }
});

test('the dark theme switches the canvas and the card surfaces', async () => {
  const { page } = await open(withBootstrap({ settings: { ...demoBootstrap.settings, theme: 'dark' } }));
  const colours = await page.evaluate(() => ({
    canvas: getComputedStyle(document.body).backgroundColor,
    card: getComputedStyle(document.querySelector('.vc-card')).backgroundColor,
    sidebar: getComputedStyle(document.querySelector('aside')).backgroundColor,
  }));
  assert.deepEqual(colours, { canvas: 'rgb(18, 21, 28)', card: 'rgb(26, 31, 41)', sidebar: 'rgb(26, 31, 41)' });
  // Back to light without a reload.
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(245, 246, 250)');
  await page.close();
});

test('a failed bootstrap still mounts the frame, anonymous', async () => {
  const { page, problems } = await open({ bootstrap: { error: { code: 'io_error', message: '读不到' } } });
  const drive = await text(page, 'drive-card');
  assert.match(drive, /未知/);
  assert.match(drive, /剩余 —/);
  assert.equal(await page.getByTestId('drive-bar').evaluate((e) => e.style.width), '0%');
  assert.equal(await text(page, 'system-line'), '· （普通权限，部分系统垃圾需管理员）');
  assert.equal(await text(page, 'ai-badge'), 'AI 离线规则');
  assert.equal(await text(page, 'app-version'), 'v0.1.0');
  assert.match(await text(page, 'account-footer'), /未登录也能随手清理/);
  await noProblems(problems);
  await page.close();
});

test('navigation switches the header label and the current button', async () => {
  const { page } = await open(withBootstrap({ isAdmin: true }));
  assert.equal(await text(page, 'system-line'), 'Windows 11 Pro 23H2 (Build 22631) · demo');
  const views = [
    ['cleanup', 'C 盘清理'],
    ['large-files', '大文件'],
    ['disk-usage', '空间分析'],
    ['duplicates', '重复文件'],
    ['software', '软件分析'],
    ['startup', '启动项管理'],
    ['settings', '设置'],
    ['home', '首页体检'],
  ];
  for (const [id, label] of views) {
    await page.locator(`nav button[data-view="${id}"]`).click();
    assert.equal(await text(page, 'view-title'), label);
    assert.equal(await page.locator('nav [aria-current="page"]').getAttribute('data-view'), id);
    assert.equal(await page.getByTestId('content').evaluate((e) => e.children.length), 1, id);
  }
  // A view id outside the table leaves the header label and the content empty.
  await page.evaluate(() => document.getElementById('app').__vue_app__.config.globalProperties.$pinia._s.get('ui').navigate('nowhere'));
  assert.equal(await text(page, 'view-title'), '');
  assert.equal(await page.getByTestId('content').evaluate((e) => e.children.length), 0);
  await page.close();
});

test('the login dialog opens from the sidebar, ignores the backdrop and closes on Escape', async () => {
  const { page, problems } = await open(withBootstrap());
  await page.getByRole('button', { name: '登录 / 注册' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  assert.equal(await dialog.getAttribute('aria-modal'), 'true');
  assert.match(await dialog.innerText(), /登录 Velundra/);
  assert.match(await dialog.innerText(), /登录后可以使用 AI 解释与大模型问答/);
  await shoot(page, 'frame-login-dialog-1440x920');
  await page.mouse.click(20, 20);
  assert.equal(await dialog.count(), 1);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  // Reopened and closed by its button; Escape afterwards does nothing.
  await page.getByRole('button', { name: '登录 / 注册' }).click();
  await dialog.waitFor();
  await page.getByRole('button', { name: '关闭', exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.keyboard.press('Escape');
  assert.equal(await dialog.count(), 0);
  await noProblems(problems);
  await page.close();
});

test('a signed-in user sees the account and can sign out', async () => {
  const account = { id: 'u1', email: 'wang@example.com', nickname: '小王', createdAtMs: 1, lastLoginAtMs: 2 };
  const { page } = await open(
    { ...withBootstrap({ account }), session: { value: { account } }, logout: { value: { ok: true } } },
    { storage: { 'velundra.session.token': 'tok-1' } },
  );
  await page.locator('nav button[data-view="settings"]').click();
  const footer = await text(page, 'account-footer');
  assert.match(footer, /小王/);
  assert.match(footer, /wang@example\.com/);
  await page.getByRole('button', { name: '退出登录' }).click();
  await page.getByRole('button', { name: '登录 / 注册' }).waitFor();
  assert.equal(await text(page, 'view-title'), '首页体检');
  assert.equal(await page.evaluate(() => localStorage.getItem('velundra.session.token')), null);
  const calls = await page.evaluate(() => window.__fake.calls.map((c) => [c.name, c.args]));
  assert.deepEqual(calls.filter(([n]) => FRAME_COMMANDS.has(n)), [
    ['bootstrap', { token: 'tok-1' }],
    ['session', { token: 'tok-1' }],
    ['logout', { token: 'tok-1' }],
  ]);
  await page.close();
});

test('toasts stack oldest first, close by hand, and error toasts outlive the others', async () => {
  const { page } = await open(withBootstrap());
  await page.evaluate(() => {
    // The toasts in the order they go, and when: a timer never fires early, so each goes no
    // sooner than its time after it came, whatever the machine's pace.
    window.__gone = [];
    let shown = [];
    new MutationObserver(() => {
      const now = [...document.querySelectorAll('[data-toast-kind]')].map((t) => t.dataset.toastKind);
      const at = performance.now() - window.__notifiedAt;
      window.__gone.push(...shown.filter((kind) => !now.includes(kind)).map((kind) => ({ kind, at })));
      shown = now;
    }).observe(document.body, { subtree: true, childList: true });
    const ui = document.getElementById('app').__vue_app__.config.globalProperties.$pinia._s.get('ui');
    window.__notifiedAt = performance.now();
    ui.notify('success', '清理完成', '腾出了 1.2 GB');
    ui.notify('error', '清理失败', '');
    ui.notify('info', '提示', '正在扫描');
  });
  const toasts = page.locator('[data-toast-kind]');
  await page.waitForFunction(() => document.querySelectorAll('[data-toast-kind]').length === 3);
  assert.deepEqual(await toasts.evaluateAll((els) => els.map((e) => e.dataset.toastKind)), ['success', 'error', 'info']);
  assert.match(await toasts.nth(0).innerText(), /✅[\s\S]*清理完成[\s\S]*腾出了 1\.2 GB/);
  assert.match(await toasts.nth(1).innerText(), /⚠️/);
  await shoot(page, 'frame-toasts-1440x920');
  await toasts.nth(2).getByRole('button', { name: '关闭提示' }).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-toast-kind]').length === 2);
  // The success toast goes by itself, and the error toast outlives it.
  await page.waitForFunction(() => window.__gone.length === 3, null, { timeout: 60000 });
  const gone = await page.evaluate(() => window.__gone);
  assert.deepEqual(gone.map((g) => g.kind), ['info', 'success', 'error']);
  assert.ok(gone[1].at >= TOAST_MS && gone[2].at >= ERROR_TOAST_MS, JSON.stringify(gone));
  await page.close();
});

test('texts from the machine render as text, never as markup', async () => {
  const hostile = '<img src=x onerror="window.__pwned=1">';
  const { page, problems } = await open(
    withBootstrap({ system: { osCaption: hostile, username: '<b>demo</b>' } }),
  );
  assert.equal(await text(page, 'system-line'), `${hostile} · <b>demo</b>（普通权限，部分系统垃圾需管理员）`);
  assert.equal(await page.locator('header img, header b').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await noProblems(problems);
  await page.close();
});

test('the policy refuses foreign fetches and inline scripts', async () => {
  const { page } = await open(withBootstrap());
  const outcome = await page.evaluate(async () => {
    let fetched = 'loaded';
    try {
      await fetch('http://127.0.0.2:9/');
    } catch {
      fetched = 'refused';
    }
    const s = document.createElement('script');
    s.textContent = 'window.__inline = 1';
    document.body.appendChild(s);
    await new Promise((r) => setTimeout(r, 50));
    return { fetched, inline: window.__inline ?? null, violations: window.__violations };
  });
  assert.equal(outcome.fetched, 'refused');
  assert.equal(outcome.inline, null);
  assert.ok(outcome.violations.some((v) => v.startsWith('connect-src')), JSON.stringify(outcome.violations));
  assert.ok(outcome.violations.some((v) => v.startsWith('script-src')), JSON.stringify(outcome.violations));
  await page.close();
});
