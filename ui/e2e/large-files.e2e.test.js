// The large-files view in Chromium against the scripted host: the list and its advice, the
// threshold without a rescan, the delete with its dialog and its outcomes, a list of 2,000
// files, and the screenshots.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { shoot } from './browser.js';
import { busyThenEmpty, gate, navigate, openScripted, settled, shootAll } from './scripted.js';
import { scriptedSite } from './scripted-site.js';
import { largeFilesReport, manyLargeFiles, plantedLargeFiles } from './fixtures.js';

const MB = 1024 * 1024;
const suite = scriptedSite();

// A scripted back end over one list of files: filter re-slices it, delete takes files out.
function machineOf(files, { deleteReply } = {}) {
  let left = files.slice();
  return {
    scan_large_files: (a) => largeFilesReport(1, a.minimumBytes ?? 50 * MB, left),
    filter_large_files: (a) => largeFilesReport(a.scanId, a.minimumBytes, left),
    delete_large_files: async (a) => {
      if (deleteReply) return deleteReply(a);
      left = left.filter((f) => !a.paths.includes(f.path));
      return { ok: true, results: a.paths.map((p) => ({ path: p, ok: true, outcome: 'recycled' })), rescan: largeFilesReport(a.scanId, 50 * MB, left) };
    },
  };
}

const rowNames = (page) => page.locator('[data-row="file"] [data-field="name"]').allInnerTexts();
const noProblems = async (problems) => assert.deepEqual(await problems.read(), { violations: [], errors: [] });

