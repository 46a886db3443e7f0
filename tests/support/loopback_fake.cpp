/*
 * Starts a Python fake from tests/fakes as a child process, talking to it through pipes on its
 * stdin and stdout. The constructor blocks until the fake's first line reports, as JSON, a port
 * for each address it listens on. After that, each command is one JSON line out and one JSON line
 * back. The destructor asks the fake to quit and waits for it to exit.
 */
#include "support/loopback_fake.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "text.hpp"

extern char** environ;

namespace velundra::test {
namespace {

// Stops at a newline, which is dropped, or at end of input. A child that exits early therefore
// gives an empty or partial line, which strict parsing rejects.
std::string read_line(FILE* f) {
  std::string line;
  int c = 0;
  while ((c = std::fgetc(f)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  return line;
}

}  // namespace

LoopbackFake::LoopbackFake(const std::string& script) {
  int toChild[2];
  int fromChild[2];
  if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  // The child must not keep the parent's ends of the pipes open. If it held the write end of its
  // own stdin, it would never see end of input.
  posix_spawn_file_actions_addclose(&actions, toChild[1]);
  posix_spawn_file_actions_addclose(&actions, fromChild[0]);
  const std::string path = std::string(VELUNDRA_SOURCE_DIR) + "/tests/fakes/" + script;
  // Debian's interpreter when it is there: a version manager's shim on PATH may take
  // a second or more to start.
  const char* python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  char* argv[] = {const_cast<char*>(python), const_cast<char*>(path.c_str()), nullptr};
  // With the bare name "python3", the PATH search picks whatever is first on PATH.
  const int rc = ::posix_spawnp(&pid_, python, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  if (rc != 0) {
    ::close(toChild[1]);
    ::close(fromChild[0]);
    throw std::runtime_error("cannot start python3");
  }
  in_ = ::fdopen(toChild[1], "w");
  out_ = ::fdopen(fromChild[0], "r");
  // Blocks until the fake writes its first line.
  auto first = parse_json_strict(read_line(out_));
  if (!first.ok() || !first->contains("ports")) throw std::runtime_error("the fake did not report its ports");
  ports_ = (*first)["ports"];
}

// Only the quit line and the closing of its stdin tell the fake to end, so waitpid blocks for as
// long as the fake keeps running.
LoopbackFake::~LoopbackFake() {
  if (in_) {
    std::fputs("{\"op\":\"quit\"}\n", in_);
    std::fclose(in_);
  }
  if (out_) std::fclose(out_);
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

int LoopbackFake::port(const std::string& address) const { return ports_.at(address).get<int>(); }

std::string LoopbackFake::base(const std::string& address) const {
  return "http://" + address + ":" + std::to_string(port(address));
}

json LoopbackFake::command(const json& cmd) {
  // Holds the lock across both the write and the read, so that two threads cannot receive each
  // other's answers.
  std::lock_guard lock(mu_);
  const std::string line = to_compact(cmd) + "\n";
  std::fputs(line.c_str(), in_);
  std::fflush(in_);
  auto answer = parse_json_strict(read_line(out_));
  if (!answer.ok()) throw std::runtime_error("the fake gave no answer to " + line);
  return *answer;
}

int LoopbackFake::wait_arrived(int count, int timeoutMs) {
  return command({{"op", "wait"}, {"count", count}, {"timeoutMs", timeoutMs}})["arrived"].get<int>();
}

// Headers are a list of [name, value] pairs. Names are compared ignoring ASCII case, the first
// match wins, and a missing header gives nullopt.
std::optional<std::string> request_header(const json& request, const std::string& name) {
  for (const auto& h : request["headers"]) {
    if (ascii_lower(h[0].get<std::string>()) == ascii_lower(name)) return h[1].get<std::string>();
  }
  return std::nullopt;
}

}  // namespace velundra::test
