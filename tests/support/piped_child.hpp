// A child process started with a pipe to its standard input and one from its standard
// output, for tests that drive a helper program line by line.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace velundra::test {

struct PipedChild {
  pid_t pid = -1;
  int in = -1;   // the child's standard input
  int out = -1;  // the child's standard output

  // One line of its output, without the line feed ("" at the end of the output).
  std::string read_line() const {
    std::string line;
    char c = 0;
    while (::read(out, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Closes its standard input.
  void close_input() {
    if (in >= 0) ::close(in);
    in = -1;
  }
  // Waits for it to end and closes the pipes: its exit code, or minus the signal that
  // ended it.
  int wait() {
    close_input();
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out >= 0) ::close(out);
    out = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
};

// The environment of this process with the given variables ("NAME=value") set anew.
inline std::vector<std::string> environment_with(const std::vector<std::string>& vars) {
  std::vector<std::string> env = vars;
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    bool replaced = false;
    for (const auto& v : vars) replaced = replaced || var.starts_with(v.substr(0, v.find('=') + 1));
    if (!replaced) env.push_back(var);
  }
  return env;
}

// Starts `words` (the program, looked up on PATH, and its arguments) with the environment
// `env`; throws when it cannot be started.
inline PipedChild spawn_piped(std::vector<std::string> words, std::vector<std::string> env) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  auto pointers = [](std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (auto& t : texts) p.push_back(t.data());
    p.push_back(nullptr);
    return p;
  };
  const auto argv = pointers(words);
  const auto envp = pointers(env);
  PipedChild child;
  const int rc = ::posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  child.in = in[1];
  child.out = out[0];
  if (rc != 0) {
    ::close(child.in);
    ::close(child.out);
    throw std::runtime_error(words[0] + " could not be started");
  }
  return child;
}

}  // namespace velundra::test
