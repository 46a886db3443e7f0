// The home, cleanup and disk-usage views in Chromium against the scripted host: their
// states, the one-cleanup-at-a-time rule, live progress, dialogs by keyboard, the folder
// hover card, and the screenshots of each view.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { shoot, SIZES, watch } from './browser.js';
import { scriptedSite } from './scripted-site.js';
import { demoBootstrap, fakeHostScript } from './fake-host.js';
import { cleanupScan, diskDemo, diskLocal, diskRoot, diskUsers, runReport } from './fake-cleanup-disk.js';
import { formatBytes } from '../src/format.js';

const env = scriptedSite();

const DAY = 86400000;
const apps = [400, 120, 90, 30, null, 2].map((idleDays, i) => ({ id: `app${i}`, name: `软件${i}`, idleDays }));
const overview = {
  cleanupInterruptedAtMs: null,
  volumes: [demoBootstrap.volume],
  primary: demoBootstrap.volume,
  isAdmin: false,
  system: demoBootstrap.system,
  lastCleanup: { finishedAtMs: Date.now() - 2 * DAY, freedBytes: 1288490189, deletedFiles: 1234, failedFiles: 3 },
};
const diskByPath = {
  byArg: 'path',
  cases: { null: { value: diskRoot }, 'C:\\Users': { value: diskUsers }, [diskDemo.path]: { value: diskDemo }, [diskLocal.path]: { value: diskLocal } },
  otherwise: { value: diskUsers },
};

function scenario({ bootstrap = {}, ...replies } = {}) {
  return {
    bootstrap: { value: { ...demoBootstrap, ...bootstrap } },
    system_overview: { value: overview },
    scan_software: { value: { apps, hiddenSystemCount: 0, scannedAtMs: 1, elapsedMs: 1, usageSources: {} } },
    scan_cleanup: { byArg: 'deep', cases: { true: { value: cleanupScan(true) } }, otherwise: { value: cleanupScan(false) } },
    run_cleanup: { held: true },
    scan_disk_usage: diskByPath,
    cancel_disk_usage: { value: { ok: true } },
    ...replies,
  };
}

async function open(replies, { size = SIZES.large, theme = 'light', view = 'home', clock = false } = {}) {
  const page = await env.browser.context.newPage();
  await page.setViewportSize(size);
  const problems = await watch(page);
  if (clock) await page.clock.install();
  const boot = replies.bootstrap.value;
  replies.bootstrap.value = { ...boot, settings: { ...boot.settings, theme } };
  await page.addInitScript(fakeHostScript, replies);
  await page.goto(env.site.url);
  await page.getByTestId('header').waitFor();
  if (view !== 'home') await page.locator(`nav button[data-view="${view}"]`).click();
  return { page, problems };
}

// Runs a function on a store of the page (by id) and returns what it gives.
function store(page, id, fn, arg) {
  return page.evaluate(
    ([id, source, arg]) => {
      const s = document.getElementById('app').__vue_app__.config.globalProperties.$pinia._s.get(id);
      return new Function('s', 'arg', `return (${source})(s, arg)`)(s, arg);
    },
    [id, fn.toString(), arg],
  );
}
const calls = (page, name) => page.evaluate((n) => window.__fake.calls.filter((c) => c.name === n).map((c) => c.args), name);
const text = (page, id) => page.getByTestId(id).innerText();

async function noProblems(problems) {
  assert.deepEqual(await problems.read(), { violations: [], errors: [] });
}

// Screenshots show the end state of the bars' and the ring's transitions.
async function snap(page, name) {
  await page.evaluate(() =>
    Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {}))),
  );
  await shoot(page, name);
}

test('screenshots of the three views, light and dark, at both sizes', async () => {
  for (const theme of ['light', 'dark']) {
    for (const size of Object.values(SIZES)) {
      const { page, problems } = await open(scenario(), { size, theme });
      const tag = `${size.width}x${size.height}-${theme}`;
      await page.getByText('已识别 6 个软件').waitFor();
      await snap(page, `home-${tag}`);
      await page.locator('nav button[data-view="cleanup"]').click();
      await page.getByTestId('selection-bar').waitFor();
      await snap(page, `cleanup-${tag}`);
      await page.locator('nav button[data-view="disk-usage"]').click();
      await page.getByTestId('treemap-tile').first().waitFor();
      await snap(page, `disk-usage-${tag}`);
      await noProblems(problems);
      await page.close();
    }
  }
});

