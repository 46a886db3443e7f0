// The duplicates view in Chromium against the scripted host: the kept copy of every group,
// the surplus copies ticked and recycled, folding, 500 groups, and the screenshots.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { busyThenEmpty, gate, navigate, openScripted, settled, shootAll } from './scripted.js';
import { scriptedSite } from './scripted-site.js';
import { duplicatesReport, manyGroups, plantedGroups, withoutCopies } from './fixtures.js';

const MB = 1024 * 1024;
const suite = scriptedSite();

function machineOf(groups) {
  let left = groups;
  return {
    scan_duplicates: () => duplicatesReport(1, MB, left),
    filter_duplicates: (a) => duplicatesReport(a.scanId, Math.max(a.minimumBytes, MB), left),
    delete_duplicates: (a) => {
      left = withoutCopies(left, a.paths);
      return {
        ok: true,
        results: a.paths.map((p) => ({ path: p, ok: true, outcome: 'recycled' })),
        rescan: duplicatesReport(a.scanId, MB, left),
      };
    },
  };
}

const group = (page, title) => page.locator('[data-group]', { hasText: title });
const noProblems = async (problems) => assert.deepEqual(await problems.read(), { violations: [], errors: [] });

test('kept copies are marked and never ticked; surplus copies of a group go to the recycle bin', async () => {
  const { page, problems, calls } = await openScripted(suite, { handlers: machineOf(plantedGroups) });
  await navigate(page, 'duplicates');
  await page.locator('[data-group]').first().waitFor();
  assert.equal((await page.getByTestId('headline').innerText()).replace(/\s+/g, ' '), '有 4 组重复，可以省出 19.0 MB，一键能给 C 盘腾出 6.0 MB（清空回收站后）');
  assert.deepEqual((await calls('scan_duplicates')).map((c) => c.args), [{ token: null, minimumBytes: null }]);

  const report = group(page, '年度报告.pdf');
  const kept = report.locator('[data-keep="true"]');
  assert.match(await kept.innerText(), /年度报告\.pdf[\s\S]*保留这一份[\s\S]*C:\\Users\\demo\\Documents/);
  assert.equal(await kept.getByRole('checkbox').count(), 0, 'the kept copy has no box');
  assert.equal(await report.getByRole('checkbox').count(), 2);
  assert.match(await group(page, 'IMG_0001').innerText(), /只是文件名不一样：IMG_0001 \(1\)\.jpg、IMG_0001\.jpg、西湖\.jpg/);

  // The press ticks every surplus copy on drive C and no kept one; the copies on D keep
  // their own boxes and say why.
  await page.getByRole('checkbox', { name: '选中所有多余的副本' }).click();
  assert.equal(await page.getByTestId('selection-summary').innerText(), '已选 3 个 · 6.0 MB');
  assert.match(await report.locator('li', { hasText: 'D:\\备份\\文档' }).innerText(), /D 盘[\s\S]*它放在所有账户都能改的文件夹里，别人可能也在用，所以一键选择不会选它。/);
  assert.match(await page.getByTestId('other-drive-note').innerText(), /另有 3 份共 13\.0 MB\s*在其他盘上，删了也不会给 C 盘腾出空间/);
  assert.equal(await page.getByRole('checkbox', { name: '取消全选' }).getAttribute('aria-checked'), 'true');
  assert.equal(await page.locator('[data-keep="true"] [role="checkbox"]').count(), 0);
  await page.getByRole('checkbox', { name: '取消全选' }).click();
  assert.equal(await page.getByTestId('selection-summary').innerText(), '已选 0 个 · 0 B');

  // Folding a group hides its rows and keeps what is ticked in it.
  await report.getByRole('checkbox', { name: /^选择 年度报告\.pdf（C:\\Users\\demo\\Desktop）$/ }).click();
  await report.getByRole('checkbox', { name: /^选择 年度报告\.pdf（D:\\备份\\文档）$/ }).click();
  await report.getByRole('button', { name: /年度报告\.pdf/ }).click();
  assert.equal(await report.getByRole('checkbox').count(), 0);
  assert.equal(await report.getByRole('button').getAttribute('aria-expanded'), 'false');
  assert.equal(await page.getByTestId('selection-summary').innerText(), '已选 2 个 · 6.0 MB');

  await page.getByTestId('delete-selected').click();
  const dialog = page.getByRole('dialog', { name: '确认删除这些重复文件' });
  await dialog.waitFor();
  assert.match(await dialog.innerText(), /共 6\.0 MB。每组都会留下一份，不会把某组删光/);
  // The space comes back on C only once the bin is emptied, as the large files say too.
  assert.match(await dialog.innerText(), /C 盘上的要等清空回收站后才会腾出来/);
  assert.match(
    await dialog.getByTestId('confirm-list').innerText(),
    /留下\s*C:\\Users\\demo\\Documents\\年度报告\.pdf\s*C:\\Users\\demo\\Desktop\\年度报告\.pdf\s*D:\\备份\\文档\\年度报告\.pdf/,
  );
  assert.match(await dialog.getByTestId('confirm-other-drive').innerText(), /其中 1 个在其他盘上，删了不会给 C 盘腾出空间/);
  await dialog.getByRole('button', { name: '移到回收站' }).click();
  await page.locator('[data-toast-kind="success"]', { hasText: '已移到回收站 2 个重复文件' }).waitFor();
  assert.deepEqual((await calls('delete_duplicates'))[0].args.paths, [
    'C:\\Users\\demo\\Desktop\\年度报告.pdf',
    'D:\\备份\\文档\\年度报告.pdf',
  ]);
  assert.equal(await group(page, '年度报告.pdf').count(), 0, 'a group left with one copy is gone');
  assert.equal((await page.getByTestId('headline').innerText()).replace(/\s+/g, ' '), '有 3 组重复，可以省出 13.0 MB，一键能给 C 盘腾出 3.0 MB（清空回收站后）');
  assert.equal(await page.getByTestId('failed-deletes').count(), 0);

  // A floor above every group: the empty state names the floor.
  await page.getByRole('button', { name: '1 GB', exact: true }).click();
  await page.getByTestId('empty-state').waitFor();
  assert.match(await page.getByTestId('empty-state').innerText(), /没有发现内容完全相同的文件[\s\S]*没有找到大于 1\.0 GB 的重复文件/);
  await noProblems(problems);
  await page.close();
});

