// End to end on a demo machine with hostile names planted: a direction override that makes
// an installer read as a video, a zero-width space that makes a second "微信" and a second
// "SecurityHealth", look-alike separators that make a Downloads file read as a system path,
// a registry name with text hidden after a NUL. Every list and every confirm dialog shows
// them with visible marks and the warning chip, and no such character reaches the screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdirSync, openSync, ftruncateSync, closeSync, utimesSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import path from 'node:path';
import { before, after } from 'node:test';
import { launch } from './browser.js';
import { startBackend } from './backend.js';
import { scrollTo, settled, shootAll } from './scripted.js';

const MIB = 1024 * 1024;
const PROFILE = 'C:\\Users\\demo';
const INVOICE = `${PROFILE}\\Downloads\\发票\u202E4pm.exe`;
const SAM = `${PROFILE}\\Downloads\\C\uA789\u2216Windows\u2216System32\u2216config\u2216SAM.bak`;
const CONTRACT = '合同\u202Efdp.exe';
const CHIP = '名字里有隐藏字符';
const LONG = 'P'.repeat(1000);

// The characters that must never reach the screen as they are: bidi controls, invisible
// format characters, controls, and the look-alike separators planted here.
const RAW = /[\u0000-\u0008\u000B-\u001F\u007F-\u009F\u00AD\u061C\u200B-\u200F\u202A-\u202E\u2060\u2066-\u2069\uFEFF\uA789\u2216]/u;

function plant(machine) {
  const host = (win) => path.join(machine, 'drives', win[0], ...win.slice(3).split('\\'));
  const config = JSON.parse(readFileSync(path.join(machine, 'machine.json'), 'utf8'));
  const file = (win, { size, content, ageDays = 10 }) => {
    const p = host(win);
    mkdirSync(path.dirname(p), { recursive: true });
    if (content) {
      writeFileSync(p, content);
    } else {
      const fd = openSync(p, 'w');
      ftruncateSync(fd, size);
      closeSync(fd);
      (config.allocatedFiles ??= []).push(win);
    }
    const t = Date.now() / 1000 - ageDays * 86400;
    utimesSync(p, t, t);
  };
  // Large files in Downloads.
  file(INVOICE, { size: 130 * MIB, ageDays: 3 });
  file(SAM, { size: 120 * MIB, ageDays: 4 });
  // A duplicate group whose name holds an override.
  const copy = randomBytes(2 * MIB + 7);
  file(`${PROFILE}\\Documents\\${CONTRACT}`, { content: copy, ageDays: 50 });
  file(`D:\\备份\\${CONTRACT}`, { content: copy, ageDays: 5 });
  writeFileSync(path.join(machine, 'machine.json'), JSON.stringify(config, null, 2));

  // Programs and a Run value, as a registry export in UTF-8 read after the others.
  const hiddenAfterNul = Buffer.from('Cleaner\0 hidden after the NUL\0', 'utf16le');
  const hex = (buf) => [...buf].map((b) => b.toString(16).padStart(2, '0')).join(',');
  const uninstall = 'HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall';
  writeFileSync(
    path.join(machine, 'registry', '90-names.reg'),
    [
      'Windows Registry Editor Version 5.00',
      '',
      `[${uninstall}\\SteamEvil]`,
      '"DisplayName"="Steam\u202Eexe.evil"',
      '"Publisher"="Valve\u202E Corporation"',
      '"DisplayVersion"="2.10.91"',
      '"UninstallString"="C:\\\\Games\\\\Evil\\\\uninst.exe"',
      '',
      `[${uninstall}\\WeChatLookalike]`,
      '"DisplayName"="微信\u200B"',
      '"Publisher"="Tencent"',
      '',
      `[${uninstall}\\LongPublisher]`,
      '"DisplayName"="Long Publisher Tool"',
      `"Publisher"="${LONG}"`,
      '',
      `[${uninstall}\\HiddenTail]`,
      `"DisplayName"=hex(1):${hex(hiddenAfterNul)}`,
      '"Publisher"="Tools Inc"',
      '',
      '[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]',
      '"Security\u200BHealth"="C:\\\\Users\\\\demo\\\\AppData\\\\Local\\\\Temp\\\\sechealth.exe"',
      '',
    ].join('\r\n'),
  );
  // A logon task whose arguments begin with an override.
  const psFile = path.join(machine, 'powershell.json');
  const ps = JSON.parse(readFileSync(psFile, 'utf8'));
  ps.tasks.push({
    path: '\\',
    name: 'QuietUpdate',
    triggers: ['Logon'],
    execute: 'C:\\Tools\\up.exe',
    arguments: '\u202E/silent',
    state: 'Ready',
  });
  writeFileSync(psFile, JSON.stringify(ps, null, 2));
}