test('cleanup: after a run whose rescan finds no safe item left, the header does not offer 0 B of ticked items, light and dark at both sizes', async () => {
  const quick = cleanupScan(false);
  const chosen = quick.items.filter((i) => i.defaultSelected && i.bytes > 0).map((i) => i.id);
  // What the run took is gone; what needs a look is still there.
  const after = cleanupScan(false);
  after.items = after.items.map((i) => (i.defaultSelected ? { ...i, bytes: 0, fileCount: 0 } : i));
  after.defaultBytes = 0;
  after.totalBytes = after.items.reduce((sum, i) => sum + i.bytes, 0);
  assert.ok(after.totalBytes > 0);
  for (const theme of ['light', 'dark']) {
    for (const size of Object.values(SIZES)) {
      const { page, problems } = await open(
        scenario({ scan_cleanup: { sequence: [{ value: quick }, { value: after }] }, run_cleanup: { value: runReport(chosen) } }),
        { size, theme, view: 'cleanup' },
      );
      await page.getByTestId('selection-bar').waitFor();
      assert.match(await text(page, 'cleanup-header'), new RegExp(`已为你勾选安全项共 ${formatBytes(quick.defaultBytes)}，耗时 1\\.6 秒`));
      await page.getByRole('button', { name: '清理选中项' }).click();
      await page.getByRole('button', { name: '确认清理' }).click();
      await page.getByTestId('result-card').waitFor();
      await page.getByTestId('stale-note').waitFor({ state: 'detached' });
      const header = await text(page, 'cleanup-header');
      assert.doesNotMatch(header, /已为你勾选/);
      assert.match(header, /这次没有可以直接勾选的安全项，耗时 1\.6 秒。列出的项目需要你确认后才会删除。/);
      await page.getByTestId('content').evaluate((m) => m.scrollTo(0, 0));
      await snap(page, `cleanup-after-run-${size.width}x${size.height}-${theme}`);
      await noProblems(problems);
      await page.close();
    }
  }
});

test('running programs: what they hold is named on its row and never promised; ticked anyway, the confirmation asks to close it first, light and dark at both sizes', async () => {
  // Chrome runs: the back end holds back its default tick and tells its caches as held;
  // Photoshop runs: its scratch file in the temp folder is skipped.
  const quick = cleanupScan(false);
  quick.items = quick.items.map((i) => {
    if (i.id === 'browser.chrome-cache') {
      return { ...i, appRunning: true, defaultSelected: false, bytes: 0, fileCount: 0, inUseBy: ['Chrome'], inUseBytes: i.bytes, inUseFiles: i.fileCount };
    }
    if (i.id === 'system.user-temp') return { ...i, inUseBy: ['Photoshop'], inUseBytes: 2147483648, inUseFiles: 1 };
    return i;
  });
  quick.totalBytes = quick.items.reduce((sum, i) => sum + i.bytes, 0);
  quick.defaultBytes = quick.items.filter((i) => i.defaultSelected).reduce((sum, i) => sum + i.bytes, 0);
  for (const theme of ['light', 'dark']) {
    for (const size of Object.values(SIZES)) {
      const { page, problems } = await open(scenario({ scan_cleanup: { value: quick } }), { size, theme, view: 'cleanup' });
      const row = page.locator('[data-item="browser.chrome-cache"]');
      await row.waitFor();
      assert.match(await row.innerText(), /Chrome 正在运行，关掉它再清理/);
      const temp = page.locator('[data-item="system.user-temp"]');
      assert.match(await temp.innerText(), /正在被 Photoshop 使用，先跳过（1 个文件，2\.0 GB）/);
      await temp.scrollIntoViewIfNeeded();
      await snap(page, `cleanup-in-use-${size.width}x${size.height}-${theme}`);
      assert.equal(await row.locator('input').isChecked(), false);
      assert.equal(await page.locator('[data-item="browser.edge-cache"] input').isChecked(), true);
      assert.equal(await page.getByTestId('app-running').count(), 1);
      await row.scrollIntoViewIfNeeded();
      await snap(page, `cleanup-browser-running-${size.width}x${size.height}-${theme}`);
      await row.locator('input').check();
      await page.getByRole('button', { name: '清理选中项' }).click();
      await page.getByRole('dialog').waitFor();
      assert.match(await text(page, 'confirm-app-running'), /^Chrome 缓存：Chrome 正在运行，请先关掉它/);
      await page.getByTestId('confirm-app-running').scrollIntoViewIfNeeded();
      await snap(page, `cleanup-confirm-browser-running-${size.width}x${size.height}-${theme}`);
      await noProblems(problems);
      await page.close();
    }
  }
});

