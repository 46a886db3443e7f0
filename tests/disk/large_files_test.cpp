// The large-file finder, its filter, and the recycle-bin delete over a cached scan.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "app/delete_guard.hpp"
#include "base/winpath.hpp"
#include "disk/large_files.hpp"
#include "support/fakes.hpp"
#include "support/machine.hpp"
#include "support/program_machine.hpp"
#include "support/scripted_fs.hpp"

namespace velundra {
namespace {

constexpr uint64_t MiB = 1024 * 1024;
constexpr uint64_t kLine = 50 * MiB;


std::vector<std::string> paths_of(const json& report) {
  std::vector<std::string> out;
  for (const auto& e : report["entries"]) out.push_back(e["path"]);
  return out;
}

size_t trash_count(const test::TempMachine& m) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(m.root() + "/trash/files", ec);
       it != std::filesystem::directory_iterator(); ++it) {
    ++n;
  }
  return n;
}

TEST(LargeFileView, TheMinimumIsAtLeastOneAndAtMost2000EntriesAreShown) {
  LargeFileScan scan;
  for (int i = 0; i < 2500; ++i) scan.entries.push_back({"f", "C:\\f" + std::to_string(10000 + i), "C:\\", 60 * MiB, 60 * MiB, 0});
  const json all = select_large_files(scan, 4, 0);
  EXPECT_EQ(all["minimumBytes"], 1);
  EXPECT_EQ(all["totalCount"], 2500);
  EXPECT_EQ(all["returnedCount"], 2000);
  EXPECT_EQ(all["entries"].size(), 2000u);
  EXPECT_EQ(all["totalBytes"], 2500 * 60 * MiB);
  EXPECT_TRUE(all["truncated"].get<bool>());
  EXPECT_FALSE(all["stoppedEarly"].get<bool>());  // cut by the cap, not by the walk
  const json none = select_large_files(scan, 4, 61 * MiB);
  EXPECT_EQ(none["totalCount"], 0);
  EXPECT_EQ(none["totalBytes"], 0);
  EXPECT_TRUE(none["entries"].empty());
  EXPECT_FALSE(none["truncated"].get<bool>());
  EXPECT_FALSE(none["stoppedEarly"].get<bool>());
  // A walk that the deadline ended: truncated below the cap, and said so.
  scan.truncated = true;
  const json timed = select_large_files(scan, 4, 61 * MiB);
  EXPECT_TRUE(timed["truncated"].get<bool>());
  EXPECT_TRUE(timed["stoppedEarly"].get<bool>());
}

class LargeFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.standard_user();
    machine.config()["drives"] = {{"C", "drives/C"}, {"D", "drives/D"}};
    machine.mkdir("D:\\");
    for (const char* f : {"Windows", "Program Files", "ProgramData", "$Recycle.Bin", "Users\\demo\\Videos",
                          "Users\\demo\\Downloads", "Users\\guest\\Music"}) {
      machine.mkdir(std::string("C:\\") + f);
    }
    machine.install();
    shell.setup();
  }
  json scan(json args = json::object()) {
    auto a = shell.invoke("scan_large_files", args);
    EXPECT_TRUE(a.ok) << a.text;
    return a.value();
  }
  test::TempMachine machine;
  test::TestShell shell;
};

