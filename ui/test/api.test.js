import { test } from 'node:test';
import assert from 'node:assert/strict';
import { api, ApiError, callCommand, isAuthError, toApiError } from '../src/api.js';
import { installHost } from '../testing/fakes.js';

test('toApiError turns every rejection into one error value', () => {
  const cases = [
    { value: { code: 'scan_expired', message: '扫描结果已过期' }, code: 'scan_expired', message: '扫描结果已过期' },
    { value: { code: 404, message: 7 }, code: '404', message: '7' },
    { value: 'invalid args `deep` for command `scan_cleanup`: x', code: 'command_failed', message: 'invalid args `deep` for command `scan_cleanup`: x' },
    { value: 42, code: 'unknown', message: '操作失败，请重试' },
    { value: { code: 'x' }, code: 'unknown', message: '操作失败，请重试' },
    { value: null, code: 'unknown', message: '操作失败，请重试' },
    { value: undefined, code: 'unknown', message: '操作失败，请重试' },
  ];
  for (const c of cases) {
    const e = toApiError(c.value);
    assert.ok(e instanceof ApiError, JSON.stringify(c.value));
    assert.equal(e.name, 'ApiError');
    assert.equal(e.code, c.code);
    assert.equal(e.message, c.message);
  }
  const same = new ApiError('a', 'b');
  assert.equal(toApiError(same), same);
});

test('isAuthError knows only the two sign-out codes of an ApiError', () => {
  assert.equal(isAuthError(new ApiError('unauthorized', 'x')), true);
  assert.equal(isAuthError(new ApiError('session_expired', 'x')), true);
  assert.equal(isAuthError(new ApiError('account_banned', 'x')), false);
  assert.equal(isAuthError({ code: 'unauthorized', message: 'x' }), false);
});

test('callCommand resolves with the reply and rejects with an ApiError', async () => {
  installHost({ paths: () => ({ dataDir: 'C:\\x' }), logout: () => Promise.reject('boom') });
  assert.deepEqual(await callCommand('paths', {}), { dataDir: 'C:\\x' });
  await assert.rejects(callCommand('logout', { token: 't' }), { name: 'ApiError', code: 'command_failed', message: 'boom' });
  await assert.rejects(callCommand('nope', {}), { code: 'command_failed', message: 'Command nope not found' });
});

test('a page without a host gets an ApiError, not a crash', async () => {
  delete globalThis.__velundraHost;
  await assert.rejects(api.paths(), { name: 'ApiError', code: 'command_failed' });
});

test('command functions send their keys, with the defaults and nulls of the table', async () => {
  const host = installHost(new Proxy({}, { get: () => () => ({}) }));
  await api.bootstrap(undefined);
  await api.scanCleanup('t');
  await api.runCleanup(null, ['system.user-temp']);
  await api.scanSoftware(null);
  await api.testAi('t');
  await api.scanLargeFiles(null, undefined, []);
  await api.scanLargeFiles(null, 5, ['C:\\']);
  await api.scanDiskUsage(null);
  await api.scanDuplicates(null);
  await api.cancelDiskUsage();
  await api.register({ email: 'a@b.c', password: 'p', nickname: 'n', code: '1', extra: 'x' });
  assert.deepEqual(host.calls, [
    { name: 'bootstrap', args: { token: null } },
    { name: 'scan_cleanup', args: { token: 't', deep: false } },
    { name: 'run_cleanup', args: { token: null, selectedIds: ['system.user-temp'], dryRun: false } },
    { name: 'scan_software', args: { token: null, force: false } },
    { name: 'test_ai', args: { token: 't', appId: null } },
    { name: 'scan_large_files', args: { token: null, minimumBytes: null, roots: null } },
    { name: 'scan_large_files', args: { token: null, minimumBytes: 5, roots: ['C:\\'] } },
    { name: 'scan_disk_usage', args: { token: null, path: null, rescan: false } },
    { name: 'scan_duplicates', args: { token: null, minimumBytes: null } },
    { name: 'cancel_disk_usage', args: {} },
    { name: 'register', args: { email: 'a@b.c', password: 'p', nickname: 'n', code: '1' } },
  ]);
});

test('a progress subscription delivers payloads until stopped', async () => {
  const host = installHost();
  const seen = [];
  const stop = api.onCleanupProgress((p) => seen.push(p));
  const sub = host.listens[0];
  assert.equal(sub.event, 'cleanup://progress');
  sub.confirm();
  await new Promise((r) => setImmediate(r));
  sub.handler({ event: sub.event, payload: { done: 1 } });
  stop();
  sub.handler({ event: sub.event, payload: { done: 2 } });
  assert.deepEqual(seen, [{ done: 1 }]);
  assert.equal(sub.unlistened, 1);
  stop();
  assert.equal(sub.unlistened, 1);
});

test('a stop before the confirmation delivers nothing and cancels on confirmation', async () => {
  const host = installHost();
  const seen = [];
  const stop = api.onDiskUsageProgress((p) => seen.push(p));
  const sub = host.listens[0];
  assert.equal(sub.event, 'disk-usage://progress');
  stop();
  sub.handler({ event: sub.event, payload: { scanId: 1 } });
  assert.equal(sub.unlistened, 0);
  sub.confirm();
  await new Promise((r) => setImmediate(r));
  assert.equal(sub.unlistened, 1);
  assert.deepEqual(seen, []);
});
