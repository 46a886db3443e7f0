// Keyboard focus of an open dialog: it moves into the dialog when it opens, Tab and
// Shift+Tab go round inside it, and it goes back where it was when the dialog closes (or
// to the element the owner names, when the opener had lost focus meanwhile, for example
// a button that was busy until the dialog opened).
const TABBABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function tabbables(box) {
  return Array.from(box.querySelectorAll(TABBABLE)).filter((el) => el.getClientRects().length > 0);
}

// `fallback` names where focus goes when the element it would go back to has left the page
// (the button that opened a login is replaced by the account once signed in).
export function trapFocus(box, returnTo = () => null, fallback = () => null) {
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
      const usable = (el) => el && typeof el.focus === 'function' && el.isConnected;
      const named = returnTo() ?? before;
      const target = usable(named) ? named : fallback();
      if (usable(target)) target.focus({ preventScroll: true });
      // The element may leave with the same update that closes the dialog; once that update
      // is done, a focus that fell to the body goes to the fallback.
      Promise.resolve().then(() => {
        const active = doc.activeElement;
        if (active && active !== doc.body) return;
        const other = fallback();
        if (usable(other)) other.focus({ preventScroll: true });
      });
    },
  };
}
