// Why an AI answer is missing, in the user's words. A missing sign-in is a request to sign
// in, never "AI 暂时不可用": the user can do something about it.
import { aiSkipText } from './format.js';

export const SIGNIN_NOTICE = '登录后才能使用 AI，当前显示本地分析';

export function aiNoticeText(code) {
  return code === 'signin_required' ? SIGNIN_NOTICE : aiSkipText(code);
}

// A key the endpoint refused is not "the model is unavailable": the title says what it is.
const KEY_REFUSALS = new Set(['ai_http_401', 'ai_http_403']);
export function aiFailureTitle(code) {
  return KEY_REFUSALS.has(code) ? 'API Key 没有通过，已使用本地分析结论' : '大模型暂时不可用，已使用本地分析结论';
}

// The same reason as told inside the settings, where "请到设置里" points nowhere.
export function aiSkipTextInSettings(code) {
  return KEY_REFUSALS.has(code) ? 'API Key 不对或已经失效，请检查上面填写的 API Key' : aiSkipText(code);
}

// What a passed connection test says: with the switch off, that the AI is not used yet.
export function aiTestPassed(source, enabled) {
  const detail = source === 'ai' ? '大模型已成功返回分析' : '当前使用本地分析';
  return enabled ? { title: '连接正常', detail } : { title: '测试通过，但 AI 开关还关着', detail: `${detail}；打开“启用 AI 分析”后才会用上它` };
}
