// Every test process starts on an empty simulated machine of its own, so that nothing a
// test does can reach the user's real per-user machine folder.
#include <gtest/gtest.h>

#include <memory>

#include "support/machine.hpp"

namespace velundra::test {
namespace {

class DefaultMachine : public ::testing::Environment {
 public:
  void SetUp() override {
    machine_ = std::make_unique<TempMachine>();
    machine_->install();
  }
  void TearDown() override { machine_.reset(); }

 private:
  std::unique_ptr<TempMachine> machine_;
};

[[maybe_unused]] ::testing::Environment* const kDefault = ::testing::AddGlobalTestEnvironment(new DefaultMachine);

}  // namespace
}  // namespace velundra::test
