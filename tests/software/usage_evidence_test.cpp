// Last-use evidence: UserAssist values, Prefetch names, the usage log, running names and
// how the clues of one program are matched and ranked.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/winpath.hpp"
#include "software/inventory.hpp"
#include "software/usage.hpp"
#include "support/machine.hpp"
#include "support/program_machine.hpp"

namespace velundra {
namespace {

// Milliseconds in a day (24 × 60 × 60 × 1000), used to place records a whole number of days before
// `now`.
constexpr int64_t kDay = 86400000;
// FILETIME of the Unix epoch, in 100-ns ticks counted from 1601; a UserAssist time of exactly this
// value is 0 ms after 1970.
constexpr uint64_t kEpochTicks = 116444736000000000ULL;

// A UserAssist data blob of `size` bytes whose FILETIME (12 bytes before the end) is `ticks`.
std::string blob(uint64_t ticks, size_t size = 72) {
  // Zero-filled, so a blob shorter than 12 bytes carries no time at all and stays all zero.
  std::string data(size, '\0');
  // Writes the ticks little-endian into the 8 bytes starting 12 from the end; for the default size
  // 72 these are bytes 60 to 67.
  for (size_t i = 0; i < 8 && size >= 12; ++i) data[size - 12 + i] = static_cast<char>((ticks >> (8 * i)) & 0xFF);
  return data;
}

// One millisecond is 10000 ticks of 100 ns, so ms = 1 gives kEpochTicks + 10000, which the last
// case below decodes back to 1.
uint64_t ticks_of_ms(int64_t ms) { return kEpochTicks + static_cast<uint64_t>(ms) * 10000; }

TEST(UserAssist, DecodesNamesAndTimes) {
  // rot13 moves letters only: digits, braces, dashes and backslashes pass unchanged, so "1NP14R77"
  // becomes "1AC14E77" and the string keeps its shape.
  EXPECT_EQ(rot13("{1NP14R77-02R7-4R5Q-O744-2RO1NR5198O7}\\Gbby\\eha.rkr"),
            "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\Tool\\run.exe");
  struct Case {
    std::string decodedName;
    size_t size;
    uint64_t ticks;
    std::optional<UserAssistRecord> want;
  };
  // The trailing 123 ms checks that the decoder keeps millisecond precision rather than rounding
  // to seconds.
  const int64_t t = 1'700'000'000'123;
  // Without known folders a GUID prefix is dropped with every backslash after it, leaving
  // "Tool\run.exe"; 68 bytes is enough data and 67 is not; a time of 0 or under 1 ms after 1970
  // gives no record.
  const std::vector<Case> cases = {
      {"{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\\\Tool\\run.exe", 72, ticks_of_ms(t),
       UserAssistRecord{"Tool\\run.exe", t}},
      {"C:\\Apps\\x.exe", 68, ticks_of_ms(t), UserAssistRecord{"C:\\Apps\\x.exe", t}},
      // The closing brace after byte 38: the name stays whole.
      {"{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7-extra}\\a.exe", 72, ticks_of_ms(t),
       UserAssistRecord{"{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7-extra}\\a.exe", t}},
      {"{short}\\", 72, ticks_of_ms(t), std::nullopt},            // nothing left
      {"C:\\Apps\\x.exe", 67, ticks_of_ms(t), std::nullopt},      // data too short
      {"C:\\Apps\\x.exe", 72, 0, std::nullopt},                   // no time
      {"C:\\Apps\\x.exe", 72, kEpochTicks + 9999, std::nullopt},  // before 1 ms after 1970
      {"C:\\Apps\\x.exe", 72, kEpochTicks + 10000, UserAssistRecord{"C:\\Apps\\x.exe", 1}},
  };
  for (const auto& c : cases) {
    // The registry stores UserAssist names rot13-encoded, so each decoded name is encoded again
    // before being handed over, with the binary value type.
    EXPECT_EQ(decode_userassist_value(rot13(c.decodedName), platform::reg::kBinary, blob(c.ticks, c.size)), c.want)
        << c.decodedName << " " << c.size;
  }
  // As Windows writes a program under Program Files: its known folder's GUID, read as
  // that folder's path; the GUID's case does not matter, and an unknown one is dropped.
  const KnownFolderPaths known = known_folder_paths("C:\\Windows", "C:\\Program Files", "C:\\Program Files (x86)");
  // The first GUID maps to Program Files, the lowercase second to Program Files (x86), the third
  // to Windows\System32; the last is unknown, so only "Tool.lnk" remains.
  const std::vector<std::pair<std::string, std::string>> placed = {
      {"{6D809377-6AF0-444B-8957-A3773F02200E}\\Adobe\\Adobe After Effects 2023\\Support Files\\AfterFX.exe",
       "C:\\Program Files\\Adobe\\Adobe After Effects 2023\\Support Files\\AfterFX.exe"},
      {"{7c5a40ef-a0fb-4bfc-874a-c0f2e0b9fa8e}\\Tencent\\QQ\\Bin\\QQ.exe",
       "C:\\Program Files (x86)\\Tencent\\QQ\\Bin\\QQ.exe"},
      {"{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\notepad.exe", "C:\\Windows\\System32\\notepad.exe"},
      {"{0139D44E-6AFE-49F2-8690-3DAFCAE6FFB8}\\Tool.lnk", "Tool.lnk"},
  };
  for (const auto& [name, path] : placed) {
    EXPECT_EQ(decode_userassist_value(rot13(name), platform::reg::kBinary, blob(ticks_of_ms(t)), known),
              (UserAssistRecord{path, t}))
        << name;
  }
  // Type 12 is not the binary type, so a well-formed name and blob still give no record.
  EXPECT_FALSE(decode_userassist_value(rot13("C:\\x.exe"), 12, blob(ticks_of_ms(t))));
  // A name made of the raw bytes 0xFF 0xFE gives no record, although its data is valid.
  EXPECT_FALSE(decode_userassist_value("\xff\xfe", platform::reg::kBinary, blob(ticks_of_ms(t))));
}

TEST(Prefetch, NamesOfPrefetchFiles) {
  // The key is the text before the last dash, with ".exe" removed and lowercased, non-ASCII
  // letters included ("ÄPFEL" to "äpfel"); the name must end in ".pf" in any case, have a dash and
  // something before it, while the hash after the dash may be of any length.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"FOO.EXE-1A2B3C4D.pf", "foo"},
      {"Setup-Helper.exe-00000000.PF", "setup-helper"},
      {"NOTEPAD.EXE-ABC.pf.bak", std::nullopt},
      {"-1A2B3C4D.pf", std::nullopt},
      {"NODASH.pf", std::nullopt},
      {"ÄPFEL.EXE-1.pf", "äpfel"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(prefetch_key(name), want) << name;
}

TEST(UsageLogFile, StrictReading) {
  // An unknown field ("x") is ignored and a negative time (-5) is kept as it is.
  const UsageLog good =
      parse_usage_log(R"({"version":2,"entries":{"foo":1700000000000,"bar":-5},"updated_at_ms":9,"x":[]})");
  EXPECT_EQ(good.version, 2u);
  EXPECT_EQ(good.entries, (std::map<std::string, int64_t>{{"foo", 1700000000000}, {"bar", -5}}));
  EXPECT_EQ(good.updatedAtMs, 9);
  // A log without "version" is read as version 1.
  EXPECT_EQ(parse_usage_log("{}").version, 1u);
  // Each bad text but one holds an entry that would be valid alone, such as "a":1, so an empty
  // result shows the whole file is rejected, never read in part: a fraction, a duplicate key,
  // trailing text, a negative version, entries of the wrong type, a non-object root, non-JSON or a
  // string time.
  for (const std::string bad :
       {R"({"entries":{"foo":1.5}})", R"({"entries":{"a":1,"a":2}})", R"({"entries":{"a":1}} x)",
        R"({"version":-1,"entries":{"a":1}})", R"({"entries":[1]})", R"({"entries":null})", R"([])", "not json",
        R"({"entries":{"a":1},"updated_at_ms":"9"})"}) {
    EXPECT_TRUE(parse_usage_log(bad).entries.empty()) << bad;
  }
}

TEST(InstallerNames, TheTableAndThePatterns) {
  // Matching ignores case and needs no ".exe" ("unins"); numbered and prefixed forms such as
  // "unins000" and "game_setup" count.
  for (const char* yes : {"setup.exe", "MSIEXEC.EXE", "unins000.exe", "uninstaller.exe", "unins", "game_setup.exe",
                          "vc_redist.x64.exe", "directx_repair.exe"}) {
    EXPECT_TRUE(is_installer_exe(yes)) << yes;
  }
  // Near misses are not installers: an extra letter or digit after "setup", or "uninst" inside a
  // longer word.
  for (const char* no : {"setups.exe", "game_setup2.exe", "app.exe", "myuninst.exe"})
    EXPECT_FALSE(is_installer_exe(no)) << no;
}

// The clues of one program; an empty member is one the program's record does not give.
struct Clues {
  std::optional<std::string> location;
  std::optional<std::string> exe;
  std::optional<int64_t> installed;
};

TEST(Matching, StrengthsAndRanking) {
  const int64_t now = 1'800'000'000'000;
  UsageSources s;
  // Only C:\Apps\Foo\bin\x.exe lies inside C:\Apps\Foo; C:\Apps\FooBar\x.exe merely shares the
  // prefix, and E:\Copy\Tools\Foo\run.exe is the only record whose folders end in Tools\Foo.
  s.userAssist = {{"C:\\Apps\\FooBar\\x.exe", now - 10 * kDay},
                  {"C:\\Apps\\Foo\\bin\\x.exe", now - 12 * kDay},
                  {"D:\\Games\\Other\\launcher.exe", now - 1 * kDay},
                  {"D:\\Other\\foo.exe", now - 3 * kDay},
                  {"E:\\Copy\\Tools\\Foo\\run.exe", now - 1 * kDay},
                  {"E:\\Copy\\A\\B\\run.exe", now - 1 * kDay},
                  {"C:\\Temp\\setup.exe", now - 1 * kDay}};
  // "setup" and "launcher" are both named now, so any case that takes them would show a time of
  // `now`.
  s.prefetch = {{"foo", now - 2 * kDay}, {"setup", now}, {"launcher", now}, {"live", now - 50 * kDay}};
  // "zero" has time 0 and "future" lies five days ahead, to test how such times are judged.
  s.log.entries = {{"foo", now - 1}, {"zero", 0}, {"future", now + 5 * kDay}, {"launcher", now}};
  s.running.names = {"live", "launcher"};
  // Every running process is without a path, so each can count by its name alone.
  s.running.unlocated = s.running.names;
  struct Case {
    const char* what;
    Clues in;
    std::optional<LastUsed> lastUsed;
    std::optional<int64_t> idle;
    bool running;
  };
  // LastUsed holds time, source, strength and precision; an install time gives strength 0,
  // precision "day" and no idle days, while a time 1 ms before `now` or five days after it gives 0
  // idle days.
  const std::vector<Case> cases = {
      {"the newest clue wins, whatever its kind: the log's entry of a moment ago over a path inside the folder",
       {"C:\\Apps\\Foo", "Foo.exe", {}},
       LastUsed{now - 1, "observed", 1, "timestamp"},
       0,
       false},
      {"a path inside the install folder counts without a name",
       {"C:\\Apps\\Foo", std::nullopt, {}},
       LastUsed{now - 12 * kDay, "userAssist", 3, "timestamp"},
       12,
       false},
      {"a folder whose name merely begins with the install folder's is another folder",
       {"C:\\Apps\\FooBa", std::nullopt, now - 400 * kDay},
       LastUsed{now - 400 * kDay, "installTime", 0, "day"},
       std::nullopt,
       false},
      {"a generic executable name tells no program: no UserAssist, Prefetch, log or process clue",
       {"D:\\Games\\LoL", "LAUNCHER.EXE", now - 300 * kDay},
       LastUsed{now - 300 * kDay, "installTime", 0, "day"},
       std::nullopt,
       false},
      {"by name: the newest of UserAssist, Prefetch and the log",
       {"Z:\\Nowhere\\Far", "FOO.EXE", {}},
       LastUsed{now - 1, "observed", 1, "timestamp"},
       0,
       false},
      {"a program that runs is in use now, whatever its records say",
       {"D:\\Apps\\Live", "live.exe", now - 400 * kDay},
       LastUsed{now, "running", 3, "timestamp"},
       0,
       true},
      {"strength 1 from folder names",
       {"D:\\Tools\\Foo", std::nullopt, {}},
       LastUsed{now - 1 * kDay, "userAssist", 1, "timestamp"},
       1,
       false},
      {"short folder names give no clue",
       {"C:\\A\\B", std::nullopt, now - 400 * kDay},
       LastUsed{now - 400 * kDay, "installTime", 0, "day"},
       std::nullopt,
       false},
      {"an installer executable gets no name, Prefetch or log clue",
       {std::nullopt, "setup.exe", {}},
       std::nullopt,
       std::nullopt,
       false},
      {"the log alone",
       {std::nullopt, "future.exe", {}},
       LastUsed{now + 5 * kDay, "observed", 1, "timestamp"},
       0,
       false},
      {"a log time of 0 is no clue", {std::nullopt, "zero.exe", 0}, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> folders;
    // A program without a location is matched with no folders at all, only by its executable's
    // name.
    if (c.in.location) folders.push_back(*c.in.location);
    const EntryUsage u = gather_usage_evidence(folders, c.in.exe, c.in.installed, s, now);
    EXPECT_EQ(u.lastUsed, c.lastUsed) << c.what;
    EXPECT_EQ(u.idleDays, c.idle) << c.what;
    EXPECT_EQ(u.running, c.running) << c.what;
  }
  // The newer clue first, whatever its strength; at one time the stronger.
  EXPECT_FALSE(compare_usage_evidence({"userAssist", 1, 3}, {"observed", 99, 1}));
  EXPECT_TRUE(compare_usage_evidence({"observed", 99, 1}, {"userAssist", 1, 3}));
  // At equal time 8, strength 3 ranks above strength 1.
  EXPECT_TRUE(compare_usage_evidence({"userAssist", 8, 3}, {"observed", 8, 1}));
  // Equal time and strength give false, so the order is strict and a tie never ranks first.
  EXPECT_FALSE(compare_usage_evidence({"observed", 8, 1}, {"userAssist", 8, 1}));
}

// A program runs when any process runs from one of its install folders; a process whose
// path is known counts for no other program by its name.
TEST(Matching, RunningFromTheInstallFolders) {
  UsageSources s;
  // Names are lowercased stems; only "bare" lacks a path, so each other name is tied to the path
  // listed for it.
  s.running.names = {"qqprotect", "qqmusic", "bare", "svchost"};
  s.running.unlocated = {"bare"};
  s.running.paths = {"C:\\Program Files (x86)\\Tencent\\QQ\\Bin\\QQProtect.exe",
                     "C:\\Program Files (x86)\\Tencent\\QQMusic\\QQMusic.exe",
                     "C:\\Windows\\System32\\svchost.exe"};
  struct Case {
    const char* what;
    std::vector<std::string> folders;
    std::optional<std::string> exe;
    bool running;
  };
  const std::vector<Case> cases = {
      {"another executable of the install folder runs", {"C:\\Program Files (x86)\\Tencent\\QQ"}, "QQ.exe", true},
      {"the second install folder counts",
       {"D:\\Elsewhere", "c:\\program files (x86)\\tencent\\qqmusic"},
       "QQMusic.exe",
       true},
      {"a folder beside it whose name begins alike does not", {"C:\\Program Files (x86)\\Tencent\\QQM"}, "QQM.exe",
       false},
      {"a process of the same name that runs from elsewhere does not",
       {"D:\\Apps\\MyMusic"},
       "QQMusic.exe",
       false},
      {"a process whose path is unknown counts by its name", {"D:\\Apps\\Bare"}, "bare.exe", true},
      {"a program of no folder counts a process by its name", {}, "svchost.exe", true},
      {"no process of the program", {"D:\\Apps\\Idle"}, "idle.exe", false},
  };
  for (const auto& c : cases) {
    // Only `running` is checked here, so `now` and the install time do not matter.
    EXPECT_EQ(gather_usage_evidence(c.folders, c.exe, std::nullopt, s, 0).running, c.running) << c.what;
  }
}

// The executables found in a program's folders count as its own by their names; a generic
// name only by a path inside its folders; a path inside a program installed within its
// folders is that program's.
TEST(Matching, TheExecutablesOfItsFoldersAreItsOwn) {
  const int64_t now = 1'800'000'000'000;
  const std::string steam = "C:\\Steam";
  const std::string game = steam + "\\steamapps\\common\\Game";
  UsageSources s;
  s.prefetch = {{"cs2", now - 5 * kDay}, {"client", now - 1 * kDay}};
  s.userAssist = {{"Game\\bin\\moon.exe", now - 4 * kDay}, {game + "\\bin\\moon.exe", now - 6 * kDay}};
  s.running.paths = {game + "\\bin\\moon.exe"};
  s.running.names = {"moon"};
  // The first member lists executable names found in the program's folders; cs2's "client.exe" is
  // generic, so the Prefetch "client" of yesterday must not count.
  const ProgramFiles cs2{{"cs2.exe", "client.exe"}, {}};
  const ProgramFiles moon{{"moon.exe"}, {}};
  // The launcher's predicate rejects any path strictly inside the game's folder, which holds every
  // record and process under C:\Steam.
  const ProgramFiles launcher{{}, [&](const std::string& path) { return !winpath::is_strictly_inside(path, game); }};
  struct Case {
    const char* what;
    std::string folder;
    ProgramFiles files;
    std::optional<LastUsed> lastUsed;
    bool running;
  };
  // UserAssist "Game\bin\moon.exe" names moon.exe and counts with strength 2, while the full game
  // path is not inside D:\Lib\Moon; the "moon" process has a known path elsewhere, so Moon is not
  // running there.
  const std::vector<Case> cases = {
      {"a Prefetch name of an executable in its folders; never a generic one's", "D:\\Lib\\CS2", cs2,
       LastUsed{now - 5 * kDay, "prefetch", 2, "timestamp"}, false},
      {"a UserAssist path that names one of them", "D:\\Lib\\Moon", moon,
       LastUsed{now - 4 * kDay, "userAssist", 2, "timestamp"}, false},
      {"no name of its own: nothing by names", "D:\\Lib\\Empty", {}, std::nullopt, false},
      {"a launcher's folder that holds a game: the game's paths are not the launcher's", steam, launcher,
       std::nullopt, false},
      {"the game's own paths: it runs, so it is in use now", game, moon, LastUsed{now, "running", 3, "timestamp"},
       true},
  };
  for (const Case& c : cases) {
    const EntryUsage u = gather_usage_evidence({c.folder}, std::nullopt, std::nullopt, s, now, c.files);
    EXPECT_EQ(u.lastUsed, c.lastUsed) << c.what;
    EXPECT_EQ(u.running, c.running) << c.what;
  }
}

// The executables of a program's folders: breadth first, links and skipped folders not
// entered, no deeper than the depth limit.
TEST(ExecutablesInFolders, FoundBreadthFirstWithinTheDepth) {
  test::TempMachine machine;
  // Client.exe sits at the root and Game-Win64.EXE two folders down; the upper-case extension
  // still counts.
  machine.write("D:\\Game\\Client.exe", "MZ");
  machine.write("D:\\Game\\Binaries\\Win64\\Game-Win64.EXE", "MZ");
  machine.write("D:\\Game\\readme.txt", "");
  // too-deep.exe lies four folders below D:\Game, deepest.exe three, so the limit falls between
  // them.
  machine.write("D:\\Game\\a\\b\\c\\d\\too-deep.exe", "MZ");
  machine.write("D:\\Game\\a\\b\\c\\deepest.exe", "MZ");
  machine.write("D:\\Game\\Other\\other.exe", "MZ");
  machine.write("D:\\Elsewhere\\linked.exe", "MZ");
  // The link points at a host folder holding linked.exe, which must stay unfound because links are
  // not entered.
  machine.symlink("D:\\Game\\Link", machine.host("D:\\Elsewhere"));
  machine.config()["drives"] = json{{"C", "drives/C"}, {"D", "drives/D"}};
  machine.install();
  std::vector<std::string> found = executables_in(
      {"D:\\Game"}, [](const std::string& folder) { return winpath::file_name(folder) == "Other"; });
  // Sorted because the test asserts the set found, not the breadth-first order.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"D:\\Game\\Binaries\\Win64\\Game-Win64.EXE", "D:\\Game\\Client.exe",
                                             "D:\\Game\\a\\b\\c\\deepest.exe"}));
}

TEST(UsageSourcesOnAMachine, EveryEvidenceSourceIsRead) {
  test::TempMachine machine;
  machine.standard_user();
  // Plain names and {name, path} objects; an object without a name takes its path's.
  machine.config()["processes"] =
      json::array({"Chat.EXE", "explorer.exe", "",
                   json{{"name", "Tray.exe"}, {"path", "C:\\Apps\\Notes\\Tray.exe"}},
                   json{{"path", "C:\\Apps\\Paint\\paint.exe"}}, json{{"path", "C:\\Apps\\PaintPlus\\x.exe"}}});
  const int64_t now = now_ms();
  const auto hex = test::reg_hex;
  // Backslashes are doubled in .reg text and rot13 leaves them as they are; the two-byte "short"
  // value is too small to give a record, so only one UserAssist record is counted.
  machine.write_reg(
      "ua.reg",
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Chat]\n"
      "\"DisplayName\"=\"Chat\"\n\"DisplayIcon\"=\"C:\\\\Apps\\\\Chat\\\\chat.exe\"\n"
      "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Paint]\n"
      "\"DisplayName\"=\"Paint Pro\"\n\"DisplayIcon\"=\"C:\\\\Apps\\\\Paint\\\\paint.exe\"\n"
      "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Notes]\n"
      "\"DisplayName\"=\"Notes\"\n\"DisplayIcon\"=\"C:\\\\Apps\\\\Notes\\\\notes.exe\"\n"
      "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\UserAssist\\{GUID-1}\\Count]\n"
      "\"" +
          rot13("C:\\\\Apps\\\\Chat\\\\chat.exe") + "\"=hex:" + hex(blob(ticks_of_ms(now - 3 * kDay))) +
          "\n"
          "\"short\"=hex:00,01\n");
  // Two Prefetch files of one executable make one entry, whose time is the newer (15 days, not
  // 20); Layout.ini is no Prefetch file.
  machine.write("C:\\Windows\\Prefetch\\PAINT.EXE-11111111.pf", "x");
  machine.set_mtime("C:\\Windows\\Prefetch\\PAINT.EXE-11111111.pf", now - 20 * kDay);
  machine.write("C:\\Windows\\Prefetch\\PAINT.EXE-22222222.pf", "x");
  machine.set_mtime("C:\\Windows\\Prefetch\\PAINT.EXE-22222222.pf", now - 15 * kDay);
  machine.write("C:\\Windows\\Prefetch\\Layout.ini", "x");
  machine.write("C:\\Users\\demo\\AppData\\Roaming\\velundra\\usage.json",
                R"({"version":1,"entries":{"notes":)" + std::to_string(now - 70 * kDay) + "}}");
  machine.install();

