// Leftovers of installed and of uninstalled programs on one small machine: which folders
// each program is offered by its whole-word keywords, and how a program that its
// uninstaller removed from the registry stays reachable for its leftovers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <set>

#include "software/uninstalled.hpp"
#include "support/lock_holder.hpp"
#include "support/machine.hpp"

namespace velundra {
namespace {

const std::string kLocal = "C:\\Users\\demo\\AppData\\Local";
const std::string kRoaming = "C:\\Users\\demo\\AppData\\Roaming";

struct Program {
  std::string subkey;
  std::string name;
  std::string publisher;  // empty: none
};

const std::vector<Program> kPrograms = {
    {"NetTools", "Network Tools", ""},
    {"CMobile", "China Mobile", ""},
    {"CloudMusic", "Cloud Music", ""},
    {"PhotoViewer", "Photo Viewer Pro", ""},
    {"OfficeHelper", "Office Helper", "Kingsoft"},
    {"Git_is1", "Git", "The Git Development Community"},
    {"GitHubDesktop", "GitHub Desktop", "GitHub, Inc."},
    {"7-Zip", "7-Zip 19.00 (x64)", ""},
    {"WeChat", "微信", "腾讯科技(深圳)有限公司"},
    {"WXWork", "企业微信", "腾讯科技(深圳)有限公司"},
    {"Thunder", "迅雷", "Shenzhen Thunder Networking Technologies Ltd."},
};

// The folders with data, each a little larger than the one before, so that a program's
// candidates come largest first in a known order.
const std::vector<std::string> kFolders = {
    kRoaming + "\\Network Tools",   kRoaming + "\\Network Tools Backup", kRoaming + "\\China Mobile",
    kRoaming + "\\Cloud Music",     kRoaming + "\\Photo Viewer Pro",     kRoaming + "\\Office Helper",
    kLocal + "\\Kingsoft",          kLocal + "\\DigitalWallet",          kRoaming + "\\Legit Tax 2025",
    kRoaming + "\\GitHub Desktop",  kRoaming + "\\.git",                 kRoaming + "\\7-Zip",
    kRoaming + "\\微信",            kRoaming + "\\企业微信",             kLocal + "\\Thunder Network",
};

// The programs' keys, without those left out, and with the names of `renamed` (old name to
// new) changed in their own keys, as an update in place does.
std::string registry_text(const std::set<std::string>& leftOut,
                          const std::map<std::string, std::string>& renamed = {}) {
  std::string text = "Windows Registry Editor Version 5.00\n\n";
  for (const Program& p : kPrograms) {
    if (leftOut.contains(p.name)) continue;
    const auto to = renamed.find(p.name);
    text += "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + p.subkey + "]\n";
    text += "\"DisplayName\"=\"" + (to == renamed.end() ? p.name : to->second) + "\"\n";
    if (!p.publisher.empty()) text += "\"Publisher\"=\"" + p.publisher + "\"\n";
  }
  return text;
}

class LeftoverTable : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.standard_user();
    machine.write_reg("apps.reg", registry_text({}));
    for (size_t i = 0; i < kFolders.size(); ++i) machine.write(kFolders[i] + "\\data.tmp", std::string(10 + i, 'x'));
    machine.install();
    shell = std::make_unique<test::TestShell>();
    shell->setup();
    const json first = scan();
    for (const auto& app : first["apps"]) ids[app["name"].get<std::string>()] = app["id"].get<std::string>();
    ASSERT_EQ(ids.size(), kPrograms.size());
  }

  json call(const std::string& name, const json& args) {
    const auto a = shell->invoke(name, args);
    return a.ok ? a.value() : json{{"rejected", a.value()}};
  }
  json scan() { return call("scan_software", {{"force", true}}); }
  // The candidates of a program, a preselected one marked " *"; the error code when refused.
  std::vector<std::string> leftovers(const std::string& name) {
    const json reply = call("software_leftovers", {{"appId", ids.at(name)}});
    if (reply.contains("rejected")) return {reply["rejected"]["code"].get<std::string>()};
    std::vector<std::string> out;
    for (const auto& c : reply["candidates"]) out.push_back(c["path"].get<std::string>() + (c["defaultSelected"] ? " *" : ""));
    return out;
  }
  std::set<std::string> uninstalled_names() {
    std::set<std::string> out;
    const json reply = scan();
    for (const auto& p : reply["uninstalled"]) out.insert(p["name"].get<std::string>());
    return out;
  }

  test::TempMachine machine;
  std::unique_ptr<test::TestShell> shell;
  std::map<std::string, std::string> ids;
};

using Paths = std::vector<std::string>;

