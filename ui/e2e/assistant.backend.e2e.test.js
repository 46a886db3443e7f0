// The software view, the AI chat and the settings against the real back end through the
// loopback bridge, on a fresh demo machine, with the fake account service and the fake
// chat endpoint of tests/fakes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { launch, shoot, SIZES } from './browser.js';
import { setTheme, signIn, startBackend, startFake } from './backend.js';
import { settled, shootAll } from './scripted.js';

const AUTH = {
  session: { token: 'tok-e2e', expiresAtMs: 4102444800000 },
  account: { id: 'u1', email: 'wang@example.com', nickname: '小王', createdAtMs: 1700000000000, lastLoginAtMs: null },
};
const THUNDER_LOCAL = 'C:\\Users\\demo\\AppData\\Local\\Thunder Network';
const THUNDER_DATA = 'C:\\ProgramData\\Thunder Network';

let backend;
let accounts;
let chat;
let browser;

before(async () => {
  accounts = await startFake('account_service.py');
  await accounts.control({ op: 'script', replies: [], otherwise: { json: AUTH } });
  chat = await startFake('chat_endpoint.py');
  backend = await startBackend({ env: { VELUNDRA_API_BASE: accounts.base } });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await backend?.stop();
  await accounts?.stop();
  await chat?.stop();
});

async function noProblems(problems) {
  assert.deepEqual(await problems.read(), { violations: [], errors: [] });
}

async function openSoftware(size) {
  const opened = await backend.open(browser, size);
  await opened.page.locator('nav button[data-view="software"]').click();
  await opened.page.locator('[data-testid="software-list"] li').first().waitFor();
  return opened;
}

const names = (page) => page.locator('[data-testid="software-list"] li [data-field="name"]').allInnerTexts();
// The newest toast of that title: one it replaced may still be fading out before it.
const toast = (page, title) => page.locator('[data-toast-kind]').filter({ hasText: title }).last();

test('the software list of the demo machine, its orders and its search', async () => {
  const { page, problems } = await openSoftware();
  assert.match(await page.getByTestId('software-headline').innerText(), /^38 个，其中 7 个登记了大小，合计约 81\.0 GB$/);
  assert.equal(
    await page.getByTestId('software-status').innerText(),
    // The five programs running on the demo machine are in use today, whatever their records say.
    '其中 23 个能读到使用记录：9 个超过半年没打开，5 个一个月到半年没打开。列表默认把最久没用的排在前面。',
  );
  assert.match(await page.getByTestId('software-view').innerText(), /另有 1 个系统组件没有列出/);
  let list = await names(page);
  assert.equal(list.length, 38);
  assert.deepEqual(list.slice(0, 3), ['迅雷', '驱动精灵', 'Steam']);
  assert.ok(!list.includes('Windows SDK AddOn'));

  await page.locator('[data-sort="size"]').click();
  assert.deepEqual((await names(page)).slice(0, 3), ['Steam', '微信', 'Epic Games Launcher']);
  await page.locator('[data-sort="name"]').click();
  list = await names(page);
  assert.equal(list[0], '360安全卫士');
  assert.ok(list.indexOf('百度网盘') < list.indexOf('迅雷'), 'Chinese names by pinyin');

  const search = page.getByRole('searchbox', { name: '搜索软件' });
  await search.fill('tencent');
  assert.deepEqual(await names(page), ['企业微信', '腾讯电脑管家', '微信']);
  await search.fill('  huorong ');
  assert.deepEqual(await names(page), ['火绒安全软件'], 'found by its install folder alone');
  await search.fill('没有这个软件');
  assert.equal(await page.locator('[data-testid="software-list"] li').count(), 0);
  assert.match(await page.getByTestId('software-list').innerText(), /没有匹配的软件/);
  await search.fill('');
  assert.equal((await names(page)).length, 38);
  await noProblems(problems);
  await page.close();
});

test('the panel answers the four questions about a program', async () => {
  const { page, problems } = await openSoftware();
  await page.getByRole('button', { name: '问 AI 分析 迅雷' }).click();
  const panel = page.getByTestId('analysis-panel');
  await panel.getByTestId('analysis-answers').waitFor();
  assert.equal(await panel.getByTestId('panel-title').innerText(), '迅雷');
  assert.equal(await panel.getByTestId('panel-facts').innerText(), 'Shenzhen Thunder Networking Technologies Ltd. · 版本 未知 · 占用 未知');
  const answers = await panel.getByTestId('analysis-answers').innerText();
  for (const part of [
    /① 这是哪个软件下面的？\s+发布者是「Shenzhen Thunder Networking Technologies Ltd.」/,
    /下载\/网盘\s+应用软件\s+整机安装/,
    /② 它的作用是干什么的？\s+下载工具或网盘客户端/,
    /③ 这个软件是否可以删除？\s+✅\s+确认后可删除\s+可删除\s+可以卸载，卸载后能释放空间/,
    /④ 最近什么时候用过？\s+已经 1\.1 年没打开过，长期闲置/,
    /⚠️\s+已有 400 天没有使用/,
  ]) {
    assert.match(answers, part);
  }
  assert.match(await panel.getByTestId('basis-line').innerText(), /^判断依据：系统使用记录 · \d{4}-\d\d-\d\d \d\d:\d\d$|^判断依据：系统使用记录 · \d\d-\d\d \d\d:\d\d$/);
  assert.equal(await panel.getByTestId('source-line').innerText(), '结论来源：本地安全规则（离线）\n可信度 78%');
  assert.equal(await panel.getByRole('button', { name: '用 AI 再分析' }).isDisabled(), true);
  assert.match(await panel.getByTestId('analysis-footer').innerText(), /未配置 AI 接口，当前使用离线规则/);
  // The row of the program shown is marked, and the chat tab opens from the other button.
  assert.match(await page.locator('li[data-app="57205a1e02df06b0"]').getAttribute('class'), /bg-brand-50/);
  await page.getByRole('button', { name: 'AI 问答：迅雷' }).click();
  await panel.getByTestId('chat-empty').waitFor();
  assert.match(await panel.getByTestId('chat-empty').innerText(), /关于「迅雷」有什么想知道的？/);
  await panel.getByRole('button', { name: '关闭分析面板' }).click();
  assert.equal(await panel.count(), 0);
  await noProblems(problems);
  await page.close();
});

