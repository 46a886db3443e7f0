// The duplicates' one press on the machines people have: a developer's repositories,
// projects and environments, a gamer's saves and libraries, Documents moved into OneDrive,
// another account's copies, a hard-linked copy, copies that take different space. Each
// machine is scanned, the press ticked and recycled, the view refreshed, and the machine
// compared file by file with what it held before.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "app/system_folders.hpp"
#include "disk/duplicates.hpp"
#include "support/machine.hpp"
#include "support/program_machine.hpp"

namespace velundra {
namespace {

constexpr uint64_t MiB = 1024 * 1024;

using test::random_bytes;

const std::string kUser = "C:\\Users\\demo";

class PressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.standard_user();
    machine.config()["drives"] = {{"C", "drives/C"}, {"D", "drives/D"}};
    machine.mkdir("D:\\");
    machine.mkdir("C:\\Windows");
  }
  // Copies of one content at the paths, each with its last-write time (Unix ms).
  void group(const std::vector<std::pair<std::string, int64_t>>& copies, uint32_t seed, uint64_t size = MiB + 4096) {
    const std::string body = random_bytes(size + seed, seed);
    for (const auto& [path, mtime] : copies) {
      machine.write(path, body);
      machine.set_mtime(path, mtime);
    }
  }
  // Every file of the machine's drives by its host path, with its bytes; the program's own
  // data folder (its records and lock files) left out.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    const std::string own = machine.host(system_folders().appDataDir) + "/";
    for (const auto& e : std::filesystem::recursive_directory_iterator(machine.root() + "/drives")) {
      if (!e.is_regular_file() || e.path().string().starts_with(own)) continue;
      std::ifstream in(e.path(), std::ios::binary);
      out[e.path().string()] = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return out;
  }
  json scan() {
    auto a = shell.invoke("scan_duplicates");
    EXPECT_TRUE(a.ok) << a.text;
    return a.value();
  }
  static std::vector<std::string> pressed(const json& report) {
    std::vector<std::string> out;
    for (const auto& g : report["groups"]) {
      for (const auto& f : g["files"]) {
        if (f["pressable"].get<bool>()) out.push_back(f["path"]);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static const json* file_of(const json& report, const std::string& path) {
    for (const auto& g : report["groups"]) {
      for (const auto& f : g["files"]) {
        if (f["path"] == path) return &f;
      }
    }
    return nullptr;
  }
  // The reason each copy is left to its own box, and no copy of the table pressed.
  static void expect_leaves(const json& report, const std::vector<std::pair<std::string, std::string>>& why) {
    for (const auto& [path, code] : why) {
      const json* f = file_of(report, path);
      ASSERT_NE(f, nullptr) << path;
      EXPECT_EQ((*f)["pressLeaves"], code) << path;
      EXPECT_FALSE((*f)["pressable"].get<bool>()) << path;
    }
  }
  static const json* group_of(const json& report, const std::string& path) {
    for (const auto& g : report["groups"]) {
      for (const auto& f : g["files"]) {
        if (f["path"] == path) return &g;
      }
    }
    return nullptr;
  }
  // Ticks the press, recycles what it ticked and checks that the machine lost those files
  // and nothing else, that the refreshed view counts by the scan's rule, and that a new
  // scan agrees with it. The refreshed view.
  json press_and_recycle(const json& report) {
    const std::vector<std::string> ticked = pressed(report);
    const auto before = files();
    auto a = shell.invoke("delete_duplicates", {{"scanId", report["scanId"]}, {"paths", ticked}});
    EXPECT_TRUE(a.ok) << a.text;
    const json d = a.value();
    for (const auto& r : d["results"]) EXPECT_EQ(r["outcome"], "recycled") << r.dump();
    std::set<std::string> gone;
    for (const auto& p : ticked) gone.insert(machine.host(p));
    const auto after = files();
    for (const auto& [path, bytes] : before) {
      if (gone.count(path) > 0) {
        EXPECT_EQ(after.count(path), 0u) << path;
      } else {
        auto it = after.find(path);
        EXPECT_TRUE(it != after.end() && it->second == bytes) << "changed or lost: " << path;
      }
    }
    EXPECT_EQ(after.size(), before.size() - gone.size());
    // The figures of the refreshed view follow one rule: a group saves what its copies but
    // the kept one would free, and the whole is the sum of its groups.
    const json& rescan = d["rescan"];
    uint64_t total = 0;
    for (const auto& g : rescan["groups"]) {
      uint64_t saved = 0;
      for (const auto& f : g["files"]) {
        if (!f["keep"].get<bool>()) saved += f["freesBytes"].get<uint64_t>();
      }
      EXPECT_EQ(g["wastedBytes"], saved) << g["id"];
      total += saved;
      // Groups the press took nothing from say what they said before.
      const json* was = nullptr;
      for (const auto& old : report["groups"]) {
        if (old["id"] == g["id"]) was = &old;
      }
      EXPECT_NE(was, nullptr);
      if (!was) continue;
      if ((*was)["files"].size() == g["files"].size()) {
        EXPECT_EQ((*was)["wastedBytes"], g["wastedBytes"]) << g["id"];
      }
    }
    EXPECT_EQ(rescan["totalWastedBytes"], total);
    // A scan of the machine as it is now finds the same groups with the same figures.
    const json fresh = scan();
    EXPECT_EQ(fresh["totalWastedBytes"], rescan["totalWastedBytes"]);
    EXPECT_EQ(fresh["totalGroups"], rescan["totalGroups"]);
    return d;
  }

  test::TempMachine machine;
  test::TestShell shell;
};

TEST_F(PressTest, ADevelopersRepositoriesProjectsAndEnvironmentsAreLeftAlone) {
  const std::string desk = kUser + "\\Desktop", repos = kUser + "\\source\\repos";
  // The only pack of a live repository and the same pack in an older clone.
  group({{desk + "\\shop-vue\\.git\\objects\\pack\\pack-1.pack", 5000}, {repos + "\\shop-vue-old\\.git\\objects\\pack\\pack-1.pack", 1000}}, 1);
  // A copied project: its packages and its repository, file by file.
  machine.write(desk + "\\shop-vue\\package.json", "{}");
  machine.write(desk + "\\shop-vue - 副本\\package.json", "{}");
  group({{desk + "\\shop-vue\\node_modules\\esbuild\\bin\\esbuild.zip", 2000},
         {desk + "\\shop-vue - 副本\\node_modules\\esbuild\\bin\\esbuild.zip", 3000}}, 2);
  group({{desk + "\\shop-vue\\.git\\index", 2000}, {desk + "\\shop-vue - 副本\\.git\\index", 3000}}, 3);
  // Built output beside the project's own file, with no folder named for what it is.
  group({{desk + "\\shop-vue\\dist\\app.zip", 2000}, {desk + "\\shop-vue - 副本\\dist\\app.zip", 3000}}, 4);
  // A Python environment, and a Visual Studio solution's files.
  machine.write(repos + "\\tool\\venv2\\pyvenv.cfg", "home = x");
  group({{repos + "\\tool\\venv2\\Lib\\site-packages\\torch\\lib\\a.zip", 2000},
         {repos + "\\tool\\env-copy\\b.zip", 3000}}, 5);
  machine.write(repos + "\\tool\\env-copy\\pyvenv.cfg", "home = x");
  machine.write(repos + "\\Game\\Game.sln", "");
  group({{repos + "\\Game\\assets\\intro.mp4", 2000}, {kUser + "\\Videos\\intro.mp4", 1000}}, 6);
  // The user's own document, in two of the user's folders.
  group({{kUser + "\\Documents\\thesis.docx", 1000}, {desk + "\\thesis.docx", 2000}}, 7);
  machine.install();
  shell.setup();
  const json r = scan();
  ASSERT_EQ(r["totalGroups"], 7) << r.dump();
  EXPECT_EQ(pressed(r), (std::vector<std::string>{desk + "\\thesis.docx"}));
  const std::vector<std::pair<std::string, std::string>> why = {
      {desk + "\\shop-vue\\.git\\objects\\pack\\pack-1.pack", "repository"},
      {desk + "\\shop-vue - 副本\\node_modules\\esbuild\\bin\\esbuild.zip", "project"},
      {desk + "\\shop-vue - 副本\\.git\\index", "repository"},
      {desk + "\\shop-vue - 副本\\dist\\app.zip", "repository"},  // the copy holds its .git too
      {repos + "\\tool\\env-copy\\b.zip", "environment"},
      {repos + "\\Game\\assets\\intro.mp4", "project"},
  };
  for (const auto& [path, code] : why) {
    const json* f = file_of(r, path);
    ASSERT_NE(f, nullptr) << path;
    EXPECT_EQ((*f)["pressLeaves"], code) << path;
    EXPECT_FALSE((*f)["pressable"].get<bool>()) << path;
  }
  // The user's video is kept over the project's copy, though the project's is newer only.
  EXPECT_EQ((*group_of(r, kUser + "\\Videos\\intro.mp4"))["keepPath"], kUser + "\\Videos\\intro.mp4");
  press_and_recycle(r);
}

TEST_F(PressTest, AGamersSavesWorkshopItemsAndUnregisteredGameAreLeftAlone) {
  group({{kUser + "\\Documents\\存档备份\\ManualSave-12\\sav.dat", 1000},
         {kUser + "\\Saved Games\\Hero\\ManualSave-12\\sav.dat", 5000}}, 11);
  group({{kUser + "\\Documents\\My Games\\Hero\\shot.png", 2000}, {kUser + "\\Pictures\\shot.png", 1000}}, 12);
  group({{"D:\\SteamLibrary\\steamapps\\workshop\\content\\4000\\123\\map.zip", 2000}, {kUser + "\\Downloads\\map.zip", 1000}}, 13);
  // A game in no registry: its executable in its folder makes every file below it its own.
  machine.write("C:\\Games\\Hero\\Hero.exe", "MZ");
  group({{"C:\\Games\\Hero\\Data\\common.cpk", 1000}, {"D:\\备份\\common.cpk", 2000}}, 14);
  group({{"C:\\Games\\Hero\\Data\\Movies\\intro.mp4", 2000}, {kUser + "\\Videos\\intro.mp4", 1000}}, 15);
  // Installers in Downloads are content there, and a copy on a drive of nobody's.
  group({{kUser + "\\Downloads\\setup.exe", 1000}, {kUser + "\\Desktop\\setup.exe", 2000}, {"D:\\安装包\\setup.exe", 3000}}, 16);
  group({{kUser + "\\Videos\\clip.mp4", 1000}, {"D:\\视频\\clip.mp4", 2000}}, 17);
  machine.install();
  shell.setup();
  const json r = scan();
  ASSERT_EQ(r["totalGroups"], 7) << r.dump();
  EXPECT_EQ(pressed(r), (std::vector<std::string>{kUser + "\\Desktop\\setup.exe"}));
  const std::vector<std::pair<std::string, std::string>> why = {
      {kUser + "\\Saved Games\\Hero\\ManualSave-12\\sav.dat", "game_saves"},
      {kUser + "\\Documents\\My Games\\Hero\\shot.png", "game_saves"},
      {"D:\\SteamLibrary\\steamapps\\workshop\\content\\4000\\123\\map.zip", "game_library"},
      {"C:\\Games\\Hero\\Data\\Movies\\intro.mp4", "programs"},
      {"D:\\安装包\\setup.exe", "programs"},
      // The user's second copy on another drive frees nothing on C.
      {"D:\\视频\\clip.mp4", "other_drive"},
  };
  for (const auto& [path, code] : why) {
    const json* f = file_of(r, path);
    ASSERT_NE(f, nullptr) << path;
    EXPECT_EQ((*f)["pressLeaves"], code) << path;
  }
  // Neither copy of the save is the user's content to press: the live save stays.
  for (const char* p : {"\\Documents\\存档备份\\ManualSave-12\\sav.dat", "\\Saved Games\\Hero\\ManualSave-12\\sav.dat"}) {
    EXPECT_FALSE((*file_of(r, kUser + p))["pressable"].get<bool>()) << p;
  }
  EXPECT_FALSE((*file_of(r, "C:\\Games\\Hero\\Data\\common.cpk"))["pressable"].get<bool>());
  EXPECT_FALSE((*file_of(r, "D:\\备份\\common.cpk"))["pressable"].get<bool>());
  press_and_recycle(r);
}

TEST_F(PressTest, DocumentsMovedIntoOneDriveKeepTheSyncedCopy) {
  machine.write_reg("folders.reg",
                    "Windows Registry Editor Version 5.00\n\n"
                    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders]\n"
                    "\"Personal\"=\"C:\\\\Users\\\\demo\\\\OneDrive\\\\Documents\"\n"
                    "\"Desktop\"=\"C:\\\\Users\\\\demo\\\\OneDrive\\\\Desktop\"\n"
                    "[HKEY_CURRENT_USER\\Software\\Microsoft\\OneDrive\\Accounts\\Personal]\n"
                    "\"UserFolder\"=\"C:\\\\Users\\\\demo\\\\OneDrive\"\n");
  const std::string od = kUser + "\\OneDrive";
  // The oldest copy outside the synced folder, the only one backed up inside it.
  group({{kUser + "\\Downloads\\合同.pdf", 1000}, {od + "\\资料\\合同.pdf", 3000}, {kUser + "\\Pictures\\合同.pdf", 2000}}, 21);
  // The user's document in the moved Documents, an older download of it.
  group({{od + "\\Documents\\report.docx", 5000}, {kUser + "\\Downloads\\report.docx", 1000}}, 22);
  // The folder where Documents used to be is none of the user's folders now.
  group({{od + "\\Desktop\\photo.jpg", 5000}, {kUser + "\\Documents\\photo.jpg", 1000}}, 23);
  machine.install();
  shell.setup();
  const json r = scan();
  ASSERT_EQ(r["totalGroups"], 3) << r.dump();
  EXPECT_EQ((*group_of(r, od + "\\资料\\合同.pdf"))["keepPath"], od + "\\资料\\合同.pdf");
  EXPECT_EQ((*group_of(r, od + "\\Documents\\report.docx"))["keepPath"], od + "\\Documents\\report.docx");
  EXPECT_EQ((*group_of(r, od + "\\Desktop\\photo.jpg"))["keepPath"], od + "\\Desktop\\photo.jpg");
  EXPECT_EQ(pressed(r), (std::vector<std::string>{kUser + "\\Downloads\\report.docx", kUser + "\\Downloads\\合同.pdf",
                                                  kUser + "\\Pictures\\合同.pdf"}));
  EXPECT_EQ((*file_of(r, kUser + "\\Documents\\photo.jpg"))["pressLeaves"], "outside_user_folders");
  press_and_recycle(r);
}

TEST_F(PressTest, AnotherAccountsCopiesAreNeverKeptNorTheUsersOwn) {
  machine.config()["owners"] = {{"D:\\Data\\给你的", "other"}};
  // Dated 400 days back: older than the user's own document.
  const int64_t old = test::days_ago_ms(400);
  group({{"D:\\Shared\\thesis.docx", old}, {kUser + "\\Documents\\thesis.docx", test::days_ago_ms(3)}}, 31);
  group({{"C:\\Users\\other\\Documents\\plan.xlsx", old}, {kUser + "\\Documents\\plan.xlsx", test::days_ago_ms(3)},
         {kUser + "\\Desktop\\plan.xlsx", test::days_ago_ms(2)}}, 32);
  group({{"D:\\Data\\给你的\\song.mp3", old}, {kUser + "\\Music\\song.mp3", test::days_ago_ms(3)}}, 33);
  machine.mkdir("D:\\Shared");
  ASSERT_EQ(::chmod(machine.host("D:\\Shared").c_str(), 0777), 0);
  machine.install();
  shell.setup();
  const json r = scan();
  ASSERT_EQ(r["totalGroups"], 3) << r.dump();
  EXPECT_EQ((*group_of(r, "D:\\Shared\\thesis.docx"))["keepPath"], kUser + "\\Documents\\thesis.docx");
  EXPECT_EQ((*group_of(r, "C:\\Users\\other\\Documents\\plan.xlsx"))["keepPath"], kUser + "\\Documents\\plan.xlsx");
  EXPECT_EQ((*group_of(r, "D:\\Data\\给你的\\song.mp3"))["keepPath"], kUser + "\\Music\\song.mp3");
  EXPECT_EQ((*file_of(r, "D:\\Shared\\thesis.docx"))["pressLeaves"], "shared_folder");
  EXPECT_EQ((*file_of(r, "C:\\Users\\other\\Documents\\plan.xlsx"))["pressLeaves"], "other_account");
  EXPECT_EQ((*file_of(r, "D:\\Data\\给你的\\song.mp3"))["pressLeaves"], "other_account");
  EXPECT_EQ(pressed(r), (std::vector<std::string>{kUser + "\\Desktop\\plan.xlsx"}));
  press_and_recycle(r);
}

TEST_F(PressTest, ACopyWhoseOtherNameStaysFreesNothingAndTheFiguresAgree) {
  group({{kUser + "\\Documents\\a.iso", 2000}, {kUser + "\\Downloads\\a.iso", 1000}}, 41, 4 * MiB);
  // Another name of the Documents copy, where no scan looks.
  machine.hard_link("C:\\ProgramData\\cache\\a.iso", kUser + "\\Documents\\a.iso");
  // Copies that take different space: a sparse one beside one written whole.
  machine.sized_file(kUser + "\\Videos\\big.mkv", 12 * MiB, true);
  machine.sized_file(kUser + "\\Downloads\\big.mkv", 12 * MiB, false);
  machine.set_mtime(kUser + "\\Videos\\big.mkv", 1000);
  machine.set_mtime(kUser + "\\Downloads\\big.mkv", 2000);
  group({{kUser + "\\Pictures\\p.png", 1000}, {kUser + "\\Desktop\\p.png", 2000}}, 42, 8 * MiB);
  machine.install();
  shell.setup();
  const json r = scan();
  ASSERT_EQ(r["totalGroups"], 3) << r.dump();
  const json& linked = *group_of(r, kUser + "\\Documents\\a.iso");
  EXPECT_EQ(linked["keepPath"], kUser + "\\Downloads\\a.iso");
  EXPECT_EQ(linked["wastedBytes"], 0);
  EXPECT_EQ((*file_of(r, kUser + "\\Documents\\a.iso"))["freesBytes"], 0);
  EXPECT_EQ((*file_of(r, kUser + "\\Documents\\a.iso"))["pressLeaves"], "frees_nothing");
  const json& sparse = *file_of(r, kUser + "\\Downloads\\big.mkv");
  const uint64_t onDisk = platform::fs().size_on_disk(kUser + "\\Downloads\\big.mkv").value();
  ASSERT_LT(onDisk, MiB) << "the host keeps the copy sparse";
  EXPECT_EQ(sparse["freesBytes"], onDisk);
  EXPECT_EQ((*group_of(r, kUser + "\\Videos\\big.mkv"))["wastedBytes"], onDisk);
  EXPECT_EQ((*group_of(r, kUser + "\\Videos\\big.mkv"))["bytes"], 12 * MiB);
  uint64_t total = 0;
  for (const auto& g : r["groups"]) total += g["wastedBytes"].get<uint64_t>();
  EXPECT_EQ(r["totalWastedBytes"], total);
  const json d = press_and_recycle(r);
  EXPECT_TRUE(machine.exists("C:\\ProgramData\\cache\\a.iso"));
}

class ChangedBeforeDeleteTest : public PressTest {
 protected:
  void SetUp() override {
    PressTest::SetUp();
    group({{kUser + "\\Documents\\report.docx", 1000}, {kUser + "\\Desktop\\report.docx", 2000}}, 51);
    group({{kUser + "\\Pictures\\p.jpg", 1000}, {kUser + "\\Desktop\\p.jpg", 2000}}, 52);
    machine.install();
    shell.setup();
    report = scan();
    ASSERT_EQ(report["totalGroups"], 2);
  }
  json remove(const std::vector<std::string>& paths) {
    auto a = shell.invoke("delete_duplicates", {{"scanId", report["scanId"]}, {"paths", paths}});
    EXPECT_TRUE(a.ok) << a.text;
    return a.value();
  }
  json report;
};

// The kept copy saved over in place, as an editor saves: the same file, the same size,
// new content. Nothing of its group goes, and the copy of the old content stays.
TEST_F(ChangedBeforeDeleteTest, AKeptCopyRewrittenInPlaceKeepsItsWholeGroup) {
  const std::string kept = kUser + "\\Documents\\report.docx";
  const std::string host = machine.host(kept);
  struct stat before{};
  ASSERT_EQ(::stat(host.c_str(), &before), 0);
  {
    std::fstream out(host, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(100);
    out.write("edited", 6);
  }
  struct stat after{};
  ASSERT_EQ(::stat(host.c_str(), &after), 0);
  ASSERT_EQ(before.st_ino, after.st_ino);
  ASSERT_EQ(before.st_size, after.st_size);
  const json d = remove({kUser + "\\Desktop\\report.docx", kUser + "\\Desktop\\p.jpg"});
  EXPECT_EQ(d["results"][0]["outcome"], "kept_copy_changed");
  EXPECT_EQ(d["results"][1]["outcome"], "recycled");
  EXPECT_TRUE(machine.exists(kUser + "\\Desktop\\report.docx"));
}

// Saved anew under its name with the same content (a new file, a new time): it still
// holds what the scan found, so its group's other copy may go.
TEST_F(ChangedBeforeDeleteTest, AKeptCopySavedAgainWithItsContentStillStandsForItsGroup) {
  const std::string kept = kUser + "\\Documents\\report.docx";
  const std::string bytes = machine.read(kept);
  const std::string host = machine.host(kept);
  machine.write(kUser + "\\Documents\\~report.tmp", bytes);
  std::filesystem::rename(machine.host(kUser + "\\Documents\\~report.tmp"), host);
  const json d = remove({kUser + "\\Desktop\\report.docx"});
  EXPECT_EQ(d["results"][0]["outcome"], "recycled");
  EXPECT_TRUE(machine.exists(kept));
  EXPECT_EQ(machine.read(kept), bytes);
}

// The copy to recycle replaced by another file of its size and time, with its content.
TEST_F(ChangedBeforeDeleteTest, ACopyReplacedByAnotherFileStays) {
  const std::string copy = kUser + "\\Desktop\\p.jpg";
  const std::string bytes = machine.read(copy);
  machine.write(kUser + "\\Desktop\\x.tmp", bytes);
  machine.set_mtime(kUser + "\\Desktop\\x.tmp", 2000);
  std::filesystem::rename(machine.host(kUser + "\\Desktop\\x.tmp"), machine.host(copy));
  const json d = remove({copy});
  EXPECT_EQ(d["results"][0]["outcome"], "changed_since_scan");
  EXPECT_TRUE(machine.exists(copy));
}

// Machines with the programs people have (微信, QQ, 企业微信, Tencent Video and the others of
// the program fixture) registered as their installers register them.
class ProgramPressTest : public PressTest {
 protected:
  void SetUp() override {
    PressTest::SetUp();
    machine.config()["drives"]["E"] = "drives/E";
    machine.mkdir("E:\\");
  }
  test::ProgramMachine programs{machine};
};

// A OneDrive laptop: Desktop, Documents and Pictures moved into OneDrive, with 微信's, QQ's
// and 企业微信's stores inside the moved Documents and a video program's downloads on D.
TEST_F(ProgramPressTest, AOneDriveLaptopLeavesTheChatProgramsStoresAndKeepsTheUsersOwnCopies) {
  machine.write_reg("folders.reg",
                    "Windows Registry Editor Version 5.00\n\n"
                    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders]\n"
                    "\"Personal\"=\"C:\\\\Users\\\\demo\\\\OneDrive\\\\Documents\"\n"
                    "\"Desktop\"=\"C:\\\\Users\\\\demo\\\\OneDrive\\\\Desktop\"\n"
                    "\"My Pictures\"=\"C:\\\\Users\\\\demo\\\\OneDrive\\\\Pictures\"\n"
                    "[HKEY_CURRENT_USER\\Software\\Microsoft\\OneDrive\\Accounts\\Personal]\n"
                    "\"UserFolder\"=\"C:\\\\Users\\\\demo\\\\OneDrive\"\n");
  const std::string od = kUser + "\\OneDrive", docs = od + "\\Documents";
  const std::string wechat = docs + "\\WeChat Files\\wxid_demo\\FileStorage";
  // Received in the chat first, the oldest copy, inside the synced folder.
  group({{wechat + "\\File\\2026-11\\报价单.pdf", 1000}, {kUser + "\\Downloads\\报价单.pdf", 2000},
         {od + "\\Desktop\\报价单.pdf", 3000}}, 61);
  group({{wechat + "\\Video\\2026-10\\婚礼.mp4", 1000}, {kUser + "\\Videos\\婚礼.mp4", 2000}}, 62);
  group({{wechat + "\\Image\\2026-09\\a.jpg", 1000}, {kUser + "\\Downloads\\a.jpg", 2000}}, 63);
  group({{docs + "\\Tencent Files\\123456\\FileRecv\\合同.docx", 1000}, {docs + "\\合同.docx", 2000}}, 64);
  group({{docs + "\\WXWork\\1688850000000000\\Cache\\File\\2026-11\\方案.pptx", 1000},
         {od + "\\Desktop\\方案.pptx", 2000}}, 65);
  group({{"D:\\QQLive\\Download\\电影.mp4", 1000}, {kUser + "\\Videos\\电影.mp4", 2000}}, 66);
  // The user's own copies with nobody's store among them.
  group({{od + "\\Pictures\\家.jpg", 1000}, {kUser + "\\Downloads\\家.jpg", 2000}}, 67);
  machine.install();
  shell.setup();
  const json r = scan();
  ASSERT_EQ(r["totalGroups"], 7) << r.dump();
  const std::vector<std::pair<std::string, std::string>> kept = {
      {wechat + "\\File\\2026-11\\报价单.pdf", od + "\\Desktop\\报价单.pdf"},
      {wechat + "\\Video\\2026-10\\婚礼.mp4", kUser + "\\Videos\\婚礼.mp4"},
      {wechat + "\\Image\\2026-09\\a.jpg", kUser + "\\Downloads\\a.jpg"},
      {docs + "\\合同.docx", docs + "\\合同.docx"},
      {od + "\\Desktop\\方案.pptx", od + "\\Desktop\\方案.pptx"},
      {kUser + "\\Videos\\电影.mp4", kUser + "\\Videos\\电影.mp4"},
  };
  for (const auto& [member, keep] : kept) EXPECT_EQ((*group_of(r, member))["keepPath"], keep) << member;
  expect_leaves(r, {{wechat + "\\File\\2026-11\\报价单.pdf", "program_store"},
                    {wechat + "\\Video\\2026-10\\婚礼.mp4", "program_store"},
                    {wechat + "\\Image\\2026-09\\a.jpg", "program_store"},
                    {docs + "\\Tencent Files\\123456\\FileRecv\\合同.docx", "program_store"},
                    {docs + "\\WXWork\\1688850000000000\\Cache\\File\\2026-11\\方案.pptx", "program_store"},
                    {"D:\\QQLive\\Download\\电影.mp4", "program_store"}});
  EXPECT_EQ(pressed(r), (std::vector<std::string>{kUser + "\\Downloads\\家.jpg", kUser + "\\Downloads\\报价单.pdf"}));
  press_and_recycle(r);
}

// A design studio: projects beside their clips, a draft named by its content file, music
// and e-book libraries, a photo catalogue, and the backups and deliveries kept on D and E.
TEST_F(ProgramPressTest, AStudiosProjectsLibrariesCataloguesAndBackupsAreLeftAlone) {
  const std::string project = "D:\\项目\\婚礼快剪";
  machine.write(project + "\\婚礼快剪.prproj", "<PremiereData/>");
  group({{project + "\\素材\\A001.mp4", 1000}, {kUser + "\\Videos\\A001.mp4", 2000}}, 71);
  group({{project + "\\素材\\A002.mov", 1000}, {"D:\\素材库\\A002.mov", 2000}}, 72);
  machine.write("D:\\剪映草稿\\0518\\draft_content.json", "{}");
  group({{"D:\\剪映草稿\\0518\\Resources\\bgm.mp3", 1000}, {"D:\\音乐\\bgm.mp3", 2000}}, 73);
  const std::string itunes = kUser + "\\Music\\iTunes";
  machine.write(itunes + "\\iTunes Library.itl", "itl");
  group({{itunes + "\\iTunes Media\\Music\\歌手\\专辑\\01.m4a", 1000}, {kUser + "\\Desktop\\01.m4a", 2000}}, 74);
  // An e-book library: its database heads author folders of book folders.
  machine.write("D:\\书库\\metadata.db", "SQLite format 3");
  machine.write("D:\\书库\\鲁迅\\呐喊 (12)\\metadata.opf", "<package/>");
  group({{"D:\\书库\\鲁迅\\呐喊 (12)\\呐喊.epub", 1000}, {"D:\\电子书\\呐喊.epub", 2000}}, 75);
  // A database of that name with no such library around it governs nothing.
  machine.write("D:\\资料\\导出\\metadata.db", "SQLite format 3");
  group({{"D:\\资料\\说明.pdf", 1000}, {"D:\\资料\\导出\\说明.pdf", 2000}}, 76);
  machine.write("E:\\照片\\2026\\Lightroom Catalog.lrcat", "SQLite format 3");
  group({{"E:\\照片\\2026\\婚礼\\IMG_0001.CR3", 2000}, {"E:\\精选\\IMG_0001.CR3", 1000}}, 77);
  // Backups, a camera's import and a delivery's backup: older than the user's own copies.
  group({{"D:\\照片备份\\2026\\a.jpg", 1000}, {kUser + "\\Pictures\\a.jpg", 2000}}, 78);
  group({{"D:\\相机\\DCIM\\100CANON\\IMG_1.JPG", 1000}, {kUser + "\\Pictures\\IMG_1.JPG", 2000}}, 79);
  group({{"D:\\交付\\客户A_备份\\成片.mp4", 1000}, {"D:\\交付\\客户A\\成片.mp4", 2000}}, 80);
  machine.install();
  shell.setup();
  const json r = scan();
  ASSERT_EQ(r["totalGroups"], 10) << r.dump();
  for (const char* keep : {"D:\\素材库\\A002.mov", "D:\\音乐\\bgm.mp3", "D:\\电子书\\呐喊.epub", "D:\\资料\\说明.pdf",
                           "E:\\精选\\IMG_0001.CR3", "D:\\交付\\客户A\\成片.mp4"}) {
    EXPECT_EQ((*group_of(r, keep))["keepPath"], keep);
  }
  for (const std::string& keep : {kUser + "\\Videos\\A001.mp4", kUser + "\\Desktop\\01.m4a", kUser + "\\Pictures\\a.jpg",
                                 kUser + "\\Pictures\\IMG_1.JPG"}) {
    EXPECT_EQ((*group_of(r, keep))["keepPath"], keep);
  }
  expect_leaves(r, {{project + "\\素材\\A001.mp4", "governed"},
                    {project + "\\素材\\A002.mov", "governed"},
                    {"D:\\剪映草稿\\0518\\Resources\\bgm.mp3", "governed"},
                    {itunes + "\\iTunes Media\\Music\\歌手\\专辑\\01.m4a", "governed"},
                    {"D:\\书库\\鲁迅\\呐喊 (12)\\呐喊.epub", "governed"},
                    {"E:\\照片\\2026\\婚礼\\IMG_0001.CR3", "governed"},
                    {"D:\\照片备份\\2026\\a.jpg", "kept_on_purpose"},
                    {"D:\\相机\\DCIM\\100CANON\\IMG_1.JPG", "kept_on_purpose"},
                    {"D:\\交付\\客户A_备份\\成片.mp4", "kept_on_purpose"}});
  EXPECT_EQ(pressed(r), (std::vector<std::string>{"D:\\资料\\导出\\说明.pdf"}));
  press_and_recycle(r);
}

// A family PC: three accounts, the others' profiles named by the registry, and drive D
// shared, with files the other accounts own there.
TEST_F(PressTest, AFamilyPCsOtherAccountsCopiesAreMarkedAndTheirRecycleRefused) {
  machine.write_reg("profiles.reg",
                    "Windows Registry Editor Version 5.00\n\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-1002]\n"
                    "\"ProfileImagePath\"=\"C:\\\\Users\\\\mom\"\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-1003]\n"
                    "\"ProfileImagePath\"=\"C:\\\\Users\\\\kid\"\n");
  machine.config()["isAdmin"] = true;
  machine.config()["owners"] = {{"D:\\家庭\\妈妈", "mom"}, {"D:\\家庭\\孩子", "kid"}};
  group({{"C:\\Users\\mom\\Pictures\\全家福.jpg", 1000}, {"D:\\家庭\\妈妈\\全家福.jpg", 1500},
         {kUser + "\\Pictures\\全家福.jpg", 3000}, {kUser + "\\Desktop\\全家福.jpg", 4000}}, 81);
  group({{"C:\\Users\\kid\\Videos\\毕业.mp4", 1000}, {"D:\\家庭\\孩子\\毕业.mp4", 2000}}, 82);
  machine.install();
  shell.setup();
  const json r = scan();
  ASSERT_EQ(r["totalGroups"], 2) << r.dump();
  EXPECT_EQ((*group_of(r, kUser + "\\Pictures\\全家福.jpg"))["keepPath"], kUser + "\\Pictures\\全家福.jpg");
  expect_leaves(r, {{"C:\\Users\\mom\\Pictures\\全家福.jpg", "other_account"},
                    {"D:\\家庭\\妈妈\\全家福.jpg", "other_account"},
                    {"D:\\家庭\\孩子\\毕业.mp4", "other_account"}});
  EXPECT_EQ(pressed(r), (std::vector<std::string>{kUser + "\\Desktop\\全家福.jpg"}));
  // Asked by name, as an administrator: refused in words, and nothing of theirs goes.
  const std::vector<std::string> theirs = {"C:\\Users\\mom\\Pictures\\全家福.jpg", "D:\\家庭\\妈妈\\全家福.jpg",
                                           "D:\\家庭\\孩子\\毕业.mp4"};
  const auto before = files();
  auto a = shell.invoke("delete_duplicates", {{"scanId", r["scanId"]}, {"paths", theirs}});
  ASSERT_TRUE(a.ok) << a.text;
  const json refused = a.value();
  ASSERT_EQ(refused["results"].size(), theirs.size());
  for (const auto& res : refused["results"]) EXPECT_EQ(res["outcome"], "other_account") << res.dump();
  EXPECT_FALSE(refused["ok"].get<bool>());
  EXPECT_EQ(files(), before);
  press_and_recycle(r);
}

// An elderly user's old photos copied to every drive, some twice, to rescue a full C.
TEST_F(ProgramPressTest, PhotosCopiedToEveryDriveKeepTheirOtherDrivesCopies) {
  const std::vector<std::string> places = {kUser + "\\Pictures\\老照片", "D:\\老照片", "D:\\U盘备份\\老照片",
                                           "E:\\照片备份\\老照片"};
  // The copy on C the oldest; then one whose copy on D is the oldest.
  std::vector<std::pair<std::string, int64_t>> first, second;
  for (size_t i = 0; i < places.size(); ++i) {
    first.emplace_back(places[i] + "\\1985.jpg", 1000 + static_cast<int64_t>(i));
    second.emplace_back(places[i] + "\\1990.jpg", i == 1 ? 500 : 1000 + static_cast<int64_t>(i));
  }
  group(first, 91);
  group(second, 92);
  machine.install();
  shell.setup();
  const json r = scan();
  ASSERT_EQ(r["totalGroups"], 2) << r.dump();
  EXPECT_EQ((*group_of(r, places[0] + "\\1985.jpg"))["keepPath"], places[0] + "\\1985.jpg");
  expect_leaves(r, {{"D:\\老照片\\1985.jpg", "other_drive"},
                    {"D:\\U盘备份\\老照片\\1985.jpg", "kept_on_purpose"},
                    {"E:\\照片备份\\老照片\\1985.jpg", "kept_on_purpose"},
                    {"D:\\U盘备份\\老照片\\1990.jpg", "kept_on_purpose"},
                    {"E:\\照片备份\\老照片\\1990.jpg", "kept_on_purpose"}});
  // Kept on D, the copy on C frees C and the photo stays on D and in both backups.
  EXPECT_EQ((*group_of(r, "D:\\老照片\\1990.jpg"))["keepPath"], "D:\\老照片\\1990.jpg");
  EXPECT_EQ(pressed(r), (std::vector<std::string>{places[0] + "\\1990.jpg"}));
  press_and_recycle(r);
  for (size_t i = 1; i < places.size(); ++i) EXPECT_TRUE(machine.exists(places[i] + "\\1985.jpg")) << places[i];
}

// Rewrites that put the write time back, as tools that keep times do: the same file, the
// same size and write time, another content.
TEST_F(ChangedBeforeDeleteTest, RewritesThatRestoreTheWriteTimeAreCaught) {
  const auto rewrite = [&](const std::string& path) {
    struct stat before{};
    ASSERT_EQ(::stat(machine.host(path).c_str(), &before), 0);
    machine.rewrite_keeping_times(path, 200, "rewritten");
    struct stat after{};
    ASSERT_EQ(::stat(machine.host(path).c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ASSERT_EQ(after.st_size, before.st_size);
  };
  // The kept copy of one group, the spare copy of the other.
  const std::string kept = kUser + "\\Documents\\report.docx", spare = kUser + "\\Desktop\\p.jpg";
  const std::string spareBytes = machine.read(spare);
  rewrite(kept);
  rewrite(spare);
  const json d = remove({kUser + "\\Desktop\\report.docx", spare});
  EXPECT_EQ(d["results"][0]["outcome"], "kept_copy_changed");
  EXPECT_EQ(d["results"][1]["outcome"], "changed_since_scan");
  // The scanned content of both groups is still outside the bin.
  EXPECT_TRUE(machine.exists(kUser + "\\Desktop\\report.docx"));
  EXPECT_EQ(machine.read(kUser + "\\Pictures\\p.jpg"), spareBytes);
  EXPECT_TRUE(machine.exists(spare));
}

}  // namespace
}  // namespace velundra
