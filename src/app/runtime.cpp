#include "app/runtime.hpp"

#include <asio/post.hpp>

namespace velundra {

Runtime::Runtime(size_t taskThreads, size_t blockingThreads) : tasks_(taskThreads), blocking_(blockingThreads) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<asio::awaitable<void>()> task) {
  asio::co_spawn(tasks_, std::move(task), asio::detached);
}

void Runtime::shutdown() {
  tasks_.join();
  blocking_.join();
}

}  // namespace velundra
