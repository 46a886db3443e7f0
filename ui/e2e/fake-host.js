// The scripted host of the browser tests, defined in the page before it runs. Replies come
// from the scenario by command name: {value} resolves, {error} rejects with the value,
// {node: true} asks the test's own handler (window.__fakeHandle, see scripted.js).
// window.__fake records the calls and emits events.
export function fakeHostScript(scenario) {
  const replies = scenario;
  const calls = [];
  const subs = new Map();
  let nextSub = 1;
  window.__fake = {
    calls,
    emit(event, payload) {
      for (const [id, s] of subs) if (s.event === event) s.handler({ event, id, payload });
    },
    subscriptions: () => [...subs.values()].map((s) => s.event),
  };
  Object.defineProperty(window, '__velundraHost', {
    value: Object.freeze({
      invoke(name, args) {
        calls.push({ name, args });
        const r = replies[name];
        if (!r) return Promise.reject(`Command ${name} not found`);
        if (r.node) {
          return window.__fakeHandle(name, args).then((o) => ('error' in o ? Promise.reject(o.error) : o.value));
        }
        return new Promise((resolve, reject) =>
          setTimeout(() => ('error' in r ? reject(r.error) : resolve(r.value)), r.delayMs || 0),
        );
      },
      listen(event, handler) {
        const id = nextSub++;
        subs.set(id, { event, handler });
        return Promise.resolve(() => subs.delete(id));
      },
    }),
  });
}

export const demoBootstrap = {
  account: null,
  sessionExpired: false,
  settings: { version: 1, theme: 'system', ai: { enabled: false, endpoint: '', model: 'gpt-4o-mini', hasKey: false } },
  ai: { enabled: false, endpoint: '', model: 'gpt-4o-mini', hasKey: false, configured: false, timeoutMs: 20000 },
  system: { osCaption: 'Windows 11 Pro 23H2 (Build 22631)', username: 'demo' },
  isAdmin: false,
  volume: { mount: 'C:\\', totalBytes: 274877906944, freeBytes: 32212254720, usedBytes: 242665652224, usedPercent: 88.28, health: 'attention' },
  appVersion: '0.1.0',
};