test('the list with its advice, a threshold without a rescan, and a delete with one file refused', async () => {
  let hold = null;
  const handlers = machineOf(plantedLargeFiles, {
    deleteReply: async (a) => {
      await hold?.promise;
      return {
        ok: true,
        results: [
          { path: a.paths[0], ok: true, outcome: 'recycled' },
          { path: a.paths[1], ok: false, outcome: 'shell_32' },
        ],
        rescan: largeFilesReport(a.scanId, 50 * MB, plantedLargeFiles.filter((f) => f.path !== a.paths[0])),
      };
    },
  });
  const { page, problems, calls } = await openScripted(suite, { handlers });
  await navigate(page, 'large-files');
  const headline = page.getByTestId('headline');
  await page.getByTestId('large-files-list').waitFor();
  assert.equal((await headline.innerText()).replace(/\s+/g, ' '), '找到 6 个大于 100 MB 的文件，共 2.6 GB');
  assert.deepEqual((await calls('scan_large_files')).map((c) => c.args), [{ token: null, minimumBytes: 100 * MB, roots: null }]);
  assert.deepEqual((await rowNames(page)).slice(0, 3), ['Windows 7.vmdk', 'Win11_23H2_Chinese_Simplified_x64.iso', '家庭聚会 2024.mp4']);
  const vhdx = page.locator('[data-row="file"]', { hasText: 'ubuntu-24.04' });
  assert.match(await vhdx.innerText(), /确认后删[\s\S]*虚拟机的磁盘[\s\S]*这个文件被压缩过，实际只占 256 MB/);
  assert.match(await page.locator('[data-row="file"]', { hasText: '家庭聚会' }).innerText(), /需要你自己确认[\s\S]*影音文件/);

  // 50 MB lists the smaller files from the same scan.
  await page.getByRole('button', { name: '50 MB', exact: true }).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-row="file"]').length === 8);
  assert.equal((await calls('scan_large_files')).length, 1);
  assert.deepEqual((await calls('filter_large_files')).map((c) => c.args), [{ token: null, scanId: 1, minimumBytes: 50 * MB }]);
  assert.equal(await page.getByRole('button', { name: '50 MB', exact: true }).getAttribute('aria-pressed'), 'true');
  // The headline names the floor as its button does.
  assert.match((await headline.innerText()).replace(/\s+/g, ' '), /^找到 8 个大于 50 MB 的文件，共 /);

  // Two ticked: the bar counts them, the dialog lists them.
  await page.getByRole('checkbox', { name: '选择 WeChatSetup.exe' }).click();
  await page.getByRole('checkbox', { name: '选择 GameInstaller_v3.2.exe' }).click();
  assert.equal(await page.getByTestId('selection-summary').innerText(), '已选 2 个 · 360 MB');
  assert.equal(await page.getByRole('checkbox', { name: '全选' }).getAttribute('aria-checked'), 'mixed');
  await page.getByTestId('delete-selected').click();
  const dialog = page.getByRole('dialog', { name: '确认移到回收站' });
  await dialog.waitFor();
  assert.match(await dialog.innerText(), /共 360 MB。回收站清空之后就真的没了。放进回收站的文件还占着原来的磁盘空间，C 盘上的要等清空回收站后才会腾出来。/);
  assert.match(await dialog.getByTestId('confirm-list').innerText(), /GameInstaller_v3\.2\.exe[\s\S]*WeChatSetup\.exe/);
  // Focus is inside and Tab stays inside.
  for (let i = 0; i < 6; i += 1) {
    await page.keyboard.press('Tab');
    assert.equal(await dialog.evaluate((d) => d.contains(document.activeElement)), true);
  }
  await page.getByRole('button', { name: '再想想' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await page.getByTestId('delete-selected').evaluate((b) => b === document.activeElement), true, 'focus comes back');

  hold = gate();
  await page.getByTestId('delete-selected').click();
  await dialog.getByRole('button', { name: '移到回收站' }).click();
  // While the call lasts the button is busy and a press sends nothing.
  const button = page.getByTestId('delete-selected');
  assert.equal(await button.isDisabled(), true);
  await button.click({ force: true });
  hold.release();
  await page.getByTestId('failed-deletes').waitFor();
  assert.equal((await calls('delete_large_files')).length, 1);
  assert.deepEqual((await calls('delete_large_files'))[0].args.paths, [plantedLargeFiles[7].path, plantedLargeFiles[3].path]);
  assert.match(
    await page.getByTestId('failed-deletes').innerText(),
    /GameInstaller_v3\.2\.exe[\s\S]*文件正被别的程序占用[\s\S]*关掉相关软件后再试一次/,
  );
  // One went and one did not: the toast says both, and why in words.
  const toast = page.locator('[data-toast-kind="warning"]', { hasText: '已移到回收站 1 个，1 个没删成：文件正被别的程序占用' });
  await toast.waitFor();
  assert.match(await toast.innerText(), /C 盘上的要等清空回收站后才会腾出来/);
  assert.equal(await page.getByTestId('selection-summary').innerText(), '已选 0 个 · 0 B');
  await noProblems(problems);
  await page.close();
});

test('a failed delete shows only its error line; the last delete outcome is gone', async () => {
  let answer = 'partial';
  const handlers = machineOf(plantedLargeFiles, {
    deleteReply: async (a) => {
      if (answer === 'expired') throw { code: 'scan_expired', message: '这次扫描已经过期，请重新扫描。' };
      return { ok: false, code: 'nothing_deleted', results: a.paths.map((p) => ({ path: p, ok: false, outcome: 'cancelled' })), rescan: largeFilesReport(a.scanId, 50 * MB, plantedLargeFiles) };
    },
  });
  const { page, problems } = await openScripted(suite, { handlers });
  await navigate(page, 'large-files');
  await page.getByRole('checkbox', { name: '选择 毕业典礼.mov' }).click();
  await page.getByTestId('delete-selected').click();
  await page.getByRole('dialog').getByRole('button', { name: '移到回收站' }).click();
  await page.locator('[data-toast-kind="error"]', { hasText: '没有文件被删除' }).waitFor();
  assert.match(await page.getByTestId('failed-deletes').innerText(), /你取消了系统确认/);

  answer = 'expired';
  await page.evaluate(() => document.querySelectorAll('[data-toast-kind] button').forEach((b) => b.click()));
  await page.getByRole('checkbox', { name: '选择 毕业典礼.mov' }).click();
  await page.getByTestId('delete-selected').click();
  await page.getByRole('dialog').getByRole('button', { name: '移到回收站' }).click();
  await page.getByTestId('error-line').waitFor();
  assert.equal(await page.getByTestId('error-line').innerText(), '这次扫描已经过期，请重新扫描。');
  assert.equal(await page.getByTestId('failed-deletes').count(), 0);
  assert.equal(await page.locator('[data-toast-kind]').count(), 0);
  assert.equal(await page.getByTestId('selection-summary').innerText(), '已选 1 个 · 180 MB', 'the selection stays');
  await noProblems(problems);
  await page.close();
});

