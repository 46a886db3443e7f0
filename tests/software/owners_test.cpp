// The map of whose folders are whose: keywords of names, publishers and the programs' own
// folders, how a folder name names a program, the install folders a registration gives,
// and the answers of the map, component by component.
#include <gtest/gtest.h>

#include <tuple>

#include "app/app_state.hpp"
#include "commands.hpp"
#include "software/inventory.hpp"
#include "software/owners.hpp"
#include "software/uninstalled.hpp"
#include "support/program_machine.hpp"

namespace velundra {
namespace {

using Words = std::vector<std::string>;

// Checks the map that ties folders to programs. It covers how keywords come from a program's name,
// publisher, install folders and executables, how a folder name matches a keyword, which folders a
// registration yields as install folders, and what a built ProgramMap answers for paths and folder
// names. Most tests use the fixed SystemFolders from machine_folders, a drive C: layout for the
// user demo. They turn hand-made registrations into SoftwareEntry values with entry_of, or into
// MappedProgram values with program, and pass them to build_program_map or the ProgramMap
// constructor. The last test instead drives a fixture machine through the application state, which
// builds the map on demand, keeps it per inventory and still knows an uninstalled program in a
// freshly built state.
SystemFolders machine_folders() {
  SystemFolders f;
  f.systemDrive = "C:";
  f.windowsDir = "C:\\Windows";
  f.userProfile = "C:\\Users\\demo";
  f.localAppData = "C:\\Users\\demo\\AppData\\Local";
  f.roamingAppData = "C:\\Users\\demo\\AppData\\Roaming";
  f.programData = "C:\\ProgramData";
  f.programFiles = "C:\\Program Files";
  f.programFilesX86 = "C:\\Program Files (x86)";
  f.tempDir = "C:\\Users\\demo\\AppData\\Local\\Temp";
  f.tmpDir = "C:\\Users\\demo\\AppData\\Local\\Temp";
  return f;
}

TEST(OwnerKeywords, WebAddressesGiveTheirNameAndOwnFoldersGiveTheirs) {
  // Each row holds a display name, a publisher and the expected words. A publisher that carries
  // both a plain name and a web address yields one word, and a publisher given only as a URL
  // yields the host's leading label.
  const std::vector<std::tuple<std::string, std::string, Words>> names = {
      {"搜狗输入法", "Sogou.com", {"sogou", "搜狗输入法"}},
      {"ZoomIt", "Sysinternals - www.sysinternals.com", {"sysinternals", "zoomit"}},
      {"Notes", "https://example.org/io", {"example", "notes"}},
      {"Tencent QQ", "Tencent", {"tencent"}},  // "QQ" is too short to be a keyword of a name
  };
  // Only the name and publisher are passed here, so no folder or executable can add a word; the
  // trailing << name labels the failing row.
  for (const auto& [name, publisher, want] : names) EXPECT_EQ(program_keywords(name, publisher).words, want) << name;

  // The last name of each install folder and the executable's name, whole and as keywords.
  const std::vector<std::tuple<std::string, std::string, std::string, Words>> paths = {
      {"微信", "C:\\Program Files (x86)\\Tencent\\WeChat", "WeChat.exe", {"wechat"}},
      {"WPS 图片", "C:\\Users\\demo\\AppData\\Local\\Kingsoft\\WPS Photo", "wpsphoto.exe", {"wps", "wps photo", "wpsphoto"}},
      {"搜狗输入法", "C:\\Program Files (x86)\\SogouInput", "SGTool.exe", {"sgtool", "sogouinput"}},
      {"腾讯QQ", "C:\\Program Files (x86)\\Tencent\\QQ", "QQ.exe", {"qq"}},
      // A version, a place inside a program's folder and a generic executable name say nothing.
      {"WPS Office", "C:\\Users\\demo\\AppData\\Local\\Kingsoft\\WPS Office\\12.1.0.16250", "launcher.exe", {}},
      {"Foo", "C:\\Foo\\bin", "setup.exe", {}},
      {"Bar", "D:\\Apps\\Bar\\v3", "update.exe", {}},
  };
  // Each row passes one install folder and one executable with no publisher, and only pathWords is
  // compared. The second row shows the folder's last name kept whole and split into words, plus
  // the executable's name without its extension.
  for (const auto& [name, folder, exe, want] : paths) {
    EXPECT_EQ(program_keywords(name, std::nullopt, {folder}, {exe}).pathWords, want) << name;
  }
  // The full call merges all sources into words. The name, the install folder's last name and the
  // part of the publisher before its parenthesis all appear in the result.
  const ProgramKeywords wechat = program_keywords("微信", std::string("腾讯科技(深圳)有限公司"),
                                                  {"C:\\Program Files (x86)\\Tencent\\WeChat"}, {"WeChat.exe"});
  EXPECT_EQ(wechat.words, (Words{"wechat", "微信", "腾讯科技"}));
}

TEST(OwnerKeywords, AKeywordNamesWholeWordsOfAFolderName) {
  using M = FolderName::Match;
  // The keyword is always given in lower case while folder names vary in case, so matching ignores
  // case. A letter-to-digit change counts as a boundary ("office6" matches "office"), and so does
  // a leading dot (".git"). A keyword must never stand inside a longer Latin word: "Legit" rejects
  // "git", and "Photography" rejects "wps photo".
  const std::vector<std::tuple<std::string, std::string, M>> cases = {
      // words joined by case or by digits
      {"SogouPY", "sogou", M::Word},
      {"SogouPY.users", "sogou", M::Word},
      {"SogouInput", "sogou", M::Word},
      {"SogouInput", "sogouinput", M::Word},
      {"office6", "office6", M::Word},
      {"office6", "office", M::Word},
      {"DigitalWallet", "wallet", M::Word},
      {"GitHub", "git", M::Word},
      {".git", "git", M::Word},
      {"WPS Photo", "wps photo", M::Word},
      {"WPS Photo", "wps", M::Word},
      // never a part of a word
      {"Legit Tax 2025", "git", M::None},
      {"QQMusic", "qq", M::None},
      {"Sogou", "sogouinput", M::None},
      {"com.adobe.dunamis", "sysinternals", M::None},
      {"WPS Photography", "wps photo", M::None},
      {"Photoshop", "photo", M::None},
      // a keyword of CJK characters alone may stand inside a run of them
      {"微信文件", "微信", M::InsideCjk},
      {"企业微信", "微信", M::InsideCjk},
      {"微信", "微信", M::Word},
  };
  for (const auto& [folder, keyword, want] : cases) {
    // Each folder name is wrapped in a FolderName and asked about one keyword; the failure message
    // prints both sides.
    EXPECT_EQ(FolderName(folder).match(keyword), want) << folder << " / " << keyword;
  }
}

TEST(OwnerKeywords, AVendorsWordNamesItsFolderOnlyAsTheVendorsAndOwnNamesAsTheProgramsOwn) {
  const ProgramKeywords qq =
      program_keywords("Tencent QQ", std::string("Tencent"), {"C:\\Program Files (x86)\\Tencent\\QQ"}, {"QQ.exe"});
  const ProgramKeywords video = program_keywords("Tencent Video", std::string("Tencent"));
  const ProgramKeywords writer = program_keywords("Contoso Writer", std::string("Contoso Ltd"));
  const ProgramKeywords wechat = program_keywords("微信", std::string("腾讯科技(深圳)有限公司"),
                                                  {"C:\\Program Files (x86)\\Tencent\\WeChat"}, {});
  const ProgramKeywords music = program_keywords("Cloud Music", std::nullopt);
  // The vendor's folder name is Publisher for both programs of that vendor, but None for the
  // program whose publisher is written in CJK characters. A name equal to the program's name,
  // ignoring case, is Own, while the same name with a word appended gives None for that program.
  const std::vector<std::tuple<std::string, const ProgramKeywords*, Naming>> cases = {
      {"Tencent", &qq, Naming::Publisher},
      {"Tencent", &video, Naming::Publisher},
      {"QQ", &qq, Naming::Own},
      {"QQMusic", &qq, Naming::None},
      {"Contoso", &writer, Naming::Publisher},
      {"Contoso Writer", &writer, Naming::Own},
      {"WeChat", &wechat, Naming::Own},
      {"WeChat Files", &wechat, Naming::Own},
      {"Tencent", &wechat, Naming::None},
      {"微信图片", &wechat, Naming::InsideCjk},
      {"cloud music", &music, Naming::Own},
      {"Cloud Music Backup", &music, Naming::None},
  };
  // The keyword sets are held by pointer so one set can serve several rows; naming takes the
  // folder name as a string here.
  for (const auto& [folder, keywords, want] : cases) EXPECT_EQ(naming(folder, *keywords), want) << folder;
}

TEST(OwnerInstallFolders, SharedPlacesAreNoOnesInstallFolder) {
  const SystemFolders f = machine_folders();
  // Drive roots count as shared for any letter, not just the system drive. So do the Windows
  // folder and everything under it, the Program Files roots, Common Files, installer caches, temp
  // subfolders and the data roots themselves. Matching goes by whole components, so "Common Files
  // Tools" and "Temperature Lab" are not shared.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"C:\\", true},
      {"D:\\", true},
      {"C:\\Windows", true},
      {"C:\\Windows\\System32", true},
      {"C:\\Windows\\Installer\\{90160000-0011-0000-1000-0000000FF1CE}", true},
      {"C:\\Program Files", true},
      {"C:\\Program Files (x86)\\Common Files", true},
      {"C:\\Program Files (x86)\\InstallShield Installation Information\\{6A6D3F36-1B5B-4C0A-B2D7-2F6B0C9A1E10}", true},
      {"C:\\ProgramData\\Package Cache\\{33d1fd90-4274-48a1-9bc1-97e33d9c2d6f}", true},
      {"C:\\Users\\demo\\AppData\\Local\\Temp\\is-1A2B3.tmp", true},
      {"C:\\Users\\demo\\AppData\\Roaming", true},
      {"C:\\ProgramData", true},
      {"C:\\Program Files (x86)\\Tencent\\WeChat", false},
      {"C:\\Program Files (x86)\\Common Files Tools", false},
      {"D:\\Games\\GameC", false},
      {"C:\\Users\\demo\\AppData\\Local\\Kingsoft\\WPS Photo", false},
      {"C:\\Users\\demo\\AppData\\Local\\Temperature Lab", false},
  };
  for (const auto& [path, shared] : cases) EXPECT_EQ(is_shared_place(f, path), shared) << path;
}

TEST(OwnerInstallFolders, InstallLocationElseTheIconsExecutableElseTheUninstallersProgram) {
  const SystemFolders f = machine_folders();
  using Opt = std::optional<std::string>;
  // Columns are install location, icon and uninstall command, then the expected folders. The
  // location wins over an icon elsewhere, and its trailing backslash is dropped. The icon's quotes
  // and ",0" index are stripped. An uninstall command loses its arguments even when an unquoted
  // path has blanks. A shared or relative candidate gives way to the next source, and if none is
  // left the result is empty.
  const std::vector<std::tuple<Opt, Opt, Opt, Words>> cases = {
      {"C:\\Program Files (x86)\\Tencent\\WeChat\\", "C:\\Other\\x.exe", std::nullopt,
       {"C:\\Program Files (x86)\\Tencent\\WeChat"}},
      {std::nullopt, "\"C:\\Games\\GameA\\GameA.exe\",0", std::nullopt, {"C:\\Games\\GameA"}},
      {std::nullopt, "D:\\Games\\GameC\\GameC.exe", "D:\\Games\\GameC\\uninstall.exe", {"D:\\Games\\GameC"}},
      {std::nullopt, std::nullopt, "\"C:\\Program Files\\ZoomIt\\unins000.exe\" /SILENT", {"C:\\Program Files\\ZoomIt"}},
      {std::nullopt, std::nullopt, "C:\\Program Files\\My App\\uninst.exe -remove", {"C:\\Program Files\\My App"}},
      // A shared place is passed over for the next registered one, or gives none.
      {"C:\\Program Files (x86)", "C:\\Apps\\Foo\\foo.exe", std::nullopt, {"C:\\Apps\\Foo"}},
      {std::nullopt, "C:\\Windows\\System32\\shell32.dll,-3", "MsiExec.exe /X{1234}", {}},
      {std::nullopt, "C:\\Windows\\Installer\\{1234}\\icon.exe",
       "\"C:\\ProgramData\\Package Cache\\{33d1fd90}\\setup.exe\" /uninstall", {}},
      {std::nullopt, std::nullopt, "\"C:\\Program Files (x86)\\InstallShield Installation Information\\{6A6D}\\setup.exe\"", {}},
      {std::nullopt, "app.exe", "relative\\uninst.exe", {}},
  };
  for (const auto& [loc, icon, uninstall, want] : cases) {
    // Missing values print as "-" so a failing row can still be told apart.
    EXPECT_EQ(install_folders(f, loc, icon, uninstall), want) << loc.value_or("-") << " " << icon.value_or("-") << " "
                                                                 << uninstall.value_or("-");
  }
}

// The seven members are set positionally: installed defaults to true, and the last member is left
// value-initialised.
MappedProgram program(std::string id, std::string name, std::optional<std::string> publisher, Words folders,
                      Words exes = {}, bool installed = true) {
  return {std::move(id), std::move(name), std::move(publisher), installed, std::move(folders), std::move(exes), {}};
}

// Six programs with one install folder each. Three share one vendor folder under Program Files
// (x86), gameC is not installed and lies on drive D:, and photo has no executables.
ProgramMap sample_map() {
  return ProgramMap({
      program("qq", "腾讯QQ", "Tencent", {"C:\\Program Files (x86)\\Tencent\\QQ"}, {"QQ.exe"}),
      program("music", "QQ音乐", "Tencent", {"C:\\Program Files (x86)\\Tencent\\QQMusic"}, {"QQMusic.exe"}),
      program("wechat", "微信", "腾讯科技(深圳)有限公司", {"C:\\Program Files (x86)\\Tencent\\WeChat"}, {"WeChat.exe"}),
      program("gameA", "Starfall Tactics", "Northwind Games", {"C:\\Games\\GameA"}, {"Starfall.exe"}),
      program("gameC", "Ember Trail", std::nullopt, {"D:\\Games\\GameC"}, {"EmberTrail.exe"}, false),
      program("photo", "WPS 图片", "Kingsoft Corp.", {"C:\\Users\\demo\\AppData\\Local\\Kingsoft\\WPS Photo"}),
  });
}

TEST(ProgramMapTest, WhoseInstallFolderHoldsAPathComponentByComponent) {
  const ProgramMap map = sample_map();
  // owner_of compares whole components and ignores case. It resolves ".." segments, so a path that
  // climbs out of one folder into a sibling belongs to the sibling. A not-installed program still
  // owns its folder. A sibling such as "QQ2", the shared vendor folder itself, "GameCopy" and a
  // relative path all have no owner.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Program Files (x86)\\Tencent\\QQ\\Bin\\QQ.exe", "qq"},
      {"c:\\program files (x86)\\tencent\\qq", "qq"},
      {"C:\\Program Files (x86)\\Tencent\\QQMusic\\QQMusic.exe", "music"},
      {"C:\\Program Files (x86)\\Tencent\\QQMusic\\..\\QQ\\x.dll", "qq"},
      {"C:\\Games\\GameA\\UnityPlayer.dll", "gameA"},
      {"D:\\Games\\GameC\\UnityPlayer.dll", "gameC"},
      {"C:\\Program Files (x86)\\Tencent\\QQ2", ""},
      {"C:\\Program Files (x86)\\Tencent", ""},
      {"D:\\Games\\GameCopy\\UnityPlayer.dll", ""},
      {"Games\\GameA\\UnityPlayer.dll", ""},
  };
  // An empty expected id stands for no owner, and in_install_folder must agree with owner_of on
  // every row.
  for (const auto& [path, want] : cases) {
    const MappedProgram* owner = map.owner_of(path);
    EXPECT_EQ(owner ? owner->id : "", want) << path;
    EXPECT_EQ(map.in_install_folder(path), !want.empty()) << path;
  }
  // Turns the returned pointers into ids, keeping their order, which follows the order the
  // programs were given.
  const auto ids = [](const std::vector<const MappedProgram*>& ps) {
    Words out;
    for (const MappedProgram* p : ps) out.push_back(p->id);
    return out;
  };
  // installed_within lists programs whose install folder is the given folder or lies below it; a
  // folder inside an install folder yields nobody.
  EXPECT_EQ(ids(map.installed_within("C:\\Program Files (x86)\\Tencent")), (Words{"qq", "music", "wechat"}));
  EXPECT_EQ(ids(map.installed_within("C:\\Program Files (x86)\\Tencent\\QQ")), Words{"qq"});
  EXPECT_EQ(ids(map.installed_within("C:\\Program Files (x86)\\Tencent\\QQ\\Bin")), Words{});
  EXPECT_EQ(ids(map.installed_within("C:\\Games")), Words{"gameA"});
  EXPECT_TRUE(map.holds_install_folder("D:\\"));
  // A partial component is no match: "Tencen" is only a prefix of the vendor folder's name.
  EXPECT_FALSE(map.holds_install_folder("C:\\Program Files (x86)\\Tencen"));
  // Six programs with one folder each give six install folders in total.
  EXPECT_EQ(map.all_install_folders().size(), 6u);
  ASSERT_NE(map.find("gameC"), nullptr);
  EXPECT_FALSE(map.find("gameC")->installed);
  EXPECT_EQ(map.find("nobody"), nullptr);
}

