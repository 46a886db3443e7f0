// The asynchronous runtime of the commands: a pool that runs command tasks (C++20
// coroutines) and a second pool for their long, blocking jobs.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "app/app_error.hpp"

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

  // Asks every running job to stop (stop_requested() answers true in them from now on),
  // waits for every task and job to finish, then stops the threads.
  void shutdown();

  const std::atomic<bool>& stopping() const { return stopping_; }

 private:
  asio::thread_pool tasks_;
  asio::thread_pool blocking_;
  std::atomic<bool> stopping_{false};
};

// Whether the runtime that runs the calling job is shutting down. The long jobs (the walks
// of the scans and the measures) ask it where they ask their own budget or cancel flag,
// and stop at once: closing the window ends the program, whatever scan was under way.
// False on a thread that runs no job of a runtime.
bool stop_requested();

// The flag behind stop_requested() on the calling thread, for what waits outside the
// job's own thread (its reading threads, a child process it runs); none on a thread that
// runs no job.
const std::atomic<bool>* stop_flag();

namespace detail {
// The body that runs on the blocking pool. A plain coroutine function, not a lambda, so
// that the job lives in the coroutine's own frame for as long as it runs. Its value is
// an optional because a spawned coroutine's value must be default-constructible.
// The runtime whose job the calling thread runs, while it runs it.
class JobOfRuntime {
 public:
  explicit JobOfRuntime(const std::atomic<bool>* stopping);
  ~JobOfRuntime();
  JobOfRuntime(const JobOfRuntime&) = delete;
  JobOfRuntime& operator=(const JobOfRuntime&) = delete;

 private:
  const std::atomic<bool>* before_;
};

template <class T>
asio::awaitable<std::optional<AppResult<T>>> blocking_body(std::function<AppResult<T>()> job,
                                                           const std::atomic<bool>* stopping) {
  JobOfRuntime running(stopping);
  co_return job();
}
}  // namespace detail

// Runs `job` on the blocking pool and awaits it. A job that does not complete (it throws)
// is reported with the command's own failure code, a message in words and, as its detail,
// the text of what went wrong. The
// result comes back to the awaiting task on the task's own executor.
// Callers pass the job as a named std::function, not as a lambda converted inside the
// co_await expression: GCC 12 destroys such a temporary twice.
template <class T>
asio::awaitable<AppResult<T>> run_blocking(Runtime& rt, const char* failureCode, std::function<AppResult<T>()> job) {
  std::string what;
  try {
    std::optional<AppResult<T>> done =
        co_await asio::co_spawn(rt.blocking(), detail::blocking_body<T>(std::move(job), &rt.stopping()), asio::use_awaitable);
    if (done) co_return std::move(*done);
    what = "background job ended without a result";
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "background job ended abnormally";
  }
  co_return fail(app_error_detailed(failureCode, "操作没有完成：程序在后台处理时出错了，请再试一次。",
                                    "background job failed: " + what));
}

}  // namespace velundra
