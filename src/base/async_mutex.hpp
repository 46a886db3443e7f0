// A lock that a task holds across its awaits: waiting for it suspends the task instead
// of blocking a thread of the runtime. Waiters get the lock in the order they asked.
#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <deque>
#include <functional>
#include <mutex>

#include "base/async_handoff.hpp"

namespace velundra {

class AsyncMutex {
 public:
  // Held while alive; unlocks on destruction.
  class Guard {
   public:
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (m_) m_->unlock();
    }

   private:
    AsyncMutex* m_;
  };

  asio::awaitable<Guard> lock() {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) { enqueue(hand_back<>(std::move(handler))); }, asio::use_awaitable);
    co_return Guard(this);
  }

  // True while some task holds the lock.
  bool locked() {
    std::lock_guard l(mu_);
    return locked_;
  }

 private:
  void enqueue(std::function<void()> resume) {
    {
      std::lock_guard l(mu_);
      if (locked_) {
        waiters_.push_back(std::move(resume));
        return;
      }
      locked_ = true;
    }
    resume();
  }

  void unlock() {
    std::function<void()> next;
    {
      std::lock_guard l(mu_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      // The lock passes straight to the next waiter.
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next();
  }

  std::mutex mu_;
  bool locked_ = false;
  std::deque<std::function<void()>> waiters_;
};

}  // namespace velundra
