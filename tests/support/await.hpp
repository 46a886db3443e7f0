// Runs an awaitable to its end from a test thread.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include <future>
#include <optional>

namespace velundra::test {

// Starts the awaitable on the pool; the future gives its value.
template <class T>
std::future<std::optional<T>> start_on(asio::thread_pool& pool, asio::awaitable<T> work) {
  return asio::co_spawn(
      pool, [w = std::move(work)]() mutable -> asio::awaitable<std::optional<T>> { co_return co_await std::move(w); },
      asio::use_future);
}

template <class T>
T run_awaitable(asio::awaitable<T> work) {
  asio::thread_pool pool(1);
  return *start_on(pool, std::move(work)).get();
}

}  // namespace velundra::test