TEST(ProgramMapTest, WhichProgramsAFolderNameNamesAndWhoClaimsAFolder) {
  const ProgramMap map = sample_map();
  // Collects each named program's id with the kind of naming, in map order.
  const auto named = [&](const std::string& folder) {
    std::vector<std::pair<std::string, Naming>> out;
    for (const auto& n : map.named_by(folder)) out.emplace_back(n.program->id, n.naming);
    return out;
  };
  using Got = std::vector<std::pair<std::string, Naming>>;
  // The vendor folder name is Publisher for the two programs with the Latin publisher, but not for
  // the third, whose publisher is in CJK characters.
  EXPECT_EQ(named("Tencent"), (Got{{"qq", Naming::Publisher}, {"music", Naming::Publisher}}));
  EXPECT_EQ(named("QQ"), (Got{{"qq", Naming::Own}}));
  EXPECT_EQ(named("QQMusic"), (Got{{"music", Naming::Own}}));
  EXPECT_EQ(named("WeChat"), (Got{{"wechat", Naming::Own}}));
  EXPECT_EQ(named("微信图片"), (Got{{"wechat", Naming::InsideCjk}}));
  EXPECT_EQ(named("WPS Photo"), (Got{{"photo", Naming::Own}}));
  EXPECT_EQ(named("Kingsoft"), (Got{{"photo", Naming::Publisher}}));
  EXPECT_EQ(named("com.example.notes"), Got{});
  // naming_of asks about one program by id; the other program from the same vendor is not named by
  // this folder.
  EXPECT_EQ(map.naming_of("QQ", "qq"), Naming::Own);
  EXPECT_EQ(map.naming_of("QQ", "music"), Naming::None);

  // The second argument is an id left out of the result. "video" is in no row of the sample map,
  // so it excludes nobody there.
  const auto claims = [&](const std::string& path, const std::string& except) {
    std::vector<std::pair<std::string, bool>> out;  // id, by its install folder
    for (const Claim& c : map.claims(path, except)) out.emplace_back(c.program->id, c.why == Claim::Why::InstallFolder);
    return out;
  };
  using Claims = std::vector<std::pair<std::string, bool>>;
  const std::string roaming = "C:\\Users\\demo\\AppData\\Roaming";
  // Under a data root nothing is an install folder, so these claims come from names only and carry
  // false.
  EXPECT_EQ(claims(roaming + "\\Tencent", "video"), (Claims{{"qq", false}, {"music", false}}));
  EXPECT_EQ(claims(roaming + "\\Tencent\\WeChat", "video"), (Claims{{"wechat", false}}));
  // A folder that contains install folders is claimed through them (true). qq is excluded by the
  // second argument, leaving the other two.
  EXPECT_EQ(claims("C:\\Program Files (x86)\\Tencent", "qq"), (Claims{{"music", true}, {"wechat", true}}));
  // A folder inside an install folder is claimed by that program through its install folder.
  EXPECT_EQ(claims("C:\\Program Files (x86)\\Tencent\\QQ\\Bin", ""), (Claims{{"qq", true}}));
  // The vendor folder under Local holds photo's install folder, so photo claims it as
  // InstallFolder rather than by name.
  EXPECT_EQ(claims("C:\\Users\\demo\\AppData\\Local\\Kingsoft", ""), (Claims{{"photo", true}}));
  // The same folder names under Roaming are no install folder, so the claim there is by name only.
  EXPECT_EQ(claims(roaming + "\\Kingsoft\\WPS Photo", ""), (Claims{{"photo", false}}));
}

