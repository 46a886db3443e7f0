// End to end on a fresh demo machine through the loopback bridge and the stand-in
// PowerShell: the startup items of every source, a machine-wide item for a user without
// administrator rights, a user Run value switched off and undone, and one switched off that
// is still listed after the page is opened again and is switched back on from there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { shoot } from './browser.js';
import { backendSuite } from './backend.js';
import { settled } from './scripted.js';

const suite = backendSuite();

// The scripts the stand-in PowerShell ran, with the values they were given.
function powershellRuns() {
  const text = readFileSync(path.join(suite.backend.machine, 'powershell-log.jsonl'), 'utf8');
  return text.split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

const row = (page, id) => page.locator(`[data-item="${id.replace(/[\\"]/g, '\\$&')}"]`);

test('every source, "需要管理员" for a machine-wide item, and a user Run value switched off and undone', async () => {
  const { page, problems, invoked } = await suite.backend.open(suite.browser);
  // Every scan and change runs the stand-in PowerShell several times in a row, which a busy
  // machine makes slow: the waits below allow for that.
  page.setDefaultTimeout(240000);
  await page.locator('nav button[data-view="startup"]').click();
  await page.locator('[data-source]').first().waitFor();
  assert.deepEqual(await page.locator('[data-source] h3').allInnerTexts(), [
    '注册表启动项',
    '计划任务',
    '系统服务',
    '启动文件夹',
    '应用商店应用',
  ]);
  assert.match(await page.getByTestId('startup-headline').innerText(), /开机自动运行的 22 项里，有 21 项是开着的/);
  assert.match(await row(page, 'registryRun:user:DingTalk').innerText(), /钉钉[\s\S]*系统里的名字：DingTalk/);
  assert.match(await row(page, 'registryRun:machine:SoundPanel').innerText(), /整机[\s\S]*需要管理员/);
  // A 32-bit program's Run value, from the machine's WOW6432Node key.
  assert.match(await row(page, 'registryRun:machine32:WXWork').innerText(), /企业微信[\s\S]*整机 · 32 位程序[\s\S]*需要管理员/);
  assert.equal(await row(page, 'registryRun:machine:SoundPanel').getByRole('button').count(), 0);
  assert.match(await row(page, 'service:machine:Spooler').innerText(), /Print Spooler[\s\S]*需要管理员/);
  assert.match(await row(page, 'startupFolder:user:便签.lnk').innerText(), /只展示/);
  assert.equal(await page.getByRole('button', { name: '以管理员身份重新打开' }).count(), 1);

  const vendor = row(page, 'registryRun:user:VendorUpdate');
  await vendor.getByRole('button', { name: '停用 VendorUpdate' }).click();
  await page.getByRole('dialog').getByRole('button', { name: '停用' }).click();
  await page.locator('[data-toast-kind="success"]', { hasText: '已停用「VendorUpdate」' }).waitFor();
  const removed = powershellRuns().filter((r) => r.script === 'remove-run');
  assert.equal(removed.length, 1);
  assert.ok(Object.values(removed[0].env).includes('VendorUpdate'), JSON.stringify(removed[0].env));
  // The scan after the change no longer finds the value in its key; the row stays, with its undo.
  // The three Run keys read by the first scan, by the change's own scan and by the reload after it.
  assert.equal(powershellRuns().filter((r) => r.script === 'read-run').length, 9);
  assert.match(await vendor.innerText(), /VendorUpdate[\s\S]*已停用[\s\S]*已停用（已从启动项中移除，可随时启用）/);
  assert.equal(await vendor.getByRole('button', { name: '启用 VendorUpdate' }).count(), 1);
  assert.equal(await page.getByRole('button', { name: /^撤销/ }).count(), 1, 'the undo only on the changed row');
  assert.equal(await page.getByTestId('backups-line').innerText(), '已经改过 1 项，随时可以还原到修改前的状态。');
  await settled(page);
  await shoot(page, 'startup-demo-machine-1440x920');

  await vendor.getByRole('button', { name: '撤销 VendorUpdate 的修改' }).click();
  await page.locator('[data-toast-kind="success"]', { hasText: '已还原到修改前的状态' }).waitFor();
  await vendor.getByRole('button', { name: '停用 VendorUpdate' }).waitFor();
  assert.match(await vendor.innerText(), /已启用/);
  // The undo left with the change: the focus is on the row's switch it put back.
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === '停用 VendorUpdate');
  const restored = powershellRuns().filter((r) => r.script === 'set-run');
  assert.equal(restored.length, 1);
  assert.ok(Object.values(restored[0].env).includes('%LOCALAPPDATA%\\Vendor\\update.exe /check'), JSON.stringify(restored[0].env));
  assert.deepEqual(
    invoked.filter((n) => n.includes('startup')),
    ['scan_startup', 'set_startup_state', 'scan_startup', 'restore_startup_item', 'scan_startup'],
  );
  assert.deepEqual(await problems.read(), { violations: [], errors: [] });
  await page.close();
});

