// Machine facts: each drive's space and health, the Windows caption, administrator rights.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace velundra {

struct Volume {
  std::string mount;
  uint64_t totalBytes = 0;
  uint64_t freeBytes = 0;
  uint64_t usedBytes = 0;
  double usedPercent = 0;
  std::string health;
};

struct SystemInfo {
  std::string platform = "windows";
  std::string release;
  std::string arch = "x86_64";
  std::string hostname;
  std::string username;
  std::string osCaption;
  uint32_t logicalCpus = 0;
  uint64_t totalMemoryBytes = 0;
};

// "critical", "attention" or "healthy" for the free and total bytes of a volume.
std::string volume_health(uint64_t freeBytes, uint64_t totalBytes);
std::optional<Volume> volume_info(const std::string& root);
std::optional<Volume> volume_of_path(const std::string& drive);
// The system drive first, then every other drive from C to Z whose space can be read.
std::vector<Volume> list_volumes(const std::string& systemDrive);
std::string read_os_caption();
SystemInfo collect_system_info();
bool is_admin();

json volume_json(const Volume& v);
json optional_volume_json(const std::optional<Volume>& v);
json system_info_json(const SystemInfo& s);

}  // namespace velundra