// Builds an entry the way the inventory would from registry-like values. installFoldersByFiles is
// true when the location gives no usable folder, so the folders come from the icon or the
// uninstaller. registeredFiles records the files named by the icon and the uninstall command.
SoftwareEntry entry_of(const SystemFolders& f, const std::string& id, const std::string& name,
                       const std::optional<std::string>& publisher, const std::optional<std::string>& location,
                       const std::optional<std::string>& icon, const std::optional<std::string>& uninstall) {
  SoftwareEntry e;
  e.id = id;
  e.name = name;
  e.publisher = publisher;
  e.installFolders = install_folders(f, location, icon, uninstall);
  e.installFoldersByFiles = !install_location_folder(f, location).has_value();
  e.registeredFiles = registered_files(f, icon, uninstall);
  return e;
}

// A word two listed programs share is a vendor's for both, wherever it comes from; a
// registered file claims the folder that holds it; a registered file's folder inside
// another program's install folder, and a vendor's folder at the top of a data root, are
// no install folder.
TEST(ProgramMapTest, SharedWordsAreVendorsAndRegisteredFilesClaimTheirFolders) {
  const SystemFolders f = machine_folders();
  const std::string x86 = "C:\\Program Files (x86)", pd = "C:\\ProgramData", local = f.localAppData;
  SoftwareInventory inv;
  // The antivirus entry has only a location, and the office entry has only an icon deep under a
  // version folder. The game's uninstaller lies inside the launcher's data folder. The plugin's
  // icon sits inside the launcher's install folder, and the temp entry has only an uninstaller.
  inv.entries = {
      entry_of(f, "kav", "金山毒霸", "Kingsoft", x86 + "\\kingsoft\\kingsoft antivirus", std::nullopt, std::nullopt),
      entry_of(f, "wps", "WPS Office", "Kingsoft Corp.", std::nullopt, local + "\\Kingsoft\\WPS Office\\12.1\\office6\\wps.exe,0",
               std::nullopt),
      entry_of(f, "launcher", "Starlight Launcher", "Lumina", "C:\\Program Files\\Starlight Launcher", std::nullopt,
               std::nullopt),
      entry_of(f, "game", "Nova Rally", "Bright Arc", "D:\\Games\\Nova Rally", std::nullopt,
               "\"" + pd + "\\Starlight Launcher\\Uninstallers\\NovaRally\\uninstall.exe\" /game"),
      entry_of(f, "plugin", "Rally Plugin", std::nullopt, std::nullopt,
               "C:\\Program Files\\Starlight Launcher\\plugins\\rally\\plugin.exe", std::nullopt),
      entry_of(f, "earth", "Google Earth Pro", "Google LLC", local + "\\Google", std::nullopt, std::nullopt),
      entry_of(f, "ding", "钉钉", "Alibaba", local + "\\DingTalk", std::nullopt, std::nullopt),
      entry_of(f, "temp", "Temp", std::nullopt, std::nullopt, std::nullopt, "\"C:\\Program Files\\TempTools\\unins000.exe\""),
  };
  // The third argument is empty, and start registrations are left at their default.
  const ProgramMap map = build_program_map(f, inv, {});
  const auto naming_of = [&](const std::string& folder, const std::string& id) { return map.naming_of(folder, id); };
  // "kingsoft" is a word of 金山毒霸's install folder and WPS's publisher: a vendor's word.
  EXPECT_EQ(naming_of("kingsoft", "kav"), Naming::Publisher);
  EXPECT_EQ(naming_of("kingsoft", "wps"), Naming::Publisher);
  // Other words of the install folder's last name remain the program's own, and so does the whole
  // name.
  EXPECT_EQ(naming_of("antivirus", "kav"), Naming::Own);
  EXPECT_EQ(naming_of("Kingsoft Antivirus", "kav"), Naming::Own);
  // The office entry's install folder comes from its icon, so the folder holding the executable
  // supplies this own word.
  EXPECT_EQ(naming_of("office6", "wps"), Naming::Own);
  // A common word names no folder at the top of a data root, whatever the program registers.
  const ProgramKeywords& temp = map.find("temp")->keywords;
  EXPECT_EQ(naming_at_top(FolderName("Temp"), temp), Naming::None);
  EXPECT_EQ(naming(FolderName("Temp"), temp), Naming::Own);
  // The folder of the registered uninstaller keeps its own word even at the top of a data root.
  EXPECT_EQ(naming_at_top(FolderName("TempTools"), temp), Naming::Own);

  // Drops claims made only by name, keeping those by install folder or by a registered file.
  const auto claimers = [&](const std::string& path) {
    std::vector<std::pair<std::string, Claim::Why>> out;
    for (const Claim& c : map.claims(path)) {
      if (c.why != Claim::Why::Named) out.emplace_back(c.program->id, c.why);
    }
    return out;
  };
  using Claims = std::vector<std::pair<std::string, Claim::Why>>;
  // The game's registered uninstaller lies below this folder, so the game claims both it and the
  // uninstaller's own folder. A sibling folder with no registered file is claimed by no one this
  // way.
  EXPECT_EQ(claimers(pd + "\\Starlight Launcher"), (Claims{{"game", Claim::Why::Registered}}));
  EXPECT_EQ(claimers(pd + "\\Starlight Launcher\\Uninstallers\\NovaRally"), (Claims{{"game", Claim::Why::Registered}}));
  EXPECT_EQ(claimers(pd + "\\Starlight Launcher\\Logs"), Claims{});
  // The plugin's folder lies inside the launcher's: the launcher's, not the plugin's install folder.
  EXPECT_EQ(map.find("plugin")->installFolders, Words{});
  EXPECT_EQ(map.owner_of("C:\\Program Files\\Starlight Launcher\\plugins\\rally")->id, "launcher");
  // Local\Google names only its maker; Local\DingTalk is the program's own.
  EXPECT_EQ(map.find("earth")->installFolders, Words{});
  EXPECT_EQ(map.find("ding")->installFolders, Words{local + "\\DingTalk"});
  EXPECT_EQ(naming_of("Google", "earth"), Naming::Publisher);
}

