// What the folder sizes and the path advice say of a folder, by the system's records rather
// than its name: on a family PC of three accounts, with a data drive holding the user's own
// Temp and Logs folders, and an installer's cache that a program's uninstall runs from.
// The two views agree, and only a folder the cleanup empties is promised a cleaning.
#include <gtest/gtest.h>

#include <string>

#include "support/machine.hpp"
#include "support/program_machine.hpp"

namespace velundra {
namespace {

using test::kFixLocal;

const std::string kPackageCache = "C:\\ProgramData\\Package Cache\\{A1B2C3D4-0000-4000-8000-0123456789AB}";

class FamilyPc : public ::testing::Test {
 protected:
  void SetUp() override {
    // The user's own Temp, a day's leftovers in it; two more accounts, with their own.
    write_old(kFixLocal + "\\Temp\\~DF3A1B.tmp");
    for (const char* account : {"baba", "mama"}) {
      const std::string profile = std::string("C:\\Users\\") + account;
      write_old(profile + "\\AppData\\Local\\Temp\\setup.log");
      machine.write(profile + "\\Pictures\\全家福.jpg", std::string(3000, 'p'));
      machine.write(profile + "\\Documents\\家庭账本.xlsx", std::string(2000, 'd'));
    }
    // The data drive: folders the user made and named Temp and Logs.
    machine.write("D:\\Temp\\客户资料\\合同原件.pdf", std::string(5000, 'c'));
    machine.write("D:\\Logs\\2025工作日志.docx", std::string(4000, 'l'));
    // The Visual C++ runtime's installer cache, which its uninstall runs from.
    machine.write(kPackageCache + "\\VC_redist.x64.exe", "MZ");
    machine.write_reg("vcredist.reg",
                      "Windows Registry Editor Version 5.00\n\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{A1B2C3D4}]\n"
                      "\"DisplayName\"=\"Microsoft Visual C++ 2015-2022 Redistributable (x64)\"\n"
                      "\"Publisher\"=\"Microsoft Corporation\"\n"
                      "\"UninstallString\"=\"\\\"" + test::reg_quoted(kPackageCache) +
                          "\\\\VC_redist.x64.exe\\\" /uninstall\"\n\n");
    machine.install();
    shell.setup();
  }

  void write_old(const std::string& path) {
    machine.write(path, std::string(1000, 't'));
    machine.set_mtime(path, test::days_ago_ms(30));
  }

  // The child of a folder-size scan of `folder` at `path`.
  json child(const std::string& folder, const std::string& path) {
    const auto a = shell.invoke("scan_disk_usage", {{"path", folder}});
    EXPECT_TRUE(a.ok) << a.text;
    const json report = a.value();
    for (const json& e : report["children"]) {
      if (e["path"] == path) return e;
    }
    ADD_FAILURE() << path << " is no child of " << folder;
    return json::object();
  }

  test::TempMachine machine;
  test::ProgramMachine programs{machine};
  test::TestShell shell;
};

bool says(const json& text, const std::string& words) {
  return text.is_string() && text.get<std::string>().find(words) != std::string::npos;
}

TEST_F(FamilyPc, AHintSaysWhatTheRecordsSayAndTheAreaAgrees) {
  struct Case {
    const char* what;
    std::string folder;
    std::string path;
    const char* kind;  // nullptr: no hint
    const char* verdict;
    const char* software;
    const char* words;  // in the hint's explanation, or the area's text without a hint
  };
  const std::vector<Case> cases = {
      {"the user's Temp, which the cleanup empties", kFixLocal, kFixLocal + "\\Temp", "临时文件", "可以删",
       "系统与各软件的临时文件", "超过 3 天的才会被清"},
      {"another account's Temp", "C:\\Users\\baba\\AppData\\Local", "C:\\Users\\baba\\AppData\\Local\\Temp",
       "临时文件", "自己判断", "另一个账户（baba）", "这是另一个账户（baba）的个人文件"},
      {"another account's pictures", "C:\\Users\\mama", "C:\\Users\\mama\\Pictures", nullptr, "自己判断", nullptr,
       "这是另一个账户（mama）的个人文件"},
      {"another account's profile", "C:\\Users", "C:\\Users\\baba", nullptr, "自己判断", nullptr,
       "这是另一个账户（baba）的个人文件"},
      {"a Temp the user made on the data drive", "D:\\", "D:\\Temp", "临时文件", "自己判断", nullptr,
       "不是系统或哪个已安装软件记录的位置"},
      {"Logs the user made on the data drive", "D:\\", "D:\\Logs", "日志", "自己判断", nullptr,
       "不是系统或哪个已安装软件记录的位置"},
      {"the installer cache an uninstall runs from", "C:\\ProgramData", "C:\\ProgramData\\Package Cache",
       "包管理器缓存", "不要删", nullptr, "卸载、修复或开机启动时会运行它"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const json e = child(c.folder, c.path);
    ASSERT_TRUE(e["area"].is_object()) << e.dump();
    // The area never says more than the hint: the same verdict.
    EXPECT_EQ(e["area"]["label"], c.verdict) << e.dump();
    if (!c.kind) {
      EXPECT_TRUE(e["cache"].is_null()) << e.dump();
      EXPECT_TRUE(says(e["area"]["text"], c.words)) << e.dump();
      continue;
    }
    ASSERT_TRUE(e["cache"].is_object()) << e.dump();
    EXPECT_EQ(e["cache"]["kind"], c.kind);
    EXPECT_EQ(e["cache"]["verdict"], c.verdict);
    if (c.software) {
      EXPECT_EQ(e["cache"]["software"], c.software);
    } else {
      EXPECT_NE(e["cache"]["software"], "系统与各软件的临时文件") << "no record makes it the system's";
    }
    EXPECT_TRUE(says(e["cache"]["explanation"], c.words)) << e.dump();
    // Only the folder the cleanup empties is promised a cleaning.
    EXPECT_EQ(says(e["cache"]["explanation"], "才会被清"), std::string(c.verdict) == "可以删") << e.dump();
    EXPECT_FALSE(says(e["area"]["text"], "你的个人文件")) << e.dump();
  }
}

}  // namespace
}  // namespace velundra