test('a floor of 1 GB is named "1 GB"; two files of one name have controls of distinct names', async () => {
  const twin = (folder) => ({ ...plantedLargeFiles[7], path: `${folder}\\WeChatSetup.exe`, parentPath: folder });
  const files = [...plantedLargeFiles, twin('D:\\备份\\安装包')];
  const { page, problems } = await openScripted(suite, { handlers: machineOf(files) });
  await navigate(page, 'large-files');
  await page.getByTestId('large-files-list').waitFor();
  await page.getByRole('button', { name: '50 MB', exact: true }).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-row="file"]').length === 9);
  const labels = await page.locator('[data-row="file"]').evaluateAll((rows) =>
    rows.flatMap((r) => [...r.querySelectorAll('[role="checkbox"], button')].map((c) => c.getAttribute('aria-label'))),
  );
  assert.deepEqual(labels.filter((l, i) => labels.indexOf(l) !== i), [], 'no two controls share a name');
  assert.ok(labels.includes('选择 WeChatSetup.exe（C:\\Users\\demo\\Downloads）'), labels.join(' | '));
  assert.ok(labels.includes('就 WeChatSetup.exe（D:\\备份\\安装包） 问 AI'), labels.join(' | '));
  assert.ok(labels.includes('选择 毕业典礼.mov'), 'a name no other file has stays as it is');

  await page.getByRole('button', { name: '1 GB', exact: true }).click();
  await page.getByText('在这个范围内没有大于 1 GB 的文件').waitFor();
  await noProblems(problems);
  await page.close();
});

test('2,000 files: only the rows near the view are drawn, and the list scrolls to its end', async () => {
  const files = manyLargeFiles(2000);
  const { page, problems } = await openScripted(suite, { handlers: machineOf(files) });
  await navigate(page, 'large-files');
  await page.getByTestId('large-files-list').waitFor();
  const drawn = () => page.locator('[data-row="file"]').count();
  assert.ok((await drawn()) < 60, `drew ${await drawn()} rows`);
  await page.getByRole('checkbox', { name: '全选' }).click();
  assert.equal(await page.getByTestId('selection-summary').innerText(), '已选 2000 个 · 5.7 TB');
  for (let i = 0; i < 5; i += 1) {
    await page.getByTestId('content').evaluate((m) => m.scrollTo(0, m.scrollHeight));
    await settled(page);
  }
  const last = page.getByRole('checkbox', { name: '选择 clip-1999.mp4' });
  await last.waitFor();
  assert.equal(await last.getAttribute('aria-checked'), 'true');
  assert.ok(await last.isVisible());
  assert.ok((await drawn()) < 60);
  await page.getByTestId('delete-selected').click();
  const dialogRows = await page.getByTestId('confirm-list').locator('[data-index]').count();
  assert.ok(dialogRows > 0 && dialogRows < 60, `the dialog drew ${dialogRows} rows`);
  await noProblems(problems);
  await page.close();
});

