// The browser caches while their browsers run: a browser that runs from its install
// folder holds its caches, so its rule is shown as such, its files told as held and never
// promised nor ticked for the user (nor by the check-up's default selection); a closed
// browser's caches are ticked and cleaned; a user who ticks a running browser's caches
// anyway has them skipped as in use.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/machine.hpp"

namespace velundra {
namespace {

const std::string kLocal = "C:\\Users\\demo\\AppData\\Local";

struct Browser {
  const char* rule;
  const char* key;
  const char* name;
  std::string installLocation;
  std::string process;  // the process it runs, by its path
  std::string cacheFile;
};

const std::vector<Browser>& browsers() {
  static const std::vector<Browser> all = {
      {"browser.chrome-cache", "Google Chrome", "Google Chrome", "C:\\Program Files\\Google\\Chrome\\Application",
       "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
       kLocal + "\\Google\\Chrome\\User Data\\Default\\Cache\\Cache_Data\\data_1"},
      {"browser.edge-cache", "Microsoft Edge", "Microsoft Edge",
       "C:\\Program Files (x86)\\Microsoft\\Edge\\Application",
       "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
       kLocal + "\\Microsoft\\Edge\\User Data\\Default\\Cache\\Cache_Data\\f_000001"},
      {"browser.firefox-cache", "Mozilla Firefox 128.0 (x64 zh-CN)", "Mozilla Firefox (x64 zh-CN)",
       "C:\\Program Files\\Mozilla Firefox", "C:\\Program Files\\Mozilla Firefox\\firefox.exe",
       kLocal + "\\Mozilla\\Firefox\\Profiles\\abcd1234.default-release\\cache2\\entries\\0A1B2C"},
      {"browser.domestic-cache", "360ChromeX", "360极速浏览器X", kLocal + "\\360ChromeX\\Chrome\\Application",
       kLocal + "\\360ChromeX\\Chrome\\Application\\360ChromeX.exe",
       kLocal + "\\360ChromeX\\Chrome\\User Data\\Default\\Cache\\Cache_Data\\data_0"},
  };
  return all;
}

// A machine with every browser installed with its cache, and `processes` as machine.json
// lists them, and the program set up on it.
class BrowserMachine {
 public:
  explicit BrowserMachine(const json& processes) {
    machine.standard_user();
    std::string reg = "Windows Registry Editor Version 5.00\n\n";
    for (const Browser& b : browsers()) {
      reg += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + std::string(b.key) +
             "]\n\"DisplayName\"=\"" + test::reg_quoted(b.name) + "\"\n\"InstallLocation\"=\"" +
             test::reg_quoted(b.installLocation) + "\"\n\n";
      machine.write(b.process, "MZ");
      machine.write(b.cacheFile, std::string(4096, 'c'));
    }
    machine.write_reg("browsers.reg", reg);
    machine.config()["processes"] = processes;
    machine.install();
    shell.setup();
  }

  json scan() {
    const auto a = shell.invoke("scan_cleanup", {{"deep", false}});
    EXPECT_TRUE(a.ok) << a.text;
    return a.value();
  }

  static const json& item(const json& report, const std::string& id) {
    for (const json& i : report["items"]) {
      if (i["id"] == id) return i;
    }
    ADD_FAILURE() << "no item " << id;
    static const json none;
    return none;
  }

  // What the check-up ticks: the default-selected items that found something.
  static std::vector<std::string> default_selection(const json& report) {
    std::vector<std::string> ids;
    for (const json& i : report["items"]) {
      if (i["defaultSelected"] == true && i["bytes"].get<uint64_t>() > 0) ids.push_back(i["id"]);
    }
    return ids;
  }

  json run(const std::vector<std::string>& ids) {
    const auto a = shell.invoke("run_cleanup", {{"selectedIds", ids}, {"dryRun", false}});
    EXPECT_TRUE(a.ok) << a.text;
    return a.value();
  }

