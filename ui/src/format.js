// The shared formatters: sizes, counts, idle times, moments and coded notices in the
// same words in every view.
import { aiSkipLabels, cleanupFailureLabels, deleteOutcomeLabels, shellFailureLabels } from './dictionaries.js';

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];
const has = (table, key) => Object.prototype.hasOwnProperty.call(table, key);
const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);

export function formatBytes(bytes, fallback = '—') {
  if (!isNumber(bytes)) return fallback;
  if (bytes <= 0) return '0 B';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const text = value >= 100 || unit === 0 ? Math.round(value).toString() : value.toFixed(1);
  return `${text} ${UNITS[unit]}`;
}

export function formatCount(count) {
  if (!isNumber(count)) return '—';
  if (count >= 10000) return `${(count / 10000).toFixed(1)} 万`;
  return count.toLocaleString('zh-CN');
}

export function idleText(days) {
  if (!isNumber(days)) return '无使用记录';
  if (days <= 0) return '今天用过';
  if (days === 1) return '昨天用过';
  if (days < 30) return `${days} 天未用`;
  if (days < 365) return `${Math.floor(days / 30)} 个月未用`;
  return `${(days / 365).toFixed(1)} 年未用`;
}

export function idleClass(days) {
  if (!isNumber(days)) return 'unknown';
  if (days < 14) return 'fresh';
  if (days < 90) return 'warm';
  return 'cold';
}

const two = (n) => String(n).padStart(2, '0');

export function formatTime(ms, now = new Date()) {
  if (!isNumber(ms) || ms === 0) return '—';
  const d = new Date(ms);
  const clock = `${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
  return d.getFullYear() === now.getFullYear() ? clock : `${d.getFullYear()}-${clock}`;
}

export function cleanupFailureText(code) {
  return has(cleanupFailureLabels, code) ? cleanupFailureLabels[code] : '未知原因';
}

export function aiSkipText(code) {
  if (has(aiSkipLabels, code)) return aiSkipLabels[code];
  if (typeof code === 'string' && code.startsWith('ai_http_')) {
    return `AI 接口返回了错误（HTTP ${code.slice('ai_http_'.length)}）`;
  }
  return 'AI 暂时不可用';
}

export function deleteOutcomeText(code) {
  if (has(deleteOutcomeLabels, code)) return deleteOutcomeLabels[code];
  if (typeof code === 'string' && code.startsWith('shell_')) {
    const n = code.slice('shell_'.length);
    if (has(shellFailureLabels, n)) return shellFailureLabels[n];
    return `系统没能把它移到回收站，文件没有删除（错误码 ${n}）`;
  }
  return '删除失败';
}

// The drives that a scan's roots lie on, in words: "C 盘", "C 盘和 D 盘", "C 盘、D 盘和 E 盘",
// in the order the roots give them. Without any root, the system drive, where every scan starts.
export function drivesText(roots) {
  const seen = [];
  for (const root of Array.isArray(roots) ? roots : []) {
    const m = typeof root === 'string' ? /^([A-Za-z]):/.exec(root) : null;
    const label = m ? `${m[1].toUpperCase()} 盘` : '';
    if (label && !seen.includes(label)) seen.push(label);
  }
  if (seen.length === 0) return 'C 盘';
  if (seen.length === 1) return seen[0];
  return `${seen.slice(0, -1).join('、')}和 ${seen[seen.length - 1]}`;
}
