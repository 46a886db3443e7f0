import { test } from 'node:test';
import assert from 'node:assert/strict';
import { aiBadge, healthBadge, themeFromSettings, usedBarPercent, viewGroups, viewLabel } from '../src/views.js';
import { isTopModal, openModalCount, pushModal, removeModal } from '../src/components/modalStack.js';

test('the sidebar groups keep the table order', () => {
  assert.deepEqual(
    viewGroups().map((g) => [g.title, g.views.map((v) => v.id)]),
    [
      ['开始', ['home', 'cleanup']],
      ['腾空间', ['large-files', 'disk-usage', 'duplicates']],
      ['看软件', ['software', 'startup']],
      ['账户', ['settings']],
    ],
  );
  assert.equal(viewLabel('startup'), '启动项管理');
  assert.equal(viewLabel('nowhere'), '');
});

test('drive card, AI badge and theme', () => {
  assert.deepEqual(healthBadge({ health: 'critical' }), { text: 'C 盘告急', variant: 'danger' });
  assert.deepEqual(healthBadge({ health: 'attention' }), { text: 'C 盘空间偏紧', variant: 'warn' });
  assert.deepEqual(healthBadge({ health: 'healthy' }), { text: 'C 盘状态良好', variant: 'trust' });
  assert.deepEqual(healthBadge(null), { text: '未知', variant: 'neutral' });
  assert.deepEqual(healthBadge({ health: 'odd' }), { text: '未知', variant: 'neutral' });
  assert.equal(usedBarPercent({ usedPercent: 130 }), 100);
  assert.equal(usedBarPercent({ usedPercent: 42.5 }), 42.5);
  assert.equal(usedBarPercent(null), 0);
  // [status, signed in, badge]: a signed-out user is never told the AI is ready.
  for (const [ai, signedIn, want] of [
    [{ enabled: true, configured: true }, true, ['AI 已接入', 'trust']],
    [{ enabled: true, configured: true }, false, ['AI 需要登录', 'warn']],
    [{ enabled: false, configured: true }, true, ['AI 已配置（未启用）', 'warn']],
    [{ enabled: false, configured: true }, false, ['AI 已配置（未启用）', 'warn']],
    [{ enabled: true, configured: false }, true, ['AI 配置不完整', 'warn']],
    [{ enabled: false, configured: false }, true, ['AI 离线规则', 'neutral']],
    [null, true, ['AI 离线规则', 'neutral']],
  ]) {
    const b = aiBadge(ai, signedIn);
    assert.deepEqual([b.text, b.variant], want, `${JSON.stringify(ai)} ${signedIn}`);
  }
  assert.equal(themeFromSettings({ theme: 'dark' }), 'dark');
  assert.equal(themeFromSettings({ theme: 'system' }), 'light');
  assert.equal(themeFromSettings(null), 'light');
});

test('only the innermost open dialog is the topmost', () => {
  const outer = {};
  const inner = {};
  pushModal(outer);
  pushModal(inner);
  assert.equal(isTopModal(inner), true);
  assert.equal(isTopModal(outer), false);
  removeModal(inner);
  assert.equal(isTopModal(outer), true);
  removeModal(outer);
  assert.equal(openModalCount(), 0);
  assert.equal(isTopModal(outer), false);
});