TEST(StartRegistrations, TheProgramFileOfARunCommandOrAServicesImage) {
  const SystemFolders f = machine_folders();
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"\"C:\\Program Files\\Halberd\\shield.exe\" -service", "C:\\Program Files\\Halberd\\shield.exe"},
      // Unquoted with blanks, as many services register it.
      {"C:\\Program Files\\Halberd Tactics\\shield.exe -k netsvcs", "C:\\Program Files\\Halberd Tactics\\shield.exe"},
      {"\\??\\C:\\ProgramData\\Halberd\\guard.sys", "C:\\ProgramData\\Halberd\\guard.sys"},
      {"\"D:\\Drivers\\guard.sys\"", "D:\\Drivers\\guard.sys"},
      {"%ProgramFiles%\\Halberd\\overlay.exe /tray", "C:\\Program Files\\Halberd\\overlay.exe"},
      {"C:/Tools//Overlay./overlay.exe", "C:\\Tools\\Overlay\\overlay.exe"},
      // The system's own, relative ones and bare names are no program's file.
      {"C:\\Windows\\System32\\svchost.exe -k netsvcs", std::nullopt},
      {"\\SystemRoot\\System32\\drivers\\disk.sys", std::nullopt},
      {"System32\\drivers\\disk.sys", std::nullopt},
      {"overlay.exe /tray", std::nullopt},
      {"%NOT_SET%\\x.exe", std::nullopt},
      {"", std::nullopt},
  };
  // The variable is set before install() and the cases run after it. The %ProgramFiles% row
  // depends on this, while %NOT_SET% is left undefined on purpose.
  test::TempMachine machine;
  machine.set_env("ProgramFiles", "C:\\Program Files");
  machine.install();
  for (const auto& [command, want] : cases) EXPECT_EQ(start_program_file(f, command), want) << command;
}

