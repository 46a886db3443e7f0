// Whose folders the leftover search offers and the delete takes, on a machine of realistic
// programs: before each uninstall, after it, and in a new process; every delete compared
// file by file with the machine before it. Also the delete of a chain past any path limit,
// and the bounds of the remembered programs against a forged inventory. On the machines of
// households, a studio and a shop, nothing of the user's or in use is pre-ticked.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "app/data_file.hpp"
#include "software/leftovers.hpp"
#include "software/uninstalled.hpp"
#include "support/deep_chain.hpp"
#include "support/program_machine.hpp"

namespace velundra {
namespace {

using test::kFixLocal;
using test::kFixLocalLow;
using test::kFixProgramData;
using test::kFixRoaming;
using Paths = std::vector<std::string>;

class ProgramFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    before_install();
    machine.install();
    start_process();
    json scan = call("scan_software", {{"force", true}});
    for (const auto& app : scan["apps"]) {
      ids[app["name"].get<std::string>()] = app["id"].get<std::string>();
    }
    ASSERT_EQ(ids.size(), programs.programs().size());
  }
  // What the machine gets besides the standard programs.
  virtual void before_install() {}

  void start_process() {
    shell.reset();
    shell = std::make_unique<test::TestShell>();
    shell->setup();
  }
  json call(const std::string& name, const json& args) {
    const auto a = shell->invoke(name, args);
    return a.ok ? a.value() : json{{"rejected", a.value()}};
  }
  // The candidates of a program, a pre-ticked one marked " *".
  Paths leftovers(const std::string& name) {
    Paths out;
    json reply = call("software_leftovers", {{"appId", ids.at(name)}});
    EXPECT_FALSE(reply.contains("rejected")) << name << " " << reply.dump();
    for (const auto& c : reply["candidates"]) {
      out.push_back(c["path"].get<std::string>() + (c["defaultSelected"] ? " *" : ""));
    }
    return out;
  }
  // Every file below the candidates is the program's own, by the machine's own lists.
  void expect_only_own(const std::string& name, const Paths& found) {
    const auto files = programs.files();
    for (std::string path : found) {
      if (path.ends_with(" *")) path.resize(path.size() - 2);
      for (const auto& [file, bytes] : files) {
        if (!winpath::is_strictly_inside(file, path)) continue;
        EXPECT_EQ(programs.owner_of_file(file), name) << name << " is offered " << path << " with " << file;
      }
    }
  }

  test::TempMachine machine;
  test::ProgramMachine programs{machine};
  std::unique_ptr<test::TestShell> shell;
  std::map<std::string, std::string> ids;
};

