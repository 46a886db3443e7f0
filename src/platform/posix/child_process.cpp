// Child processes: found on PATH, started without a shell, stdin from the null device,
// both output streams drained together so that neither pipe can fill and stall the child.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/host_error.hpp"
#include "platform/posix/nofollow.hpp"
#include "platform/posix/standin.hpp"
#include "text.hpp"

extern char** environ;

namespace velundra::platform::standin {
namespace {

class PosixChildProcess : public ChildProcess {
 public:
  OsResult<ChildResult> run(const std::string& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& extraEnv) override {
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

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(from_errno(rc));
    outWrite.reset();
    errWrite.reset();

    ChildResult result;
    pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char buf[65536];
    while (open > 0) {
      if (::poll(fds, 2, -1) < 0) {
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
      if (::waitpid(pid, &status, 0) >= 0) break;
      if (errno != EINTR) return fail(from_errno(errno));
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return result;
  }
};

}  // namespace

std::shared_ptr<ChildProcess> make_child_process() { return std::make_shared<PosixChildProcess>(); }

}  // namespace velundra::platform::standin