TEST_F(LeftoverTable, EachProgramIsOfferedTheFoldersItsKeywordsNameAsWholeWords) {
  // Every program here is installed: nothing is pre-ticked.
  const std::vector<std::pair<std::string, Paths>> table = {
      // Every word of these names is too common to be a keyword: the whole name would find
      // only a folder of exactly that name inside a vendor's folder, never one at the top
      // of a data root, where "Temp" would be Local\\Temp.
      {"Network Tools", {}},
      {"China Mobile", {}},
      {"Cloud Music", {}},
      {"Photo Viewer Pro", {}},
      // ... also beside a publisher that has a keyword of its own.
      {"Office Helper", {kLocal + "\\Kingsoft"}},
      // "git" is a part of DigitalWallet and Legit, but a word of .git, and of GitHub, which
      // joins "Git" and "Hub" by case: a folder that names both programs is neither's.
      {"Git", {kRoaming + "\\.git"}},
      {"GitHub Desktop", {}},
      {"7-Zip 19.00 (x64)", {kRoaming + "\\7-Zip"}},
      // 企业微信 holds the word 微信, but 企业微信, installed, claims its folder.
      {"微信", {kRoaming + "\\微信"}},
      {"企业微信", {kRoaming + "\\企业微信"}},
      {"迅雷", {kLocal + "\\Thunder Network"}},
  };
  std::set<std::string> offered;
  for (const auto& [program, want] : table) {
    const Paths got = leftovers(program);
    EXPECT_EQ(got, want) << program;
    offered.insert(got.begin(), got.end());
  }
  for (const std::string& nobodys : {kRoaming + "\\Network Tools Backup", kLocal + "\\DigitalWallet", kRoaming + "\\Legit Tax 2025",
                                     kRoaming + "\\Network Tools", kRoaming + "\\Cloud Music"}) {
    EXPECT_FALSE(offered.contains(nobodys + " *") || offered.contains(nobodys)) << nobodys;
  }
}

TEST_F(LeftoverTable, AnUninstalledProgramStaysReachableUntilItsLeftoversAreGone) {
  // The uninstallers of 迅雷 and GitHub Desktop removed their keys; then the list is read again.
  machine.write_reg("apps.reg", registry_text({"迅雷", "GitHub Desktop"}));
  const json rescanned = scan();
  EXPECT_EQ(rescanned["apps"].size(), kPrograms.size() - 2);
  ASSERT_EQ(rescanned["uninstalled"].size(), 2u);
  const json& thunder = rescanned["uninstalled"][rescanned["uninstalled"][0]["name"] == "迅雷" ? 0 : 1];
  EXPECT_EQ(thunder["id"], ids.at("迅雷"));
  EXPECT_EQ(thunder["publisher"], "Shenzhen Thunder Networking Technologies Ltd.");
  // Named by its publisher's word alone ("Thunder"), 迅雷's folder is offered, not pre-ticked.
  EXPECT_EQ(leftovers("迅雷"), Paths{kLocal + "\\Thunder Network"});
  // Its folder names the installed Git too: it is neither's.
  EXPECT_EQ(leftovers("GitHub Desktop"), Paths{});
  EXPECT_EQ(leftovers("Git"), Paths{kRoaming + "\\.git"});

  // A registry that reads as empty (blocked, say) makes no installed program uninstalled.
  std::filesystem::rename(machine.root() + "/registry/apps.reg", machine.root() + "/apps.reg.aside");
  EXPECT_EQ(scan()["apps"].size(), 0u);
  std::filesystem::rename(machine.root() + "/apps.reg.aside", machine.root() + "/registry/apps.reg");
  EXPECT_EQ(uninstalled_names(), (std::set<std::string>{"迅雷", "GitHub Desktop"}));

  // A new process remembers them too.
  shell = std::make_unique<test::TestShell>();
  shell->setup();
  EXPECT_EQ(uninstalled_names(), (std::set<std::string>{"迅雷", "GitHub Desktop"}));
  EXPECT_EQ(leftovers("迅雷"), Paths{kLocal + "\\Thunder Network"});
  const json deleted = call("delete_leftovers", {{"appId", ids.at("迅雷")}, {"paths", {kLocal + "\\Thunder Network"}}});
  ASSERT_EQ(deleted["results"].size(), 1u);
  EXPECT_EQ(deleted["results"][0]["ok"], true);
  EXPECT_FALSE(machine.exists(kLocal + "\\Thunder Network"));
  // Nothing is left: the search says so, and the program is still remembered (a search may
  // miss folders, and its claim keeps them from other programs) until it is dismissed.
  EXPECT_EQ(call("software_leftovers", {{"appId", ids.at("迅雷")}})["code"], "no_leftovers");
  EXPECT_EQ(uninstalled_names(), (std::set<std::string>{"迅雷", "GitHub Desktop"}));
  EXPECT_EQ(leftovers("迅雷"), Paths{});
  EXPECT_EQ(call("dismiss_uninstalled", {{"appId", ids.at("迅雷")}}), (json{{"ok", true}}));
  EXPECT_EQ(uninstalled_names(), (std::set<std::string>{"GitHub Desktop"}));
  EXPECT_EQ(leftovers("迅雷"), Paths{"app_not_found"});

  // Dismissed, GitHub Desktop is no longer offered; its folder stays.
  EXPECT_EQ(call("dismiss_uninstalled", {{"appId", ids.at("GitHub Desktop")}}), (json{{"ok", true}}));
  EXPECT_EQ(uninstalled_names(), std::set<std::string>{});
  EXPECT_EQ(leftovers("GitHub Desktop"), Paths{"app_not_found"});
  EXPECT_EQ(call("delete_leftovers", {{"appId", ids.at("GitHub Desktop")}, {"paths", {kRoaming + "\\GitHub Desktop"}}})["rejected"]["code"],
            "app_not_found");
  EXPECT_TRUE(machine.exists(kRoaming + "\\GitHub Desktop\\data.tmp"));
}