// A driver known only by its install time: the basis line shows that time, no reason says
// that it is missing, and a driver is kept whatever its idle time.
test('a driver known only by its install time: kept, and the verdict does not call the time missing', async () => {
  const { page, problems } = await openSoftware();
  await page.getByRole('button', { name: '问 AI 分析 NVIDIA 图形驱动程序 551.23' }).click();
  const panel = page.getByTestId('analysis-panel');
  await panel.getByTestId('analysis-answers').waitFor();
  const basis = await panel.getByTestId('basis-line').innerText();
  assert.match(basis, /^判断依据：安装时间（无使用记录） · (\d{4}-)?\d\d-\d\d \d\d:\d\d$/);
  const answers = await panel.getByTestId('analysis-answers').innerText();
  assert.match(answers, /这是运行库 \/ 驱动 \/ 系统依赖/);
  assert.match(answers, /建议保留，不要删除。/);
  assert.doesNotMatch(answers, /没有安装时间|可以卸载/);
  await noProblems(problems);
  await page.close();
});

test('leftovers of an installed program: nothing ticked, the ticked folder is gone for good', async () => {
  assert.ok(existsSync(backend.onDisk(THUNDER_LOCAL)));
  const { page, problems } = await openSoftware();
  await page.getByRole('button', { name: '问 AI 分析 迅雷' }).click();
  await page.getByTestId('analysis-answers').waitFor();
  const opener = page.getByRole('button', { name: '查残留' });
  await opener.click();
  const dialog = page.getByRole('dialog', { name: '卸载后通常还剩下的目录' });
  await dialog.waitFor();
  assert.equal(await dialog.evaluate((d) => d.contains(document.activeElement)), true, 'the dialog takes focus');
  assert.match(await dialog.getByTestId('leftover-installed').innerText(), /「迅雷」还装在电脑上.*正在使用的数据.*一个都没有替你勾选/s);
  const local = dialog.getByRole('checkbox', { name: `选择 ${THUNDER_LOCAL}` });
  const shared = dialog.getByRole('checkbox', { name: `选择 ${THUNDER_DATA}` });
  assert.deepEqual([await local.isChecked(), await shared.isChecked()], [false, false]);
  // Nothing of a program still installed is offered as a sure match. The demo machine's
  // leftover files are sparse: they take nothing on disk, and the figures say so.
  assert.match(await dialog.innerText(), /用户本地数据\s+需要你确认[\s\S]*1 个文件 · 0 B/);
  assert.doesNotMatch(await dialog.innerText(), /匹配度高/);
  assert.match(await dialog.innerText(), /删除是永久的：不经过回收站，删了无法恢复。/);
  const remove = dialog.getByTestId('leftover-delete');
  assert.equal(await remove.isDisabled(), true);
  for (const theme of ['light', 'dark']) {
    await setTheme(page, theme);
    await shoot(page, `software-leftovers-1440x920-${theme}`);
  }
  await local.check();
  assert.equal((await remove.innerText()).trim(), '删除选中 1 项');
  await remove.click();
  await toast(page, '已清理残留 0 B').waitFor();
  assert.match(await toast(page, '已清理残留 0 B').innerText(), /删除了 1 个目录；1 个没有勾选的目录留着没动/);
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await opener.evaluate((b) => b === document.activeElement), true, 'focus goes back to the opener');
  assert.equal(existsSync(backend.onDisk(THUNDER_LOCAL)), false);
  assert.equal(existsSync(backend.onDisk(THUNDER_DATA)), true, 'the folder left unticked stays');
  await noProblems(problems);
  await page.close();
});

test('uninstall: a running program is refused; another starts its own uninstaller', async () => {
  const { page, problems } = await openSoftware();
  await page.getByRole('button', { name: '卸载 微信' }).click();
  await toast(page, '这个软件正在运行').waitFor();
  assert.match(await toast(page, '这个软件正在运行').innerText(), /请先退出它再卸载，否则可能卸不干净/);
  assert.equal(await page.getByRole('dialog').count(), 0);

  const opener = page.getByRole('button', { name: '卸载 鲁大师' });
  await opener.click();
  const dialog = page.getByRole('dialog', { name: '要卸载这个软件吗？' });
  await dialog.waitFor();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await opener.evaluate((b) => b === document.activeElement), true, 'focus goes back to the opener');
  await opener.click();
  await dialog.waitFor();
  assert.match(await dialog.getByTestId('uninstall-facts').innerText(), /鲁大师\s+鲁大师团队 · 版本未知\s+最近使用：3 个月未用 （依据：系统预读记录 · [\d: -]+ ）/);
  // Tab stays inside the dialog.
  for (let i = 0; i < 4; i += 1) await page.keyboard.press('Tab');
  assert.equal(await dialog.evaluate((d) => d.contains(document.activeElement)), true);
  await dialog.getByRole('button', { name: '打开卸载程序' }).click();
  await toast(page, '已启动卸载程序').waitFor();
  await dialog.waitFor({ state: 'detached' });
  const started = backend.shellLog().filter((e) => /LuDaShi/i.test(e.file));
  assert.equal(started.length, 1, JSON.stringify(backend.shellLog()));
  assert.equal(backend.shellLog().some((e) => /WeChat/i.test(e.file)), false);
  await noProblems(problems);
  await page.close();
});

