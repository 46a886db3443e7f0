import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createPinia } from 'pinia';
import { boot } from '../src/boot.js';
import { installHost, installStorage } from '../testing/fakes.js';

function fakeApp(log) {
  return { use: () => log.push('use'), mount: () => log.push('mount') };
}

test('the frame mounts only after bootstrap settled, then takes the theme', async (t) => {
  const cases = [
    { theme: 'dark', want: 'dark' },
    { theme: 'system', want: 'light' },
    { theme: 'light', want: 'light' },
    { fail: true, want: 'light' },
  ];
  for (const c of cases) {
    await t.test(JSON.stringify(c), async () => {
      const log = [];
      let release;
      const gate = new Promise((r) => (release = r));
      installStorage();
      installHost({
        bootstrap: async () => {
          log.push('bootstrap');
          await gate;
          if (c.fail) throw { code: 'io_error', message: 'x' };
          return { settings: { theme: c.theme }, appVersion: '0.1.0' };
        },
      });
      const attrs = {};
      globalThis.document = { documentElement: { setAttribute: (k, v) => (attrs[k] = v) } };
      try {
        const pinia = createPinia();
        const done = boot(fakeApp(log), pinia, {});
        await new Promise((r) => setImmediate(r));
        assert.deepEqual(log, ['use', 'bootstrap']);
        release();
        await done;
        assert.deepEqual(log, ['use', 'bootstrap', 'mount']);
        assert.equal(attrs['data-theme'], c.want);
        assert.equal(pinia.state.value.session.status, 'anonymous');
      } finally {
        delete globalThis.document;
      }
    });
  }
});
