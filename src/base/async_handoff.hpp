// Handing an asynchronous operation's completion back to the task that awaits it, from
// whatever thread finishes the operation.
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>

#include <functional>
#include <memory>

namespace velundra {

// A copyable callable that, called once from any thread, posts the handler with the
// arguments to the handler's own executor. The executor's pool counts the operation as
// outstanding work until then; that count is released inside the posted call, on the
// pool, so nothing on the finishing thread touches the pool after the task has resumed.
template <class... Args, class Handler>
std::function<void(Args...)> hand_back(Handler handler) {
  auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
  auto held = std::make_shared<Handler>(std::move(handler));
  return [held, work](Args... args) mutable {
    auto target = asio::prefer(work, asio::execution::outstanding_work.untracked);
    asio::post(target, [held = std::move(held), work = std::move(work), ... args = std::move(args)]() mutable {
      { auto release = std::move(work); }
      auto h = std::move(held);
      (*h)(std::move(args)...);
    });
  };
}

}  // namespace velundra