TEST_F(LeftoverTable, AReinstalledProgramIsForgottenAndTheOneProgramRuleHolds) {
  machine.write_reg("apps.reg", registry_text({"企业微信"}));
  EXPECT_EQ(uninstalled_names(), std::set<std::string>{"企业微信"});
  // 企业微信 is gone, but remembered for its 30 days it keeps its folder, which holds the
  // word 微信, from 微信's search.
  EXPECT_EQ(leftovers("微信"), (Paths{kRoaming + "\\微信"}));
  // 微信, installed, still claims its own folder against the uninstalled 企业微信.
  EXPECT_EQ(leftovers("企业微信"), Paths{kRoaming + "\\企业微信 *"});
  machine.write_reg("apps.reg", registry_text({}));
  EXPECT_EQ(uninstalled_names(), std::set<std::string>{});
  EXPECT_EQ(leftovers("企业微信"), Paths{kRoaming + "\\企业微信"});  // installed again: not pre-ticked
}

// 7-Zip updated in place: the same key under a new name, with a new id. It is the same
// program, so neither name shows as uninstalled, and the old one's leftovers are not
// offered as a removed program's while the update lives in them.
TEST_F(LeftoverTable, AnUpdateThatRenamesTheProgramInItsOwnKeyIsNoUninstall) {
  machine.write_reg("apps.reg", registry_text({}, {{"7-Zip 19.00 (x64)", "7-Zip 23.01 (x64)"}}));
  const json rescanned = scan();
  std::map<std::string, std::string> now;
  for (const auto& app : rescanned["apps"]) now[app["name"].get<std::string>()] = app["id"].get<std::string>();
  ASSERT_TRUE(now.contains("7-Zip 23.01 (x64)"));
  EXPECT_NE(now.at("7-Zip 23.01 (x64)"), ids.at("7-Zip 19.00 (x64)"));
  EXPECT_EQ(rescanned["uninstalled"], json::array());
  EXPECT_EQ(leftovers("7-Zip 19.00 (x64)"), Paths{"app_not_found"});
  EXPECT_FALSE(machine.exists(uninstalled_path(kRoaming + "\\velundra"))) << "nothing to remember";

  // Uninstalled later, it is remembered by the name it had last, and installed again under
  // yet another name in the same key, it is forgotten.
  machine.write_reg("apps.reg", registry_text({"7-Zip 19.00 (x64)"}));
  EXPECT_EQ(uninstalled_names(), std::set<std::string>{"7-Zip 23.01 (x64)"});
  machine.write_reg("apps.reg", registry_text({}, {{"7-Zip 19.00 (x64)", "7-Zip 24.08 (x64)"}}));
  EXPECT_EQ(uninstalled_names(), std::set<std::string>{});
}

// The uninstaller ran while no copy of the program did (it restarted Windows, or the
// program was closed, or each call is a command line of its own): the next process's first
// scan finds the program gone against the inventory the last one kept.
TEST_F(LeftoverTable, AnUninstallWhileNoCopyRanIsNoticedByTheNextProcess) {
  shell.reset();
  machine.write_reg("apps.reg", registry_text({"迅雷"}));
  shell = std::make_unique<test::TestShell>();
  shell->setup();
  // A delete before any search of its run is refused in words, and nothing is deleted.
  const json unsearched = call("delete_leftovers", {{"appId", ids.at("迅雷")}, {"paths", {kLocal + "\\Thunder Network"}}});
  EXPECT_EQ(unsearched["rejected"], (json{{"code", "not_searched"}, {"message", "请先查找这个软件的残留，再删除。"}}));
  EXPECT_TRUE(machine.exists(kLocal + "\\Thunder Network\\data.tmp"));
  // The search finds it uninstalled (its folder, named by its publisher's word, is offered
  // and left unticked).
  EXPECT_EQ(leftovers("迅雷"), Paths{kLocal + "\\Thunder Network"});
  EXPECT_EQ(uninstalled_names(), std::set<std::string>{"迅雷"});
  // One process per call, as the command line runs: the delete takes what the search of
  // its own run showed.
  shell = std::make_unique<test::TestShell>();
  shell->setup();
  EXPECT_EQ(leftovers("迅雷"), Paths{kLocal + "\\Thunder Network"});
  const json deleted = call("delete_leftovers", {{"appId", ids.at("迅雷")}, {"paths", {kLocal + "\\Thunder Network"}}});
  ASSERT_EQ(deleted["results"].size(), 1u);
  EXPECT_EQ(deleted["results"][0]["ok"], true);
}

