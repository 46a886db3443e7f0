// asio as a unit sees it that includes standard headers before asio, as most of the
// program's units do. Built with optimisation (tests/CMakeLists.txt), so that asio's
// allocation code is inlined here.
#include <cstddef>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include "support/asio_config.hpp"

namespace velundra::test {
namespace {

asio::awaitable<int> seven() { co_return 7; }

}  // namespace

AsioConfig asio_config_after_standard_headers() {
  AsioConfig c;
#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
  c.alignedAlloc = true;
#endif
#if defined(ASIO_STANDALONE)
  c.standalone = true;
#endif
  return c;
}

int run_coroutine_after_standard_headers() {
  asio::thread_pool pool(1);
  auto done = asio::co_spawn(pool, seven(), asio::use_future);
  const int v = done.get();
  pool.join();
  return v;
}

}  // namespace velundra::test
