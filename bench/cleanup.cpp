// The cleanup scan and run over a generated tree of small cache files, each beside a peer
// doing the same work on the same tree in the same run: the quick scan beside
// `find DIR -type f | wc -l`, the run beside `rm -rf` of a copy of the tree.
//
//   bench_cleanup [FILES] [DIR]     (defaults: 300000 files, a fresh folder under /tmp)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/system_folders.hpp"
#include "cleanup/rule_scan.hpp"
#include "cleanup/run.hpp"
#include "platform/posix/standin.hpp"

namespace fs = std::filesystem;
using namespace velundra;

namespace {

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int shell(const std::string& cmd) { return std::system(cmd.c_str()); }

// The five cache folders the tree is spread over, so that no rule reaches the scan's
// per-rule file cap. Temp files are made old enough for their rule.
const std::vector<std::pair<std::string, std::string>> kFolders = {
    {"Users/demo/AppData/Local/Temp", "system.user-temp"},
    {"Users/demo/AppData/Local/npm-cache/_cacache", "dev.npm-cache"},
    {"Users/demo/AppData/Local/pnpm/store/v3", "dev.pnpm-cache"},
    {"Users/demo/AppData/Local/Yarn/Cache/v6", "dev.yarn-cache"},
    {"Users/demo/AppData/Local/pip/Cache/http", "dev.pip-cache"},
};

void generate(const std::string& drive, size_t files) {
  const size_t perFolder = 500;
  const struct timespec old[2] = {{std::time(nullptr) - 10 * 86400, 0}, {std::time(nullptr) - 10 * 86400, 0}};
  for (size_t i = 0; i < files; ++i) {
    const auto& [folder, rule] = kFolders[i % kFolders.size()];
    const size_t n = i / kFolders.size();
    const std::string dir = drive + "/" + folder + "/d" + std::to_string(n / perFolder);
    if (n % perFolder == 0) fs::create_directories(dir);
    const std::string path = dir + "/f" + std::to_string(n % perFolder) + ".tmp";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      std::perror(path.c_str());
      std::exit(1);
    }
    const char data[64] = {};
    if (::write(fd, data, 16 + i % 48) < 0) std::perror("write");
    ::futimens(fd, old);
    ::close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const size_t files = argc > 1 ? std::stoul(argv[1]) : 300000;
  std::string root;
  if (argc > 2) {
    root = argv[2];
    fs::create_directories(root);
  } else {
    char tmpl[] = "/tmp/velundra-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    root = tmpl;
  }
  const std::string drive = root + "/machine/drives/C";
  fs::create_directories(drive);
  {
    std::ofstream out(root + "/machine/machine.json");
    out << R"({"environment": {"USERPROFILE": "C:\\Users\\demo", "LOCALAPPDATA": "C:\\Users\\demo\\AppData\\Local",
      "APPDATA": "C:\\Users\\demo\\AppData\\Roaming", "SystemDrive": "C:", "SystemRoot": "C:\\Windows"}})";
  }
  std::printf("generating %zu files under %s\n", files, drive.c_str());
  generate(drive, files);
  ::setenv("XDG_CONFIG_HOME", (root + "/host-config").c_str(), 1);
  auto platform = platform::standin::make_standin(root + "/machine");
  if (!platform.ok()) {
    std::fprintf(stderr, "%s\n", platform.error().c_str());
    return 1;
  }
  platform::install(std::move(platform).value());
  const SystemFolders folders = system_folders();
  const auto rules = build_cleanup_rules(folders);

  // Scan beside find.
  CleanupScanReport report;
  const double scan = seconds_of([&] { report = scan_cleanup_task(rules, folders, false); });
  uint64_t counted = 0;
  for (const auto& item : report.items) counted += item.fileCount;
  const double find = seconds_of([&] { shell("find '" + drive + "' -type f | wc -l >/dev/null"); });
  std::printf("quick scan: %.3f s for %llu files; find | wc -l: %.3f s; scan / find = %.2f\n", scan,
              static_cast<unsigned long long>(counted), find, scan / find);

  // Run beside rm -rf of a copy.
  shell("cp -a '" + drive + "' '" + root + "/copy'");
  std::vector<std::string> ids;
  for (const auto& [folder, rule] : kFolders) ids.push_back(rule);
  CleanupRunReport run;
  const double runTime = seconds_of([&] { run = run_cleanup_task(rules, folders, ids, false, nullptr); });
  const double rm = seconds_of([&] { shell("rm -rf '" + root + "/copy'"); });
  const double runRate = static_cast<double>(run.deletedFiles) / runTime;
  const double rmRate = static_cast<double>(files) / rm;
  std::printf("run: %llu files in %.3f s (%.0f files/s); rm -rf: %.3f s (%.0f files/s); run / rm rate = %.2f\n",
              static_cast<unsigned long long>(run.deletedFiles), runTime, runRate, rm, rmRate, runRate / rmRate);
  if (argc <= 2) fs::remove_all(root);
  return 0;
}