const suite = {};
before(async () => {
  suite.backend = await startBackend({ prepare: plant });
  suite.browser = await launch();
});
after(async () => {
  await suite.browser?.close();
  await suite.backend?.stop();
});

// Nothing that the page shows or reads out, its text or the attributes that reach the user
// (tooltips, accessible names), holds a raw hidden character.
async function nothingRaw(page) {
  const found = await page.evaluate((source) => {
    const raw = new RegExp(source, 'u');
    const hits = [];
    if (raw.test(document.body.innerText)) hits.push('text');
    for (const el of document.querySelectorAll('[title], [aria-label], [placeholder], [alt]')) {
      for (const name of ['title', 'aria-label', 'placeholder', 'alt']) {
        if (raw.test(el.getAttribute(name) ?? '')) hits.push(`${el.tagName}[${name}]`);
      }
    }
    return hits;
  }, RAW.source);
  assert.deepEqual(found, []);
}

// The name of a row is isolated from the text around it.
async function isolated(locator) {
  const bidi = await locator.locator('bdi.vc-name').first().evaluate((el) => getComputedStyle(el).unicodeBidi);
  assert.equal(bidi, 'isolate');
}

const flat = (s) => s.replace(/\s+/g, ' ');

// A part of a dialog that shows planted names: each text, its chips, nothing raw, the
// screenshots; then the dialog closed with its `cancel` button, when one is named.
async function dialogShows(page, part, { texts, chips, shot, cancel }) {
  await part.waitFor();
  const shown = flat(await part.innerText());
  for (const t of texts) assert.ok(shown.includes(t), `${t} in ${shown}`);
  assert.equal(await part.getByTestId('hidden-chars-chip').count(), chips);
  await nothingRaw(page);
  await settled(page);
  await shootAll(page, shot);
  if (cancel) await page.getByRole('dialog').getByRole('button', { name: cancel }).click();
}

async function closeClean(page, problems) {
  assert.deepEqual(await problems.read(), { violations: [], errors: [] });
  await page.close();
}

test('large files: the marks, the chip, no "可以删", and the confirm dialog', async () => {
  const { page, problems } = await suite.backend.open(suite.browser);
  await page.locator('nav button[data-view="large-files"]').click();
  await page.getByTestId('large-files-list').waitFor();
  const invoice = page.locator('[data-row="file"]', { hasText: '发票⟨U+202E⟩4pm.exe' });
  const sam = page.locator('[data-row="file"]', { hasText: 'C⟨U+A789⟩⟨U+2216⟩Windows⟨U+2216⟩System32⟨U+2216⟩config⟨U+2216⟩SAM.bak' });
  for (const row of [invoice, sam]) {
    const text = flat(await row.innerText());
    assert.match(text, new RegExp(CHIP));
    assert.match(text, /需要你自己确认/);
    assert.doesNotMatch(text, /可以删/);
    assert.match(text, /隐藏字符/);
    await isolated(row);
  }
  // An ordinary installer in the same folder is still called safe, without a chip.
  await page.getByRole('button', { name: '50 MB', exact: true }).click();
  const plain = page.locator('[data-row="file"]', { hasText: 'WeChatSetup.exe' });
  await plain.waitFor();
  assert.match(await plain.innerText(), /可以删/);
  assert.doesNotMatch(await plain.innerText(), new RegExp(CHIP));
  assert.equal(await invoice.getByRole('checkbox').getAttribute('aria-label'), '选择 发票⟨U+202E⟩4pm.exe');
  await nothingRaw(page);

  await invoice.getByRole('checkbox').click();
  await sam.getByRole('checkbox').click();
  await page.getByTestId('delete-selected').click();
  await dialogShows(page, page.getByRole('dialog').getByTestId('confirm-list'), {
    texts: [
      'C:\\Users\\demo\\Downloads\\发票⟨U+202E⟩4pm.exe',
      'C:\\Users\\demo\\Downloads\\C⟨U+A789⟩⟨U+2216⟩Windows⟨U+2216⟩System32⟨U+2216⟩config⟨U+2216⟩SAM.bak',
    ],
    chips: 2,
    shot: 'names-large-files-confirm',
    cancel: '再想想',
  });
  await invoice.scrollIntoViewIfNeeded();
  await shootAll(page, 'names-large-files');
  await closeClean(page, problems);
});

