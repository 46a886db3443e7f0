// Bounded sets of threads for the parts of one long job that can run side by side. The job
// stays the one blocking job of its command: it hands in one piece of work at a time and
// waits for all of them before it goes on, a failure of any piece is thrown to the job, and
// the threads end with the pool, so nothing keeps running after the job has returned.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velundra {

// Threads for work that reads files or lists folders: one per processor, at most 16.
size_t reader_thread_count();

class JobPool {
 public:
  // At most `threads` threads (at least 1), started as the work needs them.
  explicit JobPool(size_t threads);
  ~JobPool();
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  size_t size() const { return count_; }

  // Waits until a thread is free, so that a piece handed in right after starts at once.
  // Throws the failure of an earlier piece, once every running piece has ended.
  void await_free_thread();
  // Hands in a piece of work (after waiting for a free thread). It is called with the index
  // of the thread that runs it, below size(), so that each thread can keep its own buffer.
  void run(std::function<void(size_t thread)> work);
  // Waits until every piece handed in has ended; throws the first failure.
  void wait();

 private:
  void thread_main(size_t index);
  void rethrow_when_idle(std::unique_lock<std::mutex>& lock);

  size_t count_;
  std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<std::function<void(size_t)>> pending_;
  size_t busy_ = 0;
  bool quit_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};

}  // namespace velundra
