// Replies of the disk and startup commands as the demo machine gives them, for the views
// against the scripted host, and long lists made up in the same shape.
const MB = 1024 * 1024;
const DAY = 86400000;
const now = Date.now();
const profile = 'C:\\Users\\demo';

const split = (p) => ({ name: p.slice(p.lastIndexOf('\\') + 1), parentPath: p.slice(0, p.lastIndexOf('\\')) });

export const plantedLargeFiles = [
  [`D:\\虚拟机\\Windows 7.vmdk`, 900 * MB + 28672, 1000],
  [`${profile}\\Downloads\\Win11_23H2_Chinese_Simplified_x64.iso`, 640 * MB + 12288, 90],
  [`${profile}\\Videos\\家庭聚会 2024.mp4`, 420 * MB + 4096, 200],
  [`C:\\Games\\安装包\\GameInstaller_v3.2.exe`, 310 * MB + 24576, 60],
  [`${profile}\\Downloads\\ubuntu-24.04-desktop-amd64.vhdx`, 256 * MB + 16384, 150, 768 * MB],
  [`${profile}\\Videos\\毕业典礼.mov`, 180 * MB + 8192, 400],
  [`${profile}\\Music\\现场录音合集.flac`, 75 * MB + 20480, 700],
  [`${profile}\\Downloads\\WeChatSetup.exe`, 50 * MB, 30],
].map(([path, bytes, age, logical]) => ({
  ...split(path),
  path,
  bytes,
  logicalBytes: logical ?? bytes,
  modifiedAtMs: now - age * DAY,
  // What the back end reads of where each lies: the user's Downloads as the system records
  // it, and a folder the user named to keep installers in.
  otherAccount: false,
  inDownloads: path.startsWith(`${profile}\\Downloads\\`),
  keptFolder: path.includes('\\安装包\\') ? 'installers' : null,
  program: null,
  programRunning: false,
}));

export function largeFilesReport(scanId, minimumBytes, files = plantedLargeFiles, extra = {}) {
  const listed = files.filter((f) => f.bytes >= minimumBytes);
  return {
    scanId,
    roots: [`${profile}\\Downloads`, `${profile}\\Videos`, `${profile}\\Music`, 'C:\\Games', 'D:\\'],
    scannedAtMs: now,
    minimumBytes,
    totalBytes: listed.reduce((s, f) => s + f.bytes, 0),
    totalCount: listed.length,
    returnedCount: Math.min(listed.length, 2000),
    truncated: false,
    limited: false,
    skippedCount: 0,
    elapsedMs: 3400,
    entries: listed.slice(0, 2000),
    ...extra,
  };
}

export function manyLargeFiles(n) {
  return Array.from({ length: n }, (_, i) => {
    const path = `D:\\素材\\批次${String(Math.floor(i / 100)).padStart(2, '0')}\\clip-${String(i).padStart(4, '0')}.mp4`;
    const bytes = (4000 - i) * MB;
    return { ...split(path), path, bytes, logicalBytes: bytes, modifiedAtMs: now - i * DAY };
  });
}

function dupFile(path, bytes, ageDays, keep, usedDaysAgo = ageDays) {
  return {
    ...split(path),
    path,
    bytes,
    modifiedAtMs: now - ageDays * DAY,
    accessedAtMs: now - usedDaysAgo * DAY,
    latestUseAtMs: now - Math.min(ageDays, usedDaysAgo) * DAY,
    keep,
    programFile: /^C:\\(Windows|Program Files|ProgramData)\\|^C:\\Users\\[^\\]+\\AppData\\/i.test(path),
    onSystemDrive: path.startsWith('C:\\'),
  };
}

