// Why an AI answer is missing, in the user's words. A missing sign-in is a request to sign
// in, never "AI 暂时不可用": the user can do something about it.
import { aiSkipText } from './format.js';

export const SIGNIN_NOTICE = '登录后才能使用 AI，当前显示本地分析';

export function aiNoticeText(code) {
  return code === 'signin_required' ? SIGNIN_NOTICE : aiSkipText(code);
}
