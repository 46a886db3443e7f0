// The asynchronous runtime of the commands: a pool that runs command tasks (C++20
// coroutines) and a second pool for their long, blocking jobs.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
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
// is reported with the command's own failure code and the text of what went wrong. The
// result comes back to the awaiting task on the task's own executor. (No coroutine lambda
// runs on the pool: its captures would not outlive the call that made it, and a Result
// cannot be default-constructed as co_spawn's result storage needs.)
template <class T>
asio::awaitable<AppResult<T>> run_blocking(Runtime& rt, const char* failureCode, std::function<AppResult<T>()> job) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(AppResult<T>)>(
      [&rt, failureCode](auto handler, std::function<AppResult<T>()> work) {
        asio::post(rt.blocking(), [handler = std::move(handler), work = std::move(work), failureCode]() mutable {
          std::optional<AppResult<T>> result;
          try {
            result.emplace(work());
          } catch (const std::exception& e) {
            result.emplace(fail(app_error(failureCode, std::string("background job failed: ") + e.what())));
          } catch (...) {
            result.emplace(fail(app_error(failureCode, "background job failed: background job ended abnormally")));
          }
          auto home = asio::get_associated_executor(handler);
          asio::post(home, [handler = std::move(handler), result = std::move(*result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      asio::use_awaitable, std::move(job));
}

}  // namespace velundra
