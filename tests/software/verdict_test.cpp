// The local keep-or-remove verdict and the text helpers it shares with the AI assistant.
#include "software/verdict.hpp"

#include <gtest/gtest.h>

#include "software/owners.hpp"
#include "support/machine.hpp"

namespace velundra {
namespace {

constexpr const char* kSystemArea = "这是系统或已安装软件的地方，删了会让 Windows 或软件出问题。Velundra不会清这里。";
constexpr const char* kPersonalArea =
    "这里放的是你的个人文件（文档、桌面、照片之类）。Velundra不知道哪份还有用，所以不替你判断。";
constexpr const char* kDownloadsArea = "下载文件夹里通常是安装包和你保存的东西。Velundra不替你判断还要不要。";
constexpr const char* kCacheArea = "这是软件自动生成的缓存或临时文件，删掉后软件会自己重新生成，不影响正常使用。";
constexpr const char* kAppCacheArea = "软件为了加快速度存下来的本地副本。删掉后软件会自己重建，但首次启动会慢一些。";
constexpr const char* kUnknownFolderArea =
    "Velundra认不出这个文件夹具体是什么，所以不替你下结论。可以点“问 AI”了解它，再自己决定。";
constexpr const char* kUnknownFileArea =
    "Velundra认不出这个文件具体是什么，所以不替你下结论。可以点“问 AI”了解它，再自己决定。";

SoftwareEntry app(const std::string& name, std::optional<int64_t> idleDays) {
  SoftwareEntry e;
  e.id = "0123456789abcdef";
  e.name = name;
  e.registryScope = "machine";
  e.systemKind = "app";
  e.idleDays = idleDays;
  if (idleDays) e.lastUsed = LastUsed{1'700'000'000'000, "userAssist", 3, "timestamp"};
  return e;
}

TEST(Verdict, IdleBands) {
  struct Case {
    std::optional<int64_t> idle;
    const char* verdict;
    VerdictReason reason;
  };
  const VerdictReason recent{"info", "两周内使用过", "这是你近期还在用的软件，删除会影响正常使用。"};
  const auto idle = [](int d, const char* detail) {
    return VerdictReason{"warn", "已有 " + std::to_string(d) + " 天没有使用", detail};
  };
  const char* twoWeeks = "超过两周没有打开过，如果没有近期需求可以删除。";
  const char* twoMonths = "接近两个月没用，如果没有近期需求可以考虑删除。";
  const char* long_ = "长期闲置的软件是 C 盘空间的主要浪费来源，删除通常能释放可观空间。";
  const std::vector<Case> cases = {
      {0, "keep", recent},
      {13, "keep", recent},
      {14, "removeAfterCheck", idle(14, twoWeeks)},
      {59, "removeAfterCheck", idle(59, twoWeeks)},
      {60, "removeAfterCheck", idle(60, twoMonths)},
      {179, "removeAfterCheck", idle(179, twoMonths)},
      {180, "removeAfterCheck", idle(180, long_)},
      {std::nullopt,
       "unknown",
       {"warn", "读不到使用记录", "系统里既没有这个软件的使用记录，也没有安装时间，建议先确认用途再决定。"}},
  };
  for (const auto& c : cases) {
    const SoftwareAnalysis a = local_verdict(app("Plain Tool", c.idle));
    EXPECT_EQ(a.verdict, c.verdict) << c.idle.value_or(-1);
    ASSERT_FALSE(a.reasons.empty());
    EXPECT_EQ(a.reasons[0], c.reason) << c.idle.value_or(-1);
    EXPECT_EQ(a.answer.deletable, std::string(c.verdict) == "removeAfterCheck");
  }
  EXPECT_EQ(local_verdict(app("Plain Tool", 180)).answer.advice,
            "可以卸载，卸载后能释放空间；如果以后要用，重新安装即可。");
  EXPECT_EQ(local_verdict(app("Plain Tool", 179)).answer.advice, "可以卸载，但建议先确认近期是否还需要它。");
  EXPECT_EQ(local_verdict(app("Acme Updater", 30)).answer.advice,
            "可以卸载，但这类软件删掉后要留意系统或其它软件是否受影响，建议先创建还原点。");
  SoftwareEntry running = app("Acme Updater", 30);
  running.running = true;
  EXPECT_EQ(local_verdict(running).answer.advice, "先退出软件，再执行卸载；卸载后建议清理残留目录。");
  EXPECT_EQ(local_verdict(app("Plain Tool", std::nullopt)).answer.advice,
            "暂时无法确定，建议点“查看位置”看看它的文件夹，确认后再决定。");
}

TEST(Verdict, SystemComponentsAndDependenciesAreKept) {
  const SoftwareAnalysis edge = local_verdict(app("Microsoft Edge WebView2 Runtime", 400));
  EXPECT_EQ(edge.verdict, "keep");
  EXPECT_EQ(edge.reasons[0].label, "属于 Windows 系统组件");
  EXPECT_EQ(edge.answer.advice, "建议保留，不要删除。");

  SoftwareEntry sys = app("Shell Helper", 400);
  sys.systemKind = "system";
  EXPECT_EQ(local_verdict(sys).reasons[0].label, "属于 Windows 系统组件");

  const SoftwareAnalysis java = local_verdict(app("Java 8 (64-bit)", 400));
  EXPECT_EQ(java.verdict, "keep");
  EXPECT_EQ(java.reasons[0].detail, "它不是\"一个软件\"，而是别的软件运行时要用的公共组件，删除后会有程序打不开。");
  EXPECT_EQ(java.evidence.category, "运行库");  // "Java" names a runtime, whatever else its name says

  // A runtime by kind whose name holds no dependency word goes through the idle rules.
  SoftwareEntry rt = app("Game Engine Redist Pack", 200);
  rt.systemKind = "runtime";
  EXPECT_EQ(local_verdict(rt).verdict, "removeAfterCheck");
}

// A driver is kept whatever its idle days, whether its kind or its name says so, and its
// answer never advises the uninstall that its own reason warns against.
TEST(Verdict, DriversAreNeverJudgedRemovable) {
  struct Case {
    const char* name;
    const char* publisher;  // "" for none
    const char* kind;
    std::optional<int64_t> idle;
  };
  const std::vector<Case> cases = {
      {"NVIDIA 图形驱动程序", "NVIDIA Corporation", "driver", 200},
      {"NVIDIA 图形驱动程序", "NVIDIA Corporation", "driver", 20},
      {"Realtek High Definition Audio Driver", "Realtek", "driver", 400},
      {"Intel(R) Management Engine Components", "Intel Corporation", "driver", 90},
      {"Touchpad Suite", "Advanced Micro Devices, Inc.", "driver", 365},  // a driver by its publisher alone
      {"Touchpad Suite", "Advanced Micro Devices, Inc.", "driver", std::nullopt},
      {"某品牌打印机驱动", "", "app", 300},  // "驱动" in the name, whatever the kind
  };
  const VerdictReason block{"block", "这是运行库 / 驱动 / 系统依赖",
                            "它不是\"一个软件\"，而是别的软件运行时要用的公共组件，删除后会有程序打不开。"};
  for (const Case& c : cases) {
    SoftwareEntry e = app(c.name, c.idle);
    if (*c.publisher) e.publisher = c.publisher;
    e.systemKind = c.kind;
    const SoftwareAnalysis a = local_verdict(e);
    const std::string what = std::string(c.name) + " idle " + std::to_string(c.idle.value_or(-1));
    EXPECT_EQ(a.verdict, "keep") << what;
    EXPECT_EQ(a.reasons.at(0), block) << what;
    EXPECT_FALSE(a.answer.deletable) << what;
    EXPECT_EQ(a.answer.verdict, "不建议删除") << what;
    EXPECT_EQ(a.answer.advice, "建议保留，不要删除。") << what;
    for (const VerdictReason& r : a.reasons) EXPECT_NE(r.kind, "warn") << what << ": " << r.label;
  }
  // The same idle application that is no driver is still offered for removal.
  EXPECT_EQ(local_verdict(app("Touchpad Suite", 365)).verdict, "removeAfterCheck");
}

// From the registry record to the verdict, idle 300 days: the category decides before the
// kind and the words of the name, and a maker of drivers is named by whole words.
TEST(Verdict, DriversAndDriverToolsByCategoryNameAndPublisher) {
  struct Case {
    const char* name;
    const char* publisher;  // "" for none
    const char* kind;
    const char* verdict;
  };
  const std::vector<Case> cases = {
      // Third-party driver tools: applications, "这类工具非必需".
      {"驱动精灵", "驱动之家", "app", "removeAfterCheck"},
      {"驱动人生 8", "", "app", "removeAfterCheck"},
      {"360驱动大师", "360安全中心", "app", "removeAfterCheck"},
      {"Driver Booster 11", "IObit", "app", "removeAfterCheck"},
      // Parts of words are no maker.
      {"Photo Gallery", "Samdesk Inc", "app", "removeAfterCheck"},
      {"Pixel Studio", "Lamda Labs", "app", "removeAfterCheck"},
      {"Retro Arcade", "Intelligent Systems Inc", "app", "removeAfterCheck"},
      // Hardware drivers: by their category, their name or their maker.
      {"Realtek Card Reader", "Realtek Semiconductor Corp.", "driver", "keep"},
      {"Synaptics Pointing Device", "Synaptics Incorporated", "driver", "keep"},
      {"某品牌打印机驱动", "", "driver", "keep"},
      {"Radeon Settings", "Advanced Micro Devices, Inc.", "driver", "keep"},
      {"Ryzen Master", "AMD", "driver", "keep"},
      {"Arc Control", "Intel(R) Corporation", "driver", "keep"},
      {"GeForce Experience", "NVIDIA Corporation", "driver", "keep"},
  };
  for (const Case& c : cases) {
    UninstallKeyRecord record;
    record.displayName = c.name;
    if (*c.publisher) record.publisher = c.publisher;
    SoftwareEntry e = app(c.name, 300);
    e.publisher = record.publisher;
    e.systemKind = software_kind(record);
    EXPECT_EQ(e.systemKind, c.kind) << c.name;
    const SoftwareAnalysis a = local_verdict(e);
    EXPECT_EQ(a.verdict, c.verdict) << c.name;
    EXPECT_EQ(a.answer.deletable, std::string(c.verdict) == "removeAfterCheck") << c.name;
    if (std::string(c.verdict) == "keep") {
      EXPECT_EQ(a.reasons.at(0).label, "这是运行库 / 驱动 / 系统依赖") << c.name;
    } else {
      EXPECT_EQ(a.reasons.at(0).label, "已有 300 天没有使用") << c.name;
      EXPECT_EQ(a.answer.advice, "可以卸载，卸载后能释放空间；如果以后要用，重新安装即可。") << c.name;
    }
  }
  // A driver tool says what its category says of it.
  const SoftwareAnalysis tool = local_verdict(app("驱动精灵", 300));
  EXPECT_EQ(tool.evidence.category, "第三方驱动工具");
  EXPECT_EQ(tool.reasons.back().detail, "驱动建议由 Windows 更新或厂商官网维护，这类工具非必需。");
  // Its kind, whatever an older list said, does not make it a driver.
  SoftwareEntry listedAsDriver = app("驱动精灵", 300);
  listedAsDriver.systemKind = "driver";
  EXPECT_EQ(local_verdict(listedAsDriver).verdict, "removeAfterCheck");
}

TEST(Verdict, CategoriesByLongestKeyword) {
  const auto category = [](const std::string& name) { return local_verdict(app(name, 1)).evidence.category; };
  EXPECT_EQ(category("企业微信"), "聊天通讯");
  EXPECT_EQ(local_verdict(app("企业微信", 1)).answer.purpose, "工作或社交用的即时通讯软件。");  // row 6, not 5
  EXPECT_EQ(local_verdict(app("微信", 1)).answer.purpose, "微信电脑版，用于聊天、传文件、看公众号。");
  EXPECT_EQ(category("Word Game Deluxe"), "办公软件");  // equal lengths: the earlier row
  EXPECT_EQ(category("QQBrowser"), "浏览器");
  EXPECT_EQ(category("Plain Tool"), std::nullopt);
  EXPECT_EQ(keyword_match_len({"微信", "企业微信", "x"}, "企业微信 x"), 4u);
  EXPECT_EQ(keyword_match_len({"abc"}, "xyz"), std::nullopt);
}

TEST(Verdict, FurtherReasonsAnswersAndConfidence) {
  SoftwareEntry e = app("Steam", 200);
  e.running = true;
  e.publisher = "Valve";
  e.installLocation = "D:\\Steam";
  e.estimatedBytes = 1'500'000'001;
  const SoftwareAnalysis a = local_verdict(e);
  std::vector<std::string> labels;
  for (const auto& r : a.reasons) labels.push_back(r.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"已有 200 天没有使用", "当前正在运行", "占用约 1.4 GB", "安装位置",
                                              "游戏平台/游戏"}));
  EXPECT_EQ(a.confidence, 0.8300000000000001);
  EXPECT_EQ(a.answer.belonging,
            "发布者是「Valve」，属于「游戏平台/游戏」类软件，安装在整台电脑上，所有用户共用，安装在 D:\\Steam。");
  EXPECT_EQ(a.answer.lastUsedText, "已经 6 个月没打开过，基本处于闲置状态");
  EXPECT_EQ(a.answer.verdict, "确认后可删除");