function dupGroup(id, bytes, copies) {
  const files = copies.map(([path, age, used]) => dupFile(path, bytes, age, false, used));
  const oldest = files.reduce((a, b) => (b.modifiedAtMs < a.modifiedAtMs ? b : a));
  oldest.keep = true;
  // As the back end marks them: the press takes the user's surplus copies on C; a copy on D
  // lies in a folder every account may write, as a drive Windows formats lets them.
  for (const f of files) {
    f.freesBytes = bytes;
    f.pressable = !f.keep && f.onSystemDrive && !f.programFile;
    f.pressLeaves = f.keep ? 'kept' : f.pressable ? null : f.programFile ? 'program_folder' : 'shared_folder';
  }
  const names = [...new Set(files.map((f) => f.name))].sort();
  return {
    id,
    title: names.length === 1 ? names[0] : `这些内容在 ${files.length} 个位置各存了一份`,
    names,
    namesDiffer: names.length > 1,
    bytes,
    duplicateCount: files.length - 1,
    wastedBytes: (files.length - 1) * bytes,
    keepPath: oldest.path,
    files,
  };
}

export const plantedGroups = [
  dupGroup('g-course', 8 * MB, [
    [`${profile}\\Downloads\\课程录像.mp4`, 60, 2],
    ['D:\\备份\\课程录像.mp4', 5],
  ]),
  dupGroup('g-report', 3 * MB + 17, [
    [`${profile}\\Desktop\\年度报告.pdf`, 40],
    [`${profile}\\Documents\\年度报告.pdf`, 300, 1],
    ['D:\\备份\\文档\\年度报告.pdf', 10],
  ]),
  dupGroup('g-photo', 2 * MB + 511, [
    [`${profile}\\Downloads\\IMG_0001 (1).jpg`, 120],
    [`${profile}\\Pictures\\旅行\\IMG_0001.jpg`, 500, 30],
    ['D:\\备份\\照片\\西湖.jpg', 30],
  ]),
  dupGroup('g-contract', MB, [
    [`${profile}\\Documents\\合同扫描件.pdf`, 220],
    [`${profile}\\Documents\\旧文件\\合同扫描件-副本.pdf`, 221],
  ]),
];

export function manyGroups(n) {
  return Array.from({ length: n }, (_, i) =>
    dupGroup(`g${i}`, (n - i + 1) * MB, [
      [`C:\\Users\\demo\\Pictures\\相册${i}\\照片-${i}.jpg`, 400],
      [`D:\\备份\\相册${i}\\照片-${i}.jpg`, 20],
      ...(i % 3 === 0 ? [[`C:\\Users\\demo\\Downloads\\照片-${i} (1).jpg`, 10]] : []),
    ]),
  );
}

export function duplicatesReport(scanId, minimumBytes, groups = plantedGroups, extra = {}) {
  const listed = groups.filter((g) => g.bytes >= minimumBytes).slice(0, 500);
  return {
    scanId,
    systemDrive: 'C:',
    roots: ['C:\\Users', 'D:\\'],
    minimumBytes,
    scannedAtMs: now,
    elapsedMs: 5200,
    groups: listed,
    totalGroups: listed.length,
    totalWastedBytes: listed.reduce((s, g) => s + g.wastedBytes, 0),
    filesScanned: 48210,
    filesHashed: 1325,
    truncated: false,
    limited: false,
    skippedCount: 0,
    ...extra,
  };
}

// The groups left after the given copies went to the recycle bin.
export function withoutCopies(groups, paths) {
  const gone = new Set(paths);
  return groups
    .map((g) => {
      const files = g.files.filter((f) => !gone.has(f.path));
      return { ...g, files, duplicateCount: files.length - 1, wastedBytes: (files.length - 1) * g.bytes };
    })
    .filter((g) => g.files.length >= 2);
}

const TRUST = {
  registryRun: '来自注册表启动项，停用前先确认是不是你要用的软件。',
  startupFolder: '启动文件夹里的快捷方式。这一项只做展示，本版不帮你改。',
  scheduledTask: '计划任务，开机或登录时自动运行。系统自带的几个关掉会影响功能，看清楚名字再动。',
  service: '系统服务。关掉会直接影响某项功能，不确定就留着。',
  packagedStartupTask: '应用商店应用的开机启动。这一项只做展示，请到系统设置里关闭。',
};

