// End to end on a fresh demo machine through the loopback bridge: a program uninstalled
// through the stand-in shell, whose uninstaller (played by the test) removes its key and
// its install folder; after "重新扫描" it is an "已卸载" row whose leftovers are found
// and deleted for good.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { shoot } from './browser.js';
import { backendSuite, setTheme, startBackend } from './backend.js';
import { SIZES, settled } from './scripted.js';

const suite = backendSuite();
const noProblems = async (problems) => assert.deepEqual(await problems.read(), { violations: [], errors: [] });

// What the uninstaller of a program does on the simulated machine: its Uninstall key leaves
// the registry files (UTF-16 with a byte-order mark, as the demo machine writes them) and
// its install folder leaves the drive.
function uninstall(machine, subkey, installFolder) {
  const dir = path.join(machine, 'registry');
  let removed = 0;
  for (const name of readdirSync(dir).filter((f) => f.endsWith('.reg'))) {
    const file = path.join(dir, name);
    const bytes = readFileSync(file);
    const text = bytes.subarray(2).toString('utf16le');
    const kept = text
      .split(/\r?\n(?=\[)/)
      .filter((block) => !new RegExp(`^\\[HKEY_[^\\]]*\\\\Uninstall\\\\${subkey}\\]`).test(block));
    if (kept.length === text.split(/\r?\n(?=\[)/).length) continue;
    removed += 1;
    writeFileSync(file, Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(kept.join('\n'), 'utf16le')]));
  }
  assert.equal(removed, 1, `the key ${subkey} is in one registry file`);
  rmSync(installFolder, { recursive: true, force: true });
}

test('uninstall 迅雷, rescan: an "已卸载" row, its leftovers found and deleted', async () => {
  const { page, problems, invoked } = await suite.backend.open(suite.browser, { width: 1440, height: 920 });
  const backend = suite.backend;
  await page.locator('nav button[data-view="software"]').click();
  await page.getByRole('button', { name: '卸载 迅雷' }).click();
  await page.getByRole('dialog').getByRole('button', { name: '打开卸载程序' }).click();
  await page.locator('[data-toast-kind="success"]', { hasText: '已启动卸载程序' }).waitFor();
  const started = backend.shellLog().at(-1);
  assert.match(JSON.stringify(started), /Thunder Network\\\\Thunder\\\\uninst\.exe/);

  uninstall(backend.machine, 'Thunder', backend.onDisk('C:\\Program Files (x86)\\Thunder Network\\Thunder'));
  await page.getByRole('button', { name: '重新扫描' }).click();
  const rows = page.getByTestId('uninstalled-list');
  await rows.waitFor();
  const row = rows.locator('li', { hasText: '迅雷' });
  assert.match(await row.innerText(), /迅雷[\s\S]*已卸载[\s\S]*Shenzhen Thunder Networking Technologies Ltd\.[\s\S]*发现已卸载/);
  assert.equal(await page.getByTestId('software-list').getByText('迅雷', { exact: true }).count(), 0, 'it left the list');

  // The rows sit below the long list: each size is shot with them in view.
  for (const size of Object.values(SIZES)) {
    await page.setViewportSize(size);
    for (const theme of ['light', 'dark']) {
      await setTheme(page, theme);
      await rows.scrollIntoViewIfNeeded();
      await settled(page);
      await shoot(page, `software-uninstalled-${size.width}x${size.height}-${theme}`);
    }
  }
  await setTheme(page, 'light');
  await page.setViewportSize(SIZES.large);

  await row.getByRole('button', { name: '查残留：迅雷' }).click();
  const dialog = page.getByRole('dialog', { name: '卸载后通常还剩下的目录' });
  await dialog.waitFor();
  const boxes = dialog.getByRole('checkbox');
  assert.equal(await boxes.count(), 2);
  const text = await dialog.innerText();
  assert.match(text, /C:\\ProgramData\\Thunder Network/);
  assert.match(text, /C:\\Users\\demo\\AppData\\Local\\Thunder Network/);
  assert.doesNotMatch(text, /还装在电脑上/);
  for (let i = 0; i < 2; i += 1) assert.equal(await boxes.nth(i).isChecked(), true, 'an uninstalled program: its own folders are ticked');
  await settled(page);
  await shoot(page, 'software-uninstalled-leftovers-1440x920-light');

  await dialog.getByRole('button', { name: '删除选中 2 项' }).click();
  await page.locator('[data-toast-kind="success"]', { hasText: '已清理残留' }).waitFor();
  for (const p of ['C:\\ProgramData\\Thunder Network', 'C:\\Users\\demo\\AppData\\Local\\Thunder Network']) {
    assert.equal(existsSync(backend.onDisk(p)), false, p);
  }
  // Nothing is left; the program stays remembered (a rescan keeps its row) until the user
  // dismisses it, and then a rescan does not bring it back. The row that opened the dialog
  // stays, and the focus is back inside the list, not on the page.
  await page.waitForFunction(() => !!document.activeElement?.closest('[data-testid="uninstalled-list"]'));
  await page.getByRole('button', { name: '重新扫描' }).click();
  await page.locator('[data-toast-kind]').first().waitFor({ state: 'detached' });
  await settled(page);
  await rows.locator('li', { hasText: '迅雷' }).waitFor();
  await rows.getByRole('button', { name: '迅雷 不再提示' }).click();
  await rows.waitFor({ state: 'detached' });
  await page.getByRole('button', { name: '重新扫描' }).click();
  await settled(page);
  assert.equal(await page.getByTestId('uninstalled-list').count(), 0);
  assert.deepEqual(
    invoked.filter((n) => ['uninstall_software', 'software_leftovers', 'delete_leftovers', 'dismiss_uninstalled'].includes(n)),
    ['uninstall_software', 'software_leftovers', 'delete_leftovers', 'software_leftovers', 'dismiss_uninstalled'],
  );
  await noProblems(problems);
  await page.close();
});

