// The page by keyboard alone, on a demo machine through the loopback bridge: from the home
// view to a finished cleanup with Tab and Enter only, the focus never dropped to the page,
// every stop showing its ring; a drill-down in the disk-usage view lands on the new folder's
// heading; the analysis panel takes the focus and gives it back to its row.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { backendSuite } from './backend.js';
import { settled, shootThemes } from './scripted.js';

const suite = backendSuite();

// What has the focus: its accessible name as the test reads it, and whether a ring shows.
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return { name: '', body: true, ring: false };
    const style = getComputedStyle(el);
    const ring = style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2;
    return { name: (el.getAttribute('aria-label') || el.innerText || '').trim(), body: false, ring, tag: el.tagName };
  });

// Presses Tab until the focused element's name matches; fails after `limit` presses.
async function tabTo(page, name, limit = 40) {
  const seen = [];
  for (let i = 1; i <= limit; i += 1) {
    await page.keyboard.press('Tab');
    const f = await focused(page);
    seen.push(`${f.tag} ${f.name.slice(0, 20)}`);
    assert.equal(f.body, false, `Tab ${i} towards ${name} left the focus on the page`);
    assert.equal(f.ring, true, `no focus ring on ${f.tag} "${f.name}"`);
    if (name.test(f.name)) return i;
  }
  assert.fail(`${name} not reached in ${limit} presses of Tab; the focus went to: ${seen.join(' | ')}`);
}

test('home → cleanup → a finished run, by Tab and Enter alone', { timeout: 240000 }, async () => {
  const { page, problems } = await suite.backend.open(suite.browser);
  await page.getByTestId('home-view').waitFor();
  await tabTo(page, /^立即体检并清理$/);
  await page.keyboard.press('Enter');
  await page.getByTestId('cleanup-view').waitFor();
  // The button that was pressed went with its view: the focus is on the new view's title.
  assert.equal((await focused(page)).name, 'C 盘清理');
  const start = page.getByRole('button', { name: '清理选中项' });
  await page.waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.innerText.trim() === '清理选中项' && !b.disabled), null, {
    timeout: 120000,
  });
  assert.equal(await start.isEnabled(), true);
  const presses = await tabTo(page, /^清理选中项$/);
  assert.ok(presses <= 12, `${presses} presses of Tab from the title to the cleanup button`);
  await shootThemes(page, 'keyboard-cleanup-focus');
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  assert.equal(await dialog.evaluate((d) => d.contains(document.activeElement)), true, 'the dialog takes the focus');
  await tabTo(page, /^确认清理$/, 10);
  await page.keyboard.press('Enter');
  await page.getByTestId('result-card').waitFor({ timeout: 120000 });
  assert.match(await page.getByTestId('result-card').innerText(), /释放了 \d/);
  // The confirmation's opener is disabled by then: the focus is on the view's heading.
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'cleanup-headline');
  assert.deepEqual((await problems.read()).errors, []);
  await page.close();
});

test('a drill-down lands on the new folder\'s heading; the analysis panel takes the focus and gives it back', { timeout: 240000 }, async () => {
  const { page, problems } = await suite.backend.open(suite.browser);
  await page.locator('nav button[data-view="disk-usage"]').click();
  await page.getByTestId('folder-list').waitFor({ timeout: 60000 });
  const row = page.locator('[data-testid="folder-row"]').filter({ has: page.locator('[title="Users"]') });
  await row.focus();
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('[data-testid="disk-headline"]')?.innerText.startsWith('Users 占'), null, {
    timeout: 60000,
  });
  await settled(page);
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'disk-headline');
  // The next Tab goes on from the heading into the view, not from the top of the page.
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.querySelector('[data-testid="disk-header"]').contains(document.activeElement)), true);
  // A tile of the treemap shows its ring inside the clipping frame.
  await page.locator('[data-testid="treemap-tile"]').first().focus();
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Tab');
  await shootThemes(page, 'keyboard-treemap-focus');

  await page.locator('nav button[data-view="software"]').click();
  await page.locator('[data-testid="software-list"] li').first().waitFor();
  const opener = page.getByRole('button', { name: /^问 AI 分析 / }).first();
  const openerName = await opener.getAttribute('aria-label');
  await opener.focus();
  await page.keyboard.press('Enter');
  await page.getByTestId('analysis-answers').waitFor();
  assert.equal(await page.evaluate(() => document.querySelector('[data-testid="analysis-panel"]').contains(document.activeElement)), true);
  // From inside the panel its close button is a few presses away, not the whole list.
  const presses = await tabTo(page, /^关闭分析面板$/, 5);
  assert.ok(presses <= 2, `${presses} presses to the panel's close button`);
  await page.keyboard.press('Enter');
  await page.getByTestId('analysis-panel').waitFor({ state: 'detached' });
  assert.equal((await focused(page)).name, openerName);
  assert.deepEqual((await problems.read()).errors, []);
  await page.close();
});