test('the confirmation repeats the warning of the items lost for good, light and dark at both sizes', async () => {
  for (const theme of ['light', 'dark']) {
    for (const size of Object.values(SIZES)) {
      const admin = {
        bootstrap: { isAdmin: true },
        scan_cleanup: {
          byArg: 'deep',
          cases: { true: { value: cleanupScan(true, { admin: true }) } },
          otherwise: { value: cleanupScan(false, { admin: true }) },
        },
      };
      const { page, problems } = await open(scenario(admin), { size, theme, view: 'cleanup' });
      await page.getByRole('button', { name: '做一次深度清理' }).click();
      await page.getByTestId('deep-section').waitFor();
      await page.getByRole('button', { name: '全选所有项' }).click();
      await page.getByRole('button', { name: '清理选中项' }).click();
      await page.getByRole('dialog').waitFor();
      assert.equal(await page.getByTestId('confirm-permanent').count(), 2);
      await page.getByTestId('confirm-permanent').last().scrollIntoViewIfNeeded();
      await snap(page, `cleanup-confirm-permanent-${size.width}x${size.height}-${theme}`);
      await noProblems(problems);
      await page.close();
    }
  }
});

test('cleanup without administrator rights: the deep items told as far as they could be read, and the list stale until the rescan after a run, light and dark at both sizes', async () => {
  const quick = cleanupScan(false);
  const chosen = quick.items.filter((i) => i.defaultSelected && i.bytes > 0).map((i) => i.id);
  for (const theme of ['light', 'dark']) {
    for (const size of Object.values(SIZES)) {
      const tag = `${size.width}x${size.height}-${theme}`;
      const { page, problems } = await open(
        scenario({
          scan_cleanup: { sequence: [{ value: quick }, { value: cleanupScan(true) }, { held: true }] },
          run_cleanup: { value: runReport(chosen) },
        }),
        { size, theme, view: 'cleanup' },
      );
      await page.getByTestId('selection-bar').waitFor();
      await page.getByRole('button', { name: '深度清理', exact: true }).click();
      await page.getByTestId('deep-section').waitFor();
      const oldWindows = page.locator('[data-item="deep.windows-old"]');
      await oldWindows.scrollIntoViewIfNeeded();
      assert.match(await oldWindows.innerText(), /需要管理员（当前没有）[\s\S]*有目录没权限读/);
      assert.doesNotMatch(await oldWindows.innerText(), /需要管理员才能查看/);
      assert.equal(await oldWindows.locator('input').isChecked(), false);
      await snap(page, `cleanup-withheld-${tag}`);
      await page.getByRole('button', { name: '清理选中项' }).click();
      await page.getByRole('button', { name: '确认清理' }).click();
      await page.getByTestId('stale-note').waitFor();
      await page.getByTestId('result-card').waitFor();
      assert.equal(await page.getByRole('button', { name: '清理选中项' }).isDisabled(), true, 'no second run on stale figures');
      assert.equal(await page.getByTestId('scan-busy').count(), 0);
      await page.getByTestId('result-card').scrollIntoViewIfNeeded();
      await snap(page, `cleanup-stale-${tag}`);
      await page.evaluate((r) => window.__fake.release('scan_cleanup', { value: r }), cleanupScan(true, { empty: true }));
      await page.getByTestId('stale-note').waitFor({ state: 'detached' });
      await page.getByTestId('all-clean').waitFor();
      await noProblems(problems);
      await page.close();
    }
  }
});

test('home: the verdict, the ring, the history line and the shortcuts', async () => {
  const { page, problems } = await open(scenario());
  assert.equal(await text(page, 'home-verdict'), 'C 盘空间偏紧');
  assert.match(await page.getByTestId('donut').innerText(), /C 盘剩余\s*30\.0 GB\s*共 256 GB · 已用 88%/);
  assert.match(await text(page, 'home-history'), /^上次清理：\d\d-\d\d \d\d:\d\d · 释放 1\.2 GB · 删除 1234 个文件（3 项被占用或受保护而跳过）$/);
  // Programs idle for 90 days or more; a missing idle time counts as 0.
  assert.equal(await text(page, 'home-software'), '✨\n软件取舍助手\n已识别 6 个软件，其中 3 个超过 3 个月没打开过。');
  assert.match(await text(page, 'home-safety'), /当前普通权限，系统级垃圾需以管理员身份运行才能清理/);
  assert.deepEqual(await calls(page, 'scan_software'), [{ token: null, force: false }]);
  await page.getByTestId('home-view').getByRole('button', { name: /空间分析/ }).click();
  assert.equal(await text(page, 'view-title'), '空间分析');
  await noProblems(problems);
  await page.close();
});