// Which registry changes between two inventories are an uninstall, across processes: the
// inventories are those the data folder keeps.
TEST(LastInventory, AnUpgradeThatKeepsTheNameInItsScopeIsNoUninstall) {
  struct Listed {
    std::string scope, subkey, name;
  };
  struct Case {
    const char* what;
    Listed before;
    std::optional<Listed> after;  // none: gone
    bool remembered;
  };
  const Listed writer{"machine", "{A1B2C3D4-0000-0000-0000-000000000001}", "Contoso Writer"};
  const std::vector<Case> cases = {
      {"a Windows Installer major upgrade: a new product code, the same name",
       writer, Listed{"machine", "{A1B2C3D4-0000-0000-0000-000000000002}", "Contoso Writer"}, false},
      {"the same name in other letter case", writer,
       Listed{"machine", "{A1B2C3D4-0000-0000-0000-000000000002}", "CONTOSO WRITER"}, false},
      {"an update in place: the same key, a new name", writer,
       Listed{"machine", writer.subkey, "Contoso Writer 2"}, false},
      {"the same name for the user alone", writer,
       Listed{"user", "{A1B2C3D4-0000-0000-0000-000000000002}", "Contoso Writer"}, true},
      {"a new product code and a new name", writer,
       Listed{"machine", "{A1B2C3D4-0000-0000-0000-000000000002}", "Contoso Writer 2"}, true},
      {"gone", writer, std::nullopt, true},
  };
  const auto entry = [](const Listed& l) {
    SoftwareEntry e;
    e.id = software_id(l.scope, l.subkey, l.name);
    e.name = l.name;
    e.registryScope = l.scope;
    e.systemKind = "app";
    e.recordKey = registry_record_key(l.scope, platform::RegView::Native64, l.subkey);
    return e;
  };
  SoftwareEntry painter;  // stays installed, so that no inventory is empty
  painter.id = "00000000000000aa";
  painter.name = "Contoso Painter";
  painter.registryScope = "machine";
  painter.recordKey = "machine|64|painter";
  painter.systemKind = "app";
  const int64_t t0 = 1700000000000;
  for (const Case& c : cases) {
    test::TempMachine machine;
    machine.standard_user();
    machine.install();
    const std::string dir = "C:\\Data";
    SoftwareInventory before, after;
    before.entries = {entry(c.before), painter};
    after.entries = {painter};
    if (c.after) after.entries.push_back(entry(*c.after));
    ASSERT_TRUE(note_inventory(dir, nullptr, before, t0).ok()) << c.what;
    // Another process: it holds no inventory of its own.
    ASSERT_TRUE(note_inventory(dir, nullptr, after, t0 + 1000).ok()) << c.what;
    const std::vector<UninstalledProgram> kept = load_uninstalled(dir, t0 + 2000);
    ASSERT_EQ(kept.size(), c.remembered ? 1u : 0u) << c.what;
    if (c.remembered) {
      EXPECT_EQ(kept[0].id, entry(c.before).id) << c.what;
      EXPECT_EQ(kept[0].scope, "machine") << c.what;
      // Installed again under its own name in its scope, it is forgotten.
      SoftwareInventory again = after;
      again.entries.push_back(entry(Listed{"machine", "{A1B2C3D4-0000-0000-0000-000000000003}", "contoso writer"}));
      ASSERT_TRUE(note_inventory(dir, nullptr, again, t0 + 3000).ok()) << c.what;
      EXPECT_TRUE(load_uninstalled(dir, t0 + 4000).empty()) << c.what;
    }
  }
}

// The kept inventory itself: what it holds, a first run, a damaged file, and a memory that
// could not be written.
TEST(LastInventory, TheKeptInventoryIsTheOneToCompareWith) {
  test::TempMachine machine;
  machine.standard_user();
  machine.install();
  const std::string dir = "C:\\Data";
  const auto entry = [](const std::string& id, const std::string& name, const std::string& kind) {
    SoftwareEntry e;
    e.id = id;
    e.name = name;
    e.publisher = name + " Ltd";
    e.installLocation = "C:\\Apps\\" + name;
    e.registryScope = "user";
    e.systemKind = kind;
    e.recordKey = "user|64|" + id;
    return e;
  };
  SoftwareInventory three, two, one;
  three.entries = {entry("a", "Alpha", "app"), entry("b", "Beta", "driver"), entry("s", "Core Parts", "system")};
  two.entries = {entry("a", "Alpha", "app"), entry("s", "Core Parts", "system")};
  one.entries = {entry("a", "Alpha", "app")};
  const int64_t t0 = 1700000000000;

  // A first run ever has nothing to compare with; what it found is kept, the system's own
  // programs left out, and read back as it was written.
  ASSERT_TRUE(note_inventory(dir, nullptr, three, t0).ok());
  EXPECT_TRUE(load_uninstalled(dir, t0).empty());
  const std::string text = machine.read(last_inventory_path(dir));
  const auto read = parse_last_inventory(text);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->entries.size(), 2u);
  EXPECT_EQ(read->entries[1].id, "b");
  EXPECT_EQ(read->entries[1].publisher, "Beta Ltd");
  EXPECT_EQ(read->entries[1].installLocation, "C:\\Apps\\Beta");
  EXPECT_EQ(read->entries[1].recordKey, "user|64|b");
  EXPECT_EQ(last_inventory_text(*read), text);

  // An empty inventory (a registry that could not be read) keeps the last one.
  ASSERT_TRUE(note_inventory(dir, nullptr, SoftwareInventory{}, t0).ok());
  EXPECT_EQ(machine.read(last_inventory_path(dir)), text);

  // The kept inventory wins over the process's own, which may be older.
  ASSERT_TRUE(note_inventory(dir, &one, two, t0 + 1000).ok());
  std::vector<UninstalledProgram> kept = load_uninstalled(dir, t0 + 1000);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].name, "Beta");
  EXPECT_EQ(kept[0].installLocation, "C:\\Apps\\Beta");

  // A damaged file is kept aside; the process's own inventory is compared with instead.
  machine.write(last_inventory_path(dir), R"({"version":1,"programs":[{"id":"a"}]})");
  ASSERT_TRUE(note_inventory(dir, &two, one, t0 + 2000).ok());
  EXPECT_EQ(machine.read(last_inventory_path(dir) + ".bad"), R"({"version":1,"programs":[{"id":"a"}]})");
  EXPECT_EQ(parse_last_inventory(machine.read(last_inventory_path(dir)))->entries.size(), 1u);
  EXPECT_EQ(load_uninstalled(dir, t0 + 2000).size(), 1u);  // still Beta alone: Core Parts is the system's own

  // When the memory cannot be written, the inventory is not replaced either, so the next
  // scan still sees the program leave.
  ASSERT_TRUE(note_inventory(dir, nullptr, three, t0 + 3000).ok());  // Beta installed again
  EXPECT_TRUE(load_uninstalled(dir, t0 + 3000).empty());
  // Its lock file stays taken by another program.
  {
    test::LockHolder holder(machine.host(data_file_lock_path(uninstalled_path(dir))));
    EXPECT_FALSE(note_inventory(dir, nullptr, one, t0 + 4000).ok());
    EXPECT_EQ(parse_last_inventory(machine.read(last_inventory_path(dir)))->entries.size(), 2u);
  }
  ASSERT_TRUE(note_inventory(dir, nullptr, one, t0 + 5000).ok());
  kept = load_uninstalled(dir, t0 + 5000);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].name, "Beta");

  for (const char* bad : {R"({"version":1,"programs":[{"id":"a","name":"A","publisher":null,"installLocation":null,"registryScope":"user"}]})",
                          R"({"version":1,"programs":[{"id":"a","name":"A","publisher":5,"installLocation":null,"registryScope":"user","recordKey":"k"}]})",
                          R"({"version":1,"programs":{}})", R"({"programs":[]})", "[]"}) {
    EXPECT_FALSE(parse_last_inventory(bad)) << bad;
  }
}