TEST_F(ProgramFolders, EachSearchOffersOnlyTheProgramsOwnFoldersBeforeAndAfterItsUninstallAndTheDeleteTakesNothingElse) {
  struct Row {
    std::string program;
    Paths installed;    // offered while it is installed (never pre-ticked)
    Paths uninstalled;  // offered once it is gone
  };
  const std::vector<Row> table = {
      // The vendor folders hold the other Tencent programs' data: only the folders its
      // install folder names (QQLive) are its own.
      {"Tencent Video", {kFixRoaming + "\\Tencent\\QQLive", kFixLocal + "\\Tencent\\QQLive"},
       {kFixRoaming + "\\Tencent\\QQLive", kFixLocal + "\\Tencent\\QQLive"}},
      // "QQ" is its install folder's name; QQMusic is not QQ.
      {"腾讯QQ", {kFixRoaming + "\\Tencent\\QQ", kFixLocal + "\\Tencent\\QQ"},
       {kFixRoaming + "\\Tencent\\QQ", kFixLocal + "\\Tencent\\QQ"}},
      // The download in progress in ProgramData\Thunder Network is 迅雷's.
      {"Thunder Network Player", {kFixRoaming + "\\Thunder Network\\Xmp", kFixLocal + "\\Thunder Network\\Xmp"},
       {kFixRoaming + "\\Thunder Network\\Xmp", kFixLocal + "\\Thunder Network\\Xmp"}},
      // Local\NVIDIA holds the graphics driver's caches.
      {"NVIDIA HD Audio Driver 1.4.0.1", {}, {}},
      // "www" and "com" are no keywords.
      {"ZoomIt", {}, {}},
      // "kingsoft" names its install folder, and is WPS's publisher: the Kingsoft folders are
      // the maker's, and only the folders inside them that its own words name are offered.
      {"金山毒霸", {kFixProgramData + "\\kingsoft\\kingsoft antivirus", kFixRoaming + "\\Kingsoft\\antivirus"},
       {kFixProgramData + "\\kingsoft\\kingsoft antivirus", kFixRoaming + "\\Kingsoft\\antivirus"}},
      // office6 is its own; WPS Photo is WPS 图片's, installed or not.
      {"WPS Office", {kFixRoaming + "\\Kingsoft\\office6", kFixProgramData + "\\kingsoft\\office6"},
       {kFixRoaming + "\\Kingsoft\\office6", kFixProgramData + "\\kingsoft\\office6"}},
      // Its English folders, by its publisher's name and its install folder's; only the one
      // its own folder names is pre-ticked.
      {"搜狗输入法 15.1正式版", {kFixRoaming + "\\SogouPY.users", kFixLocal + "\\SogouInput", kFixRoaming + "\\SogouPY"},
       {kFixRoaming + "\\SogouPY.users", kFixLocal + "\\SogouInput *", kFixRoaming + "\\SogouPY"}},
      // The packaged apps' folders are the system's.
      {"Packages", {}, {}},
      // Its install folder names only its maker, whose driver keeps its 3D settings in
      // ProgramData\NVIDIA Corporation.
      {"NVIDIA App", {}, {}},
      // ProgramData\Starlight Launcher holds the uninstaller Nova Rally registers.
      {"Starlight Launcher", {kFixLocal + "\\Starlight Launcher"}, {kFixLocal + "\\Starlight Launcher *"}},
      // Its Roaming and Local folders hold the service and the overlay Windows starts for
      // Halberd Tactics, which stays installed. (LocalLow's candidates read as the root is made.)
      // A file that says nothing of what it is may be the user's: not pre-ticked.
      {"Corvid Arcade", {kFixLocal + "\\..\\LocalLow\\Corvid Arcade"}, {kFixLocal + "\\..\\LocalLow\\Corvid Arcade"}},
      // A name of common words names no folder at the top of a data root.
      {"Temp", {}, {}},
      // Its executable is "Code": the browsers' "Code Cache" folders are not its. Its folder
      // holds the user's settings: offered, never pre-ticked.
      {"Microsoft Visual Studio Code", {kFixRoaming + "\\Code"}, {kFixRoaming + "\\Code"}},
      // Install locations that are the user's profile, in any spelling, or a vendor's folder.
      {"Atlasoft", {}, {}},
      {"Birchly", {}, {}},
      {"Cedarix", {}, {}},
      {"Dunefold", {}, {}},
      {"Elmora", {}, {}},
      {"Fjordly", {}, {}},
      {"Maplory", {}, {}},
      {"Google Earth Pro", {kFixLocal + "\\Google\\GoogleEarth"}, {kFixLocal + "\\Google\\GoogleEarth"}},
      {"腾讯会议", {}, {}},
  };
  const auto sorted = [](Paths p) {
    std::sort(p.begin(), p.end());
    return p;
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.program);
    const Paths before = leftovers(row.program);
    EXPECT_EQ(sorted(before), sorted(row.installed));
    expect_only_own(row.program, before);

    programs.uninstall(row.program);
    (void)call("scan_software", {{"force", true}});
    const Paths after = leftovers(row.program);
    EXPECT_EQ(sorted(after), sorted(row.uninstalled));
    expect_only_own(row.program, after);
    // A new process finds the same, from what the last one kept.
    start_process();
    EXPECT_EQ(sorted(leftovers(row.program)), sorted(row.uninstalled));

    // Everything offered, ticked or not, is deleted: only the program's own files go.
    Paths paths;
    for (std::string p : after) paths.push_back(p.ends_with(" *") ? p.substr(0, p.size() - 2) : p);
    const auto files = programs.files();
    if (!paths.empty()) {
      json done = call("delete_leftovers", {{"appId", ids.at(row.program)}, {"paths", paths}});
      ASSERT_EQ(done["results"].size(), paths.size());
      for (const auto& r : done["results"]) EXPECT_EQ(r["ok"], true) << r.dump();
    }
    for (const std::string& gone : programs.gone_since(files)) {
      EXPECT_EQ(programs.owner_of_file(gone), row.program) << gone;
    }
    // Nothing left to find (or only what is another program's), it is still remembered for
    // its 30 days.
    json again = call("software_leftovers", {{"appId", ids.at(row.program)}});
    EXPECT_EQ(again["candidates"], json::array());
    EXPECT_NE(again["code"], nullptr);
    bool remembered = false;
    json listed = call("scan_software", {{"force", false}});
    EXPECT_FALSE(listed.contains("rejected")) << listed.dump();
    for (const auto& p : listed["uninstalled"]) remembered |= p["name"] == row.program;
    EXPECT_TRUE(remembered);
  }
  // The live programs' data is all there.
  for (const std::string& kept : {kFixProgramData + "\\NVIDIA Corporation\\Drs\\nvdrsdb0.bin",
                                  kFixProgramData + "\\Starlight Launcher\\Uninstallers\\NovaRally\\uninstall.exe",
                                  kFixRoaming + "\\Corvid Arcade\\Runtime\\halberdshield.exe",
                                  kFixLocal + "\\Corvid Arcade\\Overlay\\hoverlay.exe",
                                  kFixRoaming + "\\demo\\mine.db", kFixRoaming + "\\Temp\\session.tmp",
                                  kFixProgramData + "\\Temp\\setup.log",
                                  kFixLocal + "\\Google\\Chrome\\User Data\\Default\\Code Cache\\js\\index",kFixRoaming + "\\Tencent\\WeChat\\All Users\\config.data",
                                  kFixRoaming + "\\Tencent\\WXWork\\Data\\wxwork.db",
                                  kFixProgramData + "\\Thunder Network\\Downloads\\movie.mkv.xltd",
                                  kFixLocal + "\\NVIDIA\\GLCache\\gl.bin", kFixRoaming + "\\Kingsoft\\WPS Photo\\photo.cfg",
                                  kFixRoaming + "\\com.example.notes\\notes.db", kFixLocal + "\\www.bing.com\\cache.bin",
                                  kFixProgramData + "\\Packages\\Microsoft.DesktopAppInstaller\\state.dat"}) {
    EXPECT_TRUE(machine.exists(kept)) << kept;
  }
}

