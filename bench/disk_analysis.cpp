// The folder-size scan and the duplicate scan of velundra-cli beside the tools people would
// use instead, on the same generated tree in the same run, with a warm cache: each work's
// commands take turns for several rounds and the table shows medians of time and peak
// memory with the ratio ours / peer (below 1: we are faster).
//
//   bench_disk_analysis [WORKDIR]   (default /tmp/velundra-bench-disk; BENCH_ROUNDS, default 5)
//
// The tree (40 x 10 x 100 = 40,000 leaf folders of 10 small files each, 400,000 files, plus
// 300 duplicate groups of 1 to 4 MiB, 210 of two copies and 90 of three, each group with a
// near copy of the same size that differs in the middle: 400,990 files in all) is made once
// in WORKDIR/machine/drives/C/Bench and reused by later runs. Beside it, once, a wide tree
// of the same small files, as WinSxS is wide: 40,000 folders on one level, each holding one
// folder of 10 files (400,000 files in 80,001 folders), in WORKDIR/machine/drives/C/Wide.
#include <random>
#include <thread>

#include "harness.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kTop = 40, kMid = 10, kLeaf = 100, kFilesPerLeaf = 10;
constexpr int kGroups = 300;

std::string leaf_dir(const std::string& tree, int t, int m, int l) {
  return tree + "/t" + std::to_string(t) + "/m" + std::to_string(m) + "/l" + std::to_string(l);
}

// A leaf folder of the trees: its 10 small files, a third of them empty, the others up to
// 3 KiB.
void write_leaf(const std::string& dir, std::mt19937& gen) {
  static const std::string filler(4096, 'v');
  fs::create_directories(dir);
  for (int f = 0; f < kFilesPerLeaf; ++f) {
    const size_t size = f % 3 == 0 ? 0 : gen() % 3072;
    bench::write_file(dir + "/f" + std::to_string(f) + ".dat", filler.substr(0, size));
  }
}

void make_tree(const std::string& machine) {
  const std::string tree = machine + "/drives/C/Bench";
  const std::string marker = machine + "/tree-complete-v2";
  if (fs::exists(marker)) return;
  std::printf("making the tree in %s (once)...\n", tree.c_str());
  std::fflush(stdout);
  fs::remove_all(machine);
  std::mt19937 gen(20261215);
  for (int t = 0; t < kTop; ++t) {
    for (int m = 0; m < kMid; ++m) {
      for (int l = 0; l < kLeaf; ++l) write_leaf(leaf_dir(tree, t, m, l), gen);
    }
  }
  for (int g = 0; g < kGroups; ++g) {
    const size_t size = 1024 * 1024 + (static_cast<size_t>(g) * 10007 * 101) % (3 * 1024 * 1024);
    std::string body(size, '\0');
    for (auto& c : body) c = static_cast<char>(gen() & 0xFF);
    const int copies = g % 10 < 3 ? 3 : 2;
    for (int c = 0; c <= copies; ++c) {
      const std::string dir = leaf_dir(tree, (g * 7 + c * 13) % kTop, (g + c) % kMid, (g * 3 + c * 31) % kLeaf);
      if (c == copies) {
        std::string near = body;
        near[size / 2] = static_cast<char>(near[size / 2] ^ 0x5A);
        bench::write_file(dir + "/near" + std::to_string(g) + ".bin", near);
      } else {
        bench::write_file(dir + "/copy" + std::to_string(g) + "-" + std::to_string(c) + ".bin", body);
      }
    }
  }
  std::ofstream(machine + "/machine.json") << R"({"drives": {"C": "drives/C"}})";
  std::ofstream(marker) << "ok\n";
}

constexpr int kWide = 40000;

void make_wide_tree(const std::string& machine) {
  const std::string tree = machine + "/drives/C/Wide";
  const std::string marker = machine + "/wide-complete-v1";
  if (fs::exists(marker)) return;
  std::printf("making the wide tree in %s (once)...\n", tree.c_str());
  std::fflush(stdout);
  fs::remove_all(tree);
  std::mt19937 gen(20261217);
  for (int n = 0; n < kWide; ++n) write_leaf(tree + "/n" + std::to_string(n) + "/leaf", gen);
  std::ofstream(marker) << "ok\n";
}

// Groups in the fdupes output format: runs of lines separated by an empty line.
std::string fdupes_groups(const std::string& out) {
  const std::string text = bench::slurp(out);
  size_t groups = 0;
  bool inGroup = false;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      inGroup = false;
    } else if (!inGroup) {
      inGroup = true;
      ++groups;
    }
  }
  return std::to_string(groups) + " groups";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string work = fs::absolute(argc > 1 ? argv[1] : "/tmp/velundra-bench-disk").string();
  const std::string machine = work + "/machine";
  make_tree(machine);
  make_wide_tree(machine);
  const std::string tree = machine + "/drives/C/Bench";
  const std::string wide = machine + "/drives/C/Wide";
  const std::string cli = bench::find_cli(argv[0]);
  const bench::Runs runs(work + "/runs");
  const std::vector<std::string> env = {"VELUNDRA_MACHINE=" + machine, "XDG_CONFIG_HOME=" + work + "/config"};
  const int rounds = bench::rounds_from_env(5);
  std::printf("%s on %u cores; %s\n", cli.c_str(), std::thread::hardware_concurrency(), tree.c_str());
  auto cmd = [&](const std::string& label, std::vector<std::string> argv_, std::vector<std::string> extraEnv = {}) {
    return runs.command(label, std::move(argv_), std::move(extraEnv));
  };

  // The same three commands on each tree: ours, then the peers, taking turns.
  auto folder_sizes = [&](const std::string& title, const std::string& windowsPath, const std::string& hostPath) {
    std::vector<bench::Command> usage = {
        cmd("ours", {cli, "scan_disk_usage", R"({"path":")" + windowsPath + R"("})"}, env),
        cmd("gdu", {"gdu", "-npc", hostPath}),
        cmd("du", {"du", "-s", hostPath}),
    };
    for (size_t i = 1; i < usage.size(); ++i) usage[i].out = "/dev/null";  // what they print is not needed
    usage[0].found = [out = usage[0].out] { return bench::first_number(out, "totalFiles") + " files"; };
    bench::add_before(usage, cli);
    bench::compare(title, usage, rounds);
  };
  folder_sizes("folder-size scan", R"(C:\\Bench)", tree);
  folder_sizes("folder-size scan, wide tree", R"(C:\\Wide)", wide);

  // The peers look at the same files: 1 MiB and more. rmlint writes its report to standard
  // output only (-o replaces its default report files); standard output is a file of ours.
  std::vector<bench::Command> dups = {
      cmd("ours", {cli, "scan_duplicates", "{}"}, env),
      cmd("jdupes", {"jdupes", "-r", "-q", "-X", "size+=:1M", tree}),
      cmd("rmlint", {"rmlint", "-T", "df", "--size", "1M", "-o", "fdupes:stdout", tree}),
      cmd("fdupes", {"fdupes", "-r", "-q", "-G", "1048576", tree}),
  };
  dups[0].found = [out = dups[0].out] { return bench::first_number(out, "totalGroups") + " groups"; };
  for (size_t i = 1; i < dups.size(); ++i) dups[i].found = [out = dups[i].out] { return fdupes_groups(out); };
  bench::add_before(dups, cli);
  bench::compare("duplicates >= 1 MiB", dups, rounds);
  return 0;
}