test('home: an unreadable drive is not healthy, the interrupted notice, and a failed program list', async () => {
  const { page } = await open(
    scenario({
      bootstrap: { volume: null },
      system_overview: { value: { ...overview, primary: null, lastCleanup: null, cleanupInterruptedAtMs: Date.now() - DAY } },
      scan_software: { error: { code: 'scan_failed', message: '读取被打断' } },
    }),
  );
  await page.getByText('暂时读不到软件列表，点进去可以再试一次。').waitFor();
  assert.equal(await text(page, 'home-verdict'), '暂时读不到 C 盘的空间');
  assert.equal(await text(page, 'home-verdict-detail'), '可以稍后回到首页再看一次。');
  assert.match(await page.getByTestId('donut').innerText(), /C 盘剩余\s*—\s*共 — · 已用 0\.0%/);
  assert.equal(await page.getByTestId('donut-arc').getAttribute('stroke'), '#94a3b8');
  const history = await text(page, 'home-history');
  assert.match(history, /^上次清理中途被打断了（\d\d-\d\d \d\d:\d\d），没来得及统计结果。/);
  assert.doesNotMatch(history, /还没有清理记录/);
  assert.match(await page.getByTestId('drive-card').innerText(), /未知/);

  // While a cleanup runs, the same mark means "running now": no notice, and no second run.
  await store(page, 'cleanup', (s) => (s.phase = 'running'));
  await page.getByTestId('home-interrupted').waitFor({ state: 'detached' });
  assert.equal(await page.getByRole('button', { name: '立即体检并清理' }).isDisabled(), true);
  await page.close();
});