// What the header says of the scan: the drives it covered, and why a list is incomplete.
test('the header names the drives walked and tells a list cut at 2000 from one cut by time', async () => {
  const cases = [
    { name: 'cut at 2000', files: manyLargeFiles(2815), extra: { truncated: true, stoppedEarly: false }, cap: true, time: false },
    { name: 'cut by time', files: plantedLargeFiles, extra: { truncated: true, stoppedEarly: true }, cap: false, time: true },
    { name: 'both', files: manyLargeFiles(2815), extra: { truncated: true, stoppedEarly: true }, cap: true, time: true },
    { name: 'complete', files: plantedLargeFiles, extra: {}, cap: false, time: false },
  ];
  for (const c of cases) {
    const handlers = { scan_large_files: (a) => largeFilesReport(1, a.minimumBytes ?? 50 * MB, c.files, c.extra) };
    const { page, problems } = await openScripted(suite, { handlers });
    await navigate(page, 'large-files');
    await page.getByTestId('large-files-list').waitFor();
    const text = await page.getByTestId('large-files-view').innerText();
    assert.match(text, /看了 C 盘和 D 盘，包括这台电脑上的其他用户文件夹/, c.name);
    assert.equal(/只列出最大的 2000 个/.test(text), c.cap, c.name);
    assert.equal(/扫描时间用完了/.test(text), c.time, c.name);
    await noProblems(problems);
    await page.close();
  }
});

test('the AI dialog of a file hosts the analysis panel on its chat tab, about that file', async () => {
  const handlers = {
    ...machineOf(plantedLargeFiles),
    chat_open: (a) => ({ id: 'c1', appId: 'file:x', appName: a.subjectId, createdAtMs: 1, updatedAtMs: 1, messages: [] }),
  };
  const { page, problems, calls } = await openScripted(suite, { handlers });
  await navigate(page, 'large-files');
  const ask = page.getByRole('button', { name: '就 家庭聚会 2024.mp4 问 AI' });
  await ask.click();
  const dialog = page.getByRole('dialog', { name: '家庭聚会 2024.mp4' });
  await dialog.waitFor();
  const text = await dialog.innerText();
  assert.match(text, /问 AI 了解这个文件是什么；删不删仍由你自己决定。/);
  assert.match(text, /C:\\Users\\demo\\Videos\\家庭聚会 2024\.mp4\s+420 MB · 需要你自己确认 · 这是影音文件/);
  const panel = dialog.getByTestId('analysis-panel');
  assert.equal(await panel.locator('[role="tab"][aria-selected="true"]').innerText(), 'AI 问答');
  await panel.getByText('关于「家庭聚会 2024.mp4」有什么想知道的？').waitFor();
  // The badge on screen goes with the open, so that the conclusion it brings is that one.
  assert.deepEqual((await calls('chat_open')).map((c) => c.args), [
    { token: null, subjectKind: 'file', subjectId: plantedLargeFiles[2].path, adviceLabel: '需要你自己确认' },
  ]);
  await settled(page);
  await shoot(page, 'large-files-ai-dialog-1440x920-light');
  // One header, the dialog's, with the one close.
  assert.equal(await panel.getByTestId('panel-title').count(), 0);
  assert.equal(await dialog.getByRole('button', { name: /关闭/ }).count(), 1);
  await dialog.getByRole('button', { name: '关闭' }).click();
  await dialog.waitFor({ state: 'detached' });
  await noProblems(problems);
  await page.close();
});

test('screenshots of the large-files view in light and dark at both sizes', async () => {
  const { page, problems } = await openScripted(suite, { handlers: machineOf(plantedLargeFiles) });
  await navigate(page, 'large-files');
  await page.getByTestId('large-files-list').waitFor();
  await page.getByRole('checkbox', { name: '选择 GameInstaller_v3.2.exe' }).click();
  await page.getByTestId('content').evaluate((m) => m.scrollTo(0, 0));
  await shootAll(page, 'large-files');
  await noProblems(problems);
  await page.close();
});

test('placeholder rows while the scan runs, then the empty card of a drive without large files', async () => {
  const held = gate();
  const handlers = {
    scan_large_files: async (a) => {
      await held.promise;
      return largeFilesReport(1, a.minimumBytes, []);
    },
  };
  const { page, problems } = await openScripted(suite, { handlers });
  await busyThenEmpty(page, { view: 'large-files', name: 'large-files', release: held.release, empty: /没有大于 100 MB 的文件/ });
  await noProblems(problems);
  await page.close();
});
