// The memory this process holds in RAM, from its own counters (/proc/self/statm on Linux,
// the working set on Windows), for tests that bound what a server may allocate.
#pragma once

#include <cstddef>

namespace velundra::testing {

// Bytes resident now; 0 when the system does not say.
size_t resident_bytes();

}  // namespace velundra::testing