test('signed out, a question to the AI asks for a sign-in and opens the login dialog', async () => {
  const { page, problems } = await openSoftware();
  await page.getByRole('button', { name: 'AI 问答：微信' }).click();
  const field = page.getByRole('textbox', { name: '向 AI 提问' });
  await field.waitFor();
  // No AI is configured: the field is closed, a chip still asks; signed out, the field
  // says first what it needs, and the question stays in it.
  assert.equal(await field.isDisabled(), true);
  assert.equal(await field.getAttribute('placeholder'), '登录后才能向 AI 提问');
  await page.getByRole('button', { name: '这个是干什么的？' }).click();
  const note = page.getByTestId('chat-skipped');
  await note.waitFor();
  assert.equal(await field.inputValue(), '这个是干什么的？');
  assert.match(await note.innerText(), /登录后才能向 AI 提问。[\s\S]*这一页的本地结论不依赖 AI，可以直接看。/);
  assert.doesNotMatch(await note.innerText(), /AI 暂时不可用/);
  await note.getByRole('button', { name: '登录 / 注册' }).click();
  await page.getByRole('dialog', { name: '登录 Velundra' }).waitFor();
  await noProblems(problems);
  await page.close();
});

test('settings: the switch turned on with no endpoint turns back off', async () => {
  const { page, problems } = await backend.open(browser);
  await page.locator('nav button[data-view="settings"]').click();
  const onOff = page.getByRole('switch', { name: '启用 AI 分析' });
  assert.equal(await onOff.getAttribute('aria-checked'), 'false');
  assert.equal(await page.getByTestId('ai-status').innerText(), 'AI 离线规则');
  await onOff.click();
  await toast(page, '开关没有保存成功').waitFor();
  assert.match(await toast(page, '开关没有保存成功').innerText(), /开启 AI 需要先填写接口地址和模型名称。/);
  assert.equal(await onOff.getAttribute('aria-checked'), 'false');
  assert.equal(await page.getByRole('button', { name: '测试一下' }).isDisabled(), true);
  assert.match(await page.getByTestId('machine-card').innerText(), /系统\s+Windows 11 Pro 23H2[\s\S]*权限\s+普通用户[\s\S]*Velundra 版本\s+0\.1\.0/);
  await page.getByTestId('data-folder').waitFor();

  // An endpoint elsewhere with a model and no key: each save says exactly that the key is
  // missing, in one toast that agrees with the badge beside it.
  await page.getByLabel('接口地址').fill('https://api.example.com/v1');
  await page.getByLabel('模型名称').fill('fake-model');
  await page.getByRole('button', { name: '保存配置' }).click();
  const incomplete = toast(page, '已保存，AI 配置还不完整');
  await incomplete.waitFor();
  await onOff.click();
  await page.getByTestId('ai-status').filter({ hasText: 'AI 配置不完整' }).waitFor();
  await toast(page, '已打开 AI 开关').filter({ hasText: '还差 API Key，填好后点“保存配置”' }).waitFor();
  for (let i = 0; i < 2; i += 1) {
    await page.getByRole('button', { name: '保存配置' }).click();
    // The toast of the save before is still there: the save has ended, and its toast taken
    // that one's place, once the button takes clicks again.
    await page.getByRole('button', { name: '保存配置', disabled: false }).waitFor();
    await incomplete.waitFor();
  }
  await settled(page);
  assert.equal(await page.locator('[data-toast-kind]').count(), 1);
  assert.match(await incomplete.innerText(), /还差 API Key/);
  assert.doesNotMatch(await page.locator('[data-toast-kind]').first().innerText(), /AI 配置已保存/);
  assert.equal(await page.getByTestId('ai-status').innerText(), 'AI 配置不完整');
  await shootAll(page, 'settings-incomplete');
  // Left as the next test expects it: switched off, no endpoint.
  await onOff.click();
  await page.getByTestId('ai-status').filter({ hasText: 'AI 已配置（未启用）' }).or(page.getByTestId('ai-status').filter({ hasText: 'AI 离线规则' })).waitFor();
  await noProblems(problems);
  await page.close();
});

test('settings: saving the fake endpoint, a test that reaches it, no test after a failed save', async () => {
  const { page, problems } = await backend.open(browser);
  await signIn(page, AUTH.account.email, 'pw');
  assert.match(await toast(page, '登录成功').innerText(), /已登录 wang@example\.com/);
  await page.locator('nav button[data-view="settings"]').click();
  await page.getByLabel('接口地址').fill(`${chat.base}/v1`);
  await page.getByLabel('模型名称').fill('fake-model');
  await page.getByRole('button', { name: '保存配置' }).click();
  await toast(page, 'AI 配置已保存').waitFor();
  assert.match(await toast(page, 'AI 配置已保存').innerText(), /可以点“测试一下”验证连通性/);
  // Switched off, a test that passes says so, and that the AI is still off.
  await chat.control({ op: 'clear' });
  await chat.control({ op: 'script', replies: [{ content: '{"belonging":"压缩软件","purpose":"压缩和解压","advice":"不常用可以卸载"}' }] });
  await page.getByRole('button', { name: '测试一下' }).click();
  const passedOff = toast(page, '测试通过，但 AI 开关还关着');
  await passedOff.waitFor();
  assert.match(await passedOff.innerText(), /大模型已成功返回分析；打开“启用 AI 分析”后才会用上它/);
  assert.equal(await toast(page, '连接正常').count(), 0);
  const onOff = page.getByRole('switch', { name: '启用 AI 分析' });
  await onOff.click();
  await page.getByTestId('ai-status').filter({ hasText: 'AI 已接入' }).waitFor();
  await page.getByTestId('ai-badge').filter({ hasText: 'AI 已接入' }).waitFor();

  await chat.control({ op: 'clear' });
  await chat.control({
    op: 'script',
    replies: [{ content: '{"belonging":"这是一个压缩软件","purpose":"压缩和解压文件","advice":"不常用可以卸载"}' }],
  });
  await page.getByRole('button', { name: '测试一下' }).click();
  await toast(page, '连接正常').waitFor();
  assert.match(await toast(page, '连接正常').innerText(), /大模型已成功返回分析/);
  assert.equal(await page.locator('[data-toast-kind]').filter({ hasText: 'AI 配置已保存' }).count() <= 1, true);
  const sent = await chat.requests();
  assert.equal(sent.length, 1);
  assert.equal(sent[0].target, '/v1/chat/completions');
  assert.match(JSON.parse(sent[0].body).model, /^fake-model$/);

  // A save that fails (the AI on, the endpoint gone) leaves the test unsent.
  await page.getByLabel('接口地址').fill('');
  await page.getByRole('button', { name: '测试一下' }).click();
  await toast(page, '保存失败').waitFor();
  assert.match(await toast(page, '保存失败').innerText(), /开启 AI 需要先填写接口地址和模型名称。/);
  assert.equal((await chat.requests()).length, 1);
  assert.equal(await toast(page, '测试失败').count(), 0);
  await page.getByLabel('接口地址').fill(`${chat.base}/v1`);
  await page.getByLabel('接口地址').press('Enter');
  await page.locator('[data-toast-kind="success"]').filter({ hasText: 'AI 配置已保存' }).last().waitFor();
  // An answer that is not an analysis: the test says what went wrong in words, and nothing
  // of a fallback, which a test does not have.
  await chat.control({ op: 'script', replies: [{ content: '你好，我是一个模型。' }] });
  await page.getByRole('button', { name: '测试一下' }).click();
  const failed = toast(page, '测试没有通过');
  await failed.waitFor();
  assert.match(await failed.innerText(), /AI 返回的不是约定格式的分析结果/);
  assert.doesNotMatch(await failed.innerText(), /ai_not_json|已回退到本地分析/);
  await chat.control({ op: 'clear' });
  await noProblems(problems);
  await page.close();
});