  e.estimatedBytes = 1'500'000'000;
  EXPECT_EQ(local_verdict(e).reasons.size(), 4u);

  SoftwareEntry sys = app("Microsoft Edge", 3);
  sys.running = true;
  EXPECT_EQ(local_verdict(sys).confidence, 0.97);
  EXPECT_EQ(local_verdict(app("Plain Tool", std::nullopt)).confidence, 0.45);

  // The trusted publisher line only for an unknown verdict.
  SoftwareEntry ms = app("Plain Tool", std::nullopt);
  ms.publisher = "Microsoft Corporation";
  ms.registryScope = "user";
  ms.installedAtMs = 1'600'000'000'000;
  ms.lastUsed = LastUsed{1'600'000'000'000, "installTime", 0, "day"};
  const SoftwareAnalysis unknown = local_verdict(ms);
  EXPECT_EQ(unknown.reasons.at(1).label, "发布者为 Microsoft Corporation");
  EXPECT_EQ(unknown.evidence.lastUsedAtMs, 1'600'000'000'000);
  EXPECT_EQ(unknown.evidence.lastUsedSource, "installTime");
  EXPECT_EQ(unknown.answer.belonging, "发布者是「Microsoft Corporation」，只安装在当前用户下。");
  // The install time that the basis line shows is not called missing.
  EXPECT_EQ(unknown.reasons.at(0),
            (VerdictReason{"warn", "读不到使用记录",
                           "系统里没有这个软件的使用记录，只知道它的安装时间，建议先确认用途再决定。"}));
  ms.idleDays = 20;
  EXPECT_EQ(local_verdict(ms).reasons.size(), 1u);
}

