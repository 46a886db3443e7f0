// The simulated machine: a folder that stands for a Windows PC on a POSIX host.
//
//   <machine>/machine.json     environment, admin flag, running processes, drive map, ...
//   <machine>/drives/C/...     the system drive
//   <machine>/registry/*.reg   the registry hive, loaded in name order
//   <machine>/trash/           freedesktop Trash standing for the recycle bin
//   <machine>/shell-log.jsonl  what the program asked the shell to open or run
//   <machine>/admin/           the program's folder under %ProgramData% that only
//                              administrators may write (%ProgramData%\com.velundra.cleaner)
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace velundra::platform::standin {

struct DriveConfig {
  std::string hostPath;                 // absolute host folder of the drive
  std::optional<DiskSpace> space;       // fixed figures in place of the host's
};

struct MachineConfig {
  std::map<std::string, std::string> environment;  // names as written; looked up ignoring case
  std::map<char, DriveConfig> drives;              // upper-case letter -> drive
  bool isAdmin = false;
  // "processes": plain names ("explorer.exe") or {"name", "path"} objects; an object
  // without a name takes the file name of its path.
  std::vector<RunningProcess> processes;
  bool shellAccepts = true;
  std::optional<std::string> executablePath = std::string("C:\\Program Files\\Velundra\\Velundra.exe");
  std::optional<std::string> currentDirectory;
  std::optional<uint64_t> totalMemoryBytes;
  // Windows paths of files that the host keeps sparse but that count as wholly allocated
  // (their length in whole clusters): a demo machine holds gigabytes of files that way.
  std::vector<std::string> allocatedFiles;
  // "creationTimes": the creation time (Unix ms) of files and folders by Windows path. The
  // host keeps no birth time it lets be set, so a file made now with an old write time (one
  // unpacked from an archive) is told this way; elsewhere the older of the host's change
  // and write time stands for it.
  std::map<std::string, int64_t> creationTimes;
  // How fast the machine's monotonic clock, the one every time budget and deadline reads,
  // runs against the host's: 0.01 gives each budget a hundred times its length, for a test
  // that checks what a scan finds on a loaded machine. In (0, 1]; the wall clock keeps time.
  double monotonicRate = 1.0;
  // "owners": the accounts that own files and folders other than the machine's user
  // (USERNAME), by Windows path: what lies at or below a listed path is that account's,
  // the deepest listing deciding. Everything else is the user's own. Whether every
  // account may write a folder is the host folder's write bit for others.
  std::map<std::string, std::string> owners;
};

// Reads machine.json of a machine folder; a missing file gives the defaults (drive C at
// drives/C). A file that cannot be parsed is an error, so a typo never goes unnoticed.
Result<MachineConfig, std::string> load_machine_config(const std::string& machineDir);

class Machine {
 public:
  Machine(std::string root, MachineConfig config);

  const std::string& root() const { return root_; }
  const MachineConfig& config() const { return config_; }

  // The host path of a Windows path, resolved lexically first; each component is matched
  // without regard to case when the exact name does not exist (the Windows file system
  // ignores case). None for paths the machine cannot map (UNC, unknown drive, relative).
  std::optional<std::string> host_path(const std::string& windowsPath) const;
  // The host path with every name as written, without looking at the host.
  std::optional<std::string> exact_host_path(const std::string& windowsPath) const;
  // exact_host_path of a plain drive path, in one pass; none for any other.
  std::optional<std::string> plain_host_path(const std::string& windowsPath) const;
  // The host folder of a drive letter and the remaining name components of a path.
  struct Split {
    std::string driveHost;
    std::vector<std::string> parts;
  };
  std::optional<Split> split(const std::string& windowsPath) const;
  // The Windows path of a host path inside one of the drives; none otherwise.
  std::optional<std::string> windows_path(const std::string& hostPath) const;

  std::string registry_dir() const { return root_ + "/registry"; }
  // The machine's ProgramData folder (its known folder; the environment does not move it).
  static constexpr const char* kProgramData = "C:\\ProgramData";
  // The folder that stands for the program's folder under %ProgramData% that only
  // administrators may write (kProgramData, then "com.velundra.cleaner"): its Windows path,
  // and every path inside it, maps here for every call, never onto drive C, whatever is
  // there. What lies here counts as administrators' own while it is no link, belongs to
  // the host user that runs the machine and no one else may write it (no group or other
  // write bit), as judged through the very descriptor it is read through; an unelevated
  // copy (isAdmin false) may change nothing here.
  std::string admin_dir() const { return root_ + "/admin"; }
  // Whether a host path is the admin folder or lies inside it.
  bool in_admin_dir(const std::string& hostPath) const;
  std::string trash_dir() const { return root_ + "/trash"; }
  std::string shell_log() const { return root_ + "/shell-log.jsonl"; }

 private:
  std::string root_;
  MachineConfig config_;
  std::string adminKey_;   // the path key of the Windows folder that admin_dir() stands for
  size_t adminDepth_ = 0;  // its number of names below the drive root
};

// Called, in tests, by FileSystem::read_admin_only_file once the folder and the file are
// opened and judged through their descriptors, right before the bytes are read; the
// argument is the Windows path being read.
void set_admin_read_hook(std::function<void(const std::string&)> hook);

// The host folder of the per-user machine used when VELUNDRA_MACHINE is not set.
std::string default_machine_dir();
// Where the data-protection key of this host user lives (outside any machine image).
std::string default_protection_key_file();

std::shared_ptr<Environment> make_environment(std::shared_ptr<const Machine> machine);
std::shared_ptr<Clock> make_clock(double monotonicRate = 1.0);
std::shared_ptr<FileSystem> make_file_system(std::shared_ptr<const Machine> machine);
// Registry read from the .reg files of a folder, reloaded when they change.
std::shared_ptr<Registry> make_reg_registry(std::string registryDir);
std::shared_ptr<Shell> make_shell(std::shared_ptr<const Machine> machine, std::shared_ptr<Environment> env);
std::shared_ptr<System> make_system(std::shared_ptr<const Machine> machine);
// AES-256-GCM with a random key kept in a 0600 file, created on first use.
std::shared_ptr<DataProtection> make_protection(std::string keyFile);
// Children see the machine folder as VELUNDRA_MACHINE (none when the root is empty).
std::shared_ptr<ChildProcess> make_child_process(std::string machineRoot);

// The whole stand-in over one machine folder (created with an empty drive C if missing).
Result<Platform, std::string> make_standin(const std::string& machineDir);

}  // namespace velundra::platform::standin
