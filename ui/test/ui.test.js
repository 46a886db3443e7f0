import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createPinia, setActivePinia } from 'pinia';
import { useUiStore } from '../src/stores/ui.js';

beforeEach(() => setActivePinia(createPinia()));

test('toasts live 3500 ms, errors 6000 ms; a closed toast is gone at once', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const ui = useUiStore();
  const info = ui.notify('info', '已复制');
  const error = ui.notify('error', '清理失败', '文件正被占用');
  const success = ui.notify('success', '完成', '');
  assert.ok(info < error && error < success);
  assert.deepEqual(ui.toasts.map((x) => x.kind), ['info', 'error', 'success']);

  ui.dismiss(success);
  assert.deepEqual(ui.toasts.map((x) => x.id), [info, error]);
  t.mock.timers.tick(3499);
  assert.equal(ui.toasts.length, 2);
  t.mock.timers.tick(1);
  assert.deepEqual(ui.toasts.map((x) => x.id), [error]);
  t.mock.timers.tick(2499);
  assert.equal(ui.toasts.length, 1);
  t.mock.timers.tick(1);
  assert.equal(ui.toasts.length, 0);
  // The timer of a toast closed by hand later does nothing.
  const keep = ui.notify('info', '新的');
  t.mock.timers.tick(10);
  assert.deepEqual(ui.toasts.map((x) => x.id), [keep]);
});

test('setTheme writes the root attribute', () => {
  const attrs = {};
  globalThis.document = { documentElement: { setAttribute: (k, v) => (attrs[k] = v) } };
  try {
    const ui = useUiStore();
    assert.equal(ui.view, 'home');
    ui.setTheme('dark');
    assert.equal(ui.theme, 'dark');
    assert.equal(attrs['data-theme'], 'dark');
  } finally {
    delete globalThis.document;
  }
});
