// Where the keyboard focus lands after the flows that used to drop it to the page (a refused
// sign-in, a sent code, a sign-out, a save), and what each control is called: its name holds
// the words it shows, and a row's buttons name what the row shows. In Chromium against the
// scripted host.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { gate, navigate, openScripted, settled, shootAll } from './scripted.js';
import { scriptedSite } from './scripted-site.js';
import { cleanupScan, diskRoot } from './fake-cleanup-disk.js';
import { duplicatesReport, largeFilesReport, plantedStartup, startupScan } from './fixtures.js';
import { viewTable } from '../src/views.js';

const suite = scriptedSite();
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const account = { id: 'u1', email: 'wang@example.com', nickname: '小王', createdAtMs: 1, lastLoginAtMs: 2 };
const noProblems = async (problems) => assert.deepEqual(await problems.read(), { violations: [], errors: [] });
const field = (page, name) => page.locator(`[data-field="${name}"]`);

// What has the focus, told so that a failure says where it went instead.
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'the page';
    const what = el.dataset.field ?? el.dataset.testid ?? el.getAttribute('aria-label') ?? el.innerText.trim();
    return `${el.tagName.toLowerCase()} ${what}`;
  });

async function openLogin(options) {
  const opened = await openScripted(suite, options);
  await opened.page.getByRole('button', { name: '登录 / 注册' }).click();
  await opened.page.getByTestId('login-view').waitFor();
  return opened;
}

test('the login form: each problem puts the focus on the field that fixes it, a refusal on its message', async () => {
  const { page, problems, calls } = await openLogin({
    handlers: { login: () => Promise.reject({ code: 'invalid_credentials', message: '邮箱或密码不对。' }) },
  });
  const dialog = page.getByRole('dialog', { name: '登录 Velundra' });
  const steps = [
    // [what the user does, the error line, where the focus is then]
    [async () => page.getByTestId('login-submit').click(), '请先阅读并勾选同意《服务条款》与《隐私政策》', 'input terms'],
    [
      async () => {
        await field(page, 'terms').check();
        await field(page, 'password').fill('1234567');
        await page.getByTestId('login-submit').click();
      },
      '密码至少 8 位',
      'input password',
    ],
    [
      async () => {
        await field(page, 'password').fill('secret-pass');
        await field(page, 'email').fill('wang@example');
        await field(page, 'password').press('Enter');
      },
      '请输入正确的邮箱地址',
      'input email',
    ],
    [
      async () => {
        await field(page, 'email').fill('wang@example.com');
        await field(page, 'password').press('Enter');
      },
      '邮箱或密码不对。',
      'p login-error',
    ],
  ];
  for (const [act, line, where] of steps) {
    await act();
    await page.getByTestId('login-error').filter({ hasText: line }).waitFor();
    await page.waitForFunction(() => document.activeElement !== document.body);
    assert.equal(await focused(page), where, line);
    assert.equal(await dialog.count(), 1, 'the dialog stays open');
  }
  await settled(page);
  await shootAll(page, 'focus-login-refused');
  assert.equal(await focused(page), 'p login-error', 'the screenshots moved nothing');
  // The field in question says that it is wrong, and which words say why.
  await field(page, 'password').fill('1');
  await page.getByTestId('login-submit').click();
  await page.getByTestId('login-error').filter({ hasText: '密码至少 8 位' }).waitFor();
  assert.equal(await field(page, 'password').getAttribute('aria-invalid'), 'true');
  assert.equal(await field(page, 'password').getAttribute('aria-describedby'), 'login-error');
  assert.equal(await field(page, 'email').getAttribute('aria-invalid'), null);
  assert.equal((await calls('login')).length, 1, 'only the complete form was sent');
  await noProblems(problems);
  await page.close();
});

test('a refused code request puts the focus on its message, a sent code on the code field', async () => {
  const replies = [() => Promise.reject({ code: 'http_429', message: '服务器返回 429 Too Many Requests' }), () => ({ expiresAtMs: 9, debugCode: null })];
  const { page, problems, calls } = await openLogin({ handlers: { request_register_code: () => replies.shift()() } });
  await page.getByRole('button', { name: '注册', exact: true }).click();
  await field(page, 'email').fill('wang@example.com');
  const codeButton = page.getByTestId('code-button');
  await codeButton.focus();
  await page.keyboard.press('Enter');
  await page.getByTestId('login-error').filter({ hasText: '尝试次数太多了' }).waitFor();
  await page.waitForFunction(() => document.activeElement !== document.body);
  assert.equal(await focused(page), 'p login-error');

  await codeButton.focus();
  await page.keyboard.press('Enter');
  await page.getByTestId('code-hint').filter({ hasText: '验证码已发出' }).waitFor();
  await page.waitForFunction(() => document.activeElement !== document.body);
  assert.equal(await focused(page), 'input code', 'the button counts down; the code goes in beside it');
  assert.equal(await codeButton.isDisabled(), true);
  assert.equal(await page.getByTestId('login-error').count(), 0);
  assert.equal((await calls('request_register_code')).length, 2);
  await settled(page);
  await shootAll(page, 'focus-code-sent');
  await noProblems(problems);
  await page.close();
});

