// The verdicts of a machine of realistic programs, from the registry and the running
// processes to what the software view shows: categories by words, hardware packages,
// driver tools, and background software judged by its processes.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/text.hpp"
#include "software/inventory.hpp"
#include "software/usage.hpp"
#include "software/verdict.hpp"
#include "support/machine.hpp"

namespace velundra {
namespace {

constexpr int64_t kDay = 86400000;

struct Program {
  const char* name;
  const char* publisher;
  const char* installLocation;  // "" for none
  const char* displayIcon;      // "" for none
  std::optional<int64_t> idleDays;  // by the usage log of the icon's executable
  const char* uninstallString = "";
};

std::string stem_of(std::string icon) {
  icon = to_lower(icon.substr(icon.find_last_of('\\') + 1));
  return icon.substr(0, icon.size() - 4);
}

class VerdictMachine : public ::testing::Test {
 protected:
  const int64_t now = now_ms();

  void SetUp() override {
    machine.standard_user();
    const std::vector<Program> programs = {
        {"Microsoft Windows Desktop Runtime - 8.0.1 (x64)", "Microsoft Corporation", "", "", 400},
        {"Logitech G HUB", "Logitech", "C:\\Program Files\\LGHUB", "C:\\Program Files\\LGHUB\\lghub.exe", 300},
        {"Java 8 Update 391", "Oracle Corporation", "C:\\Program Files\\Java\\jre-1.8", "", 300},
        {"360安全浏览器", "360安全中心", "C:\\Users\\demo\\AppData\\Roaming\\360se6\\Application",
         "C:\\Users\\demo\\AppData\\Roaming\\360se6\\Application\\360se.exe", 300},
        {"QQ音乐", "腾讯科技(深圳)有限公司", "C:\\Program Files (x86)\\Tencent\\QQMusic",
         "C:\\Program Files (x86)\\Tencent\\QQMusic\\QQMusic.exe", 300},
        {"KeePass Password Safe 2.55", "Dominik Reichl", "C:\\Program Files\\KeePass Password Safe 2",
         "C:\\Program Files\\KeePass Password Safe 2\\KeePass.exe", 300},
        {"HP LaserJet Pro MFP M126nw", "HP Inc.", "C:\\Program Files (x86)\\HP\\HP LaserJet Pro MFP M125-M126",
         "C:\\Program Files (x86)\\HP\\HP LaserJet Pro MFP M125-M126\\HPScan.exe", 250},
        {"Canon IJ Scan Utility", "Canon Inc.", "C:\\Program Files (x86)\\Canon\\IJ Scan Utility",
         "C:\\Program Files (x86)\\Canon\\IJ Scan Utility\\SCANUTILITY.exe", std::nullopt},
        {"Pad Suite", "Contoso", "C:\\Program Files\\Contoso\\Pad", "C:\\Program Files\\Contoso\\Pad\\pad.exe", 400,
         "C:\\Program Files\\Contoso\\Pad\\DPInst64.exe /u C:\\Windows\\INF\\oem42.inf"},
        {"Driver Easy 5.8.1", "Easeware", "C:\\Program Files\\Easeware\\DriverEasy",
         "C:\\Program Files\\Easeware\\DriverEasy\\DriverEasy.exe", 500},
        {"Freemake Audio Converter", "Ellora Assets Corporation", "C:\\Program Files (x86)\\Freemake\\Audio Converter",
         "C:\\Program Files (x86)\\Freemake\\Audio Converter\\FreemakeAudioConverter.exe", 700},
        {"IObit Driver Booster", "IObit", "C:\\Program Files (x86)\\IObit\\Driver Booster\\11",
         "C:\\Program Files (x86)\\IObit\\Driver Booster\\11\\DriverBooster.exe", 400},
        {"Realtek High Definition Audio Driver", "Realtek Semiconductor Corp.", "", "", 400},
        {"火绒安全软件", "北京火绒网络科技有限公司", "C:\\Program Files\\Huorong\\Sysdiag",
         "C:\\Program Files\\Huorong\\Sysdiag\\bin\\HipsMain.exe", 30},
        {"360安全卫士", "360安全中心", "C:\\Program Files (x86)\\360\\360Safe",
         "C:\\Program Files (x86)\\360\\360Safe\\360Safe.exe", 20},
        {"搜狗输入法 15.1正式版", "Sogou.com", "C:\\Program Files (x86)\\SogouInput",
         "C:\\Program Files (x86)\\SogouInput\\15.1.0.1570\\SogouExe.exe", 200},
        {"腾讯电脑管家", "Tencent", "C:\\Program Files (x86)\\Tencent\\QQPCMgr",
         "C:\\Program Files (x86)\\Tencent\\QQPCMgr\\QQPCTray.exe", 40},
    };
    std::string reg = "Windows Registry Editor Version 5.00\n\n";
    json usage = json::object();
    for (size_t i = 0; i < programs.size(); ++i) {
      const Program& p = programs[i];
      reg += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\P" + std::to_string(i) +
             "]\n\"DisplayName\"=\"" + test::reg_quoted(p.name) + "\"\n\"Publisher\"=\"" + test::reg_quoted(p.publisher) + "\"\n";
      if (*p.installLocation) reg += "\"InstallLocation\"=\"" + test::reg_quoted(p.installLocation) + "\"\n";
      if (*p.displayIcon) {
        reg += "\"DisplayIcon\"=\"" + test::reg_quoted(p.displayIcon) + "\"\n";
        if (p.idleDays) usage[stem_of(p.displayIcon)] = now - *p.idleDays * kDay - 1000;
      }
      if (*p.uninstallString) reg += "\"UninstallString\"=\"" + test::reg_quoted(p.uninstallString) + "\"\n";
      reg += "\"InstallDate\"=\"20240105\"\n\n";
      names.push_back(p.name);
    }
    machine.write_reg("programs.reg", reg);
    // The background programs run their tray and daemon processes, not the executable
    // that their DisplayIcon names; a process of the same name elsewhere is another's.
    machine.config()["processes"] = json::array({
        "explorer.exe",
        json{{"name", "HipsDaemon.exe"}, {"path", "C:\\Program Files\\Huorong\\Sysdiag\\bin\\HipsDaemon.exe"}},
        json{{"name", "360Tray.exe"}, {"path", "C:\\Program Files (x86)\\360\\360Safe\\safemon\\360Tray.exe"}},
        json{{"name", "SogouCloud.exe"},
             {"path", "C:\\Program Files (x86)\\SogouInput\\Components\\SogouCloud.exe"}},
        json{{"name", "QQPCTray.exe"}, {"path", "D:\\Portable\\QQPCTray.exe"}},
    });
    machine.write("C:\\Users\\demo\\AppData\\Roaming\\velundra\\usage.json",
                  to_compact(json{{"version", 1}, {"entries", usage}}));
    machine.install();
    inventory = build_software_inventory("C:\\Windows", "C:\\Users\\demo\\AppData\\Roaming\\velundra\\usage.json", now);
  }

