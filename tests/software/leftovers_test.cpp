// Folder measurement, leftover discovery and leftover deletion of installed programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "software/inventory.hpp"
#include "software/leftovers.hpp"
#include "support/fakes.hpp"
#include "support/forwarding_fs.hpp"
#include "support/machine.hpp"
#include "support/mounts.hpp"
#include "support/scripted_fs.hpp"

namespace velundra {
namespace {

// The four roots the leftover search covers (Local, Roaming, LocalLow, ProgramData). They are
// Windows paths inside the standard user's profile, and the test machine maps them onto host
// folders.
const std::string kLocal = "C:\\Users\\demo\\AppData\\Local";
const std::string kRoaming = "C:\\Users\\demo\\AppData\\Roaming";
const std::string kLocalLow = "C:\\Users\\demo\\AppData\\LocalLow";
const std::string kProgramData = "C:\\ProgramData";

// Measures a folder by calling folder_size_bounded with a copy of `start`, which it fills in place
// and then returns. The default deadline is read from the platform clock on each call, so a test
// that overrides the clock also changes it. Passing a non-empty `start` lets a test begin from
// counts that are already near a limit.
FolderSize measure(const std::string& path,
                   std::chrono::steady_clock::time_point deadline = platform::clock().monotonic() +
                                                                    std::chrono::seconds(8),
                   FolderSize start = {}) {
  folder_size_bounded(path, deadline, start, 0);
  return start;
}

// The search of a program that is no longer installed (its top-level finds are pre-ticked).
LeftoverQuery query(const std::string& name, const std::optional<std::string>& publisher = std::nullopt,
                    std::vector<LeftoverOwner> others = {}) {
  // The third field is the flag the comment above describes. `others` lists the programs still
  // installed; the tests below show that their keywords and install folders keep a folder from
  // being offered.
  return {program_keywords(name, publisher), std::move(others), true};
}

// A delete of what the program's search shows now.
std::vector<LeftoverDeleteResult> delete_shown(const LeftoverQuery& q, const std::vector<std::string>& paths) {
  // Runs a fresh search and turns its result into the shown set, then deletes against that set. A
  // path is therefore taken only if this search offers it now, just as the commands require a
  // search before a delete.
  return delete_leftover_paths(system_folders(), q, shown_leftovers(find_leftovers(system_folders(), q)), paths);
}

// Each test gets a fresh TempMachine with a standard user. machine.write, mkdir and symlink take
// Windows-style paths, and machine.host gives the host path behind one.
class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.standard_user();
    machine.install();
  }
  test::TempMachine machine;
};

// Links are not followed: a.bin (100) plus sub\b.bin (23) gives 123 bytes in 2 files. The 5000
// bytes that both links point at are never counted.
TEST_F(FoldersTest, MeasurementSkipsLinksAndKeepsItsLimits) {
  machine.write("C:\\App\\a.bin", std::string(100, 'a'));
  machine.write("C:\\App\\sub\\b.bin", std::string(23, 'b'));
  machine.write("C:\\Elsewhere\\big.bin", std::string(5000, 'x'));
  machine.symlink("C:\\App\\link-dir", machine.host("C:\\Elsewhere"));
  machine.symlink("C:\\App\\link-file", machine.host("C:\\Elsewhere\\big.bin"));
  FolderSize s = measure("C:\\App");
  EXPECT_EQ(s.bytes, 123u);
  EXPECT_EQ(s.files, 2u);
  EXPECT_FALSE(s.truncated);

  // A folder that does not exist measures as zero and is not marked truncated, so absence is not
  // treated as a cut-short read.
  s = measure("C:\\Missing");
  EXPECT_EQ(s.bytes + s.files, 0u);
  EXPECT_FALSE(s.truncated);

  // A deadline that has already passed stops the walk before its first entry: nothing is counted
  // and the result says truncated.
  s = measure("C:\\App", platform::clock().monotonic() - std::chrono::milliseconds(1));
  EXPECT_EQ(s.bytes + s.files, 0u);
  EXPECT_TRUE(s.truncated);

  // Builds 31 nested levels with one f.txt in each. Only the first 25 are counted (see the
  // assertion below), and the deeper ones set truncated.
  std::string deep = "C:\\Deep";
  for (int level = 0; level <= 30; ++level) {
    machine.write(deep + "\\f.txt", "x");
    deep += "\\d";
  }
  s = measure("C:\\Deep");
  EXPECT_EQ(s.files, 25u);  // the start folder and the 24 levels below it
  EXPECT_TRUE(s.truncated);

  // A start count of 300000 files is already at the file limit. The walk adds nothing, the count
  // stays where it was, and the result is marked truncated.
  FolderSize full;
  full.files = 300000;
  s = measure("C:\\App", platform::clock().monotonic() + std::chrono::seconds(8), full);
  EXPECT_EQ(s.files, 300000u);
  EXPECT_TRUE(s.truncated);
}

// Expected tokens per text. Pure-digit pieces, version numbers and "x64" drop out, so "7-Zip"
// keeps only "zip". A run of CJK text stays one token, and the middle dot splits it. Non-ASCII
// letters are lower-cased. The two-letter "ab" is dropped while the three-byte "ⅻ" is kept.
TEST(LeftoverKeywords, PiecesOfNamesAndPublishers) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"7-Zip 19.00 (x64)", {"zip"}}, {"Microsoft App 2024", {}},
      {"2345 3DMark", {"3dmark"}},    {"腾讯QQ音乐播放器", {"腾讯qq音乐播放器"}},
      {"网易·云", {"网易", "云"}},    {"ÄRGER-Spiel ab", {"ärger", "spiel"}},
      {"Ⅻ Roman", {"ⅻ", "roman"}},  // a letter number: alphanumeric, three bytes, lower-cased
  };
  // The text is streamed into each failure message so a failing case names itself.
  for (const auto& [text, want] : cases) EXPECT_EQ(keyword_tokens(text), want) << text;
  // Words from the name and the publisher are merged, the repeated "zip" appears once, "inc" is
  // dropped, and the result comes back sorted.
  EXPECT_EQ(program_keywords("Zip Archiver Zip", std::string("Archiver Inc")).words,
            (std::vector<std::string>{"archiver", "zip"}));
  // Matching is by whole token: "7-Zip" holds the token "zip". The search test below shows that
  // "Zipper" does not count as a match.
  EXPECT_TRUE(name_has_keyword("7-Zip", std::vector<std::string>{"zip"}));
}

