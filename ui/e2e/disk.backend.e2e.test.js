// End to end on a fresh demo machine through the loopback bridge: the large files and the
// duplicate groups planted there, the thresholds without a rescan, and what goes to the
// machine's recycle bin (and what stays where it was).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { shoot } from './browser.js';
import { backendSuite, recycleBin, setTheme } from './backend.js';
import { SIZES, scrollTo, settled } from './scripted.js';

const suite = backendSuite();

const names = (page) => page.locator('[data-row="file"] [data-field="name"]').allInnerTexts();
const noProblems = async (problems) => assert.deepEqual(await problems.read(), { violations: [], errors: [] });

test('large files: the planted files, 50 MB without a rescan, two files to the recycle bin', async () => {
  const { page, problems, invoked } = await suite.backend.open(suite.browser);
  // The home card promises what the view then shows: its first threshold and its places.
  const card = await page.getByTestId('home-large-files').innerText();
  await page.locator('nav button[data-view="large-files"]').click();
  await page.getByTestId('large-files-list').waitFor();
  const threshold = /大于\s*(\S+ \S+)\s*的文件/.exec(await page.getByTestId('headline').innerText())[1];
  assert.ok(card.includes(`${threshold} 以上`), `${card} / ${threshold}`);
  assert.match(card, /下载、视频、音乐[\s\S]*其他磁盘/);
  assert.doesNotMatch(card, /桌面/, 'the desktop is not among the places walked');
  assert.deepEqual(await names(page), [
    'Windows 7.vmdk',
    'Win11_23H2_Chinese_Simplified_x64.iso',
    '家庭聚会 2024.mp4',
    'GameInstaller_v3.2.exe',
    'ubuntu-24.04-desktop-amd64.vhdx',
    '毕业典礼.mov',
  ]);
  assert.match((await page.getByTestId('headline').innerText()).replace(/\s+/g, ' '), /^找到 6 个大于 100 MB 的文件，共 2\.6 GB$/);
  // The demo machine's second drive is walked too, and the header says so.
  assert.match(await page.getByTestId('large-files-view').innerText(), /看了 C 盘和 D 盘，包括这台电脑上的其他用户文件夹/);

  await page.getByRole('button', { name: '50 MB', exact: true }).click();
  await page.getByRole('checkbox', { name: '选择 WeChatSetup.exe' }).waitFor();
  assert.deepEqual((await names(page)).slice(6), ['现场录音合集.flac', 'WeChatSetup.exe']);
  assert.equal(invoked.filter((n) => n === 'scan_large_files').length, 1, 'one scan only');
  assert.equal(invoked.filter((n) => n === 'filter_large_files').length, 1);

  const m = suite.backend.machine;
  const before = recycleBin(m);
  await page.getByRole('checkbox', { name: '选择 WeChatSetup.exe' }).click();
  await page.getByRole('checkbox', { name: '选择 Win11_23H2_Chinese_Simplified_x64.iso' }).click();
  await page.getByTestId('delete-selected').click();
  await page.getByRole('dialog').getByRole('button', { name: '移到回收站' }).click();
  await page.locator('[data-toast-kind="success"]', { hasText: '已移到回收站 2 个文件' }).waitFor();
  await page.waitForFunction(() => !document.body.innerText.includes('WeChatSetup.exe'));

  const recycled = [
    'C:\\Users\\demo\\Downloads\\WeChatSetup.exe',
    'C:\\Users\\demo\\Downloads\\Win11_23H2_Chinese_Simplified_x64.iso',
  ];
  const added = recycleBin(m).filter((p) => !before.includes(p));
  assert.deepEqual(added.sort(), recycled.map((p) => suite.backend.onDisk(p)).sort());
  for (const p of recycled) assert.equal(existsSync(suite.backend.onDisk(p)), false, p);
  for (const p of ['C:\\Users\\demo\\Videos\\毕业典礼.mov', 'C:\\Games\\安装包\\GameInstaller_v3.2.exe', 'D:\\虚拟机\\Windows 7.vmdk']) {
    assert.equal(existsSync(suite.backend.onDisk(p)), true, p);
  }
  // The list stays at the chosen threshold, now without the two.
  assert.equal((await names(page)).length, 6);
  assert.equal(await page.getByRole('button', { name: '50 MB', exact: true }).getAttribute('aria-pressed'), 'true');
  await settled(page);
  await shoot(page, 'large-files-demo-machine-1440x920');

  // The AI dialog of a file opens its conversation with the back end.
  await page.getByRole('button', { name: '就 毕业典礼.mov 问 AI' }).click();
  const chat = page.getByRole('dialog', { name: '毕业典礼.mov' }).getByTestId('chat-panel');
  await chat.getByText('关于「毕业典礼.mov」有什么想知道的？').waitFor();
  assert.equal(invoked.at(-1), 'chat_open');
  await page.keyboard.press('Escape');
  await chat.waitFor({ state: 'detached' });
  await noProblems(problems);
  await page.close();
});

