// End to end through the loopback bridge against the fake account service: registering
// with an e-mail code (the form's messages in order, the 60-second resend countdown, the
// service's own refusal), signing out, and signing in again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { backendSuite } from './backend.js';
import { shootAll } from './scripted.js';

const suite = backendSuite({ accounts: true });

const apiAccount = { id: 'u-42', email: 'xiaoming@example.com', nickname: '小明', createdAtMs: 1700000000000, lastLoginAtMs: null };
const auth = (token) => ({ json: { session: { token, expiresAtMs: 1900000000000 }, account: apiAccount } });
const refusal = (status, code, message) => ({ status, json: { code, message } });

// Stops the page's clock a moment after its own present time. On a busy machine that moment
// may have passed before the call arrives; then it is tried again from the new present.
async function pauseSoon(page) {
  for (let attempt = 1; ; attempt += 1) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + 1000);
      return;
    } catch (e) {
      if (attempt === 5 || !String(e?.message).includes('past')) throw e;
    }
  }
}

test('register with a code, sign out, and sign in again against the account service', async () => {
  await suite.accounts.control({
    op: 'script',
    replies: [
      { json: { expiresAtMs: 1800000600000, debugCode: null } },
      refusal(400, 'invalid_code', '验证码不对或已经过期。'),
      auth('tok-reg'),
      { status: 204 },
      refusal(401, 'invalid_credentials', '邮箱或密码不对。'),
      // A refusal without words of the service's own.
      { status: 403, json: {} },
      auth('tok-login'),
    ],
  });
  const { page, problems } = await suite.backend.open(suite.browser, null, { clock: true });
  await page.getByRole('button', { name: '登录 / 注册' }).click();
  await page.getByRole('button', { name: '注册', exact: true }).click();
  const field = (name) => page.locator(`[data-field="${name}"]`);
  const submit = page.getByTestId('login-submit');
  const error = page.getByTestId('login-error');
  const codeButton = page.getByTestId('code-button');

  // The form's own messages, in the order it checks.
  await field('email').fill('xiaoming@example');
  await field('password').fill('1234567');
  await field('code').fill('12345');
  const steps = [
    [null, '请先阅读并勾选同意《服务条款》与《隐私政策》'],
    [() => field('terms').check(), '密码至少 8 位'],
    [() => field('password').fill('secret-8chars'), '请先填写邮箱收到的 6 位验证码'],
    [() => field('code').fill('604217'), '请输入正确的邮箱地址'],
  ];
  for (const [change, message] of steps) {
    await change?.();
    await submit.click();
    assert.equal(await error.innerText(), message);
  }
  assert.equal(await codeButton.isDisabled(), true, 'no code for an address that fails the check');
  assert.equal(await codeButton.innerText(), '发送验证码');

  // The code request and its countdown, on a clock the test moves.
  await field('email').fill('  xiaoming@example.com ');
  await pauseSoon(page);
  await codeButton.click();
  await page.getByText('验证码已发出，10 分钟内有效。没收到就翻翻垃圾邮件。').waitFor();
  assert.equal(await codeButton.innerText(), '60 秒后重发');
  assert.equal(await codeButton.isDisabled(), true);
  await page.clock.runFor(1000);
  assert.equal(await codeButton.innerText(), '59 秒后重发');
  await page.clock.runFor(58000);
  assert.equal(await codeButton.innerText(), '1 秒后重发');
  assert.equal(await codeButton.isDisabled(), true);
  await page.clock.runFor(1000);
  assert.equal(await codeButton.innerText(), '重新发送');
  assert.equal(await codeButton.isDisabled(), false);
  await page.clock.resume();

  // The service refuses the code first: its own message shows; then it accepts.
  await field('nickname').fill(' 小明 ');
  await submit.click();
  await page.getByText('验证码不对或已经过期。').waitFor();
  await submit.click();
  await page.getByTestId('login-view').waitFor({ state: 'detached' });
  assert.match(await page.getByTestId('account-footer').innerText(), /小明[\s\S]*xiaoming@example\.com/);

  await page.getByRole('button', { name: '退出登录' }).click();
  await page.getByRole('button', { name: '登录 / 注册' }).click();
  assert.equal(await field('email').inputValue(), '', 'the remember box was not ticked');
  assert.equal(await field('terms').isChecked(), false);
  await field('email').fill('xiaoming@example.com');
  await field('password').fill('wrong-password');
  await field('remember').check();
  await field('terms').check();
  await field('password').press('Enter');
  await page.getByText('邮箱或密码不对。').waitFor();
  await field('password').fill('secret-8chars');
  await field('password').press('Enter');
  // The form tells what the refusal means, not the status line.
  await error.filter({ hasText: '账号服务拒绝了这次登录' }).waitFor();
  assert.doesNotMatch(await error.innerText(), /403|Forbidden/);
  await field('password').press('Enter');
  await page.getByTestId('login-view').waitFor({ state: 'detached' });
  assert.match(await page.getByTestId('account-footer').innerText(), /小明/);
  // The focus goes to the account that the sign-in brought, not to the page.
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === '退出登录');
  // The program keeps the session for the served page; the browser's storage of this origin does not.
  assert.equal(await page.evaluate(() => localStorage.getItem('velundra.session.token')), null);
  assert.equal(await page.evaluate(() => window.__velundraHost.session.read()), 'tok-login');
  // So is the remembered address: each launch is a new origin, whose storage starts empty.
  assert.equal(await page.evaluate(() => localStorage.getItem('vl_remembered_login')), null);
  assert.equal(await page.evaluate(() => window.__velundraHost.session.readEmail()), 'xiaoming@example.com');

  const requests = (await suite.accounts.requests()).map((r) => [r.method, r.target, r.body]);
  assert.deepEqual(requests, [
    ['POST', '/v1/auth/request-code', '{"email":"xiaoming@example.com"}'],
    ['POST', '/v1/auth/verify-register', '{"email":"xiaoming@example.com","password":"secret-8chars","nickname":"小明","code":"604217"}'],
    ['POST', '/v1/auth/verify-register', '{"email":"xiaoming@example.com","password":"secret-8chars","nickname":"小明","code":"604217"}'],
    ['POST', '/v1/auth/logout', ''],
    ['POST', '/v1/auth/login', '{"email":"xiaoming@example.com","password":"wrong-password"}'],
    ['POST', '/v1/auth/login', '{"email":"xiaoming@example.com","password":"secret-8chars"}'],
    ['POST', '/v1/auth/login', '{"email":"xiaoming@example.com","password":"secret-8chars"}'],
  ]);
  assert.deepEqual(await problems.read(), { violations: [], errors: [] });
  await page.close();
});

