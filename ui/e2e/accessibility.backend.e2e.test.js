// An accessibility pass with axe-core over every view of the page on a demo machine, and
// over the dialogs, the confirmation lists, the details card and the analysis panel that
// views open: every rule of WCAG 2.1 A and AA, none left out, at both sizes and in the light
// and the dark theme.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { backendSuite, setTheme } from './backend.js';
import { SIZES } from './browser.js';
import { settled } from './scripted.js';
import { viewTable } from '../src/views.js';

const suite = backendSuite();
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

async function axeFindings(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axeSource);
  // Every rule of those levels by name, the experimental ones that axe leaves off by default
  // (such as p-as-heading) included.
  const results = await page.evaluate(() => {
    const rules = window.axe.getRules(['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa']).map((r) => r.ruleId);
    return window.axe.run(document, { runOnly: { type: 'rule', values: rules }, resultTypes: ['violations'] });
  });
  return results.violations.flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')} — ${n.failureSummary.replace(/\s+/g, ' ')}`));
}

// What the pass found on the page as it is now, at both sizes and in both themes.
async function check(page, where) {
  const found = [];
  for (const size of Object.values(SIZES)) {
    await page.setViewportSize(size);
    for (const theme of ['light', 'dark']) {
      await setTheme(page, theme);
      await settled(page);
      for (const f of await axeFindings(page)) found.push(`[${where}, ${size.width}x${size.height}, ${theme}] ${f}`);
    }
  }
  await setTheme(page, 'light');
  await page.setViewportSize(SIZES.large);
  return found;
}

// A view has settled when nothing in it is marked busy any more.
async function openView(page, id) {
  await page.locator(`nav button[data-view="${id}"]`).click();
  await page.getByTestId(`${id}-view`).waitFor();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="content"] [aria-busy="true"]').length === 0, null, {
    timeout: 60000,
  });
  await settled(page);
}

test('every view, its dialogs, lists and panels pass every WCAG 2.1 A and AA rule at both sizes in both themes', { timeout: 600000 }, async () => {
  const { page, problems } = await suite.backend.open(suite.browser);
  const found = [];
  for (const { id } of viewTable) {
    await openView(page, id);
    found.push(...(await check(page, id)));
  }

  // The analysis panel beside the program list, on both of its tabs.
  await openView(page, 'software');
  await page.getByRole('button', { name: /^问 AI 分析 / }).first().click();
  await page.getByTestId('analysis-answers').waitFor();
  found.push(...(await check(page, 'analysis panel')));
  await page.getByTestId('analysis-panel').getByRole('tab', { name: 'AI 问答' }).click();
  found.push(...(await check(page, 'chat tab')));
  await page.getByRole('button', { name: '关闭分析面板' }).click();

  // A file's AI dialog and the confirmation of a delete.
  await openView(page, 'large-files');
  await page.getByRole('button', { name: /^就 .* 问 AI$/ }).first().click();
  await page.getByRole('dialog').waitFor();
  found.push(...(await check(page, 'file AI dialog')));
  await page.getByRole('dialog').getByRole('button', { name: '关闭' }).first().click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  await page.getByRole('checkbox', { name: /^选择 / }).first().click();
  await page.getByTestId('delete-selected').click();
  await page.getByRole('dialog').waitFor();
  found.push(...(await check(page, 'delete confirmation')));
  await page.getByRole('button', { name: '再想想' }).click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });

  // The cleanup confirmation with its list of every ticked item.
  await openView(page, 'cleanup');
  await page.getByRole('button', { name: '清理选中项' }).click();
  await page.getByTestId('confirm-list').waitFor();
  found.push(...(await check(page, 'cleanup confirmation')));
  await page.getByRole('button', { name: '再看看' }).click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });

  // The duplicates' confirmation with its list of the copies to go.
  await openView(page, 'duplicates');
  await page.getByRole('checkbox', { name: '选中所有多余的副本' }).click();
  await page.getByTestId('delete-selected').click();
  await page.getByTestId('confirm-list').waitFor();
  found.push(...(await check(page, 'duplicates confirmation')));
  await page.getByRole('button', { name: '再想想' }).click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });

  // The pinned details card of the disk view.
  await openView(page, 'disk-usage');
  await page.getByRole('button', { name: /^查看 .* 的详情$/ }).first().click();
  await page.getByTestId('folder-peek').waitFor();
  found.push(...(await check(page, 'details card')));
  await page.keyboard.press('Escape');

  // The login dialog and its legal texts.
  await page.getByRole('button', { name: '登录 / 注册' }).click();
  await page.getByTestId('login-view').waitFor();
  found.push(...(await check(page, 'login')));
  await page.getByRole('button', { name: '《服务条款》' }).click();
  await page.getByRole('dialog', { name: '服务条款' }).waitFor();
  found.push(...(await check(page, 'terms')));

  // Every finding, in full, where the comparison below would cut the list short.
  if (found.length > 0) console.error(found.join('\n'));
  assert.deepEqual(found, []);
  assert.deepEqual((await problems.read()).errors, []);
  await page.close();
});