test('a chat exchange about a program against the fake chat endpoint', async () => {
  const { page, problems } = await openSoftware();
  await chat.control({ op: 'clear' });
  await chat.control({ op: 'script', replies: [{ content: '迅雷是下载工具，很久没用可以考虑卸载。' }] });
  await page.getByRole('button', { name: 'AI 问答：迅雷' }).click();
  const field = page.getByRole('textbox', { name: '向 AI 提问' });
  await page.getByTestId('chat-empty').waitFor();
  assert.equal(await field.isDisabled(), false);
  await field.fill('迅雷还要留着吗？');
  await field.press('Shift+Enter');
  assert.equal(await field.inputValue(), '迅雷还要留着吗？\n');
  await field.press('Backspace');
  await field.press('Enter');
  await page.locator('[data-role="assistant"]').waitFor();
  assert.deepEqual(await page.locator('[data-role]').allInnerTexts(), ['迅雷还要留着吗？', '迅雷是下载工具，很久没用可以考虑卸载。']);
  assert.equal(await field.inputValue(), '');
  const [request] = await chat.requests();
  const body = JSON.parse(request.body);
  assert.equal(body.messages.at(-1).content, '迅雷还要留着吗？');
  assert.match(body.messages[0].content, /名称：迅雷/);
  assert.match(body.messages[0].content, /本地结论：确认后可删除。/);
  await shoot(page, 'software-chat-1440x920-light');
  await noProblems(problems);
  await page.close();
});

// "问 AI" asks the AI once it is on and the user signed in; a model that answers "可以删" for a
// program the local rules keep changes neither the sign, the verdict nor the advice: its word
// is shown only as its view, and the chat is told the verdict on screen. "问 AI" on another
// program opens the analysis, whatever tab the last one was left on.
test('"问 AI" asks the AI, and a model that says "可以删" of a kept program is only its view', async () => {
  const { page, problems } = await openSoftware();
  const runtime = /^问 AI 分析 Microsoft Visual C\+\+ 2015-2022/;
  const panel = page.getByTestId('analysis-panel');
  await page.getByRole('button', { name: 'AI 问答：迅雷' }).click();
  await panel.getByRole('textbox', { name: '向 AI 提问' }).waitFor();
  await chat.control({ op: 'clear' });
  await chat.control({
    op: 'script',
    replies: [{ content: '{"belonging":"微软的运行库","purpose":"很多软件靠它运行","advice":"可以删"}' }, { content: '它是运行库，不能删。' }],
  });
  await page.getByRole('button', { name: runtime }).click();
  await panel.getByTestId('analysis-answers').waitFor();
  assert.equal(await panel.getByRole('tab', { name: 'AI 分析' }).getAttribute('aria-selected'), 'true');
  const box = panel.getByTestId('verdict-box');
  assert.equal(await box.getAttribute('data-verdict'), 'keep');
  const verdict = await box.innerText();
  assert.match(verdict, /⛔\s*不建议删除\s*建议保留/);
  assert.equal(await panel.getByTestId('verdict-advice').innerText(), '建议保留，不要删除。');
  assert.match(await panel.getByTestId('ai-view').innerText(), /^AI 的看法（仅供参考，结论以上面为准）：\s*可以删$/);
  assert.match(await panel.getByTestId('analysis-answers').innerText(), /很多软件靠它运行/);
  assert.match(await panel.getByTestId('source-line').innerText(), /结论来源：AI 大模型 \+ 本地安全规则/);
  const sent = await chat.requests();
  assert.equal(sent.length, 1, 'the one press asked the AI');
  assert.match(JSON.parse(sent[0].body).messages[1].content, /软件名称：Microsoft Visual C\+\+ 2015-2022/);
  await shootAll(page, 'software-ai-view');

  // The chat about it hears the verdict on screen; the question box keeps the focus.
  await panel.getByRole('tab', { name: 'AI 问答' }).click();
  const field = panel.getByRole('textbox', { name: '向 AI 提问' });
  await field.fill('能删吗？');
  await field.press('Enter');
  await panel.locator('[data-role="assistant"]').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), '向 AI 提问');
  const system = JSON.parse((await chat.requests())[1].body).messages[0].content;
  assert.match(system, /本地结论：不建议删除。本地认为不能删/);
  await chat.control({ op: 'clear' });
  await noProblems(problems);
  await page.close();
});

