/*
 * Turns an installed program's entry into a verdict, and also judges any file or folder path, with
 * all wording in Chinese for the user. software_category scores keyword tables against the
 * lower-cased name and publisher. local_verdict combines that category with the dependency, device
 * and system-component word lists, the idle days and whatever Windows starts by itself. The result
 * is a verdict with ordered reasons, a plain answer, a confidence and the evidence, which
 * software_analysis_json writes out. For paths, classify_path_area first rules out system places,
 * personal folders and other accounts, then finds the nearest folder kind and passes it to
 * judge_kind_folder.
 */
#include "software/verdict.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/system_folders.hpp"
#include "app/system_places.hpp"
#include "base/text.hpp"
#include "base/words.hpp"
#include "base/winpath.hpp"
#include "platform/platform.hpp"
#include "software/folder_kinds.hpp"
#include "software/owners.hpp"

namespace velundra {
namespace {

// One day in milliseconds; file_age divides an age by it, so any part of a day is dropped.
constexpr int64_t kDayMs = 86400000;

// clang-format off
const std::vector<SoftwareCategory> kCategories = {
    {{"visual c++", "vcredist", "redistributable", "runtime", "运行库", "java", "jre"}, {},
     "运行库",
     "很多软件运行时要用的公共组件；删掉后某些程序（尤其游戏和老软件）会打不开。",
     "keep",
     "这是其他软件的运行环境，通常由安装程序自动部署。",
     {}, true},
    {{".net", "asp.net", "dotnet", "framework"}, {},
     "运行框架",
     "Windows 和大量软件的运行框架，负责程序的基础功能。",
     "keep",
     "系统和应用都依赖它，删除后相关程序会报错。"},
    {{"directx", "vulkan", "physx", "openal", "codec", "hevc"}, {},
     "图形/多媒体组件",
     "负责游戏、视频、多媒体的图形与解码能力。",
     "keep",
     "删除后游戏和视频播放可能异常。"},
    {{"driver", "chipset", "audio", "realtek", "nvidia", "intel(r)", "synaptics"}, {},
     "硬件驱动",
     "让你的声卡、显卡、网卡等硬件正常工作的驱动程序。",
     "keep",
     "删除驱动可能导致硬件失效、蓝屏或无法开机。"},
    {{"wechat", "weixin", "微信"}, {},
     "聊天通讯",
     "微信电脑版，用于聊天、传文件、看公众号。",
     "user",
     "属于你主动安装的常用软件，删除前请确认不再使用。"},
    {{"qq", "tim", "企业微信", "wecom", "dingtalk", "钉钉", "feishu", "飞书", "lark"}, {},
     "聊天通讯",
     "工作或社交用的即时通讯软件。",
     "user",
     "属于日常沟通工具，删除后聊天记录和文件可能一并消失。"},
    {{"wps", "office", "libreoffice", "openoffice", "word", "excel", "powerpoint", "adobe acrobat", "foxit", "pdf"}, {},
     "办公软件",
     "用来编辑、查看文档、表格和演示文稿。",
     "user",
     "办公场景常用，删除后相关文档将无法直接打开编辑。"},
    {{"chrome", "edge", "firefox", "360se", "360chrome", "qqbrowser", "sogou"}, {},
     "浏览器",
     "上网浏览网页的工具。",
     "user",
     "上网必需，除非你有另一个浏览器，否则不建议删除。",
     {"browser", "浏览器"}},
    {{"360杀毒", "360安全", "qqpcmgr", "huorong", "火绒", "kaspersky", "卡巴斯基", "norton", "诺顿", "mcafee", "迈克菲",
      "bitdefender", "avast", "eset", "毒霸", "瑞星", "江民", "安全防护"},
     // The makers whose programs are all security software.
     {"kaspersky", "eset", "avast", "avg technologies", "norton", "nortonlifelock", "symantec", "mcafee", "bitdefender",
      "trend micro", "sophos", "malwarebytes", "f-secure", "avira", "huorong", "火绒", "beijing rising", "瑞星", "江民"},
     "安全软件",
     "负责病毒查杀和系统防护的软件。",
     "caution",
     "删除后电脑失去实时防护；部分安全软件互相冲突，建议只保留一个。",
     {"杀毒", "安全卫士", "电脑管家", "防火墙", "antivirus", "anti-virus", "internet security", "endpoint security",
      "total security", "终端安全", "防毒墙", "终端检测", "edr"}},
    {{"steam", "epic games", "wegame", "battle.net", "game", "游戏"}, {},
     "游戏平台/游戏",
     "游戏平台或游戏本体，通常占用空间很大。",
     "user",
     "如果很久没玩了，删除可以释放大量空间，存档可能保留在云端。"},
    {{}, {},
     "第三方驱动工具",
     "第三方驱动管理与\"优化\"工具，常带广告和后台进程。",
     "user",
     "驱动建议由 Windows 更新或厂商官网维护，这类工具非必需。",
     {"driver booster", "driver easy", "drivereasy", "driver genius", "driver talent", "driver updater",
      "driverpack", "drivermax", "driver reviver", "驱动精灵", "驱动人生", "鲁大师", "360驱动", "驱动总裁"}},
    {{"thunder", "迅雷", "idm", "baidunetdisk", "百度网盘", "aliyundrive", "夸克"}, {},
     "下载/网盘",
     "下载工具或网盘客户端，会常驻后台传输文件。",
     "user",
     "不常用时可以删除，云端文件不受影响。"},
    {{"node.js", "python", "git", "docker", "visual studio", "idea", "vscode", "android studio", "jdk"}, {},
     "开发工具",
     "编程开发用的工具链或编辑器。",
     "user",
     "如果你不做开发，这类工具通常可以安全删除，但体积可能较大。"},
    {{"onedrive", "dropbox", "google drive", "坚果云"}, {},
     "同步网盘",
     "把本地文件同步到云端的客户端。",
     "user",
     "删除客户端不会删除云端文件，但本地同步会停止。"},
    {{"7-zip", "7zip", "winrar", "winzip", "bandizip", "好压", "快压", "peazip", "压缩", "解压"}, {},
     "压缩解压工具",
     "用来压缩和解压 zip、rar、7z 这类压缩包的工具。",
     "user",
     "不常用可以删除，但删掉后就没有程序能直接打开 rar/7z 压缩包了。"},
    {{"update", "updater", "更新程序"}, {},
     "软件更新组件",
     "某个软件的自动更新程序，本身不提供功能。",
     "caution",
     "删除后对应软件无法自动更新，主程序一般仍可使用。"},
    {{"spotify", "vlc", "potplayer", "kmplayer", "foobar2000", "freemake", "itunes"}, {},
     "影音播放/转换",
     "用来听音乐、看视频或转换音视频格式的软件。",
     "user",
     "不常用可以删除；你另存的音乐和视频文件不受影响，软件里下载的内容可能要重新下载。",
     {"音乐", "music", "player", "播放器", "影音", "converter", "转换器"}},
    {{"rime", "小狼毫"}, {},
     "输入法",
     "打字用的输入法，装好后在后台随时待命，不需要打开窗口。",
     "user",
     "删除后就不能用它打字了，只能换用 Windows 自带的输入法；词库和个人设置可能一并丢失。",
     {"输入法", "input method", "pinyin", "五笔"}},
    {{}, {},
     "教学管理软件",
     "学校机房和教室用来统一管理、控制学生电脑的软件，开机后在后台运行。",
     "caution",
     "删除后老师上课时就管不到这台电脑；学校或单位的电脑，先问管理老师再决定。",
     {"电子教室", "网络教室", "多媒体教室", "教学管理", "课堂管理", "classroom management"}},
};


// Matched as words against the lower-cased name in local_verdict. Any match makes the entry a
// dependency to keep, unless its category already marks it as an application.
const std::vector<std::string> kDependencyKeywords = {"visual c++", "vc redist", "vcredist", "redistributable", "runtime", "framework", ".net", "asp.net", "dotnet", "directx", "java", "jre", "jdk", "webview2", "edge webview", "windows sdk", "driver", "驱动", "chipset", "wia", "hevc", "codec", "vulkan", "openal", "physx"};
// Checked before every other branch of local_verdict: a match gives "keep" with a 0.92 confidence
// base, whatever the idle days say.
const std::vector<std::string> kSystemComponentNames = {"microsoft visual studio installer", "windows driver package", "windows software development kit", "windows feature", "microsoft edge", "microsoft edge update", "microsoft teams machine", "windows assessment", "windows app support", "extension package"};
// Publisher words. They add an info reason only when the verdict is "unknown" and never change the
// verdict itself.
const std::vector<std::string> kTrustedPublishers = {"microsoft", "windows", "intel", "amd", "nvidia", "realtek", "qualcomm", "broadcom", "dell", "hp", "lenovo", "asus", "acer", "synaptics", "logitech", "apple inc", "oracle"};
// clang-format on

// Makers of printers, scanners, tablets and other devices (publisher words).
const std::vector<std::string> kDeviceMakers = {
    "hp", "hewlett-packard", "hewlett packard", "canon", "epson", "brother", "samsung", "xerox", "ricoh", "kyocera",
    "lexmark", "konica", "pantum", "wacom", "huion", "xp-pen", "gaomon", "logitech", "razer", "corsair",
    "steelseries", "hyperx", "microsoft", "dell", "lenovo", "asus", "acer", "jabra", "sennheiser", "plantronics",
    "creative", "elgato", "惠普", "佳能", "爱普生", "兄弟", "联想", "罗技", "奔图", "汉王", "绘王", "雷蛇"};
// Words that name a device, in a program's name or install folder.
const std::vector<std::string> kDeviceWords = {
    "printer", "mfp", "laserjet", "deskjet", "officejet", "pixma", "scanner", "scan", "tablet", "pentablet", "pen",
    "touch", "touchscreen", "mouse", "keyboard", "headset", "webcam", "projector", "iprojection", "mp drivers",
    "mfl-pro suite", "打印机", "打印", "扫描仪", "扫描", "数位板", "手写板", "触摸屏", "投影", "投影仪", "鼠标", "键盘",
    "耳机", "摄像头", "驱动"};

// A name with its joined words apart, lower-cased: "HuionTablet" is "huion tablet",
// "eGalaxTouch" "e galax touch", so a device word joined to a brand is a word of it.
std::string joined_words_apart(std::string_view name) {
  // Splits only where an upper-case ASCII letter follows a lower-case one. So "HTMLView" becomes
  // "htmlview", with no break between the capitals. Non-ASCII bytes never cause a break.
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (i > 0 && c >= 'A' && c <= 'Z' && name[i - 1] >= 'a' && name[i - 1] <= 'z') out += ' ';
    out += c;
  }
  // Lower-casing has to come after splitting, because the break points are found from the case of
  // the letters.
  return to_lower(out);
}

// Tries both the plain lower-cased name and the split form. "HuionTablet" holds the word "tablet"
// only once it is split.
bool names_a_device(std::string_view name) {
  return holds_any_word(to_lower(name), kDeviceWords) || holds_any_word(joined_words_apart(name), kDeviceWords);
}

// Word matching exactly as holds_any_word does it, not a plain substring search.
bool contains_any(std::string_view text, const std::vector<std::string>& words) { return holds_any_word(text, words); }

std::string with_number(const char* before, const std::string& value, const char* after) {
  return std::string(before) + value + after;
}

// What Windows runs of a program by itself, in words: "它装了系统服务 STUDSRV，每次开机都会运行".
struct SystemStartWords {
  // The short label, taken from the strongest kind present: driver first, then service, else the
  // per-user start.
  std::string label;
  // Kinds come in the fixed order drivers, services, starts, joined with "；".
  std::string sentence;  // empty when it has none
  // Set when any start is a driver; local_verdict counts that as serving a device.
  bool driver = false;
};

std::string joined_names(const std::vector<std::string>& names) {
  std::string out;
  // Puts "、" between names and nothing before the first: {"A", "B"} gives "A、B".
  for (size_t i = 0; i < names.size(); ++i) out += (i ? "、" : "") + names[i];
  return out;
}

// Sorts the starts by kind, then writes one clause per kind that is present.
SystemStartWords system_start_words(const std::vector<SystemStart>& starts) {
  std::vector<std::string> services, drivers, runs;
  for (const SystemStart& s : starts) {
    // Any start that is neither a service nor a driver counts as a run entry.
    auto& list = s.kind == SystemStart::Kind::Service  ? services
                 : s.kind == SystemStart::Kind::Driver ? drivers
                                                       : runs;
    list.push_back(s.name);
  }
  SystemStartWords w;
  w.driver = !drivers.empty();
  std::vector<std::string> parts;
  if (!drivers.empty()) parts.push_back("它装了驱动 " + joined_names(drivers) + "，每次开机都会加载");
  if (!services.empty()) parts.push_back("它装了系统服务 " + joined_names(services) + "，每次开机都会运行");
  if (!runs.empty()) parts.push_back("它登记了开机启动项 " + joined_names(runs) + "，每个用户登录时都会启动");
  for (size_t i = 0; i < parts.size(); ++i) w.sentence += (i ? "；" : "") + parts[i];
  // The label is filled in even when there are no starts, giving the per-user text. Callers must
  // test whether sentence is empty first.
  w.label = !drivers.empty() ? "装了驱动" : !services.empty() ? "装了系统服务" : "所有用户登录都会启动";
  return w;
}

// 「A」、「B」
std::string quoted_names(const std::vector<std::string>& names) {
  std::string out;
  // {"A", "B"} gives "「A」、「B」".
  for (size_t i = 0; i < names.size(); ++i) out += (i ? "、「" : "「") + names[i] + "」";
  return out;
}

}  // namespace