TEST_F(LargeFilesTest, FilesReachingTheLineBySizeAndOnDiskAreKeptInOrder) {
  machine.sized_file("C:\\Users\\demo\\Videos\\exact.mp4", kLine);
  machine.sized_file("C:\\Users\\demo\\Videos\\under.mp4", kLine - 1);
  machine.sized_file("C:\\Users\\demo\\Downloads\\sparse.iso", 200 * MiB, false);
  machine.sized_file("C:\\b\\x.iso", 60 * MiB);
  machine.sized_file("C:\\a\\x.iso", 60 * MiB);
  machine.sized_file("D:\\Backup\\disk.vhdx", 70 * MiB);
  machine.set_mtime("D:\\Backup\\disk.vhdx", 1600000000000);
  const json r = scan();
  EXPECT_EQ(r["scanId"], 1);
  EXPECT_EQ(paths_of(r), (std::vector<std::string>{"D:\\Backup\\disk.vhdx", "C:\\a\\x.iso", "C:\\b\\x.iso",
                                                   "C:\\Users\\demo\\Videos\\exact.mp4"}));
  EXPECT_EQ(r["entries"][0].dump(),
            R"({"name":"disk.vhdx","path":"D:\\Backup\\disk.vhdx","parentPath":"D:\\Backup","bytes":73400320,"logicalBytes":73400320,"modifiedAtMs":1600000000000,"otherAccount":false,"inDownloads":false,"keptFolder":"backup","program":null,"programRunning":false})");
  EXPECT_EQ(r["totalCount"], 4);
  EXPECT_EQ(r["minimumBytes"], kLine);
  EXPECT_FALSE(r["truncated"].get<bool>());
  // The roots shown are the usual places, whatever was walked.
  // (Within each of the three parts the order is the system's listing order.)
  std::vector<std::string> roots = r["roots"];
  ASSERT_EQ(roots.size(), 6u) << r["roots"].dump();
  std::sort(roots.begin(), roots.begin() + 3);
  std::sort(roots.begin() + 3, roots.begin() + 5);
  EXPECT_EQ(roots, (std::vector<std::string>{"C:\\Users\\demo\\Downloads", "C:\\Users\\demo\\Videos",
                                             "C:\\Users\\guest\\Music", "C:\\a", "C:\\b", "D:\\"}));

  const json given = scan({{"roots", {"C:\\a", "C:\\nowhere"}}, {"minimumBytes", 10 * MiB}});
  EXPECT_EQ(given["scanId"], 2);
  EXPECT_EQ(paths_of(given), (std::vector<std::string>{"C:\\a\\x.iso"}));
  EXPECT_EQ(given["minimumBytes"], 10 * MiB);
  EXPECT_EQ(given["roots"], r["roots"]);

  // Nested roots keep a file once per root.
  const json nested = scan({{"roots", {"C:\\a", "C:\\"}}});
  EXPECT_EQ(nested["totalCount"], 4);
  EXPECT_EQ(nested["entries"][0]["path"], "C:\\a\\x.iso");
  EXPECT_EQ(nested["entries"][1]["path"], "C:\\a\\x.iso");

  auto filtered = shell.invoke("filter_large_files", {{"scanId", 1}, {"minimumBytes", 65 * MiB}});
  EXPECT_EQ(paths_of(filtered.value()), (std::vector<std::string>{"D:\\Backup\\disk.vhdx"}));
  auto wrongKind = shell.invoke("filter_large_files", {{"scanId", 99}, {"minimumBytes", 0}});
  EXPECT_EQ(wrongKind.value()["code"], "scan_expired");
  EXPECT_FALSE(shell.invoke("filter_large_files", {{"scanId", 1}}).ok);
}

TEST_F(LargeFilesTest, ARootThatIsALinkIsNotWalked) {
  // As on every Windows machine: C:\Documents and Settings is a link to C:\Users.
  machine.sized_file("C:\\Users\\demo\\Videos\\film.mkv", 60 * MiB);
  machine.symlink("C:\\Documents and Settings", machine.host("C:\\Users"));
  const json byDefault = scan();
  EXPECT_EQ(paths_of(byDefault), (std::vector<std::string>{"C:\\Users\\demo\\Videos\\film.mkv"}));
  EXPECT_EQ(byDefault["totalBytes"], 60 * MiB);
  // A link that the caller names is not walked either; it counts as skipped.
  const json given = scan({{"roots", {"C:\\Documents and Settings", "C:\\Users\\demo"}}});
  EXPECT_EQ(paths_of(given), (std::vector<std::string>{"C:\\Users\\demo\\Videos\\film.mkv"}));
  EXPECT_EQ(given["skippedCount"], 1);
}

