// The interface's Chinese words for the back end's identifiers and codes.
export const lastUsedSourceLabels = Object.freeze({
  running: '正在运行',
  userAssist: '系统使用记录',
  prefetch: '系统预读记录',
  observed: 'Velundra 观察记录',
  installTime: '安装时间（无使用记录）',
});

export const cleanupGroupLabels = Object.freeze({
  system: '系统垃圾',
  browser: '浏览器缓存',
  developer: '开发与下载缓存',
  recycle: '回收站',
});

export const cleanupRuleTitles = Object.freeze({
  'system.user-temp': '临时文件',
  'system.thumbnail-cache': '缩略图与图标缓存',
  'system.crash-dumps': '程序崩溃转储',
  'system.error-reports': '错误报告队列',
  'system.shader-cache': '显卡着色器缓存',
  'system.update-download': '系统更新下载包',
  'system.stale-partial-downloads': '没下完的安装包',
  'browser.chrome-cache': 'Chrome 缓存',
  'browser.edge-cache': 'Edge 缓存',
  'browser.firefox-cache': 'Firefox 缓存',
  'browser.domestic-cache': '国产浏览器缓存',
  'dev.npm-cache': 'npm 缓存',
  'dev.pnpm-cache': 'pnpm 缓存',
  'dev.yarn-cache': 'Yarn 缓存',
  'dev.pip-cache': 'pip 缓存',
  'recycle.bin': '回收站',
});

const WEB_CACHE = '网页缓存，删掉不会影响收藏夹、密码和登录状态。';
const FRONTEND_CACHE = '前端开发用的包缓存，不做开发可以放心删。';

export const cleanupRuleTexts = Object.freeze({
  'system.user-temp': '程序运行时的临时文件，超过 3 天的才会被删，正在使用的不会动。',
  'system.thumbnail-cache': '资源管理器为图片生成的缩略图，删掉会自动重建。',
  'system.crash-dumps': '程序崩溃时留下的诊断文件，普通用户用不到。',
  'system.error-reports': 'Windows 错误报告的排队文件，只会清理 7 天前的。',
  'system.shader-cache': '显卡为游戏和视频生成的编译缓存，删掉后首次打开会稍慢。',
  'system.update-download': '系统更新安装完留下的安装包，需要管理员权限。',
  'system.stale-partial-downloads': '下载中断留下的残缺文件，只清理 7 天前的。',
  'browser.chrome-cache': WEB_CACHE,
  'browser.edge-cache': WEB_CACHE,
  'browser.firefox-cache': '网页缓存，删掉不会影响书签和历史记录。',
  'browser.domestic-cache': '国产浏览器的网页缓存，删掉后首次打开网页会稍慢。',
  'dev.npm-cache': FRONTEND_CACHE,
  'dev.pnpm-cache': FRONTEND_CACHE,
  'dev.yarn-cache': FRONTEND_CACHE,
  'dev.pip-cache': 'Python 包缓存，不做开发可以放心删。',
  'recycle.bin': '回收站里已经删除的文件，清空后无法恢复。',
});

export const cleanupFailureLabels = Object.freeze({
  in_use: '正在被别的软件使用，先跳过',
  in_use_or_denied: '文件正被占用或没有权限',
  already_gone: '文件已经不存在了',
  changed_since_listed: '文件在扫描之后被改动或重新创建过，已保留',
  directory_not_empty: '文件夹里还有内容',
  unlink_failed: '删除失败',
  readdir_failed: '无法读取目录',
  stat_failed: '无法读取文件信息',
  recycle_clear_failed: '清空回收站失败',
  protected_root: '这是系统或用户资料目录',
  protects_child: '该目录包含受保护的子目录',
  critical_file: '系统关键文件',
  reparse_point: '这是一个链接，已跳过',
  outside_allowed_roots: '不在允许清理的范围内',
});

export const systemKindLabels = Object.freeze({
  runtime: '运行库',
  driver: '驱动',
  app: '应用软件',
  system: '系统组件',
  update: '系统更新',
});

const WRONG_KEY = 'API Key 不对或已经失效，请到设置里检查';

export const aiSkipLabels = Object.freeze({
  not_requested: '当前显示本地分析结论',
  not_configured: '还没有配置 AI 接口，当前显示本地分析',
  ai_timeout: 'AI 响应太慢，已经超时',
  ai_unreachable: '连不上 AI 接口，请检查网络或接口地址',
  ai_closed: 'AI 接口中途断开了连接，请稍后再试',
  ai_certificate: 'AI 接口的安全证书或加密连接有问题，请检查接口地址',
  ai_proxy: '代理服务器连不上或用不了，请检查电脑的代理设置',
  // The endpoint refused the key: the one thing the user can fix is in the settings.
  ai_http_401: WRONG_KEY,
  ai_http_403: WRONG_KEY,
  ai_bad_response: 'AI 返回的内容格式不对',
  ai_not_json: 'AI 返回的不是约定格式的分析结果，可能是模型不支持，换个模型试试',
  ai_empty_response: 'AI 没有返回内容',
  ai_failed: 'AI 暂时不可用',
  empty_message: '消息是空的',
});

export const deleteOutcomeLabels = Object.freeze({
  recycled: '已移到回收站',
  already_gone: '已经不在了',
  not_a_file: '不是普通文件，已跳过',
  cancelled: '你取消了系统确认',
  recycle_unavailable: '回收站放不下它，或这个位置没有回收站，文件没有删除',
  recycle_failed: '系统没能把它移到回收站，文件没有删除',
  link_in_path: '它所在的文件夹是指向别处的链接，为了安全没有删除',
  ambiguous_name: '名字里有无法辨认的字符，和同一文件夹里另一个文件的名字读起来一样，为了不删错没有删除',
  outside_allowed_roots: '不在扫描范围内，已拒绝',
  not_absolute: '路径不合法',
  not_in_scan: '不在这次扫描的结果里，已拒绝',
  protected_child: '在受保护的系统目录里，已拒绝',
  over_limit: '一次选得太多，这一项没有处理',
  would_delete_every_copy: '这是这一组留下的那一份（或它已经不在了），为了不把这一组删光没有删除',
  kept_copy_changed: '这一组留下的那一份在扫描后被改过了，这一组先都不删，请重新扫描',
  changed_since_scan: '文件在扫描后被改过或换过了，为了不删错没有删除，请重新扫描',
  other_account: '这是另一个账户的文件，请在那个账户里处理',
  busy: '另一个 Velundra 正在删除重复文件，这一份没有删除，请稍后再试',
  lock_failed: '没能确认别的 Velundra 没在同时删除，这一份没有删除，请稍后再试',
});

// The Windows errors that a recycle-bin move answers most, in words.
export const shellFailureLabels = Object.freeze({
  5: '系统不允许删除这个文件（没有权限）',
  32: '文件正被别的程序占用',
  33: '文件正被别的程序占用',
  19: '文件所在的盘不能写入',
  1223: '你取消了系统确认',
});
