// Closing the program during a duplicate scan: the digest of a file stops between its
// reads once the stop request is set, however much of the file is left to read.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "app/job_pool.hpp"
#include "app/runtime.hpp"
#include "disk/duplicates.hpp"
#include "support/fakes.hpp"
#include "support/forwarding_fs.hpp"
#include "support/machine.hpp"

namespace velundra {
namespace {

constexpr uint64_t GiB = 1024ULL * 1024 * 1024;

// Sets the stop request once the files have been read `stopAfter` times (the scan's own
// reads are the sign that it is under way), and counts the reads begun after it.
class StoppingFs : public test::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  struct Reader : platform::FileReader {
    std::unique_ptr<platform::FileReader> inner;
    StoppingFs* owner = nullptr;
    platform::OsResult<size_t> read(char* buffer, size_t n) override {
      if (owner->stopping.load()) ++owner->readsAfterStop;
      auto r = inner->read(buffer, n);
      if (++owner->reads == owner->stopAfter) owner->stopping = true;
      return r;
    }
    platform::OsResult<void> seek(uint64_t offset) override { return inner->seek(offset); }
  };
  platform::OsResult<platform::PlainFile> open_plain_read(const std::string& path) override {
    auto opened = inner_->open_plain_read(path);
    if (!opened.ok()) return opened;
    auto reader = std::make_unique<Reader>();
    reader->inner = std::move(opened->reader);
    reader->owner = this;
    opened->reader = std::move(reader);
    return opened;
  }
  std::atomic<bool> stopping{false};
  std::atomic<uint64_t> reads{0};
  std::atomic<uint64_t> readsAfterStop{0};
  uint64_t stopAfter = 0;
};

// Two copies of 200 GiB (sparse on the host) would take their full digests for the whole
// of the stage's time limit. Set while both are being read, the stop request ends each at
// its next read: at most the read each reader thread had begun follows it, and nothing of
// the unfinished digests reaches the result.
TEST(DuplicatesStop, TheStopRequestEndsAFileBetweenItsReads) {
  test::TempMachine machine;
  machine.standard_user();
  machine.config()["drives"] = {{"C", "drives/C"}};
  machine.mkdir("C:\\Windows");
  machine.install();
  machine.sized_file("C:\\Data\\big-1.vhdx", 200 * GiB, false);
  machine.sized_file("C:\\Data\\big-2.vhdx", 200 * GiB, false);
  test::PlatformOverride o;
  auto fs = std::make_shared<StoppingFs>(o.edit().fs);
  // The quick digests read each file twice; the stop comes well into the full digests.
  fs->stopAfter = 4 + 40;
  o.edit().fs = fs;
  DuplicateScanResult r;
  {
    detail::JobOfRuntime job(&fs->stopping);
    r = scan_duplicates_task({"C:\\Data"}, 1);
  }
  ASSERT_TRUE(fs->stopping.load()) << "the stop came while the scan read";
  EXPECT_LE(fs->readsAfterStop.load(), reader_thread_count()) << "one read begun per reader thread at most";
  EXPECT_TRUE(r.groups.empty()) << "no group of digests cut short";
  EXPECT_TRUE(r.truncated);
}

}  // namespace
}  // namespace velundra
