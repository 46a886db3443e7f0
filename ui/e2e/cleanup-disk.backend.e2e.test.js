// The home, cleanup and disk-usage views against the real back end through the loopback
// bridge, on fresh demo machines: a check-up and a cleanup that really deletes, a deep scan
// as an administrator, and the folder-size scan with drilling down and "停止".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launch, shoot, watch } from './browser.js';
import { startAll, startBackend } from './backend.js';
import { formatBytes } from '../src/format.js';

let user;
let checkup;
let admin;
let browser;

// The machine's clock, the one the scans' time budgets read, runs at a hundredth of the
// host's: a scan whose findings are checked has the time it needs, however busy the
// machine is (on a quiet one it ends as soon as it is done, as ever).
function budgetsItNeeds(machine) {
  const file = path.join(machine, 'machine.json');
  writeFileSync(file, JSON.stringify({ ...JSON.parse(readFileSync(file, 'utf8')), monotonicRate: 0.01 }, null, 2));
}

// What each file under a folder of the machine frees on this disk, as the program measures
// it: a file under 16 MiB its length, never more than it takes; a larger one what it takes.
// What a file takes is as the simulated machine counts it: its blocks, or its length in
// whole 4 KiB clusters for a file that machine.json lists as allocated (the host keeps it
// sparse). The program's own data folder is left out.
function filesOnDisk(machine, folder) {
  const host = (win) => path.join(machine, 'drives', win[0].toUpperCase(), ...win.slice(3).split('\\').filter(Boolean));
  const config = JSON.parse(readFileSync(path.join(machine, 'machine.json'), 'utf8'));
  const allocated = new Set();
  for (const win of config.allocatedFiles ?? []) {
    try {
      allocated.add(lstatSync(host(win)).ino);
    } catch {
      // gone already
    }
  }
  const files = new Map();
  const walk = (dir) => {
    let names;
    try {
      names = readdirSync(dir);
    } catch {
      return;
    }
    for (const name of names) {
      if (name === 'com.velundra.cleaner') continue;
      const p = path.join(dir, name);
      const st = lstatSync(p);
      if (st.isDirectory()) walk(p);
      else if (st.isFile()) {
        const blocks = st.blocks * 512;
        const takes = allocated.has(st.ino) && blocks < st.size ? Math.max(blocks, Math.ceil(st.size / 4096) * 4096) : blocks;
        const onDisk = st.size < 16 * 2 ** 20 ? Math.min(st.size, takes) : takes;
        files.set(p, { ino: st.ino, nlink: st.nlink, size: st.size, onDisk });
      }
    }
  };
  walk(path.join(machine, folder));
  return files;
}

// What the removal of some of those files freed: a file counts once, when every one of its
// names went.
function freedBy(files) {
  const byFile = new Map();
  for (const [p, f] of files) {
    if (existsSync(p)) continue;
    const seen = byFile.get(f.ino) ?? { ...f, gone: 0 };
    seen.gone += 1;
    byFile.set(f.ino, seen);
  }
  let onDisk = 0;
  let length = 0;
  for (const f of byFile.values()) {
    if (f.gone < f.nlink) continue;
    onDisk += f.onDisk;
    length += f.size;
  }
  return { onDisk, length };
}

// Many small folders under C:\Data: the folder-size scan of the drive takes long enough
// to be stopped.
function addManyFolders(machine) {
  const base = path.join(machine, 'drives/C/Data');
  for (let i = 0; i < 4000; i += 1) {
    const dir = path.join(base, `d${String(i).padStart(4, '0')}`);
    mkdirSync(dir, { recursive: true });
    writeFileSync(path.join(dir, 'f.bin'), '');
  }
}

before(async () => {
  [user, checkup, admin, browser] = await startAll([
    startBackend({ prepare: addManyFolders }),
    startBackend({ prepare: budgetsItNeeds }),
    startBackend({ admin: true, prepare: budgetsItNeeds }),
    launch(),
  ]);
});
after(async () => {
  await browser?.close();
  await user?.stop();
  await checkup?.stop();
  await admin?.stop();
});

