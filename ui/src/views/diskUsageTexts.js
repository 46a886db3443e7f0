// Words of the disk-usage view: the plain-language advice for a folder or file worked out
// from its path alone, the share of a size, and durations.
import { hasHiddenChars } from '../names.js';

const SYSTEM_PLACES = ['\\windows\\', '\\windows$', '\\program files\\', '\\program files (x86)\\', '\\perflogs'];
const SYSTEM_FILES = ['pagefile.sys', 'hiberfil.sys', 'swapfile.sys', 'ntuser.dat'];
const PERSONAL_NAMES = ['documents', 'desktop', 'pictures', 'videos', 'music', 'onedrive'];
const PERSONAL_PLACES = ['\\documents\\', '\\desktop\\', '\\pictures\\'];
const CACHE_PLACES = [
  '\\cache',
  '\\caches',
  '\\cache2',
  '\\gpucache',
  '\\code cache',
  '\\temp',
  '\\tmp',
  '\\logs',
  '\\shadercache',
  '\\npm-cache',
  '\\_cacache',
  '\\pip\\cache',
  '\\cargo\\registry',
  '\\pnpm\\store',
];
// Crash records are written when a program fails, not rebuilt: deleting them only loses
// what a bug report would have carried.
const CRASH_PLACES = ['\\crashpad', '\\crashdumps', '\\crash reports'];
const DISK_IMAGES = ['.vmdk', '.vdi', '.vhd', '.vhdx', '.qcow2'];
const BUILD_OUTPUTS = ['target', 'node_modules', 'dist', 'build', '.next', '.nuxt'];

const contains = (t, parts) => parts.some((p) => t.includes(p));

// A path with hidden or look-alike characters may not be the place it reads as: short of a
// system place, it is left to the user.
const HIDDEN_PATH_ADVICE = Object.freeze({
  label: '自己判断',
  reason: '它的名字里有隐藏字符或长得像路径符号的字符，看到的名字可能不是它真正的名字。Velundra 不替你下结论。',
});

// `systemPlaces`: the names of the system's own places at a drive's root (its recovery
// image, restore points, boot files, the recycle bin), as the back end's scan lists them.
export function folderAdvice(path, systemPlaces = []) {
  const advice = adviceByPlace(path, systemPlaces);
  return advice.label !== '不要删' && hasHiddenChars(path) ? { ...HIDDEN_PATH_ADVICE } : advice;
}

// Whether the path is one of those places or lies in one: its first name below a drive's
// root, letter case and the trailing dots and blanks Windows drops aside.
export function inSystemPlace(path, systemPlaces) {
  const m = /^(?:[a-z]:|\\\\[^\\]+\\[^\\]+)\\+([^\\]+)/.exec(String(path ?? '').replaceAll('/', '\\').toLowerCase());
  if (!m || !Array.isArray(systemPlaces)) return false;
  const first = m[1].replace(/[. ]+$/, '');
  return first !== '' && systemPlaces.some((p) => String(p).toLowerCase() === first);
}

function adviceByPlace(path, systemPlaces) {
  const t = String(path ?? '').replaceAll('/', '\\').toLowerCase();
  const n = t.split('\\').filter((s) => s !== '').pop() ?? '';
  if (inSystemPlace(path, systemPlaces) || contains(t, SYSTEM_PLACES) || SYSTEM_PLACES.some((p) => t.endsWith(p.replace(/\\$/, '')))) {
    return { label: '不要删', reason: '这是系统或已装软件的地方，删了 Windows 或软件会出问题。' };
  }
  if (SYSTEM_FILES.includes(n)) {
    return { label: '不要删', reason: '这是系统正在用的大文件，由 Windows 自己管理。' };
  }
  if (PERSONAL_NAMES.includes(n) || contains(t, PERSONAL_PLACES)) {
    return { label: '自己判断', reason: '这里是你自己的文件。Velundra 不知道哪份还有用，不替你决定。' };
  }
  if (contains(t, CRASH_PLACES) || CRASH_PLACES.some((p) => n === p.slice(1))) {
    return { label: '可以删', reason: '这是软件崩溃时留下的记录，只在向开发者报告问题时有用。删掉不影响软件本身。' };
  }
  if (contains(t, CACHE_PLACES) || CACHE_PLACES.some((p) => n === p.slice(1))) {
    return { label: '可以删', reason: '这是软件自动生成的缓存或临时文件，删掉会自己重建，不影响使用。' };
  }
  if (DISK_IMAGES.some((e) => n.endsWith(e)) || contains(t, ['\\virtual machines', '\\hyper-v'])) {
    return { label: '确认后删', reason: '这是虚拟机的磁盘，里面是一整套系统，删了里面东西全没。' };
  }
  if (contains(t, ['\\steamapps\\', '\\steamlibrary\\'])) {
    return { label: '确认后删', reason: '这是 Steam 游戏文件，删了要重新下载，存档一般在别的目录。' };
  }
  if (BUILD_OUTPUTS.includes(n)) {
    return { label: '确认后删', reason: '这是编译或依赖产物，删了要重新构建，项目本身不会丢。' };
  }
  // The folder of every account's profile: no program's, and the user's to look into.
  if (/^[a-z]:\\users\\?$/.test(t)) {
    return { label: '自己判断', reason: '这里是这台电脑上每个账号的个人文件夹，放着各自的桌面、文档、下载和软件数据。请打开看里面具体的文件夹再决定。' };
  }
  if (n === 'downloads') {
    return { label: '自己判断', reason: '下载文件夹里是你自己存的东西，Velundra 不替你判断还要不要。' };
  }
  return { label: '自己判断', reason: 'Velundra 认不出这个文件夹，所以不替你下结论。可以点“问 AI”了解它。' };
}

// The share of a size in the folder on screen, the same text in the lists, the hover card
// and the treemap's tiles.
export { ownerUnknown, shareText } from '../components/treemap.js';

export function durationText(ms) {
  const value = Number.isFinite(ms) && ms > 0 ? ms : 0;
  if (value < 1000) return `${Math.round(value)} 毫秒`;
  const s = value / 1000;
  if (s < 60) return `${s.toFixed(1)} 秒`;
  // Minutes and seconds from the whole seconds, so 119.6 s reads 2 分 0 秒, not 1 分 60 秒.
  const whole = Math.round(s);
  return `${Math.floor(whole / 60)} 分 ${whole % 60} 秒`;
}

// The colour of a folder hint's verdict pill: green for what may go, amber for what needs
// a look, red for anything else.
export function hintTone(verdict) {
  const t = String(verdict ?? '');
  if (t.includes('可以删')) return 'trust';
  if (t.includes('确认')) return 'warn';
  return 'danger';
}
