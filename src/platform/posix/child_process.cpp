// Child processes: found on PATH, started without a shell, stdin from the null device,
// both output streams drained together so that neither pipe can fill and stall the child.
// Each child leads a process group of its own, so that ending it on a timeout also ends
// whatever it started, and it ends with this program: the host sends it SIGKILL when the
// thread that started it ends, and that thread waits in run() until the child has ended, so
// only this program's own end (a close, a crash, a kill) can leave it behind. Children run
// on the same simulated machine: VELUNDRA_MACHINE names it in their environment.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/text.hpp"
#include "platform/posix/host_error.hpp"
#include "platform/posix/nofollow.hpp"
#include "platform/posix/standin.hpp"

extern char** environ;

namespace velundra::platform::standin {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kStopPollMs = 50;

// Milliseconds left until the deadline for poll(): -1 without one, never below 0.
int poll_wait(bool limited, SteadyClock::time_point deadline) {
  if (!limited) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left, 1000));
}

// The files that running `program` tries, in order, as execvp searches: the name itself
// when it holds a "/", else the name in each folder of PATH (an empty entry is the current
// folder; without PATH, the system's default folders).
std::vector<std::string> program_candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  const std::string folders = path ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t colon = folders.find(':', start);
    const std::string folder = folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    out.push_back(folder.empty() ? program : folder + "/" + program);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

// Puts `fd` in the place of standard descriptor `target` in the new child, open across exec.
bool place_descriptor(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

// The new child, between fork and exec: nothing here allocates or takes a lock, as another
// thread may have held one at the fork. The death signal is asked for first and the parent
// looked at after: had this program ended before the request, the child now belongs to
// another process and ends at once instead of running on unwatched. A failure is written
// to `report` (its errno) before the child exits.
[[noreturn]] void start_child(pid_t parent, int report, int in, int out, int err,
                              const std::vector<char*>& candidates, char* const* argv, char* const* envp) {
  int error = 0;
  ::setpgid(0, 0);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
    error = ECHILD;
  } else if (!place_descriptor(in, 0) || !place_descriptor(out, 1) || !place_descriptor(err, 2)) {
    error = errno;
  } else {
    bool denied = false;
    for (char* file : candidates) {
      ::execve(file, argv, envp);
      if (errno == EACCES) denied = true;
      if (errno != ENOENT && errno != ENOTDIR && errno != EACCES) break;
    }
    error = denied && (errno == ENOENT || errno == ENOTDIR) ? EACCES : errno;
  }
  [[maybe_unused]] const ssize_t told = ::write(report, &error, sizeof error);
  ::_exit(127);
}

class PosixChildProcess : public ChildProcess {
 public:
  explicit PosixChildProcess(std::string machineRoot) : machineRoot_(std::move(machineRoot)) {}

  using ChildProcess::run;
  OsResult<ChildResult> run(const std::string& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& givenEnv,
                            std::optional<std::chrono::milliseconds> timeout,
                            const std::atomic<bool>* stop) override {
    const auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
    if (stopped()) return fail(os_error(winerr::kOperationAborted));
    std::map<std::string, std::string> extraEnv = givenEnv;
    if (!machineRoot_.empty()) extraEnv.emplace("VELUNDRA_MACHINE", machineRoot_);
    const bool limited = timeout.has_value();
    const SteadyClock::time_point deadline = SteadyClock::now() + timeout.value_or(std::chrono::milliseconds(0));
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return fail(from_errno(errno));
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
      const int e = errno;
      ::close(outPipe[0]);
      ::close(outPipe[1]);
      return fail(from_errno(e));
    }
    Fd outRead(outPipe[0]), outWrite(outPipe[1]), errRead(errPipe[0]), errWrite(errPipe[1]);

    // The environment: the inherited one with the extra entries in place of any of the
    // same name.
    std::vector<std::string> envStrings;
    for (char** e = environ; e && *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (extraEnv.count(name) == 0) envStrings.push_back(entry);
    }
    for (const auto& [k, v] : extraEnv) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStrings;
    argStrings.push_back(program);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    std::vector<std::string> candidateStrings = program_candidates(program);
    std::vector<char*> candidates;
    for (auto& c : candidateStrings) candidates.push_back(c.data());
    Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!devNull.valid()) return fail(from_errno(errno));
    int reportPipe[2];
    if (::pipe2(reportPipe, O_CLOEXEC) != 0) return fail(from_errno(errno));
    Fd reportRead(reportPipe[0]), reportWrite(reportPipe[1]);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return fail(from_errno(errno));
    if (pid == 0) {
      start_child(parent, reportWrite.get(), devNull.get(), outWrite.get(), errWrite.get(), candidates, argv.data(),
                  envp.data());
    }
    // Either side may make the group first; kill(-pid) below must find it.
    ::setpgid(pid, pid);
    reportWrite.reset();
    devNull.reset();
    // The report pipe closes at the exec; an errno comes through it when the child could
    // not be started.
    int startError = 0;
    ssize_t told = 0;
    do {
      told = ::read(reportRead.get(), &startError, sizeof startError);
    } while (told < 0 && errno == EINTR);
    if (told == static_cast<ssize_t>(sizeof startError)) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return fail(from_errno(startError));
    }
    outWrite.reset();
    errWrite.reset();

    ChildResult result;
    pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char buf[65536];
    bool timedOut = false;
    bool aborted = false;
    while (open > 0) {
      int wait = poll_wait(limited, deadline);
      if (limited && wait == 0) {
        timedOut = true;
        ::kill(-pid, SIGKILL);
        break;
      }
      if (stopped()) {
        aborted = true;
        ::kill(-pid, SIGKILL);
        break;
      }
      // The stop request is looked at every 50 ms.
      if (stop) wait = wait < 0 ? kStopPollMs : std::min(wait, kStopPollMs);
      const int ready = ::poll(fds, 2, wait);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int k = 0; k < 2; ++k) {
        if (fds[k].fd < 0 || fds[k].revents == 0) continue;
        const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[k]->append(buf, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          fds[k].fd = -1;
          --open;
        }
      }
    }
    int status = 0;
    for (;;) {
      const bool ending = timedOut || aborted;
      const pid_t got = ::waitpid(pid, &status, ending || (!limited && !stop) ? 0 : WNOHANG);
      if (got == pid) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        return fail(from_errno(errno));
      }
      if (ending) continue;
      if (limited && SteadyClock::now() >= deadline) {
        timedOut = true;
        ::kill(-pid, SIGKILL);
        continue;
      }
      if (stopped()) {
        aborted = true;
        ::kill(-pid, SIGKILL);
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (timedOut) return fail(os_error(winerr::kWaitTimeout));
    if (aborted) return fail(os_error(winerr::kOperationAborted));
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return result;
  }

 private:
  std::string machineRoot_;
};

}  // namespace

std::shared_ptr<ChildProcess> make_child_process(std::string machineRoot) {
  return std::make_shared<PosixChildProcess>(std::move(machineRoot));
}

}  // namespace velundra::platform::standin