  const std::string usagePath = "C:\\Users\\demo\\AppData\\Roaming\\velundra\\usage.json";
  // All three run (by name, by a tray process in the folder, by path): each is in use now.
  const SoftwareInventory inv = build_software_inventory("C:\\Windows", usagePath, now);
  // One record, entry and log entry each: chat.exe's UserAssist value, the merged PAINT files and
  // the "notes" log entry.
  EXPECT_EQ(inv.userAssistRecords, 1u);
  EXPECT_EQ(inv.prefetchEntries, 1u);
  EXPECT_EQ(inv.observedEntries, 1u);
  // C:\Apps\PaintPlus\x.exe is not inside C:\Apps\Paint, so it adds no program and marks none as
  // running.
  ASSERT_EQ(inv.entries.size(), 3u);
  for (const SoftwareEntry& e : inv.entries) {
    EXPECT_TRUE(e.running) << e.name;
    EXPECT_EQ(e.lastUsed, (LastUsed{now, "running", 3, "timestamp"})) << e.name;
    EXPECT_EQ(e.idleDays, 0) << e.name;
  }

  // Closed, each is judged by its records.
  const json processes = machine.config()["processes"];
  machine.config()["processes"] = json::array({"explorer.exe"});
  machine.install();
  const SoftwareInventory closed = build_software_inventory("C:\\Windows", usagePath, now);
  ASSERT_EQ(closed.entries.size(), 3u);
  // The indices rely on entries in the order Chat, Notes, Paint Pro, which differs from the order
  // in the registry.
  const auto& chat = closed.entries[0];
  // Chat's UserAssist path is its DisplayIcon executable, hence strength 3 and 3 idle days.
  EXPECT_EQ(chat.lastUsed->source, "userAssist");
  EXPECT_EQ(chat.lastUsed->strength, 3);
  EXPECT_EQ(chat.idleDays, 3);
  const auto& notes = closed.entries[1];
  EXPECT_EQ(notes.lastUsed->source, "observed");
  EXPECT_EQ(notes.idleDays, 70);
  const auto& paint = closed.entries[2];
  EXPECT_EQ(paint.lastUsed->source, "prefetch");
  EXPECT_EQ(paint.lastUsed->timestampMs, now - 15 * kDay);
  EXPECT_EQ(paint.idleDays, 15);
  for (const SoftwareEntry& e : closed.entries) EXPECT_FALSE(e.running) << e.name;

