// The startup view in Chromium against the scripted host: the groups of every source, items
// that need an administrator, switching an item off and undoing it, one elevated restart
// for a double press, and the screenshots.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { busyThenEmpty, gate, navigate, openScripted, settled, shootAll } from './scripted.js';
import { shoot } from './browser.js';
import { scriptedSite } from './scripted-site.js';
import { plantedStartup, startupItem, startupScan } from './fixtures.js';

const suite = scriptedSite();

// A scripted machine that answers as the back end does: a Run value switched off leaves its
// key and is listed from its backup record ("fromBackup"), every item with a pending record
// says so ("hasBackup"), and a restore puts the item back as the record has it. `gate`, when
// set, holds the next change until released.
const REMOVED = '已停用（已从启动项中移除，可随时启用）';

function machineOf(items, extra = {}) {
  let current = items.slice();
  // Pending records, oldest first: { item as it was before the change }.
  const records = [];
  const pendingOf = (id) => records.filter((r) => r.id === id);
  const scanned = () => {
    const listed = current.filter((i) => !i.removed);
    const backed = current.filter((i) => i.removed && pendingOf(i.id).length > 0);
    return listed
      .map((i) => ({ ...i, hasBackup: pendingOf(i.id).length > 0 }))
      .concat(backed.map((i) => ({ ...i, configuredState: 'disabled', trust: REMOVED, fromBackup: true, hasBackup: true })))
      .map(({ removed, ...i }) => i);
  };
  const reply = (item) => ({ item: { ...item, hasBackup: pendingOf(item.id).length > 0 }, backups: records.length });
  const put = (id, state) => {
    current = current.map((i) =>
      i.id !== id ? i : { ...i, configuredState: state, removed: i.source === 'registryRun' && state === 'disabled' },
    );
    return current.find((i) => i.id === id);
  };
  const m = {
    gate: null,
    handlers: {
      scan_startup: () => startupScan(scanned(), extra),
      set_startup_state: async (a) => {
        await m.gate?.promise;
        const item = current.find((i) => i.id === a.itemId);
        records.push({ id: item.id, state: item.removed ? 'disabled' : item.configuredState });
        const { removed, ...changed } = put(a.itemId, a.enable ? 'enabled' : 'disabled');
        return reply(changed);
      },
      restore_startup_item: async (a) => {
        await m.gate?.promise;
        const at = records.map((r) => r.id).lastIndexOf(a.itemId);
        if (at < 0) throw { code: 'no_backup', message: '没有找到可以撤销的记录。' };
        const [record] = records.splice(at, 1);
        const { removed, ...item } = put(a.itemId, record.state);
        return reply({ ...item, trust: '从修改前的备份恢复。', fromBackup: false });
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
  assert.equal(await dingtalk.getByRole('button', { name: '停用 钉钉' }).count(), 1);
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

test('a Run value switched off stays listed with "启用" and its own undo; both bring it back', async () => {
  const m = machineOf(plantedStartup);
  const { page, problems, calls } = await openScripted(suite, { handlers: m.handlers });
  await navigate(page, 'startup');
  const vendor = row(page, 'registryRun:user:VendorUpdate');
  const dingtalk = row(page, 'registryRun:user:DingTalk');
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
  // Only this row is busy, with a spinner and a word on what is going on; another row stays usable.
  await vendor.locator('[data-field="busy"]', { hasText: '正在停用，请稍候…' }).waitFor();
  assert.equal(await vendor.getAttribute('aria-busy'), 'true');
  assert.equal(await vendor.locator('button .animate-spin').count(), 1);
  assert.equal(await vendor.getByRole('button', { name: '停用 VendorUpdate' }).isDisabled(), true);
  assert.equal(await dingtalk.getAttribute('aria-busy'), null);
  assert.equal(await dingtalk.getByRole('button', { name: '停用 钉钉' }).isDisabled(), false);
  await settled(page);
  await shoot(page, 'startup-busy-row-1440x920');
  m.gate.release();
  m.gate = null;
  await page.locator('[data-toast-kind="success"]', { hasText: '已停用「VendorUpdate」' }).waitFor();
  assert.deepEqual((await calls('set_startup_state')).map((c) => c.args), [
    { token: null, itemId: 'registryRun:user:VendorUpdate', enable: false },
  ]);
  await vendor.getByRole('button', { name: '启用 VendorUpdate' }).waitFor();
  assert.match(await vendor.innerText(), /VendorUpdate[\s\S]*已停用[\s\S]*已停用（已从启动项中移除，可随时启用）/);
  assert.equal(await vendor.locator('[data-field="busy"]').count(), 0);
  assert.equal(await page.getByTestId('backups-line').innerText(), '已经改过 1 项，随时可以还原到修改前的状态。');
  // Only the changed row offers the undo; unchanged and shown-only rows do not.
  assert.equal(await vendor.getByRole('button', { name: '撤销 VendorUpdate 的修改' }).count(), 1);
  assert.equal(await dingtalk.getByRole('button', { name: /^撤销/ }).count(), 0);
  assert.equal(await page.getByRole('button', { name: /^撤销/ }).count(), 1);
  assert.equal(await row(page, 'startupFolder:user:便签.lnk').getByRole('button').count(), 0);

  await vendor.getByRole('button', { name: '撤销 VendorUpdate 的修改' }).click();
  await page.locator('[data-toast-kind="success"]', { hasText: '已还原到修改前的状态' }).waitFor();
  await vendor.getByRole('button', { name: '停用 VendorUpdate' }).waitFor();
  assert.match(await vendor.innerText(), /已启用/);
  assert.equal(await page.getByRole('button', { name: /^撤销/ }).count(), 0);
  assert.equal(await page.getByTestId('backups-line').count(), 0);

  // Off again, then on with "启用": the row's record puts it back.
  await vendor.getByRole('button', { name: '停用 VendorUpdate' }).click();
  await dialog.getByRole('button', { name: '停用' }).click();
  await vendor.getByRole('button', { name: '启用 VendorUpdate' }).click();
  const enable = page.getByRole('dialog', { name: '要重新启用吗？' });
  assert.match(await enable.innerText(), /它会按停用前存下的备份恢复成开机自动运行。/);
  await enable.getByRole('button', { name: '启用' }).click();
  await page.locator('[data-toast-kind="success"]', { hasText: '已启用「VendorUpdate」' }).waitFor();
  await vendor.getByRole('button', { name: '停用 VendorUpdate' }).waitFor();
  assert.deepEqual((await calls('restore_startup_item')).map((c) => c.args), [
    { token: null, itemId: 'registryRun:user:VendorUpdate' },
    // "启用" on a row kept by its record is that record's restore, worded as enabling.
    { token: null, itemId: 'registryRun:user:VendorUpdate', enable: true },
  ]);
  assert.equal((await calls('set_startup_state')).length, 2);
  await noProblems(problems);
  await page.close();
});

test('a confirmed change leaves the focus on its row; a gone program says so; rows of one name are named apart', async () => {
  const steam = (scope) => startupItem('registryRun', scope, 'Steam', { command: '"C:\\Program Files (x86)\\Steam\\steam.exe" -silent' });
  const m = machineOf([...plantedStartup, steam('user'), steam('machine')], { isAdmin: true });
  const { page, problems, calls } = await openScripted(suite, { handlers: m.handlers });
  await navigate(page, 'startup');
  const vendor = row(page, 'registryRun:user:VendorUpdate');
  await vendor.waitFor();
  assert.match(await vendor.locator('[data-field="gone"]').innerText(), /^程序文件已经不在了$/);
  assert.equal(await page.locator('[data-field="gone"]').count(), 1, 'only the item whose program file is gone');
  await vendor.scrollIntoViewIfNeeded();
  await shootAll(page, 'startup-program-gone');
  await vendor.getByRole('button', { name: '停用 VendorUpdate' }).click();
  const off = page.getByRole('dialog', { name: '要停用这个启动项吗？' });
  assert.match(await off.innerText(), /程序文件已经不在了/);
  await page.keyboard.press('Escape');
  await off.waitFor({ state: 'detached' });
  // Closed without a change, the dialog gives the focus back to its opener.
  assert.equal(await vendor.getByRole('button', { name: '停用 VendorUpdate' }).evaluate((b) => b === document.activeElement), true);

  // Every control of the list has a name of its own, the two Steam rows too.
  const names = await page.locator('[data-item] button').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
  assert.deepEqual(names.filter((n, i) => names.indexOf(n) !== i), []);
  assert.ok(names.includes('停用 Steam（当前用户）') && names.includes('停用 Steam（整机）'), names.join(' | '));
  assert.ok(names.includes('停用 钉钉'), 'a name that no other row has stays as it is');

  // Switched off by keyboard: while it runs and once it is done the focus is on the row,
  // whose button is busy and then says the other word.
  const machineSteam = row(page, 'registryRun:machine:Steam');
  await machineSteam.getByRole('button', { name: '停用 Steam（整机）' }).focus();
  await page.keyboard.press('Enter');
  await off.waitFor();
  m.gate = gate();
  await off.getByRole('button', { name: '停用', exact: true }).click();
  await off.waitFor({ state: 'detached' });
  await machineSteam.locator('[data-field="busy"]').waitFor();
  const onRow = (r) => r.evaluate((el) => el === document.activeElement);
  assert.equal(await onRow(machineSteam), true, 'while the change runs');
  m.gate.release();
  m.gate = null;
  await machineSteam.getByRole('button', { name: '启用 Steam（整机）' }).waitFor();
  assert.equal(await onRow(machineSteam), true, 'after the change');
  assert.deepEqual((await calls('set_startup_state')).map((c) => c.args.itemId), ['registryRun:machine:Steam']);

  // Switched on again: the same.
  const tunely = row(page, 'scheduledTask:machine:\\TunelyHelper');
  await tunely.getByRole('button', { name: '启用 \\TunelyHelper' }).click();
  const on = page.getByRole('dialog', { name: '要重新启用吗？' });
  await on.getByRole('button', { name: '启用', exact: true }).click();
  await page.locator('[data-toast-kind="success"]', { hasText: '已启用「\\TunelyHelper」' }).waitFor();
  await tunely.getByRole('button', { name: '停用 \\TunelyHelper' }).waitFor();
  assert.equal(await onRow(tunely), true);
  await settled(page);
  await shoot(page, 'startup-focused-row-1440x920');
  await noProblems(problems);
  await page.close();
});

test('screenshots of the startup view in light and dark at both sizes', async () => {
  // With a Run value switched off earlier: its row is listed from its backup.
  const m = machineOf(plantedStartup);
  await m.handlers.set_startup_state({ itemId: 'registryRun:user:VendorUpdate', enable: false });
  const { page, problems } = await openScripted(suite, { handlers: m.handlers });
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
