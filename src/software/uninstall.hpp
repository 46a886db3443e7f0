// Starting the uninstaller that a program registered with Windows: through the Windows
// Installer for an MSI product, else the registered command split into program and
// parameters. Nothing is deleted here and the uninstaller is not waited for.
#pragma once

#include <string>

#include "app/app_error.hpp"
#include "app/system_folders.hpp"
#include "software/inventory.hpp"

namespace velundra {

struct UninstallLaunch {
  std::string program;
  std::string parameters;  // empty: none are passed
  std::string kind;        // "msi" or "uninstaller"
  bool elevated = false;   // "runas" rather than "open"
};

// Works out the launch of an entry's registered uninstall command (running state and the
// lookup are the caller's).
AppResult<UninstallLaunch> plan_uninstall(const SoftwareEntry& entry, const SystemFolders& folders);

// The whole launch of one entry: the checks, the plan and the shell request.
AppResult<json> launch_uninstaller(const SoftwareEntry& entry, const SystemFolders& folders);

}  // namespace velundra
