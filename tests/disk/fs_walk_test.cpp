// The walker the large-file and duplicate finders share: budgets, links, the size map.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "disk/fs_walk.hpp"
#include "support/fakes.hpp"
#include "support/machine.hpp"
#include "support/mounts.hpp"
#include "support/scripted_fs.hpp"

namespace velundra {
namespace {

using namespace std::chrono_literals;

// Each test installs a fresh TempMachine in SetUp, so the walker's platform::fs() calls reach that
// machine's files, and the helpers let a test read the budget's counters and flags after the walk.
class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override { machine.install(); }
  // The default limit of 1000 entries is above every file count these tests create unless a test
  // passes a smaller one, and the 60 s deadline keeps the real clock from stopping a walk.
  WalkBudget budget(uint64_t limit = 1000) { return make_walk_budget(limit, 60s); }
  // The walker adds to count each file at or above minimum and files it in the map by size;
  // matched is optional, so tests that only look at the map pass nothing.
  SizeMap collect(const std::string& root, WalkBudget& b, uint64_t minimum, uint64_t* matched = nullptr) {
    SizeMap sizes;
    uint64_t count = 0;
    walk_collect_by_size(root, b, minimum, count, sizes);
    if (matched) *matched = count;
    return sizes;
  }
  test::TempMachine machine;
};

TEST_F(WalkTest, AMissingRootOrAFileRootYieldsNothingAndSetsNoFlag) {
  machine.write("C:\\file.bin", "abc");
  // Both roots must leave the budget as made: nothing counted, and neither limited nor stopped, so
  // an empty result here is not read as a cut-short walk.
  for (const char* root : {"C:\\nowhere", "C:\\file.bin"}) {
    WalkBudget b = budget();
    EXPECT_TRUE(collect(root, b, 0).empty()) << root;
    EXPECT_FALSE(b.limited);
    EXPECT_FALSE(b.stopped);
    EXPECT_EQ(b.entriesCounted, 0u);
  }
}

TEST_F(WalkTest, LinksAreCountedAndNeverFollowed) {
  machine.write("C:\\elsewhere\\inside\\big.bin", std::string(100, 'x'));
  machine.write("C:\\elsewhere\\target.bin", std::string(100, 'y'));
  machine.write("C:\\root\\real.bin", std::string(100, 'z'));
  machine.symlink("C:\\root\\folder-link", machine.host("C:\\elsewhere\\inside"));
  machine.symlink("C:\\root\\file-link.bin", machine.host("C:\\elsewhere\\target.bin"));
  WalkBudget b = budget();
  uint64_t matched = 0;
  // The folder link and the file link are skipped without being read: skippedCount is 2, and only
  // real.bin is counted and filed under 100 bytes.
  SizeMap sizes = collect("C:\\root", b, 0, &matched);
  ASSERT_EQ(sizes.size(), 1u);
  ASSERT_EQ(sizes[100].size(), 1u);
  EXPECT_EQ(sizes[100][0].path, "C:\\root\\real.bin");
  EXPECT_EQ(b.skippedCount, 2u);
  EXPECT_EQ(b.entriesCounted, 1u);
  EXPECT_EQ(matched, 1u);
}

// A folder on another mount (the documents bind-mounted below the root, or another device)
// is passed over as a link is: counted as skipped, its files neither met nor counted.
TEST_F(WalkTest, FoldersOnAnotherMountAreCountedAndNeverEntered) {
  machine.write("C:\\Users\\demo\\Documents\\big.bin", std::string(100, 'x'));
  machine.write("C:\\root\\real.bin", std::string(100, 'z'));
  std::string why;
  // Mounting can need rights the test run lacks; GTEST_SKIP ends the test early with the reason
  // rather than failing it.
  auto bound = test::TestMount::bind(machine.host("C:\\Users\\demo\\Documents"), machine.host("C:\\root") + "/docs", why);
  if (!bound) GTEST_SKIP() << why;
  auto device = test::TestMount::tmpfs(machine.host("C:\\root") + "/disk", why);
  if (!device) GTEST_SKIP() << why;
  machine.write("C:\\root\\disk\\other.bin", std::string(100, 'y'));
  WalkBudget b = budget();
  SizeMap sizes = collect("C:\\root", b, 0);
  ASSERT_EQ(sizes[100].size(), 1u);
  EXPECT_EQ(sizes[100][0].path, "C:\\root\\real.bin");
  // The two skips are the bind mount and the tmpfs mount, so neither other.bin nor the bound
  // big.bin is counted.
  EXPECT_EQ(b.skippedCount, 2u);
  EXPECT_EQ(b.entriesCounted, 1u);
}

TEST_F(WalkTest, TheMinimumIsInclusiveAndEqualSizesShareOneListInWalkOrder) {
  machine.write("C:\\r\\a\\one.bin", std::string(10, '1'));
  machine.write("C:\\r\\b\\two.bin", std::string(10, '2'));
  machine.write("C:\\r\\small.bin", std::string(9, '3'));
  // Only one file gets a set time, to check that the map entry carries it into both the modified
  // and the accessed fields.
  machine.set_mtime("C:\\r\\a\\one.bin", 1700000000123);
  WalkBudget b = budget();
  uint64_t matched = 0;
  // With minimum 10, small.bin (9 bytes) is still counted, giving entriesCounted 3, but not
  // matched, giving matched 2: counting and matching are separate.
  SizeMap sizes = collect("C:\\r", b, 10, &matched);
  EXPECT_EQ(b.entriesCounted, 3u);
  EXPECT_EQ(matched, 2u);
  ASSERT_EQ(sizes.size(), 1u);
  ASSERT_EQ(sizes[10].size(), 2u);
  std::vector<std::string> seen = {sizes[10][0].path, sizes[10][1].path};
  // Sorting first keeps the check independent of which of a and b the listing yields first.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"C:\\r\\a\\one.bin", "C:\\r\\b\\two.bin"}));
  for (const auto& c : sizes[10]) {
    if (c.path == "C:\\r\\a\\one.bin") {
      EXPECT_EQ(c.modifiedAtMs, 1700000000123);
      EXPECT_EQ(c.accessedAtMs, 1700000000123);
    }
  }
}

TEST_F(WalkTest, TheEntryLimitStopsAfterExactlyThatManyFilesWhileFoldersNeverCount) {
  for (int i = 0; i < 10; ++i) machine.write("C:\\r\\d" + std::to_string(i) + "\\f.bin", "x");
  for (int i = 0; i < 20; ++i) machine.mkdir("C:\\r\\empty" + std::to_string(i));
  // Ten files and twenty empty folders with a limit of 4: exactly 4 files are counted and stopped
  // is set, so folders take nothing from the budget. With room for 1000, all 10 are counted.
  WalkBudget b = budget(4);
  uint64_t matched = 0;
  collect("C:\\r", b, 0, &matched);
  EXPECT_EQ(b.entriesCounted, 4u);
  EXPECT_EQ(matched, 4u);
  EXPECT_TRUE(b.stopped);

  WalkBudget roomy = budget(1000);
  collect("C:\\r", roomy, 0);
  EXPECT_EQ(roomy.entriesCounted, 10u);
  EXPECT_FALSE(roomy.stopped);
}

TEST_F(WalkTest, APassedDeadlineStopsTheWalkBeforeItsFirstEntry) {
  test::PlatformOverride o;
  auto clock = std::make_shared<test::FakeClock>();
  o.edit().clock = clock;
  machine.write("C:\\r\\f.bin", "x");
  // The deadline is 5 s on the fake clock. Advancing 6 s puts it in the past before the walk
  // starts, so collect meets no entry.
  WalkBudget b = make_walk_budget(1000, 5s);
  clock->advance(6s);
  EXPECT_TRUE(walk_should_stop(b));
  EXPECT_TRUE(collect("C:\\r", b, 0).empty());
  EXPECT_TRUE(b.stopped);
  EXPECT_EQ(b.entriesCounted, 0u);
}

TEST_F(WalkTest, TheReadAheadWalkMeetsTheFilesOfAOneFolderAtATimeWalkInItsOrder) {
  // Many more folders than reading threads, files at every level, links, a denied folder.
  for (int t = 0; t < 12; ++t) {
    const std::string top = "C:\\r\\t" + std::to_string(t);
    machine.write(top + "\\top.bin", "0123456789");
    for (int m = 0; m < 6; ++m) {
      for (int f = 0; f < 3; ++f) {
        machine.write(top + "\\m" + std::to_string(m) + "\\f" + std::to_string(f), "0123456789");
      }
    }
  }
  machine.write("C:\\elsewhere\\x.bin", "0123456789");
  machine.symlink("C:\\r\\t4\\link", machine.host("C:\\elsewhere"));
  test::PlatformOverride o;
  auto scripted = std::make_shared<test::ScriptedFileSystem>(o.edit().fs);
  // The scripted file system fails the listing of t7\m2 with access denied. The walk counts that
  // folder as skipped and marks the budget limited.
  scripted->failListing[winpath::path_key("C:\\r\\t7\\m2")] = platform::winerr::kAccessDenied;
  o.edit().fs = scripted;

  // 12 x (1 + 6 x 3) files less the 3 behind the denied folder: 225; the limits end the walk
  // short of that, in the middle and at its very end. The files it meets are those of a
  // walk that lists one folder at a time, depth first, in listing order, and stops at the
  // limit.
  std::vector<std::string> order;
  // The reference walk reads a folder's whole listing before descending, passes over reparse
  // entries such as the link, and returns silently when a folder cannot be opened.
  std::function<void(const std::string&)> reference = [&](const std::string& folder) {
    auto reader = platform::fs().open_dir(folder);
    if (!reader.ok()) return;
    std::vector<platform::DirEntry> entries;
    platform::DirEntry e;
    while ((*reader)->next(e) == platform::DirReader::Next::Entry) entries.push_back(e);
    for (const auto& entry : entries) {
      if (entry.info.is_reparse()) continue;
      const std::string path = folder + "\\" + entry.name;
      if (entry.info.is_dir()) {
        reference(path);
      } else {
        order.push_back(path);
      }
    }
  };
  reference("C:\\r");
  // 12 × (1 + 6 × 3) = 228 files, less the 3 in the denied folder, gives 225.
  ASSERT_EQ(order.size(), 225u);
  // Limits 1, 40 and 131 end mid-walk, 225 ends on the last file, and 1000 is never reached. At
  // exactly 225, stopped is checked neither way.
  for (uint64_t limit : {1ull, 40ull, 131ull, 225ull, 1000ull}) {
    const std::vector<std::string> expected(order.begin(), order.begin() + std::min<uint64_t>(limit, order.size()));
    WalkBudget ahead = budget(limit);
    uint64_t matched = 0;
    SizeMap sizes = collect("C:\\r", ahead, 10, &matched);
    std::vector<std::string> met;
    for (const auto& c : sizes[10]) met.push_back(c.path);
    EXPECT_EQ(met, expected) << limit;
    EXPECT_EQ(ahead.entriesCounted, expected.size()) << limit;
    EXPECT_EQ(matched, expected.size()) << limit;
    if (limit < 225) {
      EXPECT_TRUE(ahead.stopped) << limit;
    }
    if (limit > 225) {
      EXPECT_FALSE(ahead.stopped) << limit;
    }
  }
  WalkBudget whole = budget(1000);
  collect("C:\\r", whole, 10);
  EXPECT_EQ(whole.entriesCounted, 225u);
  // The denied folder alone sets limited, though no entry limit was hit, while stopped stays
  // false.
  EXPECT_TRUE(whole.limited);
  EXPECT_EQ(whole.skippedCount, 2u) << "the link, and the folder that could not be listed";
  EXPECT_FALSE(whole.stopped);
}

TEST(WalkHelpers, SumsSaturateAndFileTimesBefore1970ReadAsZero) {
  // Sums clamp at UINT64_MAX instead of wrapping: UINT64_MAX − 5 + 10 gives UINT64_MAX.
  EXPECT_EQ(sat_add(UINT64_MAX - 1, 1), UINT64_MAX);
  EXPECT_EQ(sat_add(UINT64_MAX, 1), UINT64_MAX);
  EXPECT_EQ(sat_add(UINT64_MAX - 5, 10), UINT64_MAX);
  EXPECT_EQ(sat_add(2, 3), 5u);
  // FILETIME counts 100 ns ticks, so kEpoch + 10000 is 1 ms, kEpoch + 9999 truncates to 0, and
  // kEpoch + 12345678 gives 1234 ms.
  constexpr uint64_t kEpoch = 116444736000000000ULL;
  struct Case {
    bool present;
    uint64_t ft;
    int64_t ms;
  };
  const std::vector<Case> cases = {
      {false, kEpoch + 10000000, 0},
      {true, 0, 0},
      {true, kEpoch, 0},
      {true, kEpoch + 10000, 1},
      {true, kEpoch + 9999, 0},
      {true, kEpoch + 12345678, 1234},
      {true, 0x8000000000000000ULL, 0},  // negative as a signed number
  };
  // An absent time reads 0 whatever its value, as do times at or before kEpoch and values negative
  // as signed.
  for (const auto& c : cases) EXPECT_EQ(filetime_to_ms(c.present, c.ft), c.ms) << c.ft;
}

}  // namespace
}  // namespace velundra