test('钉钉 switched off stays listed after a reload with "启用", which brings it back for good', async () => {
  const { page, problems, invoked } = await suite.backend.open(suite.browser);
  page.setDefaultTimeout(240000);
  const open = async () => {
    await page.locator('nav button[data-view="startup"]').click();
    await page.locator('[data-source]').first().waitFor();
  };
  await open();
  const dingtalk = row(page, 'registryRun:user:DingTalk');
  await dingtalk.getByRole('button', { name: '停用 钉钉' }).click();
  // The confirmation and the toast name it as the list does.
  assert.match(await page.getByRole('dialog').innerText(), /钉钉\s*系统里的名字：DingTalk/);
  await page.getByRole('dialog').getByRole('button', { name: '停用' }).click();
  await dingtalk.locator('[data-field="busy"]', { hasText: '正在停用，请稍候…' }).waitFor();
  await page.locator('[data-toast-kind="success"]', { hasText: '已停用「钉钉」' }).waitFor();

  await page.reload();
  await open();
  assert.match(await page.getByTestId('startup-headline').innerText(), /开机自动运行的 22 项里，有 20 项是开着的/);
  assert.match(await dingtalk.innerText(), /钉钉[\s\S]*已停用[\s\S]*已停用（已从启动项中移除，可随时启用）/);
  assert.equal(await dingtalk.getByRole('button', { name: '撤销 钉钉 的修改' }).count(), 1);
  assert.equal(await page.getByRole('button', { name: /^撤销/ }).count(), 1, 'no undo on unchanged rows');
  await settled(page);
  await shoot(page, 'startup-switched-off-after-reload-1440x920');
  await dingtalk.getByRole('button', { name: '启用 钉钉' }).click();
  const dialog = page.getByRole('dialog', { name: '要重新启用吗？' });
  assert.match(await dialog.innerText(), /它会按停用前存下的备份恢复成开机自动运行。/);
  await dialog.getByRole('button', { name: '启用' }).click();
  await dingtalk.locator('[data-field="busy"]', { hasText: '正在启用，请稍候…' }).waitFor();
  await page.locator('[data-toast-kind="success"]', { hasText: '已启用「钉钉」' }).waitFor();
  const restored = powershellRuns().filter((r) => r.script === 'set-run');
  assert.ok(Object.values(restored.at(-1).env).includes('C:\\Users\\demo\\AppData\\Local\\DingTalk\\DingTalk.exe /background'));

  await page.reload();
  await open();
  assert.match(await page.getByTestId('startup-headline').innerText(), /开机自动运行的 22 项里，有 21 项是开着的/);
  assert.match(await dingtalk.innerText(), /钉钉[\s\S]*已启用/);
  await dingtalk.getByRole('button', { name: '停用 钉钉' }).waitFor();
  assert.equal(await page.getByRole('button', { name: /^撤销/ }).count(), 0);
  assert.deepEqual(
    invoked.filter((n) => n.includes('startup')),
    ['scan_startup', 'set_startup_state', 'scan_startup', 'scan_startup', 'restore_startup_item', 'scan_startup', 'scan_startup'],
  );
  assert.deepEqual(await problems.read(), { violations: [], errors: [] });
  await page.close();
});