// Words that say what kind of company or build a program comes from make no keyword: they
// would make another vendor's folder ("Thunder Network") a leftover.
TEST(LeftoverKeywords, GenericWordsOfPublishersAndBuildsAreNoKeywords) {
  // The expected lists show the generic words dropping out: company-form words, "network",
  // "technology", "software", "games", "team", "group", "pro", "portable", "media", "tools", place
  // names and the platform vendor's name. What remains is sorted, with ASCII before CJK.
  const std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> cases = {
      {"钉钉", "Alibaba (China) Network Technology Co.,Ltd.", {"alibaba", "钉钉"}},
      {"迅雷", "Shenzhen Thunder Networking Technologies Ltd.", {"thunder", "迅雷"}},
      {"微信", "腾讯科技(深圳)有限公司", {"微信", "腾讯科技"}},
      {"Python 3.12.1 (64-bit)", "Python Software Foundation", {"python"}},
      {"Epic Games Launcher", "Epic Games, Inc.", {"epic"}},
      {"Windows SDK AddOn", "Microsoft Corporation", {"sdk"}},
      {"Media Player Classic", "MPC Team", {"classic", "mpc"}},
      {"Snagit Pro Portable", "TechSmith Group LLC", {"snagit", "techsmith"}},
      {"Foo Data Tools", "Hong Kong Foo Digital Media Holdings", {"foo"}},
  };
  // The publisher is streamed into each failure message, since it is the part most cases vary.
  for (const auto& [name, publisher, want] : cases) EXPECT_EQ(program_keywords(name, publisher).words, want) << publisher;
  // A name made only of such words has no keyword: the whole name stands in for one.
  const ProgramKeywords generic = program_keywords("  Network Pro ", std::string("Beijing Software Co."));
  // With every word generic, `words` is empty and the search falls back to `wholeName`. That is
  // the name trimmed and lower-cased, and it does not include the publisher.
  EXPECT_TRUE(generic.words.empty());
  EXPECT_EQ(generic.wholeName, "network pro");
  // A blank name with no publisher gives keywords that report empty(), so the query can match
  // nothing.
  EXPECT_TRUE(program_keywords(" ", std::nullopt).empty());
  // An empty keyword list matches no name, so an empty query never claims a folder.
  EXPECT_FALSE(name_has_keyword("7-Zip", std::vector<std::string>{}));
}

// Setup for the four roots. Local\7-Zip matches at top level and holds 50 + 10 bytes.
// Roaming\Vendor\Zip Helper matches one level down. Deeper\Zip is three levels down. Zipper holds
// "zip" only inside a word. zip.txt is a file, and ZipLink is a link.
TEST_F(FoldersTest, LeftoverSearchInTheFourRoots) {
  machine.write(kLocal + "\\7-Zip\\history.tmp", std::string(50, 'x'));
  machine.write(kLocal + "\\7-Zip\\inner\\Zip More\\x.tmp", std::string(10, 'x'));
  machine.mkdir(kLocal + "\\Zip Empty\\a\\b");
  machine.write(kLocal + "\\Other\\Zip Empty Child\\.keep", "");
  machine.write(kRoaming + "\\Vendor\\Zip Helper\\cfg.ini", std::string(200, 'x'));
  machine.write(kRoaming + "\\Vendor\\Deeper\\Zip\\x.dat", std::string(999, 'x'));
  machine.write(kLocalLow + "\\Zip\\shader.tmp", std::string(75, 'x'));
  machine.write(kLocalLow + "\\Zipper\\save.bin", std::string(750, 'x'));  // "zip" only as a part of a word
  machine.write(kProgramData + "\\zip.txt", std::string(300, 'x'));
  machine.write("C:\\Elsewhere\\data.bin", std::string(4000, 'x'));
  machine.symlink(kProgramData + "\\ZipLink", machine.host("C:\\Elsewhere"));

  // Only three folders are found. The empty "Zip Empty" tree, "Zip Empty Child", the third-level
  // match, the file and the link are all not offered. Matches are ordered by bytes, largest first:
  // 200, 75, 60.
  const auto found = find_leftovers(system_folders(), query("7-Zip 19.00 (x64)"));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].path, kRoaming + "\\Vendor\\Zip Helper");
  // Zip Helper sits inside the non-matching Vendor folder, so it is not a top-level find and is
  // not pre-ticked.
  EXPECT_FALSE(found[0].defaultSelected);
  // The LocalLow find is reported as a path built from Local with "..\LocalLow", and its scope is
  // "localLow".
  EXPECT_EQ(found[1].path, kLocal + "\\..\\LocalLow\\Zip");
  EXPECT_EQ(found[1].scope, "localLow");
  EXPECT_TRUE(found[1].defaultSelected);
  EXPECT_EQ(found[2].path, kLocal + "\\7-Zip");
  // The whole 7-Zip folder is one candidate, 50 + 10 bytes in 2 files. The "Zip More" folder
  // inside it is not listed on its own.
  EXPECT_EQ(found[2].bytes, 60u);
  EXPECT_EQ(found[2].files, 2u);
  EXPECT_TRUE(found[2].defaultSelected);

  // A name whose words all drop out as generic finds nothing among these folders.
  EXPECT_TRUE(find_leftovers(system_folders(), query("Microsoft App 2024")).empty());
}

// Reduces candidates to (path, pre-ticked) pairs in result order, so the comparisons check order
// as well as membership.
std::vector<std::pair<std::string, bool>> offered(const std::vector<LeftoverCandidate>& found) {
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& c : found) out.emplace_back(c.path, c.defaultSelected);
  return out;
}

// What a folder holds decides whether it is pre-ticked: only the program's own (caches,
// logs, its program files) may be; the user's things of any kind, a read that did not
// reach the end, keep it unticked with words for why. Sizes are what the files take on
// disk: a sparse file frees nothing, and the delete says so.
TEST_F(FoldersTest, WhatAFolderHoldsDecidesItsTickAndItsWords) {
  // One program's folder under Local, with the tick and the reason prefix its search must give.
  struct Case {
    std::string program;
    std::vector<std::string> files;  // below its folder in Local
    bool ticked;
    std::string reason;  // the start of its reason
  };
  // Thirty levels below Cache, deeper than a read follows. The Deepora folder therefore cannot be
  // read to the end and gets the unfinished-read reason.
  std::string deep = "\\Cache";
  for (int i = 0; i < 30; ++i) deep += "\\level";
  const std::vector<Case> cases = {
      {"Quillix", {"\\Cache\\a.bin", "\\logs\\b.log", "\\bin\\quillix.exe", "\\bin\\icon.png"}, true,
       "文件夹名是这个软件自己的名字"},
      // Kinds of the user's the search was never told of by name: a note, a palette.
      {"Zephyro", {"\\Cache\\a.bin", "\\notes\\idea.md"}, false, "里面有 1 个文档，是你自己的东西，删了就找不回来。"},
      {"Palettix", {"\\swatches\\warm.ase"}, false, "里面有 1 个说不清用途的文件，可能是你自己的东西"},
      {"Voxelle", {"\\worlds\\island\\level.dat", "\\worlds\\cave\\level.dat", "\\Screenshots\\a.png"}, false,
       "里面有 2 个游戏存档、1 张截图，是你自己的东西，删了就找不回来。"},
      {"Deepora", {deep + "\\bottom.tmp"}, false, "里面文件太多，没能看完，请你自己确认"},
  };
  for (const Case& c : cases) {
    // Every file holds "made by <program>", so the cases differ only in their file names and
    // layout.
    for (const std::string& f : c.files) machine.write(kLocal + "\\" + c.program + f, "made by " + c.program);
  }
  // A 20 MiB file that the assertions below show takes zero bytes on disk.
  machine.sized_file(kLocal + "\\Sparsely\\Cache\\big.tmp", 20 * 1024 * 1024, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const auto found = find_leftovers(system_folders(), query(c.program));
    // Each program name is its own single keyword and matches exactly its one folder under Local.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].defaultSelected, c.ticked);
    EXPECT_EQ(found[0].reason.substr(0, c.reason.size()), c.reason);
    // The user's things are listed exactly when the folder is not ticked, except for Deepora.
    // Deepora is unticked because the read stopped, not because of anything it holds.
    EXPECT_EQ(found[0].usersThings.empty(), c.ticked || c.program == "Deepora");
  }
  const LeftoverQuery sparse = query("Sparsely");
  const auto found = find_leftovers(system_folders(), sparse);
  ASSERT_EQ(found.size(), 1u);
  // Bytes are what the file takes on disk, 0 here, while the file still counts as 1. Its contents
  // alone do not stop the tick.
  EXPECT_EQ(found[0].bytes, 0u);
  EXPECT_EQ(found[0].files, 1u);
  EXPECT_TRUE(found[0].defaultSelected);
  // The delete frees nothing: 1 file, 0 bytes, and the folder is gone.
  const auto done = delete_shown(sparse, {kLocal + "\\Sparsely"});
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].ok);
  EXPECT_EQ(done[0].files, 1u);
  EXPECT_EQ(done[0].bytes, 0u);
  EXPECT_FALSE(machine.exists(kLocal + "\\Sparsely"));
}