// An install location that is the user's own folder (in any spelling), another account's,
// the system's or a vendor's is not measured as the program's size; the program's own
// install folder is.
TEST_F(ProgramFolders, OnlyAProgramsOwnInstallFolderIsMeasuredAsItsSize) {
  for (const char* name : {"Atlasoft", "Birchly", "Cedarix", "Dunefold", "Elmora", "Fjordly", "Grovelle", "Heronix",
                           "Irisoft", "Junicast", "Kestrelo", "Lindenix", "Maplory", "Nimbora", "Onyxia",
                           "Google Earth Pro", "腾讯会议"}) {
    const json reply = call("measure_software", {{"appId", ids.at(name)}});
    EXPECT_EQ(reply["source"], "registry") << name << " " << reply.dump();
    EXPECT_EQ(reply["path"], nullptr) << name;
    EXPECT_EQ(reply["files"], nullptr) << name;
    EXPECT_EQ(reply["code"], "size_unknown") << name;
  }
  const json wechat = call("measure_software", {{"appId", ids.at("微信")}});
  EXPECT_EQ(wechat["source"], "measured") << wechat.dump();
  EXPECT_EQ(wechat["path"], "C:\\Program Files (x86)\\Tencent\\WeChat");
  EXPECT_EQ(wechat["files"], 3);
}

// A delete asked for another program's folder, or a vendor's folder, takes nothing, even
// after the search of the program that asks.
TEST_F(ProgramFolders, ADeleteOfAnotherProgramsOrAVendorsFolderTakesNothing) {
  programs.uninstall("Tencent Video");
  programs.uninstall("Thunder Network Player");
  (void)call("scan_software", {{"force", true}});
  const Paths others = {kFixRoaming + "\\Tencent",          kFixLocal + "\\Tencent",
                        kFixRoaming + "\\Tencent\\WeChat",  kFixRoaming + "\\Tencent\\WXWork",
                        kFixProgramData + "\\Thunder Network", kFixLocal + "\\Thunder Network",
                        kFixLocal + "\\Thunder Network\\Thunder"};
  const auto files = programs.files();
  for (const char* name : {"Tencent Video", "Thunder Network Player"}) {
    (void)leftovers(name);
    json done = call("delete_leftovers", {{"appId", ids.at(name)}, {"paths", others}});
    ASSERT_EQ(done["results"].size(), others.size());
    for (const auto& r : done["results"]) EXPECT_EQ(r["code"], "not_a_leftover") << name << " " << r.dump();
  }
  EXPECT_EQ(programs.gone_since(files), Paths{});
}