TEST(Verdict, JsonShape) {
  const json j = software_analysis_json(local_verdict(app("Plain Tool", std::nullopt)));
  const auto keys = [](const json& o) {
    std::vector<std::string> k;
    for (const auto& [key, v] : o.items()) k.push_back(key);
    return k;
  };
  EXPECT_EQ(keys(j), (std::vector<std::string>{"appId", "answer", "verdict", "reasons", "confidence", "source",
                                               "evidence", "aiError"}));
  EXPECT_EQ(keys(j["answer"]),
            (std::vector<std::string>{"belonging", "purpose", "verdict", "deletable", "lastUsedText", "advice"}));
  EXPECT_EQ(keys(j["evidence"]),
            (std::vector<std::string>{"name", "publisher", "version", "registryScope", "systemKind", "running",
                                      "idleDays", "lastUsedAtMs", "lastUsedSource", "sizeBytes", "category"}));
  EXPECT_TRUE(j["aiError"].is_null());
  EXPECT_TRUE(j["evidence"]["publisher"].is_null());
  EXPECT_EQ(j["source"], "local");
}

TEST(TextHelpers, Sizes) {
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "0 B"},           {1023, "1023 B"},    {1024, "1.0 KB"},        {102400, "100 KB"},
      {1048575, "1024 KB"}, {1048576, "1.0 MB"}, {5ULL << 50, "5120 TB"}, {1500000001, "1.4 GB"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(format_size(bytes), want) << bytes;
}