// A folder that another installed program would claim, by a keyword of its own or by its
// install folder, is nobody's leftover; a vendor folder that several share is looked into.
TEST_F(FoldersTest, AFolderIsTheLeftoverOfOneProgramOnly) {
  machine.write(kRoaming + "\\Vendorco\\AlphaChat\\d.tmp", std::string(100, 'a'));
  machine.write(kRoaming + "\\Vendorco\\BravoMail\\d.tmp", std::string(200, 'b'));
  machine.write(kLocal + "\\Vendorco\\c.tmp", std::string(300, 'c'));
  // "Chat Hub" carries the keyword "chat" but holds Solo's install folder, and the tests show that
  // this keeps it from being offered.
  machine.write(kLocal + "\\Chat Hub\\Solo\\s.tmp", std::string(50, 's'));  // holds Solo's install folder
  machine.write(kLocal + "\\Alpha Tools\\Alpha Cache\\t.tmp", std::string(40, 't'));  // Tools' install folder
  machine.write(kLocal + "\\Alpha Own\\x.tmp", std::string(10, 'x'));
  // Bravo shares the publisher "Vendorco" and has no install folder. Its claim comes from its
  // keywords alone.
  const LeftoverOwner bravo{program_keywords("Bravo Mail", std::string("Vendorco")), std::nullopt};
  const LeftoverOwner solo{program_keywords("Solo Notes", std::string("Solo Labs")), kLocal + "\\Chat Hub\\Solo"};
  // This install folder is written lower-case, with forward slashes and a trailing slash. It still
  // claims Local\Alpha Tools, so claims are compared without regard to case or separator style.
  const LeftoverOwner tools{program_keywords("Widget Box", std::nullopt), "c:/users/demo/appdata/local/alpha tools/"};
  // Searches for Alpha Chat by Vendorco with the given installed programs as `others`.
  const auto search = [&](std::vector<LeftoverOwner> others) {
    return offered(find_leftovers(system_folders(), query("Alpha Chat", std::string("Vendorco"), std::move(others))));
  };
  using Found = std::vector<std::pair<std::string, bool>>;
  // With Bravo installed, neither Vendorco folder is offered as a whole. Roaming\Vendorco is
  // looked into, and its AlphaChat child is offered unticked because it is not top-level.
  // Local\Vendorco holds only a file, so it yields nothing. Chat Hub and Alpha Tools are claimed.
  EXPECT_EQ(search({bravo, solo, tools}),
            (Found{{kRoaming + "\\Vendorco\\AlphaChat", false}, {kLocal + "\\Alpha Own", true}}));
  // An install folder that is a drive, or a whole root, claims nothing.
  const LeftoverOwner driveWide{{}, std::string("C:")};
  const LeftoverOwner rootWide{{}, kLocal};
  // Both extra owners change nothing: a drive or a whole root given as an install folder claims no
  // folder.
  EXPECT_EQ(search({bravo, solo, tools, driveWide, rootWide}), search({bravo, solo, tools}));
  // Once the other program of the vendor is gone, the vendor folders are this one's; named
  // by the publisher's word alone, they are not pre-ticked.
  EXPECT_EQ(search({solo, tools}), (Found{{kLocal + "\\Vendorco", false},
                                          {kRoaming + "\\Vendorco", false},
                                          {kLocal + "\\Alpha Own", true}}));
  // With no other programs, Chat Hub (50) and Alpha Tools (40) become top-level finds and are
  // ticked. They sort below the two 300-byte vendor folders.
  EXPECT_EQ(search({}), (Found{{kLocal + "\\Vendorco", false},
                               {kRoaming + "\\Vendorco", false},
                               {kLocal + "\\Chat Hub", true},
                               {kLocal + "\\Alpha Tools", true},
                               {kLocal + "\\Alpha Own", true}}));

  // A folder the deletion guard would refuse is not offered: its children are looked at.
  machine.write(kLocal + "\\Packages\\Packages.Viewer_8x\\LocalState\\v.dat", std::string(20, 'v'));
  // Local\Packages is a protected root, refused in the deletion test below, so it is not offered.
  // Its matching child is offered instead, unticked because it is not top-level.
  EXPECT_EQ(offered(find_leftovers(system_folders(), query("Packages Viewer"))),
            (Found{{kLocal + "\\Packages\\Packages.Viewer_8x", false}}));
}

// Vendor folders that hold a live install: the install is never offered, nor the vendor
// folder around it, and nothing is pre-ticked while the program is installed. Once it is
// gone, its folders are its leftovers like any other.
TEST_F(FoldersTest, NoCandidateIsOrHoldsALiveInstall) {
  // First vendor layout: a live install and a sibling folder under the Local vendor folder, and
  // settings under the Roaming one. The second layout has its live install inside
  // Local\Dropbox\client.
  machine.write(kLocal + "\\Kingsoft\\WPS Office\\12.1\\wps.exe", std::string(400, 'w'));
  machine.write(kLocal + "\\Kingsoft\\WPS Cloud\\cache.bin", std::string(30, 'c'));
  machine.write(kRoaming + "\\Kingsoft\\office6\\settings.ini", std::string(20, 's'));
  machine.write(kLocal + "\\Dropbox\\client\\Dropbox.exe", std::string(500, 'd'));
  machine.write(kLocal + "\\Dropbox\\instance1\\config.db", std::string(60, 'i'));
  machine.write(kRoaming + "\\Dropbox\\logs\\x.log", std::string(10, 'l'));
  // Builds an inventory entry with the four fields the leftover query reads.
  const auto entry = [](const std::string& id, const std::string& name, const std::string& publisher,
                        const std::string& location) {
    SoftwareEntry e;
    e.id = id;
    e.name = name;
    e.publisher = publisher;
    e.installLocation = location;
    return e;
  };
  SoftwareInventory inventory;
  inventory.entries = {entry("wps", "WPS Office", "Kingsoft Corp", kLocal + "\\Kingsoft\\WPS Office"),
                       entry("dbx", "Dropbox", "Dropbox, Inc.", kLocal + "\\Dropbox\\client")};
  using Found = std::vector<std::pair<std::string, bool>>;
  // Builds the query from the inventory by id, so the other entries are the owners. It then
  // searches; a failed lookup is reported along with the id.
  const auto installed = [&](const std::string& id) {
    auto q = leftover_query(inventory, id);
    EXPECT_TRUE(q.ok()) << id;
    return offered(find_leftovers(system_folders(), *q));
  };
  // The Local vendor folder holds the live install, so neither it nor the install is offered; only
  // the sibling is. Nothing is ticked because the program is still installed.
  EXPECT_EQ(installed("wps"), (Found{{kLocal + "\\Kingsoft\\WPS Cloud", false}, {kRoaming + "\\Kingsoft", false}}));
  // Local\Dropbox holds the live client install and is not offered. Only the Roaming folder is
  // offered, and it is unticked.
  EXPECT_EQ(installed("dbx"), (Found{{kRoaming + "\\Dropbox", false}}));

  // Uninstalled (its key gone from the inventory), WPS Office leaves the vendor folder whole,
  // which its publisher's word alone names: offered, not pre-ticked.
  SoftwareInventory after;
  after.entries = {inventory.entries[1]};
  // Mirrors an uninstalled program: a hand-built query with the flag set and the remaining entries
  // as owners.
  LeftoverQuery q{program_keywords("WPS Office", std::string("Kingsoft Corp")), {}, true};
  for (const auto& e : after.entries) q.others.push_back({program_keywords(e.name, e.publisher), e.installLocation});
  // The Local vendor folder is now offered whole (430 bytes), ahead of the Roaming one (20). Both
  // are unticked, since only the publisher's word names them.
  EXPECT_EQ(offered(find_leftovers(system_folders(), q)),
            (Found{{kLocal + "\\Kingsoft", false}, {kRoaming + "\\Kingsoft", false}}));
}