// The account service hangs up without a word, at sign-in and when a code is asked for: the
// form says so in the user's words, and nothing of the HTTP client's own text reaches it.
test('a service that hangs up is told in words at sign-in and at 发送验证码', async () => {
  const hangUp = { close: 'beforeHead' };
  await suite.accounts.control({ op: 'script', replies: [], otherwise: { status: 204 } });
  const { page, problems } = await suite.backend.open(suite.browser);
  // The test before left the program signed in.
  await page.getByRole('button', { name: '退出登录' }).click();
  await page.getByRole('button', { name: '登录 / 注册' }).click();
  await suite.accounts.control({ op: 'clear' });
  await suite.accounts.control({ op: 'script', replies: [hangUp, hangUp] });
  const field = (name) => page.locator(`[data-field="${name}"]`);
  const error = page.getByTestId('login-error');
  const hungUp = /^服务器中途断开了连接。请检查网络后再试——Velundra的清理功能不需要登录，现在就可以直接使用。$/;
  const noLibraryText = async (text) => {
    // The only Latin letters are the program's own name.
    assert.doesNotMatch(text.replaceAll('Velundra', ''), /[A-Za-z]/, text);
  };

  await field('email').fill('xiaoming@example.com');
  await field('password').fill('secret-8chars');
  await field('terms').check();
  await field('password').press('Enter');
  await error.filter({ hasText: '服务器中途断开了连接' }).waitFor();
  assert.match(await error.innerText(), hungUp);
  await noLibraryText(await error.innerText());
  await shootAll(page, 'login-hung-up');

  await page.getByRole('button', { name: '注册', exact: true }).click();
  await field('email').fill('xiaoming@example.com');
  await page.getByTestId('code-button').click();
  assert.equal((await suite.accounts.control({ op: 'wait', count: 2, timeoutMs: 20000 })).arrived, 2);
  const said = page.getByTestId('login-view').getByText('服务器中途断开了连接', { exact: false });
  await said.first().waitFor();
  const text = await said.first().innerText();
  assert.match(text, hungUp);
  await noLibraryText(await page.getByTestId('login-view').innerText());
  assert.equal(await page.getByTestId('code-button').isDisabled(), false, 'the code can be asked for again');
  await shootAll(page, 'register-code-hung-up');

  const requests = (await suite.accounts.requests()).map((r) => [r.method, r.target]);
  assert.deepEqual(requests, [
    ['POST', '/v1/auth/login'],
    ['POST', '/v1/auth/request-code'],
  ]);
  assert.deepEqual(await problems.read(), { violations: [], errors: [] });
  await page.close();
});
