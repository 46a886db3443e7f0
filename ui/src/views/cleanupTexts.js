// The names and one-line explanations of the cleanup items: the deep-tier rules are worded
// here, the basic ones in the shared dictionaries. Every place that names an item uses
// this one lookup.
import { cleanupRuleTexts, cleanupRuleTitles } from '../dictionaries.js';
import { formatBytes, formatCount } from '../format.js';

export const deepRuleTitles = Object.freeze({
  'deep.delivery-optimization': 'Windows 更新分发缓存',
  'deep.windows-upgrade-leftovers': '上次系统升级的临时文件',
  'deep.windows-old': '旧版 Windows 备份（Windows.old）',
  'deep.memory-dumps': '系统小内存转储文件',
  'deep.windows-logs': '系统日志（14 天前）',
  'deep.font-cache': '字体缓存',
  'deep.electron-crash-dumps': '各软件崩溃转储',
  'deep.nuget-cache': 'NuGet 包缓存',
  'deep.cargo-cache': 'Rust 包缓存',
  'deep.gradle-cache': 'Gradle 构建缓存',
  'deep.docker-cache': 'Docker 数据盘',
});

export const deepRuleTexts = Object.freeze({
  'deep.delivery-optimization': '系统更新用完的安装包，需要时会自己重新下载。',
  'deep.windows-upgrade-leftovers': '删掉之后就不能再回退到上一个 Windows 版本了。',
  'deep.windows-old': '升级前的旧系统，删掉后无法回退，旧系统里没搬出来的个人文件也会一起永久删除。',
  'deep.memory-dumps': '系统出过错误时留下的现场数据，故障已经上报就可以删。',
  'deep.windows-logs': '只删除两周前的日志，最近的留着方便排查问题。',
  'deep.font-cache': '会自己重建；被资源管理器占用的部分会自动跳过。',
  'deep.electron-crash-dumps': '各种软件崩过的记录，不影响软件本身。',
  'deep.nuget-cache': '下次装包时会重新下载，网速慢的话会多等一会儿。',
  'deep.cargo-cache': '重新编译时会重新下载依赖。',
  'deep.gradle-cache': 'Android / Java 项目重新构建时会重新下载。',
  'deep.docker-cache': 'Docker 的虚拟磁盘：删掉后容器和数据卷里的数据（比如数据库）永久丢失、无法恢复，镜像要重新拉取。',
});

// The items whose loss cannot be undone by anything (no reinstall, no download brings them
// back): the confirmation repeats their warning.
export const permanentLossIds = Object.freeze(['deep.windows-old', 'deep.docker-cache']);

const has = (table, key) => Object.prototype.hasOwnProperty.call(table, key);

export function itemTitle(id) {
  if (has(deepRuleTitles, id)) return deepRuleTitles[id];
  if (has(cleanupRuleTitles, id)) return cleanupRuleTitles[id];
  return String(id ?? '');
}

export function itemText(id) {
  if (has(deepRuleTexts, id)) return deepRuleTexts[id];
  if (has(cleanupRuleTexts, id)) return cleanupRuleTexts[id];
  return '';
}

// What the recycle bin holds of the user's own folders, as the scan tells it: a sentence
// naming how many and a few of them, empty when it holds none (or cannot be told).
export const RECYCLE_BIN_ID = 'recycle.bin';
export function binUserFilesText(item) {
  const bin = item?.bin;
  const n = Number(bin?.userFiles) || 0;
  if (!bin || bin.known !== true || n <= 0) return '';
  const names = (Array.isArray(bin.userFileNames) ? bin.userFileNames : []).slice(0, 3);
  const listed = names.length > 0 ? `（${names.join('、')}${n > names.length ? ' 等' : ''}）` : '';
  return `回收站里有 ${n} 个文件来自你的文档、桌面、图片、视频、音乐、下载或 OneDrive 文件夹${listed}，清空后会永久删除，再也找不回来。`;
}

// Whether "你的文档、桌面和照片不在清理范围内" holds for a selection: the recycle bin is
// not ticked, or it is and holds nothing from the user's folders as far as can be told.
export function userFilesUntouched(items, selected) {
  if (!selected.includes(RECYCLE_BIN_ID)) return true;
  const bin = items.find((i) => i.id === RECYCLE_BIN_ID)?.bin;
  return bin?.known === true && !(Number(bin.userFiles) > 0);
}

// What of an item a running program holds, as the scan tells it: the item's own program
// runs (close it first), or a program's own temporary folder lies in it (skipped). Empty
// when nothing is held.
export function inUseText(item) {
  const by = (Array.isArray(item?.inUseBy) ? item.inUseBy : []).filter((n) => typeof n === 'string' && n !== '');
  const files = Number(item?.inUseFiles) || 0;
  if (item?.appRunning === true) {
    const who = by.length > 0 ? by.join('、') : '它的软件';
    return `${who} 正在运行，关掉它再清理`;
  }
  if (by.length === 0 || files <= 0) return '';
  return `正在被 ${by.join('、')} 使用，先跳过（${formatCount(files)} 个文件，${formatBytes(Number(item.inUseBytes) || 0)}）`;
}