// The system's own places at a drive's root (its recovery image, restore points, boot
// files, installers' rollback files, the recycle bin, the upgrade folders) are walked
// neither by default nor as roots given by hand nor at the root of a drive given or found;
// a folder of such a name elsewhere is the user's.
TEST_F(LargeFilesTest, TheSystemsPlacesAtADrivesRootAreNeverWalked) {
  const std::vector<std::string> system = {
      "C:\\Recovery\\WindowsRE\\Winre.wim",
      "C:\\System Volume Information\\{3808876b-c176-4e48-b7ae-04046e6cc752}",
      "C:\\Boot\\boot.sdi",
      "C:\\EFI\\Microsoft\\Boot\\big.efi",
      "C:\\Config.Msi\\1a2b3c.rbf",
      "C:\\$Recycle.Bin\\S-1-5-21-1\\$RA1B2C3.iso",
      "C:\\$WinREAgent\\Scratch\\x.wim",
      "C:\\$Windows.~BT\\Sources\\install.esd",
      "C:\\$SysReset\\OldOS\\x.wim",
      "D:\\System Volume Information\\restore.bin",
      "D:\\$RECYCLE.BIN\\S-1-5-21-1\\$R9.iso",
      "D:\\$GetCurrent\\media\\x.cab",
  };
  const std::vector<std::string> users = {"C:\\Data\\Recovery\\copy.iso", "C:\\Users\\demo\\Videos\\film.mkv",
                                          "D:\\Backup\\disk.vhdx", "D:\\movie.mkv"};
  for (const auto& p : system) machine.sized_file(p, 60 * MiB);
  for (const auto& p : users) machine.sized_file(p, 60 * MiB);
  const auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  const json byDefault = scan();
  EXPECT_EQ(paths_of(byDefault), sorted(users));
  for (const auto& root : byDefault["roots"]) EXPECT_EQ(root.get<std::string>().find("Recovery"), std::string::npos) << root;
  const json byHand = scan({{"roots",
                             {"C:\\Recovery", "C:\\$Recycle.Bin", "c:\\system volume information\\", "C:\\recovery.\\WindowsRE",
                              "C:\\Boot\\..\\EFI", "D:\\", "C:\\"}}});
  EXPECT_EQ(paths_of(byHand), sorted(users));
  EXPECT_FALSE(byHand["limited"].get<bool>());
  for (const auto& p : system) EXPECT_TRUE(machine.exists(p)) << p;
}

