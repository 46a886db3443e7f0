// The folder-size scan and the duplicate scan of velundra-cli beside common tools doing
// the same work on the same generated tree, in one run with a warm cache. Prints each
// ratio (the peer's time over ours: above 1 means we are faster).
//
//   bench_disk_analysis [WORKDIR]   (default /tmp/velundra-bench-disk)
//
// The tree (50 x 10 x 100 = 50,000 leaf folders of 10 small files each, 500,000 files,
// plus 100 planted duplicate groups of three copies of at least 1 MiB) is made once in
// WORKDIR/machine/drives/C/Bench and reused by later runs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kTop = 50, kMid = 10, kLeaf = 100, kFilesPerLeaf = 10;
constexpr int kGroups = 100, kCopies = 3;
constexpr int kRuns = 3;

void write_file(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w <= 0) std::exit(1);
    done += static_cast<size_t>(w);
  }
  ::close(fd);
}

std::string leaf_dir(const std::string& tree, int t, int m, int l) {
  return tree + "/t" + std::to_string(t) + "/m" + std::to_string(m) + "/l" + std::to_string(l);
}

void make_tree(const std::string& machine) {
  const std::string tree = machine + "/drives/C/Bench";
  const std::string marker = machine + "/tree-complete";
  if (fs::exists(marker)) return;
  std::printf("making the tree in %s (once)...\n", tree.c_str());
  std::fflush(stdout);
  fs::remove_all(machine);
  std::mt19937 gen(20261215);
  const std::string filler(4096, 'v');
  for (int t = 0; t < kTop; ++t) {
    for (int m = 0; m < kMid; ++m) {
      for (int l = 0; l < kLeaf; ++l) {
        const std::string dir = leaf_dir(tree, t, m, l);
        fs::create_directories(dir);
        for (int f = 0; f < kFilesPerLeaf; ++f) {
          // A third of the files are empty, the others up to 3 KiB.
          const size_t size = f % 3 == 0 ? 0 : gen() % 3072;
          write_file(dir + "/f" + std::to_string(f) + ".dat", filler.substr(0, size));
        }
      }
    }
  }
  for (int g = 0; g < kGroups; ++g) {
    std::string body(1024 * 1024 + g * 4099, '\0');
    for (auto& c : body) c = static_cast<char>(gen() & 0xFF);
    for (int c = 0; c < kCopies; ++c) {
      const std::string dir = leaf_dir(tree, (g * 7 + c * 13) % kTop, (g + c) % kMid, (g * 3 + c * 31) % kLeaf);
      write_file(dir + "/copy" + std::to_string(g) + "-" + std::to_string(c) + ".bin", body);
    }
  }
  std::ofstream(machine + "/machine.json") << R"({"drives": {"C": "drives/C"}})";
  std::ofstream(marker) << "ok\n";
}

// Runs a program with its output thrown away; the wall time in seconds, none on failure.
std::optional<double> run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {}) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
  for (const auto& e : extraEnv) envStore.push_back(e);
  std::vector<char*> env;
  for (auto& e : envStore) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return secs;
}

std::optional<double> median_time(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  if (!run(argv, env)) return std::nullopt;  // warms the cache
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    auto t = run(argv, env);
    if (!t) return std::nullopt;
    times.push_back(*t);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::string find_cli(const char* self) {
  if (const char* c = std::getenv("VELUNDRA_CLI")) return c;
  const fs::path here = fs::canonical(fs::path(self)).parent_path();
  for (const fs::path& p : {here / "velundra-cli", here.parent_path() / "velundra-cli"}) {
    if (fs::exists(p)) return p.string();
  }
  return "velundra-cli";
}

void compare(const char* what, double ours, const char* peerName, const std::vector<std::string>& peer) {
  auto t = median_time(peer);
  if (!t) {
    std::printf("%-18s vs %-22s  peer could not run\n", what, peerName);
    return;
  }
  std::printf("%-18s vs %-22s  ratio %.2f  (ours %.3f s, peer %.3f s)\n", what, peerName, *t / ours, ours, *t);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string work = argc > 1 ? argv[1] : "/tmp/velundra-bench-disk";
  const std::string machine = work + "/machine";
  make_tree(machine);
  const std::string tree = machine + "/drives/C/Bench";
  const std::string cli = find_cli(argv[0]);
  const std::vector<std::string> env = {"VELUNDRA_MACHINE=" + machine, "XDG_CONFIG_HOME=" + work + "/config"};

  auto usage = median_time({cli, "scan_disk_usage", R"({"path":"C:\\Bench"})"}, env);
  if (!usage) {
    std::fprintf(stderr, "velundra-cli scan_disk_usage failed (%s)\n", cli.c_str());
    return 1;
  }
  compare("scan_disk_usage", *usage, "gdu -npc", {"gdu", "-npc", tree});
  compare("scan_disk_usage", *usage, "du -s", {"du", "-s", tree});

  auto dups = median_time({cli, "scan_duplicates", "{}"}, env);
  if (!dups) {
    std::fprintf(stderr, "velundra-cli scan_duplicates failed\n");
    return 1;
  }
  // The peers look at the same files: 1 MiB and more.
  compare("scan_duplicates", *dups, "jdupes -r", {"jdupes", "-r", "-q", "-X", "size+=:1M", tree});
  compare("scan_duplicates", *dups, "rmlint", {"rmlint", "-T", "df", "--size", "1M", "-o", "fdupes:/dev/null", tree});
  compare("scan_duplicates", *dups, "fdupes -r", {"fdupes", "-r", "-q", "-G", "1048576", tree});
  return 0;
}