// A delete takes what the user was shown, as long as it is still that folder and still no
// installed program's: a second search, which may run out of time, is not the judge.
TEST_F(FoldersTest, ADeleteTakesTheFoldersShownWhileTheyAreStillThoseFolders) {
  machine.write(kLocal + "\\Foo\\a.bin", "aaa");
  machine.write(kRoaming + "\\Foo\\b.bin", "bb");
  machine.write(kLocalLow + "\\Foo\\c.bin", "c");
  const LeftoverQuery foo = query("Foo");
  // The shown set is taken now. The delete at the end judges against it, not against a new search.
  const ShownLeftovers shown = shown_leftovers(find_leftovers(system_folders(), foo));
  ASSERT_EQ(shown.folders.size(), 3u);
  // Swapped for another folder of the same name after the search (the old one goes last,
  // so the new one cannot take its place on the disk).
  std::filesystem::rename(machine.host(kRoaming + "\\Foo"), machine.host(kRoaming + "\\Old"));
  machine.write(kRoaming + "\\Foo\\new.bin", "new");
  std::filesystem::remove_all(machine.host(kRoaming + "\\Old"));
  // Another program installed into one since.
  LeftoverQuery now = foo;
  // The updated query adds an owner whose install folder lies inside the shown LocalLow\Foo. That
  // turns LocalLow\Foo into a folder that holds a live install.
  now.others.push_back({program_keywords("Widget", std::nullopt), kLocalLow + "\\Foo\\Widget"});
  machine.write(kLocalLow + "\\Foo\\Widget\\w.exe", "w");
  // From here on every look at the clock finds ten more seconds gone: a search now would
  // run out of time before its first folder.
  class RunawayClock : public test::FakeClock {
   public:
    std::chrono::steady_clock::time_point monotonic() override {
      advance(std::chrono::seconds(11));
      return FakeClock::monotonic();
    }
  };
  test::PlatformOverride over;
  over.edit().clock = std::make_shared<RunawayClock>();
  // A search under this clock returns nothing, so the delete below cannot depend on searching
  // again.
  EXPECT_TRUE(find_leftovers(system_folders(), foo).empty());

  // Deletes with the updated query and the earlier shown set. Local\Foo is unchanged and goes. The
  // Roaming path now names a different folder, and the LocalLow one holds an install; both come
  // back not_a_leftover.
  const auto results = delete_leftover_paths(system_folders(), now, shown,
                                             {kLocal + "\\Foo", kRoaming + "\\Foo", kLocalLow + "\\Foo"});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].ok) << results[0].code.value_or("");
  EXPECT_FALSE(machine.exists(kLocal + "\\Foo"));
  EXPECT_EQ(results[1].code, "not_a_leftover");
  EXPECT_TRUE(machine.exists(kRoaming + "\\Foo\\new.bin"));
  EXPECT_EQ(results[2].code, "not_a_leftover");
  EXPECT_TRUE(machine.exists(kLocalLow + "\\Foo\\Widget\\w.exe"));
  // Nothing shown, nothing taken.
  EXPECT_EQ(delete_leftover_paths(system_folders(), foo, ShownLeftovers{}, {kLocalLow + "\\Foo"})[0].code,
            "not_a_leftover");
}

TEST_F(FoldersTest, AtMostFortyLargestFirst) {
  // Folders Zip0 to Zip54, each holding one file of i % 50 + 1 bytes. For example, Zip49 holds 50
  // bytes and Zip50 holds 1.
  for (int i = 0; i < 55; ++i) {
    machine.write(kLocal + "\\Zip" + std::to_string(i) + "\\d.bin", std::string(static_cast<size_t>(i % 50 + 1), 'x'));
  }
  const auto found = find_leftovers(system_folders(), query("Zip"));
  // The list is capped at 40 entries, ordered by bytes from largest down.
  ASSERT_EQ(found.size(), 40u);
  EXPECT_EQ(found.front().bytes, 50u);
  for (size_t i = 1; i < found.size(); ++i) EXPECT_GE(found[i - 1].bytes, found[i].bytes);
  EXPECT_EQ(found.back().bytes, 11u);  // sizes 1..50 and 1..5 again: the 40 largest are 50 down to 11
}

// Refuses to delete one file, as Windows does for a file another process keeps open.
class StubbornFs : public test::ForwardingFileSystem {
 public:
  StubbornFs(std::shared_ptr<platform::FileSystem> inner, std::string refused)
      : ForwardingFileSystem(std::move(inner)), refused_(std::move(refused)) {}
  platform::OsResult<void> delete_file(const std::string& p) override {
    if (p == refused_) return fail(platform::os_error(platform::winerr::kSharingViolation));
    return inner_->delete_file(p);
  }

 private:
  std::string refused_;
};

