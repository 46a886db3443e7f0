import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createPinia, setActivePinia } from 'pinia';
import { mergeKept, useStartupStore } from '../src/stores/startup.js';
import { useUiStore } from '../src/stores/ui.js';
import { installHost, installStorage } from '../testing/fakes.js';
import { held, settle } from '../testing/held.js';


const item = (source, scope, name, extra = {}) => ({
  id: `${source}:${scope}:${name}`,
  source,
  name,
  command: `C:\\Tools\\${name}.exe`,
  configuredState: 'enabled',
  runtimeState: 'unknown',
  controlCapability: source === 'startupFolder' || source === 'packagedStartupTask' ? 'none' : 'disable',
  scope,
  trust: '说明',
  requiresAdmin: scope === 'machine',
  friendlyName: null,
  ...extra,
});
const scanOf = (items, extra = {}) => ({
  items,
  coverage: [],
  scannedAtMs: 1,
  elapsedMs: 900,
  isAdmin: false,
  enabledCount: items.filter((i) => i.configuredState === 'enabled').length,
  disabledCount: items.filter((i) => i.configuredState === 'disabled').length,
  ...extra,
});
const dingtalk = item('registryRun', 'user', 'DingTalk');
const steam = item('registryRun', 'user', 'Steam');
const sound = item('registryRun', 'machine', 'SoundPanel');
const task = item('scheduledTask', 'machine', '\\CloudBox\\Update');
const lnk = item('startupFolder', 'user', '便签.lnk');
const toasts = () => useUiStore().toasts.map((t) => [t.kind, t.title, t.detail]);

beforeEach(() => {
  setActivePinia(createPinia());
  installStorage();
});

test('reloads are numbered: an older reply never replaces a newer list, nor clears its busy state', async () => {
  const scans = held();
  installHost({ scan_startup: scans.handler });
  const s = useStartupStore();
  const first = s.load();
  const second = s.load();
  assert.equal(s.loading, true);
  scans.calls[1].resolve(scanOf([steam]));
  await second;
  assert.equal(s.loading, false);
  scans.calls[0].resolve(scanOf([dingtalk, steam]));
  await first;
  assert.deepEqual(s.items.map((i) => i.name), ['Steam']);

  const third = s.load();
  const fourth = s.load();
  scans.calls[2].reject({ code: 'scan_failed', message: '旧的失败' });
  await third;
  assert.equal(s.error, '', 'an overtaken failure is not shown');
  assert.equal(s.loading, true, 'the newer reload is still under way');
  scans.calls[3].resolve(scanOf([dingtalk]));
  await fourth;
  assert.deepEqual(s.items.map((i) => i.name), ['DingTalk']);
  assert.equal(s.loading, false);
});

test('a change marks its own item busy; a second change of that item sends nothing, another item may change', async () => {
  const changes = held();
  const host = installHost({ scan_startup: () => scanOf([dingtalk, steam]), set_startup_state: changes.handler });
  const change = (id) => changes.calls.find((c) => c.args.itemId === id);
  const s = useStartupStore();
  await s.load();
  const a = s.setState(dingtalk, false);
  const b = s.setState(steam, false);
  assert.deepEqual([...s.busyIds].sort(), [dingtalk.id, steam.id].sort());
  assert.equal(s.isBusy(dingtalk.id), true);
  assert.equal(await s.setState(dingtalk, true), false, 'the same item while its change runs');
  assert.equal(await s.restore(dingtalk.id), false, 'nor an undo of it');
  assert.equal(host.calls.filter((c) => c.name !== 'scan_startup').length, 2);

  change(steam.id).resolve({ item: { ...steam, configuredState: 'disabled' }, backups: 1 });
  assert.equal(await b, true);
  assert.equal(s.isBusy(steam.id), false);
  assert.equal(s.isBusy(dingtalk.id), true, 'the other change still runs');
  change(dingtalk.id).reject({ code: 'verify_failed', message: '改完读回来发现没生效，已经改回原样。' });
  assert.equal(await a, false);
  assert.deepEqual(s.busyIds, []);
  assert.equal(s.error, '改完读回来发现没生效，已经改回原样。');
  assert.deepEqual(toasts(), [
    ['success', '已停用「Steam」', undefined],
    ['error', '没有改动成功', '改完读回来发现没生效，已经改回原样。'],
  ]);
  assert.deepEqual(
    host.calls.filter((c) => c.name === 'set_startup_state').map((c) => c.args),
    [
      { token: null, itemId: dingtalk.id, enable: false },
      { token: null, itemId: steam.id, enable: false },
    ],
  );
});