TEST_F(LargeFilesTest, DeletesMoveFilesToTheTrashAndTheCacheFollows) {
  machine.sized_file("C:\\Users\\demo\\Videos\\Video.MKV", 55 * MiB);
  machine.sized_file("C:\\Users\\demo\\Downloads\\keep.iso", 52 * MiB);
  machine.sized_file("C:\\Windows\\big.log", 51 * MiB);
  machine.sized_file("C:\\Users\\demo\\Downloads\\pagefile.sys", 51 * MiB);
  machine.mkdir("C:\\Users\\demo\\Downloads\\folder");
  machine.symlink("C:\\Users\\demo\\Downloads\\folder-link", machine.host("C:\\Users\\demo\\Downloads\\folder"));
  const json r = scan({{"roots", {"C:\\Users"}}});
  const uint64_t id = r["scanId"];
  ASSERT_EQ(r["totalCount"], 3);

  auto expired = shell.invoke("delete_large_files", {{"scanId", 77}, {"paths", json::array()}});
  EXPECT_EQ(expired.value()["code"], "scan_expired");
  auto empty = shell.invoke("delete_large_files", {{"scanId", id}, {"paths", json::array()}});
  EXPECT_EQ(empty.text, R"({"code":"empty_selection","message":"没有选中任何文件"})");

  const json paths = {"c:/users/demo/videos/Video.MKV",   "c:/users/demo/videos/Video.MKV",
                      "C:\\Windows\\big.log",             "C:\\Users\\demo\\Downloads\\pagefile.sys",
                      "C:\\Users\\demo\\Downloads\\folder", "C:\\Users\\demo\\Downloads\\folder-link"};
  auto a = shell.invoke("delete_large_files", {{"scanId", id}, {"paths", paths}});
  ASSERT_TRUE(a.ok) << a.text;
  const json d = a.value();
  EXPECT_EQ(d["results"].dump(),
            R"([{"path":"c:\\users\\demo\\videos\\Video.MKV","ok":true,"outcome":"recycled"},)"
            R"({"path":"c:/users/demo/videos/Video.MKV","ok":false,"outcome":"already_gone"},)"
            R"({"path":"C:\\Windows\\big.log","ok":false,"outcome":"outside_allowed_roots"},)"
            R"({"path":"C:\\Users\\demo\\Downloads\\pagefile.sys","ok":false,"outcome":"critical_file"},)"
            R"({"path":"C:\\Users\\demo\\Downloads\\folder","ok":false,"outcome":"not_a_file"},)"
            R"({"path":"C:\\Users\\demo\\Downloads\\folder-link","ok":false,"outcome":"not_a_file"}])");
  EXPECT_TRUE(d["ok"].get<bool>());
  EXPECT_EQ(d["code"], nullptr);
  EXPECT_EQ(d["rescan"]["scanId"], id);
  EXPECT_EQ(d["rescan"]["totalCount"], 2);
  EXPECT_FALSE(machine.exists("C:\\Users\\demo\\Videos\\Video.MKV"));
  EXPECT_EQ(trash_count(machine), 1u);
  EXPECT_TRUE(machine.exists("C:\\Windows\\big.log"));

  auto after = shell.invoke("filter_large_files", {{"scanId", id}, {"minimumBytes", 0}});
  EXPECT_EQ(after.value()["totalCount"], 2);
  EXPECT_EQ(after.value()["totalBytes"], (52 + 51) * MiB);

  auto failedAll = shell.invoke("delete_large_files", {{"scanId", id}, {"paths", {"C:\\Windows\\big.log"}}});
  EXPECT_FALSE(failedAll.value()["ok"].get<bool>());
  EXPECT_EQ(failedAll.value()["code"], "nothing_deleted");
  EXPECT_EQ(failedAll.value()["rescan"]["minimumBytes"], kLine);
  EXPECT_EQ(failedAll.value()["rescan"]["totalCount"], 2);
}

// A listed file that another took the place of, or that was written to, after the scan
// stays: only the very file listed, as it was, goes to the recycle bin.
TEST_F(LargeFilesTest, AFileChangedOrReplacedSinceTheScanStays) {
  const std::string V = "C:\\Users\\demo\\Videos\\";
  std::shared_ptr<test::ScriptedFileSystem> scripted;
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> change;
    const char* outcome;
  };
  const std::vector<Case> cases = {
      {"untouched.mkv", [](const std::string&) {}, "recycled"},
      // Another file of another size and time took its name.
      {"other.mkv",
       [&](const std::string& path) {
         std::filesystem::remove(machine.host(path));
         machine.sized_file(path, 70 * MiB);
       },
       "changed_since_scan"},
      // Another file of its very size and time took its name.
      {"same-size.mkv",
       [&](const std::string& path) {
         std::filesystem::rename(machine.host(path), machine.host(path + ".old"));
         machine.sized_file(path, 60 * MiB);
         machine.set_mtime(path, 1700000000000);
       },
       "changed_since_scan"},
      // Written to in place: the same file, a new time.
      {"written.mkv",
       [&](const std::string& path) {
         std::fstream out(machine.host(path), std::ios::in | std::ios::out | std::ios::binary);
         out.seekp(10);
         out.write("x", 1);
         out.close();
         machine.set_mtime(path, 1800000000000);
       },
       "changed_since_scan"},
      // Written to in place by a tool that puts the write time back.
      {"kept-time.mkv", [&](const std::string& path) { machine.rewrite_keeping_times(path, 10, "x"); },
       "changed_since_scan"},
      // Its identity cannot be read at the delete: not known to be the file listed.
      {"unreadable.mkv",
       [&](const std::string& path) { scripted->failIdentify[winpath::path_key(path)] = platform::winerr::kSharingViolation; },
       "changed_since_scan"},
  };
  test::PlatformOverride o;
  scripted = std::make_shared<test::ScriptedFileSystem>(o.edit().fs);
  o.edit().fs = scripted;
  for (const Case& c : cases) {
    machine.sized_file(V + c.name, 60 * MiB);
    machine.set_mtime(V + c.name, 1700000000000);
  }
  const json r = scan({{"roots", {"C:\\Users"}}});
  ASSERT_EQ(r["totalCount"], cases.size());
  json paths = json::array();
  for (const Case& c : cases) {
    c.change(V + c.name);
    paths.push_back(V + c.name);
  }
  auto a = shell.invoke("delete_large_files", {{"scanId", r["scanId"]}, {"paths", paths}});
  ASSERT_TRUE(a.ok) << a.text;
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(a.value()["results"][i]["outcome"], cases[i].outcome) << cases[i].name;
    EXPECT_EQ(machine.exists(V + cases[i].name), std::string(cases[i].outcome) != "recycled") << cases[i].name;
  }
  EXPECT_EQ(trash_count(machine), 1u);
}