TEST(TextHelpers, LastUse) {
  const std::vector<std::pair<std::optional<int64_t>, std::string>> cases = {
      {std::nullopt, "无法判断最近使用时间（系统没有留下可用记录）"},
      {0, "今天用过"},
      {1, "昨天用过"},
      {6, "6 天前用过"},
      {7, "7 天前用过，接近一个月没打开"},
      {29, "29 天前用过，接近一个月没打开"},
      {30, "已经 1 个月没打开过"},
      {59, "已经 1 个月没打开过"},
      {90, "已经 3 个月没打开过，基本处于闲置状态"},
      {365, "已经 1.0 年没打开过，长期闲置"},
      {800, "已经 2.2 年没打开过，长期闲置"},
  };
  for (const auto& [days, want] : cases) EXPECT_EQ(last_used_text(days), want) << days.value_or(-1);
}

// The areas on a machine of a user "x" whose folders stand where the profile keeps them.
TEST(TextHelpers, PathAreas) {
  test::TempMachine machine;
  machine.set_env("USERPROFILE", "C:\\Users\\x");
  machine.install();
  const SystemFolders folders = system_folders();
  const auto area = [&](const std::string& path) { return classify_path_area(path, true, folders, nullptr); };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Windows", "不要删"},
      {"C:/Program Files/App/x.dll", "不要删"},
      {"D:\\pagefile.sys", "不要删"},
      {"C:\\Users\\x\\Desktop\\cache.txt", "自己判断"},
      {"C:\\Users\\x\\AppData\\Local\\Temp", "可以删"},
      // Named so on no record, on another drive: the user's.
      {"D:\\tmp", "自己判断"},
      {"D:\\VMs\\disk.VHDX", "确认后删"},
      {"D:\\Games\\Steam\\steamapps\\common", "确认后删"},
      {"D:\\code\\web\\node_modules", "确认后删"},
      {"C:\\Users\\x\\Downloads", "自己判断"},
      // "temp" as a word only, and nothing in the user's own folders is safe to delete.
      {"C:\\Data\\Tempest Game Saves", "自己判断"},
      {"C:\\Users\\x\\AppData\\Roaming\\Microsoft\\Templates", "自己判断"},
      {"C:\\Users\\x\\AppData\\Local\\Foo\\Temporary Files", "自己判断"},
      {"C:\\Users\\x\\Downloads\\temp", "自己判断"},
      {"C:\\Users\\x\\Music\\cache", "自己判断"},
      // The system's places at a drive's root, and a folder of such a name elsewhere.
      {"C:\\Recovery\\WindowsRE\\Winre.wim", "不要删"},
      {"D:\\System Volume Information", "不要删"},
      {"C:\\Config.Msi", "不要删"},
      {"C:\\$WinREAgent\\Scratch", "不要删"},
      {"C:\\Users\\x\\Documents\\Boot\\slides.pptx", "自己判断"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(area(path).label, want) << path;
  EXPECT_EQ(area("C:\\Users\\x\\AppData\\Local\\Temp").text, kCacheArea);
  EXPECT_EQ(area("E:\\Stuff").text, kUnknownFolderArea);
}

// The user's folders where the system records them: Documents on another drive, Desktop in
// OneDrive, the program folder for 32-bit programs moved; one program installed on D.
constexpr const char* kRecordedFolders = R"(Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders]
"Personal"="D:\\Docs"
"Desktop"="%USERPROFILE%\\OneDrive\\Desktop"

[HKEY_CURRENT_USER\Software\Microsoft\OneDrive\Accounts\Personal]
"UserFolder"="C:\\Users\\demo\\OneDrive"
)";