// The folder hints of the disk view name the listed program whose folder it is, by the map
// (QQMusic is not QQ's, QQLive is Tencent Video's), and a maker's folder of no one program
// names the maker, never one of its products; an uninstalled program within its days
// still owns its folders.
TEST_F(ProgramFolders, FolderHintsNameTheProgramOfTheMapAndAMakersFolderOnlyItsMaker) {
  programs.add_unlisted(kFixLocal + "\\Tencent\\Logs\\upgrade.log");
  programs.add_unlisted(kFixLocal + "\\Microsoft\\Windows\\Temporary Internet Files\\page.dat");
  machine.write(kFixLocal + "\\Tencent\\QQMusic\\Logs\\play.log", "play");
  programs.uninstall("Tencent Video");
  (void)call("scan_software", {{"force", true}});
  struct Case {
    std::string folder;  // scanned
    std::string child;   // the hinted child
    std::string kind, software;
    bool identified;
  };
  const std::vector<Case> cases = {
      {kFixLocal + "\\Tencent\\QQ", "Logs", "日志", "腾讯QQ", true},
      {kFixLocal + "\\Tencent\\QQMusic", "Logs", "日志", "QQ音乐", true},
      {kFixLocal + "\\Tencent\\QQLive", "cache", "应用数据缓存", "Tencent Video", true},
      {kFixLocal + "\\SogouInput", "Cache", "应用数据缓存", "搜狗输入法 15.1正式版", true},
      {kFixLocal + "\\Tencent", "Logs", "日志", "腾讯的软件", false},
      {kFixLocal + "\\Microsoft\\Windows", "Temporary Internet Files", "临时文件", "微软的软件", false},
  };
  // A kind word names a folder only as a word of its own name, and nothing in the user's own
  // folders is offered as safe to delete.
  const std::string docs = "C:\\Users\\demo\\Documents";
  for (const std::string& path : {docs + "\\Templates\\letter.dotx", docs + "\\Temperature Logs 2024\\jan.csv",
                                  docs + "\\tmp-thesis-draft\\draft.docx", std::string("C:\\Data\\Tempest Game Saves\\slot1.sav"),
                                  kFixRoaming + "\\Microsoft\\Templates\\Normal.dotm"}) {
    programs.add_unlisted(path);
  }
  const std::map<std::string, std::string> kinds = {
      {docs + "\\Templates", ""}, {docs + "\\Temperature Logs 2024", ""}, {docs + "\\tmp-thesis-draft", "临时文件"},
      {"C:\\Data\\Tempest Game Saves", ""}, {kFixRoaming + "\\Microsoft\\Templates", ""}};
  size_t seen = 0;
  for (const std::string& folder : {docs, std::string("C:\\Data"), kFixRoaming + "\\Microsoft"}) {
    json reply = call("scan_disk_usage", {{"path", folder}});
    ASSERT_FALSE(reply.contains("rejected")) << folder << " " << reply.dump();
    for (const auto& e : reply["children"]) {
      const auto kind = kinds.find(e["path"].get<std::string>());
      if (kind == kinds.end()) continue;
      ++seen;
      EXPECT_EQ(e["cache"].is_object() ? e["cache"]["kind"].get<std::string>() : "", kind->second) << kind->first;
      if (e["cache"].is_object()) {
        EXPECT_EQ(e["cache"]["verdict"], "自己判断") << kind->first;
      }
    }
  }
  EXPECT_EQ(seen, kinds.size());

  for (const Case& c : cases) {
    json reply = call("scan_disk_usage", {{"path", c.folder}});
    ASSERT_FALSE(reply.contains("rejected")) << c.folder << " " << reply.dump();
    const json* hint = nullptr;
    for (const auto& e : reply["children"]) {
      if (e["name"] == c.child) hint = &e["cache"];
    }
    ASSERT_TRUE(hint && hint->is_object()) << c.folder << " " << reply.dump();
    EXPECT_EQ((*hint)["kind"], c.kind) << c.folder;
    EXPECT_EQ((*hint)["software"], c.software) << c.folder;
    EXPECT_EQ((*hint)["identified"], c.identified) << c.folder;
  }
}