  machine.config()["processes"] = processes;
  machine.install();
  // Read from the restored configuration: six processes, the empty name included.
  const auto listed = platform::system().running_processes();
  ASSERT_EQ(listed.size(), 6u);
  // A plain name gives a process without a path.
  EXPECT_EQ(listed[0], (platform::RunningProcess{"Chat.EXE", std::nullopt}));
  EXPECT_EQ(listed[3], (platform::RunningProcess{"Tray.exe", "C:\\Apps\\Notes\\Tray.exe"}));
  // The object without a name is listed under the file name taken from its path.
  EXPECT_EQ(listed[4], (platform::RunningProcess{"paint.exe", "C:\\Apps\\Paint\\paint.exe"}));
}

// On the machine of realistic programs: QQ音乐's UserAssist record of 100 days ago lies in
// ...\Tencent\QQMusic, which is not QQ's folder ...\Tencent\QQ, so 腾讯QQ is judged by its
// Prefetch entry of yesterday; a game whose executable is launcher.exe is not judged by
// another game's LAUNCHER.EXE entry.
TEST(UsageOnTheProgramMachine, EvidenceGoesOnlyToTheProgramWhoseFolderHoldsItOrWhoseNameIsNoGenericOne) {
  test::TempMachine machine;
  test::ProgramMachine programs{machine};
  // The LoL game's executable is a generic launcher.exe, so the LAUNCHER Prefetch record of three
  // days ago must not be taken as its use.
  programs.add({"LoL", "英雄联盟", "Tencent", "D:\\Games\\LoL", "D:\\Games\\LoL\\launcher.exe", "", {},
                {"D:\\Games\\LoL\\launcher.exe"}, {}});
  const int64_t now = now_ms();
  machine.write_reg(
      "ua.reg",
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\UserAssist\\{GUID-1}\\Count]\n"
      "\"" +
          rot13("C:\\\\Program Files (x86)\\\\Tencent\\\\QQMusic\\\\QQMusic.exe") +
          "\"=hex:" + test::reg_hex(blob(ticks_of_ms(now - 100 * kDay))) + "\n");
  machine.write("C:\\Windows\\Prefetch\\QQ.EXE-1A2B3C4D.pf", "x");
  machine.set_mtime("C:\\Windows\\Prefetch\\QQ.EXE-1A2B3C4D.pf", now - 1 * kDay);
  machine.write("C:\\Windows\\Prefetch\\LAUNCHER.EXE-5E6F7A8B.pf", "x");
  machine.set_mtime("C:\\Windows\\Prefetch\\LAUNCHER.EXE-5E6F7A8B.pf", now - 3 * kDay);
  machine.install();

  const SoftwareInventory inv =
      build_software_inventory("C:\\Windows", "C:\\Users\\demo\\AppData\\Roaming\\velundra\\usage.json", now);
  EXPECT_EQ(inv.userAssistRecords, 1u);
  std::map<std::string, const SoftwareEntry*> byName;
  for (const SoftwareEntry& e : inv.entries) byName[e.name] = &e;
  // The checks below need all three entries; only 英雄联盟 is added in this test.
  ASSERT_TRUE(byName.count("腾讯QQ") && byName.count("QQ音乐") && byName.count("英雄联盟"));
  const SoftwareEntry& qq = *byName["腾讯QQ"];
  ASSERT_TRUE(qq.lastUsed.has_value());
  EXPECT_EQ(qq.lastUsed->source, "prefetch");
  EXPECT_EQ(qq.idleDays, 1);
  const SoftwareEntry& music = *byName["QQ音乐"];
  ASSERT_TRUE(music.lastUsed.has_value());
  EXPECT_EQ(music.lastUsed->source, "userAssist");
  EXPECT_EQ(music.idleDays, 100);
  // No record reaches the game: the Prefetch name is generic and no path lies in D:\Games\LoL.
  EXPECT_FALSE(byName["英雄联盟"]->lastUsed.has_value());
}

TEST(UsageSourcesOnAMachine, AProcessIsANameOrAnObject) {
  test::TempMachine machine;
  // A process given as an array is neither a name nor an object, so installing the machine throws.
  machine.config()["processes"] = json::array({json::array({"x"})});
  EXPECT_THROW(machine.install(), std::exception);
}

}  // namespace
}  // namespace velundra
