// The startup view in Chromium against the scripted host: the groups of every source, items
// that need an administrator, switching an item off and undoing it, one elevated restart
// for a double press, and the screenshots.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { busyThenEmpty, gate, navigate, openScripted, shootAll } from './scripted.js';
import { scriptedSite } from './scripted-site.js';
import { plantedStartup, startupScan } from './fixtures.js';

const suite = scriptedSite();

// A scripted machine: a Run value switched off leaves its key, as Windows does; an undo
// puts it back. `gate`, when set, holds the next change until released.
function machineOf(items, extra = {}) {
  let listed = items.slice();
  let pending = 0;
  const m = {
    gate: null,
    handlers: {
      scan_startup: () => startupScan(listed, extra),
      set_startup_state: async (a) => {
        await m.gate?.promise;
        const item = listed.find((i) => i.id === a.itemId);
        const changed = { ...item, configuredState: a.enable ? 'enabled' : 'disabled' };
        listed = item.source === 'registryRun' && !a.enable ? listed.filter((i) => i.id !== a.itemId) : listed.map((i) => (i.id === a.itemId ? changed : i));
        pending += 1;
        return { item: changed, backups: pending };
      },
      restore_startup_item: (a) => {
        const item = items.find((i) => i.id === a.itemId);
        listed = items
          .filter((i) => i.id === a.itemId || listed.some((l) => l.id === i.id))
          .map((i) => (i.id === a.itemId ? item : listed.find((l) => l.id === i.id)));
        pending -= 1;
        return { item, backups: pending };
      },
      restart_elevated: () => true,
    },
  };
  return m;
}

const row = (page, id) => page.locator(`[data-item="${id.replace(/[\\"]/g, '\\$&')}"]`);
const noProblems = async (problems) => assert.deepEqual(await problems.read(), { violations: [], errors: [] });

test('every source in its group; machine-wide items need an administrator; one elevated restart for a double press', async () => {
  const m = machineOf(plantedStartup, {
    coverage: startupScan(plantedStartup).coverage.map((c) =>
      c.source === 'registryRun:machine' ? { ...c, available: false, note: 'access_denied', count: 0 } : c,
    ),
  });
  const { page, problems, calls } = await openScripted(suite, { handlers: m.handlers });
  await page.evaluate(() => {
    window.__closed = 0;
    window.close = () => (window.__closed += 1);
  });
  await navigate(page, 'startup');
  await page.locator('[data-source]').first().waitFor();
  assert.equal((await page.getByTestId('startup-headline').innerText()).replace(/\s+/g, ' '), '开机自动运行的 11 项里，有 10 项是开着的');
  const groups = await page.locator('[data-source] h3').allInnerTexts();
  assert.deepEqual(groups, ['注册表启动项', '计划任务', '系统服务', '启动文件夹', '应用商店应用']);
  assert.match(await page.locator('[data-source="registryRun"] header').innerText(), /5 项/);
  assert.match(await page.getByTestId('coverage-note').innerText(), /有 1 类位置这次没能读出来（registryRun:machine）/);

  const dingtalk = row(page, 'registryRun:user:DingTalk');
  assert.match(await dingtalk.innerText(), /钉钉[\s\S]*系统里的名字：DingTalk[\s\S]*已启用[\s\S]*当前用户/);
  assert.equal(await dingtalk.getByRole('button', { name: '停用 DingTalk' }).count(), 1);
  assert.match(await row(page, 'registryRun:user:Empty').innerText(), /（没有命令行信息）/);
  for (const id of ['registryRun:machine:SoundPanel', 'scheduledTask:machine:\\TunelyHelper', 'service:machine:Spooler']) {
    assert.match(await row(page, id).innerText(), /需要管理员/, id);
    assert.equal(await row(page, id).getByRole('button').count(), 0, id);
  }
  assert.match(await row(page, 'scheduledTask:machine:\\SoundWorks\\Panel Watch').innerText(), /正在运行/);
  assert.match(await row(page, 'startupFolder:user:便签.lnk').innerText(), /只展示/);

  const elevate = page.getByRole('button', { name: '以管理员身份重新打开' });
  await elevate.dblclick();
  await page.waitForFunction(() => window.__closed === 1);
  assert.equal((await calls('restart_elevated')).length, 1);
  assert.equal(await elevate.isDisabled(), true);
  await noProblems(problems);
  await page.close();
});