test('signing out says so and leaves the focus on the sign-in button, from any view', async () => {
  for (const view of ['home', 'settings']) {
    const { page, problems, calls } = await openScripted(suite, {
      bootstrap: { account },
      replies: { session: { value: { account } }, logout: { value: { ok: true } } },
      storage: { 'velundra.session.token': 'tok-1' },
    });
    await navigate(page, view);
    const out = page.getByRole('button', { name: '退出登录' });
    await out.focus();
    await page.keyboard.press('Enter');
    await page.locator('[data-toast-kind="success"]', { hasText: '已退出登录' }).waitFor();
    await page.getByRole('button', { name: '登录 / 注册' }).waitFor();
    await settled(page);
    assert.equal(await focused(page), 'button 登录 / 注册', view);
    assert.equal(await page.getByTestId('view-title').innerText(), '首页体检');
    assert.deepEqual((await calls('logout')).map((c) => c.args), [{ token: 'tok-1' }]);
    if (view === 'settings') await shootAll(page, 'focus-signed-out');
    await noProblems(problems);
    await page.close();
  }
});

test('saving the AI settings keeps the focus on the control that saved, while it runs and after', async () => {
  let hold = null;
  const status = (config) => ({ enabled: config.enabled, endpoint: config.endpoint, model: config.model, hasKey: false, configured: config.endpoint !== '' && config.model !== '', timeoutMs: 20000 });
  const { page, problems, calls } = await openScripted(suite, {
    handlers: {
      save_ai: async ({ config }) => {
        await hold?.promise;
        return status(config);
      },
      paths: () => ({ userData: 'C:\\Users\\demo\\AppData\\Roaming\\Velundra' }),
    },
  });
  await navigate(page, 'settings');
  await page.getByTestId('settings-view').waitFor();
  const controls = [
    ['保存配置', page.getByRole('button', { name: '保存配置' }), 'Enter'],
    ['本机 Ollama', page.getByRole('button', { name: '本机 Ollama' }), 'Enter'],
    ['启用 AI 分析', page.getByRole('switch', { name: '启用 AI 分析' }), 'Space'],
  ];
  let saves = 0;
  for (const [name, control, key] of controls) {
    hold = gate();
    await control.focus();
    await page.keyboard.press(key);
    saves += 1;
    await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.name === 'save_ai').length === n, saves);
    // While the save runs the control is busy, takes no second press, and keeps the focus.
    assert.equal(await control.getAttribute('aria-disabled'), 'true', name);
    await page.keyboard.press(key);
    assert.equal(await control.evaluate((el) => el === document.activeElement), true, `${name} while saving`);
    hold.release();
    await page.waitForFunction((el) => el.getAttribute('aria-disabled') === null, await control.elementHandle());
    assert.equal(await control.evaluate((el) => el === document.activeElement), true, `${name} after saving`);
    assert.equal((await calls('save_ai')).length, saves, `${name}: the press while saving sent nothing`);
    if (saves === 1) {
      await page.locator('[data-toast-kind]').first().waitFor();
      await shootAll(page, 'focus-settings-saved');
    }
  }
  assert.equal(await page.getByRole('switch', { name: '启用 AI 分析' }).getAttribute('aria-checked'), 'true');
  await noProblems(problems);
  await page.close();
});

