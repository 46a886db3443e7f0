import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  aiSkipText,
  cleanupFailureText,
  deleteOutcomeText,
  drivesText,
  formatBytes,
  formatCount,
  formatTime,
  idleClass,
  idleText,
} from '../src/format.js';

const table = (fn, cases) => {
  for (const [input, want] of cases) assert.equal(fn(...[].concat(input)), want, `${fn.name}(${JSON.stringify(input)})`);
};

test('formatBytes', () => {
  table(formatBytes, [
    [undefined, '—'],
    [null, '—'],
    [[null, '未知'], '未知'],
    [NaN, '—'],
    [Infinity, '—'],
    [-5, '0 B'],
    [0, '0 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [102400, '100 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [157286400, '150 MB'],
    [5 * 1024 ** 5, '5120 TB'],
  ]);
});

test('formatCount', () => {
  table(formatCount, [
    [undefined, '—'],
    [NaN, '—'],
    [0, '0'],
    [9999, '9,999'],
    [10000, '1.0 万'],
    [12000, '1.2 万'],
    [123456, '12.3 万'],
  ]);
});

test('idleText and idleClass', () => {
  table(idleText, [
    [null, '无使用记录'],
    [-3, '今天用过'],
    [0, '今天用过'],
    [1, '昨天用过'],
    [29, '29 天未用'],
    [30, '1 个月未用'],
    [364, '12 个月未用'],
    [365, '1.0 年未用'],
    [800, '2.2 年未用'],
  ]);
  table(idleClass, [
    [undefined, 'unknown'],
    [0, 'fresh'],
    [13, 'fresh'],
    [14, 'warm'],
    [89, 'warm'],
    [90, 'cold'],
  ]);
});

test('formatTime omits the year only within the current year', () => {
  const now = new Date(2026, 5, 1, 12, 0);
  assert.equal(formatTime(new Date(2026, 2, 7, 9, 5).getTime(), now), '03-07 09:05');
  assert.equal(formatTime(new Date(2025, 2, 7, 9, 5).getTime(), now), '2025-03-07 09:05');
  assert.equal(formatTime(0, now), '—');
  assert.equal(formatTime(undefined, now), '—');
  assert.equal(formatTime(NaN, now), '—');
});

test('coded notices', () => {
  table(aiSkipText, [
    ['ai_timeout', 'AI 响应太慢，已经超时'],
    ['ai_http_429', 'AI 接口返回了错误（HTTP 429）'],
    ['ai_http_401', 'API Key 不对或已经失效，请到设置里检查'],
    ['ai_http_403', 'API Key 不对或已经失效，请到设置里检查'],
    ['signin_required', 'AI 暂时不可用'],
    [undefined, 'AI 暂时不可用'],
  ]);
  table(deleteOutcomeText, [
    ['recycled', '已移到回收站'],
    ['shell_32', '文件正被别的程序占用'],
    ['shell_5', '系统不允许删除这个文件（没有权限）'],
    ['shell_1234', '系统没能把它移到回收站，文件没有删除（错误码 1234）'],
    ['kept_copy_changed', '这一组留下的那一份在扫描后被改过了，这一组先都不删，请重新扫描'],
    ['recycle_unavailable', '回收站放不下它，或这个位置没有回收站，文件没有删除'],
    ['recycle_failed', '系统没能把它移到回收站，文件没有删除'],
    ['weird', '删除失败'],
  ]);
  table(cleanupFailureText, [
    ['reparse_point', '这是一个链接，已跳过'],
    ['changed_since_listed', '文件在扫描之后被改动或重新创建过，已保留'],
    ['weird', '未知原因'],
    ['toString', '未知原因'],
  ]);
});

test('drivesText names each drive the roots lie on, once, in their order', () => {
  const t = (roots) => drivesText(roots);
  table(t, [
    [[['C:\\Users', 'C:\\Games']], 'C 盘'],
    [[['C:\\Users\\demo\\Downloads', 'D:\\', 'c:\\Data']], 'C 盘和 D 盘'],
    [[['C:\\Users', 'E:\\', 'D:\\', 'E:\\Backup']], 'C 盘、E 盘和 D 盘'],
    [[[]], 'C 盘'],
    [[null], 'C 盘'],
    [[['', 42, 'relative\\x']], 'C 盘'],
  ]);
});