// n and p must already be lower case, since the keywords are lower case. The best row is kept
// together with whether a kind word (or a decisive row) won it.
CategoryMatch software_category(std::string_view n, std::string_view p) {
  CategoryMatch best;
  // (rank, length), compared as a pair; a later row replaces the current one only with a
  // strictly higher score. Rank: 2 a decisive row's word, 1 a kind word, 0 another word
  // of the name, -1 a publisher word (only when the row finds nothing in the name).
  using Score = std::pair<int, size_t>;
  // Starts below any real score, so the first row that finds anything is taken.
  Score bestScore{-2, 0};
  for (const auto& c : kCategories) {
    Score score{-2, 0};
    // Keeps the highest (rank, length) this row reaches over all of its word lists.
    const auto take = [&](int rank, std::optional<size_t> len) {
      if (len && Score{rank, *len} > score) score = {rank, *len};
    };
    // Example: in "steam music player", the game row scores (0, 5) for "steam". The player row
    // scores (1, 6) for its kind word "player", if both words are found. So the player row wins,
    // with byKind set.
    take(c.decisive ? 2 : 0, keyword_match_len(c.nameKeywords, n));
    take(c.decisive ? 2 : 1, keyword_match_len(c.kindKeywords, n));
    // A publisher word only counts when the row found nothing in the name, and then at the lowest
    // rank.
    if (score.first == -2) take(-1, keyword_match_len(c.publisherKeywords, p));
    // Rows with no match at all are skipped, so best.category stays null when no row matches.
    if (score.first == -2) continue;
    // Needs a strictly higher score, so on a tie the earlier row in kCategories is kept.
    if (!best.category || score > bestScore) {
      best.category = &c;
      best.byKind = score.first >= 1;
      bestScore = score;
    }
  }
  return best;
}

