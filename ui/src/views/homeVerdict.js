import { formatBytes } from '../format.js';
import { FIRST_THRESHOLD } from '../stores/largeFiles.js';

// The plain-language verdict of the home view on the system drive.
const VERDICTS = {
  critical: {
    title: 'C 盘已经告急',
    detail: '系统盘剩余空间过低会导致更新失败、程序报错，甚至无法保存文件。建议立即清理。',
    colour: 'text-red-600',
    badge: 'danger',
  },
  attention: {
    title: 'C 盘空间偏紧',
    detail: '还能用，但系统写入更新和临时文件已经开始吃力。现在清理能避免后面卡顿。',
    colour: 'text-brand-600',
    badge: 'warn',
  },
  healthy: {
    title: 'C 盘空间健康',
    detail: '目前空间充足。可以定期清理缓存，让系统保持轻快。',
    colour: 'text-trust-600',
    badge: 'trust',
  },
  // A drive that could not be read is never reported as healthy.
  unread: {
    title: '暂时读不到 C 盘的空间',
    detail: '可以稍后回到首页再看一次。',
    colour: 'text-ink-700',
    badge: 'neutral',
  },
};

export function homeVerdict(volume) {
  if (!volume) return VERDICTS.unread;
  if (volume.health === 'critical') return VERDICTS.critical;
  if (volume.health === 'attention') return VERDICTS.attention;
  return VERDICTS.healthy;
}

// The software card's line: counts once programs are known, the loading text only while
// they are being read, and what went wrong otherwise. `settled`: a load asked for by the
// view has ended (a lost login ends one without an error text).
export function softwareSummary({ apps, loading, error, scan }, settled = false) {
  const list = Array.isArray(apps) ? apps : [];
  if (list.length > 0) {
    const idle = list.filter((a) => (a.idleDays ?? 0) >= 90).length;
    return { kind: 'counts', total: list.length, idle };
  }
  if (loading) return { kind: 'loading' };
  if (scan) return { kind: 'empty' };
  if (error || settled) return { kind: 'failed' };
  return { kind: 'loading' };
}

// The large-file card says what the view lists first and where the scan looks: every user's
// Downloads, Videos and Music, the system drive's own folders outside Windows, the program
// folders and Users, and the other drives. The size is the one the view lists from now.
export function largeFilesCardText(floorBytes = FIRST_THRESHOLD) {
  return `各用户的下载、视频、音乐，C 盘系统文件夹以外的地方和其他磁盘里 ${formatBytes(floorBytes)} 以上的文件，按大小排序，看中哪个再挪到回收站。`;
}