namespace velundra {
namespace {

TEST(MachineMetadata, NamesSpeltInAnotherCaseStillReachTheFile) {
  test::TempMachine machine;
  machine.install();
  machine.write("C:\\Data\\Movie.MKV", "12345");
  auto& f = platform::fs();
  // The second spelling differs only in case, and every lookup, the file id included, must land on
  // the same file.
  for (const char* path : {"C:\\Data\\Movie.MKV", "c:\\DATA\\movie.mkv"}) {
    auto st = f.stat(path, true);
    ASSERT_TRUE(st.ok()) << path;
    EXPECT_EQ(st->size, 5u);
    EXPECT_TRUE(f.stat(path, false).ok()) << path;
    EXPECT_TRUE(f.size_on_disk(path).ok()) << path;
    EXPECT_EQ(f.file_id(path).value(), f.file_id("C:\\Data\\Movie.MKV").value());
  }
  // A missing file in an existing folder reports the file-not-found code, while an unknown drive
  // letter is classed by kind as NotFound.
  EXPECT_EQ(f.stat("C:\\Data\\none.mkv", true).error().code, platform::winerr::kFileNotFound);
  EXPECT_EQ(f.stat("Q:\\x", true).error().kind, platform::ErrorKind::NotFound);
}

}  // namespace
}  // namespace velundra
