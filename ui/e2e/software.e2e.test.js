// The software view in Chromium against the scripted host: the states that the demo
// machine does not produce (an empty inventory, an AI request that the back end skipped).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launch, watch } from './browser.js';
import { serveDist } from './static-server.js';
import { demoBootstrap, fakeHostScript } from './fake-host.js';
import { shootAll } from './scripted.js';

const dist = path.resolve(process.env.VELUNDRA_UI_DIST || 'dist');
const account = { id: 'u1', email: 'wang@example.com', nickname: '小王', createdAtMs: 1, lastLoginAtMs: 2 };
const app = {
  id: '57205a1e02df06b0',
  name: '迅雷',
  version: null,
  publisher: 'Thunder',
  installLocation: 'C:\\Program Files (x86)\\Thunder Network\\Thunder',
  executableName: 'Thunder.exe',
  estimatedBytes: null,
  installedAtMs: null,
  registryScope: 'machine',
  systemKind: 'app',
  running: false,
  lastUsed: null,
  idleDays: 400,
};
const analysis = {
  appId: app.id,
  answer: { belonging: '下载软件', purpose: '下载文件', verdict: '确认后可删除', deletable: true, lastUsedText: '很久没用', advice: '可以卸载' },
  verdict: 'removeAfterCheck',
  reasons: [],
  confidence: 0.78,
  source: 'local',
  evidence: { name: '迅雷', registryScope: 'machine', systemKind: 'app', category: null, lastUsedSource: null, lastUsedAtMs: null },
};
const scan = (apps) => ({ apps, hiddenSystemCount: 0, scannedAtMs: 1, elapsedMs: 1, usageSources: { userAssistRecords: 0, prefetchEntries: 0, observedEntries: 0 } });

let browser;
let site;
before(async () => {
  site = await serveDist(dist);
  browser = await launch();
});
after(async () => {
  await browser?.close();
  site?.close();
});

async function open(scenario, storage = {}) {
  const page = await browser.context.newPage();
  const problems = await watch(page);
  await page.addInitScript((items) => {
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
  }, storage);
  await page.addInitScript(fakeHostScript, scenario);
  await page.goto(site.url);
  await page.locator('nav button[data-view="software"]').click();
  return { page, problems };
}

test('an empty inventory: placeholders while it loads, then the empty card and a retry', async () => {
  const { page, problems } = await open({ bootstrap: { value: demoBootstrap }, scan_software: { value: scan([]), delayMs: 6000 } });
  // The delay runs from the first call, which the home view may make before this view
  // opens: long enough that the placeholder is still up on a loaded machine.
  await page.getByTestId('software-loading').waitFor();
  assert.equal(await page.getByTestId('software-status').innerText(), '正在读取注册表与使用记录…');
  await page.getByTestId('software-empty').waitFor();
  assert.match(await page.getByTestId('software-empty').innerText(), /没有读到已安装的软件/);
  assert.match(await page.getByTestId('software-header').innerText(), /系统里没有 UserAssist 使用记录/);
  // The home view may have asked for the list already before the software view opened.
  const scans = () => page.evaluate(() => window.__fake.calls.filter((c) => c.name === 'scan_software').map((c) => c.args));
  const before = await scans();
  assert.ok(before.length >= 1 && before.every((a) => a.token === null && a.force === false), JSON.stringify(before));
  await page.getByRole('button', { name: '再试一次' }).click();
  await page.getByTestId('software-loading').waitFor();
  await page.getByTestId('software-empty').waitFor();
  assert.deepEqual((await scans()).slice(before.length), [{ token: null, force: true }]);
  assert.deepEqual(await problems.read(), { violations: [], errors: [] });
  await page.close();
});

