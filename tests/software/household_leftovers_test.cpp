// Leftovers on the machines of households, a studio and a shop, as their users have them:
// each program uninstalled in turn as the page does it, its leftovers searched, what the
// search pre-ticks deleted, and the machine compared file by file after each delete.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "base/winpath.hpp"
#include "support/program_machine.hpp"

namespace velundra {
namespace {

using test::kFixLocal;
using test::kFixProgramData;
using test::kFixRoaming;

class HouseholdLeftovers : public ::testing::Test {
 protected:
  void SetUp() override {
    programs.add_households();
    machine.install();
    start_process();
    json scan = call("scan_software", {{"force", true}});
    for (const auto& app : scan["apps"]) ids[app["name"].get<std::string>()] = app["id"].get<std::string>();
  }
  void start_process() {
    shell.reset();
    shell = std::make_unique<test::TestShell>();
    shell->setup();
  }
  json call(const std::string& name, const json& args) {
    const auto a = shell->invoke(name, args);
    return a.ok ? a.value() : json{{"rejected", a.value()}};
  }

  test::TempMachine machine;
  test::ProgramMachine programs{machine};
  std::unique_ptr<test::TestShell> shell;
  std::map<std::string, std::string> ids;
};

// Each program uninstalled in turn; what the search offers, what it pre-ticks and why; the
// pre-ticked folders deleted as the page sends them; and after each delete only the
// program's own files are gone, never one of the user's.
TEST_F(HouseholdLeftovers, NothingOfTheUsersOrInUseIsPreTickedAndADeleteOfThePreTickedTakesOnlyTheProgramsOwn) {
  struct Offer {
    std::string path;
    bool ticked;
    std::string reason;  // the start of its reason
  };
  struct Row {
    std::string program;
    std::vector<Offer> offers;
    std::vector<std::string> leftToOthers;  // named like it, left to another program or account
  };
  const std::string userWork = "，是你自己的东西，删了就找不回来。";
  const std::vector<Row> table = {
      {"剪映专业版", {{kFixLocal + "\\JianyingPro", false, "里面有 2 个作品草稿或工程" + userWork}}, {}},
      {"Minecraft Launcher",
       {{kFixRoaming + "\\.minecraft", false, "正在运行的 javaw.exe 就在这个文件夹里"}},
       {kFixRoaming + "\\MinecraftPE_Netease"}},
      {"Stardew Valley", {{kFixRoaming + "\\StardewValley", false, "里面有 1 个游戏存档" + userWork}}, {}},
      {"blender", {{kFixRoaming + "\\Blender Foundation", false, "里面有 1 个设置文件、1 个插件或脚本" + userWork}}, {}},
      {"FontBox 字体管家",
       {{kFixRoaming + "\\FontBox", false, "里面的字体 HanYiKaiTi (TrueType) 已经装进系统，别的软件都在用"}},
       {}},
      // Another account has it in its own profile: its shared folder is that account's.
      {"作业帮直播课",
       {{kFixLocal + "\\zuoyebang", true, "文件夹名是这个软件自己的名字，里面只有它自己会再生成的"}},
       {kFixProgramData + "\\zuoyebang"}},
      {"Kassa 收银系统",
       {{kFixProgramData + "\\KassaPOS", false, "里面有 2 个数据文件（记录、账目或聊天记录）、1 个备份文件" + userWork}},
       {}},
      {"Sunny Browser",
       {{kFixRoaming + "\\SunnyBrowser", false, "里面有 2 个浏览器资料文件（书签、密码、浏览记录）" + userWork}},
       {}},
      {"Kite 浏览器",
       {{kFixRoaming + "\\KiteBrowser", false, "里面有 1 个浏览器资料文件（书签、密码、浏览记录）" + userWork}},
       {}},
      {"全民K歌", {{kFixRoaming + "\\QMKG", false, "里面有 1 个录制的作品" + userWork}}, {}},
      {"Android Studio", {{kFixLocal + "\\Android", false, "环境变量 ANDROID_HOME 指向这里"}}, {}},
      // In the folder Adobe's apps share, the reason names the unsaved work inside.
      {"Adobe Photoshop 2024",
       {{kFixRoaming + "\\Adobe\\Adobe Photoshop 2024", false, "里面有 1 个未保存作品的恢复文件" + userWork}},
       {}},
      {"Adobe Premiere Pro 2024",
       {{kFixRoaming + "\\Adobe\\Premiere Pro", false, "里面有 1 个说不清用途的文件，可能是你自己的东西"}},
       {}},
      // Common words name nobody's folder: not Adobe's CameraRaw.
      {"Blackmagic RAW Common Components", {}, {}},
      // The maker's word, though its uninstaller's folder repeats it: ProgramData\Canon is
      // the maker's.
      {"Canon G3800 series MP Drivers", {}, {}},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.program);
    const test::FixtureProgram& fixture = programs.program(row.program);
    programs.uninstall(row.program);
    (void)call("scan_software", {{"force", true}});
    const json reply = call("software_leftovers", {{"appId", ids.at(row.program)}});
    ASSERT_FALSE(reply.contains("rejected")) << reply.dump();
    ASSERT_EQ(reply["candidates"].size(), row.offers.size()) << reply.dump(1);
    std::vector<std::string> ticked;
    for (size_t i = 0; i < row.offers.size(); ++i) {
      const json& c = reply["candidates"][i];
      EXPECT_EQ(c["path"], row.offers[i].path);
      EXPECT_EQ(c["defaultSelected"], row.offers[i].ticked) << c.dump();
      EXPECT_EQ(c["reason"].get<std::string>().substr(0, row.offers[i].reason.size()), row.offers[i].reason);
      if (c["defaultSelected"]) ticked.push_back(c["path"]);
    }
    std::vector<std::string> claimed;
    for (const auto& c : reply["claimed"]) claimed.push_back(c["path"]);
    EXPECT_EQ(claimed, row.leftToOthers);
    EXPECT_EQ(reply["code"], row.offers.empty() ? json("no_leftovers") : json(nullptr));

    // What the page sends: the pre-ticked folders.
    const auto before = programs.files();
    if (!ticked.empty()) {
      const json done = call("delete_leftovers", {{"appId", ids.at(row.program)}, {"paths", ticked}});
      for (const auto& r : done["results"]) EXPECT_EQ(r["ok"], true) << r.dump();
    }
    for (const std::string& gone : programs.gone_since(before)) {
      EXPECT_EQ(programs.owner_of_file(gone), row.program) << gone;
      EXPECT_EQ(std::count(fixture.usersFiles.begin(), fixture.usersFiles.end(), gone), 0) << gone;
    }
  }
  // Every user's file of every program is still there, and what the other accounts keep.
  for (const test::FixtureProgram& p : test::ProgramMachine::household_programs()) {
    for (const std::string& f : p.usersFiles) EXPECT_TRUE(machine.exists(f)) << f;
  }
  for (const std::string& f : test::ProgramMachine::household_life().otherAccountFiles) {
    EXPECT_TRUE(machine.exists(f)) << f;
  }
  EXPECT_TRUE(machine.exists(kFixProgramData + "\\zuoyebang\\courseware\\lesson1.pak"));
}

}  // namespace
}  // namespace velundra
