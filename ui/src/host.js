// The shell's command channel and event bridge, as the host bridge script defines them
// before the page runs: invoke(name, args) → Promise, listen(event, handler) → Promise of
// the cancel function.
const NO_HOST = '无法连接到程序后台';

export function host() {
  const h = globalThis.__velundraHost;
  if (h && typeof h.invoke === 'function' && typeof h.listen === 'function') return h;
  return null;
}

export function hostInvoke(name, args) {
  const h = host();
  if (!h) return Promise.reject(NO_HOST);
  return h.invoke(name, args);
}

export function hostListen(event, handler) {
  const h = host();
  if (!h) return Promise.reject(NO_HOST);
  return h.listen(event, handler);
}