// Foo holds a.txt (5), b.txt (3) and a read-only ro.txt (1), for 9 bytes in 3 files. It also holds
// a link to C:\Keep. Other paths cover a path through "..", protected folders, a path outside the
// roots, a link, a plain file and an unrelated folder.
TEST_F(FoldersTest, LeftoverDeletionOutcomes) {
  machine.write(kLocal + "\\Foo\\a.txt", "12345");
  machine.write(kLocal + "\\Foo\\sub\\deeper\\b.txt", "678");
  machine.write(kLocal + "\\Foo\\ro.txt", "r");
  // Makes ro.txt read-only. The expected result still counts it as deleted.
  std::filesystem::permissions(machine.host(kLocal + "\\Foo\\ro.txt"), std::filesystem::perms::owner_read);
  machine.write("C:\\Keep\\target.txt", "keep me");
  machine.symlink(kLocal + "\\Foo\\sub\\to-keep", machine.host("C:\\Keep"));
  machine.write(kLocal + "\\..\\LocalLow\\Bar\\x.bin", "xy");
  machine.write(kRoaming + "\\Microsoft\\Windows\\Start Menu\\Programs\\a.lnk", "l");
  machine.write("C:\\Outside\\Foo\\x", "x");
  machine.symlink(kLocal + "\\FooLink", machine.host("C:\\Keep"));
  machine.write(kLocal + "\\plain.txt", "p");
  machine.write(kLocal + "\\Unrelated\\keep.dat", "u");
  // Files inside the system folders, so that each protected folder exists and is not empty when
  // its refusal is checked.
  for (const char* system : {"C:\\ProgramData\\Microsoft\\Crypto\\keys.bin", "C:\\Users\\demo\\AppData\\Local\\Microsoft\\a",
                             "C:\\Users\\demo\\AppData\\Local\\Packages\\App_x\\a"}) {
    machine.write(system, "s");
  }

  // The query "Foo Bar" has the keywords foo and bar, so both Local\Foo and LocalLow\Bar are shown
  // candidates.
  const LeftoverQuery foo = query("Foo Bar");
  const auto results = delete_shown(
      foo,
      {kLocal + "\\Foo", kLocal + "\\Foo", kLocal + "\\..\\LocalLow\\Bar", kRoaming + "\\Microsoft\\Windows",
       "C:\\Outside\\Foo", kLocal, kLocal + "\\FooLink", kLocal + "\\plain.txt", "relative\\path", "",
       kLocal + "\\Unrelated", kProgramData + "\\Microsoft", kLocal + "\\Microsoft", kRoaming + "\\Microsoft",
       kLocal + "\\Packages"});
  std::vector<json> got;
  // Each result is compared through its JSON form, which carries the error code, or null on
  // success.
  for (const auto& r : results) got.push_back(leftover_delete_result_json(r));
  const auto result = [](const std::string& path, uint64_t bytes, uint64_t files, uint64_t failed, bool ok, json code) {
    return json{{"path", path}, {"bytes", bytes}, {"files", files}, {"failed", failed}, {"ok", ok}, {"code", code}};
  };
  // The results come back one per requested path and in request order. The repeated Local\Foo
  // finds its folder already gone and gets not_found. The ".." path is reported in its normalised
  // form.
  const std::vector<json> want = {
      result(kLocal + "\\Foo", 9, 3, 0, true, nullptr),
      result(kLocal + "\\Foo", 0, 0, 0, false, "not_found"),
      result(kLocalLow + "\\Bar", 2, 1, 0, true, nullptr),
      result(kRoaming + "\\Microsoft\\Windows", 0, 0, 0, false, "protects_child"),
      result("C:\\Outside\\Foo", 0, 0, 0, false, "outside_allowed_roots"),
      result(kLocal, 0, 0, 0, false, "protects_child"),
      result(kLocal + "\\FooLink", 0, 0, 0, false, "reparse_point"),
      result(kLocal + "\\plain.txt", 0, 0, 0, false, "not_a_leftover"),
      result("relative\\path", 0, 0, 0, false, "not_found"),
      result("", 0, 0, 0, false, "not_found"),
      result(kLocal + "\\Unrelated", 0, 0, 0, false, "not_a_leftover"),
      result(kProgramData + "\\Microsoft", 0, 0, 0, false, "protected_root"),
      result(kLocal + "\\Microsoft", 0, 0, 0, false, "protected_root"),
      result(kRoaming + "\\Microsoft", 0, 0, 0, false, "protects_child"),  // it holds the Start Menu
      result(kLocal + "\\Packages", 0, 0, 0, false, "protected_root"),
  };
  // The counts must match before the element-by-element comparison, so that indexing `got` stays
  // in range.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << i;
  EXPECT_FALSE(machine.exists(kLocal + "\\Foo"));
  EXPECT_EQ(machine.read("C:\\Keep\\target.txt"), "keep me");  // the link inside was removed, not followed
  EXPECT_TRUE(machine.exists(kRoaming + "\\Microsoft\\Windows\\Start Menu\\Programs\\a.lnk"));
  EXPECT_TRUE(machine.exists("C:\\Outside\\Foo\\x"));
  EXPECT_TRUE(machine.exists(kLocal + "\\FooLink"));
  EXPECT_TRUE(machine.exists(kLocal + "\\plain.txt"));
  EXPECT_TRUE(machine.exists(kLocal + "\\Unrelated\\keep.dat"));
  // Each refused system folder still holds its file.
  EXPECT_TRUE(machine.exists("C:\\ProgramData\\Microsoft\\Crypto\\keys.bin"));
  EXPECT_TRUE(machine.exists(kLocal + "\\Microsoft\\a"));
  EXPECT_TRUE(machine.exists(kLocal + "\\Packages\\App_x\\a"));
}

// a.txt (1), busy.txt (2) and other.txt (3). Only busy.txt is refused by StubbornFs.
TEST_F(FoldersTest, AFileThatCannotBeDeletedLeavesItsFoldersStanding) {
  machine.write(kLocal + "\\Foo\\a.txt", "1");
  machine.write(kLocal + "\\Foo\\one\\two\\busy.txt", "22");
  machine.write(kLocal + "\\Foo\\one\\other.txt", "333");
  test::PlatformOverride over;
  // Every file-system call now goes through StubbornFs, with the machine's previous file system
  // wrapped inside it.
  over.edit().fs = std::make_shared<StubbornFs>(platform::current().fs, kLocal + "\\Foo\\one\\two\\busy.txt");
  const auto results = delete_shown(query("Foo"), {kLocal + "\\Foo"});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].failed, 4u);  // the file, then two, one and Foo that stay non-empty
  EXPECT_EQ(results[0].bytes, 4u);   // freed: a.txt and other.txt, not the file that stays
  EXPECT_EQ(results[0].files, 2u);
  EXPECT_EQ(results[0].code, "partial");
  EXPECT_FALSE(machine.exists(kLocal + "\\Foo\\a.txt"));
  EXPECT_FALSE(machine.exists(kLocal + "\\Foo\\one\\other.txt"));
  EXPECT_TRUE(machine.exists(kLocal + "\\Foo\\one\\two\\busy.txt"));
}

TEST_F(FoldersTest, APathThroughALinkDeletesNothingBehindIt) {
  machine.write("C:\\Keep\\sub\\precious.txt", "keep me");
  // Local\Via is a link to C:\Keep, so Local\Via\sub resolves to a folder outside the roots.
  machine.symlink(kLocal + "\\Via", machine.host("C:\\Keep"));
  const auto results = delete_shown(query("Sub Via"), {kLocal + "\\Via\\sub"});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].ok);
  EXPECT_EQ(results[0].code, "not_a_leftover");  // the search never enters a link
  EXPECT_EQ(machine.read("C:\\Keep\\sub\\precious.txt"), "keep me");
}

// Foo has two files and a subfolder. C:\Keep holds the file that must survive.
TEST_F(FoldersTest, AFolderSwappedForALinkDuringTheDeletionIsNotFollowed) {
  machine.write(kLocal + "\\Foo\\a.txt", "1");
  machine.write(kLocal + "\\Foo\\b.txt", "2");
  machine.write(kLocal + "\\Foo\\sub\\precious.txt", "mine");
  machine.write("C:\\Keep\\precious.txt", "keep me");
  test::PlatformOverride over;
  // Runs beforeDelete ahead of each delete the deletion makes, and forwards the calls to the real
  // file system.
  auto scripted = std::make_shared<test::ScriptedFileSystem>(platform::current().fs);
  bool swapped = false;
  // On the first delete only, moves Foo\sub aside and puts a directory link to C:\Keep in its
  // place. A walk that listed sub earlier would then reach C:\Keep if it followed the new path.
  scripted->beforeDelete = [&](const std::string&) {
    if (swapped) return;
    swapped = true;
    std::filesystem::rename(machine.host(kLocal + "\\Foo\\sub"), machine.host(kLocal + "\\Foo\\moved"));
    std::filesystem::create_directory_symlink(machine.host("C:\\Keep"), machine.host(kLocal + "\\Foo\\sub"));
  };
  over.edit().fs = scripted;
  const auto results = delete_shown(query("Foo"), {kLocal + "\\Foo"});
  ASSERT_EQ(results.size(), 1u);
  // Confirms the swap really happened during the deletion, so the check on C:\Keep below means
  // something.
  EXPECT_TRUE(swapped);
  EXPECT_EQ(machine.read("C:\\Keep\\precious.txt"), "keep me");
}

