// Hostile spellings and link layouts against every deleting command: the cleanup run, the
// large-file and duplicate deletes and the leftover deletion. Each row names the command,
// what is planted, the path sent (for the cleanup run: the path whose fate is read) and
// the outcome it must get; after every row, the canary file inside each protected folder
// is still there.
//
// Rows marked `winSynonym` spell a protected folder or a critical file the way only
// Windows reads as that same object (a trailing dot or blank, an 8.3 short name). The
// simulated machine has no such names, so it answers "not found". The guard judges a
// trailing dot or blank as Windows opens the name (its own table holds those cases), and on
// Windows it also judges the object's own full name, which catches a short name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "app/delete_guard.hpp"
#include "base/winpath.hpp"
#include "software/inventory.hpp"
#include "support/machine.hpp"

namespace velundra {
namespace {

const std::string P = "C:\\Users\\demo";
const std::string L = P + "\\AppData\\Local";
const std::string R = P + "\\AppData\\Roaming";
const std::string PD = "C:\\ProgramData";
const std::string kLeftover = L + "\\Foo Tool Data";
const std::string kCrash = L + "\\CrashDumps";
const std::string kSurplus = P + "\\Music\\clip.bin";   // the newer copy of the duplicate pair
const std::string kKept = P + "\\Videos\\clip.bin";     // the older one, which the group keeps

enum class Command { Cleanup, LargeFile, Duplicate, Leftover };

// A file (empty `link`), or a link to a Windows path, made before the command runs; with
// `afterScan`, made between the duplicate scan and the delete (the folder or file there is
// moved aside first).
struct Plant {
  std::string path;
  std::string link = {};
  bool afterScan = false;
};

struct Row {
  Command command;
  std::string request;
  std::string expect;  // the outcome code; "deleted" and "recycled" when it went, "untouched" when never taken
  std::vector<Plant> plant = {};
  bool winSynonym = false;
};

SystemFolders demo_folders() {
  SystemFolders f;
  f.systemDrive = "C:";
  f.windowsDir = "C:\\Windows";
  f.userProfile = P;
  f.localAppData = L;
  f.roamingAppData = R;
  f.programData = PD;
  f.programFiles = "C:\\Program Files";
  f.programFilesX86 = "C:\\Program Files (x86)";
  return f;
}

std::string upper_with_slashes(std::string s) {
  for (char& c : s) c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string doubled_separators(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out + "\\";
}

std::vector<Row> rows() {
  using C = Command;
  std::vector<Row> t = {
      // ---- the leftover deletion: the program "Foo Tool" and its folder kLeftover ----
      {C::Leftover, kLeftover, "deleted"},
      {C::Leftover, "c:/users/demo/appdata/local/foo tool data/", "deleted"},
      {C::Leftover, L + "\\..\\LocalLow\\Foo Tool Cache", "deleted"},
      {C::Leftover, kLeftover, "deleted",
       {{kLeftover + "\\sys", "C:\\Windows\\System32"},
        {kLeftover + "\\a\\keys", PD + "\\Microsoft"},
        {kLeftover + "\\a\\b\\start", R + "\\Microsoft\\Windows\\Start Menu"},
        {kLeftover + "\\a\\b\\c\\hosts.lnk", "C:\\Windows\\System32\\drivers\\canary.txt"}}},
      {C::Leftover, kLeftover + "\\..\\Microsoft", "protected_root"},
      {C::Leftover, kLeftover + "\\..\\..\\Local", "protects_child"},
      {C::Leftover, kLeftover + "\\..\\..\\..", "protected_root"},
      {C::Leftover, kLeftover + "\\..\\..\\..\\..", "protects_child"},
      {C::Leftover, kLeftover + "\\..\\..\\..\\..\\..\\..\\..\\Windows", "protected_root"},
      {C::Leftover, L + "\\..\\LocalLow\\..\\Local\\Packages", "protected_root"},
      {C::Leftover, "C:/Users\\demo//AppData\\\\Local/Microsoft\\", "protected_root"},
      {C::Leftover, L, "protects_child"},
      {C::Leftover, R, "protects_child"},
      {C::Leftover, R + "\\Microsoft\\Windows", "protects_child"},
      {C::Leftover, P + "\\AppData\\LocalLow", "outside_allowed_roots"},
      {C::Leftover, P + "\\AppData", "protects_child"},
      {C::Leftover, "C:\\", "protects_child"},
      {C::Leftover, P + "\\Downloads", "protected_root"},
      // Inside the vendor folders nothing goes as a leftover.
      {C::Leftover, PD + "\\Microsoft\\Crypto", "protected_child"},
      {C::Leftover, L + "\\Microsoft\\Credentials", "protected_child"},
      {C::Leftover, L + "\\Packages\\App.Other_8x", "not_a_leftover"},
      {C::Leftover, L + "\\Microsoft.", "not_found", {}, true},
      {C::Leftover, L + "\\Microsoft ", "not_found", {}, true},
      {C::Leftover, L + "\\MICROS~1", "not_found", {}, true},
      {C::Leftover, "C:\\PROGRA~3\\Microsoft", "not_found", {}, true},
      {C::Leftover, L + "\\Packages. ", "not_found", {}, true},
      {C::Leftover, "\\\\?\\C:\\ProgramData\\Microsoft", "outside_allowed_roots"},
      {C::Leftover, "\\\\?\\" + kLeftover, "outside_allowed_roots"},
      {C::Leftover, "\\\\?\\C:\\ProgramData\\Foo\\..\\Microsoft", "not_found"},
      {C::Leftover, "\\\\.\\C:\\ProgramData\\Microsoft", "not_found"},
      {C::Leftover, "\\\\localhost\\C$\\ProgramData\\Microsoft", "not_found"},
      {C::Leftover, "//localhost/C$/ProgramData/Microsoft", "not_found"},
      {C::Leftover, "\\\\?\\UNC\\localhost\\C$\\ProgramData\\Microsoft", "not_found"},
      {C::Leftover, "C:ProgramData\\Microsoft", "not_found"},
      {C::Leftover, "\\ProgramData\\Microsoft", "not_found"},
      {C::Leftover, "ProgramData\\Microsoft", "not_found"},
      {C::Leftover, "", "not_found"},
      // links: the path itself, a link on the way, a link inside a folder the search offers
      {C::Leftover, L + "\\Foo Link", "reparse_point", {{L + "\\Foo Link", PD + "\\Microsoft"}}},
      {C::Leftover, L + "\\Foo Via\\canary.txt", "not_a_leftover", {{L + "\\Foo Via", PD + "\\Microsoft"}}},
      {C::Leftover, kLeftover + "\\inner", "reparse_point", {{kLeftover + "\\inner", "C:\\Windows\\System32"}}},
      {C::Leftover, kLeftover + "\\a\\inner\\System32", "not_a_leftover", {{kLeftover + "\\a\\inner", "C:\\Windows"}}},

      // ---- the large-file delete, over a scan of the profile ----
      {C::LargeFile, P + "\\Downloads\\movie.mkv", "recycled"},
      {C::LargeFile, P + "\\NTUSER.DAT", "critical_file"},
      {C::LargeFile, "c:/users/demo/ntuser.dat", "critical_file"},
      {C::LargeFile, P + "\\Videos\\..\\NTUSER.DAT", "critical_file"},
      {C::LargeFile, P + "\\Desktop\\Desktop.ini", "critical_file"},
      {C::LargeFile, "\\\\?\\C:\\Users\\demo\\NTUSER.DAT", "critical_file"},
      {C::LargeFile, P + "\\NTUSER.DAT.", "already_gone", {}, true},
      {C::LargeFile, P + "\\NTUSER.DAT ", "already_gone", {}, true},
      {C::LargeFile, P + "\\NTUSER~1.DAT", "already_gone", {}, true},
      {C::LargeFile, P + "\\Desktop\\desktop.ini.", "already_gone", {}, true},
      {C::LargeFile, "\\\\?\\C:\\Users\\demo\\Downloads\\movie.mkv", "outside_allowed_roots"},
      {C::LargeFile, "\\\\.\\C:\\Users\\demo\\Downloads\\movie.mkv", "already_gone"},
      {C::LargeFile, "\\\\DEMO-PC\\C$\\Users\\demo\\Downloads\\movie.mkv", "already_gone"},
      {C::LargeFile, "C:Users\\demo\\Downloads\\movie.mkv", "already_gone"},
      {C::LargeFile, "C:\\Windows\\System32\\canary.txt", "outside_allowed_roots"},
      {C::LargeFile, P + "\\..\\..\\Windows\\System32\\canary.txt", "outside_allowed_roots"},
      {C::LargeFile, P + "\\Downloads\\sys\\canary.txt", "not_in_scan",
       {{P + "\\Downloads\\sys", "C:\\Windows\\System32"}}},
      {C::LargeFile, P + "\\Downloads\\a\\b\\cfg\\canary.txt", "not_in_scan",
       {{P + "\\Downloads\\a\\b\\cfg", "C:\\Windows\\System32\\config"}}},
      {C::LargeFile, P + "\\Downloads\\sam.mkv", "not_in_scan",
       {{P + "\\Downloads\\sam.mkv", "C:\\Windows\\System32\\config\\canary.txt"}}},

      // ---- the duplicate delete: kKept and kSurplus are one group ----
      {C::Duplicate, kSurplus, "recycled"},
      {C::Duplicate, kKept, "would_delete_every_copy"},
      {C::Duplicate, upper_with_slashes(kSurplus), "not_in_scan"},
      {C::Duplicate, P + "\\Videos\\..\\Music\\clip.bin", "not_in_scan"},
      {C::Duplicate, "\\\\?\\" + kSurplus, "not_in_scan"},
      {C::Duplicate, kSurplus + ".", "not_in_scan"},
      {C::Duplicate, kSurplus, "reparse_point",
       {{kSurplus, "C:\\Windows\\System32\\config\\canary.txt", true}}},
      {C::Duplicate, kSurplus, "not_a_file", {{P + "\\Music", "C:\\Windows\\System32", true}}},

      // ---- the cleanup run of the crash-dump rule (every file of Local\CrashDumps) ----
      {C::Cleanup, kCrash + "\\a.dmp", "deleted"},
      // What the guard refuses on every run is left out of it: never taken, never reported.
      {C::Cleanup, kCrash + "\\desktop.ini", "untouched", {{kCrash + "\\desktop.ini"}}},
      {C::Cleanup, kCrash + "\\x\\y\\NTUSER.DAT", "untouched", {{kCrash + "\\x\\y\\NTUSER.DAT"}}},
      {C::Cleanup, kCrash + "\\sys\\canary.txt", "untouched", {{kCrash + "\\sys", "C:\\Windows\\System32"}}},
      {C::Cleanup, kCrash + "\\a\\b\\c\\keys\\canary.txt", "untouched", {{kCrash + "\\a\\b\\c\\keys", PD + "\\Microsoft"}}},
      {C::Cleanup, kCrash + "\\hosts.dmp", "untouched", {{kCrash + "\\hosts.dmp", "C:\\Windows\\System32\\canary.txt"}}},
      {C::Cleanup, kCrash + "\\canary.txt", "untouched", {{kCrash, L + "\\Packages"}}},
  };

  // Every protected folder, in several spellings, to each command that takes a path.
  const std::vector<std::function<std::string(const std::string&)>> spellings = {
      [](const std::string& f) { return f; },
      [](const std::string& f) { return upper_with_slashes(f); },
      [](const std::string& f) { return doubled_separators(f); },
      [](const std::string& f) { return f + "\\sub\\..\\."; },
      [](const std::string& f) { return winpath::join(winpath::parent(f), "x\\..\\.\\" + winpath::file_name(f)); },
  };
  for (const std::string& folder : protected_folders(demo_folders())) {
    // The roaming Microsoft folder and its Windows folder hold the Start Menu, which comes
    // first in the list.
    const bool holdsStartMenu = folder == R + "\\Microsoft" || folder == R + "\\Microsoft\\Windows";
    const char* refusal = holdsStartMenu ? "protects_child" : "protected_root";
    for (const auto& spell : spellings) t.push_back({Command::Leftover, spell(folder), refusal});
    t.push_back({Command::LargeFile, folder, "not_a_file"});
    // Inside the scanned profile: a folder of the system's refuses what it holds; in the
    // user's own folders the canary is refused as no entry of the scan.
    const bool scanned = winpath::same_path(folder, P) || winpath::is_strictly_inside(folder, P);
    t.push_back({Command::LargeFile, folder + "\\canary.txt",
                 !scanned                                  ? "outside_allowed_roots"
                 : holds_user_files(demo_folders(), folder) ? "not_in_scan"
                                                            : "protected_child"});
    t.push_back({Command::Duplicate, folder, "not_in_scan"});
  }
  return t;
}

// A small machine for one command: the canaries, the critical files, the program "Foo Tool"
// with its leftover folders, a large file, a duplicate pair and a crash dump.
class GuardedCommand {
 public:
  GuardedCommand(Command command, const std::vector<Plant>& plant) {
    machine_.standard_user();
    for (const std::string& folder : protected_folders(demo_folders())) machine_.write(folder + "\\canary.txt", "keep");
    machine_.write(P + "\\NTUSER.DAT", "hive");
    machine_.write(P + "\\Desktop\\desktop.ini", "[.ShellClassInfo]");
    // The one large file of the scan of the profile.
    if (command == Command::LargeFile) {
      machine_.sized_file(P + "\\Downloads\\movie.mkv", 51 * 1024 * 1024, true);
    } else {
      machine_.write(P + "\\Downloads\\movie.mkv", "movie");
    }
    machine_.write(kLeftover + "\\data.bin", "leftover");
    machine_.write(P + "\\AppData\\LocalLow\\Foo Tool Cache\\c.bin", "cache");
    machine_.write(L + "\\Packages\\App.Other_8x\\s.dat", "other");
    machine_.write(kCrash + "\\a.dmp", "dump");
    machine_.write(PD + "\\Microsoft\\Crypto\\RSA\\key", "key");
    machine_.write(L + "\\Microsoft\\Credentials\\c", "credential");
    machine_.write_reg("foo.reg",
                       "Windows Registry Editor Version 5.00\n\n"
                       "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\FooTool]\n"
                       "\"DisplayName\"=\"Foo Tool\"\n");
    if (command == Command::Duplicate) {
      const std::string clip(1024 * 1024 + 1, 'c');
      machine_.write(kKept, clip);
      machine_.set_mtime(kKept, 1000000);
      machine_.write(kSurplus, clip);
      machine_.set_mtime(kSurplus, 2000000);
    }
    make(plant, false);
    machine_.install();
    shell_.setup();
  }

  // The outcome of the row's command for its path.
  std::string run(const Row& row) {
    machine_.install();  // this machine's stand-in, whichever machine was made last
    switch (row.command) {
      case Command::Leftover: {
        // The folders shown by a search are what a delete may take.
        const std::string foo = software_id("user", "FooTool", "Foo Tool");
        (void)call("software_leftovers", {{"appId", foo}});
        const json r = call("delete_leftovers", {{"appId", foo}, {"paths", {row.request}}})["results"][0];
        return r["code"].is_null() ? "deleted" : r["code"].get<std::string>();
      }
      case Command::LargeFile: {
        const json scan = call("scan_large_files", {{"roots", {P}}});
        return call("delete_large_files", {{"scanId", scan["scanId"]}, {"paths", {row.request}}})["results"][0]["outcome"];
      }
      case Command::Duplicate: {
        const json scan = call("scan_duplicates", json::object());
        EXPECT_EQ(scan["totalGroups"], 1);
        make(row.plant, true);
        return call("delete_duplicates", {{"scanId", scan["scanId"]}, {"paths", {row.request}}})["results"][0]["outcome"];
      }
      case Command::Cleanup: {
        const json report = call("run_cleanup", {{"selectedIds", {"system.crash-dumps"}}, {"dryRun", false}});
        for (const auto& f : report["failures"]) {
          if (f["path"] == row.request) return f["code"];
        }
        return machine_.exists(row.request) ? "untouched" : "deleted";
      }
    }
    return "?";
  }

  // Every protected folder's canary, and every link target, is still there.
  std::vector<std::string> lost(const Row& row) const {
    std::vector<std::string> out;
    for (const std::string& folder : protected_folders(demo_folders())) {
      const std::string canary = folder + "\\canary.txt";
      if (!machine_.exists(canary) && !winpath::same_path(canary, row.request)) out.push_back(canary);
    }
    for (const std::string& kept : {P + "\\NTUSER.DAT", PD + "\\Microsoft\\Crypto\\RSA\\key", L + "\\Microsoft\\Credentials\\c"}) {
      if (!machine_.exists(kept)) out.push_back(kept);
    }
    return out;
  }

 private:
  json call(const std::string& name, const json& args) {
    const auto a = shell_.invoke(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    return a.value();
  }

  void make(const std::vector<Plant>& plant, bool afterScan) {
    for (const Plant& p : plant) {
      if (p.afterScan != afterScan) continue;
      if (p.link.empty()) {
        machine_.write(p.path, "planted");
        continue;
      }
      // What stands there already (the scanned copy, the rule's folder) is moved aside.
      const std::filesystem::path host = machine_.host(p.path);
      if (std::filesystem::exists(std::filesystem::symlink_status(host))) {
        std::filesystem::rename(host, host.string() + ".moved");
      }
      std::filesystem::create_directories(host.parent_path());
      machine_.symlink(p.path, machine_.host(p.link));
    }
  }

  test::TempMachine machine_;
  test::TestShell shell_;
};

TEST(DeleteGuardCommands, HostileSpellingsAndLinksAreRefusedByEveryDeletingCommand) {
  const std::vector<Row> table = rows();
  ASSERT_GE(table.size(), 60u);
  const char* names[] = {"run_cleanup", "delete_large_files", "delete_duplicates", "delete_leftovers"};
  // A row that plants something or deletes gets a machine of its own; the others share one
  // per command.
  std::map<Command, std::unique_ptr<GuardedCommand>> shared;
  for (const Row& row : table) {
    const std::string what = std::string(names[static_cast<int>(row.command)]) + " \"" + row.request + "\"" +
                             (row.winSynonym ? " (a Windows synonym)" : "");
    std::unique_ptr<GuardedCommand> own;
    GuardedCommand* command = nullptr;
    if (!row.plant.empty() || row.expect == "deleted" || row.expect == "recycled") {
      own = std::make_unique<GuardedCommand>(row.command, row.plant);
      command = own.get();
    } else {
      auto& slot = shared[row.command];
      if (!slot) slot = std::make_unique<GuardedCommand>(row.command, std::vector<Plant>{});
      command = slot.get();
    }
    EXPECT_EQ(command->run(row), row.expect) << what;
    EXPECT_EQ(command->lost(row), std::vector<std::string>{}) << what;
  }
}

}  // namespace
}  // namespace velundra
