// Where the page keeps the account session token, and the e-mail address that the login
// form remembers: with the program when the host keeps them (the page served to a browser,
// whose storage is tied to a port that changes at every launch), else in the page's web
// storage.
import { host } from './host.js';
import { readItem, removeItem, writeItem, TOKEN_KEY } from './storage.js';

function keeper() {
  const kept = host()?.session;
  return kept && typeof kept.read === 'function' ? kept : null;
}

// The kept token, or null; a keeper that cannot be reached reads as none. Where the host
// keeps the session, a token that an earlier version left in this origin's web storage is
// removed unread: whatever serves this port next could read it there.
export async function readSessionToken() {
  const k = keeper();
  if (!k) {
    const stored = readItem(TOKEN_KEY);
    return typeof stored === 'string' && stored !== '' ? stored : null;
  }
  removeItem(TOKEN_KEY);
  try {
    const token = await k.read();
    return typeof token === 'string' && token !== '' ? token : null;
  } catch {
    return null;
  }
}

// A failure to keep or forget leaves the session in this page's memory.
export function keepSessionToken(token) {
  const k = keeper();
  if (!k) return writeItem(TOKEN_KEY, token);
  k.write(token).catch(() => {});
}

export function forgetSessionToken() {
  const k = keeper();
  if (!k) return removeItem(TOKEN_KEY);
  k.remove().catch(() => {});
}

// The host that keeps the remembered e-mail address, or null.
export function emailKeeper() {
  const k = keeper();
  return k && typeof k.readEmail === 'function' && typeof k.writeEmail === 'function' ? k : null;
}