  const SoftwareEntry& entry(const std::string& name) {
    for (const auto& e : inventory.entries) {
      if (e.name == name) return e;
    }
    ADD_FAILURE() << "no entry " << name;
    static const SoftwareEntry none;
    return none;
  }

  test::TempMachine machine;
  std::vector<std::string> names;
  SoftwareInventory inventory;
};

TEST_F(VerdictMachine, EachProgramIsJudgedForWhatItIs) {
  struct Case {
    const char* name;
    std::optional<std::string> category;
    const char* kind;
    bool running;
    const char* verdict;
    const char* firstReason;  // label
  };
  const char* dependency = "这是运行库 / 驱动 / 系统依赖";
  const char* hardware = "这是硬件设备的配套软件";
  const std::vector<Case> cases = {
      // Categories by words: "tim" is no word of "runtime", "git" none of "logitech",
      // "word" none of "password"; 运行库 over an update, 浏览器 over 360安全, 音乐 over QQ.
      {"Microsoft Windows Desktop Runtime - 8.0.1 (x64)", "运行库", "runtime", false, "keep", dependency},
      {"Logitech G HUB", std::nullopt, "app", false, "removeAfterCheck", "已有 300 天没有使用"},
      {"Java 8 Update 391", "运行库", "app", false, "keep", dependency},
      {"360安全浏览器", "浏览器", "app", false, "removeAfterCheck", "已有 300 天没有使用"},
      {"QQ音乐", "影音播放/转换", "app", false, "removeAfterCheck", "已有 300 天没有使用"},
      {"KeePass Password Safe 2.55", std::nullopt, "app", false, "removeAfterCheck", "已有 300 天没有使用"},
      // A device's package is kept whatever its idle days, by its name or its folder.
      {"HP LaserJet Pro MFP M126nw", std::nullopt, "app", false, "keep", hardware},
      {"Canon IJ Scan Utility", std::nullopt, "app", false, "keep", hardware},
      {"Pad Suite", std::nullopt, "app", false, "keep", hardware},  // its uninstaller removes a driver
      // Driver updaters and converters are applications, judged by use like Driver Booster;
      // a real audio driver stays a driver.
      {"Driver Easy 5.8.1", "第三方驱动工具", "app", false, "removeAfterCheck", "已有 500 天没有使用"},
      {"Freemake Audio Converter", "影音播放/转换", "app", false, "removeAfterCheck", "已有 700 天没有使用"},
      {"IObit Driver Booster", "第三方驱动工具", "app", false, "removeAfterCheck", "已有 400 天没有使用"},
      {"Realtek High Definition Audio Driver", "硬件驱动", "driver", false, "keep", dependency},
      // Background software by its processes, never by when a window was last opened.
      {"火绒安全软件", "安全软件", "app", true, "keep", "正在后台运行"},
      {"360安全卫士", "安全软件", "app", true, "keep", "正在后台运行"},
      {"搜狗输入法 15.1正式版", "输入法", "app", true, "keep", "正在后台运行"},
      {"腾讯电脑管家", "安全软件", "app", false, "unknown", "现在没有运行"},
  };
  ASSERT_EQ(cases.size(), names.size());
  for (const Case& c : cases) {
    const SoftwareEntry& e = entry(c.name);
    EXPECT_EQ(e.systemKind, c.kind) << c.name;
    EXPECT_EQ(e.running, c.running) << c.name;
    const SoftwareAnalysis a = local_verdict(e);
    EXPECT_EQ(a.evidence.category, c.category) << c.name;
    EXPECT_EQ(a.verdict, c.verdict) << c.name;
    ASSERT_FALSE(a.reasons.empty()) << c.name;
    EXPECT_EQ(a.reasons[0].label, c.firstReason) << c.name;
    EXPECT_EQ(a.answer.deletable, std::string(c.verdict) == "removeAfterCheck") << c.name;
    for (const VerdictReason& r : a.reasons) {
      // None of the wrong words of a category found inside another word.
      EXPECT_NE(r.detail, "如果你不做开发，这类工具通常可以安全删除，但体积可能较大。") << c.name;
      EXPECT_NE(r.detail, "属于日常沟通工具，删除后聊天记录和文件可能一并消失。") << c.name;
    }
  }
  const SoftwareAnalysis printer = local_verdict(entry("HP LaserJet Pro MFP M126nw"));
  EXPECT_EQ(printer.answer.advice, "建议保留，不要删除。");
  EXPECT_EQ(printer.answer.purpose, "这是打印机、扫描仪、鼠标键盘等硬件设备的驱动和配套工具。");
  const SoftwareAnalysis stopped = local_verdict(entry("腾讯电脑管家"));
  EXPECT_EQ(stopped.answer.advice, "它现在没有在后台运行；确定不再用它（或已换了别的同类软件）再卸载。");
  EXPECT_NE(stopped.reasons[0].detail.find("在后台工作"), std::string::npos);
}

// Programs judged by what they say they are and by where they live, each on a machine
// with and without its processes running and with and without use records of the
// executables inside its install folders: security software of every maker, printers of
// any maker, a dotted brand that is no runtime, Steam games that register an icon, a game
// that registers a generic Client.exe, and a running program, which is in use today.
struct Placed {
  const char* key;
  const char* name;
  const char* publisher;
  std::string installLocation;  // "" for none
  std::string displayIcon;      // "" for none
  std::string uninstallString;  // "" for none
  std::vector<std::string> installFiles;
  std::string process;  // the path of the process it runs; "" for none
  std::string record;   // the executable of its Prefetch record; "" for none
  int recordDays = 0;
};

struct Outcome {
  const char* verdict;
  const char* firstReason;
  std::optional<int64_t> idleDays;
};

struct PlacedCase {
  const char* name;
  std::optional<std::string> category;
  // [running][records]
  Outcome outcome[2][2];
};

const std::string kX86 = "C:\\Program Files (x86)";
const std::string kSteam = kX86 + "\\Steam";
const std::string kSteamIcon = kSteam + "\\steam\\games\\8dbc71957312bbd3baea65848b545be9cc5c8aa5.ico";

std::vector<Placed> placed_programs() {
  const std::string duba = kX86 + "\\kingsoft\\kingsoft antivirus";
  const std::string rising = kX86 + "\\Rising\\RAV";
  const std::string kaspersky = kX86 + "\\Kaspersky Lab\\Kaspersky 21.3";
  const std::string sophos = "C:\\Program Files\\Sophos\\Sophos UI";
  const std::string safe360 = kX86 + "\\360\\360Safe";
  const std::string deli = kX86 + "\\Deli\\DL-888D";
  const std::string gprinter = "C:\\Gprinter\\GP-1324D";
  const std::string toshiba = "C:\\Program Files\\TOSHIBA\\e-STUDIO";
  const std::string battle = kX86 + "\\Battle.net";
  const std::string cs2 = kSteam + "\\steamapps\\common\\Counter-Strike Global Offensive";
  const std::string cyberpunk = "D:\\SteamLibrary\\steamapps\\common\\Cyberpunk 2077";
  const std::string moonfall = "D:\\Games\\Moonfall";
  const std::string wallpaper = kSteam + "\\steamapps\\common\\wallpaper_engine";
  return {
      {"Duba", "金山毒霸", "北京金山安全软件有限公司", duba, duba + "\\kismain.exe", duba + "\\uninst.exe",
       {duba + "\\kismain.exe", duba + "\\kxetray.exe", duba + "\\uninst.exe"}, duba + "\\kxetray.exe", "kismain.exe", 3},
      {"RAV", "瑞星杀毒软件", "Beijing Rising Information Technology Co., Ltd.", rising, rising + "\\rav.ico", "",
       {rising + "\\RsMain.exe", rising + "\\RsTray.exe"}, rising + "\\RsTray.exe", "RsMain.exe", 3},
      {"KFree", "卡巴斯基免费版", "Kaspersky", kaspersky, kaspersky + "\\avpui.exe", "",
       {kaspersky + "\\avpui.exe", kaspersky + "\\avp.exe"}, kaspersky + "\\avp.exe", "avpui.exe", 3},
      {"SophosHome", "Sophos Home", "Sophos Limited", sophos, sophos + "\\Sophos UI.exe", "",
       {sophos + "\\Sophos UI.exe", sophos + "\\SophosTray.exe"}, sophos + "\\SophosTray.exe", "Sophos UI.exe", 3},
      {"360Safe", "360安全卫士", "360安全中心", safe360, safe360 + "\\360Safe.exe", "",
       {safe360 + "\\360Safe.exe", safe360 + "\\safemon\\360Tray.exe"}, safe360 + "\\safemon\\360Tray.exe",
       "360Safe.exe", 3},
      {"DeliDL888D", "得力DL-888D打印机", "得力集团有限公司", deli, deli + "\\DLPrint.exe", "",
       {deli + "\\DLPrint.exe", deli + "\\DLStatus.exe"}, deli + "\\DLStatus.exe", "DLPrint.exe", 3},
      {"GP1324D", "Gprinter GP-1324D 打印机", "Gprinter", gprinter, gprinter + "\\GPTool.exe", "",
       {gprinter + "\\GPTool.exe"}, gprinter + "\\GPTool.exe", "GPTool.exe", 3},
      {"eSTUDIO", "TOSHIBA e-STUDIO Printer", "TOSHIBA TEC CORPORATION", toshiba, toshiba + "\\estudio.ico", "",
       {toshiba + "\\eSTUDIOMon.exe"}, toshiba + "\\eSTUDIOMon.exe", "eSTUDIOMon.exe", 3},
      {"Battle.net", "Battle.net", "Blizzard Entertainment", battle, battle + "\\Battle.net Launcher.exe", "",
       {battle + "\\Battle.net Launcher.exe", battle + "\\Battle.net.exe"}, battle + "\\Battle.net.exe",
       "Battle.net.exe", 3},
      {"Steam", "Steam", "Valve Corporation", kSteam, kSteam + "\\steam.exe", kSteam + "\\uninstall.exe",
       {kSteam + "\\steam.exe", kSteam + "\\uninstall.exe"}, "", "", 0},
      {"Steam App 730", "Counter-Strike 2", "Valve", cs2, kSteamIcon,
       "\"" + kSteam + "\\steam.exe\" steam://uninstall/730", {cs2 + "\\game\\bin\\win64\\cs2.exe"},
       cs2 + "\\game\\bin\\win64\\cs2.exe", "cs2.exe", 5},
      {"Steam App 1091500", "Cyberpunk 2077", "CD PROJEKT RED", cyberpunk, kSteamIcon,
       "\"" + kSteam + "\\steam.exe\" steam://uninstall/1091500",
       {cyberpunk + "\\bin\\x64\\Cyberpunk2077.exe", cyberpunk + "\\REDprelauncher.exe"},
       cyberpunk + "\\bin\\x64\\Cyberpunk2077.exe", "Cyberpunk2077.exe", 8},
      {"Moonfall", "Moonfall Online", "Moonfall Studio", moonfall, moonfall + "\\Client.exe", "",
       {moonfall + "\\Client.exe", moonfall + "\\Binaries\\Win64\\MoonfallGame.exe"}, moonfall + "\\Client.exe",
       "MoonfallGame.exe", 3},
      {"Steam App 431960", "Wallpaper Engine", "Wallpaper Engine Team", wallpaper, kSteamIcon,
       "\"" + kSteam + "\\steam.exe\" steam://uninstall/431960",
       {wallpaper + "\\wallpaper32.exe", wallpaper + "\\launcher.exe"}, wallpaper + "\\wallpaper32.exe",
       "wallpaper32.exe", 2},
  };
}

std::string prefetch_name(const std::string& exe) {
  std::string upper;
  for (char c : exe) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return upper + "-1A2B3C4D.pf";
}

SoftwareInventory placed_inventory(test::TempMachine& machine, bool running, bool records, int64_t now) {
  machine.standard_user();
  machine.config()["drives"] = json{{"C", "drives/C"}, {"D", "drives/D"}};
  std::string reg = "Windows Registry Editor Version 5.00\n\n";
  json processes = json::array({"explorer.exe"});
  for (const Placed& p : placed_programs()) {
    reg += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + std::string(p.key) +
           "]\n\"DisplayName\"=\"" + test::reg_quoted(p.name) + "\"\n\"Publisher\"=\"" + test::reg_quoted(p.publisher) + "\"\n";
    if (!p.installLocation.empty()) reg += "\"InstallLocation\"=\"" + test::reg_quoted(p.installLocation) + "\"\n";
    if (!p.displayIcon.empty()) reg += "\"DisplayIcon\"=\"" + test::reg_quoted(p.displayIcon) + "\"\n";
    if (!p.uninstallString.empty()) reg += "\"UninstallString\"=\"" + test::reg_quoted(p.uninstallString) + "\"\n";
    reg += "\"InstallDate\"=\"20240105\"\n\n";
    for (const std::string& f : p.installFiles) machine.write(f, "MZ");
    if (running && !p.process.empty()) {
      processes.push_back(json{{"name", p.process.substr(p.process.rfind('\\') + 1)}, {"path", p.process}});
    }
    if (records && !p.record.empty()) {
      const std::string pf = "C:\\Windows\\Prefetch\\" + prefetch_name(p.record);
      machine.write(pf, "x");
      machine.set_mtime(pf, now - p.recordDays * kDay - 1000);
    }
  }
  machine.write_reg("programs.reg", reg);
  machine.config()["processes"] = processes;
  // Whatever else ran: another program's generic Client.exe, yesterday; and the launcher
  // of Battle.net, half a year ago, by the usage log.
  machine.write("C:\\Windows\\Prefetch\\CLIENT.EXE-99887766.pf", "x");
  machine.set_mtime("C:\\Windows\\Prefetch\\CLIENT.EXE-99887766.pf", now - 1 * kDay);
  machine.write("C:\\Users\\demo\\AppData\\Roaming\\velundra\\usage.json",
                to_compact(json{{"version", 1}, {"entries", {{"battle.net launcher", now - 190 * kDay - 1000}}}}));
  machine.install();
  return build_software_inventory("C:\\Windows", "C:\\Users\\demo\\AppData\\Roaming\\velundra\\usage.json", now);
}

TEST(PlacedPrograms, EachIsJudgedByWhatItSaysItIsAndByTheUseReadWhereItLives) {
  const char* recent = "两周内使用过";
  const char* noRecord = "读不到使用记录";
  const char* hardware = "这是硬件设备的配套软件";
  const Outcome inBackground{"keep", "正在后台运行", 0};
  const Outcome stoppedOld{"unknown", "现在没有运行", std::nullopt};
  const Outcome stoppedRecent{"unknown", "现在没有运行", 3};
  const Outcome today{"keep", recent, 0};
  const Outcome unknown{"unknown", noRecord, std::nullopt};
  const auto device = [&](std::optional<int64_t> idle) { return Outcome{"keep", hardware, idle}; };
  const auto used = [&](int64_t days) { return Outcome{"keep", recent, days}; };
  // A security program is judged by its processes, a device's package is kept, a game by
  // the use of the executables in its folders, whatever its DisplayIcon names.
  const std::vector<PlacedCase> cases = {
      {"金山毒霸", "安全软件", {{stoppedOld, stoppedRecent}, {inBackground, inBackground}}},
      {"瑞星杀毒软件", "安全软件", {{stoppedOld, stoppedRecent}, {inBackground, inBackground}}},
      {"卡巴斯基免费版", "安全软件", {{stoppedOld, stoppedRecent}, {inBackground, inBackground}}},
      {"Sophos Home", "安全软件", {{stoppedOld, stoppedRecent}, {inBackground, inBackground}}},  // by its publisher
      {"360安全卫士", "安全软件", {{stoppedOld, stoppedRecent}, {inBackground, inBackground}}},
      {"得力DL-888D打印机", std::nullopt, {{device(std::nullopt), device(3)}, {device(0), device(0)}}},
      {"Gprinter GP-1324D 打印机", std::nullopt, {{device(std::nullopt), device(3)}, {device(0), device(0)}}},
      {"TOSHIBA e-STUDIO Printer", std::nullopt, {{device(std::nullopt), device(3)}, {device(0), device(0)}}},
      // A dotted brand is no runtime: a game platform, judged by its use.
      {"Battle.net",
       "游戏平台/游戏",
       {{{"removeAfterCheck", "已有 190 天没有使用", 190}, used(3)}, {today, today}}},
      // A game in Steam's library is the game's: its records and processes are not Steam's
      // own; but the games run and uninstall through steam.exe, so Steam is in use while
      // they are (the newest of their uses, Wallpaper Engine's two days ago).
      {"Steam", "游戏平台/游戏", {{unknown, used(2)}, {today, today}}},
      {"Counter-Strike 2", std::nullopt, {{unknown, used(5)}, {today, today}}},
      {"Cyberpunk 2077", std::nullopt, {{unknown, used(8)}, {today, today}}},
      // Its Client.exe counts by its path only, never by another Client.exe's Prefetch.
      {"Moonfall Online", std::nullopt, {{unknown, used(3)}, {today, today}}},
      {"Wallpaper Engine", std::nullopt, {{unknown, used(2)}, {today, today}}},
  };
  ASSERT_EQ(cases.size(), placed_programs().size());
  for (const bool running : {false, true}) {
    for (const bool records : {false, true}) {
      test::TempMachine machine;
      const int64_t now = now_ms();
      const SoftwareInventory inv = placed_inventory(machine, running, records, now);
      for (const PlacedCase& c : cases) {
        const std::string where =
            std::string(c.name) + (running ? " running" : " not running") + (records ? ", with records" : "");
        const auto it = std::find_if(inv.entries.begin(), inv.entries.end(),
                                     [&](const SoftwareEntry& e) { return e.name == c.name; });
        ASSERT_NE(it, inv.entries.end()) << where;
        const Outcome& want = c.outcome[running][records];
        const bool runs = running && std::string(c.name) != "Steam";
        EXPECT_EQ(it->running, runs) << where;
        EXPECT_EQ(it->idleDays, want.idleDays) << where;
        if (runs) {
          ASSERT_TRUE(it->lastUsed.has_value()) << where;
          EXPECT_EQ(it->lastUsed->source, "running") << where;
        }
        const SoftwareAnalysis a = local_verdict(*it);
        EXPECT_EQ(a.evidence.category, c.category) << where;
        EXPECT_EQ(a.verdict, want.verdict) << where;
        ASSERT_FALSE(a.reasons.empty()) << where;
        EXPECT_EQ(a.reasons[0].label, want.firstReason) << where;
        for (const VerdictReason& r : a.reasons) {
          EXPECT_NE(r.label, "这是运行库 / 驱动 / 系统依赖") << where;
          // A program that runs is never one without a use record.
          if (runs) {
            EXPECT_NE(r.label, noRecord) << where;
          }
        }
        EXPECT_EQ(a.answer.lastUsedText, last_used_text(want.idleDays)) << where;
        const auto through = std::find_if(a.reasons.begin(), a.reasons.end(),
                                          [](const VerdictReason& r) { return r.label == "别的软件要通过它运行"; });
        if (std::string(c.name) == "Steam") {
          ASSERT_NE(through, a.reasons.end()) << where;
          EXPECT_TRUE(through->detail.starts_with("「Counter-Strike 2」、「Cyberpunk 2077」、「Wallpaper Engine」通过它运行或卸载"))
              << through->detail;
        } else {
          EXPECT_EQ(through, a.reasons.end()) << where;
        }
      }
    }
  }
}

// A classroom PC, a design studio and a shop: what a program installs and runs (its
// services, drivers and starts for every user, read from the registry) outranks its name and
// its idle days, and the newest use of its own decides when it was last used.
struct Started {
  enum class Kind { Service, Driver, MachineRun } kind;
  std::string key;
  std::string command;  // the service's ImagePath or the Run value's data
};

struct Installed {
  const char* key;
  const char* name;
  const char* publisher;
  std::string folder;
  std::string icon;
  std::vector<Started> starts;
  std::string process;  // what it runs, with its processes running; "" for none
  // Its use records: Prefetch files (executable, days ago) and UserAssist paths as
  // Explorer writes them (days ago).
  std::vector<std::pair<std::string, int>> prefetch;
  std::vector<std::pair<std::string, int>> userAssist;
  std::vector<std::string> dataFiles = {};  // the user's, in its folders
};

std::string ua_blob(int64_t ms) {
  std::string data(72, '\0');
  const uint64_t ticks = 116444736000000000ULL + static_cast<uint64_t>(ms) * 10000;
  for (size_t i = 0; i < 8; ++i) data[60 + i] = static_cast<char>((ticks >> (8 * i)) & 0xFF);
  return data;
}

std::vector<Installed> school_studio_shop() {
  const std::string jiyu = kX86 + "\\Mythware\\极域电子教室软件 v4.0 2015 豪华版";
  const std::string spider = kX86 + "\\3000soft\\Red Spider";
  const std::string seewo = kX86 + "\\Seewo\\SeewoService";
  const std::string qax = kX86 + "\\Qianxin\\Tianqing";
  const std::string esm = kX86 + "\\360\\360EntClient";
  const std::string edr = "C:\\Program Files\\Sangfor\\EDR\\agent";
  const std::string huion = "C:\\Program Files\\HuionTablet";
  const std::string xppen = "C:\\Program Files\\Pentablet";
  const std::string touch = "C:\\Program Files (x86)\\eGalaxTouch";
  const std::string wacom = "C:\\Program Files\\Tablet\\Wacom";
  const std::string epson = kX86 + "\\EPSON Projector\\EPSON Projector Management";
  const std::string canon = kX86 + "\\Canon\\MP Drivers\\G3800";
  const std::string brother = kX86 + "\\Brother\\Brmfl20a";
  const std::string max = "C:\\Program Files\\Autodesk\\3ds Max 2024";
  const std::string ae23 = "C:\\Program Files\\Adobe\\Adobe After Effects 2023";
  const std::string ae24 = "C:\\Program Files\\Adobe\\Adobe After Effects 2024";
  const std::string snap = kX86 + "\\HyperSnap 6";
  using K = Started::Kind;
  return {
      // The classroom: its control client starts with Windows by a service and a Run value
      // for every user; a helper of its own ran today.
      {"Jiyu", "极域电子教室", "TopDomain", jiyu, jiyu + "\\StudentMain.exe",
       {{K::Service, "STUDSRV", "\"" + jiyu + "\\STUDSRV.exe\""}, {K::MachineRun, "StudentMain", "\"" + jiyu + "\\StudentMain.exe\""}},
       jiyu + "\\StudentMain.exe", {{"MasterHelper.exe", 0}}, {{jiyu + "\\StudentMain.exe", 150}}},
      {"RedSpider", "红蜘蛛多媒体网络教室", "3000soft", spider, spider + "\\REDAgent.exe",
       {{K::MachineRun, "REDAgent", "\"" + spider + "\\REDAgent.exe\" /hide"}}, spider + "\\REDAgent.exe", {}, {}},
      {"Seewo", "希沃管家", "Guangzhou Shiyuan", seewo, seewo + "\\SeewoServiceAssistant.exe",
       {{K::Service, "SeewoCore", "\"" + seewo + "\\SeewoCore.exe\""}}, seewo + "\\SeewoCore.exe", {},
       {{seewo + "\\SeewoServiceAssistant.exe", 200}}},
      // Endpoint security, by its Chinese words and what it installs.
      {"Tianqing", "奇安信天擎终端安全管理系统", "奇安信", qax, qax + "\\TQTray.exe",
       {{K::Service, "TQClientService", "\"" + qax + "\\TQClient.exe\" -service"}}, qax + "\\TQClient.exe", {}, {}},
      {"360ESM", "360终端安全管理系统", "360", esm, esm + "\\360EntClient.exe", {}, esm + "\\360EntClient.exe", {}, {}},
      {"SangforEDR", "深信服终端检测响应平台", "Sangfor", edr, edr + "\\edr_monitor.exe",
       {{K::Driver, "edrsensor", "\\??\\" + edr + "\\edrsensor.sys"}}, edr + "\\edr_monitor.exe", {}, {}},
      // Tablets, touch screens, a projector and printers, by the device words of their names.
      {"Huion", "HuionTablet", "Huion", huion, huion + "\\HuionTablet.exe", {}, huion + "\\HuionTablet.exe", {}, {}},
      {"XPPen", "PenTablet", "XP-PEN", xppen, xppen + "\\PenTablet.exe", {}, xppen + "\\PenTablet.exe", {}, {}},
      {"eGalax", "eGalaxTouch", "EETI", touch, touch + "\\xAuto4PtsCal.exe", {}, "", {}, {}},
      {"Wacom", "Wacom 数位板", "Wacom Technology Corp.", wacom, wacom + "\\WacomDesktopCenter.exe",
       {{K::Service, "WTabletServicePro", "\"" + wacom + "\\Wacom_TabletUser.exe\""}}, wacom + "\\Wacom_TabletUser.exe", {}, {}},
      {"EpsonPM", "EPSON Projector Management", "Seiko Epson Corporation", epson, epson + "\\EMP_NSWLM.exe", {}, "", {}, {}},
      {"CanonMP", "Canon G3800 series MP Drivers", "Canon Inc.", canon, canon + "\\CNMSU.exe", {}, "", {}, {}},
      {"BrotherMFL", "Brother MFL-Pro Suite DCP-T420W", "Brother Industries, Ltd.", brother, brother + "\\BrCtrCen.exe",
       {}, "", {}, {}},
      // The studio: the newest record decides; two versions of one program share their
      // executable's name, and only a path inside one's folders tells which ran.
      {"3dsMax2024", "Autodesk 3ds Max 2024", "Autodesk, Inc.", max, max + "\\3dsmax.exe", {}, max + "\\3dsmax.exe",
       {{"3dsmax.exe", 2}}, {{"{6D809377-6AF0-444B-8957-A3773F02200E}\\Autodesk\\3ds Max 2024\\3dsmax.exe", 30}}},
      {"AE2023", "Adobe After Effects 2023", "Adobe Inc.", ae23, ae23 + "\\Support Files\\AfterFX.exe", {}, "",
       {}, {{"{6D809377-6AF0-444B-8957-A3773F02200E}\\Adobe\\Adobe After Effects 2023\\Support Files\\AfterFX.exe", 260}}},
      {"AE2024", "Adobe After Effects 2024", "Adobe Inc.", ae24, ae24 + "\\Support Files\\AfterFX.exe", {},
       ae24 + "\\Support Files\\AfterFX.exe", {{"AfterFX.exe", 1}},
       {{"{6D809377-6AF0-444B-8957-A3773F02200E}\\Adobe\\Adobe After Effects 2024\\Support Files\\AfterFX.exe", 1}}},
      // The shop: its accounting program's folders hold the account set and its backups.
      {"UFT3", "用友畅捷通T3", "畅捷通信息技术股份有限公司", "C:\\UFSMART", "C:\\UFSMART\\Admin\\Admin.exe", {},
       "C:\\UFSMART\\Admin\\Admin.exe", {}, {{"C:\\UFSMART\\Admin\\Admin.exe", 300}},
       {"C:\\UFSMART\\Admin\\ZT001\\2026\\UFDATA.MDF", "C:\\UFSMART\\Admin\\ZT001\\2026\\UFDATA.LDF",
        "C:\\UFSMART\\Backup\\ZT001_20260301.bak", "C:\\UFSMART\\Backup\\ZT001_20260401.bak"}},
      // An old tool nobody opens any more, which starts nothing.
      {"HyperSnap", "HyperSnap 6", "Hyperionics", snap, snap + "\\HprSnap6.exe", {}, snap + "\\HprSnap6.exe", {},
       {{snap + "\\HprSnap6.exe", 400}}},
  };
}

SoftwareInventory school_inventory(test::TempMachine& machine, bool running, int64_t now) {
  machine.standard_user();
  std::string reg = "Windows Registry Editor Version 5.00\n\n";
  std::string starts;
  std::string assist = "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\UserAssist\\"
                       "{CEBFF5CD-ACE2-4F4F-9178-9926F41749EA}\\Count]\n";
  json processes = json::array({"explorer.exe"});
  for (const Installed& p : school_studio_shop()) {
    reg += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + std::string(p.key) +
           "]\n\"DisplayName\"=\"" + test::reg_quoted(p.name) + "\"\n\"Publisher\"=\"" + test::reg_quoted(p.publisher) +
           "\"\n\"InstallLocation\"=\"" + test::reg_quoted(p.folder) + "\"\n\"DisplayIcon\"=\"" +
           test::reg_quoted(p.icon) + "\"\n\"InstallDate\"=\"20240105\"\n\n";
    machine.write(p.icon, "MZ");
    for (const Started& s : p.starts) {
      if (s.kind == Started::Kind::MachineRun) {
        starts += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\n\"" + s.key + "\"=\"" +
                  test::reg_quoted(s.command) + "\"\n\n";
      } else {
        starts += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + s.key + "]\n\"ImagePath\"=\"" +
                  test::reg_quoted(s.command) + "\"\n\"Type\"=" +
                  (s.kind == Started::Kind::Driver ? "dword:00000001" : "dword:00000010") + "\n\n";
      }
    }
    if (running && !p.process.empty()) {
      processes.push_back(json{{"name", p.process.substr(p.process.rfind('\\') + 1)}, {"path", p.process}});
    }
    if (!p.process.empty()) machine.write(p.process, "MZ");
    for (const std::string& f : p.dataFiles) machine.write(f, "data");
    for (const auto& [exe, days] : p.prefetch) {
      machine.write(p.folder + "\\" + exe, "MZ");
      const std::string pf = "C:\\Windows\\Prefetch\\" + prefetch_name(exe);
      machine.write(pf, "x");
      machine.set_mtime(pf, now - days * kDay - 1000);
    }
    for (const auto& [path, days] : p.userAssist) {
      assist += "\"" + test::reg_quoted(rot13(path)) + "\"=hex:" + test::reg_hex(ua_blob(now - days * kDay - 1000)) + "\n";
    }
  }
  machine.write_reg("programs.reg", reg + starts + assist + "\n");
  machine.config()["processes"] = processes;
  machine.install();
  return build_software_inventory("C:\\Windows", "C:\\Users\\demo\\AppData\\Roaming\\velundra\\usage.json", now);
}

TEST(SchoolStudioShop, WhatAProgramInstallsAndRunsOutranksItsNameAndItsIdleDays) {
  struct Want {
    const char* verdict;
    const char* firstReason;  // label
    std::optional<int64_t> idleDays;
  };
  struct Case {
    const char* name;
    std::optional<std::string> category;
    Want want[2];  // [running]
    const char* runs = "";  // what the first reason's detail begins with
  };
  const char* device = "这是硬件设备的配套软件";
  const Want deviceKept{"keep", device, std::nullopt};
  const std::vector<Case> cases = {
      {"极域电子教室", "教学管理软件", {{"keep", "装了系统服务", 0}, {"keep", "装了系统服务", 0}},
       "它装了系统服务 STUDSRV，每次开机都会运行；它登记了开机启动项 StudentMain，每个用户登录时都会启动"},
      {"红蜘蛛多媒体网络教室", "教学管理软件",
       {{"keep", "所有用户登录都会启动", std::nullopt}, {"keep", "所有用户登录都会启动", 0}},
       "它登记了开机启动项 REDAgent，每个用户登录时都会启动"},
      // No word of its name says what it is: its service makes it one to confirm, never
      // removable by its 200 idle days.
      {"希沃管家", std::nullopt, {{"unknown", "装了系统服务", 200}, {"keep", "装了系统服务", 0}},
       "它装了系统服务 SeewoCore，每次开机都会运行"},
      {"奇安信天擎终端安全管理系统", "安全软件", {{"keep", "装了系统服务", std::nullopt}, {"keep", "装了系统服务", 0}},
       "它装了系统服务 TQClientService"},
      {"360终端安全管理系统", "安全软件", {{"unknown", "现在没有运行", std::nullopt}, {"keep", "正在后台运行", 0}}},
      {"深信服终端检测响应平台", "安全软件", {{"keep", "装了驱动", std::nullopt}, {"keep", "装了驱动", 0}},
       "它装了驱动 edrsensor，每次开机都会加载"},
      {"HuionTablet", std::nullopt, {deviceKept, {"keep", device, 0}}},
      {"PenTablet", std::nullopt, {deviceKept, {"keep", device, 0}}},
      {"eGalaxTouch", std::nullopt, {deviceKept, deviceKept}},
      {"Wacom 数位板", std::nullopt, {{"keep", "装了系统服务", std::nullopt}, {"keep", "装了系统服务", 0}},
       "它装了系统服务 WTabletServicePro"},
      {"EPSON Projector Management", std::nullopt, {deviceKept, deviceKept}},
      {"Canon G3800 series MP Drivers", std::nullopt, {deviceKept, deviceKept}},
      {"Brother MFL-Pro Suite DCP-T420W", std::nullopt, {deviceKept, deviceKept}},
      // The newer Prefetch file beats the older UserAssist entry.
      {"Autodesk 3ds Max 2024", std::nullopt, {{"keep", "两周内使用过", 2}, {"keep", "两周内使用过", 0}}},
      // 2024's use, by its path and by the shared name, is not 2023's.
      {"Adobe After Effects 2023", std::nullopt,
       {{"removeAfterCheck", "已有 260 天没有使用", 260}, {"removeAfterCheck", "已有 260 天没有使用", 260}}},
      {"Adobe After Effects 2024", std::nullopt, {{"keep", "两周内使用过", 1}, {"keep", "两周内使用过", 0}}},
      {"用友畅捷通T3", std::nullopt,
       {{"removeAfterCheck", "已有 300 天没有使用", 300}, {"keep", "两周内使用过", 0}}},
      {"HyperSnap 6", std::nullopt, {{"removeAfterCheck", "已有 400 天没有使用", 400}, {"keep", "两周内使用过", 0}}},
  };
  ASSERT_EQ(cases.size(), school_studio_shop().size());
  for (const bool running : {false, true}) {
    test::TempMachine machine;
    const int64_t now = now_ms();
    const SoftwareInventory inv = school_inventory(machine, running, now);
    for (const Case& c : cases) {
      const std::string where = std::string(c.name) + (running ? " running" : " not running");
      const auto it = std::find_if(inv.entries.begin(), inv.entries.end(),
                                   [&](const SoftwareEntry& e) { return e.name == c.name; });
      ASSERT_NE(it, inv.entries.end()) << where;
      const Want& want = c.want[running];
      EXPECT_EQ(it->idleDays, want.idleDays) << where;
      const SoftwareAnalysis a = local_verdict(*it);
      EXPECT_EQ(a.evidence.category, c.category) << where;
      EXPECT_EQ(a.verdict, want.verdict) << where;
      ASSERT_FALSE(a.reasons.empty()) << where;
      EXPECT_EQ(a.reasons[0].label, want.firstReason) << where;
      EXPECT_TRUE(a.reasons[0].detail.starts_with(c.runs)) << where << ": " << a.reasons[0].detail;
      EXPECT_EQ(a.answer.deletable, std::string(want.verdict) == "removeAfterCheck") << where;
      // What removing costs: a reinstall brings back nobody's data.
      const bool holdsData = std::string(c.name) == "用友畅捷通T3";
      EXPECT_EQ(!it->usersThings.empty(), holdsData) << where << ": " << it->usersThings;
      if (holdsData) {
        EXPECT_EQ(it->usersThings, "2 个数据文件（记录、账目或聊天记录）、2 个备份文件") << where;
        const auto said = std::find_if(a.reasons.begin(), a.reasons.end(),
                                       [](const VerdictReason& r) { return r.label == "文件夹里有你的数据"; });
        ASSERT_NE(said, a.reasons.end()) << where;
        EXPECT_TRUE(said->detail.starts_with("它的文件夹里有你的 2 个数据文件（记录、账目或聊天记录）、2 个备份文件，卸载前先备份"))
            << said->detail;
        EXPECT_EQ(a.answer.advice.find("重新安装即可"), std::string::npos) << where;
        if (!running) {
          EXPECT_EQ(a.answer.advice, "可以卸载，但它的文件夹里有你自己的数据，卸载前先备份；重新安装也不会把它们带回来。");
        }
      }
    }
  }
}

}  // namespace
}  // namespace velundra