// The file itself: what is remembered, for how long, and a damaged file.
TEST(UninstalledFile, RemembersTheProgramsThatLeftForThirtyDays) {
  test::TempMachine machine;
  machine.standard_user();
  machine.install();
  const std::string dir = "C:\\Data";
  const auto entry = [](const std::string& id, const std::string& name, const std::string& kind) {
    SoftwareEntry e;
    e.id = id;
    e.name = name;
    e.systemKind = kind;
    e.installLocation = "C:\\Apps\\" + name;
    return e;
  };
  SoftwareInventory before, after;
  before.entries = {entry("a", "Alpha", "app"), entry("b", "Cloud Music", "app"), entry("s", "Core Parts", "system"),
                    entry("r", "Some Runtime", "runtime")};
  after.entries = {entry("a", "Alpha", "app")};
  const int64_t t0 = 1700000000000;
  ASSERT_TRUE(remember_uninstalled(dir, before, after, t0).ok());
  std::vector<UninstalledProgram> kept = load_uninstalled(dir, t0 + kUninstalledKeptMs - 1);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, "b");
  EXPECT_EQ(kept[0].installLocation, "C:\\Apps\\Cloud Music");
  EXPECT_TRUE(kept[0].keywords.words.empty());
  EXPECT_EQ(kept[0].keywords.wholeName, "cloud music");
  EXPECT_EQ(kept[1].id, "r");
  EXPECT_TRUE(load_uninstalled(dir, t0 + kUninstalledKeptMs).empty());
  EXPECT_EQ(parse_uninstalled(uninstalled_text(kept))->size(), 2u);

  // A later rescan keeps the first date; one past the 30 days drops the record.
  ASSERT_TRUE(remember_uninstalled(dir, before, after, t0 + 1000).ok());
  EXPECT_EQ(load_uninstalled(dir, t0 + 2000)[0].uninstalledAtMs, t0);
  ASSERT_TRUE(remember_uninstalled(dir, after, after, t0 + kUninstalledKeptMs).ok());
  EXPECT_TRUE(load_uninstalled(dir, t0).empty());

  // A damaged file is kept aside and replaced.
  machine.write(uninstalled_path(dir), "{\"version\":1,\"programs\":[{\"id\":\"x\"");
  ASSERT_TRUE(remember_uninstalled(dir, before, after, t0).ok());
  EXPECT_EQ(machine.read(uninstalled_path(dir) + ".bad"), "{\"version\":1,\"programs\":[{\"id\":\"x\"");
  EXPECT_EQ(load_uninstalled(dir, t0).size(), 2u);
  EXPECT_FALSE(parse_uninstalled(R"({"version":1,"programs":[{"id":"x","name":"n","keywords":[5],"uninstalledAtMs":1}]})"));
  EXPECT_FALSE(parse_uninstalled(R"({"version":1,"programs":[{"id":"x","name":"n","uninstalledAtMs":1}]})"));
}

// What a record is recognised by is made again from its name and publisher on every read:
// the keywords stored beside them, whatever they say, are not what the search uses.
TEST(UninstalledFile, StoredKeywordsAreMadeAgainFromTheNameAndPublisher) {
  struct Case {
    std::string record;
    std::vector<std::string> words;
    std::optional<std::string> wholeName;
  };
  const auto record = [](const std::string& name, const std::string& publisher, const std::string& keywords,
                         const std::string& whole) {
    return R"({"id":"x","name":")" + name + R"(","publisher":)" + publisher + R"(,"keywords":)" + keywords +
           R"(,"wholeName":)" + whole + R"(,"uninstalledAtMs":1})";
  };
  const Case cases[] = {
      {record("Forged Tool", "null", R"(["windows","microsoft"])", "null"), {"forged"}, std::nullopt},
      {record("Forged Tool", "null", R"([""])", R"("")"), {"forged"}, std::nullopt},
      {record("Cloud Music", "null", R"(["music"])", R"("appdata")"), {}, "cloud music"},
      {record("Microsoft Windows SDK", R"("Microsoft Corporation")", R"(["windows"])", "null"), {"sdk"}, std::nullopt},
      {record("Windows", "null", "[]", "null"), {}, "windows"},
  };
  for (const Case& c : cases) {
    auto read = parse_uninstalled(R"({"version":1,"programs":[)" + c.record + "]}");
    ASSERT_TRUE(read) << c.record;
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0].keywords.words, c.words) << c.record;
    EXPECT_EQ((*read)[0].keywords.wholeName, c.wholeName) << c.record;
  }
}