test('"用 AI 再分析" that the back end answered without the AI says why', async () => {
  const ai = { enabled: true, endpoint: 'https://api.deepseek.com/v1', model: 'deepseek-chat', hasKey: true, configured: true, timeoutMs: 20000 };
  const { page, problems } = await open(
    {
      bootstrap: { value: { ...demoBootstrap, account, ai } },
      session: { value: { account } },
      scan_software: { value: scan([app]) },
      analyze_software: { value: { ok: true, analysis, aiSkipped: 'signin_required' } },
    },
    { 'velundra.session.token': 'tok-1' },
  );
  // With the AI on and a user signed in, "问 AI" asks the AI, and so does "用 AI 再分析".
  const told = page.locator('[data-toast-kind="info"]').filter({ hasText: '这次没有用上 AI' });
  await page.getByRole('button', { name: '问 AI 分析 迅雷' }).click();
  await page.getByTestId('analysis-answers').waitFor();
  await told.first().waitFor();
  assert.match(await told.first().innerText(), /登录后才能使用 AI，当前显示本地分析/);
  await page.getByRole('button', { name: '用 AI 再分析' }).click();
  await page.waitForFunction(() => window.__fake.calls.filter((c) => c.name === 'analyze_software').length === 2);
  await told.last().waitFor();
  assert.equal(await page.getByTestId('source-line').innerText(), '结论来源：本地安全规则（离线）\n可信度 78%');
  const asked = await page.evaluate(() => window.__fake.calls.filter((c) => c.name === 'analyze_software').map((c) => c.args.useAi));
  assert.deepEqual(asked, [true, true]);
  assert.deepEqual(await problems.read(), { violations: [], errors: [] });
  await page.close();
});

test('leftovers that hold the user\'s things or are in use: their reasons show, and the delete asks again with them', async () => {
  const gone = { id: 'mc', name: 'Minecraft Launcher', publisher: 'Mojang', installLocation: null, uninstalledAtMs: 1 };
  const candidates = [
    { path: 'C:\\Users\\demo\\AppData\\Roaming\\.minecraft', shownPath: 'C:\\Users\\demo\\AppData\\Roaming\\.minecraft', scope: 'roaming',
      bytes: 734003200, files: 5120, truncated: false, defaultSelected: false,
      reason: '正在运行的 javaw.exe 就在这个文件夹里（还有 1 处也在用它），删了会影响正在用它的软件，请你确认。',
      usersThings: '3 个游戏存档、12 张截图', uses: ['正在运行的 javaw.exe 就在这个文件夹里'] },
    { path: 'C:\\Users\\demo\\AppData\\Local\\..\\LocalLow\\Mojang\\Minecraft Launcher Crash Reports and Other Long Named Things',
      shownPath: 'C:\\Users\\demo\\AppData\\LocalLow\\Mojang\\Minecraft Launcher Crash Reports and Other Long Named Things',
      scope: 'localLow', bytes: 4096, files: 2, truncated: false, defaultSelected: true,
      reason: '文件夹名是这个软件自己的名字，里面只有它自己会再生成的缓存、日志和程序文件，别的软件都不用它。', usersThings: '', uses: [] },
  ];
  const { page, problems } = await open({
    bootstrap: { value: demoBootstrap },
    scan_software: { value: { ...scan([app]), uninstalled: [gone] } },
    software_leftovers: { value: { ok: true, appId: 'mc', candidates, claimed: [], unoffered: [], code: null, message: null } },
  });
  await page.getByRole('button', { name: '查残留：Minecraft Launcher' }).click();
  const dialog = page.getByRole('dialog', { name: '卸载后通常还剩下的目录' });
  await dialog.waitFor();
  assert.match(await dialog.innerText(), /正在运行的 javaw\.exe 就在这个文件夹里/);
  assert.doesNotMatch(await dialog.innerText(), /Local\\\.\.\\LocalLow/);
  await dialog.getByRole('checkbox', { name: '选择 C:\\Users\\demo\\AppData\\Roaming\\.minecraft' }).check();
  await dialog.getByTestId('leftover-delete').click();
  await dialog.getByTestId('leftover-confirm').waitFor();
  assert.match(await dialog.getByTestId('leftover-confirm').innerText(), /你勾选的 1 个目录里有你自己的东西/);
  const deletes = await page.evaluate(() => window.__fake.calls.filter((c) => c.name === 'delete_leftovers').length);
  assert.equal(deletes, 0, 'nothing deleted before the second press');
  await shootAll(page, 'software-leftover-confirm');
  assert.deepEqual(await problems.read(), { violations: [], errors: [] });
  await page.close();
});
