// End to end on a fresh demo machine through the loopback bridge: the one press that ticks
// the user's surplus copies on drive C outside the folders of programs and the system, and
// leaves the second copies the user keeps in drive D's backup folder, the copy each group keeps (the user's own,
// not a program's cache or a Temp file), the headline that follows the cards after each
// delete, and the recycle bin's confirmation in the cleanup view once copies are in it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { backendSuite, recycleBin } from './backend.js';
import { scrollTo, settled, shootAll } from './scripted.js';

const suite = backendSuite();

const profile = 'C:\\Users\\demo';
const programFiles = [
  `${profile}\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles\\k3m9x2.default-release\\places.sqlite`,
  `${profile}\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles\\a1b2c3.dev-edition-default\\places.sqlite`,
  `${profile}\\AppData\\Local\\Kingsoft\\WPS Office\\ksolaunch.exe`,
  `${profile}\\AppData\\Local\\Steam\\htmlcache\\data_0`,
  'C:\\Windows.old\\Windows\\explorer.exe',
];
// The copies each press takes: first one by its own box, then the rest by the press.
const byHand = `${profile}\\Desktop\\年度报告.pdf`;
const pressed = [
  `${profile}\\Downloads\\IMG_0001 (1).jpg`,
  `${profile}\\Documents\\旧文件\\合同扫描件-副本.pdf`,
];
// The user's second copies in drive D's backup folder: the press leaves them, and says why
// (they were made to have two; deleting them frees nothing on C).
const otherDrive = ['D:\\备份\\文档\\年度报告.pdf', 'D:\\备份\\照片\\西湖.jpg', 'D:\\备份\\课程录像.mp4'];
const PROGRAM_REASON = '这是程序自己的文件，删了程序可能打不开';

const units = { B: 1, KB: 1024, MB: 1024 ** 2, GB: 1024 ** 3 };
const bytesOf = (text) => {
  const m = /^([\d.]+) (B|KB|MB|GB)$/.exec(text.trim());
  assert.ok(m, text);
  return Number(m[1]) * units[m[2]];
};
const headlineOf = async (page) => {
  const text = (await page.getByTestId('headline').innerText()).replace(/\s+/g, ' ');
  const m = /^有 (\d+) 组重复，可以省出 (\S+ \S+)，一键能给 C 盘腾出 (\S+ \S+)（清空回收站后）$/.exec(text);
  assert.ok(m, text);
  return { groups: Number(m[1]), total: m[2], press: m[3] };
};
// The figures on the cards, summed as the store holds them.
const cardsSum = (page) =>
  page.evaluate(() => {
    const s = document.getElementById('app').__vue_app__.config.globalProperties.$pinia._s.get('duplicates');
    return { groups: s.groups.length, wasted: s.groups.reduce((a, g) => a + g.wastedBytes, 0) };
  });
const summaryOf = async (page) => /^已选 (\d+) 个 · (\S+ \S+)$/.exec(await page.getByTestId('selection-summary').innerText());

