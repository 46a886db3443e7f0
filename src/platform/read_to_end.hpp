// The read loop that every implementation of the file system shares.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.hpp"

namespace velundra::platform {

// What is left of an open file, read to its end; ERROR_FILE_TOO_LARGE as soon as it passes
// `limit` bytes (a file that grew since it was measured is as long as it now reads).
OsResult<std::string> read_to_end(FileReader& reader, uint64_t limit);

}  // namespace velundra::platform