// A cache inside a browser's profile is that browser's, whatever its name says ("Code
// Cache" is no sign of the editor whose program is Code.exe), installed or remembered.
TEST_F(ProgramFolders, ABrowsersCachesAreTheBrowsersBesideAnEditorNamedCode) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {kFixLocal + "\\Google\\Chrome\\User Data\\Default", "Google Chrome"},
      {kFixLocal + "\\Microsoft\\Edge\\User Data\\Default", "Microsoft Edge"},
      {kFixLocal + "\\360ChromeX\\Chrome\\User Data\\Default", "360极速浏览器X"},
      {kFixLocal + "\\Tencent\\QQBrowser\\User Data\\Default", "QQ浏览器"},
      {kFixRoaming + "\\Code", "Microsoft Visual Studio Code"},
  };
  for (const bool editorInstalled : {true, false}) {
    if (!editorInstalled) {
      programs.uninstall("Microsoft Visual Studio Code");
      (void)call("scan_software", {{"force", true}});
      start_process();
    }
    for (const auto& [folder, owner] : cases) {
      json reply = call("scan_disk_usage", {{"path", folder}});
      ASSERT_FALSE(reply.contains("rejected")) << folder << " " << reply.dump();
      bool seen = false;
      for (const auto& e : reply["children"]) {
        if (e["name"] != "Code Cache" && e["name"] != "Cache") continue;
        seen = true;
        ASSERT_TRUE(e["cache"].is_object()) << folder;
        EXPECT_EQ(e["cache"]["software"], owner) << folder << " " << e["name"];
        EXPECT_EQ(e["cache"]["identified"], true) << folder;
      }
      EXPECT_TRUE(seen) << folder;
    }
  }
}

// The machines of households, a studio and a shop, as their users have them.
class HouseholdFolders : public ProgramFolders {
 protected:
  void before_install() override { programs.add_households(); }
};

// Each program uninstalled in turn; what the search offers, what it pre-ticks and why; the
// pre-ticked folders deleted as the page sends them; and after each delete only the
// program's own files are gone, never one of the user's.
TEST_F(HouseholdFolders, NothingOfTheUsersOrInUseIsPreTickedAndADeleteOfThePreTickedTakesOnlyTheProgramsOwn) {
  struct Offer {
    std::string path;
    bool ticked;
    std::string reason;  // the start of its reason
  };
  struct Row {
    std::string program;
    std::vector<Offer> offers;
    std::vector<std::string> leftToOthers;  // named like it, left to another program or account
    std::vector<std::string> mentioned = {};  // the maker's folders, not offered and told
  };
  const std::string userWork = "，是你自己的东西，删了就找不回来。";
  const std::vector<Row> table = {
      {"剪映专业版", {{kFixLocal + "\\JianyingPro", false, "里面有 2 个作品草稿或工程" + userWork}}, {}},
      {"Minecraft Launcher",
       {{kFixRoaming + "\\.minecraft", false,
         "正在运行的 javaw.exe 就在这个文件夹里；里面有 1 个游戏存档、1 张截图" + userWork}},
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
       {},
       {kFixRoaming + "\\Adobe", kFixLocal + "\\Adobe"}},
      {"Adobe Premiere Pro 2024",
       {{kFixRoaming + "\\Adobe\\Premiere Pro", false, "里面有 1 个说不清用途的文件，可能是你自己的东西"}},
       {}},
      // Common words name nobody's folder: not Adobe's CameraRaw.
      {"Blackmagic RAW Common Components", {}, {}},
      // The maker's word, though its uninstaller's folder repeats it: ProgramData\Canon is
      // the maker's.
      {"Canon G3800 series MP Drivers", {}, {}, {kFixProgramData + "\\Canon"}},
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
    // The maker's folders it was not offered are told, with why.
    for (const std::string& folder : row.mentioned) {
      const json& told = reply["unoffered"];
      EXPECT_TRUE(std::any_of(told.begin(), told.end(), [&](const json& u) {
        return u["path"] == folder && u["reason"].get<std::string>().starts_with("这是厂商共用的文件夹");
      })) << folder << " " << told.dump();
    }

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

// A leftover folder holding a chain of folders far deeper than any path the system takes:
// the delete walks it held folder by held folder to its end, and counts what it freed.
TEST(LeftoverDeleteWalk, AChainPastThePathLimitIsDeletedToItsEndAndCounted) {
  test::TempMachine machine;
  machine.standard_user();
  machine.write(kFixLocal + "\\Deep Chain Tool\\top.bin", std::string(1000, 't'));
  machine.install();
  const std::string name = "level-of-a-deep-chain-folder";  // 28 bytes: 200 levels make 5,800
  test::DeepChain chain(machine.host(kFixLocal + "\\Deep Chain Tool"), 200, name);
  chain.write(100, "middle.bin", std::string(300, 'm'), now_ms());
  chain.write(200, "bottom.bin", std::string(70, 'b'), now_ms());
  const LeftoverQuery q{program_keywords("Deep Chain Tool", std::nullopt), {}, true};
  const auto found = find_leftovers(system_folders(), q);
  ASSERT_EQ(found.size(), 1u);
  const auto results =
      delete_leftover_paths(system_folders(), q, shown_leftovers(found), {kFixLocal + "\\Deep Chain Tool"});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].failed, 0u);
  EXPECT_TRUE(results[0].ok) << results[0].code.value_or("");
  EXPECT_EQ(results[0].files, 3u);
  EXPECT_EQ(results[0].bytes, 1370u);
  EXPECT_FALSE(machine.exists(kFixLocal + "\\Deep Chain Tool"));
}

