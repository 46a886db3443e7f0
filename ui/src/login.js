// The rules of the login form: the e-mail check, what a complete form needs, the first
// thing to tell the user, and the two remembered values (never a password): in web storage,
// or the e-mail address with the program where it keeps the session.
import { emailKeeper } from './keptSession.js';
import { readItem, removeItem, writeItem } from './storage.js';

export const REMEMBERED_KEY = 'vl_remembered_login';
export const LEGAL_KEY = 'vl_legal_accepted';
export const RESEND_SECONDS = 60;

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]{2,}$/;
const CODE = /^[0-9]{6}$/;

export const isValidEmail = (email) => EMAIL.test(String(email ?? '').trim());

// What keeps a submit back: the error line and the field to fix (its `data-field`), or null
// when the form may be sent.
export function firstProblem({ mode, termsAccepted, email, password, code }) {
  if (!termsAccepted) return { field: 'terms', text: '请先阅读并勾选同意《服务条款》与《隐私政策》' };
  if (String(password ?? '').length < 8) return { field: 'password', text: '密码至少 8 位' };
  if (mode === 'register' && !CODE.test(String(code ?? '').trim())) return { field: 'code', text: '请先填写邮箱收到的 6 位验证码' };
  if (!isValidEmail(email)) return { field: 'email', text: '请输入正确的邮箱地址' };
  return null;
}

// The error line for a submit, or '' when the form may be sent.
export const submitProblem = (form) => firstProblem(form)?.text ?? '';

// What a refusal of the account service means for the user, when the service said only its
// status ("服务器返回 403 Forbidden"); a message of the service's own is shown as it is.
const REFUSALS = {
  400: '账号服务没有接受填写的内容，请检查邮箱和密码后再试',
  401: '邮箱或密码不对，请重新输入',
  403: '账号服务拒绝了这次登录：这个账号或这台电脑暂时不能登录，请稍后再试或联系客服',
  404: '账号服务的地址不对，暂时无法登录，请稍后再试',
  429: '尝试次数太多了，请过几分钟再试',
};
export function accountErrorText(code, message) {
  const m = /^http_(\d{3})$/.exec(String(code ?? ''));
  if (!m || !String(message ?? '').startsWith('服务器返回 ')) return message;
  const status = Number(m[1]);
  if (Object.prototype.hasOwnProperty.call(REFUSALS, status)) return REFUSALS[status];
  if (status >= 500) return '账号服务暂时出了问题，请稍后再试';
  return `账号服务拒绝了这次请求（错误码 ${status}），请稍后再试`;
}

export function codeButtonText({ countdown, sent }) {
  if (countdown > 0) return `${countdown} 秒后重发`;
  return sent ? '重新发送' : '发送验证码';
}

// Enter sends the form only when it does not end an input-method composition.
export const isSubmitKey = (event) => event.key === 'Enter' && !event.isComposing && event.keyCode !== 229;

// What the form starts with: the remembered e-mail (remember box ticked) and the terms box.
// Where the program keeps the address, none is read here (see readKeptRemembered), and one
// that an earlier version left in this origin's storage is removed unread.
export function readRemembered() {
  let email = '';
  let remember = false;
  if (emailKeeper()) {
    removeItem(REMEMBERED_KEY);
    return { email, remember, termsAccepted: readItem(LEGAL_KEY) === '1' };
  }
  try {
    const value = JSON.parse(readItem(REMEMBERED_KEY) ?? 'null');
    if (value && typeof value === 'object' && !Array.isArray(value) && typeof value.email === 'string') {
      email = value.email;
      remember = true;
    }
  } catch {
    // An unreadable remembered value starts the form empty.
  }
  return { email, remember, termsAccepted: readItem(LEGAL_KEY) === '1' };
}

// What the form starts with where the program keeps the address (it comes a moment after
// the form opens): as readRemembered, or null when the program keeps none or cannot be asked.
// An address was remembered with the terms accepted, so the terms box comes ticked with it.
export async function readKeptRemembered() {
  const k = emailKeeper();
  if (!k) return null;
  try {
    const email = await k.readEmail();
    return typeof email === 'string' && email !== '' ? { email, remember: true, termsAccepted: true } : null;
  } catch {
    return null;
  }
}

// After a successful sign-in or registration.
export function saveRemembered(remember, email) {
  const k = emailKeeper();
  if (k) {
    k.writeEmail(remember ? String(email).trim() : null).catch(() => {});
    if (remember) writeItem(LEGAL_KEY, '1');
    return;
  }
  if (remember) {
    writeItem(REMEMBERED_KEY, JSON.stringify({ email: String(email).trim() }));
    writeItem(LEGAL_KEY, '1');
  } else {
    removeItem(REMEMBERED_KEY);
  }
}
