// Jobs on the blocking pool: their value comes back to the task, and a job that does not
// complete becomes the command's failure code.
#include <gtest/gtest.h>

#include <future>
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

}  // namespace
}  // namespace velundra