// Every control's name as a screen reader gets it (axe's computation) beside the words it
// shows; and for each row, the words of its title beside the names of its buttons.
async function namesOnPage(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axeSource);
  return page.evaluate(() => {
    const flat = (t) => String(t ?? '').replace(/\s+/g, '');
    // The words a control shows: its drawn text, less the signs it hides from a reader.
    const shownText = (el) => {
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      let text = '';
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const parent = n.parentElement;
        if (parent.closest('[aria-hidden="true"]') || !parent.checkVisibility()) continue;
        text += n.textContent;
      }
      return text.trim();
    };
    window.axe.setup(document);
    try {
      const nameOf = (el) => window.axe.commons.text.accessibleTextVirtual(window.axe.utils.getNodeFromTree(el));
      const controls = [...document.querySelectorAll('button, a[href], [role="button"], [role="switch"], [role="tab"], [role="link"]')].filter(
        (el) => el.getClientRects().length > 0,
      );
      const labelled = controls
        .map((el) => ({ shown: shownText(el), name: nameOf(el) }))
        .filter((c) => c.shown !== '' && !flat(c.name).includes(flat(c.shown)));
      const rows = [...document.querySelectorAll('[data-field="name"]')]
        .map((title) => ({ title, row: title.closest('[data-item], [data-app], [data-uninstalled]') }))
        .filter(({ row }) => row)
        .flatMap(({ title, row }) =>
          [...row.querySelectorAll('button')]
            .filter((b) => b.hasAttribute('aria-label'))
            .map((b) => ({ title: shownText(title), name: nameOf(b) }))
            .filter((c) => !flat(c.name).includes(flat(c.title))),
        );
      const rowCount = document.querySelectorAll('[data-item] button[aria-label], [data-app] button[aria-label], [data-uninstalled] button[aria-label]').length;
      return { labelled, rows, controls: controls.length, rowCount };
    } finally {
      window.axe.teardown();
    }
  });
}

const zip = { id: 'zip', name: '7-Zip 19.00 (x64)', version: '19.00', publisher: 'Igor Pavlov', installLocation: 'C:\\Program Files\\7-Zip', estimatedBytes: 5 * 1024 * 1024, registryScope: 'machine', systemKind: 'app', running: false, lastUsed: null, idleDays: 40 };
const thunder = { id: 'thunder', name: '迅雷', publisher: 'Shenzhen Thunder Networking Technologies Ltd.', uninstalledAtMs: Date.UTC(2026, 11, 1, 2, 0) };

test('across the views every control is named with the words it shows, and row buttons after the row they act on', async () => {
  const { page, problems } = await openScripted(suite, {
    replies: {
      scan_software: { value: { apps: [zip], uninstalled: [thunder], hiddenSystemCount: 0, scannedAtMs: 1, elapsedMs: 1, usageSources: { userAssistRecords: 3 } } },
      scan_startup: { value: startupScan(plantedStartup, { isAdmin: true }) },
      scan_cleanup: { byArg: 'deep', cases: { true: { value: cleanupScan(true) } }, otherwise: { value: cleanupScan(false) } },
      scan_disk_usage: { value: diskRoot },
      cancel_disk_usage: { value: { ok: true } },
      scan_large_files: { value: largeFilesReport(1, 50 * 1024 * 1024) },
      scan_duplicates: { value: duplicatesReport(1, 1024 * 1024) },
      paths: { value: { userData: 'C:\\Users\\demo\\AppData\\Roaming\\Velundra' } },
    },
  });
  const seen = {};
  const wrong = [];
  for (const { id } of viewTable) {
    await navigate(page, id);
    await page.getByTestId(`${id}-view`).waitFor();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="content"] [aria-busy="true"]').length === 0);
    await settled(page);
    const found = await namesOnPage(page);
    seen[id] = found;
    for (const c of found.labelled) wrong.push(`[${id}] shows "${c.shown}", named "${c.name}"`);
    for (const c of found.rows) wrong.push(`[${id}] row "${c.title}" has a button named "${c.name}"`);
  }
  assert.deepEqual(wrong, []);
  // The rows the check is about were there to be checked.
  assert.ok(seen.startup.rowCount >= 8 && seen.software.rowCount >= 5, JSON.stringify({ startup: seen.startup.rowCount, software: seen.software.rowCount }));

  // The two rows that were named after something else than they show.
  await navigate(page, 'startup');
  const dingtalk = page.locator('[data-item="registryRun:user:DingTalk"]');
  assert.deepEqual(await dingtalk.getByRole('button').evaluateAll((bs) => bs.map((b) => [b.innerText.trim(), b.getAttribute('aria-label')])), [['停用', '停用 钉钉']]);
  await navigate(page, 'software');
  const gone = page.locator('[data-uninstalled="thunder"]');
  assert.deepEqual(await gone.getByRole('button').evaluateAll((bs) => bs.map((b) => [b.innerText.trim(), b.getAttribute('aria-label')])), [
    ['查残留', '查残留：迅雷'],
    ['不再提示', '迅雷 不再提示'],
  ]);
  await gone.scrollIntoViewIfNeeded();
  await shootAll(page, 'names-uninstalled-row');
  await noProblems(problems);
  await page.close();
});
