// The one shared application state and the setup routine that builds it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apps.hpp"
#include "cleanup_rules.hpp"
#include "scan_cache.hpp"
#include "system_folders.hpp"

namespace velundra {

class ShellHost;
class AsyncHttpClient;

// Created once by setup_app, never replaced, shared by reference count with every command.
// The fields above the locked caches are fixed at start-up and read without a lock.
struct AppState {
  SystemFolders systemFolders;
  std::string dataDir;
  std::string settingsPath;
  std::string appVersion;
  std::vector<CleanupRule> cleanupRules;
  // The one asynchronous HTTP client (the AI endpoint), user agent "Velundra/<version>".
  std::shared_ptr<AsyncHttpClient> httpClient;

  // The last id handed out to a folder-size scan.
  std::atomic<uint64_t> diskUsageScanCounter{0};
  // The cancel flag of the most recently started folder-size scan, while it runs.
  struct DiskUsageJob {
    std::mutex mu;
    std::shared_ptr<std::atomic<bool>> cancel;
  } diskUsageJob;
  // The latest large-file and duplicate scan results under their scan ids.
  ScanResultCache scanCache;

  // The last software inventory and when its build began, reused for 60 seconds.
  SoftwareCache softwareCache;
};

inline constexpr const char* kAppVersion = VELUNDRA_VERSION;

// Builds the state from the environment and registers it with the shell. The data
// folder is the application data folder joined with "velundra" (the current directory's
// "velundra" when the shell cannot name one); it is created, and a failure is ignored.
void setup_app(ShellHost& shell);

// The state as setup_app builds it, without registering it (for tests and tools).
std::shared_ptr<AppState> build_app_state(ShellHost& shell);

}  // namespace velundra
