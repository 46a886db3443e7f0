/*
 * Runs pieces of work on threads started on demand, up to a fixed count. run waits until queued
 * plus busy pieces fit the count, then queues the piece, starting a thread when they outnumber the
 * threads. The first exception a piece throws is kept and rethrown by the next run,
 * await_free_thread or wait.
 */
#include "app/job_pool.hpp"

#include <algorithm>

#include "app/runtime.hpp"
#include "platform/platform.hpp"

namespace velundra {

// One to sixteen threads: a reported count of 0 gives 1, and 32 gives 16.
size_t reader_thread_count() { return std::clamp<size_t>(platform::system().processor_count(), 1, 16); }

JobPool::JobPool(size_t threads) : count_(std::max<size_t>(threads, 1)) {}

JobPool::~JobPool() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
    pending_.clear();
  }
  work_.notify_all();
  for (auto& t : threads_) t.join();
}

void JobPool::rethrow_when_idle(std::unique_lock<std::mutex>& lock) {
  if (!failure_) return;
  // Queued pieces are dropped so that none starts after the failure; busy ones are let finish
  // before the throw.
  pending_.clear();
  done_.wait(lock, [&] { return busy_ == 0; });
  std::rethrow_exception(failure_);
}

void JobPool::await_free_thread() {
  std::unique_lock lock(mu_);
  done_.wait(lock, [&] { return failure_ || pending_.size() + busy_ < count_; });
  rethrow_when_idle(lock);
}

void JobPool::run(std::function<void(size_t)> work) {
  std::unique_lock lock(mu_);
  done_.wait(lock, [&] { return failure_ || pending_.size() + busy_ < count_; });
  rethrow_when_idle(lock);
  // The piece answers stop_requested() as the job that handed it in does.
  pending_.push_back([stopping = stop_flag(), work = std::move(work)](size_t thread) {
    detail::JobOfRuntime running(stopping);
    work(thread);
  });
  // A thread starts when the work would otherwise wait, up to the bound; one that cannot be
  // started fails the job here (the pool's end stops the others).
  const bool start = pending_.size() + busy_ > threads_.size();
  lock.unlock();
  if (start) {
    const size_t index = threads_.size();
    threads_.emplace_back([this, index] { thread_main(index); });
  }
  work_.notify_one();
}

void JobPool::wait() {
  std::unique_lock lock(mu_);
  done_.wait(lock, [&] { return failure_ || (pending_.empty() && busy_ == 0); });
  rethrow_when_idle(lock);
}

void JobPool::thread_main(size_t index) {
  std::unique_lock lock(mu_);
  for (;;) {
    work_.wait(lock, [&] { return quit_ || !pending_.empty(); });
    if (quit_) return;
    std::function<void(size_t)> work = std::move(pending_.front());
    pending_.pop_front();
    ++busy_;
    lock.unlock();
    std::exception_ptr failed;
    try {
      work(index);
    } catch (...) {
      failed = std::current_exception();
    }
    // The piece and what it captured are let go before busy_ drops, so wait does not return while
    // they still live.
    work = nullptr;
    lock.lock();
    --busy_;
    if (failed && !failure_) failure_ = failed;
    done_.notify_all();
  }
}

}  // namespace velundra
