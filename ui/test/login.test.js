import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  accountErrorText,
  codeButtonText,
  firstProblem,
  isSubmitKey,
  isValidEmail,
  LEGAL_KEY,
  readRemembered,
  REMEMBERED_KEY,
  saveRemembered,
  submitProblem,
} from '../src/login.js';
import { LEGAL_UPDATED, LEGAL_VERSION, legalTexts, sectionHeading } from '../src/legal.js';
import { installStorage } from '../testing/fakes.js';

test('the e-mail check', () => {
  const cases = [
    ['a@b.cn', true],
    ['  wang@example.com  ', true],
    ['a@b.c', false],
    ['a@bc', false],
    ['a b@c.cn', false],
    ['a@@b.cn', false],
    ['@b.cn', false],
    ['', false],
    [undefined, false],
  ];
  for (const [email, ok] of cases) assert.equal(isValidEmail(email), ok, String(email));
});

test('the first problem of a submit, in order', () => {
  const good = { mode: 'login', termsAccepted: true, email: 'a@b.cn', password: '12345678', code: '' };
  const cases = [
    [{}, ''],
    [{ termsAccepted: false, password: '1', email: 'x' }, '请先阅读并勾选同意《服务条款》与《隐私政策》'],
    [{ password: '1234567', email: 'bad' }, '密码至少 8 位'],
    [{ password: '       1' }, '', 'blanks count in the password'],
    [{ email: 'bad' }, '请输入正确的邮箱地址'],
    [{ mode: 'register', code: '12345' }, '请先填写邮箱收到的 6 位验证码'],
    [{ mode: 'register', code: '12345a' }, '请先填写邮箱收到的 6 位验证码'],
    [{ mode: 'register', code: ' 123456 ' }, ''],
    [{ mode: 'register', code: '123456', email: 'bad' }, '请输入正确的邮箱地址'],
    [{ mode: 'login', code: '' }, '', 'login needs no code'],
  ];
  // Each problem names the field the focus goes to, the one that fixes it.
  const fields = {
    '': null,
    '请先阅读并勾选同意《服务条款》与《隐私政策》': 'terms',
    '密码至少 8 位': 'password',
    '请先填写邮箱收到的 6 位验证码': 'code',
    '请输入正确的邮箱地址': 'email',
  };
  for (const [change, problem, why] of cases) {
    const where = why ?? JSON.stringify(change);
    assert.equal(submitProblem({ ...good, ...change }), problem, where);
    assert.equal(firstProblem({ ...good, ...change })?.field ?? null, fields[problem], where);
  }
});

test('a refusal the account service gave no words for is told in the user\'s words', () => {
  const cases = [
    ['http_403', '服务器返回 403 Forbidden', /^账号服务拒绝了这次登录：这个账号或这台电脑暂时不能登录/],
    ['http_401', '服务器返回 401 Unauthorized', /^邮箱或密码不对/],
    ['http_429', '服务器返回 429 Too Many Requests', /^尝试次数太多了/],
    ['http_503', '服务器返回 503 Service Unavailable', /^账号服务暂时出了问题/],
    ['http_418', '服务器返回 418 <unknown status code>', /^账号服务拒绝了这次请求（错误码 418）/],
    // The service's own words stay, and so does every other error.
    ['http_403', '这个邮箱已被停用', /^这个邮箱已被停用$/],
    ['invalid_credentials', '邮箱或密码错误', /^邮箱或密码错误$/],
    ['network', '服务器返回了看不懂的内容：x', /^服务器返回了看不懂的内容：x$/],
  ];
  for (const [code, message, want] of cases) {
    const text = accountErrorText(code, message);
    assert.match(text, want, `${code} ${message}`);
    if (message.startsWith('服务器返回 ')) assert.doesNotMatch(text, /Forbidden|Unauthorized|Unavailable|unknown/);
  }
});

