// The cleanup scan and run of velundra-cli, each beside a peer doing the same work on the
// same tree in the same run: the quick scan beside `find DIR -type f`, the run beside
// `rm -rf` of the same tree. The commands take turns for several rounds; the table shows
// medians of time and peak memory with the ratio ours / peer (below 1: we are faster).
//
//   bench_cleanup [FILES] [WORKDIR]   (defaults: 300000 files, /tmp/velundra-bench-cleanup;
//                                      BENCH_ROUNDS, default 5)
//
// The tree (FILES small cache files in folders of 500, spread over five cache folders of a
// simulated machine so that no rule reaches the scan's per-rule file cap) is made once in
// WORKDIR and reused; each run works on a fresh copy of it.
#include <ctime>
#include <thread>

#include "harness.hpp"

namespace {

namespace fs = std::filesystem;

// The five cache folders and their rules. Temp files are made old enough for their rule.
const std::vector<std::pair<std::string, std::string>> kFolders = {
    {"Users/demo/AppData/Local/Temp", "system.user-temp"},
    {"Users/demo/AppData/Local/npm-cache/_cacache", "dev.npm-cache"},
    {"Users/demo/AppData/Local/pnpm/store/v3", "dev.pnpm-cache"},
    {"Users/demo/AppData/Local/Yarn/Cache/v6", "dev.yarn-cache"},
    {"Users/demo/AppData/Local/pip/Cache/http", "dev.pip-cache"},
};

const char* kMachineJson = R"({"environment": {"USERPROFILE": "C:\\Users\\demo", "LOCALAPPDATA": "C:\\Users\\demo\\AppData\\Local",
  "APPDATA": "C:\\Users\\demo\\AppData\\Roaming", "SystemDrive": "C:", "SystemRoot": "C:\\Windows"}})";

void generate(const std::string& machine, size_t files) {
  const std::string marker = machine + "/tree-complete-" + std::to_string(files);
  if (fs::exists(marker)) return;
  std::printf("making %zu files under %s (once)...\n", files, machine.c_str());
  std::fflush(stdout);
  fs::remove_all(machine);
  const std::string drive = machine + "/drives/C";
  const size_t perFolder = 500;
  const struct timespec old[2] = {{std::time(nullptr) - 10 * 86400, 0}, {std::time(nullptr) - 10 * 86400, 0}};
  for (size_t i = 0; i < files; ++i) {
    const auto& folder = kFolders[i % kFolders.size()].first;
    const size_t n = i / kFolders.size();
    const std::string dir = drive + "/" + folder + "/d" + std::to_string(n / perFolder);
    if (n % perFolder == 0) fs::create_directories(dir);
    const std::string path = dir + "/f" + std::to_string(n % perFolder) + ".tmp";
    bench::write_generated_file(path, i, old);
  }
  fs::create_directories(drive + "/Windows");
  std::ofstream(machine + "/machine.json") << kMachineJson;
  std::ofstream(marker) << "ok\n";
}

void shell(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

std::string sum_of(const std::string& out, const std::string& key) {
  const std::string text = bench::slurp(out);
  const std::string needle = "\"" + key + "\":";
  unsigned long long sum = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    sum += std::strtoull(text.c_str() + at + needle.size(), nullptr, 10);
  }
  return std::to_string(sum);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t files = argc > 1 ? std::stoul(argv[1]) : 300000;
  const std::string work = fs::absolute(argc > 2 ? argv[2] : "/tmp/velundra-bench-cleanup").string();
  const std::string machine = work + "/machine";
  generate(machine, files);
  const std::string drive = machine + "/drives/C";
  const std::string cli = bench::find_cli(argv[0]);
  const bench::Runs runs(work + "/runs");
  const int rounds = bench::rounds_from_env(5);
  std::printf("%s on %u cores; %zu files under %s\n", cli.c_str(), std::thread::hardware_concurrency(), files,
              drive.c_str());
  auto cmd = [&](const std::string& label, std::vector<std::string> argv_, std::vector<std::string> extraEnv = {}) {
    return runs.command(label, std::move(argv_), std::move(extraEnv));
  };
  const std::vector<std::string> env = {"VELUNDRA_MACHINE=" + machine, "XDG_CONFIG_HOME=" + work + "/host-config"};

  std::vector<bench::Command> scan = {
      cmd("ours", {cli, "scan_cleanup", "{}"}, env),
      cmd("find", {"find", drive, "-type", "f"}),
      // Not a peer but a yardstick: find reading the size and time of each file, the metadata
      // that the scan needs and that the simulated machine reads with one call per entry.
      cmd("find+stat", {"find", drive, "-type", "f", "-printf", "%s %T@\\n"}),
  };
  scan[1].out = scan[2].out = "/dev/null";  // 300,000 lines that are not needed
  scan[0].found = [out = scan[0].out] { return sum_of(out, "fileCount") + " files"; };
  bench::add_before(scan, cli);
  bool ok = bench::compare("cleanup quick scan", scan, rounds);

  // The run deletes: each run, ours and rm's, gets a fresh copy of the tree.
  const std::string copy = work + "/copy";
  auto fresh_copy = [=] {
    fs::remove_all(copy);
    fs::create_directories(copy);
    shell("cp -a '" + machine + "/.' '" + copy + "/'");
  };
  std::string ids;
  for (const auto& [folder, rule] : kFolders) ids += (ids.empty() ? "\"" : ",\"") + rule + "\"";
  std::vector<bench::Command> run = {
      cmd("ours", {cli, "run_cleanup", "{\"selectedIds\":[" + ids + "],\"dryRun\":false}"},
          {"VELUNDRA_MACHINE=" + copy, "XDG_CONFIG_HOME=" + work + "/host-config"}),
      cmd("rm", {"rm", "-rf", copy + "/drives/C/Users"}),
  };
  run[0].found = [out = run[0].out] { return bench::first_number(out, "deletedFiles") + " files deleted"; };
  for (auto& c : run) c.before = fresh_copy;
  bench::add_before(run, cli);
  ok = bench::compare("cleanup run", run, rounds) && ok;
  fs::remove_all(copy);
  return ok ? 0 : 1;
}
