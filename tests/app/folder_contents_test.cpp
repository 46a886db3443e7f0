// What a folder holds: the user's things told apart from what a program makes again, as
// folders are on users' machines, read through the same walk the deletes use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/folder_contents.hpp"
#include "support/machine.hpp"

namespace velundra {
namespace {

using test::TempMachine;

struct Holding {
  const char* what;
  std::vector<std::string> files;  // below C:\F
  bool onlyProgramsOwn;
  std::vector<std::pair<ContentKind, uint64_t>> counts;  // the kinds that must be counted so
  const char* words;                                     // describe_users_things, "" for none
};

TEST(FolderContents, TellsTheUsersThingsFromWhatTheProgramMakesAgain) {
  const std::vector<Holding> cases = {
      {"a cache, its logs and crash dumps",
       {"Cache\\Cache_Data\\f_000001", "Cache\\index", "GPUCache\\data_0", "logs\\main.log", "Crashpad\\reports\\a.dmp",
        "debug.log"},
       true,
       {{ContentKind::Cache, 3}, {ContentKind::Log, 2}, {ContentKind::CrashDump, 1}},
       ""},
      {"its own program files, with the pictures and settings they came with",
       {"app-1.2\\Foo.exe", "app-1.2\\ffmpeg.dll", "app-1.2\\resources\\app.asar", "app-1.2\\resources\\icon.png",
        "app-1.2\\locales\\zh-CN.pak", "app-1.2\\config.json", "Update.exe", "packages\\Foo-1.2-full.nupkg"},
       true,
       {{ContentKind::ProgramFiles, 8}},
       ""},
      {"a video editor's drafts beside its removed program files (each draft once)",
       {"Apps\\5.9\\JianyingPro.exe", "User Data\\Log\\a.log",
        "User Data\\Projects\\com.lveditor.draft\\0501\\draft_content.json",
        "User Data\\Projects\\com.lveditor.draft\\0501\\Resources\\clip.mp4",
        "User Data\\Projects\\com.lveditor.draft\\0612\\draft_content.json"},
       false,
       {{ContentKind::Project, 2}, {ContentKind::ProgramFiles, 1}, {ContentKind::Log, 1}},
       "2 个作品草稿或工程"},
      {"a game's worlds and screenshots beside the runtime it runs from",
       {"runtime\\java-runtime-gamma\\windows-x64\\bin\\javaw.exe", "runtime\\java-runtime-gamma\\lib\\modules",
        "saves\\我的世界\\level.dat", "saves\\我的世界\\region\\r.0.0.mca", "saves\\World2\\level.dat",
        "saves\\World3\\level.dat", "screenshots\\2026-12-01.png", "screenshots\\2026-12-02.png", "logs\\latest.log"},
       false,
       {{ContentKind::GameSave, 3}, {ContentKind::Screenshot, 2}, {ContentKind::Other, 1}},
       "3 个游戏存档、2 张截图、1 个说不清用途的文件"},
      {"archives and disc or disk images kept by the user",
       {"资料\\合同扫描.zip", "资料\\旧照片.7z", "镜像\\Win11.iso", "镜像\\ubuntu.vhdx"},
       false,
       {{ContentKind::Archive, 2}, {ContentKind::DiskImage, 2}},
       "2 个压缩包、2 个光盘或磁盘镜像"},
      {"a 3D program's startup file and the user's add-on",
       {"4.2\\config\\startup.blend", "4.2\\config\\userpref.blend",
        "4.2\\scripts\\addons\\my_tool\\__init__.py", "4.2\\scripts\\addons\\my_tool\\ops.py"},
       false,
       {{ContentKind::AddOn, 1}, {ContentKind::Settings, 2}},
       "2 个设置文件、1 个插件或脚本"},
      {"a browser's profile: bookmarks and favourites kept, its cache not",
       {"User Data\\Default\\Bookmarks", "User Data\\Default\\Preferences", "User Data\\Default\\Cache\\data_1",
        "User Data\\Default\\Code Cache\\js\\index", "User Data\\Favorite2.dat"},
       false,
       {{ContentKind::BrowserProfile, 3}, {ContentKind::Cache, 2}},
       "3 个浏览器资料文件（书签、密码、浏览记录）"},
      {"a cashier program's day of sales and its backups beside its updater",
       {"data\\sales.db", "data\\members.db", "data\\backup\\sales_20261130.bak", "update\\setup_2.3.msi"},
       false,
       {{ContentKind::Database, 2}, {ContentKind::Backup, 1}, {ContentKind::Update, 1}},
       "2 个数据文件（记录、账目或聊天记录）、1 个备份文件"},
      {"a karaoke program's recordings: a song is the user's though an updater lies beside it",
       {"QMKGUpdate.exe", "Record\\我的歌.m4a", "Record\\我的歌.lrc"},
       false,
       {{ContentKind::Recording, 2}, {ContentKind::ProgramFiles, 1}},
       "2 个录制的作品"},
      {"text files named as logs are logs, a text file of another name the user's",
       {"Launcher\\Saved\\log.txt", "launcher_log.txt", "Blog.txt"}, false,
       {{ContentKind::Log, 2}, {ContentKind::Document, 1}}, "1 个文档"},
      {"files nothing tells the kind of count as the user's", {"state.bin", "abc"}, false,
       {{ContentKind::Other, 2}}, "2 个说不清用途的文件"},
      {"an empty folder", {}, true, {}, ""},
  };
  for (const Holding& c : cases) {
    SCOPED_TRACE(c.what);
    TempMachine m;
    m.standard_user();
    m.mkdir("C:\\F");
    for (const std::string& f : c.files) m.write("C:\\F\\" + f, "x");
    m.install();
    const FolderContents got = read_folder_contents("C:\\F");
    EXPECT_TRUE(got.complete);
    EXPECT_FALSE(got.unreadable);
    EXPECT_EQ(got.files, c.files.size());
    EXPECT_EQ(got.only_programs_own(), c.onlyProgramsOwn);
    EXPECT_EQ(got.holds_users_things(), !c.onlyProgramsOwn);
    for (const auto& [kind, n] : c.counts) EXPECT_EQ(got.count_of(kind), n) << static_cast<int>(kind);
    if (*c.words) {
      EXPECT_EQ(describe_users_things(got), c.words);
    }
    if (c.onlyProgramsOwn) {
      EXPECT_EQ(users_things_reason(got), "");
    }
  }
}

TEST(FolderContents, SaysPlainlyWhatIsTheUsersAndWhatItCouldNotSee) {
  TempMachine m;
  m.standard_user();
  m.write("C:\\Game\\Saves\\Farm_1\\Farm_1", "s");
  m.write("C:\\Game\\Saves\\Farm_2\\Farm_2", "s");
  m.write("C:\\Game\\Screenshots\\a.png", "p");
  m.write("C:\\Other\\x.bin", "b");
  for (int i = 0; i < 30; ++i) m.write("C:\\Deep\\a\\b\\c\\file" + std::to_string(i), "d");
  m.write("C:\\Elsewhere\\Documents\\合同.pdf", "secret");
  m.symlink("C:\\Linked\\to-documents", m.host("C:\\Elsewhere\\Documents"));
  m.write("C:\\Linked\\Cache\\a", "c");
  m.install();

  const FolderContents game = read_folder_contents("C:\\Game");
  EXPECT_EQ(users_things_reason(game), "里面有 2 个游戏存档、1 张截图，是你自己的东西，删了就找不回来");

  EXPECT_EQ(users_things_reason(read_folder_contents("C:\\Other")),
            "里面有 1 个说不清用途的文件，可能是你自己的东西，请你自己确认");

  // Past its limits a folder is not judged: never the program's own alone.
  ContentLimits few;
  few.maxFiles = 10;
  const FolderContents many = read_folder_contents("C:\\Deep", few);
  EXPECT_FALSE(many.complete);
  EXPECT_FALSE(many.only_programs_own());
  EXPECT_EQ(users_things_reason(many), "里面文件太多，没能看完，请你自己确认");
  ContentLimits shallow;
  shallow.maxDepth = 2;
  EXPECT_FALSE(read_folder_contents("C:\\Deep", shallow).complete);

  // A link inside is not followed: what it points to is not counted, nor judged.
  const FolderContents linked = read_folder_contents("C:\\Linked");
  EXPECT_EQ(linked.files, 1u);
  EXPECT_TRUE(linked.only_programs_own());

  // A folder that is not there, or is a link itself, cannot be read: it may hold anything.
  const FolderContents missing = read_folder_contents("C:\\Missing");
  EXPECT_TRUE(missing.unreadable);
  EXPECT_FALSE(missing.only_programs_own());
  EXPECT_TRUE(read_folder_contents("C:\\Linked\\to-documents").holds_users_things());
}

TEST(FolderContents, SizesCountWhatFilesTakeOnDisk) {
  TempMachine m;
  m.standard_user();
  m.sized_file("C:\\F\\Cache\\sparse.bin", 20 * 1024 * 1024, /*allocate=*/false);
  m.sized_file("C:\\F\\Cache\\full.bin", 1024 * 1024, /*allocate=*/true);
  m.install();
  const FolderContents got = read_folder_contents("C:\\F");
  EXPECT_EQ(got.length, 21u * 1024 * 1024);
  EXPECT_LT(got.bytes, 2u * 1024 * 1024);  // the sparse file takes next to nothing
  EXPECT_GE(got.bytes, 1u * 1024 * 1024);
}

TEST(FolderContents, NamesThatGovernOrKeepAFolder) {
  struct Named {
    const char* name;
    std::optional<Governs> governs;
    std::optional<KeptOnPurpose> kept;
  };
  const std::vector<Named> cases = {
      {"婚礼快剪.prproj", Governs::Project, std::nullopt},
      {"draft_content.json", Governs::Project, std::nullopt},
      {"iTunes Library.itl", Governs::Library, std::nullopt},
      {"metadata.db", Governs::Library, std::nullopt},
      {"Lightroom Catalog-v13.lrcat", Governs::Catalogue, std::nullopt},
      {"照片备份", std::nullopt, KeptOnPurpose::Backup},
      {"客户A_备份", std::nullopt, KeptOnPurpose::Backup},
      {"OldBackups", std::nullopt, KeptOnPurpose::Backup},
      {"DCIM", std::nullopt, KeptOnPurpose::Import},
      {"驱动", std::nullopt, KeptOnPurpose::Drivers},
      {"软件备份", std::nullopt, KeptOnPurpose::Backup},
      {"安装包", std::nullopt, KeptOnPurpose::Installers},
      // Words inside others are not the words: no backup in "Bakery", no driver in "Screwdrivers".
      {"Bakery", std::nullopt, std::nullopt},
      {"Screwdrivers", std::nullopt, std::nullopt},
      {"downloads_archive_2023", std::nullopt, std::nullopt},
      {"notes.json", std::nullopt, std::nullopt},
  };
  for (const Named& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(governing_file(c.name), c.governs);
    EXPECT_EQ(kept_on_purpose(c.name), c.kept);
  }
}

}  // namespace
}  // namespace velundra
