// What asio's configuration decides in a unit, for comparing units that include it in a
// different order.
#pragma once

namespace velundra::test {

struct AsioConfig {
  bool alignedAlloc = false;  // ASIO_HAS_STD_ALIGNED_ALLOC: freed with free(), not operator delete
  bool standalone = false;
  bool operator==(const AsioConfig&) const = default;
};

// As a unit sees it that includes standard headers before asio, as most units do.
AsioConfig asio_config_after_standard_headers();
// Runs one coroutine on a pool of its own, with asio's memory handling inlined in that
// unit; gives the coroutine's value.
int run_coroutine_after_standard_headers();

}  // namespace velundra::test
