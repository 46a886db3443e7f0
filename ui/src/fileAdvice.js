// A plain-language advice for a large file, from its name and folder alone: whether it is
// likely safe to delete, needs a look first, or is the user's own content.
import { hasHiddenChars } from './names.js';

const ends = (name, suffixes) => suffixes.some((s) => name.endsWith(s));

const RULES = [
  {
    test: (t, f) => ends(t, ['.exe', '.msi', '.msix', '.appx', '.dmg', '.pkg']) && (f.includes('download') || t.includes('setup') || t.includes('install')),
    level: 'ok',
    label: '可以删',
    reason: '这是下载下来的安装包，装好的软件不受影响；需要时能重新下载。',
  },
  {
    test: (t, f) => ends(t, ['.zip', '.7z', '.rar', '.tar', '.gz', '.iso']) && f.includes('download'),
    level: 'ok',
    label: '可以删',
    reason: '这是下载目录里的压缩包或镜像，解开后的东西应该已经在了；不确定就先解压看看。',
  },
  {
    test: (t) => ends(t, ['.vmdk', '.vdi', '.vhd', '.vhdx', '.qcow2']),
    level: 'caution',
    label: '确认后删',
    reason: '这是虚拟机的磁盘，里面是一整套系统。不玩虚拟机了才能删，删了里面的东西全没。',
  },
  {
    test: (t) => ends(t, ['.mp4', '.mkv', '.avi', '.mov', '.wmv', '.flv', '.mp3', '.flac', '.wav']),
    level: 'keep',
    label: '需要你自己确认',
    reason: '这是影音文件，很可能是你拍或存的私人内容。Velundra 不会替你判断它还要不要。',
  },
  {
    test: (t) => ends(t, ['.doc', '.docx', '.xls', '.xlsx', '.ppt', '.pptx', '.pdf', '.psd', '.ai', '.sketch', '.fig']),
    level: 'keep',
    label: '需要你自己确认',
    reason: '这是文档或设计稿，通常是不可再生的个人资料，删之前请自己确认。',
  },
  {
    test: (t) => ends(t, ['.bak', '.old', '.tmp', '.temp']),
    level: 'ok',
    label: '可以删',
    reason: '这是备份或临时后缀的文件，通常是软件自己留下的旧副本。',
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
  const t = String(entry?.name ?? '').toLowerCase();
  const f = String(entry?.parentPath ?? '').toLowerCase();
  const rule = RULES.find((r) => r.test(t, f));
  if (rule?.level !== 'keep' && hasHiddenChars(entry?.name, entry?.parentPath)) return { ...HIDDEN_NAME_ADVICE };
  return rule ? { level: rule.level, label: rule.label, reason: rule.reason } : { ...UNKNOWN };
}

export const adviceBadgeVariant = (level) => ({ ok: 'trust', caution: 'warn', keep: 'danger' })[level] ?? 'neutral';
