// Jobs on the blocking pool: their value comes back to the task, and a job that does not
// complete becomes the command's failure code.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "app/runtime.hpp"

namespace velundra {
namespace {

TEST(RunBlocking, GivesTheJobsResultOrTheFailureCode) {
  Runtime rt(1, 1);
  std::promise<std::thread::id> poolThread;
  std::function<AppResult<std::string>()> works = [&]() -> AppResult<std::string> {
    poolThread.set_value(std::this_thread::get_id());
    return std::string("done");
  };
  std::function<AppResult<std::string>()> refuses = []() -> AppResult<std::string> { return err("x", "no"); };
  std::function<AppResult<std::string>()> throws = []() -> AppResult<std::string> {
    throw std::runtime_error("disk on fire");
  };
  std::promise<std::vector<AppResult<std::string>>> results;
  std::thread::id taskThread;
  rt.spawn([&]() -> asio::awaitable<void> {
    taskThread = std::this_thread::get_id();
    std::vector<AppResult<std::string>> got;
    got.push_back(co_await run_blocking<std::string>(rt, "scan_failed", std::move(works)));
    got.push_back(co_await run_blocking<std::string>(rt, "scan_failed", std::move(refuses)));
    got.push_back(co_await run_blocking<std::string>(rt, "scan_failed", std::move(throws)));
    results.set_value(std::move(got));
  });
  auto got = results.get_future().get();
  ASSERT_TRUE(got[0].ok());
  EXPECT_EQ(*got[0], "done");
  EXPECT_NE(poolThread.get_future().get(), taskThread);
  EXPECT_EQ(got[1].error(), (AppError{"x", "no"}));
  EXPECT_EQ(got[2].error().code, "scan_failed");
  EXPECT_EQ(got[2].error().message, "操作没有完成：程序在后台处理时出错了，请再试一次。");
  EXPECT_NE(got[2].error().detail.find("disk on fire"), std::string::npos);
}

// Shutting a runtime down asks its running jobs to stop (the scans stop as their cancel
// flags stop them), so that it ends at once, not when they would have; a job of another
// runtime, and a thread that runs no job, are not asked.
TEST(RunBlocking, ShutdownAsksEveryRunningJobToStop) {
  auto rt = std::make_unique<Runtime>(1, 1);
  Runtime other(1, 1);
  std::promise<void> started;
  bool sawStop = false;
  std::function<AppResult<int>()> waits = [&]() -> AppResult<int> {
    started.set_value();
    // Bounded, so that a runtime that never asks fails the check below instead of hanging.
    for (int i = 0; i < 30000 && !stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sawStop = stop_requested();
    return 0;
  };
  rt->spawn([&]() -> asio::awaitable<void> { (void)co_await run_blocking<int>(*rt, "scan_failed", std::move(waits)); });
  started.get_future().wait();
  EXPECT_FALSE(stop_requested()) << "this thread runs no job";
  rt->shutdown();
  EXPECT_TRUE(sawStop);
  std::promise<bool> asked;
  std::function<AppResult<int>()> looks = [&]() -> AppResult<int> {
    asked.set_value(stop_requested());
    return 0;
  };
  other.spawn([&]() -> asio::awaitable<void> { (void)co_await run_blocking<int>(other, "scan_failed", std::move(looks)); });
  EXPECT_FALSE(asked.get_future().get()) << "another runtime's job";
}

}  // namespace
}  // namespace velundra
