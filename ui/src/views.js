// The views of the sidebar, in its order, with the group each one stands in.
export const viewTable = Object.freeze([
  { group: '开始', id: 'home', label: '首页体检', icon: 'home' },
  { group: '开始', id: 'cleanup', label: 'C 盘清理', icon: 'cleanup' },
  { group: '腾空间', id: 'large-files', label: '大文件', icon: 'file' },
  { group: '腾空间', id: 'disk-usage', label: '空间分析', icon: 'pie' },
  { group: '腾空间', id: 'duplicates', label: '重复文件', icon: 'folder' },
  { group: '看软件', id: 'software', label: '软件分析', icon: 'software' },
  { group: '看软件', id: 'startup', label: '启动项管理', icon: 'scan' },
  { group: '账户', id: 'settings', label: '设置', icon: 'settings' },
]);

export function viewGroups() {
  const groups = [];
  for (const v of viewTable) {
    let g = groups.find((x) => x.title === v.group);
    if (!g) groups.push((g = { title: v.group, views: [] }));
    g.views.push(v);
  }
  return groups;
}

export function viewLabel(id) {
  return viewTable.find((v) => v.id === id)?.label ?? '';
}

export function healthBadge(volume) {
  switch (volume?.health) {
    case 'critical':
      return { text: 'C 盘告急', variant: 'danger' };
    case 'attention':
      return { text: 'C 盘空间偏紧', variant: 'warn' };
    case 'healthy':
      return { text: 'C 盘状态良好', variant: 'trust' };
    default:
      return { text: '未知', variant: 'neutral' };
  }
}

export function usedBarPercent(volume) {
  if (!volume || typeof volume.usedPercent !== 'number' || !Number.isFinite(volume.usedPercent)) return 0;
  return Math.max(0, Math.min(100, volume.usedPercent));
}

// The one state of the AI that every place shows: the header, the settings, the analysis
// panel and the chat. The AI answers only a signed-in user, whoever's key it runs on.
//   ready: switched on, configured and signed in; signin: all but the sign-in;
//   off: configured but switched off; incomplete: switched on but not configured;
//   offline: neither.
export function aiState(ai, signedIn) {
  if (ai && ai.enabled && ai.configured) return signedIn ? 'ready' : 'signin';
  if (ai && ai.configured) return 'off';
  if (ai && ai.enabled) return 'incomplete';
  return 'offline';
}

const AI_BADGES = {
  ready: { text: 'AI 已接入', variant: 'trust' },
  signin: { text: 'AI 需要登录', variant: 'warn' },
  off: { text: 'AI 已配置（未启用）', variant: 'warn' },
  incomplete: { text: 'AI 配置不完整', variant: 'warn' },
  offline: { text: 'AI 离线规则', variant: 'neutral' },
};

export function aiBadge(ai, signedIn) {
  return AI_BADGES[aiState(ai, signedIn)];
}

export function themeFromSettings(settings) {
  return settings && settings.theme === 'dark' ? 'dark' : 'light';
}
