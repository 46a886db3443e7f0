// The cleanup run of the Windows build under Wine beside `cmd /c rd /s /q` of a copy of the
// same tree in the same Wine: FILES stale files in FOLDERS folders of the Wine user's
// Temp, deleted by `velundra-cli.exe run_cleanup` of the temporary-files rule, and the same
// tree deleted by Windows' own recursive delete. Both start a Wine process; the prefix's
// wineserver is kept running for the whole benchmark, so neither pays for its start.
//
//   bench_wine_cleanup VELUNDRA_CLI_EXE [FILES] [FOLDERS] [WORKDIR]
//     (defaults: 20000 files, 40 folders, /tmp/velundra-bench-wine; BENCH_ROUNDS, default 5)
//
// The prefix (WORKDIR/wineprefix) and the tree (WORKDIR/tree) are made once and reused;
// each run works on a fresh copy of the tree in the prefix's Temp.
#include <ctime>
#include <thread>

#include "harness.hpp"

namespace {

namespace fs = std::filesystem;

void shell(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

void generate(const std::string& tree, size_t files, size_t folders) {
  // The marker names the tree it stands for: a tree of another size is made anew.
  const std::string marker = tree + ".complete";
  const std::string made = std::to_string(files) + " files in " + std::to_string(folders) + " folders\n";
  if (bench::slurp(marker) == made) return;
  fs::remove(marker);
  std::printf("making %zu files in %zu folders under %s (once)...\n", files, folders, tree.c_str());
  std::fflush(stdout);
  fs::remove_all(tree);
  const std::time_t old = std::time(nullptr) - 10 * 86400;
  const struct timespec times[2] = {{old, 0}, {old, 0}};
  for (size_t i = 0; i < files; ++i) {
    const std::string dir = tree + "/d" + std::to_string(i % folders);
    if (i < folders) fs::create_directories(dir);
    const std::string path = dir + "/f" + std::to_string(i / folders) + ".tmp";
    bench::write_generated_file(path, i, times);
  }
  std::ofstream(marker) << made;
}

// The Wine user's %LOCALAPPDATA% on the host, as the prefix made it.
std::string local_app_data(const std::string& prefix) {
  for (const auto& user : fs::directory_iterator(prefix + "/drive_c/users")) {
    const fs::path local = user.path() / "AppData" / "Local";
    if (user.path().filename() != "Public" && !fs::is_symlink(user.path()) && fs::is_directory(local)) {
      return local.string();
    }
  }
  std::fprintf(stderr, "no user folder in %s\n", prefix.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s VELUNDRA_CLI_EXE [FILES] [FOLDERS] [WORKDIR]\n", argv[0]);
    return 2;
  }
  const std::string cli = fs::absolute(argv[1]).string();
  const size_t files = argc > 2 ? std::stoul(argv[2]) : 20000;
  const size_t folders = argc > 3 ? std::stoul(argv[3]) : 40;
  const std::string work = fs::absolute(argc > 4 ? argv[4] : "/tmp/velundra-bench-wine").string();
  const std::string prefix = work + "/wineprefix";
  fs::create_directories(work + "/xdg");
  ::setenv("WINEPREFIX", prefix.c_str(), 1);
  ::setenv("WINEDEBUG", "-all", 1);
  ::setenv("XDG_DATA_HOME", (work + "/xdg").c_str(), 1);
  ::setenv("DISPLAY", "", 1);
  ::setenv("WAYLAND_DISPLAY", "", 1);
  if (!fs::exists(prefix + "/system.reg")) {
    std::printf("making the Wine prefix %s (once)...\n", prefix.c_str());
    std::fflush(stdout);
    (void)std::system("wineboot -i >/dev/null 2>&1");
    shell("wineserver -w");
  }
  // One wineserver for every run (one left from an interrupted run ended first), ended at
  // the end.
  (void)std::system("wineserver -k 2>/dev/null");
  shell("wineserver -p");
  const std::string tree = work + "/tree";
  generate(tree, files, folders);
  const std::string temp = local_app_data(prefix) + "/Temp";
  fs::create_directories(temp);
  const std::string ours = temp + "/velundra-bench";
  const std::string copy = temp + "/velundra-bench-rd";
  const std::string userFolder = fs::path(temp).parent_path().parent_path().parent_path().filename().string();
  const std::string copyWindows = "C:\\users\\" + userFolder + "\\AppData\\Local\\Temp\\velundra-bench-rd";
  auto fresh = [=](const std::string& at) {
    return [=] {
      fs::remove_all(ours);
      fs::remove_all(copy);
      shell("cp -a '" + tree + "' '" + at + "'");
    };
  };
  auto gone = [](const std::string& at) {
    return [=] { return fs::exists(at) ? std::string("left its tree behind") : std::string("removed the tree"); };
  };

  const bench::Runs runs(work + "/runs");
  const int rounds = bench::rounds_from_env(5);
  std::printf("%s under %s on %u cores; %zu files in %zu folders of %s\n", cli.c_str(), prefix.c_str(),
              std::thread::hardware_concurrency(), files, folders, temp.c_str());
  std::vector<bench::Command> run = {
      runs.command("ours", {"wine", cli, "run_cleanup", R"({"selectedIds":["system.user-temp"],"dryRun":false})"}),
      runs.command("rd", {"wine", "cmd", "/c", "rd", "/s", "/q", copyWindows}),
  };
  run[0].before = fresh(ours);
  run[1].before = fresh(copy);
  run[0].found = [out = run[0].out, g = gone(ours)] {
    return bench::first_number(out, "deletedFiles") + " files deleted, " + g();
  };
  run[1].found = gone(copy);
  bench::add_before(run, cli);
  const bool ok = bench::compare("cleanup run under Wine", run, rounds);
  fs::remove_all(ours);
  fs::remove_all(copy);
  shell("wineserver -k");
  return ok ? 0 : 1;
}
