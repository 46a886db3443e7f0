// What the benchmarks share: running a program as a child with its wall time and peak
// memory, rounds in which ours and the peers take turns on the same data, and the table of
// medians with the ratio ours / peer.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

namespace fs = std::filesystem;

// One program run: wall time, the processor time it used (user and system, all its
// threads) and the child's peak resident memory.
struct Sample {
  double seconds = 0;
  double cpuSeconds = 0;
  double peakMiB = 0;
};

// A program with its exact command line, where it runs and where its output goes. Nothing
// but `out` and `err`, files of the benchmark's own folder (or /dev/null), is opened for
// it; it runs in `cwd`, a folder of the benchmark's own, so that anything a peer writes by
// itself lands there and is reported.
struct Command {
  std::string label;  // "ours" or the peer's name
  std::vector<std::string> argv;
  std::vector<std::string> extraEnv;
  std::string cwd;
  std::string out = "/dev/null";
  std::string err = "/dev/null";
  std::function<void()> before;  // untimed preparation before each run (a fresh copy)
  // What the last run found, read from its output (the check that all did the same work).
  std::function<std::string()> found;
};

// The folder of one benchmark's runs: each command runs in its "cwd" folder, with its
// standard output and error in files named after its label.
class Runs {
 public:
  explicit Runs(std::string dir) : dir_(std::move(dir)) { fs::create_directories(dir_ + "/cwd"); }
  Command command(const std::string& label, std::vector<std::string> argv, std::vector<std::string> extraEnv = {}) const {
    Command c;
    c.label = label;
    c.argv = std::move(argv);
    c.extraEnv = std::move(extraEnv);
    c.cwd = dir_ + "/cwd";
    c.out = dir_ + "/" + label + ".out";
    c.err = dir_ + "/" + label + ".err";
    return c;
  }

 private:
  std::string dir_;
};

inline std::string quoted(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& a : argv) {
    if (!s.empty()) s += ' ';
    const bool plain = a.find_first_of(" \t\"'\\{}*?$;&|<>()") == std::string::npos && !a.empty();
    s += plain ? a : "'" + a + "'";
  }
  return s;
}

inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Runs the command once; none when it could not start or did not exit with 0.
inline std::optional<Sample> run_once(const Command& c) {
  if (c.before) c.before();
  std::vector<char*> args;
  for (const auto& a : c.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
  for (const auto& e : c.extraEnv) envStore.push_back(e);
  std::vector<char*> env;
  for (auto& e : envStore) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!c.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, c.cwd.c_str());
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return std::nullopt;
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  const auto tv = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return Sample{secs, tv(usage.ru_utime) + tv(usage.ru_stime), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Result {
  const Command* command = nullptr;
  std::vector<Sample> samples;
  bool failed = false;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The files a command left in its working folder; the folder is emptied again.
inline std::vector<std::string> left_behind(const std::string& cwd) {
  std::vector<std::string> out;
  if (cwd.empty() || !fs::exists(cwd)) return out;
  for (const auto& e : fs::directory_iterator(cwd)) out.push_back(e.path().filename().string());
  for (const auto& e : fs::directory_iterator(cwd)) fs::remove_all(e.path());
  return out;
}

// One work: ours first, then the peers. After a warm-up round, `rounds` rounds in which
// every command runs once, the starting command moving on by one each round, so that none
// always runs right after the same neighbour. Prints the table of medians; false when our
// command failed, whose standard error is then printed below the table.
inline bool compare(const std::string& work, const std::vector<Command>& commands, int rounds) {
  std::vector<Result> results(commands.size());
  for (size_t i = 0; i < commands.size(); ++i) results[i].command = &commands[i];
  const std::string loadBefore = load_average();
  for (int round = -1; round < rounds; ++round) {
    for (size_t k = 0; k < commands.size(); ++k) {
      const size_t i = (k + static_cast<size_t>(std::max(round, 0))) % commands.size();
      Result& r = results[i];
      if (r.failed) continue;
      auto s = run_once(commands[i]);
      for (const auto& name : left_behind(commands[i].cwd)) {
        std::printf("  note: %s wrote %s in its working folder (removed)\n", commands[i].label.c_str(), name.c_str());
      }
      if (!s) {
        r.failed = true;
        continue;
      }
      if (round >= 0) r.samples.push_back(*s);
    }
  }
  std::printf("\n%s — %d rounds, interleaved, medians (load average before %s, after %s)\n", work.c_str(), rounds,
              loadBefore.c_str(), load_average().c_str());
  std::printf("  %-9s %9s %7s %9s %10s %12s  %s\n", "", "time", "range", "cpu", "peak mem", "ours / peer",
              "command line");
  const auto time_of = [](const Result& r) {
    std::vector<double> t;
    for (const auto& s : r.samples) t.push_back(s.seconds);
    return t;
  };
  const double ours = results[0].failed ? 0 : median(time_of(results[0]));
  for (const Result& r : results) {
    const std::string line = quoted(r.command->argv);
    if (r.failed) {
      std::printf("  %-9s %9s %7s %9s %10s %12s  %s\n", r.command->label.c_str(), "failed", "", "", "", "", line.c_str());
      continue;
    }
    const auto t = time_of(r);
    std::vector<double> mem, cpu;
    for (const auto& s : r.samples) {
      mem.push_back(s.peakMiB);
      cpu.push_back(s.cpuSeconds);
    }
    const double tm = median(t);
    char range[32];
    std::snprintf(range, sizeof range, "±%.0f%%", tm > 0 ? 50.0 * (*std::max_element(t.begin(), t.end()) -
                                                                  *std::min_element(t.begin(), t.end())) / tm
                                                        : 0.0);
    char ratio[32] = "";
    if (&r != &results[0] && !results[0].failed && tm > 0) std::snprintf(ratio, sizeof ratio, "%.2f", ours / tm);
    std::printf("  %-9s %7.3f s %7s %7.3f s %7.1f MB %12s  %s\n", r.command->label.c_str(), tm, range, median(cpu),
                median(mem), ratio, line.c_str());
  }
  std::string found;
  for (const Result& r : results) {
    if (r.failed || !r.command->found) continue;
    found += (found.empty() ? "" : ", ") + r.command->label + " " + r.command->found();
  }
  if (!found.empty()) std::printf("  found: %s\n", found.c_str());
  std::fflush(stdout);
  if (results[0].failed) {
    std::fprintf(stderr, "\n%s: our command failed: %s\n%s\n", work.c_str(), quoted(commands[0].argv).c_str(),
                 slurp(commands[0].err).c_str());
    return false;
  }
  return true;
}

inline std::string find_cli(const char* self) {
  if (const char* c = std::getenv("VELUNDRA_CLI")) return c;
  const fs::path here = fs::canonical(fs::path(self)).parent_path();
  for (const fs::path& p : {here / "velundra-cli", here.parent_path() / "velundra-cli"}) {
    if (fs::exists(p)) return p.string();
  }
  return "velundra-cli";
}

// With VELUNDRA_CLI_BEFORE naming an earlier build of velundra-cli, a copy of our command
// run by that build, labelled "before", right after ours: before and after in one run.
inline void add_before(std::vector<Command>& commands, const std::string& cli) {
  const char* before = std::getenv("VELUNDRA_CLI_BEFORE");
  if (!before || commands.empty()) return;
  Command c = commands.front();
  for (auto& a : c.argv) {
    if (a == cli) a = before;
  }
  c.label = "before";
  c.out = c.out == "/dev/null" ? c.out : c.out + ".before";
  commands.insert(commands.begin() + 1, std::move(c));
}

inline int rounds_from_env(int fallback) {
  if (const char* r = std::getenv("BENCH_ROUNDS")) return std::max(1, std::atoi(r));
  return fallback;
}

// The number after the first "key": in a command's JSON output; "?" when there is none.
inline std::string first_number(const std::string& out, const std::string& key) {
  const std::string text = slurp(out);
  const std::string needle = "\"" + key + "\":";
  const size_t at = text.find(needle);
  if (at == std::string::npos) return "?";
  return std::to_string(std::strtoull(text.c_str() + at + needle.size(), nullptr, 10));
}

inline void write_file(const std::string& path, const std::string& bytes) {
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

// The n-th small file of a generated tree: 16 to 63 zero bytes, its times set to `times`
// (access and write).
inline void write_generated_file(const std::string& path, size_t n, const struct timespec times[2]) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  const char data[64] = {};
  if (::write(fd, data, 16 + n % 48) < 0) std::perror("write");
  ::futimens(fd, times);
  ::close(fd);
}

}  // namespace bench
