/*
 * Runs command tasks on one thread pool and blocking jobs on another, and keeps a per-thread
 * pointer to the stopping flag of the runtime whose job that thread runs; JobOfRuntime sets it for
 * the job's lifetime and restores it after.
 */
#include "app/runtime.hpp"

#include <asio/post.hpp>

namespace velundra {

Runtime::Runtime(size_t taskThreads, size_t blockingThreads) : tasks_(taskThreads), blocking_(blockingThreads) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<asio::awaitable<void>()> task) {
  asio::co_spawn(tasks_, std::move(task), asio::detached);
}

void Runtime::shutdown() {
  // Set before the joins so that jobs still running see stop_requested() and end.
  stopping_.store(true);
  tasks_.join();
  blocking_.join();
}

namespace {
thread_local const std::atomic<bool>* jobStopping = nullptr;
}  // namespace

bool stop_requested() { return jobStopping && jobStopping->load(std::memory_order_relaxed); }

const std::atomic<bool>* stop_flag() { return jobStopping; }

namespace detail {
JobOfRuntime::JobOfRuntime(const std::atomic<bool>* stopping) : before_(jobStopping) { jobStopping = stopping; }
JobOfRuntime::~JobOfRuntime() { jobStopping = before_; }
}  // namespace detail

}  // namespace velundra
