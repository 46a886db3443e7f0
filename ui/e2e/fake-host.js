// The scripted host of the browser tests, defined in the page before it runs. Replies come
// from the scenario by command name: {value} resolves, {error} rejects with the value,
// {node: true} asks the test's own handler (window.__fakeHandle, see scripted.js).
// window.__fake records the calls and emits events.
export function fakeHostScript(scenario) {
  const replies = scenario;
  const calls = [];
  const subs = new Map();
  let nextSub = 1;
  // Replies that answer more than one way: {sequence: [reply, …]} takes the next one per
  // call (the last one repeats), {byArg: key, cases: {value: reply}, otherwise: reply}
  // picks by an argument, {held: true} waits for window.__fake.release(name, reply).
  const held = [];
  const used = new Map();
  function pick(name, r, args) {
    if (r && Array.isArray(r.sequence)) {
      const n = used.get(name) ?? 0;
      used.set(name, n + 1);
      return pick(name, r.sequence[Math.min(n, r.sequence.length - 1)], args);
    }
    if (r && r.byArg) {
      const key = String(args?.[r.byArg]);
      return pick(name, Object.prototype.hasOwnProperty.call(r.cases, key) ? r.cases[key] : r.otherwise, args);
    }
    return r;
  }
  window.__fake = {
    calls,
    emit(event, payload) {
      for (const [id, s] of subs) if (s.event === event) s.handler({ event, id, payload });
    },
    subscriptions: () => [...subs.values()].map((s) => s.event),
    heldCount: (name) => held.filter((h) => h.name === name).length,
    release(name, reply) {
      const i = held.findIndex((h) => h.name === name);
      if (i < 0) return false;
      const [h] = held.splice(i, 1);
      if ('error' in reply) h.reject(reply.error);
      else h.resolve(reply.value);
      return true;
    },
  };
  Object.defineProperty(window, '__velundraHost', {
    value: Object.freeze({
      invoke(name, args) {
        calls.push({ name, args });
        const r = pick(name, replies[name], args);
        if (!r) return Promise.reject(`Command ${name} not found`);
        if (r.held) return new Promise((resolve, reject) => held.push({ name, resolve, reject }));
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

// The home view, shown first, reads the drive and the program list on its own.
export const homeReplies = {
  system_overview: { value: { cleanupInterruptedAtMs: null, volumes: [], primary: demoBootstrap.volume, isAdmin: false, lastCleanup: null } },
  scan_software: { value: { apps: [], hiddenSystemCount: 0, scannedAtMs: 1, elapsedMs: 1, usageSources: {} } },
};