TEST_F(LargeFilesTest, AFileThatVanishedBeforeItsDeleteLeavesTheList) {
  machine.sized_file("C:\\Users\\demo\\Videos\\vanished.mkv", 60 * MiB);
  machine.sized_file("C:\\Users\\demo\\Videos\\stays.mkv", 55 * MiB);
  const json r = scan({{"roots", {"C:\\Users"}}});
  ASSERT_EQ(r["totalCount"], 2);
  // Another program removed it after the scan.
  std::filesystem::remove(machine.host("C:\\Users\\demo\\Videos\\vanished.mkv"));
  auto a = shell.invoke("delete_large_files", {{"scanId", r["scanId"]}, {"paths", {"C:\\Users\\demo\\Videos\\vanished.mkv"}}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.value()["results"][0]["outcome"], "already_gone");
  EXPECT_EQ(paths_of(a.value()["rescan"]), (std::vector<std::string>{"C:\\Users\\demo\\Videos\\stays.mkv"}));
  auto after = shell.invoke("filter_large_files", {{"scanId", r["scanId"]}, {"minimumBytes", 0}});
  EXPECT_EQ(paths_of(after.value()), (std::vector<std::string>{"C:\\Users\\demo\\Videos\\stays.mkv"}));
  EXPECT_TRUE(machine.exists("C:\\Users\\demo\\Videos\\stays.mkv"));
}

TEST_F(LargeFilesTest, PathsPast500AreOverTheLimitAndTheReplyIsNotOk) {
  machine.sized_file("C:\\Users\\demo\\Videos\\a.mkv", 51 * MiB, true);
  machine.sized_file("C:\\Users\\demo\\Videos\\late.mkv", 51 * MiB, true);
  const json r = scan({{"roots", {"C:\\Users"}}});
  ASSERT_EQ(r["totalCount"], 2);
  json paths = json::array();
  for (int i = 0; i < 600; ++i) paths.push_back("C:\\Users\\demo\\gone" + std::to_string(i));
  paths[0] = "C:\\Users\\demo\\Videos\\a.mkv";
  paths[550] = "C:\\Users\\demo\\Videos\\late.mkv";
  auto a = shell.invoke("delete_large_files", {{"scanId", r["scanId"]}, {"paths", paths}});
  ASSERT_TRUE(a.ok) << a.text;
  const json reply = a.value();
  const json& results = reply["results"];
  ASSERT_EQ(results.size(), 600u);
  EXPECT_EQ(results[0]["outcome"], "recycled");
  EXPECT_EQ(results[499], (json{{"path", "C:\\Users\\demo\\gone499"}, {"ok", false}, {"outcome", "already_gone"}}));
  for (size_t i = 500; i < 600; ++i) {
    EXPECT_EQ(results[i], (json{{"path", paths[i]}, {"ok", false}, {"outcome", "over_limit"}})) << i;
  }
  // One file went, yet the call did not do all it was asked.
  EXPECT_FALSE(reply["ok"].get<bool>());
  EXPECT_EQ(reply["code"], nullptr);
  EXPECT_TRUE(machine.exists("C:\\Users\\demo\\Videos\\late.mkv"));
  EXPECT_EQ(reply["rescan"]["totalCount"], 1);
}

// A hostile caller's scan over the system's own folders and the profile: only entries of
// that scan are taken, and nothing inside a protected folder of the system's.
TEST_F(LargeFilesTest, OnlyEntriesOfTheScanOutsideTheSystemsFoldersAreRecycled) {
  const SystemFolders folders = system_folders();
  std::vector<std::string> planted;
  for (const std::string& folder : protected_folders(folders)) {
    planted.push_back(folder + "\\big.bin");
    machine.sized_file(planted.back(), 51 * MiB, true);
  }
  const std::string film = "C:\\Users\\demo\\Downloads\\film.mkv";
  machine.sized_file(film, 51 * MiB, true);
  const std::string thesis = "C:\\Users\\demo\\Documents\\thesis.docx";
  const std::string startMenu = folders.roamingAppData + "\\Microsoft\\Windows\\Start Menu\\Programs\\微信.lnk";
  machine.write(thesis, "my thesis");
  machine.write(startMenu, "lnk");
  machine.sized_file("C:\\Outside\\other.iso", 51 * MiB, true);
  const json r = scan({{"roots", {"C:\\Windows", "C:\\Users", "C:\\Program Files", "C:\\Program Files (x86)", "C:\\ProgramData"}}});
  ASSERT_EQ(r["totalCount"], planted.size() + 1);

  struct Case {
    std::string path;
    std::string outcome;
  };
  std::vector<Case> cases = {
      {film, "recycled"},
      {thesis, "not_in_scan"},         // a file of the roots that the scan did not list
      {startMenu, "protected_child"},  // inside a system folder, listed or not
      {"C:\\Outside\\other.iso", "outside_allowed_roots"},
  };
  for (const std::string& file : planted) {
    const std::string folder = winpath::parent(file);
    cases.push_back({file, holds_user_files(folders, folder) ? "recycled" : "protected_child"});
  }
  json paths = json::array();
  for (const Case& c : cases) paths.push_back(c.path);
  auto a = shell.invoke("delete_large_files", {{"scanId", r["scanId"]}, {"paths", paths}});
  ASSERT_TRUE(a.ok) << a.text;
  const json reply = a.value();
  const json& results = reply["results"];
  ASSERT_EQ(results.size(), cases.size());
  size_t userFolders = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(results[i]["outcome"], cases[i].outcome) << cases[i].path;
    EXPECT_EQ(machine.exists(cases[i].path), cases[i].outcome != "recycled") << cases[i].path;
    if (i >= 4 && cases[i].outcome == "recycled") ++userFolders;
  }
  // The profile and its Documents, Desktop, Pictures, Videos, Music, Downloads, Favorites
  // and OneDrive.
  EXPECT_EQ(userFolders, 9u);
}