test('a delete that recycles some copies and fails others says both, and each failed copy says why on its row', async () => {
  let left = plantedGroups;
  const handlers = {
    scan_duplicates: () => duplicatesReport(1, MB, left),
    delete_duplicates: (a) => {
      const [first, ...rest] = a.paths;
      left = withoutCopies(left, rest);
      return {
        ok: true,
        results: [{ path: first, ok: false, outcome: 'shell_32' }, ...rest.map((p) => ({ path: p, ok: true, outcome: 'recycled' }))],
        rescan: duplicatesReport(a.scanId, MB, left),
      };
    },
  };
  const { page, problems } = await openScripted(suite, { handlers });
  await navigate(page, 'duplicates');
  await page.locator('[data-group]').first().waitFor();
  await page.getByRole('checkbox', { name: '选中所有多余的副本' }).click();
  await page.getByTestId('delete-selected').click();
  const dialog = page.getByRole('dialog', { name: '确认删除这些重复文件' });
  await dialog.getByRole('button', { name: '移到回收站' }).click();
  await page.locator('[data-toast-kind="warning"]', { hasText: '已移到回收站 2 个，1 个没删成：文件正被别的程序占用' }).waitFor();
  const failedRow = group(page, '年度报告.pdf').locator('li', { hasText: 'C:\\Users\\demo\\Desktop' });
  assert.match(await failedRow.innerText(), /这一份没删成：文件正被别的程序占用/);
  // The list of what failed stands above the groups, where the selection bar is.
  const failed = page.getByTestId('failed-deletes');
  assert.match(await failed.innerText(), /文件正被别的程序占用/);
  assert.doesNotMatch(await failed.innerText(), /错误码/);
  const [failedTop, groupsTop] = await Promise.all([
    failed.evaluate((e) => e.getBoundingClientRect().top),
    page.getByTestId('duplicate-groups').evaluate((e) => e.getBoundingClientRect().top),
  ]);
  assert.ok(failedTop < groupsTop);
  await noProblems(problems);
  await page.close();
});

test('500 groups: only the cards near the view are drawn, and the list scrolls to its end', async () => {
  const { page, problems } = await openScripted(suite, { handlers: machineOf(manyGroups(500)) });
  await navigate(page, 'duplicates');
  await page.locator('[data-group]').first().waitFor();
  const drawn = () => page.locator('[data-group]').count();
  assert.ok((await drawn()) < 40, `drew ${await drawn()} groups`);
  await page.getByRole('checkbox', { name: '选中所有多余的副本' }).click();
  // The press takes the 167 surplus copies on C; the 500 on D keep their own boxes.
  assert.match(await page.getByTestId('selection-summary').innerText(), /^已选 167 个/);
  for (let i = 0; i < 6; i += 1) {
    await page.getByTestId('content').evaluate((m) => m.scrollTo(0, m.scrollHeight));
    await settled(page);
  }
  const last = group(page, '照片-499.jpg');
  await last.waitFor();
  assert.ok(await last.isVisible());
  assert.ok((await drawn()) < 40);
  await noProblems(problems);
  await page.close();
});

test('screenshots of the duplicates view in light and dark at both sizes', async () => {
  const { page, problems } = await openScripted(suite, { handlers: machineOf(plantedGroups) });
  await navigate(page, 'duplicates');
  await page.locator('[data-group]').first().waitFor();
  await group(page, '年度报告.pdf').getByRole('checkbox').first().click();
  await page.getByTestId('content').evaluate((m) => m.scrollTo(0, 0));
  await shootAll(page, 'duplicates');
  await noProblems(problems);
  await page.close();
});

test('placeholder cards while the comparison runs, then the empty card of a drive without duplicates', async () => {
  const held = gate();
  const handlers = {
    scan_duplicates: async () => {
      await held.promise;
      return duplicatesReport(1, MB, []);
    },
  };
  const { page, problems } = await openScripted(suite, { handlers });
  await busyThenEmpty(page, {
    view: 'duplicates',
    name: 'duplicates',
    release: held.release,
    empty: /没有发现内容完全相同的文件[\s\S]*没有找到大于 1\.0 MB 的重复文件/,
  });
  await noProblems(problems);
  await page.close();
});
