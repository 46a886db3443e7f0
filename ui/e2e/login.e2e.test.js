// The login form in the login dialog, in Chromium against the scripted host: the remembered
// e-mail, the legal texts over the form, Enter and the input method, and the screenshots.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { shoot, SIZES } from './browser.js';
import { setTheme } from './backend.js';
import { openScripted, settled, shootAll } from './scripted.js';
import { scriptedSite } from './scripted-site.js';

const suite = scriptedSite();
const account = { id: 'u1', email: 'wang@example.com', nickname: '小王', createdAtMs: 1, lastLoginAtMs: 2 };
const noProblems = async (problems) => assert.deepEqual(await problems.read(), { violations: [], errors: [] });

async function openLogin(options) {
  const opened = await openScripted(suite, options);
  await opened.page.getByRole('button', { name: '登录 / 注册' }).click();
  await opened.page.getByTestId('login-view').waitFor();
  return opened;
}

const field = (page, name) => page.locator(`[data-field="${name}"]`);

test('the remembered e-mail, the legal texts over the form, and Enter only outside an input-method composition', async () => {
  const handlers = { login: () => ({ session: { token: 'tok-7', expiresAtMs: 9 }, account }) };
  const { page, problems, calls } = await openLogin({
    handlers,
    storage: { vl_remembered_login: '{"email":"wang@example.com"}', vl_legal_accepted: '1' },
  });
  assert.equal(await field(page, 'email').inputValue(), 'wang@example.com');
  // The lead agrees with the account corner: cleaning needs no account, the AI needs one.
  assert.match(await page.getByTestId('login-view').innerText(), /欢迎回来\s+清理不用登录；登录后可以用 AI 解释和 AI 问答/);
  assert.match(await page.getByTestId('account-footer').innerText(), /未登录也能随手清理/);
  // The footnote says in plain words how the password is kept.
  const form = await page.getByTestId('login-view').innerText();
  assert.match(form, /它不保存你的密码本身，只保存由密码算出来、倒推不回密码的一串校验码/);
  assert.doesNotMatch(form, /PBKDF2|哈希/);
  assert.equal(await field(page, 'password').inputValue(), '');
  assert.equal(await field(page, 'remember').isChecked(), true);
  assert.equal(await field(page, 'terms').isChecked(), true);

  // The legal texts open over the form and leave the box as it was.
  await field(page, 'terms').uncheck();
  const terms = page.getByRole('dialog', { name: '服务条款' });
  await page.getByRole('button', { name: '《服务条款》' }).click();
  await terms.waitFor();
  const text = await terms.innerText();
  assert.match(text, /使用 Velundra 前请先了解这些[\s\S]*版本 2026-11-03 · 更新于 2026年11月3日/);
  assert.deepEqual(
    await terms.locator('h3').allInnerTexts(),
    ['一、这个软件是什么', '二、删除行为的真实边界', '三、账号', '四、AI 功能的边界', '五、免责', '六、条款变更'],
  );
  assert.match(text, /「C 盘清理」和卸载后的「残留目录」清理会直接删除文件，不经过回收站/);
  await page.keyboard.press('Escape');
  await terms.waitFor({ state: 'detached' });
  assert.equal(await page.getByRole('dialog', { name: '登录 Velundra' }).count(), 1, 'Escape closes only the legal dialog');
  assert.equal(await page.getByRole('button', { name: '《服务条款》' }).evaluate((b) => b === document.activeElement), true);
  assert.equal(await field(page, 'terms').isChecked(), false);

  await page.getByRole('button', { name: '《隐私政策》' }).click();
  const privacy = page.getByRole('dialog', { name: '隐私政策' });
  await privacy.waitFor();
  assert.equal(await privacy.locator('h3').count(), 9);
  assert.match(await privacy.innerText(), /所在文件夹的路径/);
  // It names no contact the program does not give.
  assert.doesNotMatch(await privacy.innerText(), /客服/);
  assert.match(await privacy.innerText(), /这要由账号服务的运营方办理；这个软件里没有删除账号的功能/);
  assert.doesNotMatch(await privacy.innerText(), /PBKDF2|SHA-?256|哈希/);
  // At either size the dialog scrolls in one place, and its button stays in view.
  for (const size of Object.values(SIZES)) {
    await page.setViewportSize(size);
    await settled(page);
    const scrollers = await privacy.evaluate((d) =>
      [...d.querySelectorAll('*')].filter((el) => ['auto', 'scroll'].includes(getComputedStyle(el).overflowY) && el.scrollHeight > el.clientHeight).length,
    );
    assert.equal(scrollers, 1, `${size.width}x${size.height}`);
    const box = await privacy.getByRole('button', { name: '我知道了' }).boundingBox();
    assert.ok(box && box.y + box.height <= size.height, `我知道了 at ${JSON.stringify(box)} in ${size.width}x${size.height}`);
  }
  await shootAll(page, 'login-privacy');
  await privacy.getByRole('button', { name: '我知道了' }).click();
  await privacy.waitFor({ state: 'detached' });

  // With the box unticked the terms sentence comes first, whatever else is wrong.
  await field(page, 'password').fill('123');
  await page.getByTestId('login-submit').click();
  assert.equal(await page.getByTestId('login-error').innerText(), '请先阅读并勾选同意《服务条款》与《隐私政策》');
  await field(page, 'terms').check();
  await field(page, 'password').fill('secret-pass');
  // The Enter that ends a composition sends nothing.
  await field(page, 'password').evaluate((el) => {
    el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true, cancelable: true }));
    el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', keyCode: 229, bubbles: true, cancelable: true }));
  });
  assert.equal((await calls('login')).length, 0);
  await field(page, 'password').press('Enter');
  await page.getByTestId('login-view').waitFor({ state: 'detached' });
  assert.deepEqual((await calls('login')).map((c) => c.args), [{ email: 'wang@example.com', password: 'secret-pass' }]);
  assert.match(await page.getByTestId('account-footer').innerText(), /小王/);
  const stored = await page.evaluate(() => ({ ...localStorage }));
  assert.deepEqual(stored, {
    'velundra.session.token': 'tok-7',
    vl_remembered_login: '{"email":"wang@example.com"}',
    vl_legal_accepted: '1',
  });
  await noProblems(problems);
  await page.close();
});

