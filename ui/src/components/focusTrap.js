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
      const at = list.indexOf(doc.activeElement);
      const last = list.length - 1;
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
