// A design studio's machine while Photoshop runs: what the temporary files' rule takes
// is judged by the newest of each file's times (a file unpacked from an archive keeps the
// archive's old write time, but it was made now), and what a running program holds (its
// scratch file, its temporary folder, a rule's program's files) is skipped, told as
// skipped, and never promised. After each run the machine is compared file by file.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/machine.hpp"
#include "support/program_machine.hpp"

namespace velundra {
namespace {

const std::string kTemp = test::kFixLocal + "\\Temp";
const std::string kPhotoshop = "C:\\Program Files\\Adobe\\Adobe Photoshop 2024";

json item_of(const json& scan, const std::string& id) {
  for (const auto& i : scan["items"]) {
    if (i["id"] == id) return i;
  }
  ADD_FAILURE() << "no item " << id;
  return json();
}

// The studio: the program machine, Photoshop installed, and its Temp folder as a day's
// work leaves it. `photoshopRuns`: Photoshop.exe runs from its install folder.
class Studio {
 public:
  explicit Studio(bool photoshopRuns) : programs(machine) {
    machine.write(kPhotoshop + "\\Photoshop.exe", "MZ");
    machine.write_reg("photoshop.reg",
                      "Windows Registry Editor Version 5.00\n\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\PHSP_25_0]\n"
                      "\"DisplayName\"=\"Adobe Photoshop 2024\"\n\"Publisher\"=\"Adobe Inc.\"\n"
                      "\"InstallLocation\"=\"" + test::reg_quoted(kPhotoshop) + "\"\n\n");
    // Old enough for the rule: a day's leftovers from last month.
    old_file(kTemp + "\\~DF3A1B.tmp", 4096, 30);
    old_file(kTemp + "\\setup-4711\\installer.log", 2048, 30);
    // Unpacked from an archive just now: WinRAR's folder made now, the workbook with the
    // write time it had in the archive, and a file another tool unpacked elsewhere whose
    // creation time is now.
    old_file(kTemp + "\\Rar$DIa8412.31337\\报价单.xlsx", 30000, 400);
    old_file(kTemp + "\\unpacked\\合同.docx", 20000, 400);
    machine.set_created(kTemp + "\\unpacked\\合同.docx", test::days_ago_ms(0));
    // An extraction folder left from long ago goes with what it holds.
    old_file(kTemp + "\\7zO0A8F1F42\\old.psd", 5000, 90);
    machine.set_mtime(kTemp + "\\7zO0A8F1F42", test::days_ago_ms(90));
    // Photoshop's scratch file and its own temporary folder, written long ago.
    old_file(kTemp + "\\Photoshop Temp2841652011", 65536, 400);
    old_file(kTemp + "\\Photoshop_cache\\tile.bin", 8192, 40);
    json processes = json::array({"explorer.exe"});
    if (photoshopRuns) processes.push_back(json{{"name", "Photoshop.exe"}, {"path", kPhotoshop + "\\Photoshop.exe"}});
    machine.config()["processes"] = processes;
    machine.install();
    shell.setup();
  }

  void old_file(const std::string& path, size_t size, double days) {
    machine.write(path, std::string(size, 'x'));
    machine.set_mtime(path, test::days_ago_ms(days));
  }

  json invoke(const std::string& name, const json& args) {
    const auto a = shell.invoke(name, args);
    EXPECT_TRUE(a.ok) << a.text;
    return a.value();
  }

