import { test } from 'node:test';
import assert from 'node:assert/strict';
import { h, nextTick, reactive } from 'vue';
import VcModal from '../src/components/VcModal.vue';
import { body, installDocument, mount, textOf } from '../testing/mini-dom.js';
import { openModalCount } from '../src/components/modalStack.js';

// Mounts dialogs whose `open` flags live in `state`; close events are recorded by name.
async function dialogs(names, mountWith) {
  const doc = installDocument();
  const state = reactive(Object.fromEntries(names.map((n) => [n, false])));
  const closed = [];
  const app = mountWith(() =>
    names.map((n) =>
      h(VcModal, { key: n, open: state[n], title: n, onClose: () => closed.push(n) }, { default: () => `${n} body` }),
    ),
  );
  await nextTick();
  return { doc, state, closed, app };
}

test('vc-modal: Escape closes only the topmost dialog, and only while open', async () => {
  const { doc, state, closed, app } = await dialogs(['outer', 'inner'], (render) =>
    mount({ render: () => h('div', render()) }),
  );
  doc.press('Escape');
  assert.deepEqual(closed, []);
  assert.equal(doc.listeners.size, 0);

  state.outer = true;
  await nextTick();
  state.inner = true;
  await nextTick();
  assert.match(textOf(body), /outer body[\s\S]*inner body/);
  doc.press('Escape');
  assert.deepEqual(closed, ['inner']);
  // The dialog never closes itself: it stays until its owner clears the flag.
  assert.match(textOf(body), /inner body/);
  state.inner = false;
  await nextTick();
  doc.press('Escape');
  assert.deepEqual(closed, ['inner', 'outer']);
  state.outer = false;
  await nextTick();
  assert.equal(doc.listeners.size, 0);
  assert.equal(openModalCount(), 0);

  // Opened and closed again and again, then removed while open: no listener is left.
  for (let i = 0; i < 3; i += 1) {
    state.outer = true;
    await nextTick();
    state.outer = false;
    await nextTick();
  }
  state.outer = true;
  await nextTick();
  assert.equal(doc.listeners.size, 1);
  app.unmount();
  assert.equal(doc.listeners.size, 0);
  assert.equal(openModalCount(), 0);
  doc.press('Escape');
  assert.deepEqual(closed, ['inner', 'outer']);
});