// What Windows starts by itself is the program's that its name names as its own, else the
// one the map names for its file; a folder holding it is that program's, and offered to
// nobody else. One named by nobody claims nothing.
TEST(StartRegistrations, AStartedFileIsTheProgramsItsNameOrItsPathNames) {
  const SystemFolders f = machine_folders();
  const std::string roaming = f.roamingAppData, local = f.localAppData;
  SoftwareInventory inv;
  inv.entries = {
      entry_of(f, "arcade", "Corvid Arcade", "Corvid Games", "C:\\Program Files\\Corvid Arcade", std::nullopt, std::nullopt),
      entry_of(f, "halberd", "Halberd Tactics", "Corvid Games", "D:\\Games\\Halberd Tactics", std::nullopt, std::nullopt),
      entry_of(f, "radio", "Spotlight Radio", std::nullopt, std::nullopt, std::nullopt, std::nullopt),
  };
  // Each start registration pairs a display name with its file. The first name names halberd as
  // its own, even though the file lies under a folder named like arcade. "Helper" names nobody, so
  // the second file goes by its folder. "Corvid" is a word both programs share from their
  // publisher, so the third goes by its folder. The fourth lies in a folder no program's name
  // matches.
  const std::vector<StartRegistration> starts = {
      {"Halberd Tactics Shield", roaming + "\\Corvid Arcade\\Runtime\\shield.exe"},
      {"Helper", local + "\\Spotlight Radio\\helper.exe"},
      {"Corvid Updater", local + "\\Corvid Arcade\\updater.exe"},
      {"Helper", "C:\\Utils\\helper.exe"},
  };
  // The start registrations are the fourth argument; they add Registered claims on the folders
  // that hold their files.
  const ProgramMap map = build_program_map(f, inv, {}, starts);
  const auto registrants = [&](const std::string& folder) {
    Words out;
    for (const MappedProgram* p : map.registered_within(folder)) out.push_back(p->id);
    return out;
  };
  // Each result lists the programs registered within that folder, with the reason in the failure
  // message.
  EXPECT_EQ(registrants(roaming + "\\Corvid Arcade"), Words{"halberd"}) << "by the service's name";
  EXPECT_EQ(registrants(local + "\\Spotlight Radio"), Words{"radio"}) << "by the folder its file lies in";
  EXPECT_EQ(registrants(local + "\\Corvid Arcade"), Words{"arcade"}) << "by the folder, the name only its maker's";
  EXPECT_EQ(registrants("C:\\Utils"), Words{});
  std::vector<std::string> others;
  // Even with arcade excluded, the only registered claimant of the folder named like arcade is
  // halberd, through its start entry.
  for (const Claim& c : map.claims(roaming + "\\Corvid Arcade", "arcade")) {
    if (c.why == Claim::Why::Registered) others.push_back(c.program->id);
  }
  EXPECT_EQ(others, Words{"halberd"});
}