// The user's documents mounted inside a leftover folder (as a mount point would put them
// there on Windows): the delete takes the folder's own files and leaves every file the
// documents hold, compared file by file; the folder stays, as the mount is in it.
TEST_F(FoldersTest, ADeleteLeavesTheDocumentsMountedInsideALeftover) {
  const std::string docs = "C:\\Users\\demo\\Documents";
  machine.write(docs + "\\thesis.docx", "mine");
  machine.write(docs + "\\photos\\a.jpg", "jpg");
  machine.write(kLocal + "\\Foo\\cache.bin", "12345");
  machine.mkdir(kLocal + "\\Foo\\sub");
  // Snapshot of every file under Documents, compared after the delete.
  const auto before = test::files_below(machine.host(docs));
  std::string why;
  // Mounts Documents at Foo\sub. On a host that cannot mount, `why` explains and the test is
  // skipped.
  auto mounted = test::TestMount::bind(machine.host(docs), machine.host(kLocal + "\\Foo\\sub"), why);
  if (!mounted) GTEST_SKIP() << why;
  const auto results = delete_shown(query("Foo"), {kLocal + "\\Foo"});
  ASSERT_EQ(results.size(), 1u);
  // The delete does not report success, because the folder stays with the mount inside it. Only
  // cache.bin is counted.
  EXPECT_FALSE(results[0].ok);
  EXPECT_EQ(results[0].files, 1u) << "the folder's own file";
  EXPECT_EQ(test::files_below(machine.host(docs)), before);
  EXPECT_FALSE(machine.exists(kLocal + "\\Foo\\cache.bin"));
}

// Four per-user uninstall entries: Here with an existing install folder of 40 bytes, Gone whose
// folder does not exist, Est with only an EstimatedSize of 2, and one named "Microsoft App 2024"
// with neither. The fixture also adds a Local cache folder that carries Here's name.
class SoftwareFolderCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.standard_user();
    machine.write_reg("u.reg",
                      "Windows Registry Editor Version 5.00\n\n"
                      "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Here]\n"
                      "\"DisplayName\"=\"Here Tool\"\n\"InstallLocation\"=\"C:\\\\Apps\\\\Here\"\n"
                      "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Gone]\n"
                      "\"DisplayName\"=\"Gone Tool\"\n\"InstallLocation\"=\"C:\\\\Apps\\\\Gone\"\n"
                      "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Est]\n"
                      "\"DisplayName\"=\"Estimated\"\n\"EstimatedSize\"=dword:00000002\n"
                      "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\None]\n"
                      "\"DisplayName\"=\"Microsoft App 2024\"\n");
    machine.write("C:\\Apps\\Here\\here.exe", std::string(40, 'x'));
    machine.write(kLocal + "\\Here Tool Cache\\c.tmp", std::string(7, 'x'));
    machine.install();
    shell.setup();
  }
  // Runs a command through the shell and returns its ok flag with its value. A failed command's
  // value holds the error payload (code, message, detail).
  json call(const std::string& name, json args) {
    auto a = shell.invoke(name, args);
    return json{{"ok", a.ok}, {"value", a.value()}};
  }
  test::TempMachine machine;
  test::TestShell shell;
};

TEST_F(SoftwareFolderCommands, MeasureLeftoversAndDelete) {
  // Builds an app id from the "user" scope, the uninstall subkey and the display name.
  const auto id = [](const std::string& key, const std::string& name) { return software_id("user", key, name); };
  EXPECT_EQ(call("measure_software", {{"appId", id("Here", "Here Tool")}})["value"],
            (json{{"ok", true},
                  {"appId", id("Here", "Here Tool")},
                  {"path", "C:\\Apps\\Here"},
                  {"bytes", 40},
                  {"files", 1},
                  {"truncated", false},
                  {"source", "measured"},
                  {"code", nullptr}}));
  // The install folder is gone, yet the command succeeds with zeros, as a missing folder measures
  // empty.
  EXPECT_EQ(call("measure_software", {{"appId", id("Gone", "Gone Tool")}})["value"],
            (json{{"ok", true},
                  {"appId", id("Gone", "Gone Tool")},
                  {"path", "C:\\Apps\\Gone"},
                  {"bytes", 0},
                  {"files", 0},
                  {"truncated", false},
                  {"source", "measured"},
                  {"code", nullptr}}));
  // With no install folder, the size comes from the registry: EstimatedSize 2 is reported as 2 *
  // 1024 = 2048 bytes, and there is no file count.
  EXPECT_EQ(call("measure_software", {{"appId", id("Est", "Estimated")}})["value"],
            (json{{"ok", true},
                  {"appId", id("Est", "Estimated")},
                  {"path", nullptr},
                  {"bytes", 2048},
                  {"files", nullptr},
                  {"truncated", false},
                  {"source", "registry"},
                  {"code", nullptr}}));
  const std::string none = id("None", "Microsoft App 2024");
  // With neither a folder nor an estimate, the command returns ok false with size_unknown, but
  // keeps the same shape.
  EXPECT_EQ(call("measure_software", {{"appId", none}})["value"], (json{{"ok", false},
                                                                        {"appId", none},
                                                                        {"path", nullptr},
                                                                        {"bytes", 0},
                                                                        {"files", nullptr},
                                                                        {"truncated", false},
                                                                        {"source", "registry"},
                                                                        {"code", "size_unknown"}}));
  EXPECT_EQ(call("measure_software", {{"appId", "nope"}})["value"]["code"], "app_not_found");

  // Finding nothing is not an error: ok is true, every list is empty, and the code says
  // no_leftovers.
  EXPECT_EQ(call("software_leftovers", {{"appId", none}})["value"],
            (json{{"ok", true}, {"appId", none}, {"candidates", json::array()}, {"claimed", json::array()},
                  {"unoffered", json::array()}, {"code", "no_leftovers"}, {"message", "没有找到能确定属于它的残留"}}));
  const json found = call("software_leftovers", {{"appId", id("Here", "Here Tool")}})["value"];
  // Here is still installed, so its cache is offered but not ticked, and the reason says so.
  // usersThings is empty and uses is an empty array.
  EXPECT_EQ(found["candidates"], (json::array({json{{"path", kLocal + "\\Here Tool Cache"},
                                                    {"scope", "local"},
                                                    {"bytes", 7},
                                                    {"files", 1},
                                                    {"truncated", false},
                                                    {"defaultSelected", false},  // installed
                                                    {"reason", "这个软件还装着，文件夹里的东西可能还在用，请你确认。"},
                                                    {"shownPath", kLocal + "\\Here Tool Cache"},
                                                    {"usersThings", ""},
                                                    {"uses", json::array()}}})));
  EXPECT_TRUE(found["code"].is_null());
  EXPECT_EQ(call("software_leftovers", {{"appId", "nope"}})["value"]["code"], "app_not_found");

  // An empty path list is rejected as nothing_selected before the app id is looked up. "any" with
  // a path gets app_not_found instead.
  EXPECT_EQ(
      call("delete_leftovers", {{"appId", "any"}, {"paths", json::array()}}),
      (json{{"ok", false}, {"value", {{"code", "nothing_selected"}, {"message", "没有选中要删除的残留目录。"}}}}));
  EXPECT_EQ(call("delete_leftovers", {{"appId", "any"}, {"paths", {kLocal + "\\Here Tool Cache"}}})["value"]["code"],
            "app_not_found");
  // The refused delete left the folder in place.
  EXPECT_TRUE(machine.exists(kLocal + "\\Here Tool Cache"));
  // The search above showed this folder for Here, so the delete is allowed and takes it.
  const json deleted =
      call("delete_leftovers", {{"appId", id("Here", "Here Tool")}, {"paths", {kLocal + "\\Here Tool Cache"}}});
  EXPECT_EQ(deleted["value"]["results"][0]["ok"], true);
  EXPECT_FALSE(machine.exists(kLocal + "\\Here Tool Cache"));
}

