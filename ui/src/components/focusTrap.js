// Keyboard focus of an open dialog: it moves into the dialog when it opens, Tab and
// Shift+Tab go round inside it, and it goes back where it was when the dialog closes (or
// to the element the owner names, when the opener had lost focus meanwhile, for example
// a button that was busy until the dialog opened).
const TABBABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function tabbables(box) {
  return Array.from(box.querySelectorAll(TABBABLE)).filter((el) => el.getClientRects().length > 0);
}

export function trapFocus(box, returnTo = () => null) {
  const doc = box.ownerDocument;
  const before = doc.activeElement;
  const first = box.querySelector('[data-autofocus]');
  (first ?? box).focus({ preventScroll: true });
  return {
    // Keeps a Tab press inside the dialog; true when it was handled.
    onTab(event) {
      const list = tabbables(box);
      if (list.length === 0) {
        event.preventDefault();
        box.focus();
        return true;
      }
      const active = doc.activeElement;
      const at = list.indexOf(active);
      const last = list.length - 1;
      // The browser also stops on elements the list does not know, such as a list that
      // scrolls: from there Tab goes on to the next control after it, Shift+Tab to the one
      // before, instead of back to the first.
      if (at === -1 && active && active !== box && box.contains(active)) {
        const after = (el) => Boolean(active.compareDocumentPosition(el) & 4);
        const next = event.shiftKey ? list.filter((el) => !after(el)).at(-1) ?? list[last] : list.find(after) ?? list[0];
        event.preventDefault();
        next.focus();
        return true;
      }
      if (event.shiftKey && at <= 0) {
        event.preventDefault();
        list[last].focus();
        return true;
      }
      if (!event.shiftKey && (at === -1 || at === last)) {
        event.preventDefault();
        list[0].focus();
        return true;
      }
      return false;
    },
    release() {
      const target = returnTo() ?? before;
      if (target && typeof target.focus === 'function' && target.isConnected) target.focus({ preventScroll: true });
    },
  };
}