async function open(backend) {
  const page = await browser.context.newPage();
  const problems = await watch(page);
  await page.addInitScript({ content: backend.bridgeScript() });
  await page.goto(backend.url);
  await page.getByTestId('header').waitFor();
  return { page, problems };
}

function store(page, id, fn) {
  return page.evaluate(
    ([id, source]) => {
      const s = document.getElementById('app').__vue_app__.config.globalProperties.$pinia._s.get(id);
      return new Function('s', `return (${source})(s)`)(s);
    },
    [id, fn.toString()],
  );
}

async function noProblems(problems) {
  assert.deepEqual(await problems.read(), { violations: [], errors: [] });
}

const SAFE_DEFAULTS = [
  'system.user-temp',
  'system.thumbnail-cache',
  'system.crash-dumps',
  'system.error-reports',
  'system.shader-cache',
  'browser.chrome-cache',
  'browser.edge-cache',
  'browser.firefox-cache',
  'browser.domestic-cache',
];
const LOCAL = 'drives/C/Users/demo/AppData/Local';

test('check-up, a cleanup of the safe items with live progress, the files gone, and a rescan that finds less', async () => {
  const { page, problems } = await open(checkup);
  const m = (p) => path.join(checkup.machine, p);
  const gone = [
    `${LOCAL}/CrashDumps/WeChat.exe.4120.dmp`,
    `${LOCAL}/Temp/setup_log.txt`,
    `${LOCAL}/Microsoft/Windows/Explorer/thumbcache_256.db`,
    `${LOCAL}/Google/Chrome/User Data/Default/Cache/Cache_Data/f_002`,
  ];
  const kept = [`${LOCAL}/Temp/~DF000.tmp`, `${LOCAL}/Google/Chrome/User Data/Default/Bookmarks`, 'drives/C/Users/demo/Documents/工作计划.docx'];
  for (const p of [...gone, ...kept]) assert.ok(existsSync(m(p)), `before: ${p}`);
  assert.ok(readdirSync(m('trash/files')).length > 0);

  await page.getByText('已识别 38 个软件').waitFor();
  await page.getByRole('button', { name: '立即体检并清理' }).click();
  const toast = page.locator('[data-toast-kind="success"]');
  await toast.waitFor();
  // The toast promises what the ticked items take on disk, at most what the user's
  // application data takes on this disk, where all of them lie (the run below shows it is
  // exactly what their files take).
  const promised = await store(page, 'cleanup', (s) => s.selectedBytes);
  const files = filesOnDisk(checkup.machine, 'drives/C/Users/demo/AppData');
  const inFolders = [...files.values()].reduce((sum, f) => sum + f.onDisk, 0);
  assert.ok(promised > 0 && promised <= inFolders, `${promised} of ${inFolders}`);
  assert.match(await toast.innerText(), new RegExp(`找到 ${formatBytes(promised).replace('.', '\\.')} 可以安全清理\\s*已为你勾选 9 项`));
  assert.equal(await page.getByTestId('view-title').innerText(), 'C 盘清理');
  const ticked = await page.locator('[data-item]:has(input:checked)').evaluateAll((els) => els.map((e) => e.dataset.item));
  assert.deepEqual(new Set(ticked), new Set(SAFE_DEFAULTS));
  const before = await store(page, 'cleanup', (s) => ({ total: s.scan.totalBytes, items: Object.fromEntries(s.items.map((i) => [i.id, i.bytes])) }));

  // What the page sees of the run: the progress events and the running line.
  await page.evaluate(() => {
    window.__seen = { events: [], lines: [] };
    window.__velundraHost.listen('cleanup://progress', (e) => window.__seen.events.push(e.payload));
    new MutationObserver(() => {
      const line = document.querySelector('[data-testid="running-line"]')?.textContent;
      if (line && window.__seen.lines.at(-1) !== line) window.__seen.lines.push(line);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await page.getByRole('button', { name: '清理选中项' }).click();
  await page.getByRole('button', { name: '确认清理' }).click();
  await page.getByTestId('result-card').waitFor();
  const seen = await page.evaluate(() => window.__seen);
  // One event as each rule is done (a slow machine sends more while one is under way).
  const done = seen.events.filter((e) => e.inProgress === false);
  assert.deepEqual(done.map((e) => e.currentRuleId), SAFE_DEFAULTS);
  assert.equal(seen.lines[0], '正在清理：临时文件');
  const result = await store(page, 'cleanup', (s) => s.result);
  assert.equal(result.freedBytes, done.at(-1).freedBytes);
  // What the scan counted is what the run freed: nothing it refuses was counted.
  assert.equal(result.freedBytes, SAFE_DEFAULTS.reduce((sum, id) => sum + before.items[id], 0));
  // And it is what the files that went took on this disk: the demo's large crash dumps and
  // thumbnail caches are sparse, so less than their length.
  const freed = freedBy(files);
  assert.equal(result.freedBytes, freed.onDisk);
  assert.equal(promised, freed.onDisk);
  assert.ok(freed.onDisk < freed.length, `${freed.onDisk} of ${freed.length}`);
  assert.match(await page.getByTestId('result-card').innerText(), /释放了 \d[\s\S]*删除 \d+ 个文件 · 耗时 [\d.]+ 秒/);
  await shoot(page, 'cleanup-backend-result-1440x920-light');

  for (const p of gone) assert.equal(existsSync(m(p)), false, `after: ${p}`);
  for (const p of kept) assert.ok(existsSync(m(p)), `kept: ${p}`);
  // The recycle bin is never emptied by the default run: what it holds can still be restored.
  assert.ok(readdirSync(m('trash/files')).length > 0);

  // The view scans again by itself and shows the new figures below the result.
  await page.getByTestId('stale-note').waitFor({ state: 'detached' });
  await page.getByText('扫描完成').waitFor();
  await page.getByTestId('result-card').waitFor();
  const after = await store(page, 'cleanup', (s) => ({
    total: s.scan.totalBytes,
    items: Object.fromEntries(s.items.map((i) => [i.id, i.bytes])),
    selected: [...s.selected],
  }));
  assert.ok(after.total < before.total, `${after.total} < ${before.total}`);
  for (const id of SAFE_DEFAULTS) assert.equal(after.items[id], 0, id);
  // What was not ticked is still there.
  assert.equal(after.items['system.stale-partial-downloads'], before.items['system.stale-partial-downloads']);
  // Nothing that is gone is offered again.
  assert.deepEqual(after.selected, []);
  assert.equal(await page.getByRole('button', { name: '清理选中项' }).isDisabled(), true);
  await shoot(page, 'cleanup-backend-after-run-1440x920-light');

  // A selection of no rule is refused, and the record of the real run stays.
  const refused = await page.evaluate(() =>
    window.__velundraHost.invoke('run_cleanup', { token: null, selectedIds: ['no.such-rule', 'SYSTEM.USER-TEMP'], dryRun: false }).then(
      () => 'ran',
      (e) => e?.code ?? String(e),
    ),
  );
  assert.equal(refused, 'nothing_selected');
  await page.locator('nav button[data-view="home"]').click();
  const history = page.getByTestId('home-history');
  await history.filter({ hasText: /上次清理：/ }).waitFor();
  assert.match(await history.innerText(), new RegExp(`释放 ${formatBytes(result.freedBytes).replace('.', '\\.')} · 删除 ${result.deletedFiles} 个文件`));
  assert.equal(await page.getByTestId('home-interrupted').count(), 0);
  await noProblems(problems);
  await page.close();
});

test('an administrator\'s deep scan, "全选所有项" and the rollback warning', async () => {
  const { page, problems } = await open(admin);
  await page.locator('nav button[data-view="cleanup"]').click();
  await page.getByRole('button', { name: '做一次深度清理' }).click();
  await page.getByTestId('deep-section').waitFor();
  assert.match(await page.getByTestId('deep-rollback').innerText(), /就没有办法再回退到上一个 Windows 版本了/);
  const windowsOld = page.locator('[data-item="deep.windows-old"]');
  assert.match(await windowsOld.innerText(), /旧版 Windows 备份（Windows\.old）[\s\S]*需要管理员/);
  assert.equal(await windowsOld.locator('input').isChecked(), false);
  // Docker's sparse disk image takes no space on this machine: its row says so beside its
  // one file, and never "没有找到".
  const docker = await page.locator('[data-item="deep.docker-cache"]').innerText();
  assert.match(docker, /1 个文件[\s\S]*不占空间/);
  assert.doesNotMatch(docker, /没有找到/);
  await page.getByRole('button', { name: '全选所有项' }).click();
  assert.equal(await windowsOld.locator('input').isChecked(), true);
  await page.getByRole('button', { name: '清理选中项' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  assert.match(await dialog.innerText(), /你勾选了旧版 Windows 备份，清理后就无法回退到升级前的系统版本。/);
  assert.match(await dialog.innerText(), /旧版 Windows 备份（Windows\.old）\s*深度/);
  await page.getByRole('button', { name: '再看看' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.ok(existsSync(path.join(admin.machine, 'drives/C/Windows.old/Windows/explorer.exe')));
  await noProblems(problems);
  await page.close();
});

test('the folder-size scan: "停止" during a scan, then drilling down by the treemap and back by the breadcrumb', async () => {
  const { page, problems } = await open(user);
  await page.locator('nav button[data-view="disk-usage"]').click();
  await page.getByTestId('disk-progress').waitFor();
  await page.getByRole('button', { name: '停止' }).click();
  await page.getByTestId('disk-cancelled').waitFor();
  assert.equal(await store(page, 'diskUsage', (s) => s.node.cancelled), true);
  assert.doesNotMatch(await page.getByTestId('folder-list').innerText(), /%/);

  await page.getByRole('button', { name: '重新分析' }).click();
  await page.getByTestId('disk-facts').waitFor();
  assert.equal(await page.getByTestId('disk-cancelled').count(), 0);
  assert.match(await page.getByTestId('disk-headline').innerText(), /^C:\\ 占 /);
  await page.locator('[data-testid="treemap-tile"][data-path="C:\\\\Users"]').click();
  await page.getByText('Users 占').waitFor();
  await page.locator('[data-testid="folder-row"]', { hasText: 'demo' }).click();
  await page.getByText('demo 占').waitFor();
  assert.match(await page.getByTestId('folder-list').innerText(), /Downloads[\s\S]*\d+%/);
  await shoot(page, 'disk-usage-backend-1440x920-light');
  // A listed program's install folder outside the program folders reads as the back end's
  // map of programs has it: kept.
  await page.locator('[data-path="C:\\\\Users\\\\demo\\\\AppData"] [data-testid="folder-row"]').click();
  await page.getByText('AppData 占').waitFor();
  await page.locator('[data-path="C:\\\\Users\\\\demo\\\\AppData\\\\Local"] [data-testid="folder-row"]').click();
  await page.getByText('Local 占').waitFor();
  const dingTalk = await store(page, 'diskUsage', (s) => s.node.children.find((c) => c.name === 'DingTalk')?.area);
  assert.equal(dingTalk?.label, '不要删', JSON.stringify(dingTalk));
  await page.getByRole('button', { name: '查看 DingTalk 的详情' }).click();
  const card = page.getByTestId('folder-peek');
  await card.waitFor();
  assert.ok((await card.innerText()).includes(`不要删\n${dingTalk.text}`), await card.innerText());
  await page.keyboard.press('Escape');
  await card.waitFor({ state: 'detached' });
  await page.getByTestId('breadcrumb').getByRole('button', { name: 'Users' }).click();
  await page.getByText('Users 占').waitFor();
  assert.deepEqual(await store(page, 'diskUsage', (s) => s.trail.map((t) => t.path)), ['C:\\', 'C:\\Users']);
  await noProblems(problems);
  await page.close();
});
