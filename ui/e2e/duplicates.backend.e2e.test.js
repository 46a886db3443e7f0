// End to end on a fresh demo machine through the loopback bridge: the one press that ticks
// every surplus copy of the duplicate groups, and what it leaves to the programs. The
// machine's profile holds copies that programs use (the browsers' bookmarks and history,
// a program's launcher) and Windows.old holds a copy of Windows' own file, each of the same
// content as copies elsewhere: the press and the recycle bin leave them where they are.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { backendSuite, recycleBin } from './backend.js';
import { scrollTo, settled, shootAll } from './scripted.js';

const suite = backendSuite();

const programFiles = [
  'C:\\Users\\demo\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles\\k3m9x2.default-release\\places.sqlite',
  'C:\\Users\\demo\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles\\a1b2c3.dev-edition-default\\places.sqlite',
  'C:\\Users\\demo\\AppData\\Local\\Kingsoft\\WPS Office\\ksolaunch.exe',
  'C:\\Windows.old\\Windows\\explorer.exe',
];
// Surplus copies of the user's own files, which the press takes.
const userCopies = [
  'C:\\Users\\demo\\Desktop\\年度报告.pdf',
  'D:\\备份\\文档\\年度报告.pdf',
  'C:\\Users\\demo\\Downloads\\IMG_0001 (1).jpg',
  'D:\\备份\\照片\\西湖.jpg',
  'D:\\备份\\课程录像.mp4',
];
const REASON = '这是程序自己的文件，删了程序可能打不开';

test('duplicates: the one press ticks no program file, and the recycle bin gets only what it ticked', async () => {
  const { page, problems } = await suite.backend.open(suite.browser);
  const m = suite.backend.machine;
  const before = recycleBin(m);
  await page.locator('nav button[data-view="duplicates"]').click();
  await page.locator('[data-group]').first().waitFor();
  const headline = (await page.getByTestId('headline').innerText()).replace(/\s+/g, ' ');
  const promised = /^有 \d+ 组重复，可以省出 (\S+ \S+)，其中 C 盘 (\S+ \S+)$/.exec(headline);
  assert.ok(promised, headline);
  assert.match(await page.getByTestId('program-copies-note').innerText(), /另有 \d+ 份共 \S+ \S+\s*在程序或系统的文件夹里/);

  await page.getByRole('checkbox', { name: '选中所有多余的副本' }).click();
  const summary = /^已选 (\d+) 个 · (\S+ \S+)$/.exec(await page.getByTestId('selection-summary').innerText());
  assert.ok(summary);
  assert.equal(summary[2], promised[1], 'the press ticks what the headline says it frees');
  await settled(page);
  await shootAll(page, 'duplicates-headline-demo-machine');

  // The group of the bookmarks and history: kept is the oldest copy (a program's database
  // too); the two profiles' copies and Windows.old's file keep their own unticked boxes
  // and say why.
  const places = page.locator('[data-group]', { hasText: 'places.sqlite' });
  await scrollTo(page, places);
  assert.match(await places.innerText(), /这些内容在 4 个位置各存了一份/);
  for (const profile of ['k3m9x2.default-release', 'a1b2c3.dev-edition-default']) {
    const row = places.locator('li', { hasText: profile });
    assert.equal(await row.getByRole('checkbox').getAttribute('aria-checked'), 'false', profile);
    assert.match(await row.innerText(), new RegExp(`程序文件[\\s\\S]*${REASON}`), profile);
  }
  const explorer = places.locator('li', { hasText: 'explorer.exe' });
  assert.equal(await explorer.getByRole('checkbox').getAttribute('aria-checked'), 'false');
  assert.match(await explorer.innerText(), new RegExp(REASON));
  await settled(page);
  await shootAll(page, 'duplicates-program-files-demo-machine');

  const launcher = page.locator('[data-group] li', { hasText: 'ksolaunch.exe' });
  await scrollTo(page, launcher);
  assert.equal(await launcher.getByRole('checkbox').getAttribute('aria-checked'), 'false');
  assert.match(await launcher.innerText(), new RegExp(REASON));

  await page.getByTestId('delete-selected').click();
  const dialog = page.getByRole('dialog');
  assert.match(await dialog.innerText(), /每组都会留下最旧的那一份，不会把某组删光/);
  assert.equal(await dialog.getByTestId('confirm-program-files').count(), 0, 'no program file is among those ticked');
  await dialog.getByRole('button', { name: '移到回收站' }).click();
  await page.locator('[data-toast-kind="success"]', { hasText: `已移到回收站 ${summary[1]} 个重复文件` }).waitFor();

  const added = recycleBin(m).filter((p) => !before.includes(p));
  assert.equal(added.length, Number(summary[1]));
  for (const p of programFiles) {
    assert.equal(existsSync(suite.backend.onDisk(p)), true, `${p} stays`);
    assert.equal(added.includes(suite.backend.onDisk(p)), false, p);
  }
  for (const p of userCopies) assert.ok(added.includes(suite.backend.onDisk(p)), `${p} went to the recycle bin`);
  const appData = suite.backend.onDisk('C:\\Users\\demo\\AppData');
  const windowsOld = suite.backend.onDisk('C:\\Windows.old');
  for (const p of added) assert.ok(!p.startsWith(`${appData}/`) && !p.startsWith(`${windowsOld}/`), p);

  // A program's copy ticked by its own box: the dialog says what that may break. The list
  // is drawn near the view only and the delete left it scrolled down: start from the top.
  await page.getByTestId('content').evaluate((m) => m.scrollTo(0, 0));
  await scrollTo(page, places);
  await places.locator('li', { hasText: 'k3m9x2.default-release' }).getByRole('checkbox').click();
  await page.getByTestId('delete-selected').click();
  assert.match(await dialog.getByTestId('confirm-program-files').innerText(), /其中 1 个是程序自己的文件，删了程序可能打不开/);
  await settled(page);
  await shootAll(page, 'duplicates-program-file-confirm-demo-machine');
  await dialog.getByRole('button', { name: '再想想' }).click();
  assert.equal(existsSync(suite.backend.onDisk(programFiles[0])), true);
  assert.deepEqual(await problems.read(), { violations: [], errors: [] });
  await page.close();
});
