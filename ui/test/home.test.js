import { test } from 'node:test';
import assert from 'node:assert/strict';
import { homeVerdict, largeFilesCardText, softwareSummary } from '../src/views/homeVerdict.js';

test('the home verdict follows the health; a drive that could not be read is not healthy', () => {
  const cases = [
    [{ health: 'critical' }, 'C 盘已经告急', 'danger'],
    [{ health: 'attention' }, 'C 盘空间偏紧', 'warn'],
    [{ health: 'healthy' }, 'C 盘空间健康', 'trust'],
    [{ health: 'odd' }, 'C 盘空间健康', 'trust'],
    [null, '暂时读不到 C 盘的空间', 'neutral'],
  ];
  for (const [volume, title, badge] of cases) {
    const v = homeVerdict(volume);
    assert.deepEqual([v.title, v.badge], [title, badge], JSON.stringify(volume));
  }
  assert.equal(homeVerdict(null).detail, '可以稍后回到首页再看一次。');
});

test('the software card: counts, loading only while loading, and what a failed or empty load leaves', () => {
  const apps = [{ idleDays: 90 }, { idleDays: 89 }, { idleDays: null }, { idleDays: 400 }];
  const cases = [
    ['programs known', { apps, loading: true, error: '', scan: {} }, false, { kind: 'counts', total: 4, idle: 2 }],
    ['before the first load', { apps: [], loading: false, error: '', scan: null }, false, { kind: 'loading' }],
    ['loading', { apps: [], loading: true, error: '', scan: null }, false, { kind: 'loading' }],
    ['failed', { apps: [], loading: false, error: '读取被打断', scan: null }, false, { kind: 'failed' }],
    ['ended by a lost login', { apps: [], loading: false, error: '', scan: null }, true, { kind: 'failed' }],
    ['an empty list', { apps: [], loading: false, error: '', scan: { apps: [] } }, true, { kind: 'empty' }],
  ];
  for (const [name, store, settled, want] of cases) assert.deepEqual(softwareSummary(store, settled), want, name);
});

test('the large-file card names the size the view lists from', () => {
  const cases = [
    [undefined, /里 100 MB 以上的文件/],
    [50 * 1024 * 1024, /里 50\.0 MB 以上的文件/],
    [1024 ** 3, /里 1\.0 GB 以上的文件/],
  ];
  for (const [floor, want] of cases) assert.match(largeFilesCardText(floor), want, String(floor));
});
