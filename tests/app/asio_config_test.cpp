// Every unit sees the same asio configuration, whatever it includes first. This unit
// includes asio before any standard header on purpose (keep it the first include), and is
// built with optimisation (tests/CMakeLists.txt) so that asio's allocation code is inlined.
#include <asio/detail/config.hpp>

#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
#define VELUNDRA_ASIO_FIRST_ALIGNED true
#else
#define VELUNDRA_ASIO_FIRST_ALIGNED false
#endif
#if defined(ASIO_STANDALONE)
#define VELUNDRA_ASIO_FIRST_STANDALONE true
#else
#define VELUNDRA_ASIO_FIRST_STANDALONE false
#endif

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "support/asio_config.hpp"

namespace velundra {
namespace {

asio::awaitable<int> forty_two() { co_return 42; }

TEST(AsioConfiguration, IsTheSameWhateverAUnitIncludesFirst) {
  const test::AsioConfig asioFirst{VELUNDRA_ASIO_FIRST_ALIGNED, VELUNDRA_ASIO_FIRST_STANDALONE};
  const test::AsioConfig standardFirst = test::asio_config_after_standard_headers();
  EXPECT_EQ(asioFirst.alignedAlloc, standardFirst.alignedAlloc)
      << "asio would release memory from operator new with free(), or the reverse";
  EXPECT_TRUE(asioFirst.standalone);
  EXPECT_EQ(asioFirst, standardFirst);
}

TEST(AsioConfiguration, MemoryOfOneUnitIsReleasedRightlyByAnother) {
  // Coroutine frames and handlers go through asio's per-thread recycling, so memory that
  // one unit's inlined code allocates may be released by the other's. The sanitizer
  // (alloc_dealloc_mismatch) ends the test if the two disagree.
  asio::thread_pool pool(1);
  auto done = asio::co_spawn(pool, forty_two(), asio::use_future);
  EXPECT_EQ(done.get(), 42);
  pool.join();
  EXPECT_EQ(test::run_coroutine_after_standard_headers(), 7);
}

}  // namespace
}  // namespace velundra
