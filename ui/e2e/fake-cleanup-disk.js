// Scripted replies of the home, cleanup and disk-usage views, shaped like the back end's
// replies on the demo machine.
const MIB = 1024 * 1024;
const LOCAL = 'C:\\Users\\demo\\AppData\\Local';

// id, group, risk, tier, default, admin, bytes, files, first root, extra flags
const RULES = [
  ['system.user-temp', 'system', 'safe', 'basic', true, false, 10279538, 20, `${LOCAL}\\Temp`],
  ['system.thumbnail-cache', 'system', 'safe', 'basic', true, false, 49348608, 7, `${LOCAL}\\Microsoft\\Windows\\Explorer`],
  ['system.crash-dumps', 'system', 'safe', 'basic', true, false, 74448896, 3, `${LOCAL}\\CrashDumps`],
  ['system.error-reports', 'system', 'safe', 'basic', true, false, 9474048, 4, `${LOCAL}\\Microsoft\\Windows\\WER\\ReportArchive`],
  ['system.shader-cache', 'system', 'safe', 'basic', true, false, 14682765, 28, `${LOCAL}\\D3DSCache`, { truncated: true }],
  ['system.update-download', 'system', 'safe', 'basic', false, true, 0, 0, 'C:\\Windows\\SoftwareDistribution\\Download'],
  ['system.stale-partial-downloads', 'system', 'caution', 'basic', false, false, 536870912, 4, 'C:\\Users\\demo\\Downloads'],
  ['deep.delivery-optimization', 'system', 'safe', 'deep', false, true, 104857600, 2, 'C:\\Windows\\SoftwareDistribution\\DeliveryOptimization'],
  ['deep.windows-upgrade-leftovers', 'system', 'caution', 'deep', false, true, 315621376, 2, 'C:\\Windows\\$WINDOWS.~BT'],
  ['deep.windows-old', 'system', 'caution', 'deep', false, true, 99614720, 4, 'C:\\Windows.old'],
  ['deep.memory-dumps', 'system', 'safe', 'deep', false, false, 1740800, 2, 'C:\\Windows\\Minidump'],
  ['deep.windows-logs', 'system', 'caution', 'deep', false, true, 0, 0, 'C:\\Windows\\Logs'],
  ['deep.font-cache', 'system', 'safe', 'deep', false, true, 16777216, 3, 'C:\\Windows\\ServiceProfiles\\LocalService\\FontCache'],
  ['deep.electron-crash-dumps', 'system', 'safe', 'deep', false, false, 18874368, 9, 'C:\\Users\\demo\\AppData\\Roaming\\Code\\Crashpad\\reports', { truncated: true }],
  ['browser.chrome-cache', 'browser', 'safe', 'basic', true, false, 34658265, 115, `${LOCAL}\\Google\\Chrome\\User Data\\Default\\Cache`],
  ['browser.edge-cache', 'browser', 'safe', 'basic', true, false, 14649849, 49, `${LOCAL}\\Microsoft\\Edge\\User Data\\Default\\Cache`, { limited: true }],
  ['browser.firefox-cache', 'browser', 'safe', 'basic', true, false, 6555894, 34, `${LOCAL}\\Mozilla\\Firefox\\Profiles\\a1b2c3.default\\cache2`],
  ['browser.domestic-cache', 'browser', 'safe', 'basic', true, false, 9832620, 24, `${LOCAL}\\360ChromeX\\Chrome\\User Data\\Default\\Cache`],
  ['recycle.bin', 'recycle', 'caution', 'basic', false, false, 89180160, 4, '回收站'],
  ['dev.npm-cache', 'developer', 'caution', 'basic', false, false, 3745980, 41, `${LOCAL}\\npm-cache`],
  ['dev.pnpm-cache', 'developer', 'caution', 'basic', false, false, 1859295, 30, `${LOCAL}\\pnpm\\store`],
  ['dev.yarn-cache', 'developer', 'caution', 'basic', false, false, 2458636, 8, `${LOCAL}\\Yarn\\Cache`],
  ['dev.pip-cache', 'developer', 'caution', 'basic', false, false, 5121665, 10, `${LOCAL}\\pip\\Cache`],
  ['deep.nuget-cache', 'developer', 'caution', 'deep', false, false, 2813952, 2, 'C:\\Users\\demo\\.nuget\\packages'],
  ['deep.cargo-cache', 'developer', 'caution', 'deep', false, false, 492075, 6, 'C:\\Users\\demo\\.cargo\\registry\\cache'],
  ['deep.gradle-cache', 'developer', 'caution', 'deep', false, false, 5242880, 2, 'C:\\Users\\demo\\.gradle\\caches'],
  ['deep.docker-cache', 'developer', 'caution', 'deep', false, false, 2147483648, 1, `${LOCAL}\\Docker\\wsl\\disk`],
];