// A file as the program has written it so far (tests/fixtures): it still reads, every
// field as written, and writing its records again gives the same bytes.
TEST(UninstalledFile, AFileOfTheEarlierBuildStillReads) {
  std::ifstream in(std::string(VELUNDRA_SOURCE_DIR) + "/tests/fixtures/uninstalled.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto read = parse_uninstalled(text.str());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].id, "user:CloudMusic:3f2a9c1d");
  EXPECT_EQ((*read)[0].installLocation, "C:\\Program Files\\Cloud Music");
  EXPECT_FALSE((*read)[0].publisher);
  EXPECT_EQ((*read)[0].keywords.wholeName, "cloud music");
  EXPECT_EQ((*read)[1].publisher, "Vendorco Ltd.");
  EXPECT_EQ((*read)[1].keywords.words, (std::vector<std::string>{"here", "vendorco"}));
  EXPECT_EQ((*read)[1].uninstalledAtMs, 1765871500000);
  EXPECT_EQ(uninstalled_text(*read), text.str());
}

// A forged record of uninstalled.json meets the folders of Windows itself: its search
// offers none of them and the delete refuses each, the all-users Start Menu and its
// Startup folder included.
TEST_F(LeftoverTable, AForgedRecordCannotReachTheFoldersOfWindowsItself) {
  const std::vector<std::string> windowsOwn = {
      "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\sync.lnk",
      kLocal + "\\Microsoft\\Windows\\Explorer\\thumbcache_96.db", kRoaming + "\\Microsoft\\Windows\\Recent\\a.lnk"};
  for (const std::string& f : windowsOwn) machine.write(f, std::string(64, 'w'));
  // A name of common words only names a folder of exactly its name inside a vendor's folder.
  machine.write(kRoaming + "\\Windows Helper\\h.tmp", std::string(5, 'h'));
  machine.write(kRoaming + "\\Contoso\\Windows Helper\\h.tmp", std::string(6, 'h'));
  const std::string dataDir = kRoaming + "\\com.velundra.cleaner\\velundra";
  const std::string now = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
  machine.write(uninstalled_path(dataDir),
                R"({"version":1,"programs":[{"id":"forged","name":"Windows Helper","publisher":"Microsoft","installLocation":null,)"
                R"("keywords":["windows","microsoft"],"wholeName":"windows","uninstalledAtMs":)" + now + "}]}");
  EXPECT_EQ(call("software_leftovers", {{"appId", "forged"}})["candidates"],
            (json::array({json{{"path", kRoaming + "\\Contoso\\Windows Helper"},
                               {"scope", "roaming"},
                               {"bytes", 6},
                               {"files", 1},
                               {"truncated", false},
                               {"defaultSelected", false},
                               {"reason", "它在一个共用的文件夹里面，请你确认。"},
                               {"shownPath", kRoaming + "\\Contoso\\Windows Helper"},
                               {"usersThings", ""},
                               {"uses", json::array()}}})));
  const json reply = call("delete_leftovers", {{"appId", "forged"},
                                               {"paths", {"C:\\ProgramData\\Microsoft\\Windows", kLocal + "\\Microsoft\\Windows",
                                                          kRoaming + "\\Microsoft\\Windows"}}});
  std::vector<std::string> codes;
  for (const auto& r : reply["results"]) codes.push_back(r["code"].is_null() ? "deleted" : r["code"].get<std::string>());
  EXPECT_EQ(codes, (std::vector<std::string>{"protected_root", "protected_root", "protects_child"}));
  for (const std::string& f : windowsOwn) EXPECT_TRUE(machine.exists(f)) << f;
}

// Two programs of one publisher, each with a folder by its whole name and one inside the
// publisher's folder. Each search offers the folders of its own program only, whichever of
// them is installed; a folder is not offered whole while it holds the other's.
class SharedPublisher : public ::testing::Test {
 protected:
  static std::string registry(bool writer) {
    std::string text = "Windows Registry Editor Version 5.00\n\n";
    const auto key = [&](const std::string& subkey, const std::string& name) {
      text += "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + subkey + "]\n";
      text += "\"DisplayName\"=\"" + name + "\"\n\"Publisher\"=\"Contoso Ltd\"\n";
    };
    if (writer) key("ContosoWriter", "Contoso Writer");
    key("ContosoPainter", "Contoso Painter");
    return text;
  }
  void SetUp() override {
    machine.standard_user();
    machine.write_reg("apps.reg", registry(true));
    // Largest first: the order each search lists them in.
    machine.write(kLocal + "\\Contoso Writer\\cache.tmp", std::string(40, 'w'));
    machine.write(kLocal + "\\Contoso Painter\\cache.tmp", std::string(30, 'p'));
    machine.write(kRoaming + "\\Contoso\\Writer\\w.tmp", std::string(20, 'w'));
    machine.write(kRoaming + "\\Contoso\\Painter\\p.tmp", std::string(10, 'p'));
    machine.install();
    shell = std::make_unique<test::TestShell>();
    shell->setup();
    const json first = scan();
    for (const auto& app : first["apps"]) ids[app["name"].get<std::string>()] = app["id"].get<std::string>();
    ASSERT_EQ(ids.size(), 2u);
  }
  json call(const std::string& name, const json& args) {
    const auto a = shell->invoke(name, args);
    return a.ok ? a.value() : json{{"rejected", a.value()}};
  }
  json scan() { return call("scan_software", {{"force", true}}); }
  std::vector<std::string> leftovers(const std::string& name) {
    const json reply = call("software_leftovers", {{"appId", ids.at(name)}});
    std::vector<std::string> out;
    for (const auto& c : reply["candidates"]) out.push_back(c["path"].get<std::string>() + (c["defaultSelected"] ? " *" : ""));
    return out;
  }
  std::vector<std::string> uninstalled() {
    std::vector<std::string> out;
    const json reply = scan();
    for (const auto& p : reply["uninstalled"]) out.push_back(p["name"]);
    return out;
  }

  test::TempMachine machine;
  std::unique_ptr<test::TestShell> shell;
  std::map<std::string, std::string> ids;
};