// The analysis panel follows the inventory: the program uninstalled while its panel is open
// turns, after the rescan, into an uninstalled program whose one action is its leftovers.
test('the panel across an uninstall and a rescan: shown as uninstalled, with "查残留" and nothing dead', async () => {
  const { page, problems } = await suite.backend.open(suite.browser, SIZES.large);
  const backend = suite.backend;
  await page.locator('nav button[data-view="software"]').click();
  await page.getByRole('button', { name: '问 AI 分析 7-Zip 19.00 (x64)' }).click();
  const panel = page.getByTestId('analysis-panel');
  await panel.getByTestId('analysis-answers').waitFor();
  assert.match(await panel.getByTestId('panel-facts').innerText(), /版本 19\.00 · 登记约 5\.0 MB/);
  await panel.getByTestId('analysis-footer').getByRole('button', { name: '卸载' }).click();
  await page.getByRole('dialog').getByRole('button', { name: '打开卸载程序' }).click();
  await page.locator('[data-toast-kind="success"]', { hasText: '已启动卸载程序' }).waitFor();

  uninstall(backend.machine, '7-Zip', backend.onDisk('C:\\Program Files\\7-Zip'));
  await page.getByRole('button', { name: '重新扫描' }).click();
  await page.getByTestId('uninstalled-list').locator('li', { hasText: '7-Zip 19.00 (x64)' }).waitFor();
  assert.equal(await panel.getByTestId('panel-title').innerText(), '7-Zip 19.00 (x64)');
  assert.match(await panel.getByTestId('panel-facts').innerText(), /^已卸载\s*发布者未知 · .* 发现已卸载$/);
  assert.doesNotMatch(await panel.innerText(), /版本 未知|占用 —/);
  assert.equal(await panel.getByTestId('analysis-answers').count(), 0, 'the old analysis is gone');
  assert.match(await panel.getByTestId('analysis-gone').innerText(), /「7-Zip 19\.00 \(x64\)」已经卸载了/);
  assert.deepEqual(await panel.getByTestId('analysis-footer').getByRole('button').allInnerTexts(), ['查残留']);
  assert.deepEqual(await panel.getByRole('tab').allInnerTexts(), ['AI 分析']);

  for (const size of Object.values(SIZES)) {
    await page.setViewportSize(size);
    for (const theme of ['light', 'dark']) {
      await setTheme(page, theme);
      await settled(page);
      await shoot(page, `software-panel-uninstalled-${size.width}x${size.height}-${theme}`);
    }
  }
  await setTheme(page, 'light');
  await page.setViewportSize(SIZES.large);

  await panel.getByRole('button', { name: '查残留' }).click();
  const dialog = page.getByRole('dialog', { name: '卸载后通常还剩下的目录' });
  await dialog.waitFor();
  assert.match(await dialog.innerText(), /C:\\ProgramData\\7-Zip/);
  assert.doesNotMatch(await dialog.innerText(), /还装在电脑上/);
  await noProblems(problems);
  await page.close();
});

