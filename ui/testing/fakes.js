// A scripted host for the page units: answers by command name, records every call, and
// lets a test hold back the confirmation of a subscription.
export function installHost(handlers = {}) {
  const calls = [];
  const listens = [];
  const host = {
    calls,
    listens,
    invoke(name, args) {
      calls.push({ name, args });
      const h = handlers[name];
      if (!h) return Promise.reject(`Command ${name} not found`);
      try {
        return Promise.resolve(h(args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(event, handler) {
      const entry = { event, handler, unlistened: 0, confirm: null };
      listens.push(entry);
      return new Promise((resolve) => {
        entry.confirm = () => resolve(() => (entry.unlistened += 1));
      });
    },
  };
  globalThis.__velundraHost = host;
  return host;
}

export function installStorage(initial = {}) {
  const items = new Map(Object.entries(initial));
  globalThis.localStorage = {
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => items.set(k, String(v)),
    removeItem: (k) => items.delete(k),
  };
  return items;
}

export function reject(value) {
  return () => {
    throw value;
  };
}