TEST_F(SharedPublisher, EachSearchOffersItsOwnProgramsFoldersOnly) {
  const Paths writers = {kLocal + "\\Contoso Writer", kRoaming + "\\Contoso\\Writer"};
  const Paths painters = {kLocal + "\\Contoso Painter", kRoaming + "\\Contoso\\Painter"};
  EXPECT_EQ(leftovers("Contoso Writer"), writers);
  EXPECT_EQ(leftovers("Contoso Painter"), painters);

  // Writer uninstalled: its whole-name folder is pre-ticked, the one in the shared folder is
  // offered for the user to confirm; Painter's search offers neither, nor the shared folder
  // that still holds Writer's data.
  machine.write_reg("apps.reg", registry(false));
  EXPECT_EQ(uninstalled(), std::vector<std::string>{"Contoso Writer"});
  EXPECT_EQ(leftovers("Contoso Writer"), (Paths{kLocal + "\\Contoso Writer *", kRoaming + "\\Contoso\\Writer"}));
  EXPECT_EQ(leftovers("Contoso Painter"), painters);
  // A later process remembers Writer, and Writer still keeps its folders.
  shell = std::make_unique<test::TestShell>();
  shell->setup();
  EXPECT_EQ(leftovers("Contoso Painter"), painters);
  const json refused = call("delete_leftovers", {{"appId", ids.at("Contoso Painter")},
                                                 {"paths", {kRoaming + "\\Contoso", kLocal + "\\Contoso Writer"}}});
  for (const auto& r : refused["results"]) EXPECT_EQ(r["code"], "not_a_leftover") << r["path"];
  EXPECT_TRUE(machine.exists(kRoaming + "\\Contoso\\Writer\\w.tmp"));
  EXPECT_TRUE(machine.exists(kLocal + "\\Contoso Writer\\cache.tmp"));

  // Writer's leftovers deleted, the search finds nothing of it, and it stays remembered
  // until the user dismisses it; the publisher's folder then holds Painter's data alone.
  EXPECT_EQ(leftovers("Contoso Writer").size(), 2u);
  const json deleted = call("delete_leftovers", {{"appId", ids.at("Contoso Writer")}, {"paths", writers}});
  ASSERT_EQ(deleted["results"].size(), 2u);
  for (const auto& r : deleted["results"]) EXPECT_EQ(r["ok"], true) << r["path"];
  EXPECT_EQ(call("software_leftovers", {{"appId", ids.at("Contoso Writer")}})["code"], "no_leftovers");
  EXPECT_EQ(uninstalled(), std::vector<std::string>{"Contoso Writer"});
  EXPECT_TRUE(machine.exists(kRoaming + "\\Contoso\\Painter\\p.tmp"));
  EXPECT_TRUE(machine.exists(kLocal + "\\Contoso Painter\\cache.tmp"));
}

// Writer's folder holds a folder of Painter's: it is not offered to Writer whole, nor is
// Writer forgotten when that folder is all that is left of it; the search says whose the
// folder left is. Painter is offered its own folder inside it.
TEST_F(SharedPublisher, AFolderLeftOnlyBecauseAnotherProgramUsesItKeepsItsProgramRemembered) {
  machine.write(kLocal + "\\Contoso Writer\\Painter Brushes\\b.bin", std::string(5, 'b'));
  machine.write_reg("apps.reg", registry(false));
  EXPECT_EQ(uninstalled(), std::vector<std::string>{"Contoso Writer"});
  EXPECT_EQ(leftovers("Contoso Writer"), Paths{kRoaming + "\\Contoso\\Writer"});
  EXPECT_EQ(leftovers("Contoso Painter"),
            (Paths{kLocal + "\\Contoso Painter", kRoaming + "\\Contoso\\Painter", kLocal + "\\Contoso Writer\\Painter Brushes"}));
  const json deleted =
      call("delete_leftovers", {{"appId", ids.at("Contoso Writer")}, {"paths", {kRoaming + "\\Contoso\\Writer", kLocal + "\\Contoso Writer"}}});
  ASSERT_EQ(deleted["results"].size(), 2u);
  EXPECT_EQ(deleted["results"][0]["ok"], true);
  EXPECT_EQ(deleted["results"][1]["code"], "not_a_leftover");
  const json again = call("software_leftovers", {{"appId", ids.at("Contoso Writer")}});
  EXPECT_EQ(again["candidates"], json::array());
  EXPECT_EQ(again["code"], "claimed_by_others");
  EXPECT_EQ(again["claimed"], (json::array({json{{"path", kLocal + "\\Contoso Writer"}, {"owner", "Contoso Painter"}}})));
  EXPECT_EQ(uninstalled(), std::vector<std::string>{"Contoso Writer"}) << "not forgotten";
  EXPECT_TRUE(machine.exists(kLocal + "\\Contoso Writer\\Painter Brushes\\b.bin"));
}

