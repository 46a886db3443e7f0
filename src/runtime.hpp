// The asynchronous runtime of the commands: a pool that runs command tasks (C++20
// coroutines) and a second pool for their long, blocking jobs.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "app_error.hpp"

namespace velundra {

class Runtime {
 public:
  Runtime(size_t taskThreads, size_t blockingThreads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::thread_pool& tasks() { return tasks_; }
  asio::thread_pool& blocking() { return blocking_; }

  // Starts a task; nothing waits for it and nothing cancels it.
  void spawn(std::function<asio::awaitable<void>()> task);

  // Waits for every task and job to finish, then stops the threads.
  void shutdown();

 private:
  asio::thread_pool tasks_;
  asio::thread_pool blocking_;
};

// Runs `job` on the blocking pool and awaits it. A job that does not complete (it throws)
// is reported with the command's own failure code and the text of what went wrong.
// Callers pass the job as a named std::function, not as a lambda converted inside the
// co_await expression: GCC 12 destroys such a temporary twice.
template <class T>
asio::awaitable<AppResult<T>> run_blocking(Runtime& rt, const char* failureCode, std::function<AppResult<T>()> job) {
  std::string what;
  // The awaited value must be default-constructible, which a result is not. The job's
  // coroutine is a named local: GCC 12 mishandles the destruction of a capturing lambda
  // that is a temporary inside a co_await expression.
  auto body = [job = std::move(job)]() -> asio::awaitable<std::optional<AppResult<T>>> { co_return job(); };
  try {
    std::optional<AppResult<T>> done = co_await asio::co_spawn(rt.blocking(), std::move(body), asio::use_awaitable);
    co_return std::move(*done);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "background job ended abnormally";
  }
  co_return fail(app_error(failureCode, "background job failed: " + what));
}

}  // namespace velundra
