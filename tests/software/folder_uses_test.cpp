// What uses a folder or a file now, read from a machine as its user has it: a running
// Java from a game's folder, an SDK that a variable names, a font manager's registered
// font, a started tray program, a service, a file type's program, another program's
// uninstaller; and what uses none of them.
#include <gtest/gtest.h>

#include "software/folder_uses.hpp"
#include "software/owners.hpp"
#include "support/machine.hpp"
#include "support/program_machine.hpp"

namespace velundra {
namespace {

using test::kFixLocal;
using test::kFixProgramData;
using test::kFixRoaming;

TEST(FolderUses, EachUseNamesTheFolderItLiesInAndNoOther) {
  test::TempMachine machine;
  machine.standard_user();
  const std::string mc = kFixRoaming + "\\.minecraft";
  const std::string sdk = kFixLocal + "\\Android\\Sdk";
  machine.config()["processes"] = json::array(
      {"explorer.exe", json{{"name", "javaw.exe"}, {"path", mc + "\\runtime\\java-runtime-gamma\\bin\\javaw.exe"}}});
  machine.set_env("ANDROID_HOME", sdk);
  machine.set_env("PATH", "C:\\Windows\\system32;" + kFixRoaming + "\\npm;;C:\\Users\\demo");
  machine.write(kFixRoaming + "\\FontBox\\fonts\\Handwrite.ttf", "font");
  machine.write(sdk + "\\platform-tools\\adb.exe", "adb");
  const auto esc = [](std::string s) {
    std::string out;
    for (char c : s) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
  };
  machine.write_reg("uses.reg",
                    "Windows Registry Editor Version 5.00\n\n"
                    "[HKEY_CURRENT_USER\\Environment]\n"
                    "\"JAVA_HOME\"=\"" + esc(kFixLocal + "\\Programs\\Eclipse Adoptium\\jdk-17") + "\"\n\n"
                    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts]\n"
                    "\"Handwrite (TrueType)\"=\"" + esc(kFixRoaming + "\\FontBox\\fonts\\Handwrite.ttf") + "\"\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts]\n"
                    "\"Arial (TrueType)\"=\"arial.ttf\"\n\n"
                    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\n"
                    "\"CloudTray\"=\"\\\"" + esc(kFixLocal + "\\CloudTray\\tray.exe") + "\\\" /min\"\n\n"
                    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\PosPrint]\n"
                    "\"DisplayName\"=\"收银小票打印服务\"\n"
                    "\"ImagePath\"=\"" + esc(kFixProgramData + "\\PosPrint\\printsvc.exe") + "\"\n\n"
                    "[HKEY_CURRENT_USER\\Software\\Classes\\KaraokeSong\\shell\\open\\command]\n"
                    "@=\"\\\"" + esc("D:\\Karaoke\\player.exe") + "\\\" \\\"%1\\\"\"\n\n");
  machine.install();
  const SystemFolders folders = system_folders();
  MappedProgram other{"other", "收银系统", {}, true, {"D:\\Pos"}, {"pos.exe"}, {},
                      {kFixProgramData + "\\PosCash\\Uninstall\\unins000.exe"}};
  MappedProgram self{"self", "Old Tool", {}, true, {}, {}, {}, {kFixProgramData + "\\OldTool\\unins000.exe"}};
  const ProgramMap map({other, self});
  const FolderUses uses = FolderUses::read_now(folders, &map, "self");

  struct Case {
    std::string path;
    std::string reason;  // the first use's, empty for none
  };
  const std::vector<Case> cases = {
      {mc, "正在运行的 javaw.exe 就在这个文件夹里"},
      {mc + "\\runtime\\java-runtime-gamma\\bin\\javaw.exe", "正在运行的 javaw.exe 就在这个文件夹里"},
      {mc + "\\saves", ""},
      // The folder a variable names, what holds it, and what lies in it.
      {kFixLocal + "\\Android", "环境变量 ANDROID_HOME 指向这里"},
      {sdk + "\\platform-tools\\adb.exe", "环境变量 ANDROID_HOME 指向这里"},
      {kFixLocal + "\\Programs\\Eclipse Adoptium", "环境变量 JAVA_HOME 指向这里"},
      {kFixRoaming + "\\npm", "环境变量 PATH 指向这里"},
      // A PATH entry that is the profile names no folder inside it.
      {kFixRoaming + "\\Code", ""},
      {kFixRoaming + "\\FontBox", "里面的字体 Handwrite (TrueType) 已经装进系统，别的软件都在用"},
      {"C:\\Windows\\Fonts\\arial.ttf", "里面的字体 Arial (TrueType) 已经装进系统，别的软件都在用"},
      {kFixLocal + "\\CloudTray", "开机自动启动的 CloudTray 就在这个文件夹里"},
      {kFixProgramData + "\\PosPrint", "系统服务 收银小票打印服务 的程序就在这个文件夹里"},
      {"D:\\Karaoke", "打开 KaraokeSong 文件用的程序就在这个文件夹里"},
      {kFixProgramData + "\\PosCash", "还装着的 收银系统 登记的程序文件就在这个文件夹里"},
      // The searched program's own registration is not another's use.
      {kFixProgramData + "\\OldTool", ""},
      {kFixLocal + "\\CloudTrayData", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FolderUses::reason(uses.uses_of(c.path)).substr(0, c.reason.size()), c.reason);
    EXPECT_EQ(uses.in_use(c.path), !c.reason.empty());
  }
  // A folder that holds several uses says how many more there are.
  EXPECT_EQ(FolderUses::reason(uses.uses_of(kFixLocal)), "环境变量 JAVA_HOME 指向这里（还有 2 处也在用它）");
}

}  // namespace
}  // namespace velundra