// The folder of a scanned file swapped for a link after the scan: the file is not taken
// through it, and the outcome says why in a word the page has a text for.
TEST_F(LargeFilesTest, AFileBehindAFolderThatBecameALinkStaysAndTheOutcomeSaysWhy) {
  machine.sized_file("C:\\Users\\demo\\Videos\\film.mkv", 51 * MiB);
  const json r = scan({{"roots", {"C:\\Users"}}});
  ASSERT_EQ(r["totalCount"], 1);
  std::filesystem::rename(machine.host("C:\\Users\\demo\\Videos"), machine.host("C:\\Elsewhere"));
  machine.symlink("C:\\Users\\demo\\Videos", machine.host("C:\\Elsewhere"));
  auto a = shell.invoke("delete_large_files", {{"scanId", r["scanId"]}, {"paths", {"C:\\Users\\demo\\Videos\\film.mkv"}}});
  const json res = a.value()["results"][0];
  EXPECT_EQ(res["outcome"], "link_in_path") << res.dump();
  EXPECT_FALSE(res["ok"].get<bool>());
  EXPECT_TRUE(machine.exists("C:\\Elsewhere\\film.mkv"));
  EXPECT_EQ(a.value()["code"], "nothing_deleted");
}

// A host name that is no valid text reads with U+FFFD in it, as a Windows name with an
// unpaired surrogate does: beside a sibling really spelled with U+FFFD, the listed text
// names both, and a delete of it takes neither (as on Windows), never the sibling.
TEST_F(LargeFilesTest, ANameThatReadsAsItsSiblingsIsRefusedAndBothStay) {
  const std::string videos = "C:\\Users\\demo\\Videos";
  machine.sized_file(videos + "\\bigbad\uFFFD.bin", 60 * MiB);
  const std::string bad = machine.host(videos) + "/bigbad\xff.bin";
  {
    const int fd = ::open(bad.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::posix_fallocate(fd, 0, 60 * MiB), 0);
    ::close(fd);
  }
  const json r = scan({{"roots", {"C:\\Users"}}});
  ASSERT_EQ(r["totalCount"], 2) << r.dump();
  const std::string read = videos + "\\bigbad\uFFFD.bin";
  auto a = shell.invoke("delete_large_files", {{"scanId", r["scanId"]}, {"paths", {read}}});
  ASSERT_TRUE(a.ok) << a.text;
  const json res = a.value()["results"][0];
  EXPECT_EQ(res["outcome"], "ambiguous_name") << res.dump();
  EXPECT_TRUE(std::filesystem::exists(bad));
  EXPECT_TRUE(machine.exists(read));
  // Alone, the name that is no text is refused too: its reading names no file of its own.
  std::filesystem::remove(machine.host(read));
  const json again = scan({{"roots", {"C:\\Users"}}});
  ASSERT_EQ(again["totalCount"], 1) << again.dump();
  a = shell.invoke("delete_large_files", {{"scanId", again["scanId"]}, {"paths", {read}}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.value()["results"][0]["outcome"], "ambiguous_name") << a.value().dump();
  EXPECT_TRUE(std::filesystem::exists(bad));
}

TEST_F(LargeFilesTest, AFileTheShellCannotRecycleStaysWhereItIs) {
  machine.sized_file("C:\\Users\\demo\\Videos\\stuck.mp4", 51 * MiB);
  const json r = scan({{"roots", {"C:\\Users"}}});
  // The trash folder cannot be made: the recycle bin refuses the file.
  std::filesystem::remove_all(machine.root() + "/trash");
  {
    std::ofstream block(machine.root() + "/trash");
    block << "x";
  }
  auto a = shell.invoke("delete_large_files", {{"scanId", r["scanId"]}, {"paths", {"C:\\Users\\demo\\Videos\\stuck.mp4"}}});
  const json res = a.value()["results"][0];
  EXPECT_FALSE(res["ok"].get<bool>());
  EXPECT_TRUE(res["outcome"].get<std::string>().starts_with("shell_")) << res.dump();
  EXPECT_TRUE(machine.exists("C:\\Users\\demo\\Videos\\stuck.mp4"));
  EXPECT_EQ(a.value()["code"], "nothing_deleted");
}

// A family shop's PC: three accounts, Downloads moved to D, a chat program and a running
// till program with their files, an accounting program's account-set backup, drivers and
// installers kept on purpose, deliveries whose folder names hold "download". What each
// row says comes from the system's records and the map of programs, never the path's words.
class LargeFilePlacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture's program registered with the profile's Downloads as its install folder
    // would claim what lies there and every folder its name names: not on this machine.
    programs.uninstall("Lindenix");
    programs.add({"ShopPOS", "收银系统", "星云软件", "D:\\收银系统", "D:\\收银系统\\pos.exe",
                  "\"D:\\收银系统\\uninst.exe\"", test::FixtureProgram::Hive::Machine32,
                  {"D:\\收银系统\\pos.exe", "D:\\收银系统\\uninst.exe"}, {}, {}});
    machine.write_reg("places.reg",
                      "Windows Registry Editor Version 5.00\n\n"
                      "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders]\n"
                      "\"{374DE290-123F-4565-9164-39C4925E467B}\"=\"D:\\\\下载\"\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-1002]\n"
                      "\"ProfileImagePath\"=\"C:\\\\Users\\\\mom\"\n");
    machine.config()["isAdmin"] = true;
    machine.config()["processes"] = {
        {{"name", "pos.exe"}, {"path", "D:\\收银系统\\pos.exe"}},
        {{"name", "WeChat.exe"}, {"path", test::kFixProgramFilesX86 + "\\Tencent\\WeChat\\WeChat.exe"}}};
    for (const Place& p : places()) machine.sized_file(p.path, 60 * MiB);
  }
  struct Place {
    std::string path;
    bool otherAccount = false;
    bool inDownloads = false;
    json keptFolder = nullptr;
    json program = nullptr;
    bool running = false;
  };
  static std::vector<Place> places() {
    const std::string docs = "C:\\Users\\demo\\Documents";
    return {
        {"D:\\下载\\Win11.iso", false, true},
        {"C:\\Users\\demo\\Downloads\\旧的.zip"},  // the profile's own Downloads is not the recorded one
        {"D:\\交付\\客户A\\client_download\\成片.zip"},
        {"D:\\备份\\downloads_archive_2023\\2023.zip", false, false, "backup"},
        {docs + "\\软件备份\\Office_Setup.exe", false, false, "backup"},
        {"D:\\驱动\\Tablet_Setup.exe", false, false, "drivers"},
        {"D:\\软件\\Game_Setup.exe", false, false, "installers"},
        {"C:\\UFSMART\\Backup\\ZT001\\UFDATA_20261130.BAK", false, false, "backup"},
        {"D:\\收银系统\\data\\shop.mdf", false, false, nullptr, "收银系统", true},
        {docs + "\\WeChat Files\\wxid_demo\\FileStorage\\Video\\婚礼.mp4", false, false, nullptr, "微信", true},
        {"C:\\Users\\mom\\Downloads\\全家福原片.zip", true},
    };
  }
  json scan() {
    auto a = shell.invoke("scan_large_files", {{"minimumBytes", 0}});
    EXPECT_TRUE(a.ok) << a.text;
    return a.value();
  }
  static const json* entry_of(const json& r, const std::string& path) {
    for (const auto& e : r["entries"]) {
      if (e["path"] == path) return &e;
    }
    return nullptr;
  }

  test::TempMachine machine;
  test::ProgramMachine programs{machine};
  test::TestShell shell;
};

