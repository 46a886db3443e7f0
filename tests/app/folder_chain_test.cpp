// The chain of open folders of a deleting walk: how many folders it holds open at any depth,
// what going back up costs, and a level that went while it was let go.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/folder_chain.hpp"

namespace velundra {
namespace {

// A chain of folders "d" inside each other, opened only by name relative to the one above.
// Levels deeper than `reachable` cannot be opened (swapped for a link); the counts are of
// the folders open now, the most at once, and every open.
struct Chain {
  size_t reachable = SIZE_MAX;
  size_t open = 0;
  size_t mostOpen = 0;
  size_t opens = 0;
};

class FakeFolder : public platform::OpenFolder {
 public:
  FakeFolder(Chain& chain, size_t level) : chain_(chain), level_(level) {
    chain_.mostOpen = std::max(chain_.mostOpen, ++chain_.open);
  }
  ~FakeFolder() override { --chain_.open; }
  size_t level() const { return level_; }

  platform::OsResult<std::unique_ptr<platform::DirReader>> list() override {
    return fail(platform::os_error(platform::winerr::kNotSupported));
  }
  platform::OsResult<std::unique_ptr<platform::OpenFolder>> open_child(const std::string& name) override {
    if (name != "d") return fail(platform::os_error(platform::winerr::kPathNotFound));
    if (level_ + 1 > chain_.reachable) return fail(platform::os_error(platform::winerr::kCantAccessFile));
    ++chain_.opens;
    return std::unique_ptr<platform::OpenFolder>(new FakeFolder(chain_, level_ + 1));
  }
  platform::OsResult<void> delete_child_file(const std::string&, const platform::DirEntry*,
                                             const StillTaken*) override {
    return {};
  }
  platform::OsResult<uint64_t> size_on_disk_of(const std::string&) override { return uint64_t{0}; }
  platform::OsResult<void> remove_child_dir(const std::string&) override { return {}; }

 private:
  Chain& chain_;
  size_t level_;
};

size_t level_of(platform::OpenFolder* f) { return static_cast<FakeFolder*>(f)->level(); }

TEST(FolderChain, HoldsABoundedSetAndGoesBackUpAtAboutOneOpenPerLevel) {
  for (size_t depth : {1u, 15u, 16u, 17u, 255u, 256u, 257u, 4097u, 20000u}) {
    Chain c;
    FolderChain chain(std::make_unique<FakeFolder>(c, 0));
    for (size_t level = 1; level <= depth; ++level) {
      ASSERT_TRUE(chain.enter("d").ok());
      ASSERT_EQ(chain.depth(), level);
    }
    EXPECT_EQ(c.opens, depth);
    // Back up as the run goes, asking at each level for the folder it is in.
    for (size_t level = depth; level > 0; --level) {
      chain.leave();
      auto here = chain.deepest();
      ASSERT_TRUE(here.ok()) << depth << " at " << level - 1;
      ASSERT_EQ(level_of(*here), level - 1) << depth;
      if (level % 97 == 0) {
        EXPECT_EQ(chain.held(), c.open);
      }
    }
    // 16 levels at each spacing of 1, 16, 256, 4096 and the root: 65 up to 65,536 levels.
    EXPECT_LE(c.mostOpen, 65u) << depth;
    // Opening each level again from the root when it is wanted would cost depth² / 32.
    EXPECT_LE(c.opens, 6 * depth) << depth;
  }
}

TEST(FolderChain, ALevelThatCannotBeReachedAgainFailsWithItsError) {
  Chain c;
  FolderChain chain(std::make_unique<FakeFolder>(c, 0));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(chain.enter("d").ok());
  c.reachable = 60;  // level 61 was swapped for a link since it was opened
  for (int i = 0; i < 30; ++i) chain.leave();
  auto lost = chain.deepest();
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().code, platform::winerr::kCantAccessFile);
  EXPECT_FALSE(chain.enter("d").ok());
  // Further up, the chain reaches what is still there.
  for (int i = 0; i < 20; ++i) chain.leave();
  auto above = chain.deepest();
  ASSERT_TRUE(above.ok());
  EXPECT_EQ(level_of(*above), 50u);
  EXPECT_FALSE(chain.enter("x").ok());
  EXPECT_EQ(chain.depth(), 50u);
}

}  // namespace
}  // namespace velundra
