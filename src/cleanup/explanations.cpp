#include "cleanup/explanations.hpp"

#include <array>

namespace velundra {
namespace {

struct Entry {
  const char* id;
  CleanupExplanation text;
};

constexpr std::array<Entry, 27> kExplanations = {{
    {"system.user-temp",
     {"临时文件",
      "存放在当前用户临时目录里的临时文件。",
      "各种程序运行时随手写下的中间文件，用完没清干净就留下了。",
      "删掉不影响软件使用；正被占用的会自动跳过，下次运行会重新生成。"}},
    {"system.thumbnail-cache",
     {"缩略图与图标缓存",
      "资源管理器为图片和文件生成的小图缓存。",
      "为了让文件夹能直接显示预览图，系统提前把图片压缩成小图存起来。",
      "删掉后文件夹第一次打开会慢一点，之后自动重建，不会丢文件。"}},
    {"system.crash-dumps",
     {"程序崩溃转储",
      "软件崩溃时写下的诊断文件。",
      "程序异常退出时把当时的运行状态保存下来，方便开发者查问题。",
      "删掉不影响任何软件运行。如果想给开发者报问题，可以留最近的一份。"}},
    {"system.error-reports",
     {"Windows 错误报告",
      "系统上报错误时存档的报告副本。",
      "系统出问题后自动收集信息并上报给微软，同时在本机留一份。",
      "删掉不影响系统，微软那边已经收到过报告了。"}},
    {"system.shader-cache",
     {"显卡着色器缓存",
      "显卡驱动的编译缓存。",
      "游戏和视频首次运行时把着色器编译好存起来，下次就不用再算一遍。",
      "删掉后第一次进游戏或播视频会稍慢，之后自动重建。"}},
    {"system.update-download",
     {"系统更新下载包",
      "Windows 更新装完后剩下的安装包。",
      "系统在后台下载更新时先存到本地，安装完成这些包就没用了。",
      "删掉不影响已安装的更新，需要时会重新下载。需要管理员权限。"}},
    {"system.stale-partial-downloads",
     {"下载到一半的残缺文件",
      "浏览器没下完就中断的临时文件。",
      "下载中断或取消后，浏览器留下的半成品和临时片段。",
      "这些文件本来就用不了；如果是你自己暂停的下载，重新下会从头开始。"}},
    {"deep.delivery-optimization",
     {"Windows 更新分发缓存",
      "系统更新用完的安装包。",
      "Windows 更新时下载的包会留在这里，还会在局域网里共享给别的电脑。",
      "删掉不影响已装的更新，需要时会自己重新下载。需要管理员权限。"}},
    {"deep.windows-upgrade-leftovers",
     {"上次系统升级的临时文件",
      "上一次 Windows 升级过程中留下的安装临时文件。",
      "升级时先把新系统解压到这里再切换，切换完这些文件就没用了。",
      "删掉之后就没办法回退到升级前的系统版本了，刚升级一个月内建议先留着。"}},
    {"deep.windows-old",
     {"旧版 Windows 备份",
      "升级前的整套旧系统，放在 Windows.old 里。",
      "Windows 特意保留的一份旧系统，专门用来回退。",
      "删掉后就无法回退到旧系统；旧系统里没来得及搬出来的个人文件也会一起删掉、找不回来，删之前先确认要用的文件都已经在新系统里了。需要管理员权限。"}},
    {"deep.memory-dumps",
     {"系统小内存转储",
      "系统蓝屏或出错时留下的现场数据。",
      "系统崩溃时把内存内容转存成文件，供事后分析原因。",
      "故障已经上报就可以删，不影响系统运行。"}},
    {"deep.windows-logs",
     {"系统日志",
      "Windows 各组件写下的运行日志。",
      "各组件把运行过程中的事件记录下来，便于排查问题。",
      "最近的日志会保留，方便以后排查问题。需要管理员权限。"}},
    {"deep.font-cache",
     {"字体缓存",
      "系统为了让字体显示更快生成的缓存文件。",
      "把字体的解析结果预先算好存起来，打开界面时不用每次重算。",
      "会自己重建；被占用的部分会自动跳过。需要管理员权限。"}},
    {"deep.electron-crash-dumps",
     {"各软件崩溃转储",
      "基于 Electron 的软件崩溃时留下的记录。",
      "软件崩溃时自动保存现场，方便开发者定位问题。",
      "删掉不影响软件本身，只是丢掉崩溃现场。"}},
    {"browser.chrome-cache",
     {"Chrome 缓存",
      "Chrome 存下来的网页图片和脚本。",
      "为了让你再次打开同一个网页时更快，浏览器把内容缓存在本地。",
      "删掉不影响账号、书签和密码；清理前要先关掉 Chrome。"}},
    {"browser.edge-cache",
     {"Edge 缓存",
      "Edge 存下来的网页图片和脚本。",
      "为了加速网页加载而缓存在本地的副本。",
      "删掉不影响账号、收藏和密码；清理前要先关掉 Edge。"}},
    {"browser.firefox-cache",
     {"Firefox 缓存",
      "Firefox 存下来的网页缓存。",
      "为了加速网页加载而缓存在本地的副本。",
      "删掉不影响书签和登录状态；清理前要先关掉 Firefox。"}},
    {"browser.domestic-cache",
     {"国产浏览器缓存",
      "360、QQ、搜狗等浏览器存下来的网页缓存。",
      "为了加速网页加载而缓存在本地的副本。",
      "删掉不影响收藏和登录；清理前要先关掉对应浏览器。"}},
    {"recycle.bin",
     {"回收站",
      "你删掉但还没彻底清理的文件，还占着硬盘。",
      "删除操作先把文件挪进回收站，给一次后悔的机会。",
      "清空后就真的找不回来了，清之前先打开回收站看一眼。"}},
    {"dev.npm-cache",
     {"npm 缓存",
      "前端开发装依赖时下载的包缓存。",
      "同一个包被多个项目用到时，不必每次都重新下载。",
      "下次装依赖会重新下载，网速慢的话多等一会儿。不做开发可以清。"}},
    {"dev.pnpm-cache",
     {"pnpm 缓存",
      "pnpm 的全局包仓库。",
      "pnpm 用硬链接把包共享给多个项目，所以集中存放一份。",
      "删掉后已有的项目要重新装一次依赖。不做开发可以清。"}},
    {"dev.yarn-cache",
     {"Yarn 缓存",
      "Yarn 的包缓存。",
      "装过的包保存在本地，下次安装直接复用。",
      "下次安装会重新下载。不做开发可以清。"}},
    {"dev.pip-cache",
     {"pip 缓存",
      "Python 装库时下载的安装包缓存。",
      "把下载过的 wheel 存起来，避免重复下载。",
      "下次装库会重新下载。不做开发可以清。"}},
    {"deep.nuget-cache",
     {"NuGet 包缓存",
      ".NET 开发装包时下载的缓存。",
      "装过的包留在本地，下次还原项目时直接复用。",
      "下次装包会重新下载。不做开发可以清。"}},
    {"deep.cargo-cache",
     {"Rust 包缓存",
      "Rust 项目编译时下载的依赖缓存。",
      "把下载过的 crate 存起来，避免重复下载。",
      "重新编译时会重新下载。不做开发可以清。"}},
    {"deep.gradle-cache",
     {"Gradle 构建缓存",
      "Android / Java 项目构建时下载的依赖。",
      "把依赖和构建产物缓存下来，加快下次构建。",
      "重新构建时会重新下载。不做开发可以清。"}},
    {"deep.docker-cache",
     {"Docker 数据盘",
      "Docker 存镜像、容器和数据卷的虚拟磁盘文件。",
      "Docker 把所有镜像、容器和数据卷打包在一个虚拟磁盘里保存。",
      "删掉后所有容器和数据卷里的数据（比如数据库、上传的文件）都会永久丢失，无法恢复；镜像要重新拉取。确定里面的数据都不要了才清。"}},
}};

constexpr CleanupExplanation kUnregistered{"", "这个清理项没有登记说明。", "没有登记来源。",
                                          "请先不要清理，把这一项告诉开发者。"};

}  // namespace

CleanupExplanation cleanup_rule_explanation(const std::string& ruleId) {
  for (const Entry& e : kExplanations) {
    if (ruleId == e.id) return e.text;
  }
  return kUnregistered;
}

std::string cleanup_rule_title(const std::string& ruleId) {
  const CleanupExplanation e = cleanup_rule_explanation(ruleId);
  if (*e.title == '\0') return "清理项 " + ruleId;
  return e.title;
}

}  // namespace velundra