// Builds one .reg section under the per-user Uninstall key, holding DisplayName and Publisher. The
// values are written unescaped, so they must not contain quotes or backslashes.
std::string uninstall_key(const std::string& subkey, const std::string& name, const std::string& publisher) {
  return "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + subkey + "]\n" +
         "\"DisplayName\"=\"" + name + "\"\n\"Publisher\"=\"" + publisher + "\"\n";
}

// Two programs of one vendor share its folders; a third has its own.
class SharedVendorFolders : public SoftwareFolderCommands {
 protected:
  void SetUp() override {
    machine.standard_user();
    // Alpha and Solo are written in a.reg and Bravo alone in b.reg, so deleting b.reg uninstalls
    // just Bravo.
    machine.write_reg("a.reg", "Windows Registry Editor Version 5.00\n\n" + uninstall_key("Alpha", "Alpha Chat", "Vendorco") +
                                   uninstall_key("Solo", "Solo Notes", "Solo Labs"));
    machine.write_reg("b.reg", "Windows Registry Editor Version 5.00\n\n" + uninstall_key("Bravo", "Bravo Mail", "Vendorco"));
    machine.write(kRoaming + "\\Vendorco\\AlphaChat\\a.db", std::string(100, 'a'));
    machine.write(kRoaming + "\\Vendorco\\BravoMail\\b.db", std::string(200, 'b'));
    machine.write(kLocal + "\\Vendorco\\shared.bin", std::string(300, 'c'));
    machine.write(kLocal + "\\SoloNotes\\notes.db", std::string(50, 'n'));
    // System files, including a Vendorco folder under ProgramData\Microsoft and one under
    // Packages, for the vendor-folder and guard checks below.
    for (const char* system : {"C:\\ProgramData\\Microsoft\\Crypto\\keys.bin", "C:\\ProgramData\\Microsoft\\Vendorco\\v",
                               "C:\\Users\\demo\\AppData\\Local\\Microsoft\\Credentials\\c",
                               "C:\\Users\\demo\\AppData\\Roaming\\Microsoft\\Protect\\p",
                               "C:\\Users\\demo\\AppData\\Local\\Packages\\Vendorco.Shared_1\\x"}) {
      machine.write(system, "keep");
    }
    machine.install();
    shell.setup();
  }
  // Candidate paths of one program's search, with " *" appended to each pre-ticked one.
  std::vector<std::string> leftovers(const std::string& id) {
    std::vector<std::string> out;
    const json reply = call("software_leftovers", {{"appId", id}})["value"];
    for (const auto& c : reply["candidates"]) out.push_back(c["path"].get<std::string>() + (c["defaultSelected"] ? " *" : ""));
    return out;
  }
  const std::string alpha = software_id("user", "Alpha", "Alpha Chat");
  const std::string bravo = software_id("user", "Bravo", "Bravo Mail");
  const std::string solo = software_id("user", "Solo", "Solo Notes");
};

TEST_F(SharedVendorFolders, TheSharedFolderIsOfferedToNeitherUntilOneIsGone) {
  using Paths = std::vector<std::string>;
  // While both vendor programs are installed, each gets only its own folder inside
  // Roaming\Vendorco. The shared vendor folders go to neither, and nothing is ticked.
  EXPECT_EQ(leftovers(alpha), (Paths{kRoaming + "\\Vendorco\\AlphaChat"}));
  EXPECT_EQ(leftovers(bravo), (Paths{kRoaming + "\\Vendorco\\BravoMail"}));
  EXPECT_EQ(leftovers(solo), (Paths{kLocal + "\\SoloNotes"}));

  std::filesystem::remove(machine.root() + "/registry/b.reg");
  // A forced rescan picks up the removed registry file, so Bravo now counts as uninstalled.
  ASSERT_EQ(call("scan_software", {{"force", true}})["ok"], true);
  // Bravo, uninstalled, is still offered its own folder inside the vendor folder that Alpha claims.
  EXPECT_EQ(leftovers(bravo), (Paths{kRoaming + "\\Vendorco\\BravoMail"}));
  // Remembered for its 30 days, Bravo keeps its folder and its share of the vendor folders.
  EXPECT_EQ(leftovers(alpha), (Paths{kRoaming + "\\Vendorco\\AlphaChat"}));
  // Dismissed, Bravo's folders are Alpha's; the vendor folders inside the system's own
  // count too, but never one inside the system's Microsoft folders.
  ASSERT_EQ(call("dismiss_uninstalled", {{"appId", bravo}})["ok"], true);
  // Alpha, still installed, gets both vendor folders and the Packages one, all unticked.
  // ProgramData\Microsoft\Vendorco is not among them.
  EXPECT_EQ(leftovers(alpha), (Paths{kLocal + "\\Vendorco", kRoaming + "\\Vendorco", kLocal + "\\Packages\\Vendorco.Shared_1"}));
  EXPECT_EQ(leftovers(solo), (Paths{kLocal + "\\SoloNotes"}));
}

TEST_F(SharedVendorFolders, OnlyACandidateOfTheProgramIsDeleted) {
  // The requested paths: vendor folders, Solo's folder, the protected folders, folders inside
  // them, and Alpha's own folder written lower-case with forward slashes and a trailing slash.
  const std::vector<std::string> requested = {
      kRoaming + "\\Vendorco",           kLocal + "\\Vendorco",
      kLocal + "\\SoloNotes",            "C:\\ProgramData\\Microsoft",
      kLocal + "\\Microsoft",            kRoaming + "\\Microsoft",
      kLocal + "\\Packages",             "C:\\ProgramData\\Microsoft\\Vendorco",
      kLocal + "\\Packages\\Vendorco.Shared_1", "c:/users/DEMO/appdata/roaming/vendorco/alphachat/",
  };
  // An id that matches no inventory entry is rejected before anything else is checked.
  EXPECT_EQ(call("delete_leftovers", {{"appId", "0123456789abcdef"}, {"paths", requested}})["value"]["code"],
            "app_not_found");
  // Nothing was shown yet: nothing is taken, and the refusal says to search first.
  const json before = call("delete_leftovers", {{"appId", alpha}, {"paths", requested}});
  EXPECT_EQ(before, (json{{"ok", false}, {"value", {{"code", "not_searched"}, {"message", "请先查找这个软件的残留，再删除。"}}}}));
  EXPECT_TRUE(machine.exists(kRoaming + "\\Vendorco\\AlphaChat"));
  // The search that makes Alpha's folder deletable shows only AlphaChat.
  ASSERT_EQ(leftovers(alpha), (std::vector<std::string>{kRoaming + "\\Vendorco\\AlphaChat"}));
  // Each requested path gets one result, in request order. A null code means the path was deleted.
  const json reply = call("delete_leftovers", {{"appId", alpha}, {"paths", requested}})["value"];
  std::vector<std::string> codes;
  for (const auto& r : reply["results"]) codes.push_back(r["code"].is_null() ? "deleted" : r["code"].get<std::string>());
  EXPECT_EQ(codes, (std::vector<std::string>{"not_a_leftover", "not_a_leftover", "not_a_leftover", "protected_root",
                                             "protected_root", "protects_child", "protected_root", "protected_child",
                                             "not_a_leftover", "deleted"}));
  // The path comes back with backslashes and no trailing separator, with the letters' case kept as
  // requested.
  EXPECT_EQ(reply["results"][9]["path"], "c:\\users\\DEMO\\appdata\\roaming\\vendorco\\alphachat");
  EXPECT_EQ(reply["results"][9]["bytes"], 100);
  EXPECT_FALSE(machine.exists(kRoaming + "\\Vendorco\\AlphaChat"));
  // Every file outside AlphaChat survives, including the vendor folders and every protected
  // folder.
  for (const std::string& kept :
       {kRoaming + "\\Vendorco\\BravoMail\\b.db", kLocal + "\\Vendorco\\shared.bin", kLocal + "\\SoloNotes\\notes.db",
        std::string("C:\\ProgramData\\Microsoft\\Crypto\\keys.bin"), std::string("C:\\ProgramData\\Microsoft\\Vendorco\\v"),
        kLocal + "\\Microsoft\\Credentials\\c", kRoaming + "\\Microsoft\\Protect\\p",
        kLocal + "\\Packages\\Vendorco.Shared_1\\x"}) {
    EXPECT_TRUE(machine.exists(kept)) << kept;
  }
}