SoftwareEntry listed(const std::string& id, int64_t installedAtMs, std::string name = {}) {
  SoftwareEntry e;
  e.id = id;
  e.name = name.empty() ? "Forged " + id : std::move(name);
  e.registryScope = "machine";
  e.recordKey = "machine|64|" + id;
  e.installedAtMs = installedAtMs;
  return e;
}

// A forged inventory of 60,000 programs, then a registry that lists one: the programs that
// left are remembered within the file's bounds and its read limit, so the file still reads
// and the next change keeps what it holds.
TEST(RememberedBounds, AFloodOfProgramsKeepsBothFilesBoundedAndReadable) {
  test::TempMachine machine;
  machine.standard_user();
  machine.install();
  const std::string dataDir = kFixRoaming + "\\velundra";
  SoftwareInventory forged;
  for (int i = 0; i < 60000; ++i) forged.entries.push_back(listed("f" + std::to_string(i), i));
  SoftwareInventory real;
  real.entries.push_back(listed("real", 0, "Real Program"));

  // The kept inventory: the newest installs, in the inventory's order.
  const auto kept = parse_last_inventory(last_inventory_text(forged));
  ASSERT_TRUE(kept.has_value());
  ASSERT_EQ(kept->entries.size(), kMaxKeptInventory);
  EXPECT_EQ(kept->entries.front().id, "f" + std::to_string(60000 - kMaxKeptInventory));
  EXPECT_EQ(kept->entries.back().id, "f59999");

  ASSERT_TRUE(remember_uninstalled(dataDir, forged, real, now_ms()).ok());
  const auto remembered = load_uninstalled(dataDir, now_ms());
  ASSERT_EQ(remembered.size(), kMaxRememberedPrograms);
  EXPECT_EQ(remembered.back().id, "f59999");
  // The next uninstall is added to what the file holds; nothing is moved aside.
  SoftwareInventory none;
  none.entries.push_back(listed("other", 0, "Other"));
  ASSERT_TRUE(remember_uninstalled(dataDir, real, none, now_ms() + 1).ok());
  const auto next = load_uninstalled(dataDir, now_ms());
  ASSERT_EQ(next.size(), kMaxRememberedPrograms);
  EXPECT_EQ(next.back().id, "real");
  EXPECT_FALSE(machine.exists(uninstalled_path(dataDir) + ".bad"));

  // Records of very long names: fewer of them, within the read limit.
  SoftwareInventory heavy;
  for (int i = 0; i < 200; ++i) heavy.entries.push_back(listed("h" + std::to_string(i), i, std::string(100000, 'n')));
  ASSERT_TRUE(remember_uninstalled(dataDir, heavy, none, now_ms() + 2).ok());
  const std::string text = machine.read(uninstalled_path(dataDir));
  EXPECT_LE(text.size(), kDataFileLimit);
  const auto heavyKept = load_uninstalled(dataDir, now_ms());
  ASSERT_FALSE(heavyKept.empty());
  EXPECT_EQ(heavyKept.back().id, "h199");
  EXPECT_LT(parse_last_inventory(last_inventory_text(heavy))->entries.size(), heavy.entries.size());
  EXPECT_LE(last_inventory_text(heavy).size(), kDataFileLimit);
}

}  // namespace
}  // namespace velundra
