// The large-file scan, the duplicate scan and the folder sizes over a chain of folders
// 1,900 levels deep, each run on a thread with a 256 KiB stack: every walk reaches the
// chain's bottom and answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "disk/duplicates.hpp"
#include "disk/folder_sizes.hpp"
#include "disk/large_files.hpp"
#include "support/machine.hpp"
#include "support/small_stack.hpp"

namespace velundra {
namespace {

constexpr uint64_t MiB = 1024 * 1024;
const std::string kDownloads = "C:\\Users\\demo\\Downloads";

TEST(DeepChain, TheDiskWalksReachTheBottomOfAChainOnASmallStack) {
  test::TempMachine machine;
  machine.standard_user();
  machine.install();
  test::TestShell shell;
  const std::string top = kDownloads + "\\d";
  const std::string bottom = test::chain_path(kDownloads, 1900);
  const std::string middle = test::chain_path(kDownloads, 1000);
  const std::string copy(4096, 'c');
  test::make_chain(machine.host(kDownloads), 1900);
  struct Tidy {
    std::string base;
    ~Tidy() { test::remove_chain(base, 1900); }
  } tidy{machine.host(kDownloads)};
  machine.sized_file(bottom + "\\big.iso", 50 * MiB);
  machine.write(bottom + "\\copy.bin", copy);
  machine.write(middle + "\\copy.bin", copy);

  LargeFileScan large;
  DuplicateScanResult duplicates;
  DiskUsageReport sizes;
  test::run_on_small_stack([&] {
    large = scan_large_files_task({kDownloads});
    duplicates = scan_duplicates_task({kDownloads}, 1);
    sizes = scan_disk_usage_folder(kDownloads, 1, std::make_shared<std::atomic<bool>>(false), &shell);
  });

  ASSERT_EQ(large.entries.size(), 1u);
  EXPECT_EQ(large.entries[0].path, bottom + "\\big.iso");
  EXPECT_FALSE(large.truncated);

  ASSERT_EQ(duplicates.groups.size(), 1u);
  std::vector<std::string> paths;
  for (const auto& f : duplicates.groups[0].files) paths.push_back(f.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{middle + "\\copy.bin", bottom + "\\copy.bin"}));

  EXPECT_EQ(sizes.totalFiles, 3u);
  ASSERT_EQ(sizes.children.size(), 1u);
  EXPECT_EQ(sizes.children[0].path, top);
  EXPECT_EQ(sizes.children[0].fileCount, 3u);
  EXPECT_GE(sizes.children[0].bytes, 50 * MiB + 2 * copy.size());
  EXPECT_FALSE(sizes.limited);
}

}  // namespace
}  // namespace velundra