test('duplicates: the press frees drive C and keeps the user\'s copy; the bin then says what it holds', async () => {
  const { page, problems } = await suite.backend.open(suite.browser);
  const m = suite.backend.machine;
  const before = recycleBin(m);
  await page.locator('nav button[data-view="duplicates"]').click();
  await page.locator('[data-group]').first().waitFor();
  const first = await headlineOf(page);
  const cards = await cardsSum(page);
  assert.equal(first.groups, cards.groups);
  assert.ok(Math.abs(bytesOf(first.total) - cards.wasted) <= 0.05 * units.MB, 'the headline sums the cards');
  assert.match(await page.getByTestId('program-copies-note').innerText(), /另有 \d+ 份共 \S+ \S+\s*在程序或系统的文件夹里/);
  assert.match(await page.getByTestId('other-drive-note').innerText(), /另有 3 份共 \S+ \S+\s*在其他盘上，删了也不会给 C 盘腾出空间/);

  // The report kept in Documents; the Desktop copy ticked by its own box; D's copy, in the
  // backup folder, is one the press leaves, and its row says why.
  const report = page.locator('[data-group]', { hasText: '年度报告.pdf' });
  await scrollTo(page, report);
  assert.match(await report.locator('[data-keep="true"]').innerText(), /保留这一份[\s\S]*C:\\Users\\demo\\Documents/);
  const dCopy = report.locator('li', { hasText: 'D:\\备份\\文档' });
  assert.match(await dCopy.locator('[data-field="program-reason"]').innerText(), /你起名叫备份或导入的文件夹里[\s\S]*一键选择不会选它/);
  await report.getByRole('checkbox', { name: /^选择 年度报告\.pdf（C:\\Users\\demo\\Desktop）$/ }).click();
  await page.getByTestId('delete-selected').click();
  const dialog = page.getByRole('dialog');
  assert.match(await dialog.innerText(), /每组都会留下一份，不会把某组删光/);
  assert.match(await dialog.getByTestId('confirm-list').innerText(), /留下\s*C:\\Users\\demo\\Documents\\年度报告\.pdf\s*C:\\Users\\demo\\Desktop\\年度报告\.pdf/);
  await settled(page);
  await shootAll(page, 'duplicates-confirm-kept-copy-demo-machine');
  await dialog.getByRole('button', { name: '移到回收站' }).click();
  await page.locator('[data-toast-kind="success"]', { hasText: '已移到回收站 1 个重复文件' }).waitFor();
  await page.getByTestId('content').evaluate((el) => el.scrollTo(0, 0));

  // The headline follows the cards after the delete, and the press ticks what is left.
  const second = await headlineOf(page);
  const left = await cardsSum(page);
  assert.equal(second.groups, left.groups);
  assert.ok(Math.abs(bytesOf(second.total) - left.wasted) <= 0.05 * units.MB, 'the headline sums the cards after a delete');
  assert.ok(bytesOf(second.total) < bytesOf(first.total));
  await page.getByRole('checkbox', { name: '选中所有多余的副本' }).click();
  const summary = await summaryOf(page);
  assert.ok(summary);
  const ticked = await page.evaluate(() => document.getElementById('app').__vue_app__.config.globalProperties.$pinia._s.get('duplicates').selected.slice());
  for (const p of pressed) assert.ok(ticked.includes(p), `${p} is ticked`);
  for (const p of [...programFiles, ...otherDrive]) assert.equal(ticked.includes(p), false, `${p} is not ticked`);
  assert.ok(ticked.every((p) => !p.includes('\\AppData\\')), ticked.join('\n'));
  // What the press frees on C is what its copies on C free.
  assert.ok(bytesOf(summary[2]) >= bytesOf(second.press), `${summary[2]} ≥ ${second.press}`);
  await settled(page);
  await shootAll(page, 'duplicates-headline-demo-machine');

  // A program's file keeps its own unticked box and says why.
  const places = page.locator('[data-group]', { hasText: 'places.sqlite' });
  await scrollTo(page, places);
  for (const prof of ['k3m9x2.default-release', 'a1b2c3.dev-edition-default']) {
    const row = places.locator('li', { hasText: prof });
    if ((await row.getByRole('checkbox').count()) === 0) continue;  // the kept one
    assert.equal(await row.getByRole('checkbox').getAttribute('aria-checked'), 'false', prof);
    assert.match(await row.innerText(), new RegExp(`程序文件[\\s\\S]*${PROGRAM_REASON}`), prof);
  }
  await settled(page);
  await shootAll(page, 'duplicates-program-files-demo-machine');

  await page.getByTestId('delete-selected').click();
  assert.equal(await dialog.getByTestId('confirm-program-files').count(), 0, 'no program file is among those ticked');
  assert.equal(await dialog.getByTestId('confirm-other-drive').count(), 0, 'no copy on another drive is among those ticked');
  await dialog.getByRole('button', { name: '移到回收站' }).click();
  await page.locator('[data-toast-kind="success"]', { hasText: `已移到回收站 ${summary[1]} 个重复文件` }).waitFor();
  await page.getByTestId('content').evaluate((el) => el.scrollTo(0, 0));
  const third = await headlineOf(page);
  assert.equal(third.groups, (await cardsSum(page)).groups);
  assert.equal(third.press, '0 B', 'nothing the press takes is left');

  const added = recycleBin(m).filter((p) => !before.includes(p));
  assert.equal(added.length, 1 + Number(summary[1]));
  for (const p of [byHand, ...pressed]) assert.ok(added.includes(suite.backend.onDisk(p)), `${p} went to the recycle bin`);
  for (const p of [...programFiles, ...otherDrive, `${profile}\\Documents\\年度报告.pdf`]) {
    assert.equal(existsSync(suite.backend.onDisk(p)), true, `${p} stays`);
  }

  // The cleanup view, with those copies in the recycle bin: its row and its confirmation
  // say how many of the user's files it holds and that emptying it deletes them for good;
  // nothing says the documents are out of reach.
  await page.locator('nav button[data-view="cleanup"]').click();
  const bin = page.locator('[data-item="recycle.bin"]');
  await bin.waitFor();
  // The demo's bin held some of the user's files before; the copies just recycled add theirs.
  const binText = /回收站里有 (\d+) 个文件来自你的文档、桌面、图片、视频、音乐、下载或 OneDrive 文件夹（[^）]+），清空后会永久删除/;
  const held = binText.exec(await bin.getByTestId('bin-user-files').innerText());
  assert.ok(held);
  assert.ok(Number(held[1]) >= added.length, held[0]);
  await bin.locator('input').check();
  await page.getByRole('button', { name: '清理选中项' }).click();
  const confirm = page.getByRole('dialog');
  await confirm.waitFor();
  assert.match(await confirm.getByTestId('confirm-bin').innerText(), binText);
  assert.doesNotMatch(await confirm.innerText(), /你的文档、桌面和照片不在清理范围内/);
  await settled(page);
  await shootAll(page, 'cleanup-bin-confirm-after-recycle-demo-machine');
  await confirm.getByRole('button', { name: '再看看' }).click();
  await confirm.waitFor({ state: 'detached' });
  // Without the bin ticked the reassurance is true again.
  await bin.locator('input').uncheck();
  await page.getByRole('button', { name: '清理选中项' }).click();
  await confirm.waitFor();
  assert.match(await confirm.getByTestId('confirm-footnote').innerText(), /你的文档、桌面和照片不在清理范围内/);
  await confirm.getByRole('button', { name: '再看看' }).click();
  for (const p of [byHand, ...pressed]) assert.ok(recycleBin(m).includes(suite.backend.onDisk(p)), `${p} is still in the bin`);
  assert.deepEqual(await problems.read(), { violations: [], errors: [] });
  await page.close();
});