  test::TempMachine machine;
  test::TestShell shell;
};

json process_of(const Browser& b) {
  return json{{"name", b.process.substr(b.process.rfind('\\') + 1)}, {"path", b.process}};
}

// Each browser running alone, and none: the scan marks exactly the running browser's rule,
// the check-up's selection leaves its caches and cleans the others'.
TEST(RunningBrowsers, EachRunningBrowsersCachesAreShownAndNotTickedAndEachClosedOnesAreCleaned) {
  for (size_t running = 0; running <= browsers().size(); ++running) {
    const bool any = running < browsers().size();
    json processes = json::array({"explorer.exe"});
    if (any) processes.push_back(process_of(browsers()[running]));
    BrowserMachine m(processes);
    test::TempMachine& machine = m.machine;
    const std::string what = any ? std::string(browsers()[running].name) + " running" : "no browser running";

    const json report = m.scan();
    uint64_t defaultBytes = 0;
    for (const json& i : report["items"]) {
      if (i["defaultSelected"] == true) defaultBytes += i["bytes"].get<uint64_t>();
    }
    EXPECT_EQ(report["defaultBytes"], defaultBytes) << what;
    for (size_t b = 0; b < browsers().size(); ++b) {
      const json& i = BrowserMachine::item(report, browsers()[b].rule);
      const bool held = b == running;
      EXPECT_EQ(i["bytes"].get<uint64_t>() > 0, !held) << what << " " << browsers()[b].rule;
      EXPECT_EQ(i["inUseBytes"].get<uint64_t>() > 0, held) << what << " " << browsers()[b].rule;
      EXPECT_EQ(i["inUseFiles"], held ? 1 : 0) << what << " " << browsers()[b].rule;
      EXPECT_EQ(i["appRunning"], held) << what << " " << browsers()[b].rule;
      EXPECT_EQ(i["defaultSelected"], !held) << what << " " << browsers()[b].rule;
    }
    EXPECT_EQ(BrowserMachine::item(report, "system.user-temp")["appRunning"], false) << what;

    m.run(BrowserMachine::default_selection(report));
    for (size_t b = 0; b < browsers().size(); ++b) {
      EXPECT_EQ(machine.exists(browsers()[b].cacheFile), b == running) << what << " " << browsers()[b].cacheFile;
    }
    if (!any) continue;
    // Ticked anyway: what the running browser holds is skipped as in use, and kept.
    const json ticked = m.run({browsers()[running].rule});
    EXPECT_EQ(ticked["deletedFiles"], 0) << what;
    EXPECT_EQ(ticked["failures"], json::array({json{{"path", browsers()[running].cacheFile}, {"code", "in_use"}}}))
        << what;
    EXPECT_TRUE(machine.exists(browsers()[running].cacheFile)) << what;
  }
}

// A process counts as the browser by where it runs from: from a listed program's install
// folder, or from an unknown place; a chrome.exe that a tool unpacked elsewhere is no
// browser of the user's.
TEST(RunningBrowsers, AProcessIsTheBrowserWhereItRunsFromItsInstallFolderOrFromAnUnknownPlace) {
  struct Case {
    const char* what;
    json process;
    bool running;
  };
  const std::vector<Case> cases = {
      {"from its install folder", process_of(browsers()[0]), true},
      {"from an unknown place", "chrome.exe", true},
      {"from a tool's folder",
       json{{"name", "chrome.exe"}, {"path", "C:\\Users\\demo\\.cache\\puppeteer\\chrome\\win64-126\\chrome.exe"}},
       false},
      {"another program of the same folder",
       json{{"name", "elevation_service.exe"},
            {"path", "C:\\Program Files\\Google\\Chrome\\Application\\elevation_service.exe"}},
       false},
  };
  for (const Case& c : cases) {
    BrowserMachine m(json::array({"explorer.exe", c.process}));
    const json report = m.scan();
    const json& chrome = BrowserMachine::item(report, "browser.chrome-cache");
    EXPECT_EQ(chrome["appRunning"], c.running) << c.what;
    EXPECT_EQ(chrome["defaultSelected"], !c.running) << c.what;
  }
}

}  // namespace
}  // namespace velundra