bool names_an_application(const CategoryMatch& match) {
  // True only when a kind word chose a row that is neither decisive nor at level "keep".
  // local_verdict then treats the program as an application, not as a driver or dependency.
  return match && match.byKind && !match->decisive && match->level != "keep";
}

bool is_hardware_package(const SoftwareEntry& e) {
  // Its uninstaller removes a driver package: Windows' driver installers take the driver
  // store's package away (DPInst /u, PnPUtil /delete-driver).
  static const std::vector<std::string> kDriverRemovers = {"dpinst.exe", "dpinst64.exe", "dpinst", "pnputil.exe",
                                                           "pnputil"};
  // An uninstall command that runs a driver-store remover is enough by itself, whatever the name
  // or publisher.
  if (e.uninstallString && holds_any_word(to_lower(*e.uninstallString), kDriverRemovers)) return true;
  const std::string name = to_lower(e.name);
  const bool deviceName = names_a_device(e.name);
  // With no publisher, or one that is not a device maker, only the name can show a device.
  if (!e.publisher || !holds_any_word(to_lower(*e.publisher), kDeviceMakers)) {
    // A device of any maker names itself ("得力DL-888D打印机", "TOSHIBA e-STUDIO Printer"),
    // unless its name says it is a program of a known kind ("ESET Online Scanner" is
    // security software, "PDF 扫描" an office tool).
    return deviceName && !software_category(name, "");
  }
  // A device maker's entry also counts when its install location or any of its install folders
  // holds a device word.
  if (deviceName) return true;
  if (e.installLocation && holds_any_word(to_lower(*e.installLocation), kDeviceWords)) return true;
  return std::any_of(e.installFolders.begin(), e.installFolders.end(),
                     [](const std::string& folder) { return holds_any_word(to_lower(folder), kDeviceWords); });
}