// Whatever the model advises, in any words, the advice line of the verdict box is the
// program's own sentence, and the model's words show only below it as its view: for a kept
// program, two that need confirming and one that may go. Each program's own advice is read
// first from an analysis whose AI step failed.
test("the advice line is the program's own, whatever the model writes", async () => {
  const { page, problems } = await openSoftware();
  const panel = page.getByTestId('analysis-panel');
  const cases = [
    { button: /^问 AI 分析 Microsoft Visual C\+\+ 2015-2022/, verdict: 'keep', wordings: ['没什么用，卸载吧', '可以删，放心删吧'] },
    { button: '问 AI 分析 7-Zip 19.00 (x64)', verdict: 'unknown', wordings: ['直接卸载就行，没什么用处。', '这个没用，删了它'] },
    { button: '问 AI 分析 腾讯电脑管家', verdict: 'unknown', wordings: ['卸了吧，没必要装两个。', '赶紧删掉，占地方'] },
    { button: '问 AI 分析 迅雷', verdict: 'removeAfterCheck', wordings: ['现在就删掉吧，立刻卸载。', '马上清掉它，一点用没有'] },
  ];
  for (const c of cases) {
    await chat.control({ op: 'clear' });
    await chat.control({ op: 'script', replies: [{ status: 503, json: {} }] });
    await page.getByRole('button', { name: c.button }).click();
    await toast(page, '大模型暂时不可用').waitFor();
    const box = panel.getByTestId('verdict-box');
    await box.waitFor();
    assert.equal(await box.getAttribute('data-verdict'), c.verdict);
    const own = await panel.getByTestId('verdict-advice').innerText();
    assert.equal(await panel.getByTestId('ai-view').count(), 0);
    for (const [i, words] of c.wordings.entries()) {
      await chat.control({
        op: 'script',
        replies: [{ content: JSON.stringify({ belonging: '一个软件', purpose: '做它的事', advice: words }) }],
      });
      await panel.getByRole('button', { name: '用 AI 再分析' }).click();
      await panel.getByTestId('ai-view').filter({ hasText: words }).waitFor();
      assert.equal(await panel.getByTestId('ai-view').innerText(), `AI 的看法（仅供参考，结论以上面为准）：${words}`);
      assert.equal(await panel.getByTestId('verdict-advice').innerText(), own, `${c.button}: ${words}`);
      assert.equal(await box.getAttribute('data-verdict'), c.verdict);
      assert.doesNotMatch(await box.innerText(), new RegExp(`${words}[\\s\\S]*AI 的看法`));
      if (c.verdict === 'removeAfterCheck' && i === 0) await shootAll(page, 'software-ai-advice-removable');
      if (c.verdict === 'unknown' && i === 0 && /7-Zip/.test(String(c.button))) await shootAll(page, 'software-ai-advice-confirm');
    }
  }
  await chat.control({ op: 'clear' });
  await noProblems(problems);
  await page.close();
});

// An answer in the chat never stands alone: beside each, the program's own conclusion for
// the subject, and the answer marked as the AI's. A driver the rules keep, the recycle bin
// (to be confirmed) and a family video (the user's to decide), each answered loosely.
test('every chat answer about a subject shows the local conclusion beside it', async () => {
  const { page, problems } = await backend.open(browser);
  const ask = async (where, question, answer) => {
    await chat.control({ op: 'clear' });
    await chat.control({ op: 'script', replies: [{ content: answer }] });
    const field = where.getByRole('textbox', { name: '向 AI 提问' });
    await field.fill(question);
    await field.press('Enter');
    const reply = where.locator('[data-role="assistant"]').last();
    await reply.waitFor();
    assert.equal(await reply.innerText(), answer);
  };
  const besideLast = async (where, conclusion) => {
    const marks = where.getByTestId('chat-ai-mark');
    const told = where.getByTestId('chat-conclusion');
    assert.equal(await marks.count(), await where.locator('[data-role="assistant"]').count());
    assert.equal(await told.count(), await where.locator('[data-role="assistant"]').count());
    assert.equal(await marks.last().innerText(), 'AI 的回答 · 仅供参考');
    assert.equal(await told.last().innerText(), conclusion);
  };

  // The driver, in the assistant beside the list.
  await page.locator('nav button[data-view="software"]').click();
  await page.getByRole('button', { name: 'AI 问答：NVIDIA 图形驱动程序 551.23' }).click();
  const panel = page.getByTestId('analysis-panel');
  await panel.getByTestId('chat-empty').waitFor();
  await ask(panel, '这个驱动能删吗？', '可以删，放心删吧');
  await besideLast(panel, '本地结论：不建议删除 · 硬件驱动');
  await shootAll(page, 'software-chat-driver-conclusion');

  // The recycle bin, in the cleanup item's AI dialog.
  await page.locator('nav button[data-view="cleanup"]').click();
  const bin = page.locator('[data-item="recycle.bin"]');
  await bin.waitFor({ timeout: 60000 });
  await bin.getByRole('button', { name: '就 回收站 问 AI' }).click();
  const binDialog = page.getByRole('dialog', { name: '回收站' });
  await binDialog.getByTestId('chat-empty').waitFor();
  await ask(binDialog, '回收站里的都能删吗？', '都可以删，现在就清空吧');
  await besideLast(binDialog, '本地结论：需要确认 · 回收站');
  await shootAll(page, 'cleanup-chat-recycle-conclusion');
  await binDialog.getByRole('button', { name: /关闭/ }).click();

  // The family video, in the large file's AI dialog.
  await page.locator('nav button[data-view="large-files"]').click();
  const video = page.locator('[data-row="file"]', { hasText: '家庭聚会 2024.mp4' });
  await video.waitFor({ timeout: 60000 });
  assert.match(await video.innerText(), /需要你自己确认/);
  await video.getByRole('button', { name: '就 家庭聚会 2024.mp4 问 AI' }).click();
  const videoDialog = page.getByRole('dialog', { name: '家庭聚会 2024.mp4' });
  await videoDialog.getByTestId('chat-empty').waitFor();
  await ask(videoDialog, '这个视频有用吗？', '没什么用，可以删');
  await besideLast(videoDialog, '本地结论：需要你自己确认 · 文件');
  await shootAll(page, 'large-files-chat-video-conclusion');
  await chat.control({ op: 'clear' });
  await noProblems(problems);
  await page.close();
});

