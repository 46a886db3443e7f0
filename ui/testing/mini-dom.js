// A renderer over plain objects, enough to mount the small components and press them.
import { createRenderer, h, nextTick } from 'vue';

const ownerDocument = { body: { offsetHeight: 0 } };

function node(tag, text = '') {
  const classList = { add() {}, remove() {} };
  return { tag, text, props: {}, children: [], parent: null, classList, ownerDocument };
}

// The page body, where dialogs are teleported.
export const body = node('body');

function detach(child) {
  const p = child.parent;
  if (p) {
    p.children.splice(p.children.indexOf(child), 1);
    child.parent = null;
  }
}

const { createApp } = createRenderer({
  createElement: (tag) => node(tag),
  createText: (text) => node('#text', text),
  createComment: (text) => node('#comment', text),
  setText: (n, text) => (n.text = text),
  setElementText: (n, text) => {
    n.children = [];
    if (text) {
      const t = node('#text', text);
      t.parent = n;
      n.children.push(t);
    }
  },
  insert: (child, parent, anchor) => {
    detach(child);
    const i = anchor ? parent.children.indexOf(anchor) : -1;
    if (i >= 0) parent.children.splice(i, 0, child);
    else parent.children.push(child);
    child.parent = parent;
  },
  remove: detach,
  querySelector: (selector) => (selector === 'body' ? body : null),
  parentNode: (n) => n.parent,
  nextSibling: (n) => (n.parent ? n.parent.children[n.parent.children.indexOf(n) + 1] ?? null : null),
  patchProp: (n, key, prev, next) => {
    if (next === null || next === undefined || next === false) delete n.props[key];
    else n.props[key] = next;
  },
});

const classText = (v) =>
  Array.isArray(v) ? v.map(classText).filter(Boolean).join(' ') : typeof v === 'object' && v ? Object.keys(v).filter((k) => v[k]).join(' ') : String(v ?? '');

export function classes(n) {
  return new Set(classText(n.props.class).split(/\s+/).filter(Boolean));
}

export function textOf(n) {
  return n.tag === '#text' ? n.text : n.children.map(textOf).join('');
}

export function find(n, tag) {
  if (n.tag === tag) return n;
  for (const c of n.children) {
    const f = find(c, tag);
    if (f) return f;
  }
  return null;
}

// Mounts a component with props and a default slot text; returns the root and the events.
export function mount(component, props = {}, slot = '') {
  const root = node('root');
  const events = [];
  const listeners = {};
  for (const name of component.emits ?? []) {
    const key = 'on' + name[0].toUpperCase() + name.slice(1);
    listeners[key] = (...args) => events.push([name, ...args]);
  }
  const app = createApp({ render: () => h(component, { ...props, ...listeners }, slot ? { default: () => slot } : undefined) });
  app.mount(root);
  return { root, el: root.children[0], events, unmount: () => app.unmount(), tick: nextTick };
}

export function click(el) {
  if (el.props.disabled) return;
  el.props.onClick?.({ type: 'click' });
}

// What the dialog needs of the browser: key listeners on the document and the
// transition timing (none).
export function installDocument() {
  const listeners = new Set();
  globalThis.document = {
    addEventListener: (type, fn) => type === 'keydown' && listeners.add(fn),
    removeEventListener: (type, fn) => type === 'keydown' && listeners.delete(fn),
  };
  globalThis.window = globalThis.window ?? { getComputedStyle: () => ({}) };
  globalThis.requestAnimationFrame = globalThis.requestAnimationFrame ?? ((cb) => setTimeout(cb, 0));
  return {
    listeners,
    press(key) {
      let stopped = false;
      const event = { key, stopImmediatePropagation: () => (stopped = true) };
      for (const fn of [...listeners]) {
        if (stopped) break;
        fn(event);
      }
    },
  };
}
