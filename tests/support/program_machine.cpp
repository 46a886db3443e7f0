/*
 * Fills a TempMachine with a scripted set of installed programs, each FixtureProgram giving
 * registry values, install files, data files, optional user files and optional autostart entries.
 * The constructor maps C: and D: to folders under the machine, writes every standard program's
 * files and files that no program lists, then renders programs.reg. add_households, add and
 * uninstall change programs_ or uninstalled_ and render programs.reg again from the whole list, so
 * the file always matches it. files() and gone_since() take snapshots of the drives' regular files
 * by Windows path, so a test can see what a command removed or changed. The process and
 * environment settings add_households puts in the config reach machine.json only if made before
 * TempMachine::install().
 */
#include "support/program_machine.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/text.hpp"
#include "base/winpath.hpp"

namespace velundra::test {
namespace fs = std::filesystem;
namespace {

using Hive = FixtureProgram::Hive;

// Short references to the fixture's folder constants, so the tables below stay readable.
const std::string& L = kFixLocal;
const std::string& R = kFixRoaming;
const std::string& LL = kFixLocalLow;
const std::string& PD = kFixProgramData;
const std::string& DOCS = kFixDocuments;
const std::string& PF = kFixProgramFiles;
const std::string& X86 = kFixProgramFilesX86;

// Backslash and quote get a backslash before them for a quoted .reg value: C:\Tools becomes
// C:\\Tools.
std::string reg_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// Machine32 goes to the WOW6432Node view, where 64-bit Windows keeps 32-bit programs' keys. User
// breaks out of the switch and shares the final return. The trailing backslash lets the caller
// append the key directly.
std::string uninstall_root(Hive hive) {
  switch (hive) {
    case Hive::Machine64:
      return "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    case Hive::Machine32:
      return "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    case Hive::User:
      break;
  }
  return "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
}

// The contents of a file: its own path, so that a file moved or mixed up shows.
std::string contents_of(const std::string& path) { return "contents of " + path; }

}  // namespace

// Every path below is built from the folder aliases or written out on C: or D:, so the files land
// on the two drives the constructor maps.
std::vector<FixtureProgram> ProgramMachine::standard_programs() {
  // A shared vendor folder under X86, so several entries' install folders lie side by side in one
  // parent.
  const std::string tencent = X86 + "\\Tencent";
  const std::string thunder = X86 + "\\Thunder Network";
  // A version-numbered folder under L, so every path of this entry carries the version.
  const std::string wps = L + "\\Kingsoft\\WPS Office\\12.1.0.16250";
  const std::string sogou = X86 + "\\SogouInput";
  // A DLL path that the driver entries use with ",0" appended and inside RunDll32 uninstall
  // commands; their install location is empty, so their folder appears only in such strings.
  const std::string nvi2 = PF + "\\NVIDIA Corporation\\Installer2\\InstallerCore\\NVI2.DLL";
  // Spelled all in lower case here, while one of the entry's data folders spells the same word
  // with a capital.
  const std::string kav = X86 + "\\kingsoft\\kingsoft antivirus";
  // The app's folder lies in the same vendor folder under PF as the driver entries' container
  // file.
  const std::string nvapp = PF + "\\NVIDIA Corporation\\NVIDIA App";
  // An uninstaller in a launcher's data folder under PD; the game entry installed on D: lists it
  // among its install files and uses it in its uninstall string.
  const std::string nova = PD + "\\Starlight Launcher\\Uninstallers\\NovaRally\\uninstall.exe";
  // A per-user install under L rather than under a Program Files folder.
  const std::string vscode = L + "\\Programs\\Microsoft VS Code";
  // Empty strings leave their registry value out, because write_registry skips empty values, and
  // empty lists write no files, so some entries exist only in programs.reg. The entries named
  // after made-up words give only an install location, spelling the user's profile with device
  // prefixes, forward slashes, doubled slashes, trailing dots and "..", or naming another
  // account's or a system folder. program() returns the first entry whose name matches.
  return {
      {"WeChat", "微信", "腾讯科技(深圳)有限公司", tencent + "\\WeChat", tencent + "\\WeChat\\WeChat.exe",
       "\"" + tencent + "\\WeChat\\Uninstall.exe\"", Hive::Machine32,
       {tencent + "\\WeChat\\WeChat.exe", tencent + "\\WeChat\\WeChatWin.dll", tencent + "\\WeChat\\Uninstall.exe"},
       {R + "\\Tencent\\WeChat\\All Users\\config.data", L + "\\Tencent\\WeChat\\XPlugin\\plugin.dat",
        DOCS + "\\WeChat Files\\wxid_demo\\Msg\\MSG0.db"}},
      {"WXWork", "企业微信", "腾讯科技(深圳)有限公司", X86 + "\\WXWork", X86 + "\\WXWork\\WXWork.exe",
       "\"" + X86 + "\\WXWork\\Uninstall.exe\"", Hive::Machine32,
       {X86 + "\\WXWork\\WXWork.exe", X86 + "\\WXWork\\Uninstall.exe"},
       {R + "\\Tencent\\WXWork\\Data\\wxwork.db", DOCS + "\\WXWork\\1688850000000000\\Cache\\avatar.dat"}},
      {"QQ", "腾讯QQ", "Tencent", tencent + "\\QQ", tencent + "\\QQ\\Bin\\QQ.exe",
       "\"" + tencent + "\\QQ\\Uninstall.exe\"", Hive::Machine32,
       {tencent + "\\QQ\\Bin\\QQ.exe", tencent + "\\QQ\\Uninstall.exe"},
       {R + "\\Tencent\\QQ\\Misc\\qq.db", L + "\\Tencent\\QQ\\Logs\\qq.log", DOCS + "\\Tencent Files\\123456\\Msg3.0.db"}},
      {"TencentVideo", "Tencent Video", "Tencent", tencent + "\\QQLive", tencent + "\\QQLive\\QQLive.exe",
       "\"" + tencent + "\\QQLive\\uninst.exe\"", Hive::Machine32,
       {tencent + "\\QQLive\\QQLive.exe", tencent + "\\QQLive\\uninst.exe"},
       {R + "\\Tencent\\QQLive\\user.dat", L + "\\Tencent\\QQLive\\cache\\video.dat"}},
      {"QQMusic", "QQ音乐", "Tencent", tencent + "\\QQMusic", tencent + "\\QQMusic\\QQMusic.exe",
       "\"" + tencent + "\\QQMusic\\QQMusicUninst.exe\"", Hive::Machine32,
       {tencent + "\\QQMusic\\QQMusic.exe", tencent + "\\QQMusic\\QQMusicUninst.exe"},
       {R + "\\Tencent\\QQMusic\\QQMusicCache\\song.cache"}},
      {"Thunder", "迅雷", "深圳市迅雷网络技术有限公司", thunder + "\\Thunder", thunder + "\\Thunder\\Program\\Thunder.exe",
       "\"" + thunder + "\\Thunder\\uninst.exe\"", Hive::Machine32,
       {thunder + "\\Thunder\\Program\\Thunder.exe", thunder + "\\Thunder\\uninst.exe"},
       {PD + "\\Thunder Network\\Downloads\\movie.mkv.xltd", L + "\\Thunder Network\\Thunder\\cache.dat",
        R + "\\Thunder Network\\Thunder\\Profiles\\config.dat"}},
      {"Xmp", "Thunder Network Player", "Shenzhen Thunder Networking Technologies Ltd.", thunder + "\\Xmp",
       thunder + "\\Xmp\\Program\\XMP.exe", "\"" + thunder + "\\Xmp\\uninst.exe\"", Hive::Machine32,
       {thunder + "\\Xmp\\Program\\XMP.exe", thunder + "\\Xmp\\uninst.exe"},
       {R + "\\Thunder Network\\Xmp\\xmp.cfg", L + "\\Thunder Network\\Xmp\\thumbs\\t1.jpg"}},
      {"{B2FE1952-0186-46C3-BAEC-A80AA35AC5B8}_Display.Driver", "NVIDIA Graphics Driver 560.94", "NVIDIA Corporation",
       "", nvi2 + ",0", "\"C:\\Windows\\SysWOW64\\RunDll32.EXE\" \"" + nvi2 + "\",UninstallPackage Display.Driver",
       Hive::Machine64, {PF + "\\NVIDIA Corporation\\Display.NvContainer\\NVDisplay.Container.exe"},
       {L + "\\NVIDIA\\DXCache\\shader.bin", L + "\\NVIDIA\\GLCache\\gl.bin",
        PD + "\\NVIDIA Corporation\\Drs\\nvdrsdb0.bin"}},
      {"{B2FE1952-0186-46C3-BAEC-A80AA35AC5B8}_HDAudio.Driver", "NVIDIA HD Audio Driver 1.4.0.1", "NVIDIA Corporation",
       "", nvi2 + ",0", "\"C:\\Windows\\SysWOW64\\RunDll32.EXE\" \"" + nvi2 + "\",UninstallPackage HDAudio.Driver",
       Hive::Machine64, {}, {}},
      {"ZoomIt", "ZoomIt", "Sysinternals - www.sysinternals.com", "", "C:\\Tools\\ZoomIt\\ZoomIt64.exe",
       "C:\\Tools\\ZoomIt\\uninstall.exe /S", Hive::User,
       {"C:\\Tools\\ZoomIt\\ZoomIt64.exe", "C:\\Tools\\ZoomIt\\uninstall.exe"}, {}},
      {"Kingsoft Office", "WPS Office", "Kingsoft Corp.", "", wps + "\\office6\\wps.exe,0",
       wps + "\\utility\\uninst.exe -wpsuninstall", Hive::User,
       {wps + "\\office6\\wps.exe", wps + "\\utility\\uninst.exe"},
       {R + "\\Kingsoft\\office6\\wps.cfg", R + "\\Kingsoft\\office6\\templates\\normal.wpt",
       R + "\\Kingsoft\\office6\\office6.cfg", R + "\\Kingsoft\\office6\\templates\\我的模板.dotx",
       R + "\\Kingsoft\\office6\\backup\\季度报告_自动备份.docx", PD + "\\kingsoft\\office6\\license2.dat"}},
      {"WPSPhoto", "WPS 图片", "Kingsoft Corp.", L + "\\Kingsoft\\WPS Photo", L + "\\Kingsoft\\WPS Photo\\wpsphoto.exe",
       "", Hive::User, {L + "\\Kingsoft\\WPS Photo\\wpsphoto.exe"}, {R + "\\Kingsoft\\WPS Photo\\photo.cfg"}},
      {"SogouPinyin", "搜狗输入法 15.1正式版", "Sogou.com", sogou, sogou + "\\15.1.0.1570\\SGTool.exe",
       sogou + "\\15.1.0.1570\\Uninstall.exe", Hive::Machine32,
       {sogou + "\\15.1.0.1570\\SGTool.exe", sogou + "\\15.1.0.1570\\Uninstall.exe"},
       {R + "\\SogouPY\\PhraseEdit.txt", R + "\\SogouPY.users\\00000001\\user.dict", L + "\\SogouInput\\Cache\\cell.bin"}},
      {"Starfall Tactics_is1", "Starfall Tactics", "Northwind Games", "", "C:\\Games\\GameA\\StarfallTactics.exe",
       "\"C:\\Games\\GameA\\unins000.exe\"", Hive::Machine64,
       {"C:\\Games\\GameA\\StarfallTactics.exe", "C:\\Games\\GameA\\UnityPlayer.dll", "C:\\Games\\GameA\\unins000.exe"},
       {LL + "\\Northwind Games\\Starfall Tactics\\save.dat"}},
      {"Ember Trail_is1", "Ember Trail", "Lumen Forge", "", "D:\\Games\\GameC\\EmberTrail.exe", "", Hive::Machine64,
       {"D:\\Games\\GameC\\EmberTrail.exe", "D:\\Games\\GameC\\UnityPlayer.dll"},
       {LL + "\\Lumen Forge\\Ember Trail\\save.dat"}},
      {"Packages", "Packages", "", "C:\\Tools\\Packages", "C:\\Tools\\Packages\\packages.exe", "", Hive::User,
       {"C:\\Tools\\Packages\\packages.exe"}, {}},
      // The maker's word "kingsoft" is a word of its install folder's name and WPS's publisher.
      {"Kingsoft Internet Security", "金山毒霸", "Kingsoft", kav, kav + "\\kxetray.exe", "\"" + kav + "\\uninst.exe\"",
       Hive::Machine32, {kav + "\\kxetray.exe", kav + "\\uninst.exe"},
       {PD + "\\kingsoft\\kingsoft antivirus\\kcfg\\settings.ini", R + "\\Kingsoft\\antivirus\\log\\scan.log"}},
      // A maker's app installed in a folder that names the maker, beside the maker's driver.
      {"{B2FE1952-0186-46C3-BAEC-A80AA35AC5B8}_NvApp", "NVIDIA App", "NVIDIA Corporation", nvapp,
       nvapp + "\\CEF\\NVIDIA App.exe", "\"C:\\Windows\\SysWOW64\\RunDll32.EXE\" \"" + nvi2 + "\",UninstallPackage NvApp",
       Hive::Machine64, {nvapp + "\\CEF\\NVIDIA App.exe"},
       {PD + "\\NVIDIA Corporation\\NVIDIA App\\Logs\\app.log", L + "\\NVIDIA Corporation\\NVIDIA App\\cache.db"}},
      // A launcher whose data folder holds the uninstaller of a game it installed.
      {"Starlight Launcher", "Starlight Launcher", "Lumina Interactive Entertainment", PF + "\\Starlight Launcher",
       PF + "\\Starlight Launcher\\StarlightLauncher.exe", "\"" + PF + "\\Starlight Launcher\\uninstall.exe\"",
       Hive::Machine64, {PF + "\\Starlight Launcher\\StarlightLauncher.exe", PF + "\\Starlight Launcher\\uninstall.exe"},
       {PD + "\\Starlight Launcher\\Logs\\launcher.log", L + "\\Starlight Launcher\\webcache\\page.dat"}},
      {"Nova Rally", "Nova Rally", "Bright Arc Studio", "D:\\Games\\Nova Rally", "D:\\Games\\Nova Rally\\NovaRally.exe",
       "\"" + nova + "\" /game", Hive::Machine64, {"D:\\Games\\Nova Rally\\NovaRally.exe", nova},
       {LL + "\\Bright Arc Studio\\Nova Rally\\save.dat"}},
      // A launcher whose data folders hold what a game of its maker has Windows start: the
      // game's service and its overlay's Run value.
      {"Corvid Arcade", "Corvid Arcade", "Corvid Games", PF + "\\Corvid Arcade", PF + "\\Corvid Arcade\\CorvidArcade.exe",
       "\"" + PF + "\\Corvid Arcade\\uninstall.exe\"", Hive::Machine64,
       {PF + "\\Corvid Arcade\\CorvidArcade.exe", PF + "\\Corvid Arcade\\uninstall.exe"},
       {R + "\\Corvid Arcade\\settings.json", L + "\\Corvid Arcade\\library.db", LL + "\\Corvid Arcade\\shaders.bin"}},
      {"Halberd Tactics", "Halberd Tactics", "Corvid Games", "D:\\Games\\Halberd Tactics",
       "D:\\Games\\Halberd Tactics\\Halberd.exe", "\"D:\\Games\\Halberd Tactics\\unins000.exe\"", Hive::Machine64,
       {"D:\\Games\\Halberd Tactics\\Halberd.exe", "D:\\Games\\Halberd Tactics\\unins000.exe"},
       {R + "\\Corvid Arcade\\Runtime\\halberdshield.exe", L + "\\Corvid Arcade\\Overlay\\hoverlay.exe"},
       {{FixtureStart::Kind::Service, "HalberdShield", "Halberd Tactics Shield",
         "\"" + R + "\\Corvid Arcade\\Runtime\\halberdshield.exe\" -service"},
        {FixtureStart::Kind::Run, "Halberd Overlay", "", L + "\\Corvid Arcade\\Overlay\\hoverlay.exe /tray"}}},
      // A program whose name is a common word only, with an uninstaller.
      {"Temp", "Temp", "", "", "", "\"" + PF + "\\TempTools\\unins000.exe\"", Hive::User,
       {PF + "\\TempTools\\unins000.exe"}, {}},
      // An editor whose executable is "Code", and browsers whose profiles hold a "Code Cache".
      {"{771FD6B0-FA20-440A-A002-3B3BAC16DC50}_is1", "Microsoft Visual Studio Code", "Microsoft Corporation", vscode,
       vscode + "\\Code.exe", "\"" + vscode + "\\unins000.exe\"", Hive::User,
       {vscode + "\\Code.exe", vscode + "\\unins000.exe"},
       {R + "\\Code\\User\\settings.json", R + "\\Code\\Code Cache\\js\\index"}},
      {"Google Chrome", "Google Chrome", "Google LLC", PF + "\\Google\\Chrome\\Application",
       PF + "\\Google\\Chrome\\Application\\chrome.exe", "", Hive::Machine64,
       {PF + "\\Google\\Chrome\\Application\\chrome.exe"},
       {L + "\\Google\\Chrome\\User Data\\Default\\Code Cache\\js\\index"}},
      {"Microsoft Edge", "Microsoft Edge", "Microsoft Corporation", X86 + "\\Microsoft\\Edge\\Application",
       X86 + "\\Microsoft\\Edge\\Application\\msedge.exe", "", Hive::Machine32,
       {X86 + "\\Microsoft\\Edge\\Application\\msedge.exe"},
       {L + "\\Microsoft\\Edge\\User Data\\Default\\Code Cache\\js\\index"}},
      {"360ChromeX", "360极速浏览器X", "360安全中心", L + "\\360ChromeX\\Chrome\\Application",
       L + "\\360ChromeX\\Chrome\\Application\\360ChromeX.exe", "", Hive::User,
       {L + "\\360ChromeX\\Chrome\\Application\\360ChromeX.exe"},
       {L + "\\360ChromeX\\Chrome\\User Data\\Default\\Code Cache\\js\\index",
        L + "\\360ChromeX\\Chrome\\User Data\\Default\\Cache\\data_0"}},
      // Install locations that are the user's own folders, in every spelling, another
      // account's, the system's, and vendors' folders at the top of a data root.
      {"Atlasoft", "Atlasoft", "", "\\\\.\\C:\\Users\\demo", "", "", Hive::User, {}, {}},
      {"Birchly", "Birchly", "", "\\\\?\\C:\\Users\\demo\\", "", "", Hive::User, {}, {}},
      {"Cedarix", "Cedarix", "", "\\??\\C:\\Users\\demo", "", "", Hive::User, {}, {}},
      {"Dunefold", "Dunefold", "", "C:/Users//demo/", "", "", Hive::User, {}, {}},
      {"Elmora", "Elmora", "", "C:\\Users\\demo. .", "", "", Hive::User, {}, {}},
      {"Fjordly", "Fjordly", "", "C:\\Users\\other\\..\\demo\\.", "", "", Hive::User, {}, {}},
      {"Grovelle", "Grovelle", "", DOCS, "", "", Hive::User, {}, {}},
      {"Heronix", "Heronix", "", "C:\\Users\\demo\\Desktop", "", "", Hive::User, {}, {}},
      {"Irisoft", "Irisoft", "", "C:\\Users\\demo\\Pictures", "", "", Hive::User, {}, {}},
      {"Junicast", "Junicast", "", "C:\\Users\\demo\\Videos", "", "", Hive::User, {}, {}},
      {"Kestrelo", "Kestrelo", "", "C:\\Users\\demo\\Music", "", "", Hive::User, {}, {}},
      {"Lindenix", "Lindenix", "", "C:\\Users\\demo\\Downloads", "", "", Hive::User, {}, {}},
      {"Maplory", "Maplory", "", "C:\\Users\\demo\\OneDrive", "", "", Hive::User, {}, {}},
      {"Nimbora", "Nimbora", "", "C:\\Users\\other\\Documents", "", "", Hive::Machine64, {}, {}},
      {"Onyxia", "Onyxia", "", "C:\\Recovery", "", "", Hive::Machine64, {}, {}},
      {"Google Earth Pro", "Google Earth Pro", "Google LLC", L + "\\Google", "", "", Hive::User, {},
       {L + "\\Google\\GoogleEarth\\dbCache.dat"}},
      {"TencentMeeting", "腾讯会议", "Tencent", R + "\\Tencent", "", "", Hive::User, {},
       {R + "\\Tencent\\WeMeet\\Global\\config.db"}},
      {"QQBrowser", "QQ浏览器", "Tencent", X86 + "\\Tencent\\QQBrowser", X86 + "\\Tencent\\QQBrowser\\QQBrowser.exe", "",
       Hive::Machine32, {X86 + "\\Tencent\\QQBrowser\\QQBrowser.exe"},
       {L + "\\Tencent\\QQBrowser\\User Data\\Default\\Code Cache\\js\\index"}},
  };
}

// Entries here often carry one more list after `none`, holding files the comments call the user's
// own (drafts, saves, records, bookmarks). The empty `none` fills the place of the start entries
// so that list can be given.
std::vector<FixtureProgram> ProgramMachine::household_programs() {
  // The install folder Apps and the User Data folder with the drafts both lie inside this one
  // folder.
  const std::string jy = L + "\\JianyingPro";
  // A dot-named folder under R; the javaw.exe inside it is also the process household_life lists.
  const std::string mc = R + "\\.minecraft";
  // On D:, outside every Program Files alias; its uninstall string runs another program's
  // executable with a URL argument.
  const std::string steam = "D:\\SteamLibrary\\steamapps\\common\\Stardew Valley";
  const std::string blender = PF + "\\Blender Foundation\\Blender 4.1";
  // ps and pr share one parent folder under PF.
  const std::string ps = PF + "\\Adobe\\Adobe Photoshop 2024";
  const std::string pr = PF + "\\Adobe\\Adobe Premiere Pro 2024";
  // A per-user install under L; household_life lists another account's copy of the same
  // executable.
  const std::string zyb = L + "\\Programs\\zuoyebang";
  // The uninstaller's folder; the entry that uses it gives no install location, and its only
  // install file lies in this folder.
  const std::string canon = X86 + "\\Canon\\PrnUninstall\\Canon G3800 series";
  // An empty start list, used to fill that place in entries that carry user files.
  const std::vector<FixtureStart> none;
  return {
      // The uninstaller removes only its program folder, inside the folder of the user's drafts.
      {"JianyingPro", "剪映专业版", "深圳市脸萌科技有限公司", jy + "\\Apps", jy + "\\Apps\\JianyingPro.exe",
       "\"" + jy + "\\Apps\\uninst.exe\"", Hive::User,
       {jy + "\\Apps\\JianyingPro.exe", jy + "\\Apps\\uninst.exe"},
       {jy + "\\User Data\\Cache\\effect\\e1.bin", jy + "\\User Data\\Log\\run.log"}, none,
       {jy + "\\User Data\\Projects\\com.lveditor.draft\\旅行vlog\\draft_content.json",
        jy + "\\User Data\\Projects\\com.lveditor.draft\\旅行vlog\\materials\\clip1.mp4",
        jy + "\\User Data\\Projects\\com.lveditor.draft\\生日\\draft_content.json"}},
      // Its Java runs from the game folder while the child plays.
      {"Minecraft Launcher", "Minecraft Launcher", "Mojang", X86 + "\\Minecraft Launcher",
       X86 + "\\Minecraft Launcher\\MinecraftLauncher.exe", "MsiExec.exe /X{A1B2C3D4-0000-4000-8000-000000000001}",
       Hive::Machine32, {X86 + "\\Minecraft Launcher\\MinecraftLauncher.exe"},
       {mc + "\\runtime\\java-runtime-gamma\\bin\\javaw.exe", mc + "\\logs\\latest.log"}, none,
       {mc + "\\saves\\新世界\\level.dat", mc + "\\saves\\新世界\\region\\r.0.0.mca",
        mc + "\\screenshots\\2024-05-01_10.00.00.png"}},
      // The Chinese edition, whose maker's word stands beside Minecraft's in its data folder.
      {"MCLauncher", "我的世界", "NetEase", "D:\\MCLauncher", "D:\\MCLauncher\\MCLauncher.exe",
       "\"D:\\MCLauncher\\uninstall.exe\"", Hive::User,
       {"D:\\MCLauncher\\MCLauncher.exe", "D:\\MCLauncher\\uninstall.exe"},
       {R + "\\MinecraftPE_Netease\\logs\\game.log"}, none,
       {R + "\\MinecraftPE_Netease\\minecraftWorlds\\我的岛\\level.dat"}},
      {"Steam App 413150", "Stardew Valley", "ConcernedApe", steam, steam + "\\Stardew Valley.exe",
       "\"C:\\Program Files (x86)\\Steam\\steam.exe\" steam://uninstall/413150", Hive::Machine64,
       {steam + "\\Stardew Valley.exe"}, {R + "\\StardewValley\\ErrorLogs\\SMAPI-latest.log"}, none,
       {R + "\\StardewValley\\Saves\\Farm_1234\\Farm_1234", R + "\\StardewValley\\Saves\\Farm_1234\\SaveGameInfo"}},
      {"Blender", "blender", "Blender Foundation", blender, blender + "\\blender.exe", "\"" + blender + "\\uninstall.exe\"",
       Hive::Machine64, {blender + "\\blender.exe", blender + "\\uninstall.exe"},
       {R + "\\Blender Foundation\\Blender\\4.1\\cache\\thumbs.tmp"}, none,
       {R + "\\Blender Foundation\\Blender\\4.1\\config\\startup.blend",
        R + "\\Blender Foundation\\Blender\\4.1\\scripts\\addons\\my_rig_tool\\__init__.py"}},
      // The font it installed is registered for the account: every program uses it.
      {"FontBox", "FontBox 字体管家", "FontBox Studio", X86 + "\\FontBox", X86 + "\\FontBox\\FontBox.exe",
       "\"" + X86 + "\\FontBox\\uninst.exe\"", Hive::Machine32, {X86 + "\\FontBox\\FontBox.exe", X86 + "\\FontBox\\uninst.exe"},
       {R + "\\FontBox\\fonts\\HanYiKaiTi.ttf", R + "\\FontBox\\cache\\list.tmp"}},
      // Another account has its own copy in its profile, and uses the shared courseware.
      {"zuoyebang", "作业帮直播课", "北京作业帮科技有限公司", zyb, zyb + "\\作业帮直播课.exe", "\"" + zyb + "\\uninst.exe\"",
       Hive::User, {zyb + "\\作业帮直播课.exe", zyb + "\\uninst.exe"},
       {PD + "\\zuoyebang\\courseware\\lesson1.pak", PD + "\\zuoyebang\\updater\\update.exe",
        L + "\\zuoyebang\\logs\\live.log"}},
      // A shop's cashier: the day's sales and the members' balances in ProgramData.
      {"KassaPOS", "Kassa 收银系统", "Kassa Retail", "D:\\KassaPOS", "D:\\KassaPOS\\KassaPOS.exe",
       "\"D:\\KassaPOS\\unins000.exe\"", Hive::Machine32, {"D:\\KassaPOS\\KassaPOS.exe", "D:\\KassaPOS\\unins000.exe"},
       {PD + "\\KassaPOS\\log\\pos.log"}, none,
       {PD + "\\KassaPOS\\data\\sales.db", PD + "\\KassaPOS\\data\\members.db",
        PD + "\\KassaPOS\\data\\backup\\sales_20240501.bak"}},
      // Browsers that came bundled: each keeps the user's bookmarks in its own folder.
      {"SunnyBrowser", "Sunny Browser", "Sunny Soft", X86 + "\\SunnyBrowser", X86 + "\\SunnyBrowser\\sunny.exe",
       "\"" + X86 + "\\SunnyBrowser\\uninst.exe\"", Hive::Machine32,
       {X86 + "\\SunnyBrowser\\sunny.exe", X86 + "\\SunnyBrowser\\uninst.exe"},
       {R + "\\SunnyBrowser\\User Data\\Default\\Cache\\data_1"}, none,
       {R + "\\SunnyBrowser\\User Data\\Default\\Bookmarks", R + "\\SunnyBrowser\\User Data\\Favorite1.dat"}},
      {"KiteBrowser", "Kite 浏览器", "Kite Net", X86 + "\\KiteBrowser", X86 + "\\KiteBrowser\\kite.exe",
       "\"" + X86 + "\\KiteBrowser\\uninst.exe\"", Hive::Machine32,
       {X86 + "\\KiteBrowser\\kite.exe", X86 + "\\KiteBrowser\\uninst.exe"},
       {R + "\\KiteBrowser\\User Data\\Default\\Code Cache\\js\\index"}, none,
       {R + "\\KiteBrowser\\User Data\\Default\\Bookmarks"}},
      // Installed on D:, with the user's songs in its per-user folder.
      {"QMKG", "全民K歌", "Tencent", "D:\\Tencent\\QMKG", "D:\\Tencent\\QMKG\\QMKG.exe",
       "\"D:\\Tencent\\QMKG\\uninst.exe\"", Hive::Machine32, {"D:\\Tencent\\QMKG\\QMKG.exe", "D:\\Tencent\\QMKG\\uninst.exe"},
       {R + "\\QMKG\\cache\\c.tmp"}, none, {R + "\\QMKG\\Record\\我的歌.m4a"}},
      // The SDK that ANDROID_HOME names, only programs inside.
      {"Android Studio", "Android Studio", "Google LLC", PF + "\\Android\\Android Studio",
       PF + "\\Android\\Android Studio\\bin\\studio64.exe", "\"" + PF + "\\Android\\Android Studio\\uninstall.exe\"",
       Hive::Machine64, {PF + "\\Android\\Android Studio\\bin\\studio64.exe", PF + "\\Android\\Android Studio\\uninstall.exe"},
       {L + "\\Android\\Sdk\\platform-tools\\adb.exe", L + "\\Android\\Sdk\\emulator\\emulator.exe"}},
      // Adobe's apps share the Adobe folders; the unsaved work of one is kept for recovery.
      {"PHSP_25_0", "Adobe Photoshop 2024", "Adobe Inc.", ps, ps + "\\Photoshop.exe", "\"" + ps + "\\Uninstall.exe\"",
       Hive::Machine64, {ps + "\\Photoshop.exe", ps + "\\Uninstall.exe"},
       {R + "\\Adobe\\Adobe Photoshop 2024\\Logs\\ps.log", L + "\\Adobe\\CameraRaw\\Cache\\cr.dat"}, none,
       {R + "\\Adobe\\Adobe Photoshop 2024\\AutoRecover\\未命名-1.psb",
        R + "\\Adobe\\Creative Cloud Libraries\\LIBS\\librarylookupfile"}},
      {"PPRO_24_0", "Adobe Premiere Pro 2024", "Adobe Inc.", pr, pr + "\\Adobe Premiere Pro.exe",
       "\"" + pr + "\\Uninstall.exe\"", Hive::Machine64, {pr + "\\Adobe Premiere Pro.exe", pr + "\\Uninstall.exe"},
       {R + "\\Adobe\\Premiere Pro\\24.0\\Logs\\pr.log"}, none,
       {R + "\\Adobe\\Premiere Pro\\24.0\\Profile-demo\\Adobe Premiere Pro Prefs"}},
      // A codec of common words only.
      {"Blackmagic RAW", "Blackmagic RAW Common Components", "Blackmagic Design", PF + "\\Blackmagic Design\\Blackmagic RAW",
       "", "MsiExec.exe /X{B1B2C3D4-0000-4000-8000-000000000002}", Hive::Machine64,
       {PF + "\\Blackmagic Design\\Blackmagic RAW\\BlackmagicRawAPI.dll"}, {}},
      // A printer driver whose uninstaller's folder repeats its maker's word.
      {"{Canon-G3800}", "Canon G3800 series MP Drivers", "Canon Inc.", "", "", "\"" + canon + "\\UNINST.EXE\" -PRINTER",
       Hive::Machine32, {canon + "\\UNINST.EXE"}, {PD + "\\Canon\\IJPrinter\\CNMWindows\\G3800\\status.dat"}},
      {"Canon IJ Scan Utility", "Canon IJ Scan Utility", "Canon Inc.", X86 + "\\Canon\\IJ Scan Utility",
       X86 + "\\Canon\\IJ Scan Utility\\SCANUTILITY.exe", "\"" + X86 + "\\Canon\\IJ Scan Utility\\uninst.exe\"",
       Hive::Machine32, {X86 + "\\Canon\\IJ Scan Utility\\SCANUTILITY.exe", X86 + "\\Canon\\IJ Scan Utility\\uninst.exe"},
       {PD + "\\Canon\\IJScan\\settings.tmp"}},
  };
}

// Four groups, matched by add_households' use: running processes, environment variables, the
// account's fonts, and other accounts' files. Each of the first three names a path that a
// household program also writes or holds, such as the javaw.exe under R's .minecraft folder.
FixtureLife ProgramMachine::household_life() {
  return {
      {{"javaw.exe", R + "\\.minecraft\\runtime\\java-runtime-gamma\\bin\\javaw.exe"}},
      {{"ANDROID_HOME", L + "\\Android\\Sdk"}},
      {{"HanYiKaiTi (TrueType)", R + "\\FontBox\\fonts\\HanYiKaiTi.ttf"}},
      {"C:\\Users\\lily\\AppData\\Local\\Programs\\zuoyebang\\作业帮直播课.exe",
       "C:\\Users\\lily\\Documents\\作文.docx", "C:\\Users\\tom\\Desktop\\note.txt"},
  };
}

// Processes already in the config are kept and the new ones appended. Fonts go to their own
// fonts.reg, which write_registry never rewrites. Other accounts' files are written as unlisted,
// so owner_of_file gives "" for them. Calling this twice appends the processes and programs again.
void ProgramMachine::add_households() {
  const FixtureLife life = household_life();
  // A copy is taken, extended and moved back, because the config may have no processes array yet.
  json processes = m_.config().contains("processes") ? m_.config()["processes"] : json::array();
  for (const auto& [name, path] : life.processes) processes.push_back(json{{"name", name}, {"path", path}});
  m_.config()["processes"] = std::move(processes);
  for (const auto& [name, value] : life.environment) m_.set_env(name, value);
  // The version line must open a .reg file, followed by a blank line.
  std::string fonts = "Windows Registry Editor Version 5.00\n\n"
                      "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts]\n";
  // One line per font, name and file escaped: a file C:\a.ttf is written "C:\\a.ttf".
  for (const auto& [name, file] : life.userFonts) fonts += "\"" + reg_escape(name) + "\"=\"" + reg_escape(file) + "\"\n";
  // The final blank line closes the key's block.
  m_.write_reg("fonts.reg", fonts + "\n");
  for (const std::string& f : life.otherAccountFiles) add_unlisted(f);
  for (const FixtureProgram& p : household_programs()) {
    programs_.push_back(p);
    write_files(p);
  }
  write_registry();
}

// Files that no program's lists contain. Some sit in folders whose names match an account or a
// fixture program's name ("demo", "Temp", "Packages"), and one is a copy of the shared engine file
// outside any install folder.
std::vector<std::string> ProgramMachine::unlisted_files() {
  return {
      L + "\\com.adobe.dunamis\\state.json",
      L + "\\www.bing.com\\cache.bin",
      R + "\\com.example.notes\\notes.db",
      PD + "\\Packages\\Microsoft.DesktopAppInstaller\\state.dat",
      L + "\\Packages\\Microsoft.WindowsTerminal_8wekyb3d8bbwe\\Settings\\settings.json",
      // Two Unity games share their engine's file; a copy outside any program's folder.
      "D:\\Games\\GameCopy\\UnityPlayer.dll",
      // The user's own: a folder named as the account is, and folders of common words.
      R + "\\demo\\mine.db",
      R + "\\Temp\\session.tmp",
      PD + "\\Temp\\setup.log",
      DOCS + "\\年度计划.docx",
      "C:\\Users\\demo\\OneDrive\\文档\\季度预算.xlsx",
      "C:\\Users\\other\\Documents\\私人日记.docx",
  };
}

// standard_user comes first so the profile variables exist. The D folder must be made here because
// TempMachine only makes drives/C. programs.reg is rendered once, after all files are written.
ProgramMachine::ProgramMachine(TempMachine& machine) : m_(machine) {
  m_.standard_user();
  m_.config()["drives"] = json{{"C", "drives/C"}, {"D", "drives/D"}};
  fs::create_directories(m_.root() + "/drives/D");
  for (const FixtureProgram& p : standard_programs()) {
    programs_.push_back(p);
    write_files(p);
  }
  for (const std::string& f : unlisted_files()) add_unlisted(f);
  write_registry();
}

// Each file's bytes are its own path, e.g. "contents of D:\Games\GameC\EmberTrail.exe", so no two
// differ. Every UnityPlayer.dll gets the same fixed text, making the copies byte-identical.
void ProgramMachine::write_files(const FixtureProgram& p) {
  // Every Unity game carries the same engine file.
  for (const std::string& f : p.installFiles) {
    m_.write(f, winpath::file_name(f) == "UnityPlayer.dll" ? std::string("UnityPlayer 2021.3.16f1") : contents_of(f));
  }
  for (const std::string& f : p.dataFiles) m_.write(f, contents_of(f));
  for (const std::string& f : p.usersFiles) m_.write(f, contents_of(f));
}

// The whole programs.reg is rendered again, not appended to.
void ProgramMachine::add(const FixtureProgram& program) {
  programs_.push_back(program);
  write_files(program);
  write_registry();
}

// Empty `bytes` counts as none: the file gets the same default as a program's file, by its name.
void ProgramMachine::add_unlisted(const std::string& path, const std::string& bytes) {
  m_.write(path, bytes.empty() ? (winpath::file_name(path) == "UnityPlayer.dll" ? std::string("UnityPlayer 2021.3.16f1")
                                                                                 : contents_of(path))
                               : bytes);
}

// The text is rebuilt from programs_ on every call and replaces programs.reg, so an uninstalled
// program's key disappears. The key goes into brackets unescaped; values go through reg_escape.
void ProgramMachine::write_registry() {
  std::string text = "Windows Registry Editor Version 5.00\n\n";
  // The account's OneDrive, as its sync client records it.
  text += "[HKEY_CURRENT_USER\\Software\\Microsoft\\OneDrive\\Accounts\\Personal]\n";
  // Already escaped by hand: in the .reg file this reads "C:\\Users\\demo\\OneDrive".
  text += "\"UserFolder\"=\"C:\\\\Users\\\\demo\\\\OneDrive\"\n\n";
  for (const FixtureProgram& p : programs_) {
    if (uninstalled_.contains(p.name)) continue;
    text += "[" + uninstall_root(p.hive) + p.key + "]\n";
    text += "\"DisplayName\"=\"" + reg_escape(p.name) + "\"\n";
    // Empty values are left out rather than written as "".
    const auto value = [&](const char* name, const std::string& v) {
      if (!v.empty()) text += "\"" + std::string(name) + "\"=\"" + reg_escape(v) + "\"\n";
    };
    value("Publisher", p.publisher);
    value("InstallLocation", p.installLocation);
    value("DisplayIcon", p.displayIcon);
    value("UninstallString", p.uninstallString);
    text += "\n";
    // Each start writes its own block: a Run value under the account's Run key, or a service key
    // with DisplayName and ImagePath, where quotes in the command are escaped as \".
    for (const FixtureStart& start : p.starts) {
      if (start.kind == FixtureStart::Kind::Run) {
        text += "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\n";
        text += "\"" + reg_escape(start.key) + "\"=\"" + reg_escape(start.command) + "\"\n\n";
      } else {
        text += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + start.key + "]\n";
        text += "\"DisplayName\"=\"" + reg_escape(start.displayName) + "\"\n";
        text += "\"ImagePath\"=\"" + reg_escape(start.command) + "\"\n\n";
      }
    }
  }
  m_.write_reg("programs.reg", text);
}

// program() throws for an unknown name before anything changes. Only install files are removed;
// data and user files stay. The entry stays in programs_, so program() and owner_of_file still
// know it, and uninstalling again removes nothing more.
void ProgramMachine::uninstall(const std::string& name) {
  const FixtureProgram& p = program(name);
  uninstalled_.insert(name);
  write_registry();
  std::error_code ec;
  for (const std::string& f : p.installFiles) {
    fs::remove(m_.host(f), ec);
    // The folders it leaves empty go too, up to the first that holds something else.
    for (fs::path up = fs::path(m_.host(f)).parent_path(); fs::is_empty(up, ec) && !ec; up = up.parent_path()) {
      if (!fs::remove(up, ec)) break;
    }
  }
}

// A linear search returning the first entry with that name; a missing name throws
// invalid_argument.
const FixtureProgram& ProgramMachine::program(const std::string& name) const {
  const auto it = std::find_if(programs_.begin(), programs_.end(), [&](const FixtureProgram& p) { return p.name == name; });
  if (it == programs_.end()) throw std::invalid_argument("no fixture program " + name);
  return *it;
}

// Both sides go through path_key, so spellings that winpath maps to one key match. Uninstalled
// programs still count, and a path no list holds gives "".
std::string ProgramMachine::owner_of_file(const std::string& path) const {
  const std::string key = winpath::path_key(path);
  for (const FixtureProgram& p : programs_) {
    for (const auto* files : {&p.installFiles, &p.dataFiles, &p.usersFiles}) {
      for (const std::string& f : *files) {
        if (winpath::path_key(f) == key) return p.name;
      }
    }
  }
  return {};
}

std::map<std::string, std::string> ProgramMachine::files() const {
  std::map<std::string, std::string> out;
  // Only C: and D: are walked. Links and anything but regular files are skipped, and an iteration
  // error ends that drive's walk quietly.
  for (const std::string letter : {"C", "D"}) {
    const fs::path root = m_.host(letter + ":\\");
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
      std::string windows = letter + ":";
      // The host path is turned back into a Windows one: root/drives/D/Games/GameC/EmberTrail.exe
      // gives "D:\Games\GameC\EmberTrail.exe".
      for (const auto& part : fs::relative(it->path(), root)) windows += "\\" + part.string();
      // Files under R's velundra folder are left out of every snapshot.
      if (winpath::is_strictly_inside(windows, kFixRoaming + "\\velundra")) continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      out[windows] = bytes.str();
    }
  }
  return out;
}

// A path counts as gone when it is missing now or its bytes differ. If before held "C:\a" and
// "C:\b", and now "C:\a" is changed and "C:\c" is new, the result is only "C:\a"; new files are
// never reported.
std::vector<std::string> ProgramMachine::gone_since(const std::map<std::string, std::string>& before) const {
  const std::map<std::string, std::string> now = files();
  std::vector<std::string> gone;
  for (const auto& [path, bytes] : before) {
    const auto it = now.find(path);
    if (it == now.end() || it->second != bytes) gone.push_back(path);
  }
  return gone;
}

}  // namespace velundra::test