export function cleanupScan(deep = false, { admin = false, empty = false } = {}) {
  const items = RULES.map(([id, group, risk, tier, def, requiresAdmin, bytes, files, root, extra = {}]) => {
    // Told whatever the rights; a user without them cannot read all of an administrator's
    // folder, which shows as limited, and is never ticked for it.
    const measured = (deep || tier === 'basic') && !empty;
    return {
      id,
      group,
      risk,
      tier,
      defaultSelected: def && (admin || !requiresAdmin),
      requiresAdmin,
      bytes: measured ? bytes : 0,
      fileCount: measured ? files : 0,
      roots: deep || tier === 'basic' ? [root] : [],
      limited: extra.limited === true || ((deep || tier === 'basic') && requiresAdmin && !admin),
      truncated: measured && extra.truncated === true,
      appRunning: false,
      inUseBy: [],
      inUseBytes: 0,
      inUseFiles: 0,
    };
  });
  const sum = (list) => list.reduce((s, i) => s + i.bytes, 0);
  return {
    items,
    totalBytes: sum(items),
    defaultBytes: sum(items.filter((i) => i.defaultSelected)),
    scannedAtMs: Date.now(),
    elapsedMs: deep ? 8420 : 1570,
  };
}

export function runReport(ids, { failures = [] } = {}) {
  const items = ids.map((id) => {
    const rule = RULES.find((r) => r[0] === id);
    return { id, freedBytes: rule ? rule[6] : 0, deletedFiles: rule ? rule[7] : 0, failedFiles: 0 };
  });
  return {
    dryRun: false,
    freedBytes: items.reduce((s, i) => s + i.freedBytes, 0),
    deletedFiles: items.reduce((s, i) => s + i.deletedFiles, 0),
    failedFiles: failures.length,
    failures,
    items,
    elapsedMs: 3260,
  };
}

const hint = (software, kind, verdict, identified = true) => ({ software, kind, verdict, explanation: '', identified });
// The areas the back end gives the entries of the demo machine, in its words.
const AREA = {
  system: { label: '不要删', text: '这是系统或已安装软件的地方，删了会让 Windows 或软件出问题。Velundra不会清这里。' },
  systemFile: { label: '不要删', text: '这是系统正在使用的大文件，由 Windows 自己管理，不能手动删。' },
  personal: { label: '自己判断', text: '这里放的是你的个人文件（文档、桌面、照片之类）。Velundra不知道哪份还有用，所以不替你判断。' },
  downloads: { label: '自己判断', text: '下载文件夹里通常是安装包和你保存的东西。Velundra不替你判断还要不要。' },
  mayGo: { label: '可以删', text: '这是软件自动生成的缓存或临时文件，删掉后软件会自己重新生成，不影响正常使用。' },
  crash: { label: '可以删', text: '软件崩溃时写下的现场数据，只在报问题时有用。删掉不影响软件本身。' },
  users: { label: '自己判断', text: '这里是这台电脑上每个账号的个人文件夹，放着各自的桌面、文档、下载和软件数据。请打开看里面具体的文件夹再决定。' },
  folder: { label: '自己判断', text: 'Velundra认不出这个文件夹具体是什么，所以不替你下结论。可以点“问 AI”了解它，再自己决定。' },
  file: { label: '自己判断', text: 'Velundra认不出这个文件具体是什么，所以不替你下结论。可以点“问 AI”了解它，再自己决定。' },
};
const dir = (parent, name, bytes, fileCount, area, cache = null) => ({
  name,
  path: parent.endsWith('\\') ? parent + name : `${parent}\\${name}`,
  bytes,
  isDirectory: true,
  fileCount,
  modifiedAtMs: Date.now() - 86400000 * 3,
  cache,
  area,
});
const file = (parent, name, bytes, area = AREA.file) => ({ ...dir(parent, name, bytes, 1, area), isDirectory: false });