test('a switched-off Run value that the next scan no longer lists stays on the list with its undo until undone', async () => {
  let listed = [dingtalk, steam, task];
  const host = installHost({
    scan_startup: () => scanOf(listed),
    set_startup_state: (a) => {
      listed = listed.filter((i) => i.id !== a.itemId);
      return { item: { ...dingtalk, configuredState: 'disabled' }, backups: 3 };
    },
    restore_startup_item: () => {
      listed = [dingtalk, steam, task];
      return { item: { ...dingtalk, runtimeState: 'unknown' }, backups: 2 };
    },
  });
  const s = useStartupStore();
  await s.load();
  assert.equal(await s.setState(dingtalk, false), true);
  assert.equal(s.backups, 3);
  assert.deepEqual(s.scan.items.map((i) => i.name), ['Steam', '\\CloudBox\\Update'], 'the key no longer holds it');
  assert.deepEqual(s.items.map((i) => [i.name, i.configuredState]), [
    ['DingTalk', 'disabled'],
    ['Steam', 'enabled'],
    ['\\CloudBox\\Update', 'enabled'],
  ]);
  assert.equal(s.isGone(dingtalk.id), true);
  assert.equal(s.isChanged(dingtalk.id), true);
  assert.equal(s.isGone(steam.id), false);

  // A reload keeps it; an undo brings the scan's own item back.
  await s.load();
  assert.equal(s.items.length, 3);
  assert.equal(await s.restore(dingtalk.id), true);
  assert.deepEqual(host.calls.at(-2), { name: 'restore_startup_item', args: { token: null, itemId: dingtalk.id } });
  assert.equal(s.backups, 2);
  assert.equal(s.isChanged(dingtalk.id), false);
  assert.deepEqual(s.items.map((i) => [i.name, i.configuredState]), [
    ['DingTalk', 'enabled'],
    ['Steam', 'enabled'],
    ['\\CloudBox\\Update', 'enabled'],
  ]);
  assert.deepEqual(toasts().map((t) => t[1]), ['已停用「DingTalk」', '已还原到修改前的状态']);
});

test('a row listed from its backup is switched on by its restore, and the toast says so', async (t) => {
  const off = { ...dingtalk, configuredState: 'disabled', fromBackup: true, hasBackup: true };
  const cases = [
    {
      name: 'the restore holds',
      restore: () => ({ item: { ...dingtalk, hasBackup: false }, backups: 0 }),
      result: true,
      toasts: [['success', '已启用「DingTalk」', undefined]],
      error: '',
    },
    {
      name: 'another program had switched it on again',
      restore: () => ({
        item: { ...dingtalk, hasBackup: false },
        backups: 0,
        alreadyAsBefore: true,
        message: '这一项已经是原来的样子了，不用再改。',
      }),
      result: true,
      toasts: [['success', '不用再改', '这一项已经是原来的样子了，不用再改。']],
      error: '',
    },
    {
      name: 'the read-back disagrees',
      restore: () => {
        throw { code: 'verify_failed', message: '改完读回来发现没生效，已经改回原样。' };
      },
      result: false,
      toasts: [['error', '没有改动成功', '改完读回来发现没生效，已经改回原样。']],
      error: '改完读回来发现没生效，已经改回原样。',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      setActivePinia(createPinia());
      const restores = held();
      const host = installHost({ scan_startup: () => scanOf([off, steam]), restore_startup_item: restores.handler });
      const s = useStartupStore();
      await s.load();
      const done = s.enableFromBackup(off);
      assert.equal(s.isBusy(off.id), true);
      assert.equal(s.isBusy(steam.id), false);
      await settle();
      try {
        restores.calls[0].resolve(c.restore());
      } catch (e) {
        restores.calls[0].reject(e);
      }
      assert.equal(await done, c.result);
      assert.deepEqual(toasts(), c.toasts);
      assert.equal(s.error, c.error);
      assert.deepEqual(s.busyIds, []);
      assert.deepEqual(
        host.calls.filter((x) => x.name !== 'scan_startup'),
        [{ name: 'restore_startup_item', args: { token: null, itemId: off.id, enable: true } }],
      );
    });
  }
});

