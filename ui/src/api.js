// The page's only way to the back end: one function per command, the error value every
// failed call turns into, and the two progress subscriptions.
import { hostInvoke, hostListen } from './host.js';

export class ApiError extends Error {
  constructor(code, message) {
    super(message);
    this.name = 'ApiError';
    this.code = code;
    this.message = message;
  }
}

export const UNKNOWN_MESSAGE = '操作失败，请重试';
export const SIGNIN_MESSAGE = '这个功能需要登录后使用';

export function toApiError(value) {
  if (value instanceof ApiError) return value;
  if (value !== null && typeof value === 'object' && 'code' in value && 'message' in value) {
    return new ApiError(String(value.code), String(value.message));
  }
  if (typeof value === 'string') return new ApiError('command_failed', value);
  return new ApiError('unknown', UNKNOWN_MESSAGE);
}

export function isAuthError(error) {
  return error instanceof ApiError && (error.code === 'unauthorized' || error.code === 'session_expired');
}

export async function callCommand(name, args) {
  try {
    return await hostInvoke(name, args);
  } catch (rejection) {
    throw toApiError(rejection);
  }
}

const orNull = (v) => (v === undefined ? null : v);
const listOrNull = (v) => (Array.isArray(v) && v.length > 0 ? v : null);

export const api = {
  bootstrap: (token) => callCommand('bootstrap', { token: orNull(token) }),
  paths: () => callCommand('paths', {}),
  openExternal: (url) => callCommand('open_external', { url }),
  requestRegisterCode: (email) => callCommand('request_register_code', { email }),
  register: ({ email, password, nickname, code }) => callCommand('register', { email, password, nickname, code }),
  login: ({ email, password }) => callCommand('login', { email, password }),
  logout: (token) => callCommand('logout', { token }),
  session: (token) => callCommand('session', { token }),
  systemOverview: () => callCommand('system_overview', {}),
  scanCleanup: (token, deep = false) => callCommand('scan_cleanup', { token, deep }),
  runCleanup: (token, selectedIds, dryRun = false) => callCommand('run_cleanup', { token, selectedIds, dryRun }),
  cleanupRules: () => callCommand('cleanup_rules', {}),
  scanSoftware: (token, force = false) => callCommand('scan_software', { token, force }),
  measureSoftware: (token, appId) => callCommand('measure_software', { token, appId }),
  analyzeSoftware: (token, appId, useAi) => callCommand('analyze_software', { token, appId, useAi }),
  softwareLeftovers: (token, appId) => callCommand('software_leftovers', { token, appId }),
  uninstallSoftware: (token, appId) => callCommand('uninstall_software', { token, appId }),
  deleteLeftovers: (token, appId, paths) => callCommand('delete_leftovers', { token, appId, paths }),
  dismissUninstalled: (token, appId) => callCommand('dismiss_uninstalled', { token, appId }),
  revealPath: (token, targetPath) => callCommand('reveal_path', { token, targetPath }),
  readSettings: () => callCommand('read_settings', {}),
  updateSettings: (token, patch) => callCommand('update_settings', { token, patch }),
  aiStatus: () => callCommand('ai_status', {}),
  saveAi: (token, config) => callCommand('save_ai', { token, config }),
  testAi: (token, appId) => callCommand('test_ai', { token, appId: orNull(appId) }),
  scanLargeFiles: (token, minimumBytes, roots) =>
    callCommand('scan_large_files', { token, minimumBytes: orNull(minimumBytes), roots: listOrNull(roots) }),
  filterLargeFiles: (token, scanId, minimumBytes) => callCommand('filter_large_files', { token, scanId, minimumBytes }),
  deleteLargeFiles: (token, scanId, paths) => callCommand('delete_large_files', { token, scanId, paths }),
  scanDiskUsage: (token, path, rescan = false) => callCommand('scan_disk_usage', { token, path: orNull(path), rescan }),
  cancelDiskUsage: () => callCommand('cancel_disk_usage', {}),
  scanDuplicates: (token, minimumBytes) => callCommand('scan_duplicates', { token, minimumBytes: orNull(minimumBytes) }),
  filterDuplicates: (token, scanId, minimumBytes) => callCommand('filter_duplicates', { token, scanId, minimumBytes }),
  deleteDuplicates: (token, scanId, paths) => callCommand('delete_duplicates', { token, scanId, paths }),
  scanStartup: (token) => callCommand('scan_startup', { token }),
  setStartupState: (token, itemId, enable) => callCommand('set_startup_state', { token, itemId, enable }),
  // `enable`: the restore switches on an item listed from its backup, and its refusals say so.
  restoreStartupItem: (token, itemId, enable = false) =>
    callCommand('restore_startup_item', enable ? { token, itemId, enable: true } : { token, itemId }),
  restartElevated: () => callCommand('restart_elevated', {}),
  chatList: (token) => callCommand('chat_list', { token }),
  // `advice`: the badge or verdict shown beside the subject ({label}), so that the conclusion
  // the reply carries is the one on screen.
  chatOpen: (token, subjectKind, subjectId, advice = null) =>
    callCommand('chat_open', {
      token,
      subjectKind,
      subjectId,
      ...(typeof advice?.label === 'string' && advice.label ? { adviceLabel: advice.label } : {}),
    }),
  // `sizeBytes`: the size that the screen shows for a file, folder or cleanup item, as its scan
  // measured it; `advice`: the badge and reason shown beside it ({label, reason}), the
  // conclusion the AI hears.
  chatSend: (token, subjectKind, subjectId, message, sizeBytes = null, advice = null) =>
    callCommand('chat_send', {
      token,
      subjectKind,
      subjectId,
      message,
      ...(Number.isFinite(sizeBytes) && sizeBytes >= 0 ? { sizeBytes } : {}),
      ...(typeof advice?.label === 'string' && advice.label ? { adviceLabel: advice.label, adviceReason: String(advice.reason ?? '') } : {}),
    }),
  chatDelete: (token, conversationId) => callCommand('chat_delete', { token, conversationId }),
  onCleanupProgress: (callback) => subscribe('cleanup://progress', callback),
  onDiskUsageProgress: (callback) => subscribe('disk-usage://progress', callback),
};

// Subscribes to a progress event and returns the stop function at once; a stop before the
// shell confirmed the subscription cancels it as soon as the confirmation arrives.
export function subscribe(event, callback) {
  let stopped = false;
  let cancel = null;
  hostListen(event, (e) => {
    if (!stopped) callback(e ? e.payload : undefined);
  }).then(
    (unlisten) => {
      if (stopped) unlisten();
      else cancel = unlisten;
    },
    () => {
      // A refused subscription delivers no progress; the command runs on regardless.
    },
  );
  return () => {
    stopped = true;
    if (cancel) {
      const c = cancel;
      cancel = null;
      c();
    }
  };
}