function report(path, name, parentPath, children, extra = {}) {
  return {
    scanId: 1,
    path,
    name,
    parentPath,
    totalBytes: children.reduce((s, c) => s + c.bytes, 0),
    totalFiles: children.reduce((s, c) => s + c.fileCount, 0),
    children,
    largestFiles: [],
    truncated: false,
    cancelled: false,
    filesScanned: children.reduce((s, c) => s + c.fileCount, 0),
    limited: false,
    skippedCount: 2,
    elapsedMs: 457,
    scannedAtMs: Date.now(),
    ...extra,
  };
}

export const diskRoot = report('C:\\', 'C:\\', null, [
  dir('C:\\', 'Users', 2033254971, 714, AREA.users),
  dir('C:\\', 'Games', 325083136, 1, AREA.folder),
  dir('C:\\', 'Windows', 43703315, 29, AREA.system),
  dir('C:\\', 'Program Files (x86)', 21421520, 12, AREA.system),
  dir('C:\\', 'Program Files', 16290064, 14, AREA.system),
  dir('C:\\', 'Windows.old', 15933440, 4, AREA.folder),
  dir('C:\\', 'ProgramData', 3153924, 4, AREA.folder),
  dir('C:\\', 'Tools', 500000, 1, AREA.folder),
  dir('C:\\', 'Odd', 1100, 2, AREA.folder),
  file('C:\\', 'pagefile.sys', 8 * MIB, AREA.systemFile),
  file('C:\\', 'bootmgr', 0),
]);

export const diskUsers = report('C:\\Users', 'Users', 'C:\\', [
  dir('C:\\Users', 'demo', 2033267259, 714, AREA.folder),
  dir('C:\\Users', 'Public', 0, 0, AREA.folder),
]);

const DEMO = 'C:\\Users\\demo';
export const diskDemo = report(DEMO, 'demo', 'C:\\Users', [
  dir(DEMO, 'Downloads', 1066443263, 13, AREA.downloads),
  dir(DEMO, 'Videos', 629166080, 2, AREA.personal),
  dir(DEMO, 'AppData', 229001987, 437, AREA.folder),
  dir(DEMO, 'Music', 78663680, 1, AREA.personal),
  dir(DEMO, 'Documents', 14680096, 7, AREA.personal),
  dir(DEMO, '.gradle', 5242880, 2, AREA.folder),
  dir(DEMO, 'Favorites', 0, 0, AREA.personal),
  { ...dir(DEMO, 'OneDrive', 0, 0, AREA.personal), note: '在云端，未下载到本机' },
  { ...file(DEMO, '旅行照片.zip', 0), note: '在云端，未下载到本机' },
]);

export const diskLocal = report(LOCAL, 'Local', 'C:\\Users\\demo\\AppData', [
  dir(LOCAL, 'Microsoft', 48846329, 68, AREA.folder),
  dir(LOCAL, 'Google', 35282905, 126, AREA.folder),
  dir(LOCAL, 'CrashDumps', 12582912, 3, AREA.crash, hint('未知软件', '崩溃记录', '可以删', false)),
  dir(LOCAL, 'Temp', 10982654, 35, AREA.mayGo, hint('系统与各软件的临时文件', '临时文件', '可以删')),
  dir(LOCAL, 'Docker', 9537184, 2, AREA.folder, hint('Docker Desktop', '虚拟磁盘', '确认后删')),
  dir(LOCAL, 'npm-cache', 3745980, 41, AREA.mayGo, hint('npm（前端包管理工具）', '包管理器缓存', '可以删')),
  dir(LOCAL, 'pnpm', 1859295, 30, AREA.folder),
  dir(LOCAL, 'Programs', 0, 0, AREA.folder),
  file(LOCAL, 'IconCache.db', 1572975),
]);