test('the code button text and the Enter that sends the form', () => {
  assert.equal(codeButtonText({ countdown: 0, sent: false }), '发送验证码');
  assert.equal(codeButtonText({ countdown: 60, sent: true }), '60 秒后重发');
  assert.equal(codeButtonText({ countdown: 1, sent: true }), '1 秒后重发');
  assert.equal(codeButtonText({ countdown: 0, sent: true }), '重新发送');
  assert.equal(isSubmitKey({ key: 'Enter', isComposing: false, keyCode: 13 }), true);
  assert.equal(isSubmitKey({ key: 'Enter', isComposing: true, keyCode: 13 }), false, 'while composing');
  assert.equal(isSubmitKey({ key: 'Enter', isComposing: false, keyCode: 229 }), false, 'the input method took the key');
  assert.equal(isSubmitKey({ key: 'a', isComposing: false, keyCode: 65 }), false);
});

test('remembered values: the e-mail and the terms flag, never a password', async (t) => {
  await t.test('ticked: both are stored, and the next form starts with them', () => {
    const items = installStorage();
    saveRemembered(true, '  wang@example.com ');
    assert.deepEqual(Object.fromEntries(items), {
      [REMEMBERED_KEY]: '{"email":"wang@example.com"}',
      [LEGAL_KEY]: '1',
    });
    assert.deepEqual(readRemembered(), { email: 'wang@example.com', remember: true, termsAccepted: true });
  });
  await t.test('unticked: the e-mail goes, the terms flag stays', () => {
    const items = installStorage({ [REMEMBERED_KEY]: '{"email":"a@b.cn"}', [LEGAL_KEY]: '1' });
    saveRemembered(false, 'a@b.cn');
    assert.deepEqual(Object.fromEntries(items), { [LEGAL_KEY]: '1' });
    assert.deepEqual(readRemembered(), { email: '', remember: false, termsAccepted: true });
  });
  await t.test('unreadable or odd values start the form empty', () => {
    for (const stored of ['{oops', '"a@b.cn"', '["a@b.cn"]', '{"email":5}', 'null']) {
      installStorage({ [REMEMBERED_KEY]: stored, [LEGAL_KEY]: 'yes' });
      assert.deepEqual(readRemembered(), { email: '', remember: false, termsAccepted: false }, stored);
    }
    installStorage({ [REMEMBERED_KEY]: '{"email":"a@b.cn","password":"x"}' });
    assert.equal(readRemembered().email, 'a@b.cn');
  });
  await t.test('a storage that throws is ignored', () => {
    globalThis.localStorage = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
      removeItem: () => {
        throw new Error('denied');
      },
    };
    assert.deepEqual(readRemembered(), { email: '', remember: false, termsAccepted: false });
    assert.doesNotThrow(() => saveRemembered(true, 'a@b.cn'));
    assert.doesNotThrow(() => saveRemembered(false, 'a@b.cn'));
  });
});

test('the legal texts: numbered sections, and no promise the program does not keep', () => {
  assert.equal(LEGAL_VERSION, '2026-11-03');
  assert.equal(LEGAL_UPDATED, '2026年11月3日');
  assert.equal(legalTexts.terms.length, 6);
  assert.equal(legalTexts.privacy.length, 9);
  assert.equal(sectionHeading(0, legalTexts.terms[0].title), '一、这个软件是什么');
  assert.equal(sectionHeading(8, legalTexts.privacy[8].title), '九、政策更新');
  const all = (section) => [...(section.paragraphs ?? []), ...(section.bullets ?? []), section.closing ?? ''].join('\n');
  // The cleanup run and the leftover deletion delete outright: the terms must say so.
  const deletion = all(legalTexts.terms.find((s) => s.title === '删除行为的真实边界'));
  assert.match(deletion, /不经过回收站/);
  assert.doesNotMatch(deletion, /所有.*都.*(回收站|还原)/);
  // The chat facts of a file name the folder that holds it.
  const ai = all(legalTexts.privacy.find((s) => s.title === '用 AI 时具体发出去什么'));
  assert.match(ai, /所在文件夹的路径/);
  assert.match(ai, /永远不会发出：文件内容、你的邮箱、密码/);
  // Users read words, not the names of algorithms.
  for (const section of [...legalTexts.terms, ...legalTexts.privacy]) assert.doesNotMatch(all(section), /PBKDF2|SHA-?\d|哈希|hash/i, section.title);
});