// A forged inventory of many thousands of programs: every answer still comes from the
// right program, found through the map's indexes (a map that compared every program with
// every other would take some hundred million steps here).
TEST(ProgramMapTest, AForgedInventoryOfTenThousandProgramsIsMappedWhole) {
  std::vector<MappedProgram> programs;
  // Every forged program gets a distinct "Zq<n>" name and folder and the same publisher. Asking by
  // one number therefore tests that no neighbouring number, such as Zq123 for Zq1234, is accepted
  // as a match.
  for (int i = 0; i < 10000; ++i) {
    const std::string n = std::to_string(i);
    programs.push_back(program("id" + n, "Forged Tool Zq" + n, "Forger", {"C:\\Forged\\Zq" + n}));
  }
  // This entry has no executables, so its folder's last name is the only source of the Latin
  // keyword looked up below.
  programs.push_back(program("real", "微信", std::nullopt, {"C:\\Program Files (x86)\\Tencent\\WeChat"}));
  const ProgramMap map(std::move(programs));
  ASSERT_EQ(map.size(), 10001u);
  ASSERT_NE(map.owner_of("C:\\Forged\\Zq9999\\a.dll"), nullptr);
  EXPECT_EQ(map.owner_of("C:\\Forged\\Zq9999\\a.dll")->id, "id9999");
  EXPECT_EQ(map.installed_within("C:\\Forged").size(), 10000u);
  const auto named = map.named_by("Zq1234");
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].program->id, "id1234");
  // The shared publisher names all ten thousand programs at once.
  EXPECT_EQ(map.named_by("Forger").size(), 10000u);
  ASSERT_EQ(map.named_by("WeChat").size(), 1u);
  EXPECT_EQ(map.named_by("WeChat")[0].program->id, "real");
}