TEST_F(LargeFilePlacesTest, EachFileSaysWhoseItIsAndWhereItLiesByTheSystemsRecords) {
  machine.install();
  shell.setup();
  const json r = scan();
  for (const Place& p : places()) {
    const json* e = entry_of(r, p.path);
    ASSERT_NE(e, nullptr) << p.path << " " << r.dump();
    EXPECT_EQ((*e)["otherAccount"], p.otherAccount) << p.path;
    EXPECT_EQ((*e)["inDownloads"], p.inDownloads) << p.path;
    EXPECT_EQ((*e)["keptFolder"], p.keptFolder) << p.path;
    EXPECT_EQ((*e)["program"], p.program) << p.path;
    EXPECT_EQ((*e)["programRunning"], p.running) << p.path;
  }
}

// Another account's file is refused, as an administrator too, and stays with every file of
// the machine but the one recycled.
TEST_F(LargeFilePlacesTest, AnotherAccountsFileIsRefusedAndTheMachineKeepsIt) {
  machine.install();
  shell.setup();
  const json r = scan();
  const std::string theirs = "C:\\Users\\mom\\Downloads\\全家福原片.zip";
  const std::string plain = "C:\\Users\\demo\\Downloads\\旧的.zip";
  auto a = shell.invoke("delete_large_files", {{"scanId", r["scanId"]}, {"paths", {theirs, plain}}});
  ASSERT_TRUE(a.ok) << a.text;
  const json d = a.value();
  ASSERT_EQ(d["results"].size(), 2u) << d.dump();
  EXPECT_EQ(d["results"][0]["outcome"], "other_account");
  EXPECT_FALSE(d["results"][0]["ok"].get<bool>());
  EXPECT_EQ(d["results"][1]["outcome"], "recycled");
  EXPECT_EQ(trash_count(machine), 1u);
  for (const Place& p : places()) EXPECT_EQ(machine.exists(p.path), p.path != plain) << p.path;
  EXPECT_EQ(paths_of(d["rescan"]).size(), places().size() - 1);
}

}  // namespace
}  // namespace velundra