// A program whose name holds the words of this program's own identifier: its search meets
// the program's data folder (settings, the protected key, the startup undo records), the
// web view's and the machine-wide one, and offers none of them; asked to delete them anyway,
// the guard refuses each with its own code, and everything in them stays.
class CleanerNamedProgram : public SoftwareFolderCommands {
 protected:
  // One installed program whose display name matches the program's own identifier, with a cache
  // folder in Roaming under that name.
  void SetUp() override {
    machine.standard_user();
    machine.write_reg("a.reg", "Windows Registry Editor Version 5.00\n\n" +
                                   uninstall_key("VDC", "Velundra Disk Cleaner", "Velundra Cleaner Co"));
    machine.write(kRoaming + "\\Velundra Disk Cleaner\\cache.bin", std::string(30, 'c'));
    machine.install();
    shell.setup();
    // Saving a setting writes the settings file into the data folder before the other own files
    // are added.
    ok("update_settings", {{"patch", {{"theme", "dark"}}}});
    for (const std::string& own : kOwn) machine.write(own, std::string(50, 'o'));
  }
  // Fails the test when a setup command does not succeed. ASSERT works here because the function
  // returns void.
  void ok(const std::string& name, const json& args) { ASSERT_TRUE(shell.invoke(name, args).ok) << name; }
  const std::string app = software_id("user", "VDC", "Velundra Disk Cleaner");
  const std::string data = kRoaming + "\\com.velundra.cleaner";
  // One file in each own folder: the startup backups in the Roaming data folder, the web view's
  // storage under Local, and the machine-wide folder under ProgramData.
  const std::vector<std::string> kOwn = {data + "\\velundra\\startup-backups.json",
                                         kLocal + "\\com.velundra.cleaner\\WebView2\\Local Storage\\leveldb\\000003.log",
                                         kProgramData + "\\com.velundra.cleaner\\startup-backups.json"};
};

TEST_F(CleanerNamedProgram, ItsSearchAndItsDeleteLeaveTheProgramsOwnFoldersAlone) {
  const json found = call("software_leftovers", {{"appId", app}})["value"];
  std::vector<std::string> offered;
  for (const auto& c : found["candidates"]) offered.push_back(c["path"].get<std::string>());
  // The search meets the own folders, since they carry the program's words, but offers only the
  // installed program's cache.
  EXPECT_EQ(offered, std::vector<std::string>{kRoaming + "\\Velundra Disk Cleaner"});
  const std::vector<std::string> requested = {data,
                                              data + "\\velundra",
                                              kLocal + "\\com.velundra.cleaner",
                                              kProgramData + "\\com.velundra.cleaner",
                                              kRoaming + "\\Velundra Disk Cleaner"};
  const json reply = call("delete_leftovers", {{"appId", app}, {"paths", requested}})["value"];
  std::vector<std::string> codes;
  for (const auto& r : reply["results"]) codes.push_back(r["code"].is_null() ? "deleted" : r["code"].get<std::string>());
  // Each of the four own folders, including a folder inside one, is refused as own_folder. Only
  // the cache is deleted.
  EXPECT_EQ(codes, (std::vector<std::string>{"own_folder", "own_folder", "own_folder", "own_folder", "deleted"}));
  EXPECT_TRUE(machine.exists(data + "\\velundra\\settings.json"));
  for (const std::string& own : kOwn) EXPECT_TRUE(machine.exists(own)) << own;
  // This file is checked in the host's admin folder under the machine root, not through a Windows
  // path.
  EXPECT_TRUE(std::filesystem::exists(machine.root() + "/admin/startup-backups.json")) << "in the machine's own folder";
  EXPECT_FALSE(machine.exists(kRoaming + "\\Velundra Disk Cleaner"));
  // The settings saved in setup still read back, so the refused deletes left them untouched.
  const auto settings = shell.invoke("read_settings", json::object());
  EXPECT_EQ(settings.value()["theme"], "dark");
}

// Every folder listing throws, as a job that ends abnormally does.
class ThrowingFs : public StubbornFs {
 public:
  using StubbornFs::StubbornFs;
  platform::OsResult<std::unique_ptr<platform::DirReader>> open_dir(const std::string&) override {
    throw std::runtime_error("listing exploded");
  }
};

TEST_F(SoftwareFolderCommands, JobsThatDoNotCompleteRejectWithTheirCodes) {
  const std::string here = software_id("user", "Here", "Here Tool");
  // Measuring first loads the inventory, so the later commands can find the app without a scan,
  // which would throw.
  ASSERT_EQ(call("measure_software", {{"appId", here}})["ok"], true);  // the inventory is cached now
  // The search records the shown folder, so the delete below gets past not_searched and reaches
  // the listing.
  ASSERT_EQ(call("software_leftovers", {{"appId", here}})["ok"], true);  // and the folder shown
  test::PlatformOverride over;
  // From here on, every command that lists a folder hits the exception.
  over.edit().fs = std::make_shared<ThrowingFs>(platform::current().fs, "");
  // Calls a command, checks that it failed with the exception's message in its detail, and returns
  // its code.
  const auto code = [&](const std::string& name, json args) {
    const json answer = call(name, std::move(args));
    EXPECT_EQ(answer["ok"], false) << name;
    EXPECT_NE(answer["value"]["detail"].get<std::string>().find("listing exploded"), std::string::npos) << name;
    return answer["value"]["code"];
  };
  EXPECT_EQ(code("measure_software", {{"appId", here}}), "measure_failed");
  EXPECT_EQ(code("software_leftovers", {{"appId", here}}), "leftover_failed");
  EXPECT_EQ(code("delete_leftovers", {{"appId", here}, {"paths", {kLocal + "\\Here Tool Cache"}}}), "delete_failed");
  // A forced scan lists folders too, so it fails with its own code.
  EXPECT_EQ(code("scan_software", {{"force", true}}), "scan_failed");
}

}  // namespace
}  // namespace velundra
