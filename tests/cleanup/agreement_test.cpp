// The scan counts what the run deletes: on a quiet machine the bytes and files a quick scan
// reports for a rule are what a run of that rule frees, whatever the rule's folders hold
// that the run refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>

#include "support/machine.hpp"

namespace velundra {
namespace {

namespace fs = std::filesystem;

const std::string kTemp = "C:\\Users\\demo\\AppData\\Local\\Temp";
const std::string kOutside = "C:\\Users\\demo\\Documents\\keep";

struct Case {
  std::string what;
  std::function<void(test::TempMachine&)> plant;
  uint64_t scannedBytes;  // with the 100 bytes of Temp\a.tmp that every case holds
  uint64_t scannedFiles;
  std::set<std::string> refused;  // codes and paths the run reports (none: the guard's refusals are left out)
  std::vector<std::string> survivors;
  std::function<void(test::TempMachine&)> betweenScanAndRun = nullptr;
  uint64_t goneBytes = 0;  // what left between the scan and the run
};

void old_file(test::TempMachine& m, const std::string& path, size_t size) {
  m.write(path, std::string(size, 'x'));
  m.set_mtime(path, test::days_ago_ms(10));
}

json item_of(const json& scan, const std::string& id) {
  for (const auto& i : scan["items"]) {
    if (i["id"] == id) return i;
  }
  return json();
}

TEST(ScanAndRun, TheScanCountsWhatTheRunFrees) {
  const std::vector<Case> cases = {
      {"nothing else", [](test::TempMachine&) {}, 100, 1, {}, {}},
      // What the guard refuses on every run is left out: neither counted nor reported.
      {"critical files",
       [](test::TempMachine& m) {
         old_file(m, kTemp + "\\desktop.ini", 282);
         old_file(m, kTemp + "\\sub\\NTUSER.DAT", 50);
         old_file(m, kTemp + "\\pagefile.sys", 70);
       },
       100,
       1,
       {},
       {kTemp + "\\desktop.ini", kTemp + "\\sub\\NTUSER.DAT", kTemp + "\\pagefile.sys"}},
      {"protected folders inside the rule's folder",
       [](test::TempMachine& m) {
         // The shared program data and the programs folder, moved into the temp folder: the
         // first is a file of that name, the second a folder whose files may go but which
         // itself stays.
         m.set_env("ProgramData", kTemp + "\\pd");
         old_file(m, kTemp + "\\pd", 7);
         m.set_env("ProgramFiles", kTemp + "\\Programs");
         m.set_env("ProgramW6432", kTemp + "\\Programs");
         old_file(m, kTemp + "\\Programs\\x.tmp", 9);
       },
       109,
       2,
       {},
       {kTemp + "\\pd", kTemp + "\\Programs"}},
      {"links",
       [](test::TempMachine& m) {
         old_file(m, kOutside + "\\linked.tmp", 11);
         old_file(m, kOutside + "\\dir\\inner.tmp", 13);
         m.symlink(kTemp + "\\file-link.tmp", m.host(kOutside + "\\linked.tmp"));
         m.symlink(kTemp + "\\dir-link", m.host(kOutside + "\\dir"));
       },
       100,
       1,
       {},
       {kOutside + "\\linked.tmp", kOutside + "\\dir\\inner.tmp", kTemp + "\\file-link.tmp", kTemp + "\\dir-link"}},
      {"a read-only file",
       [](test::TempMachine& m) {
         old_file(m, kTemp + "\\ro.tmp", 40);
         ::chmod(m.host(kTemp + "\\ro.tmp").c_str(), 0444);
       },
       140,
       2,
       {},
       {}},
      {"a file that goes between the scan and the run",
       [](test::TempMachine& m) { old_file(m, kTemp + "\\v.tmp", 30); },
       130,
       2,
       {},
       {},
       [](test::TempMachine& m) { fs::remove(m.host(kTemp + "\\v.tmp")); },
       30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempMachine machine;
    machine.standard_user();
    c.plant(machine);
    old_file(machine, kTemp + "\\a.tmp", 100);
    machine.install();
    test::TestShell shell;
    shell.setup();

    const json scanned = item_of(shell.invoke("scan_cleanup", {{"deep", false}}).value(), "system.user-temp");
    EXPECT_EQ(scanned["bytes"], c.scannedBytes);
    EXPECT_EQ(scanned["fileCount"], c.scannedFiles);
    if (c.betweenScanAndRun) c.betweenScanAndRun(machine);
    const auto ran = shell.invoke("run_cleanup", {{"selectedIds", {"system.user-temp"}}, {"dryRun", false}});
    ASSERT_TRUE(ran.ok) << ran.text;
    const json report = ran.value();
    EXPECT_EQ(report["freedBytes"], c.scannedBytes - c.goneBytes);
    EXPECT_EQ(report["deletedFiles"], c.scannedFiles - (c.goneBytes > 0 ? 1 : 0));
    std::set<std::string> refused;
    for (const auto& f : report["failures"]) refused.insert(f["code"].get<std::string>() + " " + f["path"].get<std::string>());
    EXPECT_EQ(refused, c.refused);
    for (const auto& path : c.survivors) EXPECT_TRUE(machine.exists(path)) << path;
    EXPECT_FALSE(machine.exists(kTemp + "\\a.tmp"));

    // What is left is nothing the scan counts: a second scan finds nothing to free.
    const json after = item_of(shell.invoke("scan_cleanup", {{"deep", false}}).value(), "system.user-temp");
    EXPECT_EQ(after["bytes"], 0);
    // And a second run reports no failure of what the first one left.
    const auto again = shell.invoke("run_cleanup", {{"selectedIds", {"system.user-temp"}}, {"dryRun", false}});
    ASSERT_TRUE(again.ok) << again.text;
    EXPECT_EQ(again.value()["deletedFiles"], 0);
    EXPECT_EQ(again.value()["failures"], json::array());
  }
}

}  // namespace
}  // namespace velundra