// The chat about a large file whose badge reads "可以删": each question shows at once, marked
// as sending, while the endpoint holds its request; the AI is told the conclusion on screen,
// about a file. The back end gives an exchange 20 seconds, so a request is held only for the
// one screenshot of its own size and theme: held across all four, on a loaded machine, it
// would run out of time and the answer would never come.
test('a large-file chat: the question shows while it is sent, and the AI hears "可以删" about a file', async () => {
  const { page, problems } = await backend.open(browser);
  await page.locator('nav button[data-view="large-files"]').click();
  const row = page.locator('[data-row="file"]', { hasText: 'Win11_23H2_Chinese_Simplified_x64.iso' });
  await row.waitFor({ timeout: 60000 });
  assert.match(await row.innerText(), /可以删/);
  const rounds = [
    ['这个镜像还要吗？', '这是系统安装镜像，装好系统后可以删。'],
    ['删了会怎样？', '删了以后要重装系统得重新下载。'],
    ['它为什么这么大？', '一整套系统的安装文件都在里面。'],
    ['放在这里占的是 C 盘吗？', '它在下载文件夹里，占的是 C 盘。'],
  ];
  await chat.control({ op: 'clear' });
  await chat.control({ op: 'script', replies: rounds.map(([, content]) => ({ content })) });
  await chat.control({ op: 'hold', on: true });
  await row.getByRole('button', { name: '就 Win11_23H2_Chinese_Simplified_x64.iso 问 AI' }).click();
  const dialog = page.getByRole('dialog', { name: 'Win11_23H2_Chinese_Simplified_x64.iso' });
  await dialog.getByTestId('chat-empty').waitFor();
  const field = dialog.getByRole('textbox', { name: '向 AI 提问' });
  const pending = dialog.getByTestId('chat-pending');
  const shots = Object.values(SIZES).flatMap((size) => ['light', 'dark'].map((theme) => [size, theme]));
  const shown = [];
  for (const [i, [size, theme]] of shots.entries()) {
    await page.setViewportSize(size);
    await setTheme(page, theme);
    const [question, answer] = rounds[i];
    await field.fill(question);
    await field.press('Enter');
    await pending.waitFor();
    assert.match(await pending.innerText(), new RegExp(`^${question}\\s*发送中…$`));
    await dialog.getByTestId('chat-thinking').waitFor();
    assert.equal((await chat.control({ op: 'wait', count: i + 1, timeoutMs: 20000 })).arrived, i + 1);
    await settled(page);
    await shoot(page, `large-files-chat-sending-${size.width}x${size.height}-${theme}`);
    await chat.control({ op: 'release', count: 1 });
    shown.push(question, answer);
    await dialog.locator('[data-role="assistant"]').nth(i).or(dialog.getByTestId('chat-skipped')).waitFor();
    assert.equal(await dialog.getByTestId('chat-skipped').count(), 0, await dialog.innerText());
    assert.equal(await pending.count(), 0);
    assert.deepEqual(await dialog.locator('[data-role]').allInnerTexts(), shown);
  }
  await chat.control({ op: 'hold', on: false });
  await setTheme(page, 'light');
  await page.setViewportSize(SIZES.large);
  const [request] = await chat.requests();
  const system = JSON.parse(request.body).messages[0].content;
  assert.match(system, /本地结论：可以删。本地认为可以在确认后删除，但最终要用户自己决定/);
  assert.match(system, /【这个文件的实测资料】/);
  assert.match(system, /它的用途：这是下载目录里的压缩包或镜像/);
  assert.doesNotMatch(system, /本地结论：由你决定|不能说"可以删"|这个文件夹|这个软件|卸载/);
  await noProblems(problems);
  await page.close();
});

// The chat about a folder of the disk-usage view: the AI is told the size that the folder's
// row shows, and the local conclusion for a folder the user decides about in those words.
test('a folder chat tells the AI the size on screen and that the user decides', async () => {
  const { page, problems } = await backend.open(browser);
  await page.locator('nav button[data-view="disk-usage"]').click();
  const row = page.locator('[data-testid="folder-list"] [data-path="C:\\\\Users"]');
  await row.waitFor({ timeout: 60000 });
  const sizeText = await row.locator('[data-testid="folder-row"] .text-sm.font-bold').innerText();
  const shown = /^\d+(\.\d)? (B|KB|MB|GB|TB)/.exec(sizeText.trim())?.[0];
  assert.ok(shown, sizeText);
  await chat.control({ op: 'clear' });
  await chat.control({ op: 'script', replies: [{ content: '这是用户文件夹，要不要删由你决定。' }] });
  await row.getByRole('button', { name: '就 Users 问 AI' }).click();
  const dialog = page.getByRole('dialog', { name: 'Users' });
  await dialog.getByTestId('chat-empty').waitFor();
  await dialog.getByRole('textbox', { name: '向 AI 提问' }).fill('这个文件夹能删吗？');
  await dialog.getByRole('textbox', { name: '向 AI 提问' }).press('Enter');
  await dialog.locator('[data-role="assistant"]').waitFor();
  const [request] = await chat.requests();
  const system = JSON.parse(request.body).messages[0].content;
  assert.match(system, new RegExp(`\\n占用空间：${shown.replace('.', '\\.')}\\n`));
  assert.match(system, /本地结论：由你决定。本地不替用户判断能不能删/);
  assert.doesNotMatch(system, /本地认为不能删/);
  // What the folder is, told to the AI as on screen: the back end's area of the folder.
  const area = await page.evaluate(() => {
    const s = document.getElementById('app').__vue_app__.config.globalProperties.$pinia._s.get('diskUsage');
    return s.node.children.find((c) => c.path === 'C:\\Users')?.area ?? null;
  });
  assert.equal(area?.label, '自己判断', JSON.stringify(area));
  assert.ok(area.text && system.includes(area.text), system);
  // What the folder is: every account's files.
  assert.match(area.text, /每个账号的个人文件夹/);
  // The dialog's analysis tab tells the folder's conclusion and offers what a folder has:
  // showing where it is, nothing of software.
  await dialog.getByRole('tab', { name: 'AI 分析' }).click();
  assert.ok((await dialog.getByTestId('subject-verdict').innerText()).includes(area.text), await dialog.getByTestId('subject-verdict').innerText());
  assert.match(await dialog.getByTestId('subject-verdict').innerText(), /自己判断/);
  await shootAll(page, 'disk-folder-ai-analysis');
  assert.deepEqual(await dialog.getByTestId('analysis-footer').getByRole('button').allInnerTexts(), ['查看位置']);
  await noProblems(problems);
  await page.close();
});

