// Runs a shell command line for a test and collects its standard output and exit code.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace velundra::test {

struct CommandOutput {
  int code = -1;  // the exit code; -1 when the command did not exit normally
  std::string out;
};

inline CommandOutput run_command(const std::string& commandLine) {
  CommandOutput r;
  FILE* p = ::popen(commandLine.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf{};
  size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace velundra::test