test('switching a Run value off keeps it on the list with its undo, and the undo brings it back', async () => {
  const m = machineOf(plantedStartup);
  const { page, problems, calls } = await openScripted(suite, { handlers: m.handlers });
  await navigate(page, 'startup');
  const vendor = row(page, 'registryRun:user:VendorUpdate');
  await vendor.waitFor();
  assert.equal(await page.getByRole('button', { name: /^撤销/ }).count(), 0, 'no undo before a change');

  // Cancel, the close button and Escape change nothing.
  const dialog = page.getByRole('dialog', { name: '要停用这个启动项吗？' });
  for (const close of [
    () => dialog.getByRole('button', { name: '取消' }).click(),
    () => dialog.getByRole('button', { name: '关闭', exact: true }).click(),
    () => page.keyboard.press('Escape'),
  ]) {
    await vendor.getByRole('button', { name: '停用 VendorUpdate' }).click();
    await dialog.waitFor();
    await close();
    await dialog.waitFor({ state: 'detached' });
  }
  assert.equal((await calls('set_startup_state')).length, 0);

  await vendor.getByRole('button', { name: '停用 VendorUpdate' }).click();
  assert.match(await dialog.innerText(), /VendorUpdate[\s\S]*%LOCALAPPDATA%\\Vendor\\update\.exe \/check[\s\S]*随时用同一行的“启用”或“撤销”改回来/);
  m.gate = gate();
  await dialog.getByRole('button', { name: '停用' }).click();
  // Only this item is busy; another one stays usable.
  await page.waitForFunction(() => document.querySelector('[data-item="registryRun:user:VendorUpdate"] button')?.disabled === true);
  assert.equal(await row(page, 'registryRun:user:DingTalk').getByRole('button', { name: '停用 DingTalk' }).isDisabled(), false);
  m.gate.release();
  m.gate = null;
  await page.locator('[data-toast-kind="success"]', { hasText: '已停用「VendorUpdate」' }).waitFor();
  assert.deepEqual((await calls('set_startup_state')).map((c) => c.args), [
    { token: null, itemId: 'registryRun:user:VendorUpdate', enable: false },
  ]);
  assert.match(await vendor.innerText(), /VendorUpdate[\s\S]*已停用/);
  assert.equal(await vendor.getByRole('button', { name: '启用 VendorUpdate' }).count(), 0, 'gone from its key: only the undo brings it back');
  assert.equal(await page.getByTestId('backups-line').innerText(), '已经改过 1 项，随时可以还原到修改前的状态。');
  // Every controllable row offers the undo; shown-only rows do not.
  assert.equal(await row(page, 'registryRun:user:DingTalk').getByRole('button', { name: '撤销 DingTalk 的修改' }).count(), 1);
  assert.equal(await row(page, 'startupFolder:user:便签.lnk').getByRole('button').count(), 0);

  await vendor.getByRole('button', { name: '撤销 VendorUpdate 的修改' }).click();
  await page.locator('[data-toast-kind="success"]', { hasText: '已还原到修改前的状态' }).waitFor();
  await vendor.getByRole('button', { name: '停用 VendorUpdate' }).waitFor();
  assert.match(await vendor.innerText(), /已启用/);
  assert.deepEqual((await calls('restore_startup_item')).map((c) => c.args), [{ token: null, itemId: 'registryRun:user:VendorUpdate' }]);
  assert.equal(await page.getByTestId('backups-line').count(), 0);
  await noProblems(problems);
  await page.close();
});

test('screenshots of the startup view in light and dark at both sizes', async () => {
  const { page, problems } = await openScripted(suite, { handlers: machineOf(plantedStartup).handlers });
  await navigate(page, 'startup');
  await page.locator('[data-source]').first().waitFor();
  await shootAll(page, 'startup');
  await noProblems(problems);
  await page.close();
});

test('placeholder rows while the sources are read, then the empty card of a machine without startup items', async () => {
  const held = gate();
  const handlers = {
    scan_startup: async () => {
      await held.promise;
      return startupScan([]);
    },
  };
  const { page, problems } = await openScripted(suite, { handlers });
  await busyThenEmpty(page, { view: 'startup', name: 'startup', release: held.release, empty: /没有读到任何启动项/ });
  await noProblems(problems);
  await page.close();
});
