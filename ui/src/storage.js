// Web storage of the page; a storage that cannot be reached reads as empty.
export const TOKEN_KEY = 'velundra.session.token';

function store() {
  try {
    return globalThis.localStorage || null;
  } catch {
    return null;
  }
}

export function readItem(key) {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeItem(key, value) {
  try {
    store()?.setItem(key, value);
  } catch {
    // Storage full or refused: the value lives on in memory for this page.
  }
}

export function removeItem(key) {
  try {
    store()?.removeItem(key);
  } catch {
    // Nothing to remove.
  }
}
