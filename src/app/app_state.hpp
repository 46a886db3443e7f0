// The application layer under every area: the shared state, runtime, error values, data-file
// writer, system folders, deletion guard and the host interface the front ends implement.
// It includes no area (their types appear here by name only); every delete passes its guard.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/scan_cache.hpp"
#include "app/system_folders.hpp"

namespace velundra {

class AsyncHttpClient;
struct CleanupRule;        // cleanup/rules.hpp
struct SoftwareInventory;  // software/inventory.hpp
struct ShownLeftovers;     // software/leftovers.hpp
class ProgramMap;          // software/owners.hpp

// The slot of the last inventory in the application state, the map of whose folders are
// whose made from it (and the inventory it was made from), and the leftover folders each
// program's last search showed, which its delete may take.
struct SoftwareCache {
  std::mutex mu;
  std::shared_ptr<const SoftwareInventory> inventory;
  int64_t takenAtMs = 0;
  std::shared_ptr<const ProgramMap> programMap;
  std::shared_ptr<const SoftwareInventory> mapInventory;
  std::map<std::string, std::shared_ptr<const ShownLeftovers>> shownLeftovers;
};

// Created once by setup_app, never replaced, shared by reference count with every command.
// The fields above the locked caches are fixed at start-up and read without a lock.
struct AppState {
  SystemFolders systemFolders;
  std::string dataDir;
  std::string settingsPath;
  std::string appVersion;
  // The cleanup rule table, built once by setup_app; complete wherever it is read.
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

  // Set once when the front end goes away: a batch of deletes stops before its next file.
  std::atomic<bool> closing{false};
};

inline constexpr const char* kAppVersion = VELUNDRA_VERSION;

}  // namespace velundra