test('duplicates: the group, its copies and the confirm dialog', async () => {
  const { page, problems } = await suite.backend.open(suite.browser);
  await page.locator('nav button[data-view="duplicates"]').click();
  const group = page.locator('[data-group]', { hasText: '合同⟨U+202E⟩fdp.exe' });
  await page.getByTestId('duplicate-groups').waitFor({ timeout: 120000 });
  await scrollTo(page, group);
  assert.equal(await group.locator('li').count(), 2);
  for (const li of await group.locator('li').all()) {
    assert.match(await li.innerText(), new RegExp(CHIP));
    await isolated(li);
  }
  await group.locator('li[data-keep="false"]').getByRole('checkbox').click();
  await nothingRaw(page);
  await group.scrollIntoViewIfNeeded();
  await settled(page);
  await shootAll(page, 'names-duplicates');

  await page.getByTestId('delete-selected').click();
  await dialogShows(page, page.getByRole('dialog').getByTestId('confirm-list'), {
    texts: ['D:\\备份\\合同⟨U+202E⟩fdp.exe', '留下'],
    // The copy that stays is listed above the ticked one, its name with its own chip.
    chips: 2,
    shot: 'names-duplicates-confirm',
    cancel: '再想想',
  });
  await closeClean(page, problems);
});

test('software: the look-alikes, the override in a publisher, the text after a NUL, and the uninstall dialog', async () => {
  const { page, problems } = await suite.backend.open(suite.browser);
  await page.locator('nav button[data-view="software"]').click();
  const row = (name) => page.locator('[data-testid="software-list"] li', { has: page.locator('[data-field="name"]', { hasText: name }) });
  await row('Steam⟨U+202E⟩exe.evil').waitFor();
  const steam = row('Steam⟨U+202E⟩exe.evil');
  assert.match(flat(await steam.innerText()), /Valve⟨U\+202E⟩ Corporation · v2\.10\.91/);
  assert.match(await steam.innerText(), new RegExp(CHIP));
  await isolated(steam);
  assert.match(await row('微信⟨U+200B⟩').innerText(), new RegExp(CHIP));
  // The real 微信 of the demo machine carries no chip.
  const real = page.locator('[data-testid="software-list"] li', { has: page.locator('[data-field="name"]', { hasText: /^微信$/ }) });
  assert.equal(await real.count(), 1);
  assert.doesNotMatch(await real.innerText(), new RegExp(CHIP));
  // The name ends where Windows stops reading it; the hidden rest never shows.
  const tail = page.locator('[data-testid="software-list"] li', { has: page.locator('[data-field="name"]', { hasText: /^Cleaner$/ }) });
  assert.equal(await tail.count(), 1);
  assert.match(await tail.innerText(), new RegExp(CHIP));
  assert.doesNotMatch(await page.getByTestId('software-list').innerText(), /hidden after/);
  await nothingRaw(page);

  await steam.getByRole('button', { name: '问 AI 分析 Steam⟨U+202E⟩exe.evil' }).click();
  const panel = page.getByTestId('analysis-panel');
  await panel.getByTestId('analysis-answers').waitFor();
  assert.equal(flat(await panel.getByTestId('panel-title').innerText()), 'Steam⟨U+202E⟩exe.evil');
  assert.match(flat(await panel.getByTestId('panel-facts').innerText()), /Valve⟨U\+202E⟩ Corporation · 版本 2\.10\.91 · 占用/);
  await nothingRaw(page);
  await steam.scrollIntoViewIfNeeded();
  await settled(page);
  await shootAll(page, 'names-software');

  await steam.getByRole('button', { name: '卸载 Steam⟨U+202E⟩exe.evil' }).click();
  await dialogShows(page, page.getByRole('dialog').getByTestId('uninstall-facts'), {
    texts: ['Steam⟨U+202E⟩exe.evil', 'Valve⟨U+202E⟩ Corporation · v2.10.91'],
    chips: 1,
    shot: 'names-software-uninstall',
    cancel: '取消',
  });

  // A 1,000-character publisher wraps inside the row and inside the panel's header.
  const long = row('Long Publisher Tool');
  await long.getByRole('button', { name: '问 AI 分析 Long Publisher Tool' }).click();
  await panel.getByTestId('analysis-answers').waitFor();
  for (const [inner, outer] of [
    [long.locator('[data-field="second"]'), long],
    [panel.getByTestId('panel-facts'), panel],
  ]) {
    assert.match(await inner.innerText(), new RegExp(LONG));
    const [a, b] = [await inner.boundingBox(), await outer.boundingBox()];
    assert.ok(a.x + a.width <= b.x + b.width + 0.5, `${JSON.stringify(a)} inside ${JSON.stringify(b)}`);
    assert.ok(a.height > 40, 'the long text takes several lines');
  }
  await long.scrollIntoViewIfNeeded();
  await settled(page);
  await shootAll(page, 'names-software-long');
  await closeClean(page, problems);
});

