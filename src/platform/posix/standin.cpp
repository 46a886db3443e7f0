/*
 * Builds the platform of a simulated machine from its folder on the host. A relative path is made
 * absolute against the current folder and loses its trailing slashes. The machine's settings are
 * then loaded, and one Machine object is shared by the services that take it.
 * make_default_platform takes the folder from VELUNDRA_MACHINE, or a default when that is unset or
 * empty, and ends the process with status 2 when the machine cannot be built.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "platform/posix/standin.hpp"

namespace velundra::platform::standin {
namespace {

// Creates each ancestor ending before a '/' and then the full path, mode 0755, accepting ones that
// exist: "/m/drives/C" makes "/m", "/m/drives", then "/m/drives/C". Starting at 1 skips the empty
// prefix before a leading '/'.
bool make_host_dirs(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') continue;
    const std::string part = dir.substr(0, i);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

Result<Platform, std::string> make_standin(const std::string& machineDir) {
  std::string root = machineDir;
  if (root.empty()) return fail(std::string("no machine folder given"));
  if (root[0] != '/') {
    // If the current folder cannot be read, the relative path is kept as given.
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd) {
      root = std::string(cwd) + "/" + root;
      std::free(cwd);
    }
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  struct stat st{};
  if (::stat(root.c_str(), &st) != 0) {
    // A machine that does not exist yet starts with an empty drive C.
    if (!make_host_dirs(root + "/drives/C")) return fail("cannot create the machine folder " + root);
  }
  auto cfg = load_machine_config(root);
  if (!cfg.ok()) return fail(std::move(cfg).error());
  auto machine = std::make_shared<const Machine>(root, std::move(cfg).value());
  Platform p;
  p.env = make_environment(machine);
  p.clock = make_clock(machine->config().monotonicRate);
  p.fs = make_file_system(machine);
  p.registry = make_reg_registry(machine->registry_dir());
  // The shell gets the same environment object the platform holds, so p.env must be made first.
  p.shell = make_shell(machine, p.env);
  p.system = make_system(machine);
  p.protection = make_protection(default_protection_key_file());
  p.child = make_child_process(machine->root());
  return p;
}

}  // namespace velundra::platform::standin

namespace velundra::platform {

Platform make_default_platform() {
  const char* named = std::getenv("VELUNDRA_MACHINE");
  const std::string dir = named && *named ? std::string(named) : standin::default_machine_dir();
  auto p = standin::make_standin(dir);
  if (!p.ok()) {
    // Without a machine there is nothing to stand on; say why and stop.
    std::fprintf(stderr, "velundra: %s\n", p.error().c_str());
    std::exit(2);
  }
  return std::move(p).value();
}

}  // namespace velundra::platform
