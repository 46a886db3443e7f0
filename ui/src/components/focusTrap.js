// Keeps keyboard focus inside an open dialog: focus moves in when it opens, Tab and
// Shift+Tab go round its controls, and focus goes back where it was when it closes.
const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

const canQuery = (el) => el && typeof el.querySelectorAll === 'function';
const shown = (el) => typeof el.getClientRects !== 'function' || el.getClientRects().length > 0;

export function focusableIn(root) {
  return canQuery(root) ? [...root.querySelectorAll(FOCUSABLE)].filter(shown) : [];
}

// The element to focus when the dialog opens: one marked data-autofocus, else the first
// control of its body, else the dialog itself.
export function focusInto(dialog, body) {
  if (!canQuery(dialog)) return;
  const marked = dialog.querySelector('[data-autofocus]');
  const target = marked || focusableIn(body)[0] || dialog;
  target.focus?.({ preventScroll: true });
}

// Handles Tab inside the dialog; call it from a keydown handler of the topmost dialog.
export function keepTabInside(event, dialog) {
  if (event.key !== 'Tab' || !canQuery(dialog)) return;
  const items = focusableIn(dialog);
  if (items.length === 0) {
    event.preventDefault();
    dialog.focus?.();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  const active = globalThis.document?.activeElement;
  const inside = active && dialog.contains(active);
  if (event.shiftKey && (!inside || active === first || active === dialog)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (!inside || active === last)) {
    event.preventDefault();
    first.focus();
  }
}

export function currentFocus() {
  return globalThis.document?.activeElement ?? null;
}

export function giveFocusBack(element) {
  if (element && element.isConnected !== false && typeof element.focus === 'function') element.focus({ preventScroll: true });
}
