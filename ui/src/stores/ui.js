import { defineStore } from 'pinia';

export const TOAST_MS = 3500;
export const ERROR_TOAST_MS = 6000;

let nextToastId = 1;

export const useUiStore = defineStore('ui', {
  state: () => ({
    view: 'home',
    toasts: [],
    theme: 'light',
    // Raised by anything that asks the user to sign in; the frame opens the login dialog.
    loginRequests: 0,
  }),
  actions: {
    navigate(view) {
      this.view = view;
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