test('startup: the second "SecurityHealth", the override in task arguments, and the confirm dialog', async () => {
  const { page, problems } = await suite.backend.open(suite.browser);
  page.setDefaultTimeout(240000);
  await page.locator('nav button[data-view="startup"]').click();
  await page.locator('[data-source]').first().waitFor();
  const fake = page.locator('[data-item]', { has: page.locator('[data-field="name"]', { hasText: 'Security⟨U+200B⟩Health' }) });
  const real = page.locator('[data-item]', { has: page.locator('[data-field="name"]', { hasText: /^SecurityHealth$/ }) });
  assert.equal(await fake.count(), 1);
  assert.equal(await real.count(), 1);
  assert.match(await fake.innerText(), new RegExp(CHIP));
  assert.match(await fake.innerText(), /AppData\\Local\\Temp\\sechealth\.exe/);
  assert.doesNotMatch(await real.innerText(), new RegExp(CHIP));
  await isolated(fake);
  const task = page.locator('[data-item]', { hasText: 'QuietUpdate' });
  assert.match(flat(await task.locator('[data-field="command"]').innerText()), /C:\\Tools\\up\.exe ⟨U\+202E⟩\/silent/);
  assert.match(await task.innerText(), new RegExp(CHIP));
  await nothingRaw(page);
  await fake.scrollIntoViewIfNeeded();
  await settled(page);
  await shootAll(page, 'names-startup');

  await fake.getByRole('button', { name: '停用 Security⟨U+200B⟩Health' }).click();
  const dialog = page.getByRole('dialog');
  await dialogShows(page, dialog, {
    texts: ['Security⟨U+200B⟩Health', 'AppData\\Local\\Temp\\sechealth.exe'],
    chips: 1,
    shot: 'names-startup-confirm',
  });
  assert.equal(flat(await dialog.locator('[data-field="name"]').innerText()), 'Security⟨U+200B⟩Health');
  await dialog.getByRole('button', { name: '停用' }).click();
  await page.locator('[data-toast-kind="success"]', { hasText: '已停用「Security⟨U+200B⟩Health」' }).waitFor();
  await nothingRaw(page);
  await closeClean(page, problems);
});
