// A plain-language advice for a large file: whether it is likely safe to delete, needs a
// look first, or is the user's own content. Where the file lies comes from the back end's
// reading of the system's records (the entry's otherAccount, inDownloads, keptFolder,
// program and programRunning), never from words in its path; what it is, from its name's
// ending.
import { hasHiddenChars } from './names.js';

const ends = (name, suffixes) => suffixes.some((s) => name.endsWith(s));
const INSTALLERS = ['.exe', '.msi', '.msix', '.appx', '.dmg', '.pkg'];

export const OTHER_ACCOUNT_REASON = '这是另一个账户的文件，请在那个账户里处理';

// A folder the user named to keep what it holds, in words.
const KEPT_FOLDER = Object.freeze({
  backup: '它在你起名叫“备份”的文件夹里，是你特意多留的一份',
  import: '它在从相机或手机导入的文件夹里，可能是唯一的原片',
  drivers: '它在你存驱动的文件夹里，重装系统或换设备时可能还要用',
  installers: '它在你存软件或安装包的文件夹里，是你特意留着的',
});

const RULES = [
  {
    test: (t, e) => e.otherAccount === true,
    level: 'keep',
    label: '别的账户的',
    reason: () => `${OTHER_ACCOUNT_REASON}。`,
  },
  {
    test: (t, e) => e.programRunning === true,
    level: 'keep',
    label: '正在使用',
    reason: (e) => `它是「${e.program}」的文件，「${e.program}」正在运行，删了可能出错或丢数据。先退出程序，在程序里处理。`,
  },
  {
    test: (t, e) => typeof e.program === 'string' && e.program !== '',
    level: 'caution',
    label: '确认后删',
    reason: (e) => `它在「${e.program}」的文件夹里，是这个程序的文件，不能只看后缀判断。要清理请在程序里处理，或先问 AI。`,
  },
  {
    test: (t, e) => typeof e.keptFolder === 'string' && KEPT_FOLDER[e.keptFolder] !== undefined,
    level: 'caution',
    label: '需要你自己确认',
    reason: (e) => `${KEPT_FOLDER[e.keptFolder]}。Velundra 不替你判断它还要不要。`,
  },
  {
    test: (t, e) => ends(t, INSTALLERS) && e.inDownloads === true,
    level: 'ok',
    label: '可以删',
    reason: () => '这是下载下来的安装包，装好的软件不受影响；需要时能重新下载。',
  },
  {
    test: (t, e) => ends(t, ['.zip', '.7z', '.rar', '.tar', '.gz', '.iso']) && e.inDownloads === true,
    level: 'ok',
    label: '可以删',
    reason: () => '这是下载目录里的压缩包或镜像，解开后的东西应该已经在了；不确定就先解压看看。',
  },
  {
    test: (t) => ends(t, ['.vmdk', '.vdi', '.vhd', '.vhdx', '.qcow2']),
    level: 'caution',
    label: '确认后删',
    reason: () => '这是虚拟机的磁盘，里面是一整套系统。不玩虚拟机了才能删，删了里面的东西全没。',
  },
  {
    test: (t) => ends(t, ['.mp4', '.mkv', '.avi', '.mov', '.wmv', '.flv', '.mp3', '.flac', '.wav']),
    level: 'keep',
    label: '需要你自己确认',
    reason: () => '这是影音文件，很可能是你拍或存的私人内容。Velundra 不会替你判断它还要不要。',
  },
  {
    test: (t) => ends(t, ['.doc', '.docx', '.xls', '.xlsx', '.ppt', '.pptx', '.pdf', '.psd', '.ai', '.sketch', '.fig']),
    level: 'keep',
    label: '需要你自己确认',
    reason: () => '这是文档或设计稿，通常是不可再生的个人资料，删之前请自己确认。',
  },
  {
    test: (t) => ends(t, ['.bak', '.old', '.tmp', '.temp']),
    level: 'ok',
    label: '可以删',
    reason: () => '这是备份或临时后缀的文件，通常是软件自己留下的旧副本。',
  },
];

const UNKNOWN = Object.freeze({
  level: 'caution',
  label: '需要你自己确认',
  reason: 'Velundra 认不出这个文件是什么，所以不替你判断。可以先点“问 AI”了解它。',
});

// A name with hidden or look-alike characters may not be what it reads as ("发票\u202E4pm.exe"
// reads "发票exe.mp4"), so its ending and folder prove nothing: it is never called safe.
export const HIDDEN_NAME_ADVICE = Object.freeze({
  level: 'caution',
  label: '需要你自己确认',
  reason: '它的名字里有隐藏字符或长得像路径符号的字符，看到的名字可能不是它真正的名字。Velundra 不替你判断，删之前先弄清楚它是什么。',
});

export function fileAdvice(entry) {
  const e = entry ?? {};
  const t = String(e.name ?? '').toLowerCase();
  const rule = RULES.find((r) => r.test(t, e));
  if (rule?.level !== 'keep' && hasHiddenChars(e.name, e.parentPath)) return { ...HIDDEN_NAME_ADVICE };
  return rule ? { level: rule.level, label: rule.label, reason: rule.reason(e) } : { ...UNKNOWN };
}

export const adviceBadgeVariant = (level) => ({ ok: 'trust', caution: 'warn', keep: 'danger' })[level] ?? 'neutral';