// Tab across every tile of the treemap leaves its frame where it is (no label is cut off at
// the top or left); the pinned details card keeps the keyboard until Esc gives it back.
test('the treemap frame never scrolls under Tab; the pinned details card keeps the keyboard until Esc', { timeout: 240000 }, async () => {
  const { page, problems } = await suite.backend.open(suite.browser);
  await page.locator('nav button[data-view="disk-usage"]').click();
  await page.getByTestId('folder-list').waitFor({ timeout: 60000 });
  await settled(page);
  const tiles = await page.locator('[data-testid="treemap-tile"]').count();
  assert.ok(tiles > 5, `${tiles} tiles`);
  await page.locator('[data-testid="treemap-tile"]').first().focus();
  for (let i = 0; i < tiles * 2; i += 1) {
    const frame = await page.evaluate(() => {
      const map = document.querySelector('[data-testid="treemap"]');
      return { top: map.scrollTop, left: map.scrollLeft, inside: map.contains(document.activeElement) };
    });
    if (!frame.inside) break;
    assert.deepEqual([frame.top, frame.left], [0, 0], `the frame scrolled after ${i} presses of Tab`);
    await page.keyboard.press('Tab');
  }

  const details = page.getByRole('button', { name: /^查看 .* 的详情$/ }).first();
  const name = await details.getAttribute('aria-label');
  await details.focus();
  await page.keyboard.press('Enter');
  const card = page.getByTestId('folder-peek');
  await card.waitFor();
  await page.waitForFunction(() => document.querySelector('[data-testid="folder-peek"]').contains(document.activeElement));
  for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab']) {
    await page.keyboard.press(key);
    const f = await focused(page);
    assert.equal(await card.evaluate((c) => c.contains(document.activeElement)), true, `${key} left the open card for "${f.name}"`);
    assert.equal(f.ring, true);
  }
  await page.keyboard.press('Escape');
  await card.waitFor({ state: 'detached' });
  assert.equal((await focused(page)).name, name);
  assert.deepEqual((await problems.read()).errors, []);
  await page.close();
});

test('after a confirmed delete the focus goes to the next row of the list, not to the page', { timeout: 240000 }, async () => {
  const { page, problems } = await suite.backend.open(suite.browser);
  await page.locator('nav button[data-view="large-files"]').click();
  await page.getByTestId('large-files-list').waitFor({ timeout: 60000 });
  for (const name of ['Win11_23H2_Chinese_Simplified_x64.iso', '家庭聚会 2024.mp4']) {
    await page.getByRole('checkbox', { name: `选择 ${name}` }).focus();
    await page.keyboard.press('Space');
  }
  await page.getByTestId('delete-selected').focus();
  await page.keyboard.press('Enter');
  await page.getByRole('dialog').waitFor();
  await tabTo(page, /^移到回收站$/, 10);
  await page.keyboard.press('Enter');
  await page.locator('[data-toast-kind="success"]', { hasText: '已移到回收站 2 个文件' }).waitFor();
  await page.waitForFunction(() => !document.body.innerText.includes('家庭聚会 2024.mp4'));
  await settled(page);
  const f = await focused(page);
  assert.equal(f.body, false, 'the focus fell to the page');
  assert.equal(f.name, '选择 GameInstaller_v3.2.exe', 'the row that now stands where the first deleted one stood');
  assert.equal(f.ring, true);
  await shootThemes(page, 'keyboard-large-files-after-delete');
  // Tab goes on from there into the list.
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.querySelector('[data-testid="large-files-list"]').contains(document.activeElement)), true);
  assert.deepEqual((await problems.read()).errors, []);
  await page.close();
});
