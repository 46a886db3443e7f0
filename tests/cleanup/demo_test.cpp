// The cleanup on the demo machine, through velundra-cli as a script drives it: every rule
// finds what the demo planted, the run frees what the dry run promised with one progress
// event per rule, and the overview shows the summary.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json.hpp"
#include "support/process.hpp"

namespace velundra {
namespace {

struct CliRun {
  int code = -1;
  std::string out;
  std::string err;
};

class DemoCleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velundra-demo-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    machine = dir + "/machine";
    ASSERT_EQ(sh("'" VELUNDRA_PYTHON "' '" + std::string(VELUNDRA_SOURCE_DIR) + "/tools/make-demo-machine' '" + machine +
               "' >/dev/null"),
            0);
    // The machine's clock runs at a hundredth of the host's: the scans have the budgets
    // they need to find all the demo planted, however busy the machine is.
    const std::string config = machine + "/machine.json";
    json doc;
    {
      std::ifstream in(config);
      doc = json::parse(in);
    }
    doc["monotonicRate"] = 0.01;
    std::ofstream(config, std::ios::trunc) << doc.dump(2);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  static int sh(const std::string& cmd) {
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  CliRun cli(const std::string& name, const json& args) {
    const std::string errFile = dir + "/stderr.txt";
    std::string quoted = to_compact(args);
    std::string escaped;
    for (char c : quoted) escaped += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string cmd = "VELUNDRA_MACHINE='" + machine + "' XDG_CONFIG_HOME='" + dir + "/host-config' '" +
                            VELUNDRA_CLI_PATH + "' " + name + " '" + escaped + "' 2>'" + errFile + "'";
    const test::CommandOutput done = test::run_command(cmd);
    CliRun r{done.code, done.out, {}};
    std::ifstream in(errFile);
    std::stringstream ss;
    ss << in.rdbuf();
    r.err = ss.str();
    return r;
  }

  json ok(const std::string& name, const json& args = json::object()) {
    CliRun r = cli(name, args);
    EXPECT_EQ(r.code, 0) << name << ": " << r.out;
    return json::parse(r.out);
  }

  std::string dir;
  std::string machine;
};

TEST_F(DemoCleanup, ScanRunAndSummary) {
  const json scan = ok("scan_cleanup", {{"deep", true}});
  ASSERT_EQ(scan["items"].size(), 27u);
  std::vector<std::string> ids;
  for (const auto& item : scan["items"]) {
    ids.push_back(item["id"]);
    const bool admin = item["requiresAdmin"];
    if (admin) {
      // Told as far as it could be read, as the folder sizes tell it, and never ticked for
      // a user who may not clean it.
      EXPECT_FALSE(item["defaultSelected"].get<bool>()) << item["id"];
      if (item["id"] != "system.update-download" && item["id"] != "deep.delivery-optimization") {
        EXPECT_GT(item["bytes"].get<uint64_t>(), 0u) << item["id"] << " is told to a non-administrator";
      }
    } else if (item["id"] == "deep.docker-cache") {
      // The demo's disk image is sparse: found, and counted by the little it takes on disk.
      EXPECT_GT(item["fileCount"].get<uint64_t>(), 0u);
      EXPECT_LT(item["bytes"].get<uint64_t>(), 1024u * 1024u);
    } else {
      EXPECT_GT(item["bytes"].get<uint64_t>(), 0u) << item["id"] << " finds what the demo planted";
    }
    EXPECT_FALSE(item["truncated"].get<bool>()) << item["id"];
  }

  const json dry = ok("run_cleanup", {{"selectedIds", ids}, {"dryRun", true}});
  // The dry run counts what the scan measured, the rules that need administrator rights
  // too (the run does not check them). The temp folder's desktop.ini, which the run
  // refuses, is not measured either.
  uint64_t measured = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(dry["items"][i]["freedBytes"].get<uint64_t>(), scan["items"][i]["bytes"].get<uint64_t>()) << ids[i];
    measured += scan["items"][i]["bytes"].get<uint64_t>();
  }
  EXPECT_EQ(dry["freedBytes"].get<uint64_t>(), measured);

  const CliRun real = cli("run_cleanup", json{{"selectedIds", ids}, {"dryRun", false}});
  ASSERT_EQ(real.code, 0) << real.out;
  const json report = json::parse(real.out);
  // Every file the dry run approved is gone; the planted desktop.ini, which the guard
  // refuses on every run, is left out and reported as no failure.
  EXPECT_EQ(report["freedBytes"], dry["freedBytes"]);
  EXPECT_EQ(report["deletedFiles"], dry["deletedFiles"]);
  EXPECT_EQ(report["failures"], json::array());
  std::istringstream events(real.err);
  size_t progress = 0;
  for (std::string line; std::getline(events, line);) {
    const json e = json::parse(line);
    // One event as each rule is done; more may come while a rule is under way.
    if (e["event"] == "cleanup://progress" && e["payload"]["inProgress"] == false) {
      EXPECT_EQ(e["payload"]["currentRuleId"], ids[progress]);
      ++progress;
    }
  }
  EXPECT_EQ(progress, 27u);

  const json overview = ok("system_overview");
  EXPECT_EQ(overview["lastCleanup"]["freedBytes"], report["freedBytes"]);
  EXPECT_EQ(overview["lastCleanup"]["failedFiles"], 0);
  EXPECT_EQ(overview["cleanupInterruptedAtMs"], nullptr);

  // What is left, files too young for their rule and the guarded desktop.ini, is nothing
  // the scan counts.
  const json again = ok("scan_cleanup", {{"deep", true}});
  for (const auto& item : again["items"]) {
    EXPECT_EQ(item["bytes"], 0) << item["id"];
    EXPECT_EQ(item["fileCount"], 0) << item["id"];
  }
  EXPECT_TRUE(std::filesystem::exists(machine + "/drives/C/Users/demo/AppData/Local/Temp/desktop.ini"));
  EXPECT_TRUE(std::filesystem::exists(machine + "/drives/C/Users/demo/Documents/工作计划.docx"))
      << "the documents behind the temp folder's junction are kept";
}

}  // namespace
}  // namespace velundra