TEST(TextHelpers, PathAreasAskTheRecordedFoldersAndTheMap) {
  test::TempMachine machine;
  machine.standard_user();
  machine.set_env("ProgramFiles(x86)", "D:\\Apps32");
  machine.write_reg("folders.reg", kRecordedFolders);
  machine.install();
  const SystemFolders folders = system_folders();
  MappedProgram orbit;
  orbit.id = "orbit";
  orbit.name = "Orbit";
  orbit.installFolders = {"D:\\Games\\Orbit"};
  const ProgramMap map({orbit});
  const std::string chrome = "C:\\Users\\demo\\AppData\\Local\\Google\\Chrome\\User Data\\Default";
  // The folders the cleanup takes files from, as its rules would expand on this machine.
  const std::string slackReports = "C:\\Users\\demo\\AppData\\Roaming\\Slack\\Crashpad\\reports";
  const CleanedPlaces cleaned = {{"C:\\Users\\demo\\AppData\\Local\\Temp", 3u},
                                 {chrome + "\\Code Cache", std::nullopt},
                                 {chrome + "\\Cache", std::nullopt},
                                 {slackReports, 14u}};
  const std::string kUnrecordedTemp =
      "名字像临时文件，但它不是系统或哪个已安装软件记录的位置，也没有清理规则会清它，里面可能是你自己的东西。打开看看再决定。";
  const std::string kUnrecordedLogs =
      "名字像日志，但它不是系统或哪个已安装软件记录的位置，也没有清理规则会清它，里面可能是你自己的东西。打开看看再决定。";
  const std::string kUnrecordedWebCache =
      "名字像网页缓存，但它不是系统或哪个已安装软件记录的位置，也没有清理规则会清它，里面可能是你自己的东西。打开看看再决定。";
  const std::string kOtherAccount = "这是另一个账户（other）的个人文件。Velundra只替当前账户判断，也不会清理这里。";
  struct Case {
    std::string path;
    bool folder;
    const char* label;
    std::string text;
  };
  const std::vector<Case> cases = {
      // Wherever the system records the user's folders, what lies in them is the user's,
      // whatever it is called.
      {"D:\\Docs", true, "自己判断", kPersonalArea},
      {"D:\\Docs\\cache\\x.txt", false, "自己判断", kPersonalArea},
      {"D:\\Docs\\logs", true, "自己判断", kPersonalArea},
      {"C:\\Users\\demo\\OneDrive\\Desktop\\Temp", true, "自己判断", kPersonalArea},
      {"C:\\Users\\demo\\OneDrive\\Desktop\\logs\\a.log", false, "自己判断", kPersonalArea},
      {"C:\\Users\\demo\\OneDrive\\Photos\\cache", true, "自己判断", kPersonalArea},
      {"C:\\Users\\demo\\Downloads", true, "自己判断", kDownloadsArea},
      {"C:\\Users\\demo\\Downloads\\tmp", true, "自己判断", kPersonalArea},
      // A folder is not the user's by its name: not where no record names it, nor where
      // Documents stood before it moved.
      {"D:\\Build\\documents", true, "自己判断", kUnknownFolderArea},
      {"D:\\Build\\documents\\tmp", true, "自己判断", kUnrecordedTemp},
      {"D:\\Build\\Desktop\\report.docx", false, "自己判断", kUnknownFileArea},
      {"D:\\Build\\Downloads", true, "自己判断", kUnknownFolderArea},
      {"C:\\Users\\demo\\Documents\\logs", true, "自己判断", kUnrecordedLogs},
      // Another account's profile is that user's, its Temp too, and says whose it is.
      {"C:\\Users\\other\\AppData\\Local\\Temp", true, "自己判断", kOtherAccount},
      {"C:\\Users\\other\\Pictures", true, "自己判断", kOtherAccount},
      // A listed program's install folder and what lies in it, the system's folders as the
      // system names them.
      {"D:\\Games\\Orbit", true, "不要删", kSystemArea},
      {"D:\\Games\\Orbit\\logs\\run.log", false, "不要删", kSystemArea},
      // In a listed program's data, its own logs are for it to keep and its caches may go;
      // elsewhere a folder is not the program's by a name like its own.
      {"C:\\Users\\demo\\AppData\\Local\\Orbit\\logs", true, "确认后删", "软件写下的运行日志，只在排查问题时有用。"},
      {"C:\\Users\\demo\\AppData\\Local\\Orbit\\GPUCache", true, "可以删", kCacheArea},
      {"D:\\Games\\Orbit2\\logs", true, "自己判断", kUnrecordedLogs},
      {"D:\\Apps32\\Tool\\tool.dll", false, "不要删", kSystemArea},
      // The Windows folder's Temp is the system's recorded temporary folder.
      {"C:\\Windows\\Temp", true, "可以删", kCacheArea},
      {"C:\\Windows\\Temp\\cab_1234\\x.cab", false, "可以删", kCacheArea},
      {"C:\\Windows", true, "不要删", kSystemArea},
      // The kinds of the folder hints, for a folder and for what lies in one.
      // A cache a cleanup rule takes files from; one of no rule and no listed program is
      // not offered by its name.
      {chrome + "\\Code Cache", true, "可以删", kCacheArea},
      {chrome + "\\Code Cache\\js\\index", false, "可以删", kCacheArea},
      {"D:\\Stuff\\Code Cache", true, "自己判断", kUnrecordedWebCache},
      {chrome + "\\Cache", true, "确认后删", kAppCacheArea},
      {chrome + "\\Cache\\Cache_Data\\data_1", false, "确认后删", kAppCacheArea},
      {"C:\\Users\\demo\\AppData\\Local\\Temp", true, "可以删", kCacheArea},
      {"C:\\Users\\demo\\AppData\\Local\\Temp\\setup-1\\a.msi", false, "可以删", kCacheArea},
      // Crash records are not rebuilt like a cache.
      {slackReports, true, "可以删", "软件崩溃时写下的现场数据，只在报问题时有用。删掉不影响软件本身。"},
      {"C:\\Users", true, "自己判断",
       "这里是这台电脑上每个账号的个人文件夹，放着各自的桌面、文档、下载和软件数据。请打开看里面具体的文件夹再决定。"},
      {"D:\\Games\\Tempest", true, "自己判断", kUnknownFolderArea},
      {"D:\\Games\\Tempest\\save.dat", false, "自己判断", kUnknownFileArea},
  };
  for (const Case& c : cases) {
    const PathArea got = classify_path_area(c.path, c.folder, folders, &map, &cleaned);
    EXPECT_EQ(got.label, c.label) << c.path;
    EXPECT_EQ(got.text, c.text) << c.path;
  }
  // Without the map no folder is a program's, and one named so on no record is the user's.
  EXPECT_EQ(classify_path_area("D:\\Games\\Orbit\\logs\\run.log", false, folders, nullptr).label, "自己判断");
}

TEST(TextHelpers, FileAge) {
  test::TempMachine machine;
  machine.install();
  machine.write("C:\\Data\\a.bin", std::string(300, 'x'));
  machine.set_mtime("C:\\Data\\a.bin", now_ms() - 3 * 86400000LL - 1000);
  const auto age = file_age("C:\\Data\\a.bin");
  ASSERT_TRUE(age);
  EXPECT_EQ(age->sizeBytes, 300u);
  EXPECT_EQ(age->days, 3u);
  EXPECT_FALSE(file_age("C:\\Data\\missing.bin"));
}

}  // namespace
}  // namespace velundra
