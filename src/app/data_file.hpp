// The one way a JSON data file of the data folder is written: pretty JSON into a
// temporary file of the same folder, flushed to disk, then renamed over the target, so a
// reader (or a crash) sees the old file or the new one, never a half-written one.
#pragma once

#include <string>

#include "base/json.hpp"
#include "platform/platform.hpp"

namespace velundra {

// The temporary name: the target's name with its extension replaced by "<pid>.tmp"
// (settings.json -> settings.4242.tmp).
std::string data_file_temp_path(const std::string& target, uint32_t pid);

platform::OsResult<void> write_data_file_bytes(const std::string& target, const std::string& bytes);
platform::OsResult<void> write_json_data_file(const std::string& target, const json& content);

}  // namespace velundra