export function startupItem(source, scope, key, extra = {}) {
  const controllable = source === 'registryRun' || source === 'scheduledTask' || source === 'service';
  return {
    id: `${source}:${scope}:${key}`,
    source,
    name: key,
    command: '',
    configuredState: 'enabled',
    runtimeState: source === 'service' ? 'stopped' : source === 'scheduledTask' ? 'idle' : 'unknown',
    controlCapability: controllable ? 'disable' : 'none',
    scope,
    trust: TRUST[source],
    requiresAdmin: scope !== 'user' && source !== 'packagedStartupTask',
    friendlyName: null,
    fromBackup: false,
    hasBackup: false,
    programMissing: false,
    ...extra,
  };
}

export const plantedStartup = [
  startupItem('packagedStartupTask', 'user', 'Vendor.ChatAppStartup_3.2.1.0_x64__8wekyb3d8bbwe', {
    command: 'Vendor.ChatAppStartup_3.2.1.0_x64__8wekyb3d8bbwe',
  }),
  startupItem('registryRun', 'user', 'DingTalk', {
    command: `${profile}\\AppData\\Local\\DingTalk\\DingTalk.exe /background`,
    friendlyName: '钉钉',
  }),
  startupItem('registryRun', 'user', 'Empty'),
  startupItem('registryRun', 'machine', 'SoundPanel', { command: '"C:\\Program Files\\SoundWorks\\panel.exe" /s' }),
  // Its updater was removed with its program.
  startupItem('registryRun', 'user', 'VendorUpdate', { command: '%LOCALAPPDATA%\\Vendor\\update.exe /check', programMissing: true }),
  startupItem('registryRun', 'user', '云盘同步', {
    command: `"${profile}\\AppData\\Roaming\\baidu\\BaiduNetdisk\\BaiduNetdisk.exe" --autostart`,
    friendlyName: '百度网盘',
  }),
  startupItem('scheduledTask', 'machine', '\\CloudBox\\CloudBox Update', {
    command: `${profile}\\AppData\\Local\\Programs\\CloudBox\\update.exe /silent`,
  }),
  startupItem('scheduledTask', 'machine', '\\SoundWorks\\Panel Watch', {
    command: 'C:\\Program Files\\SoundWorks\\watch.exe',
    runtimeState: 'running',
  }),
  startupItem('scheduledTask', 'machine', '\\TunelyHelper', {
    command: 'C:\\Program Files (x86)\\Tunely\\helper.exe',
    configuredState: 'disabled',
  }),
  startupItem('service', 'machine', 'Print Spooler', { id: 'service:machine:Spooler', command: 'Spooler', runtimeState: 'running' }),
  startupItem('startupFolder', 'user', '便签.lnk', {
    command: `${profile}\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\便签.lnk`,
  }),
];

export function startupScan(items = plantedStartup, extra = {}) {
  const count = (source) => items.filter((i) => i.source === source).length;
  return {
    items,
    coverage: [
      { source: 'registryRun:user', available: true, note: null, count: items.filter((i) => i.source === 'registryRun' && i.scope === 'user').length },
      { source: 'registryRun:machine', available: true, note: null, count: items.filter((i) => i.source === 'registryRun' && i.scope === 'machine').length },
      { source: 'registryRun:machine32', available: true, note: null, count: items.filter((i) => i.source === 'registryRun' && i.scope === 'machine32').length },
      { source: 'startupFolder', available: true, note: null, count: count('startupFolder') },
      { source: 'scheduledTask', available: true, note: null, count: count('scheduledTask') },
      { source: 'service', available: true, note: null, count: count('service') },
      { source: 'packagedStartupTask', available: true, note: null, count: count('packagedStartupTask') },
    ],
    scannedAtMs: now,
    elapsedMs: 2300,
    isAdmin: false,
    enabledCount: items.filter((i) => i.configuredState === 'enabled').length,
    disabledCount: items.filter((i) => i.configuredState === 'disabled').length,
    ...extra,
  };
}