test('home: "立即体检并清理" opens the cleanup view with the safe items ticked', async () => {
  const { page, problems } = await open(scenario({ scan_cleanup: { value: cleanupScan(false), delayMs: 150 } }));
  await page.getByRole('button', { name: '立即体检并清理' }).click();
  await page.getByTestId('cleanup-view').waitFor();
  assert.equal(await text(page, 'view-title'), 'C 盘清理');
  const toast = page.locator('[data-toast-kind="success"]');
  await toast.waitFor();
  const scan = cleanupScan(false);
  assert.equal(await toast.innerText(), `✅\n找到 ${formatBytes(scan.defaultBytes)} 可以安全清理\n已为你勾选 9 项，确认后点“清理选中项”\n×`);
  const ticked = await page.locator('[data-item] input[type="checkbox"]:checked').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
  assert.equal(ticked.length, 9);
  // Emptying the recycle bin cannot be undone: it is never ticked for the user.
  assert.ok(!ticked.includes('回收站') && ticked.includes('临时文件') && !ticked.includes('没下完的安装包'), ticked.join());
  // One scan: the view, mounted while the scan was under way, started none of its own.
  assert.equal((await calls(page, 'scan_cleanup')).length, 1);
  assert.equal(await text(page, 'cleanup-headline'), `发现 ${formatBytes(scan.totalBytes)} 可清理内容`);

  // Any item can be discussed: the dialog names it, explains it and opens the chat tab.
  await page.getByRole('button', { name: '就 回收站 问 AI' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  assert.match(await dialog.innerText(), /^回收站\n关于这一项，可以问 AI；能不能删仍以本机结论为准。[\s\S]*回收站里已经删除的文件，清空后无法恢复。/);
  assert.equal(await dialog.getByRole('tab', { name: 'AI 问答' }).getAttribute('aria-selected'), 'true');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await noProblems(problems);
  await page.close();
});

test('cleanup: a deep scan, "全选所有项", the rollback warning, a run with live progress and its result', async () => {
  const deep = cleanupScan(true, { admin: true });
  const { page, problems } = await open(
    scenario({
      bootstrap: { isAdmin: true },
      scan_cleanup: { byArg: 'deep', cases: { true: { value: deep } }, otherwise: { value: cleanupScan(false, { admin: true }) } },
    }),
    { view: 'cleanup' },
  );
  await page.getByTestId('deep-teaser').waitFor();
  await page.getByRole('button', { name: '做一次深度清理' }).click();
  await page.getByTestId('deep-section').waitFor();
  assert.match(await text(page, 'deep-rollback'), /没有办法再回退到上一个 Windows 版本/);
  // An empty deep item cannot be ticked.
  assert.equal(await page.locator('[data-item="deep.windows-logs"] input').isDisabled(), true);
  assert.match(await page.locator('[data-item="deep.windows-logs"]').innerText(), /没有找到/);
  const cut = await page.locator('[data-item="deep.electron-crash-dumps"]').innerText();
  assert.match(cut, /仅统计了一部分[\s\S]*上面的数字偏少/);
  assert.doesNotMatch(cut, /只数了一部分/);
  await page.getByRole('button', { name: '全选所有项' }).click();
  const selected = await store(page, 'cleanup', (s) => [...s.selected]);
  assert.equal(selected.length, deep.items.filter((i) => i.bytes > 0).length);
  await page.getByTestId('deep-section').scrollIntoViewIfNeeded();
  await snap(page, 'cleanup-deep-1440x920-light');

  // The confirmation dialog takes the keyboard, keeps Tab inside and gives focus back.
  const runButton = page.getByRole('button', { name: '清理选中项' });
  await runButton.focus();
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  assert.match(await text(page, 'confirm-rollback'), /你勾选了旧版 Windows 备份/);
  // The items lost for good repeat their warning, and only they.
  const permanent = await page.getByTestId('confirm-permanent').allInnerTexts();
  assert.equal(permanent.length, 2);
  assert.match(permanent[0], /^旧版 Windows 备份（Windows\.old）：.*永久删除/);
  assert.match(permanent[1], /^Docker 数据盘：.*永久丢失、无法恢复/);
  assert.match(await dialog.innerText(), new RegExp(`共 ${selected.length} 项`));
  for (let i = 0; i < 5; i += 1) {
    await page.keyboard.press('Tab');
    assert.equal(await dialog.evaluate((d) => d.contains(document.activeElement)), true, `Tab ${i}`);
  }
  await page.keyboard.press('Shift+Tab');
  assert.equal(await dialog.evaluate((d) => d.contains(document.activeElement)), true);
  await snap(page, 'cleanup-confirm-1440x920-light');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await runButton.evaluate((b) => b === document.activeElement), true);

  await runButton.click();
  await page.getByRole('button', { name: '确认清理' }).click();
  await page.getByTestId('running-card').waitFor();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual((await calls(page, 'run_cleanup'))[0], { token: null, selectedIds: selected, dryRun: false });
  const inOrder = deep.items.filter((i) => selected.includes(i.id)).map((i) => i.id);
  const bar = () => page.getByTestId('running-bar').evaluate((e) => e.style.width);
  assert.equal(await bar(), '0%');
  assert.equal(await text(page, 'running-line'), '正在清理：临时文件');
  // No scan and no second run while this one deletes.
  assert.equal(await page.getByRole('button', { name: '重新扫描' }).isDisabled(), true);
  assert.equal(await runButton.isDisabled(), true);
  await store(page, 'cleanup', (s) => s.startScan(false));
  assert.equal((await calls(page, 'scan_cleanup')).length, 2);

  let freed = 0;
  for (const [k, id] of inOrder.entries()) {
    freed += deep.items.find((i) => i.id === id).bytes;
    await page.evaluate(([id, freed]) => window.__fake.emit('cleanup://progress', { currentRuleId: id, freedBytes: freed, deletedFiles: 10 }), [id, freed]);
    await page.waitForFunction((w) => document.querySelector('[data-testid="running-bar"]').style.width === w, `${Math.round(((k + 1) / inOrder.length) * 100)}%`);
    if (id === 'deep.windows-upgrade-leftovers') {
      // Named after the one just finished: the next selected item.
      assert.equal(await text(page, 'running-line'), '正在清理：旧版 Windows 备份（Windows.old）');
      assert.match(await text(page, 'running-card'), /已删除 10 个文件。请不要关闭窗口。/);
      await snap(page, 'cleanup-running-1440x920-light');
    }
  }
  const failures = [
    { path: 'C:\\Users\\demo\\AppData\\Local\\Temp\\desktop.ini', code: 'critical_file' },
    { path: 'C:\\Windows\\Logs\\CBS\\CBS.log', code: 'odd_new_code' },
    { path: 'C:\\Users\\demo\\AppData\\Local\\Temp\\Photoshop Temp2841652011', code: 'in_use' },
  ];
  await page.evaluate((r) => window.__fake.release('run_cleanup', { value: r }), runReport(selected, { failures }));
  await page.getByTestId('result-card').waitFor();
  const result = await text(page, 'result-card');
  assert.match(result, /释放了 \d/);
  assert.match(result, / · 3 项被占用或受保护而跳过/);
  assert.match(await text(page, 'failures'), /系统关键文件\s*C:\\Users\\demo\\AppData\\Local\\Temp\\desktop\.ini\s*未知原因\s*C:\\Windows\\Logs\\CBS\\CBS\.log\s*正在被别的软件使用，先跳过/);
  // Something was left: the toast says so, in amber, never a plain success.
  assert.equal(await page.locator('[data-toast-kind="success"]').count(), 0);
  assert.match(
    await page.locator('[data-toast-kind="warning"]').innerText(),
    /释放 \d+(\.\d)? (B|KB|MB|GB)，1 项被占用跳过，2 项没能删除\s*共删除 \d+ 个文件/,
  );
  // The drive card is read again after the run (the home view read it once at start).
  await page.waitForFunction(() => window.__fake.calls.filter((c) => c.name === 'system_overview').length === 2);
  // The same kind of scan runs again by itself; the result stays above its figures.
  await page.getByTestId('stale-note').waitFor({ state: 'detached' });
  assert.deepEqual((await calls(page, 'scan_cleanup')).at(-1), { token: null, deep: true });
  await page.getByTestId('result-card').waitFor();
  assert.match(await text(page, 'failures'), /被占用的文件通常在关闭对应软件后就能清理/);
  await snap(page, 'cleanup-result-1440x920-light');
  await page.getByRole('button', { name: '收起' }).click();
  await page.getByText('点击上方“开始扫描”').waitFor();
  await noProblems(problems);
  await page.close();
});

test('cleanup: a deep scan without administrator rights names what it may not clean; a clean drive; a failed scan', async () => {
  const deep = cleanupScan(true, { empty: true });
  const withheld = deep.items.filter((i) => i.tier === 'deep' && i.requiresAdmin).map((i) => i.id);
  assert.ok(withheld.length > 0);
  const { page } = await open(
    scenario({
      scan_cleanup: {
        sequence: [
          { value: cleanupScan(false, { empty: true }) },
          { value: deep },
          { error: { code: 'scan_failed', message: '扫描任务没有完成' } },
        ],
      },
    }),
    { view: 'cleanup' },
  );
  await page.getByTestId('all-clean').waitFor();
  assert.equal(await page.getByTestId('selection-bar').count(), 0);
  assert.equal(await page.getByRole('button', { name: '清理选中项' }).isDisabled(), true);
  await page.getByRole('button', { name: '深度清理', exact: true }).click();
  const info = page.locator('[data-toast-kind="info"]');
  await info.waitFor();
  assert.match(await info.innerText(), new RegExp(`有 ${withheld.length} 项需要管理员才能清理`));
  await page.getByTestId('deep-section').waitFor();
  for (const id of deep.items.filter((i) => i.tier === 'deep').map((i) => i.id)) {
    const row = await page.locator(`[data-item="${id}"]`).innerText();
    assert.match(row, /没有找到/, id);
    assert.doesNotMatch(row, /需要管理员才能查看/, id);
    if (withheld.includes(id)) assert.match(row, /需要管理员（当前没有）[\s\S]*有目录没权限读/, id);
  }
  await page.getByRole('button', { name: '重新扫描' }).click();
  const error = page.locator('[data-toast-kind="error"]');
  await error.waitFor();
  assert.match(await error.innerText(), /扫描失败\s*扫描任务没有完成/);
  await page.getByRole('button', { name: '开始扫描' }).waitFor();
  await page.close();
});

test('disk usage: the treemap, the hover card beside the tile, drilling down and the breadcrumb', async () => {
  const { page, problems } = await open(scenario(), { view: 'disk-usage' });
  await page.getByTestId('treemap-tile').first().waitFor();
  assert.match(await text(page, 'disk-headline'), /^C:\\ 占 2\.3 GB$/);
  assert.equal(await text(page, 'disk-facts'), `C:\\ · ${diskRoot.totalFiles} 个文件 · 这次检查了 ${diskRoot.filesScanned} 个文件，用时 457 毫秒`);
  // Zero-byte entries have no tile; every tile is named by its name and size: by its label
  // where it shows one, else by its aria-label.
  const names = await page
    .getByTestId('treemap-tile')
    .evaluateAll((els) => els.map((e) => e.getAttribute('aria-label') ?? e.innerText.replace(/\s+/g, ' ').trim()));
  assert.equal(names.length, 10);
  assert.equal(names[0], 'Users 1.9 GB · 82%');
  assert.ok(names.every((n) => /\d(\.\d)? (B|KB|MB|GB)/.test(n)), names.join(' | '));
  assert.equal(await page.getByText('这个文件夹是空的').count(), 0);

  // Pointing at a tile shows its card beside it, which says a click goes in; the click on
  // the tile itself does.
  const users = page.locator('[data-testid="treemap-tile"][data-path="C:\\\\Users"]');
  await users.hover();
  const peek = page.getByTestId('folder-peek');
  await peek.waitFor();
  const share = Math.round((diskRoot.children[0].bytes / diskRoot.totalBytes) * 100);
  assert.match(await peek.innerText(), new RegExp(`Users[\\s\\S]*1\\.9 GB[\\s\\S]*${share}%[\\s\\S]*714 个文件[\\s\\S]*自己判断[\\s\\S]*点一下方块进去看里面`));
  assert.equal(await peek.getByRole('button').count(), 0, 'a card that follows the pointer has no button');
  await snap(page, 'disk-usage-peek-1440x920-light');
  await users.click();
  await page.getByText('Users 占').waitFor();
  assert.equal(await text(page, 'breadcrumb'), 'C:\\\n›\nUsers');

  // Down one more level through a folder row, back through the breadcrumb.
  await page.locator('[data-testid="folder-row"]', { hasText: 'demo' }).click();
  await page.getByText('demo 占').waitFor();
  // An empty folder reads 0 B, with neither a share nor a bar.
  const favorites = page.locator('[data-path$="\\\\Favorites"]').filter({ has: page.getByTestId('folder-row') });
  assert.match(await favorites.innerText(), /Favorites\s*0 B\s*0 个文件/);
  assert.doesNotMatch(await favorites.innerText(), /%/);
  assert.equal(await favorites.locator('[data-field="bar"]').count(), 0);
  assert.equal(await page.locator('[data-path$="\\\\Downloads"] [data-field="bar"]').count(), 1);
  // A file kept only in the cloud takes nothing here, and its row says where it is.
  assert.match(await text(page, 'file-list'), /旅行照片\.zip\s*在云端，未下载到本机\s*0 B/);
  // So does a folder kept in the cloud, which is not opened: measuring it would fetch it.
  const oneDrive = page.locator('[data-path$="\\\\OneDrive"]').filter({ has: page.getByTestId('folder-row') });
  assert.match(await oneDrive.innerText(), /OneDrive\s*在云端，未下载到本机\s*0 B/);
  assert.equal(await oneDrive.getByTestId('folder-row').isDisabled(), true);
  await oneDrive.scrollIntoViewIfNeeded();
  await snap(page, 'disk-usage-cloud-folder-1440x920-light');
  assert.equal(await page.getByRole('button', { name: '返回上一级' }).count(), 1);
  await page.getByTestId('breadcrumb').getByRole('button', { name: 'Users' }).click();
  await page.getByText('Users 占').waitFor();
  assert.equal(await text(page, 'breadcrumb'), 'C:\\\n›\nUsers');
  assert.deepEqual(
    (await calls(page, 'scan_disk_usage')).map((a) => a.path),
    [null, 'C:\\Users', 'C:\\Users\\demo', 'C:\\Users'],
  );
  await noProblems(problems);
  await page.close();
});

test('disk usage: after a click into a folder the hover card waits for the pointer and keeps off the headline, light and dark at both sizes', async () => {
  for (const theme of ['light', 'dark']) {
    for (const size of Object.values(SIZES)) {
      const { page, problems } = await open(scenario(), { size, theme, view: 'disk-usage' });
      const users = page.locator('[data-testid="treemap-tile"][data-path="C:\\\\Users"]');
      await users.waitFor();
      await users.scrollIntoViewIfNeeded();
      await users.hover();
      await page.getByTestId('folder-peek').waitFor();
      await users.click();
      await page.getByText('Users 占').waitFor();
      // The one tile of C:\Users lies under the pointer that has not moved: no card yet.
      await page.waitForTimeout(400);
      assert.equal(await page.getByTestId('folder-peek').count(), 0);
      const tile = await page.getByTestId('treemap-tile').first().boundingBox();
      await page.mouse.move(tile.x + tile.width / 2 + 40, tile.y + Math.min(tile.height / 2, 200) + 10, { steps: 4 });
      const card = page.getByTestId('folder-peek');
      await card.waitFor();
      assert.match(await card.innerText(), /^demo/);
      const [c, h] = [await card.boundingBox(), await page.getByTestId('disk-headline').boundingBox()];
      const overlap = c.x < h.x + h.width && c.x + c.width > h.x && c.y < h.y + h.height && c.y + c.height > h.y;
      assert.equal(overlap, false, `card ${JSON.stringify(c)} over headline ${JSON.stringify(h)}`);
      await snap(page, `disk-usage-peek-after-click-${size.width}x${size.height}-${theme}`);
      await noProblems(problems);
      await page.close();
    }
  }
});

test('disk usage: "详情" by keyboard, the hints, the folder chat dialog, and "停止" during a scan', async () => {
  const { page, problems } = await open(
    scenario({ scan_disk_usage: { sequence: [{ value: diskLocal }, { held: true }] } }),
    { view: 'disk-usage', clock: true },
  );
  await page.getByText('Local 占').waitFor();
  const temp = page.locator('[data-path$="\\\\Temp"]').filter({ has: page.getByTestId('folder-row') });
  assert.match(await temp.innerText(), /可以删\s*属于 系统与各软件的临时文件 · 临时文件/);
  const crash = page.locator('[data-path$="\\\\CrashDumps"]').filter({ has: page.getByTestId('folder-row') });
  // An owner the back end could not name is said in words.
  assert.match(await crash.innerText(), /可以删\s*没认出是哪个软件的 · 崩溃记录/);
  assert.doesNotMatch(await crash.innerText(), /属于/);
  await page.getByRole('button', { name: '查看 CrashDumps 的详情' }).click();
  const crashCard = page.getByTestId('folder-peek');
  await crashCard.waitFor();
  // The card's advice is the area the back end gave the folder, in its words.
  const crashArea = diskLocal.children.find((c) => c.name === 'CrashDumps').area;
  assert.match(await crashCard.innerText(), /没认出是哪个软件的[\s\S]*崩溃记录/);
  assert.ok((await crashCard.innerText()).includes(`${crashArea.label}\n${crashArea.text}`), await crashCard.innerText());
  // Crash records are not said to be rebuilt like a cache.
  assert.match(await crashCard.innerText(), /软件崩溃时写下的现场数据/);
  assert.doesNotMatch(await crashCard.innerText(), /重建|重新生成/);
  await page.keyboard.press('Escape');
  await crashCard.waitFor({ state: 'detached' });

  const details = page.getByRole('button', { name: '查看 Docker 的详情' });
  await details.focus();
  await page.keyboard.press('Enter');
  const peek = page.getByTestId('folder-peek');
  await peek.waitFor();
  // The card opened on purpose takes the keyboard and stays while the pointer moves away.
  assert.equal(await peek.evaluate((p) => p.contains(document.activeElement)), true);
  await page.mouse.move(5, 5);
  await page.clock.runFor(1000);
  assert.equal(await peek.count(), 1);
  assert.match(await peek.innerText(), /属于 Docker Desktop[\s\S]*虚拟磁盘/);
  await page.keyboard.press('Escape');
  await peek.waitFor({ state: 'detached' });
  assert.equal(await details.evaluate((b) => b === document.activeElement), true);

  await page.getByRole('button', { name: '就 npm-cache 问 AI' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  assert.match(await dialog.innerText(), /npm-cache[\s\S]*问 AI 了解它是什么、能不能删。[\s\S]*C:\\Users\\demo\\AppData\\Local\\npm-cache\s*可以删 · /);
  // The dialog shows the back end's area, and its label goes with the chat as the one on screen.
  const npmArea = diskLocal.children.find((c) => c.name === 'npm-cache').area;
  assert.ok((await dialog.innerText()).includes(`${npmArea.label} · ${npmArea.text}`), await dialog.innerText());
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === 'chat_open'));
  assert.deepEqual((await calls(page, 'chat_open')).map((a) => a.adviceLabel), [npmArea.label]);
  // The analysis panel, on its chat tab, about this folder, under the dialog's one header.
  assert.equal(await dialog.getByRole('tab', { name: 'AI 问答' }).getAttribute('aria-selected'), 'true');
  assert.equal(await dialog.getByTestId('panel-title').count(), 0);
  assert.equal(await dialog.getByRole('button', { name: /关闭/ }).count(), 1);
  await snap(page, 'disk-usage-ai-1440x920-light');
  await dialog.getByRole('button', { name: '关闭' }).click();
  await dialog.waitFor({ state: 'detached' });

  await page.getByRole('button', { name: '重新分析' }).click();
  await page.getByTestId('disk-progress').waitFor();
  await page.evaluate(() =>
    window.__fake.emit('disk-usage://progress', {
      scanId: 2,
      currentPath: 'C:\\Users\\demo\\AppData\\Local\\Google',
      filesScanned: 12345,
      bytesScanned: 35282905,
      dirsScanned: 0,
      elapsedMs: 1500,
    }),
  );
  await page.getByText('1.2 万').waitFor();
  assert.match(await text(page, 'disk-progress'), /C:\\Users\\demo\\AppData\\Local\\Google[\s\S]*1\.2 万[\s\S]*33\.6 MB[\s\S]*1\.5 秒/);
  assert.equal(await page.getByTestId('folder-row').first().isDisabled(), true);
  await snap(page, 'disk-usage-scanning-1440x920-light');
  await page.getByRole('button', { name: '停止' }).click();
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === 'cancel_disk_usage'));
  await page.evaluate((r) => window.__fake.release('scan_disk_usage', { value: r }), { ...diskLocal, cancelled: true });
  await page.getByTestId('disk-cancelled').waitFor();
  // No shares after a stop: neither on the rows nor on the tiles.
  assert.doesNotMatch(await page.getByTestId('folder-list').innerText(), /%/);
  assert.doesNotMatch(await page.getByTestId('treemap').innerText(), /%/);
  await noProblems(problems);
  await page.close();
});
