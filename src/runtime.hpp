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
// Pass the job as a named std::function: GCC 12 destroys a temporary closure of a
// co_await expression twice.
template <class T>
asio::awaitable<AppResult<T>> run_blocking(Runtime& rt, const char* failureCode, std::function<AppResult<T>()> job) {
  std::exception_ptr thrown;
  std::string what;
  try {
    // Wrapped, since the completion of co_spawn needs a value it can default-construct;
    // named, since GCC 12 destroys a temporary closure of a co_await expression twice.
    auto onPool = [job = std::move(job)]() -> asio::awaitable<std::optional<AppResult<T>>> { co_return job(); };
    auto done = co_await asio::co_spawn(rt.blocking(), std::move(onPool), asio::use_awaitable);
    co_return std::move(*done);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "background job ended abnormally";
  }
  co_return fail(app_error(failureCode, "background job failed: " + what));
}

}  // namespace velundra
