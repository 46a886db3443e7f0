// A child process started with a pipe to its standard input and one from its standard
// output, for tests that drive a helper program line by line.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace velundra::test {

struct PipedChild {
  pid_t pid = -1;
  int in = -1;   // the child's standard input
  int out = -1;  // the child's standard output
};

// Starts `words` (the program, looked up on PATH, and its arguments) with the environment
// `env`; throws when it cannot be started.
inline PipedChild spawn_piped(std::vector<std::string> words, char* const* env) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  PipedChild child;
  const int rc = ::posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), env);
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