// Programs named like the folders of Windows' own keys, and like Temp, uninstalled (so that
// their finds would be pre-ticked), and a forged record named Temp: nothing inside the
// Microsoft folders and nothing of Temp is offered, and a delete of them takes nothing.
TEST(WindowsOwnFolders, ProgramsNamedLikeThemAreOfferedNoneOfThem) {
  test::TempMachine machine;
  machine.standard_user();
  const std::vector<std::string> names = {"Protect", "Credentials", "Crypto", "Vault", "SystemCertificates", "Temp"};
  const auto registry = [&](bool listed) {
    std::string text = "Windows Registry Editor Version 5.00\n\n";
    text += "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Keep]\n\"DisplayName\"=\"Keep Me\"\n";
    for (const std::string& n : names) {
      if (!listed) continue;
      text += "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + n + "]\n";
      text += "\"DisplayName\"=\"" + n + "\"\n\"Publisher\"=\"" + n + "\"\n";
    }
    return text;
  };
  const std::vector<std::string> kept = {
      kRoaming + "\\Microsoft\\Protect\\S-1-5-21\\master.key", kRoaming + "\\Microsoft\\Credentials\\c.bin",
      kLocal + "\\Microsoft\\Credentials\\c.bin",           kRoaming + "\\Microsoft\\Crypto\\RSA\\k.bin",
      kLocal + "\\Microsoft\\Vault\\v.bin",                 kRoaming + "\\Microsoft\\SystemCertificates\\My\\c.bin",
      "C:\\ProgramData\\Microsoft\\Crypto\\RSA\\m.bin",     kLocal + "\\Temp\\recent.tmp",
  };
  for (const std::string& f : kept) machine.write(f, std::string(16, 'k'));
  machine.write_reg("apps.reg", registry(true));
  machine.install();
  test::TestShell shell;
  shell.setup();
  const auto call = [&](const std::string& name, const json& args) {
    const auto a = shell.invoke(name, args);
    return a.ok ? a.value() : json{{"rejected", a.value()}};
  };
  std::map<std::string, std::string> ids;
  const json first = call("scan_software", {{"force", true}});
  ASSERT_TRUE(first.contains("apps")) << first;
  for (const auto& app : first["apps"]) ids[app["name"]] = app["id"];
  const std::vector<std::string> paths = {
      kRoaming + "\\Microsoft\\Protect",      kRoaming + "\\Microsoft\\Credentials", kLocal + "\\Microsoft\\Credentials",
      kRoaming + "\\Microsoft\\Crypto",       kLocal + "\\Microsoft\\Vault",         kRoaming + "\\Microsoft\\SystemCertificates",
      "C:\\ProgramData\\Microsoft\\Crypto", kLocal + "\\Temp"};
  // Searched and asked to delete while installed (a search that finds nothing then keeps
  // the program), then searched once uninstalled, when its finds would be pre-ticked.
  const auto search_and_delete = [&](const std::string& name, const std::string& id) {
    SCOPED_TRACE(name);
    const json found = call("software_leftovers", {{"appId", id}});
    ASSERT_TRUE(found.contains("candidates")) << found;
    EXPECT_EQ(found["candidates"], json::array());
    const json deleted = call("delete_leftovers", {{"appId", id}, {"paths", paths}});
    if (!deleted.contains("results")) {
      // An uninstalled program whose search found nothing is forgotten.
      EXPECT_EQ(deleted["rejected"]["code"], "app_not_found") << deleted;
      return;
    }
    ASSERT_EQ(deleted["results"].size(), paths.size());
    for (const auto& r : deleted["results"]) EXPECT_EQ(r["ok"], false) << r["path"];
  };
  for (const std::string& n : names) search_and_delete(n + " (installed)", ids.at(n));
  machine.write_reg("apps.reg", registry(false));
  ASSERT_EQ(call("scan_software", {{"force", true}})["uninstalled"].size(), names.size());
  const std::string now = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
  const std::string dataDir = kRoaming + "\\com.velundra.cleaner\\velundra";
  json file = json::parse(machine.read(uninstalled_path(dataDir)));
  file["programs"].push_back(json::parse(
      R"({"id":"forged","name":"Temp","publisher":null,"installLocation":null,"keywords":["temp"],"wholeName":"temp","uninstalledAtMs":)" +
      now + "}"));
  machine.write(uninstalled_path(dataDir), file.dump());
  for (const std::string& n : names) search_and_delete(n + " (uninstalled)", ids.at(n));
  search_and_delete("the forged Temp", "forged");
  for (const std::string& f : kept) EXPECT_TRUE(machine.exists(f)) << f;
}

}  // namespace
}  // namespace velundra