test('a failed undo keeps the item and shows why', async () => {
  installHost({
    scan_startup: () => scanOf([steam]),
    restore_startup_item: () => {
      throw { code: 'no_backup', message: '没有找到可以撤销的记录。' };
    },
  });
  const s = useStartupStore();
  await s.load();
  assert.equal(await s.restore(steam.id), false);
  assert.equal(s.error, '没有找到可以撤销的记录。');
  assert.deepEqual(toasts(), [['error', '还原失败', '没有找到可以撤销的记录。']]);
  assert.deepEqual(s.busyIds, []);
});

test('restarting elevated: one start for a double press; a refusal shows its message and may be tried again', async () => {
  const answers = held();
  const host = installHost({ restart_elevated: answers.handler });
  const s = useStartupStore();
  const first = s.restartElevated();
  assert.equal(s.elevating, true);
  assert.equal(await s.restartElevated(), false);
  answers.calls[0].reject({ code: 'elevation_refused', message: '你取消了管理员授权，启动项还是只能改当前用户的部分。' });
  assert.equal(await first, false);
  assert.equal(s.elevating, false);
  assert.equal(s.error, '你取消了管理员授权，启动项还是只能改当前用户的部分。');
  const again = s.restartElevated();
  answers.calls[1].resolve(true);
  assert.equal(await again, true);
  assert.equal(await s.restartElevated(), false, 'once started, further presses send nothing');
  assert.equal(s.elevating, true);
  assert.equal(host.calls.length, 2);
});

test('items blocked by missing administrator rights', async (t) => {
  const cases = [
    { name: 'not an administrator', isAdmin: false, blocked: [sound.id, task.id] },
    { name: 'an administrator', isAdmin: true, blocked: [] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      setActivePinia(createPinia());
      const shown = item('startupFolder', 'machine', '打印助手.lnk');
      installHost({ scan_startup: () => scanOf([dingtalk, sound, task, shown, lnk], { isAdmin: c.isAdmin }) });
      const s = useStartupStore();
      assert.deepEqual(s.blockedByElevation, []);
      await s.load();
      assert.equal(s.isAdmin, c.isAdmin);
      assert.deepEqual(s.blockedByElevation.map((i) => i.id), c.blocked);
    });
  }
});

test('a kept item goes among the items of its source where its name sorts', () => {
  const a = item('registryRun', 'user', 'Alpha');
  const z = item('registryRun', 'user', 'zulu');
  const m = item('registryRun', 'user', 'Mike');
  const svc = item('service', 'machine', 'Spooler');
  const lonely = item('scheduledTask', 'machine', '\\Gone');
  const pkg = item('packagedStartupTask', 'user', 'Pkg');
  assert.deepEqual(
    mergeKept([pkg, a, z, svc], [m, lonely, { ...a, configuredState: 'disabled' }]).map((i) => i.name),
    ['Pkg', 'Alpha', 'Mike', 'zulu', 'Spooler', '\\Gone'],
  );
  assert.equal(mergeKept([a], [{ ...a, configuredState: 'disabled' }])[0].configuredState, 'enabled', 'the scan wins');
});

test('toasts name an item by its display name, with its hidden characters marked', async () => {
  const cases = [
    [{ ...dingtalk, friendlyName: '钉钉' }, '已停用「钉钉」'],
    [{ ...steam, name: 'Steam\u200B' }, '已停用「Steam⟨U+200B⟩」'],
    [{ ...sound, friendlyName: '' }, '已停用「SoundPanel」'],
  ];
  for (const [it, title] of cases) {
    setActivePinia(createPinia());
    installHost({ scan_startup: () => scanOf([it]), set_startup_state: () => ({ item: { ...it, configuredState: 'disabled' }, backups: 1 }) });
    const s = useStartupStore();
    await s.load();
    assert.equal(await s.setState(it, false), true);
    assert.deepEqual(toasts().map((t) => t[1]), [title], it.id);
  }
});
