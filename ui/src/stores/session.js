import { defineStore } from 'pinia';
import { api, ApiError, isAuthError, SIGNIN_MESSAGE } from '../api.js';
import { forgetSessionToken, keepSessionToken, readSessionToken } from '../keptSession.js';
import { useUiStore } from './ui.js';

const SIGN_OUT_CODES = new Set(['unauthorized', 'session_expired', 'account_banned']);
const EXPIRED_CODES = new Set(['unauthorized', 'session_expired']);
export const EXPIRED_NOTICE = '登录已过期，请重新登录';

export const useSessionStore = defineStore('session', {
  state: () => ({
    status: 'loading',
    token: null,
    account: null,
    volume: null,
    system: null,
    settings: null,
    ai: null,
    isAdmin: false,
    appVersion: '',
    // Whether the user was told that the kept session was refused: at launch the start-up
    // and the session check may both find it out, and it is said once.
    expiryTold: false,
  }),
  getters: {
    isAuthenticated: (s) => s.status === 'authenticated' && s.account !== null,
  },
  actions: {
    async initialize() {
      this.token = await readSessionToken();
      try {
        const reply = await api.bootstrap(this.token);
        this.applyBootstrap(reply);
      } catch {
        this.status = 'anonymous';
      }
    },
    applyBootstrap(reply) {
      const r = reply ?? {};
      this.volume = r.volume ?? null;
      this.system = r.system ?? null;
      this.settings = r.settings ?? null;
      this.ai = r.ai ?? null;
      this.isAdmin = r.isAdmin === true;
      this.appVersion = typeof r.appVersion === 'string' ? r.appVersion : '';
      if (r.account && this.token) {
        this.account = r.account;
        this.status = 'authenticated';
      } else {
        if (r.sessionExpired === true) {
          this.clearToken();
          this.tellExpired();
        }
        this.account = null;
        this.status = 'anonymous';
      }
    },
    async login(email, password) {
      const reply = await api.login({ email, password });
      this.acceptSession(reply.session, reply.account);
      useUiStore().notify('success', '登录成功', `已登录 ${reply.account?.email ?? email}`);
    },
    async register(email, password, nickname, code) {
      const reply = await api.register({ email, password, nickname, code });
      this.acceptSession(reply.session, reply.account);
      useUiStore().notify('success', '注册成功', `已登录 ${reply.account?.email ?? email}`);
    },
    tellExpired() {
      if (this.expiryTold) return;
      this.expiryTold = true;
      useUiStore().notify('info', EXPIRED_NOTICE);
    },
    acceptSession(session, account) {
      this.token = session.token;
      keepSessionToken(session.token);
      this.account = account;
      this.status = 'authenticated';
    },
    async logout() {
      if (this.token) {
        try {
          await api.logout(this.token);
        } catch {
          // Signing out goes on whatever the service says.
        }
      }
      this.signOut();
    },
    signOut() {
      this.clearToken();
      this.account = null;
      this.status = 'anonymous';
    },
    clearToken() {
      this.token = null;
      forgetSessionToken();
    },
    updateAccount(account) {
      this.account = account;
      this.status = 'authenticated';
    },
    async refreshFromServer() {
      if (!this.token) return;
      let reply;
      try {
        reply = await api.session(this.token);
      } catch (e) {
        if (e instanceof ApiError && SIGN_OUT_CODES.has(e.code)) {
          this.signOut();
          if (EXPIRED_CODES.has(e.code)) this.tellExpired();
        }
        return;
      }
      if (reply && reply.account) {
        this.account = reply.account;
        this.status = 'authenticated';
      } else if (reply && reply.expired === true) {
        this.signOut();
        this.tellExpired();
      }
    },
    handleAuthError(error) {
      if (!isAuthError(error)) return false;
      this.signOut();
      return true;
    },
    applySettings(settings) {
      this.settings = settings;
    },
    applyAiStatus(ai) {
      this.ai = ai;
    },
    applyVolume(volume) {
      this.volume = volume;
    },
    optionalToken() {
      return typeof this.token === 'string' && this.token !== '' ? this.token : null;
    },
    requireToken() {
      if (this.token) return this.token;
      throw new ApiError('unauthorized', SIGNIN_MESSAGE);
    },
  },
});
