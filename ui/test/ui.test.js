import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createPinia, setActivePinia } from 'pinia';
import { keptView, useUiStore, VIEW_KEY } from '../src/stores/ui.js';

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

test('the view shown is kept for a reload of the page; an unknown one reads as home', () => {
  const items = new Map();
  const saved = Object.getOwnPropertyDescriptor(globalThis, 'sessionStorage');
  Object.defineProperty(globalThis, 'sessionStorage', {
    configurable: true,
    value: { getItem: (k) => (items.has(k) ? items.get(k) : null), setItem: (k, v) => items.set(k, String(v)) },
  });
  try {
    setActivePinia(createPinia());
    assert.equal(useUiStore().view, 'home');
    useUiStore().navigate('startup');
    assert.equal(items.get(VIEW_KEY), 'startup');
    // The page loads again: a new store reads the kept view.
    setActivePinia(createPinia());
    assert.equal(useUiStore().view, 'startup');
    for (const kept of ['nowhere', '__proto__', '']) {
      items.set(VIEW_KEY, kept);
      assert.equal(keptView(), 'home', kept);
    }
  } finally {
    if (saved) Object.defineProperty(globalThis, 'sessionStorage', saved);
    else delete globalThis.sessionStorage;
  }
});