// The program closed while the uninstaller ran: the next launch, a process of its own with
// no list in memory, finds the program gone against the list the last one kept.
test('an uninstall finished while the program was closed: the next launch lists it as uninstalled', async () => {
  const first = await startBackend();
  let again;
  try {
    const { page } = await first.open(suite.browser, SIZES.large);
    await page.locator('nav button[data-view="software"]').click();
    await page.getByRole('button', { name: '卸载 Epic Games Launcher' }).click();
    await page.getByRole('dialog').getByRole('button', { name: '打开卸载程序' }).click();
    await page.locator('[data-toast-kind="success"]', { hasText: '已启动卸载程序' }).waitFor();
    await page.close();
    await first.stop({ keep: true });
    uninstall(first.machine, 'EpicGames', first.onDisk('C:\\Program Files (x86)\\Epic Games'));

    again = await startBackend({ reuse: first.dir });
    const opened = await again.open(suite.browser, SIZES.large);
    await opened.page.locator('nav button[data-view="software"]').click();
    const row = opened.page.getByTestId('uninstalled-list').locator('li', { hasText: 'Epic Games Launcher' });
    await row.waitFor();
    await row.getByRole('button', { name: '查残留：Epic Games Launcher' }).click();
    const dialog = opened.page.getByRole('dialog', { name: '卸载后通常还剩下的目录' });
    await dialog.waitFor();
    const folder = dialog.getByRole('checkbox', { name: '选择 C:\\Users\\demo\\AppData\\LocalLow\\Epic Games' });
    assert.equal(await folder.isChecked(), true);
    await noProblems(opened.problems);
    await opened.page.close();
  } finally {
    await (again ?? first).stop();
  }
});

// A driver tool is an application like any other; a program that registered no uninstaller
// is told so before anything is pressed, and its folder is offered instead.
test('驱动精灵 judged by its idle days; Portable Notes has no uninstaller, and the dialog says so', async () => {
  const { page, problems } = await suite.backend.open(suite.browser, SIZES.large);
  await page.locator('nav button[data-view="software"]').click();
  await page.getByRole('button', { name: '问 AI 分析 驱动精灵' }).click();
  const panel = page.getByTestId('analysis-panel');
  await panel.getByTestId('analysis-answers').waitFor();
  const answers = await panel.getByTestId('analysis-answers').innerText();
  assert.match(answers, /确认后可删除/);
  assert.match(answers, /已有 300 天没有使用/);
  assert.match(answers, /第三方驱动工具[\s\S]*这类工具非必需/);
  assert.doesNotMatch(answers, /这是运行库 \/ 驱动 \/ 系统依赖/);
  await panel.getByRole('button', { name: '关闭分析面板' }).click();

  await page.getByRole('button', { name: '卸载 Portable Notes' }).click();
  const dialog = page.getByRole('dialog', { name: '这个软件没有卸载程序' });
  await dialog.waitFor();
  assert.match(await dialog.getByTestId('uninstall-none').innerText(), /没有向 Windows 注册卸载程序[\s\S]*查看位置/);
  assert.doesNotMatch(await dialog.innerText(), /软件自己的卸载程序|卸载窗口由软件自己弹出/);
  assert.equal(await dialog.getByRole('button', { name: '打开卸载程序' }).count(), 0);
  for (const size of Object.values(SIZES)) {
    await page.setViewportSize(size);
    for (const theme of ['light', 'dark']) {
      await setTheme(page, theme);
      await settled(page);
      await shoot(page, `software-no-uninstaller-${size.width}x${size.height}-${theme}`);
    }
  }
  await setTheme(page, 'light');
  await page.setViewportSize(SIZES.large);
  // Its folder lies outside the places the program may open, which the toast says.
  await dialog.getByRole('button', { name: '查看位置' }).click();
  const refused = page.locator('[data-toast-kind="error"]', { hasText: '无法打开位置' });
  await refused.waitFor();
  assert.match(await refused.innerText(), /这个位置不在Velundra可以打开的范围里。/);
  assert.equal(suite.backend.shellLog().some((e) => /Notes/.test(JSON.stringify(e))), false, 'nothing was started');
  await noProblems(problems);
  await page.close();
});
