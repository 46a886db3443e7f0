import { defineStore } from 'pinia';
import { viewTable } from '../views.js';

export const TOAST_MS = 3500;
export const ERROR_TOAST_MS = 6000;

let nextToastId = 1;

// The view shown survives a reload of the page (kept for the tab's session, never across
// launches); anything but a known view reads as the home view.
export const VIEW_KEY = 'velundra.view';
function sessionStore() {
  try {
    return globalThis.sessionStorage || null;
  } catch {
    return null;
  }
}
export function keptView() {
  let id = null;
  try {
    id = sessionStore()?.getItem(VIEW_KEY) ?? null;
  } catch {
    id = null;
  }
  return viewTable.some((v) => v.id === id) ? id : 'home';
}
function keepView(id) {
  try {
    sessionStore()?.setItem(VIEW_KEY, id);
  } catch {
    // A storage that refuses: the view is not kept across a reload.
  }
}

export const useUiStore = defineStore('ui', {
  state: () => ({
    view: keptView(),
    toasts: [],
    theme: 'light',
    // Raised by anything that asks the user to sign in; the frame opens the login dialog.
    loginRequests: 0,
  }),
  actions: {
    navigate(view) {
      this.view = view;
      keepView(view);
    },
    notify(kind, title, detail) {
      const id = nextToastId++;
      this.toasts.push({ id, kind, title, detail });
      setTimeout(() => this.dismiss(id), kind === 'error' ? ERROR_TOAST_MS : TOAST_MS);
      return id;
    },
    dismiss(id) {
      const i = this.toasts.findIndex((t) => t.id === id);
      if (i >= 0) this.toasts.splice(i, 1);
    },
    requestLogin() {
      this.loginRequests += 1;
    },
    setTheme(theme) {
      this.theme = theme;
      const root = globalThis.document?.documentElement;
      if (root) root.setAttribute('data-theme', theme);
    },
  },
});
