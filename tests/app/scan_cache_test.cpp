// The scan-result cache: ids shared by both kinds, three results kept per kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/scan_cache.hpp"

namespace velundra {
namespace {

// Two result types standing for the large-file and the duplicate scan.
struct LargeFileScan {
  std::vector<std::string> entries;
};
struct DuplicateScanResult {
  uint64_t minimumBytes = 0;
};

LargeFileScan large(const std::string& tag) { return LargeFileScan{{tag}}; }
DuplicateScanResult dups(uint64_t minimum) { return DuplicateScanResult{minimum}; }

TEST(ScanCache, IdsAreSharedByBothKindsAndStartAtOne) {
  ScanResultCache cache;
  EXPECT_EQ(cache.store(ScanKind::LargeFiles, large("a")), 1u);
  EXPECT_EQ(cache.store(ScanKind::Duplicates, dups(1)), 2u);
  EXPECT_EQ(cache.last_scan_id(), 2u);
  // An id of the other kind is no hit.
  EXPECT_FALSE(cache.lookup<DuplicateScanResult>(ScanKind::Duplicates, 1).has_value());
  EXPECT_FALSE(cache.lookup<LargeFileScan>(ScanKind::LargeFiles, 2).has_value());
  EXPECT_TRUE(cache.lookup<LargeFileScan>(ScanKind::LargeFiles, 1).has_value());
  // A kind whose stored type differs from the one asked for is no hit either.
  EXPECT_FALSE(cache.lookup<DuplicateScanResult>(ScanKind::LargeFiles, 1).has_value());
}

TEST(ScanCache, AFourthResultOfAKindEvictsOnlyTheOldestOfThatKind) {
  ScanResultCache cache;
  for (int i = 0; i < 3; ++i) cache.store(ScanKind::LargeFiles, large("l" + std::to_string(i)));  // 1..3
  for (int i = 0; i < 3; ++i) cache.store(ScanKind::Duplicates, dups(i));                         // 4..6
  EXPECT_EQ(cache.store(ScanKind::LargeFiles, large("l3")), 7u);
  EXPECT_FALSE(cache.lookup<LargeFileScan>(ScanKind::LargeFiles, 1).has_value());
  for (uint64_t id : {2, 3, 7}) EXPECT_TRUE(cache.lookup<LargeFileScan>(ScanKind::LargeFiles, id).has_value()) << id;
  for (uint64_t id : {4, 5, 6}) {
    EXPECT_TRUE(cache.lookup<DuplicateScanResult>(ScanKind::Duplicates, id).has_value()) << id;
  }
  EXPECT_EQ(cache.store(ScanKind::Duplicates, dups(9)), 8u);
  EXPECT_FALSE(cache.lookup<DuplicateScanResult>(ScanKind::Duplicates, 4).has_value());
  EXPECT_EQ(cache.size(), 6u);
}

TEST(ScanCache, LookupsAreCopiesAndAReplacementKeepsIdAndPlaceButNeverRevives) {
  ScanResultCache cache;
  const uint64_t id = cache.store(ScanKind::LargeFiles, large("a"));
  auto copy = cache.lookup<LargeFileScan>(ScanKind::LargeFiles, id);
  copy->entries.clear();
  EXPECT_EQ(cache.lookup<LargeFileScan>(ScanKind::LargeFiles, id)->entries.size(), 1u);

  cache.replace(ScanKind::LargeFiles, id, *copy);
  EXPECT_TRUE(cache.lookup<LargeFileScan>(ScanKind::LargeFiles, id)->entries.empty());
  // The replaced entry is still the oldest: three newer stores evict it.
  for (int i = 0; i < 3; ++i) cache.store(ScanKind::LargeFiles, large("n"));
  EXPECT_FALSE(cache.lookup<LargeFileScan>(ScanKind::LargeFiles, id).has_value());
  cache.replace(ScanKind::LargeFiles, id, large("back"));
  EXPECT_FALSE(cache.lookup<LargeFileScan>(ScanKind::LargeFiles, id).has_value());
  EXPECT_EQ(cache.size(), 3u);
}

TEST(ScanCache, TheExpiredErrorIsTheFixedSentence) {
  EXPECT_EQ(scan_expired(), app_error("scan_expired", "这次扫描已经过期，请重新扫描。"));
}

}  // namespace
}  // namespace velundra