namespace {

std::string fixed1(double v) {
  char buf[64];
  // Always one decimal place, rounded by printf: 1.46 gives "1.5".
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

}  // namespace

const std::vector<SoftwareCategory>& software_categories() { return kCategories; }

std::optional<size_t> keyword_match_len(const std::vector<std::string>& keywords, std::string_view lowerText) {
  std::optional<size_t> best;
  for (const auto& k : keywords) {
    if (!holds_word(lowerText, k)) continue;
    // Length is counted in code points, so CJK keywords count per character: "微信" is 2, not its 6
    // bytes. The longest matching keyword wins.
    const size_t len = code_points(k).size();
    if (!best || len > *best) best = len;
  }
  return best;
}

std::string format_size(uint64_t bytes) {
  // Below 1024 the exact byte count is shown with no decimal.
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // Divides by 1024 until the value is below 1024 or the unit reaches TB; beyond that the TB
  // number just grows.
  while (v >= 1024.0 && unit + 1 < std::size(kUnits)) {
    v /= 1024.0;
    ++unit;
  }
  // Below 100 it shows one decimal: 1536 bytes is 1.5 KB. From 100 up it shows a rounded whole
  // number: 150 × 1024² bytes is "150 MB".
  if (v < 100.0) return fixed1(v) + " " + kUnits[unit];
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", std::round(v));
  return std::string(buf) + " " + kUnits[unit];
}

std::string last_used_text(std::optional<int64_t> idleDays) {
  // No idle days means no usable record, which is a separate message, not zero days.
  if (!idleDays) return "无法判断最近使用时间（系统没有留下可用记录）";
  const int64_t d = *idleDays;
  // Zero or negative days both count as today.
  if (d <= 0) return "今天用过";
  if (d == 1) return "昨天用过";
  if (d <= 6) return with_number("", std::to_string(d), " 天前用过");
  if (d <= 29) return with_number("", std::to_string(d), " 天前用过，接近一个月没打开");
  // Months use whole-number division by 30: 45 days is 1 month and 89 days is 2.
  if (d <= 89) return with_number("已经 ", std::to_string(d / 30), " 个月没打开过");
  if (d <= 364) return with_number("已经 ", std::to_string(d / 30), " 个月没打开过，基本处于闲置状态");
  // Years use one decimal: 500 days is 500 / 365 ≈ 1.37, shown as "1.4".
  return with_number("已经 ", fixed1(static_cast<double>(d) / 365.0), " 年没打开过，长期闲置");
}

SoftwareAnalysis local_verdict(const SoftwareEntry& e) {
  const std::string n = to_lower(e.name);
  const std::string p = e.publisher ? to_lower(*e.publisher) : std::string();
  const CategoryMatch match = software_category(n, p);
  const SoftwareCategory* category = match.category;
  // The category decides before the kind and the words of the name: a third-party driver
  // tool (驱动精灵, Driver Booster), a converter or a player is an application, judged by
  // how long it sat idle like any other, whatever "driver" or "audio" its name holds. A
  // hardware driver, by its category, its kind or its name, never is: the hardware it
  // serves needs it whether or not anyone opens it.
  const bool application = (category && category->label == kDriverToolCategory) || names_an_application(match);
  const bool hardwareDriver = category && category->label == kHardwareDriverCategory;
  // Applications can never be dependencies. Otherwise the hardware-driver category, the system
  // kind "driver" or a dependency word in the name is enough.
  const bool dependency =
      !application && (hardwareDriver || e.systemKind == "driver" || contains_any(n, kDependencyKeywords));
  // Only checked for non-applications, so a driver tool never becomes a device package.
  const bool hardwarePackage = !application && is_hardware_package(e);
  // Security software and input methods work without a window: whether they run tells
  // whether they are used, not when a window was last opened.
  const bool background = category && (category->label == kSecurityCategory || category->label == kInputMethodCategory ||
                                        category->label == kClassroomCategory);

  SoftwareAnalysis a;
  a.appId = e.id;
  // The starting confidence; the keep branches for system components, dependencies and device
  // packages raise it to 0.92.
  double base = 0.45;
  // Left empty when idle days are unknown; it is only used in branches that already require them.
  const std::string idle = e.idleDays ? std::to_string(*e.idleDays) : std::string();
  // The first matching branch decides, so a system component outranks a dependency, a dependency
  // outranks a device package, and all three come before idle time.
  if (contains_any(n, kSystemComponentNames) || e.systemKind == "system") {
    a.reasons.push_back(
        {"block", "属于 Windows 系统组件", "这类条目由系统或官方安装器管理，删除后可能影响系统更新或系统功能。"});
    a.verdict = "keep";
    base = 0.92;
  } else if (dependency) {
    a.reasons.push_back({"block", "这是运行库 / 驱动 / 系统依赖",
                         "它不是\"一个软件\"，而是别的软件运行时要用的公共组件，删除后会有程序打不开。"});
    a.verdict = "keep";
    base = 0.92;
  } else if (hardwarePackage) {
    a.reasons.push_back({"block", "这是硬件设备的配套软件",
                         "打印机、扫描仪、鼠标键盘这类设备靠它工作，卸载时通常连驱动一起删掉，设备可能就用不了了。"
                         "用设备不会留下打开记录，所以不按闲置天数判断；不再用这台设备时再删除。"});
    a.verdict = "keep";
    base = 0.92;
  } else if (background && e.running) {
    a.reasons.push_back({"info", "正在后台运行", "这类软件不用打开窗口，一直在后台工作；它正在运行，说明你还在用它。"});
    a.verdict = "keep";
  } else if (background) {
    a.reasons.push_back({"warn", "现在没有运行",
                         "这类软件在后台工作，平时不打开窗口，所以没有打开记录不代表不用；它现在没有运行，"
                         "如果不是你自己关掉或换了别的同类软件，先确认再决定。"});
    a.verdict = "unknown";
  } else if (!e.idleDays) {
    // Only an install time may be known (it never counts as use): the detail says what
    // the basis line beside it shows.
    a.reasons.push_back({"warn", "读不到使用记录",
                         e.lastUsed ? "系统里没有这个软件的使用记录，只知道它的安装时间，建议先确认用途再决定。"
                                    : "系统里既没有这个软件的使用记录，也没有安装时间，建议先确认用途再决定。"});
    a.verdict = "unknown";
  } else if (*e.idleDays >= 180) {
    a.reasons.push_back({"warn", with_number("已有 ", idle, " 天没有使用"),
                         "长期闲置的软件是 C 盘空间的主要浪费来源，删除通常能释放可观空间。"});
    a.verdict = "removeAfterCheck";
  } else if (*e.idleDays >= 60) {
    a.reasons.push_back(
        {"warn", with_number("已有 ", idle, " 天没有使用"), "接近两个月没用，如果没有近期需求可以考虑删除。"});
    a.verdict = "removeAfterCheck";
  } else if (*e.idleDays < 14) {
    a.reasons.push_back({"info", "两周内使用过", "这是你近期还在用的软件，删除会影响正常使用。"});
    a.verdict = "keep";
  } else {
    a.reasons.push_back(
        {"warn", with_number("已有 ", idle, " 天没有使用"), "超过两周没有打开过，如果没有近期需求可以删除。"});
    a.verdict = "removeAfterCheck";
  }

  // What Windows runs of it by itself outranks any idle time: a program with a service, a
  // driver or a start for every user works without being opened. It is kept where that
  // serves a device, security or the management of the machine; otherwise it needs to be
  // confirmed, never removable by idle days alone.
  const SystemStartWords starts = system_start_words(e.systemStarts);
  // Starts only matter when there is at least one; an empty sentence means there are none.
  if (!starts.sentence.empty()) {
    // Serving means a driver start, a device package, a dependency, or the security or classroom
    // category. Anything else with a start is never removable on idle days alone.
    const bool serves = starts.driver || hardwarePackage || dependency ||
                        (category && (category->label == kSecurityCategory || category->label == kClassroomCategory));
    const std::string& what = starts.sentence;
    if (serves) {
      // Lifts the base only when the verdict changes to "keep". An entry already kept for recent
      // use keeps its 0.45 base.
      if (a.verdict != "keep") base = 0.92;
      a.verdict = "keep";
      // Inserted at the front so this reason comes before the idle-time reason.
      a.reasons.insert(a.reasons.begin(),
                       {"block", starts.label, what + "。它在后台为设备、安全防护或电脑管理工作，平时不用打开，所以不按闲置天数判断。"});
    } else {
      // Only a removable verdict is lowered to "unknown"; "keep" and "unknown" stay as they are.
      if (a.verdict == "removeAfterCheck") a.verdict = "unknown";
      a.reasons.insert(a.reasons.begin(),
                       {"warn", starts.label, what + "。它在后台工作，没有打开记录不代表没在用，所以不按闲置天数判断；先确认它是做什么的再决定。"});
    }
  }

  // The reasons below come after the verdict reasons, in this fixed order.
  if (e.running) a.reasons.push_back({"warn", "当前正在运行", "请先退出这个软件，再执行卸载，否则可能卸载不完整。"});
  if (!e.usersThings.empty()) {
    a.reasons.push_back({"warn", "文件夹里有你的数据",
                         "它的文件夹里有你的 " + e.usersThings + "，卸载前先备份；卸载会连它们一起删掉，重新安装也找不回来。"});
  }
  if (!e.neededBy.empty()) {
    a.reasons.push_back({"info", "别的软件要通过它运行", quoted_names(e.neededBy) + "通过它运行或卸载；它们还在用，它就在用，卸载它之后这些软件也会用不了。"});
  }
  // Uses the lower-cased publisher p, and only when the verdict is still open.
  if (a.verdict == "unknown" && e.publisher && contains_any(p, kTrustedPublishers)) {
    a.reasons.push_back({"info", "发布者为 " + *e.publisher, "正规厂商签名的软件，误删风险较低，但仍建议按用途判断。"});
  }
  // Only entries over 1.5 billion estimated bytes get a size reason.
  if (e.estimatedBytes && *e.estimatedBytes > 1'500'000'000ULL) {
    a.reasons.push_back(
        {"info", "占用约 " + format_size(*e.estimatedBytes), "体积较大，删除它对 C 盘空间的改善会很明显。"});
  }
  const bool hasLocation = e.installLocation && !e.installLocation->empty();
  if (hasLocation) a.reasons.push_back({"info", "安装位置", *e.installLocation});
  if (category) a.reasons.push_back({"info", category->label, category->detail});

  SoftwareAnswer& ans = a.answer;
  // Purpose comes from the category first, then the dependency or device wording, else a generic
  // sentence.
  if (category) {
    ans.purpose = category->purpose;
  } else if (dependency) {
    ans.purpose = "这是其他软件运行所需的公共组件，本身不提供可打开的界面。";
  } else if (hardwarePackage) {
    ans.purpose = "这是打印机、扫描仪、鼠标键盘等硬件设备的驱动和配套工具。";
  } else {
    ans.purpose = "这是一个独立安装的程序，用途需要结合它的名称和发布者判断。";
  }
  std::vector<std::string> parts;
  if (e.publisher && !e.publisher->empty()) parts.push_back("发布者是「" + *e.publisher + "」");
  if (category) parts.push_back("属于「" + category->label + "」类软件");
  if (e.registryScope == "machine") parts.push_back("安装在整台电脑上，所有用户共用");
  if (e.registryScope == "user") parts.push_back("只安装在当前用户下");
  if (hasLocation) parts.push_back("安装在 " + *e.installLocation);
  // Parts are joined with "，" and "。" always ends the text, so an entry with no parts gets just
  // "。".
  for (size_t i = 0; i < parts.size(); ++i) ans.belonging += (i ? "，" : "") + parts[i];
  ans.belonging += "。";
  ans.verdict = a.verdict == "keep" ? "不建议删除" : a.verdict == "removeAfterCheck" ? "确认后可删除" : "需要确认";
  // Only "removeAfterCheck" counts as deletable; "unknown" does not.
  ans.deletable = a.verdict == "removeAfterCheck";
  ans.lastUsedText = last_used_text(e.idleDays);
  if (a.verdict == "keep") {
    ans.advice = "建议保留，不要删除。";
  } else if (a.verdict == "removeAfterCheck") {
    if (e.running) {
      ans.advice = "先退出软件，再执行卸载；卸载后建议清理残留目录。";
    } else if (!e.neededBy.empty()) {
      ans.advice = "可以卸载，但通过它运行的软件也会一起用不了；先确认那些软件都不要了再卸载。";
    } else if (!e.usersThings.empty()) {
      ans.advice = "可以卸载，但它的文件夹里有你自己的数据，卸载前先备份；重新安装也不会把它们带回来。";
    } else if (category && category->level == "caution") {
      ans.advice = "可以卸载，但这类软件删掉后要留意系统或其它软件是否受影响，建议先创建还原点。";
    } else if (*e.idleDays >= 180) {
      ans.advice = "可以卸载，卸载后能释放空间；如果以后要用，重新安装即可。";
    } else {
      ans.advice = "可以卸载，但建议先确认近期是否还需要它。";
    }
  } else if (!starts.sentence.empty()) {
    ans.advice = "它每次开机都在后台运行；先确认它是做什么的（学校或单位的电脑先问管理员），再决定要不要卸载。";
  } else if (background) {
    ans.advice = "它现在没有在后台运行；确定不再用它（或已换了别的同类软件）再卸载。";
  } else {
    ans.advice = "暂时无法确定，建议点“查看位置”看看它的文件夹，确认后再决定。";
  }

  // Example: base 0.45 with a category, known idle days and a running process gives 0.45 + 0.18 +
  // 0.15 + 0.05 = 0.83. From a 0.92 base the sum is 1.30, capped at 0.97.
  double confidence = base;
  if (category) confidence += 0.18;
  if (e.idleDays) confidence += 0.15;
  if (e.running) confidence += 0.05;
  a.confidence = std::min(confidence, 0.97);

  SoftwareEvidence& ev = a.evidence;
  ev.name = e.name;
  ev.publisher = e.publisher;
  ev.version = e.version;
  ev.registryScope = e.registryScope;
  ev.systemKind = e.systemKind;
  ev.running = e.running;
  ev.idleDays = e.idleDays;
  // Time and source stay empty when no evidence exists, and are written as null.
  if (e.lastUsed) {
    ev.lastUsedAtMs = e.lastUsed->timestampMs;
    ev.lastUsedSource = e.lastUsed->source;
  }
  ev.sizeBytes = e.estimatedBytes;
  if (category) ev.category = category->label;
  return a;
}

// Each optional field is written as null when empty, so every key is always present.
json software_analysis_json(const SoftwareAnalysis& a) {
  json answer = json::object();
  answer["belonging"] = a.answer.belonging;
  answer["purpose"] = a.answer.purpose;
  answer["verdict"] = a.answer.verdict;
  answer["deletable"] = a.answer.deletable;
  answer["lastUsedText"] = a.answer.lastUsedText;
  answer["advice"] = a.answer.advice;
  json reasons = json::array();
  for (const auto& r : a.reasons) reasons.push_back(json{{"kind", r.kind}, {"label", r.label}, {"detail", r.detail}});
  const SoftwareEvidence& e = a.evidence;
  json evidence = json::object();
  evidence["name"] = e.name;
  evidence["publisher"] = or_null(e.publisher);
  evidence["version"] = or_null(e.version);
  evidence["registryScope"] = e.registryScope;
  evidence["systemKind"] = e.systemKind;
  evidence["running"] = e.running;
  evidence["idleDays"] = or_null(e.idleDays);
  evidence["lastUsedAtMs"] = or_null(e.lastUsedAtMs);
  evidence["lastUsedSource"] = or_null(e.lastUsedSource);
  evidence["sizeBytes"] = or_null(e.sizeBytes);
  evidence["category"] = or_null(e.category);
  json o = json::object();
  o["appId"] = a.appId;
  o["answer"] = std::move(answer);
  o["verdict"] = a.verdict;
  o["reasons"] = std::move(reasons);
  o["confidence"] = a.confidence;
  o["source"] = a.source;
  o["evidence"] = std::move(evidence);
  o["aiError"] = or_null(a.aiError);
  return o;
}

// Gives none when stat fails. Otherwise it returns the size, plus whole days since the last write
// when that time can be read.
std::optional<FileAge> file_age(const std::string& path) {
  auto info = platform::fs().stat(path, true);
  if (!info.ok()) return std::nullopt;
  FileAge age;
  age.sizeBytes = info->size;
  // FILETIME counts 100 ns ticks; this is the tick count at the Unix epoch.
  constexpr uint64_t kEpochTicks = 116444736000000000ULL;
  // A write time before the Unix epoch leaves days unset, not negative.
  if (info->lastWriteTime >= kEpochTicks) {
    const int64_t since = now_ms() - filetime_to_unix_ms(info->lastWriteTime);
    // A write time in the future counts as 0 days. An age of 3 days 5 hours gives 3, since
    // division drops the rest.
    age.days = static_cast<uint64_t>(since < 0 ? 0 : since / kDayMs);
  }
  return age;
}

namespace {

// Shared by judge_kind_folder and classify_path_area for any path in a system place, a system
// folder or an installed program's folder.
constexpr const char* kSystemPlaceText = "这是系统或已安装软件的地方，删了会让 Windows 或软件出问题。Velundra不会清这里。";
constexpr const char* kPersonalText = "这里放的是你的个人文件（文档、桌面、照片之类）。Velundra不知道哪份还有用，所以不替你判断。";

// Whether the path is or lies in the Windows folder or a program folder, as the system names them.
bool in_system_folder(const SystemFolders& folders, std::string_view path) {
  const std::string key = winpath::path_key(path);
  for (const std::string* root : {&folders.windowsDir, &folders.programFiles, &folders.programFilesX86}) {
    // A root that is not an absolute path is skipped, so it can never match.
    if (!winpath::is_absolute(*root)) continue;
    const std::string rootKey = winpath::path_key(*root);
    // The root itself counts as well as anything below it.
    if (key == rootKey || winpath::key_strictly_inside(key, rootKey)) return true;
  }
  return false;
}

// The kind of the folder the path names, else of the nearest folder above it that has one:
// what lies in a cache folder is that cache's.
std::optional<FolderKind> kind_of_path(const std::string& lowerPath) {
  // Walks up one parent at a time until folder_kind gives a kind. With "c:\app\cache\x\y.tmp", the
  // file, "x" and then "cache" are each tried in turn.
  std::string at = lowerPath;
  while (true) {
    if (auto kind = folder_kind(winpath::file_name(at), at)) return kind;
    std::string up = winpath::parent(at);
    // Stops at the top, where the parent is empty or the same path.
    if (up.empty() || up == at) return std::nullopt;
    at = std::move(up);
  }
}

bool at_or_inside(std::string_view path, const std::string& root) {
  // A root that is not absolute never matches, so an unset folder cannot claim every path.
  if (!winpath::is_absolute(root)) return false;
  const std::string key = winpath::path_key(path);
  const std::string rootKey = winpath::path_key(root);
  return key == rootKey || winpath::key_strictly_inside(key, rootKey);
}

// The system's temporary folders as it records them: TEMP and TMP, the local application
// data's Temp (their default) and the Windows folder's Temp.
bool in_recorded_temp(const SystemFolders& folders, std::string_view path) {
  // Matches at or below any of the four roots; the Windows Temp folder counts even though it lies
  // inside the Windows folder.
  for (const std::string& root : {folders.tempDir, folders.tmpDir, winpath::join(folders.localAppData, "Temp"),
                                  winpath::join(folders.windowsDir, "Temp")}) {
    if (at_or_inside(path, root)) return true;
  }
  return false;
}

const CleanedPlace* cleaned_place_of(const CleanedPlaces* cleaned, std::string_view path) {
  if (!cleaned) return nullptr;
  for (const CleanedPlace& place : *cleaned) {
    // The first place in list order that holds the path wins.
    if (at_or_inside(path, place.path)) return &place;
  }
  return nullptr;
}

bool is_temporary_kind(const FolderKind& kind) { return std::string_view(kind.kind) == "临时文件"; }
bool is_log_kind(const FolderKind& kind) { return std::string_view(kind.kind) == "日志"; }

std::string promise_of(const CleanedPlace& place) {
  // The day limit appears only when the place sets one.
  if (place.minDays) return "超过 " + std::to_string(*place.minDays) + " 天的才会被清，正在使用的会自动跳过。";
  return "清理时正在使用的会自动跳过。";
}

// The roots programs keep their data in: the application data folders and ProgramData.
bool in_data_root(const SystemFolders& folders, std::string_view path) {
  // LocalLow is the sibling of the Local application data folder.
  const std::string localLow = winpath::join(winpath::parent(folders.localAppData), "LocalLow");
  for (const std::string* root : {&folders.localAppData, &folders.roamingAppData, &folders.programData, &localLow}) {
    // Strictly inside: the data root itself is never counted as a program's data.
    if (winpath::is_absolute(*root) && winpath::key_strictly_inside(winpath::path_key(path), winpath::path_key(*root))) {
      return true;
    }
  }
  return false;
}

}  // namespace

KindJudgement judge_kind_folder(std::string_view path, const FolderKind& kind, const SystemFolders& folders,
                                const ProgramMap* map, const CleanedPlaces* cleaned) {
  KindJudgement j;
  // The recorded temp folders skip the system-place check below, even inside the Windows folder.
  j.recordedTemp = in_recorded_temp(folders, path);
  // A path an installed program owns counts as a system place, so it is never judged by its folder
  // kind.
  if (!j.recordedTemp && (in_system_place(path) || in_system_folder(folders, path) || (map && map->owner_of(path)))) {
    j.verdict = "不要删";
    j.explanation = kSystemPlaceText;
    return j;
  }
  if (map) {
    // Executables that a program registered inside this path, for uninstalling, repair or startup,
    // keep the whole folder, naming the first such program.
    const auto holders = map->registered_within(path);
    if (!holders.empty()) {
      j.verdict = "不要删";
      j.explanation = "这里放着已安装的软件（" + holders.front()->name +
                      "）要用的程序：卸载、修复或开机启动时会运行它。删了以后它就卸载不掉、修复不了或启动不了。";
      return j;
    }
  }
  // Another account's files are checked before the current user's folders and are never judged.
  if (auto account = other_profile_account(folders, path)) {
    j.verdict = "自己判断";
    j.explanation = "这是另一个账户（" + *account + "）的个人文件。Velundra只替当前账户判断，也不会清理这里。";
    j.account = std::move(account);
    return j;
  }
  const std::string kindText = kind.kind;
  // A kind-like name inside the user's own folders is left to the user, since no record places it
  // there.
  if (user_folder_of(folders, path)) {
    j.verdict = "自己判断";
    j.explanation = "它在你自己的文件夹里，名字像" + kindText +
                    "，但不是系统或哪个软件记录的位置，里面可能是你自己的东西。Velundra不会清理这里。";
    return j;
  }
  // A place a cleaning rule covers takes the folder kind's own verdict; temporary kinds add what
  // that rule promises.
  if (const CleanedPlace* place = cleaned_place_of(cleaned, path)) {
    j.verdict = kind.verdict;
    j.explanation = kind.explanation;
    if (is_temporary_kind(kind)) j.explanation += promise_of(*place);
    return j;
  }
  // A recorded temp folder outside the cleaning rules can still be deleted by hand.
  if (j.recordedTemp) {
    j.verdict = "可以删";
    j.explanation = std::string(kind.explanation) + "这里不在自动清理的范围里，要删可以自己删，正在使用的文件删不掉。";
    return j;
  }
  // Only under a data root and only when the map finds a listed program owning the path.
  if (map && in_data_root(folders, path) && map->whose(folders, path).program) {
    // A listed program's cache in its data; its own temporary or log folder is for it to
    // keep tidy.
    const bool own = is_temporary_kind(kind) || is_log_kind(kind);
    // A program's own temporary or log folder needs confirming; other kinds keep the kind's
    // verdict.
    j.verdict = own ? "确认后删" : kind.verdict;
    j.explanation = kind.explanation;
    return j;
  }
  // Reached when no record or rule covers the path.
  j.verdict = "自己判断";
  j.explanation = "名字像" + kindText +
                  "，但它不是系统或哪个已安装软件记录的位置，也没有清理规则会清它，里面可能是你自己的东西。打开看看再决定。";
  return j;
}

PathArea classify_path_area(std::string_view path, bool folder, const SystemFolders& folders, const ProgramMap* map,
                            const CleanedPlaces* cleaned) {
  // Normalized for matching: lossy UTF-8, backslashes only, lower case. The record checks below
  // still use the original path.
  std::string t = lossy_utf8(path);
  std::replace(t.begin(), t.end(), '/', '\\');
  t = to_lower(t);
  const std::string f = winpath::file_name(t);
  // Compares the last path component exactly.
  const auto is_one = [&](std::initializer_list<const char*> names) {
    for (const char* x : names) {
      if (f == x) return true;
    }
    return false;
  };
  // Looks for the text anywhere in the whole normalized path.
  const auto has_one = [&](std::initializer_list<const char*> parts) {
    for (const char* x : parts) {
      if (contains(t, x)) return true;
    }
    return false;
  };
  // The system's temporary folders are judged as the folder hints judge them, even in the
  // Windows folder.
  const bool recordedTemp = in_recorded_temp(folders, path);
  // Same system-place rule as judge_kind_folder, so both give the same answer for these paths.
  if (!recordedTemp && (in_system_place(path) || in_system_folder(folders, path) || (map && map->owner_of(path)))) {
    return {"不要删", kSystemPlaceText};
  }
  // These exact file names are refused wherever they lie.
  if (is_one({"pagefile.sys", "hiberfil.sys", "swapfile.sys", "ntuser.dat"})) {
    return {"不要删", "这是系统正在使用的大文件，由 Windows 自己管理，不能手动删。"};
  }
  if (const auto own = user_folder_of(folders, path)) {
    // Only the Downloads folder itself gets its own text; anything inside it gets the
    // personal-files text.
    if (*own == UserFolder::Downloads && winpath::same_path(path, folders.user.downloads)) {
      return {"自己判断", "下载文件夹里通常是安装包和你保存的东西。Velundra不替你判断还要不要。"};
    }
    return {"自己判断", kPersonalText};
  }
  if (auto account = other_profile_account(folders, path)) {
    return {"自己判断", "这是另一个账户（" + *account + "）的个人文件。Velundra只替当前账户判断，也不会清理这里。"};
  }
  // Paths in another profile that no account is found for still count as personal.
  if (in_other_profile(folders, path)) return {"自己判断", kPersonalText};
  // The folder of every account's profile: no program's, and the users' to look into.
  if (const std::string users = winpath::parent(folders.userProfile);
      winpath::is_absolute(users) && winpath::same_path(path, users)) {
    return {"自己判断",
            "这里是这台电脑上每个账号的个人文件夹，放着各自的桌面、文档、下载和软件数据。请打开看里面具体的文件夹再决定。"};
  }
  // A recognized folder kind, on the path or above it, is judged by judge_kind_folder as a folder
  // hint would be.
  if (const auto kind = kind_of_path(t)) {
    // Judged by the records where it lies, as a folder hint is: an application's own cache
    // asks to be confirmed; crash records are not rebuilt like a cache, and say what they are.
    const KindJudgement judged = judge_kind_folder(path, *kind, folders, map, cleaned);
    // Any verdict other than "可以删" is passed on as it is, and so is a crash-record kind even when
    // deletable. Every other deletable kind gets the generic cache text.
    if (judged.verdict != "可以删" || std::string_view(kind->kind) == "崩溃记录") {
      return {judged.verdict, judged.explanation};
    }
    return {"可以删", "这是软件自动生成的缓存或临时文件，删掉后软件会自己重新生成，不影响正常使用。"};
  }
  // Disk image extensions or a virtual machine folder anywhere in the path.
  if (f.ends_with(".vmdk") || f.ends_with(".vdi") || f.ends_with(".vhdx") || f.ends_with(".qcow2") ||
      has_one({"\\virtual machines", "\\hyper-v"})) {
    return {"确认后删", "这里放的是虚拟机的磁盘，里面是一整套系统。不玩虚拟机了才能删，删了里面东西全没。"};
  }
  if (has_one({"\\steamapps\\", "\\steamlibrary\\"})) {
    return {"确认后删", "这是 Steam 游戏文件。删了游戏要重新下载，存档一般在别的目录不受影响。"};
  }
  // Exact names only, so a file called "build" matches as well as a folder.
  if (is_one({"dist", "build", ".next", ".nuxt", "target", "node_modules"})) {
    return {"确认后删", "这是编译或依赖产物，删掉后要重新编译或重新安装依赖，项目本身不会丢。"};
  }
  // What remains is unknown; only the wording differs for a file and a folder.
  if (!folder) return {"自己判断", "Velundra认不出这个文件具体是什么，所以不替你下结论。可以点“问 AI”了解它，再自己决定。"};
  return {"自己判断", "Velundra认不出这个文件夹具体是什么，所以不替你下结论。可以点“问 AI”了解它，再自己决定。"};
}

}  // namespace velundra