test('duplicates: the kept copy is marked and never ticked; the surplus copies of one group go to the recycle bin', async () => {
  const { page, problems } = await suite.backend.open(suite.browser);
  await page.locator('nav button[data-view="duplicates"]').click();
  await page.locator('[data-group]').first().waitFor();
  assert.match(await page.getByTestId('duplicates-view').innerText(), /查了 C 盘和 D 盘的 [\d,]+ 个文件/);
  const m = suite.backend.machine;
  const before = recycleBin(m);
  // Select-all never takes a kept copy.
  await page.getByRole('checkbox', { name: '选中所有多余的副本' }).click();
  const report = page.locator('[data-group]', { hasText: '年度报告.pdf' });
  await scrollTo(page, report);
  assert.equal(await page.locator('[data-keep="true"] [role="checkbox"]').count(), 0);
  // It ticks the Desktop copy, a spare copy of the user's own document, and leaves the one
  // in drive D's backup folder, the second copy the user made on purpose.
  assert.equal(await report.locator('[role="checkbox"][aria-checked="true"]').count(), 1);
  const kept = report.locator('[data-keep="true"]');
  assert.equal(await kept.count(), 1);
  assert.match(await kept.innerText(), /保留这一份[\s\S]*C:\\Users\\demo\\Documents/);
  assert.equal(await kept.getByRole('checkbox').count(), 0);
  await page.getByRole('checkbox', { name: '取消全选' }).click();
  await scrollTo(page, report);

  const boxes = report.getByRole('checkbox');
  assert.equal(await boxes.count(), 2);
  await boxes.nth(0).click();
  await boxes.nth(1).click();
  await page.getByTestId('delete-selected').click();
  await page.getByRole('dialog').getByRole('button', { name: '移到回收站' }).click();
  await page.locator('[data-toast-kind="success"]', { hasText: '已移到回收站 2 个重复文件' }).waitFor();
  await report.waitFor({ state: 'detached' });

  const surplus = ['C:\\Users\\demo\\Desktop\\年度报告.pdf', 'D:\\备份\\文档\\年度报告.pdf'];
  const added = recycleBin(m).filter((p) => !before.includes(p));
  assert.deepEqual(added.sort(), surplus.map((p) => suite.backend.onDisk(p)).sort());
  for (const p of surplus) assert.equal(existsSync(suite.backend.onDisk(p)), false, p);
  assert.equal(existsSync(suite.backend.onDisk('C:\\Users\\demo\\Documents\\年度报告.pdf')), true, 'the kept copy stays');
  await settled(page);
  await shoot(page, 'duplicates-demo-machine-1440x920');
  await noProblems(problems);
  await page.close();
});