test('the dialog keeps Tab inside the form', async () => {
  const { page } = await openLogin({});
  const dialog = page.getByRole('dialog', { name: '登录 Velundra' });
  assert.equal(await dialog.evaluate((d) => d.contains(document.activeElement)), true, 'focus moved in');
  for (let i = 0; i < 14; i += 1) {
    await page.keyboard.press(i % 4 === 3 ? 'Shift+Tab' : 'Tab');
    assert.equal(await dialog.evaluate((d) => d.contains(document.activeElement)), true);
  }
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await page.getByRole('button', { name: '登录 / 注册' }).evaluate((b) => b === document.activeElement), true);
  await page.close();
});

test('at both sizes the dialog opens with the focus on 邮箱 and the register form shows "注册并开始" without scrolling', async () => {
  for (const size of Object.values(SIZES)) {
    for (const storage of [{}, { vl_remembered_login: '{"email":"wang@example.com"}', vl_legal_accepted: '1' }]) {
      const { page, problems } = await openLogin({ size, storage });
      const where = `${size.width}x${size.height}${storage.vl_remembered_login ? ', remembered' : ''}`;
      await settled(page);
      assert.equal(await field(page, 'email').evaluate((el) => el === document.activeElement), true, where);
      await page.getByRole('button', { name: '注册', exact: true }).click();
      await settled(page);
      const submit = page.getByTestId('login-submit');
      assert.equal((await submit.innerText()).trim(), '注册并开始');
      // Inside the dialog's scrolling body as it opened, and inside the window.
      const seen = await submit.evaluate((button) => {
        const body = button.closest('.overflow-y-auto');
        const b = button.getBoundingClientRect();
        const r = body.getBoundingClientRect();
        return { scrollTop: body.scrollTop, inBody: b.top >= r.top && b.bottom <= r.bottom, inWindow: b.bottom <= window.innerHeight };
      });
      assert.deepEqual(seen, { scrollTop: 0, inBody: true, inWindow: true }, where);
      // The heading left to screen readers in a short window is still there for them.
      assert.equal(await page.getByRole('heading', { name: '创建你的 Velundra 账号' }).count(), 1);
      // An error line above the button does not push it out of sight.
      await submit.click();
      await page.getByTestId('login-error').waitFor();
      await settled(page);
      const after = await submit.evaluate((button) => {
        const body = button.closest('.overflow-y-auto').getBoundingClientRect();
        const b = button.getBoundingClientRect();
        return b.top >= body.top && b.bottom <= body.bottom;
      });
      assert.equal(after, true, `${where}: the button after an error`);
      assert.equal(await page.getByTestId('login-error').isVisible(), true);
      if (!storage.vl_remembered_login) {
        for (const theme of ['light', 'dark']) {
          await setTheme(page, theme);
          await settled(page);
          await shoot(page, `login-register-error-${size.width}x${size.height}-${theme}`);
        }
      }
      await noProblems(problems);
      await page.close();
    }
  }
});

test('screenshots of the login view in light and dark at both sizes', async () => {
  const { page, problems } = await openLogin({});
  await page.getByRole('button', { name: '注册', exact: true }).click();
  await field(page, 'email').fill('wang@example.com');
  await page.getByTestId('login-submit').click();
  await page.getByTestId('login-error').waitFor();
  await page.locator('[role="dialog"] .overflow-y-auto').first().evaluate((b) => b.scrollTo(0, 0));
  await shootAll(page, 'login');
  await page.getByRole('button', { name: '《隐私政策》' }).click();
  await page.getByRole('dialog', { name: '隐私政策' }).waitFor();
  await settled(page);
  await shoot(page, 'login-privacy-1440x920-light');
  await noProblems(problems);
  await page.close();
});