// Linear search by display name; the pointer refers into the map and is valid only while the map
// lives.
const MappedProgram* by_name(const ProgramMap& map, const std::string& name) {
  for (const MappedProgram& p : map.programs()) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Returns an empty string when no program owns the path, matching the empty expectations in the
// tables.
std::string owner_name(const ProgramMap& map, const std::string& path) {
  const MappedProgram* p = map.owner_of(path);
  return p ? p->name : "";
}

// The map of the fixture machine, made by any feature from the state on demand, kept with
// the inventory it was made from, and holding an uninstalled program in this process and
// in the next.
TEST(ProgramMapTest, TheStateMakesTheMapOfItsInventoryOnDemandAndKeepsIt) {
  // The program machine registers the standard programs on the temp machine before install(), so
  // the state built next sees them.
  test::TempMachine machine;
  test::ProgramMachine programs(machine);
  machine.install();
  auto shell = std::make_unique<test::TestShell>();
  auto state = build_app_state(*shell);
  const std::shared_ptr<const ProgramMap> map = program_map(*state);
  // Each program the fixture registers yields exactly one mapped program.
  ASSERT_EQ(map->size(), test::ProgramMachine::standard_programs().size());
  // Paths in install folders map to their program. Under a version folder or a "Bin" folder, the
  // owner is the program whose install folder holds it. Files of the system's tools and of a
  // driver's installer folder have no owner.
  const std::vector<std::pair<std::string, std::string>> owners = {
      {"C:\\Games\\GameA\\UnityPlayer.dll", "Starfall Tactics"},
      {"D:\\Games\\GameC\\UnityPlayer.dll", "Ember Trail"},
      {"D:\\Games\\GameCopy\\UnityPlayer.dll", ""},
      {test::kFixLocal + "\\Kingsoft\\WPS Office\\12.1.0.16250\\office6\\wps.exe", "WPS Office"},
      {test::kFixLocal + "\\Kingsoft\\WPS Photo\\wpsphoto.exe", "WPS 图片"},
      {test::kFixProgramFilesX86 + "\\Tencent\\QQMusic\\QQMusic.exe", "QQ音乐"},
      {test::kFixProgramFilesX86 + "\\Tencent\\QQ\\Bin\\QQ.exe", "腾讯QQ"},
      {"C:\\Tools\\ZoomIt\\ZoomIt64.exe", "ZoomIt"},
      // The drivers register only the system's tools: no folder is theirs.
      {"C:\\Windows\\SysWOW64\\RunDll32.EXE", ""},
      {test::kFixProgramFiles + "\\NVIDIA Corporation\\Installer2\\InstallerCore\\NVI2.DLL", ""},
  };
  for (const auto& [path, want] : owners) EXPECT_EQ(owner_name(*map, path), want) << path;
  const auto named = [&](const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& n : map->named_by(folder)) out.push_back(n.program->name);
    return out;
  };
  EXPECT_EQ(named("SogouPY"), Words{"搜狗输入法 15.1正式版"});
  EXPECT_EQ(named("SogouInput"), Words{"搜狗输入法 15.1正式版"});
  EXPECT_EQ(named("office6"), Words{"WPS Office"});
  EXPECT_EQ(named("WeChat"), Words{"微信"});
  EXPECT_EQ(named("com.adobe.dunamis"), Words{});
  EXPECT_EQ(named("www.bing.com"), Words{});
  // With the inventory unchanged, the state hands back the very same object, so pointer equality
  // is the test.
  EXPECT_EQ(program_map(*state), map) << "kept for the same inventory";
  // After the kept map is dropped, the next call builds a different object with the same contents.
  forget_program_map(*state);
  const std::shared_ptr<const ProgramMap> again = program_map(*state);
  EXPECT_NE(again, map);
  EXPECT_EQ(again->size(), map->size());

  // Uninstalling changes the fixture, and asking for the inventory with true makes the state take
  // a new one. The result is discarded, since only the state's side effect matters here.
  programs.uninstall("Tencent Video");
  (void)software_inventory(*state, true);
  // The uninstalled program stays in the map, marked not installed, with its old install folder.
  // The count is unchanged, and its folder name still names only that entry.
  const auto check_remembered = [&](const ProgramMap& m) {
    const MappedProgram* video = by_name(m, "Tencent Video");
    ASSERT_NE(video, nullptr);
    EXPECT_FALSE(video->installed);
    EXPECT_EQ(video->installFolders, Words{test::kFixProgramFilesX86 + "\\Tencent\\QQLive"});
    EXPECT_EQ(m.size(), map->size());
    ASSERT_EQ(m.named_by("QQLive").size(), 1u);
    EXPECT_EQ(m.named_by("QQLive")[0].program, video);
  };
  const std::shared_ptr<const ProgramMap> after = program_map(*state);
  EXPECT_NE(after, again) << "a new inventory makes a new map";
  check_remembered(*after);
  // A new process knows it from the file.
  state.reset();
  shell = std::make_unique<test::TestShell>();
  state = build_app_state(*shell);
  check_remembered(*program_map(*state));
}

}  // namespace
}  // namespace velundra