// A group of three differently named copies that loses one: its header, count and names
// note follow the two copies that remain.
test('duplicates: after a delete a group is described by the copies that remain', async () => {
  const { page, problems } = await suite.backend.open(suite.browser);
  await page.locator('nav button[data-view="duplicates"]').click();
  await page.locator('[data-group]').first().waitFor();
  const group = page.locator('[data-group]', { hasText: '西湖.jpg' });
  await scrollTo(page, group);
  assert.match(await group.innerText(), /这些内容在 3 个位置各存了一份\s+3 份/);
  await group.getByRole('checkbox', { name: /^选择 IMG_0001 \(1\)\.jpg/ }).click();
  await page.getByTestId('delete-selected').click();
  await page.getByRole('dialog').getByRole('button', { name: '移到回收站' }).click();
  await page.locator('[data-toast-kind="success"]', { hasText: '已移到回收站 1 个重复文件' }).waitFor();
  await page.waitForFunction(() => !document.body.innerText.includes('IMG_0001 (1).jpg'));
  await scrollTo(page, group);
  const text = await group.innerText();
  assert.match(text, /这些内容在 2 个位置各存了一份\s+2 份/);
  assert.match(text, /只是文件名不一样：IMG_0001\.jpg、西湖\.jpg。/);
  assert.doesNotMatch(text, /3 个位置|IMG_0001 \(1\)/);
  await noProblems(problems);
  await page.close();
});

// The hover card of the treemap: beside the tile under the pointer, never over it, and it
// lets a click through to a tile it lies over, which then opens.
test('disk usage: the hover card keeps clear of the tile under the pointer, and a tile under the card opens', async () => {
  const { page, problems } = await suite.backend.open(suite.browser);
  await page.locator('nav button[data-view="disk-usage"]').click();
  const tiles = page.getByTestId('treemap-tile');
  await tiles.first().waitFor({ timeout: 60000 });
  const peek = page.getByTestId('folder-peek');
  // The card beside a tile in both sizes and themes.
  for (const size of Object.values(SIZES)) {
    await page.setViewportSize(size);
    await page.getByTestId('treemap').scrollIntoViewIfNeeded();
    for (const theme of ['light', 'dark']) {
      await setTheme(page, theme);
      await page.mouse.move(0, 0);
      await tiles.nth(1).hover();
      await peek.waitFor();
      await settled(page);
      await shoot(page, `disk-usage-peek-tile-${size.width}x${size.height}-${theme}`);
    }
  }
  await setTheme(page, 'light');
  await page.setViewportSize(SIZES.large);
  await page.mouse.move(0, 0);
  await peek.waitFor({ state: 'detached' });
  await page.getByTestId('treemap').scrollIntoViewIfNeeded();
  await settled(page);
  const boxes = await tiles.evaluateAll((els) =>
    els.map((e) => {
      const r = e.getBoundingClientRect();
      return { path: e.dataset.path, left: r.left, top: r.top, right: r.right, bottom: r.bottom, folder: e.classList.contains('cursor-pointer') };
    }),
  );
  const inside = (x, y, c) => x > c.x && x < c.x + c.width && y > c.y && y < c.y + c.height;
  let under = null;
  for (const b of boxes) {
    await page.mouse.move((b.left + b.right) / 2, (b.top + b.bottom) / 2);
    await page.waitForFunction((p) => document.querySelector('[data-testid="folder-peek"]')?.innerText.includes(p), b.path);
    const card = await peek.boundingBox();
    const covers = card.x < b.right && card.x + card.width > b.left && card.y < b.bottom && card.y + card.height > b.top;
    assert.equal(covers, false, `the card covers the tile under the pointer, ${b.path}`);
    assert.equal(await peek.getByTestId('peek-enter-hint').count(), b.folder ? 1 : 0, b.path);
    under ??= boxes.find((o) => o !== b && o.folder && inside((o.left + o.right) / 2, (o.top + o.bottom) / 2, card));
    if (under) break;
  }
  assert.ok(under, 'a folder tile lies under the card of another');
  await settled(page);
  await shoot(page, 'disk-usage-peek-beside-tile-1440x920');
  const name = under.path.split('\\').pop();
  await page.mouse.click((under.left + under.right) / 2, (under.top + under.bottom) / 2);
  await page.waitForFunction((n) => document.querySelector('[data-testid="disk-headline"]')?.innerText.startsWith(`${n} 占`), name, { timeout: 60000 });
  await noProblems(problems);
  await page.close();
});
