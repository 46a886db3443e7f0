// The verdicts of a machine of realistic programs, from the registry and the running
// processes to what the software view shows: categories by words, hardware packages,
// driver tools, and background software judged by its processes.
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "software/inventory.hpp"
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

std::string reg_text(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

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
             "]\n\"DisplayName\"=\"" + reg_text(p.name) + "\"\n\"Publisher\"=\"" + reg_text(p.publisher) + "\"\n";
      if (*p.installLocation) reg += "\"InstallLocation\"=\"" + reg_text(p.installLocation) + "\"\n";
      if (*p.displayIcon) {
        reg += "\"DisplayIcon\"=\"" + reg_text(p.displayIcon) + "\"\n";
        if (p.idleDays) usage[stem_of(p.displayIcon)] = now - *p.idleDays * kDay - 1000;
      }
      if (*p.uninstallString) reg += "\"UninstallString\"=\"" + reg_text(p.uninstallString) + "\"\n";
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

}  // namespace
}  // namespace velundra