// The AI dialog of a cleanup item at the small size: one header with one close, the chat
// with its suggestions in view; the answer's Markdown shown as formatting; the AI told the
// item as its row shows it (its badge, its size, its words), each line under its own label.
test('the AI dialog of a cleanup item: one header, the chat in view at 1080 × 720, the answer formatted, the row told', async () => {
  const { page, problems } = await backend.open(browser, SIZES.small);
  await page.locator('nav button[data-view="cleanup"]').click();
  const row = page.locator('[data-item="dev.npm-cache"]');
  await row.waitFor({ timeout: 60000 });
  assert.match(await row.innerText(), /需确认[\s\S]*不做开发可以放心删/);
  const shownSize = (await row.locator('span.text-sm.font-bold').innerText()).trim();
  assert.match(shownSize, /^\d+(\.\d)? (B|KB|MB|GB)$/);
  await row.getByRole('button', { name: '就 npm 缓存 问 AI' }).click();
  const dialog = page.getByRole('dialog', { name: 'npm 缓存' });
  await dialog.getByTestId('chat-empty').waitFor();
  assert.equal(await dialog.getByRole('button', { name: /关闭/ }).count(), 1);
  assert.equal(await dialog.getByTestId('panel-title').count(), 0);
  assert.doesNotMatch(await dialog.innerText(), /✨/);
  const chips = dialog.locator('[data-chip]');
  assert.equal(await chips.count(), 4);
  const fits = async () => {
    const chatBox = await dialog.getByTestId('chat-panel').boundingBox();
    assert.ok(chatBox.height >= 300, `the chat is ${chatBox.height} px high`);
    const area = await dialog.getByTestId('chat-messages').boundingBox();
    const size = page.viewportSize();
    for (const chip of await chips.all()) {
      const b = await chip.boundingBox();
      assert.ok(b.y >= area.y && b.y + b.height <= area.y + area.height && b.y + b.height <= size.height, `${await chip.innerText()} is out of view`);
    }
  };
  await fits();
  await shootAll(page, 'cleanup-ai-dialog');
  await fits();
  await page.setViewportSize(SIZES.small);

  await chat.control({ op: 'clear' });
  await chat.control({
    op: 'script',
    replies: [{ content: '**可以删**，不过要注意：\n- 它是 `npm` 装包时存的**缓存**\n- 删了以后装依赖会重新下载\n\n1. 先关掉正在装包的窗口\n2. 再勾选清理' }],
  });
  await chips.first().click();
  const answer = dialog.locator('[data-role="assistant"]');
  await answer.waitFor();
  assert.doesNotMatch(await answer.innerText(), /\*|`/);
  assert.deepEqual(await answer.locator('strong').allInnerTexts(), ['可以删', '缓存']);
  assert.deepEqual(await answer.locator('code').allInnerTexts(), ['npm']);
  assert.deepEqual(await answer.locator('ul > li').allInnerTexts(), ['它是 npm 装包时存的缓存', '删了以后装依赖会重新下载']);
  assert.deepEqual(await answer.locator('ol > li').allInnerTexts(), ['先关掉正在装包的窗口', '再勾选清理']);
  await shootAll(page, 'cleanup-ai-answer');

  const [request] = await chat.requests();
  const system = JSON.parse(request.body).messages[0].content;
  assert.match(system, /\n本地结论：需要确认。本地认为要用户看过下面的资料、确认用不着了才可以清理；/);
  assert.ok(system.endsWith(`【这个清理项的实测资料】\n名称：npm 缓存\n类别：开发工具缓存\n占用空间：${shownSize}\n` +
    '页面上的说明：前端开发用的包缓存，不做开发可以放心删。\n清理前：不需要关掉任何软件\n' +
    '它是什么：前端开发装依赖时下载的包缓存。\n它的用途：同一个包被多个项目用到时，不必每次都重新下载。\n' +
    '本地建议：下次装依赖会重新下载，网速慢的话多等一会儿。不做开发可以清。'), system);
  assert.doesNotMatch(system, /本地认为不能删|绝对不能说可以删|最近使用：|发布者：|卸载/);
  await noProblems(problems);
  await page.close();
});

// An endpoint that refuses the key: the analysis panel's toast, the chat and the settings'
// test say so in words, never as a code; the question that got no answer stays in the input.
test('a refused key is called one in the analysis toast, the chat and the connection test', async () => {
  const { page, problems } = await openSoftware();
  // Each place says the words, and nothing of the code.
  const saysWrongKey = async (place, words = /API Key 不对或已经失效，请到设置里检查/) => {
    await place.waitFor();
    assert.match(await place.innerText(), words);
    assert.doesNotMatch(await place.innerText(), /ai_http|401|大模型暂时不可用/);
  };
  await chat.control({ op: 'clear' });
  await chat.control({ op: 'script', replies: [], otherwise: { status: 401, json: { error: { message: 'Incorrect API key provided' } } } });
  await page.getByRole('button', { name: '问 AI 分析 迅雷' }).click();
  const panel = page.getByTestId('analysis-panel');
  await panel.getByTestId('analysis-answers').waitFor();
  // "问 AI" asked the AI already; the title says what went wrong: the key.
  await saysWrongKey(toast(page, 'API Key 没有通过，已使用本地分析结论'));
  await panel.getByRole('button', { name: '用 AI 再分析' }).click();
  await saysWrongKey(toast(page, 'API Key 没有通过，已使用本地分析结论'));

  await page.getByRole('button', { name: 'AI 问答：迅雷' }).click();
  const field = panel.getByRole('textbox', { name: '向 AI 提问' });
  await panel.locator('[data-role="assistant"]').first().waitFor();
  const before = await panel.locator('[data-role]').allInnerTexts();
  await field.fill('迅雷还要留着吗？');
  await field.press('Enter');
  await saysWrongKey(panel.getByTestId('chat-skipped'));
  assert.equal(await field.inputValue(), '迅雷还要留着吗？');
  assert.deepEqual(await panel.locator('[data-role]').allInnerTexts(), before, 'the question got no answer and is not kept');
  await shootAll(page, 'software-chat-wrong-key');

  await page.locator('nav button[data-view="settings"]').click();
  await page.getByRole('button', { name: '测试一下' }).click();
  // Inside the settings the words do not send the user to the settings.
  await saysWrongKey(toast(page, '测试没有通过'), /API Key 不对或已经失效，请检查上面填写的 API Key/);
  assert.doesNotMatch(await toast(page, '测试没有通过').innerText(), /请到设置里/);
  // Another refusal keeps its own words.
  await chat.control({ op: 'script', replies: [], otherwise: { status: 429, json: {} } });
  await page.getByRole('button', { name: '测试一下' }).click();
  await toast(page, '测试没有通过').filter({ hasText: 'AI 接口返回了错误（HTTP 429）' }).waitFor();
  await chat.control({ op: 'script', replies: [] });
  await chat.control({ op: 'clear' });
  await noProblems(problems);
  await page.close();
});

// Every place that shows the AI's state says the same, before and after a logout.
test('after a logout the AI badge, the sidebar, the settings and the panel agree that a sign-in is needed', async () => {
  const { page, problems } = await backend.open(browser);
  await page.getByTestId('ai-badge').filter({ hasText: 'AI 已接入' }).waitFor();
  await page.getByRole('button', { name: '退出登录' }).click();
  await page.getByTestId('ai-badge').filter({ hasText: 'AI 需要登录' }).waitFor();
  assert.match(await page.getByTestId('account-footer').innerText(), /登录后才能用 AI/);
  await page.locator('nav button[data-view="settings"]').click();
  assert.equal(await page.getByTestId('ai-status').innerText(), 'AI 需要登录');
  const note = page.getByTestId('ai-signin-note');
  assert.match(await note.innerText(), /AI 解释和问答都要先登录 Velundra 账号，用自己的 API Key 也一样。/);
  for (const size of Object.values(SIZES)) {
    await page.setViewportSize(size);
    for (const theme of ['light', 'dark']) {
      await setTheme(page, theme);
      await shoot(page, `settings-signed-out-${size.width}x${size.height}-${theme}`);
    }
  }
  await setTheme(page, 'light');
  await page.setViewportSize(SIZES.large);
  await page.locator('nav button[data-view="software"]').click();
  await page.getByRole('button', { name: '问 AI 分析 迅雷' }).click();
  const footer = page.getByTestId('analysis-footer');
  await footer.getByText('登录后才能用 AI 再分析').waitFor();
  assert.equal(await footer.getByRole('button', { name: '用 AI 再分析' }).isDisabled(), true);
  await page.locator('nav button[data-view="settings"]').click();
  await note.getByRole('button', { name: '去登录' }).click();
  await page.getByRole('dialog', { name: '登录 Velundra' }).waitFor();
  await noProblems(problems);
  await page.close();
});

test('screenshots of the software and settings views', async () => {
  for (const size of Object.values(SIZES)) {
    const { page, problems } = await openSoftware(size);
    await page.getByRole('button', { name: '问 AI 分析 迅雷' }).click();
    await page.getByTestId('analysis-answers').waitFor();
    for (const theme of ['light', 'dark']) {
      await setTheme(page, theme);
      await page.locator('nav button[data-view="software"]').click();
      await page.getByTestId('analysis-answers').waitFor();
      await shoot(page, `software-${size.width}x${size.height}-${theme}`);
      await page.locator('nav button[data-view="settings"]').click();
      await page.getByTestId('data-folder').waitFor();
      await shoot(page, `settings-${size.width}x${size.height}-${theme}`);
    }
    await noProblems(problems);
    await page.close();
  }
});

// A kept session that the account service refuses when the page starts: the page says so
// once, in words, and is signed out.
test('a session refused at launch says "登录已过期，请重新登录" once', async () => {
  const first = await backend.open(browser);
  await signIn(first.page, AUTH.account.email, 'pw');
  await first.page.getByTestId('account-footer').filter({ hasText: '小王' }).waitFor();
  await first.page.close();
  await accounts.control({ op: 'script', replies: [], otherwise: { status: 401, json: { code: 'unauthorized', message: '登录已失效' } } });
  const { page, problems } = await backend.open(browser);
  const told = toast(page, '登录已过期，请重新登录');
  await told.waitFor();
  await page.getByRole('button', { name: '登录 / 注册' }).waitFor();
  await settled(page);
  assert.equal(await told.count(), 1);
  assert.equal(await page.locator('[data-toast-kind]').count(), 1);
  await shootAll(page, 'session-expired');
  await accounts.control({ op: 'script', replies: [], otherwise: { json: AUTH } });
  await noProblems(problems);
  await page.close();
});