  test::TempMachine machine;
  test::ProgramMachine programs;
  test::TestShell shell;
};

TEST(DesignStudio, TheTempRuleTakesWhatIsOldByEveryTimeAndSkipsWhatPhotoshopHolds) {
  for (const bool runs : {true, false}) {
    SCOPED_TRACE(runs ? "Photoshop runs" : "Photoshop closed");
    Studio studio(runs);
    const auto before = studio.programs.files();

    // What goes: the old leftovers and the old extraction folder's file; with Photoshop
    // closed, its scratch file and folder too. Never what was unpacked just now.
    std::vector<std::string> goes = {kTemp + "\\7zO0A8F1F42\\old.psd", kTemp + "\\setup-4711\\installer.log",
                                     kTemp + "\\~DF3A1B.tmp"};
    const std::vector<std::string> held = {kTemp + "\\Photoshop Temp2841652011",
                                           kTemp + "\\Photoshop_cache\\tile.bin"};
    if (!runs) goes.insert(goes.end(), held.begin(), held.end());
    std::sort(goes.begin(), goes.end());

    const json scanned = item_of(studio.invoke("scan_cleanup", {{"deep", false}}), "system.user-temp");
    EXPECT_EQ(scanned["fileCount"], goes.size());
    EXPECT_EQ(scanned["inUseFiles"], runs ? 2 : 0);
    EXPECT_EQ(scanned["inUseBy"], runs ? json::array({"Photoshop"}) : json::array());
    EXPECT_EQ(scanned["appRunning"], false) << "no rule of Photoshop's own";
    EXPECT_TRUE(scanned["defaultSelected"].get<bool>());

    const json report = studio.invoke("run_cleanup", {{"selectedIds", {"system.user-temp"}}, {"dryRun", false}});
    EXPECT_EQ(report["freedBytes"], scanned["bytes"]) << "the run frees what the scan promised";
    EXPECT_EQ(report["deletedFiles"], goes.size());
    json skipped = json::array();
    if (runs) {
      for (const std::string& path : held) skipped.push_back(json{{"path", path}, {"code", "in_use"}});
    }
    EXPECT_EQ(report["failures"], skipped);
    EXPECT_EQ(report["failedFiles"], skipped.size());
    std::vector<std::string> gone = studio.programs.gone_since(before);
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, goes);
  }
}

// The age of a file counts from the newest of its write and creation times, and of the
// folder an archiver made to unpack it into: a file judged by its write time alone would
// be taken the moment it is unpacked.
TEST(DesignStudio, AFilesAgeCountsFromTheNewestOfItsTimesAndItsExtractionFolders) {
  struct Case {
    const char* what;
    std::string folder;  // inside Temp; empty: Temp itself
    double writtenDaysAgo;
    std::optional<double> createdDaysAgo;  // none: as the host tells it (not after the write)
    std::optional<double> folderDaysAgo;   // the folder's times; none: made now
    bool taken;
  };
  const std::vector<Case> cases = {
      {"old by every time", "", 10, std::nullopt, std::nullopt, true},
      {"written long ago, made now", "", 400, 0, std::nullopt, false},
      {"written long ago, made two days ago", "", 400, 2, std::nullopt, false},
      {"written long ago, made four days ago", "", 400, 4, std::nullopt, true},
      {"in WinRAR's folder made now", "Rar$DIa8412.31337", 400, std::nullopt, std::nullopt, false},
      {"in WinRAR's folder made a month ago", "Rar$EXa1.2", 400, std::nullopt, 30, true},
      {"in 7-Zip's folder made now", "7zO4A1B2C3D", 400, std::nullopt, std::nullopt, false},
      {"in Explorer's zip folder made now", "Temp1_报价.zip", 400, std::nullopt, std::nullopt, false},
      {"in a folder below WinRAR's", "Rar$DIb9.1\\sub", 400, std::nullopt, std::nullopt, false},
      {"in a plain folder made now", "project-files", 400, std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempMachine machine;
    machine.standard_user();
    const std::string folder = c.folder.empty() ? kTemp : kTemp + "\\" + c.folder;
    const std::string file = folder + "\\报价单.xlsx";
    machine.write(file, std::string(1000, 'x'));
    machine.set_mtime(file, test::days_ago_ms(c.writtenDaysAgo));
    if (c.createdDaysAgo) machine.set_created(file, test::days_ago_ms(*c.createdDaysAgo));
    if (c.folderDaysAgo) {
      // The folder and every folder between it and Temp, made then.
      for (std::string at = folder; at != kTemp; at = at.substr(0, at.rfind('\\'))) {
        machine.set_mtime(at, test::days_ago_ms(*c.folderDaysAgo));
      }
    }
    machine.install();
    test::TestShell shell;
    shell.setup();
    const json scanned =
        item_of(shell.invoke("scan_cleanup", {{"deep", false}}).value(), "system.user-temp");
    EXPECT_EQ(scanned["fileCount"], c.taken ? 1 : 0);
    const json report =
        shell.invoke("run_cleanup", {{"selectedIds", {"system.user-temp"}}, {"dryRun", false}}).value();
    EXPECT_EQ(report["deletedFiles"], c.taken ? 1 : 0);
    EXPECT_EQ(machine.exists(file), !c.taken);
  }
}

// A rule's program that runs holds all the rule's files, whatever program it is: Docker
// Desktop its disk image as the browsers their caches.
TEST(DesignStudio, EveryRuleWhoseProgramRunsIsMarkedAndItsFilesSkipped) {
  test::TempMachine machine;
  machine.standard_user();
  const std::string disk = test::kFixLocal + "\\Docker\\wsl\\disk\\docker_data.vhdx";
  machine.write(disk, std::string(4096, 'd'));
  machine.config()["processes"] = json::array({"explorer.exe", "Docker Desktop.exe"});
  machine.install();
  test::TestShell shell;
  shell.setup();
  const json docker = item_of(shell.invoke("scan_cleanup", {{"deep", true}}).value(), "deep.docker-cache");
  EXPECT_EQ(docker["appRunning"], true);
  EXPECT_EQ(docker["inUseBy"], json::array({"Docker Desktop"}));
  EXPECT_EQ(docker["inUseFiles"], 1);
  EXPECT_EQ(docker["fileCount"], 0);
  EXPECT_EQ(docker["defaultSelected"], false);
  const json report = shell.invoke("run_cleanup", {{"selectedIds", {"deep.docker-cache"}}, {"dryRun", false}}).value();
  EXPECT_EQ(report["failures"], json::array({json{{"path", disk}, {"code", "in_use"}}}));
  EXPECT_TRUE(machine.exists(disk));
}

}  // namespace
}  // namespace velundra
