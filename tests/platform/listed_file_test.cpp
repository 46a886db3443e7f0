// The comparison of a delete with the listing entry that judged the file: the file id
// decides first, then the listed time and size, and only a late entry is judged again.
#include <gtest/gtest.h>

#include <optional>

#include "platform/platform.hpp"

namespace velundra::platform {
namespace {

TEST(StillTheListedFile, TheIdDecidesThenTheListedTimeAndSizeThenTheRuleAsTheFileIsNow) {
  DirEntry listed;
  listed.name = "a.tmp";
  listed.info.lastWriteTime = 1000;
  listed.info.size = 10;
  listed.fileIndex = 42;
  listed.fileIndexHigh = 7;
  FileInfo same = listed.info;
  FileInfo later = listed.info;
  later.lastWriteTime = 2000;
  later.size = 12;
  const FileId id{1, 42, 7};
  std::optional<DirEntry> judged;
  const OpenFolder::StillTaken takes = [&](const DirEntry& now) {
    judged = now;
    return true;
  };
  const OpenFolder::StillTaken refuses = [](const DirEntry&) { return false; };
  const OpenFolder::StillTaken empty;
  DirEntry noId = listed;
  noId.fileIndex = 0;
  noId.fileIndexHigh = 0;
  DirEntry lowOnly = listed;
  lowOnly.fileIndexHigh = 0;
  struct Case {
    const char* what;
    const DirEntry& entry;
    FileInfo now;
    FileId id;
    const OpenFolder::StillTaken* stillTaken;
    bool goes;
  };
  const Case cases[] = {
      {"as listed", listed, same, id, nullptr, true},
      {"another file's id", listed, same, FileId{1, 43, 7}, &takes, false},
      {"another upper half of the id", listed, same, FileId{1, 42, 8}, &takes, false},
      {"a listing that gave the lower half alone", lowOnly, same, FileId{1, 42, 9}, nullptr, true},
      {"a listing that gave no id", noId, same, FileId{1, 99, 0}, nullptr, true},
      {"changed, nothing to judge it again by", listed, later, id, nullptr, false},
      {"changed, an empty rule", listed, later, id, &empty, false},
      {"changed, the rule no longer takes it", listed, later, id, &refuses, false},
      {"a late entry, the rule takes the file as it is", listed, later, id, &takes, true},
  };
  for (const Case& c : cases) {
    judged.reset();
    EXPECT_EQ(still_the_listed_file(c.entry, c.now, c.id, c.stillTaken), c.goes) << c.what;
    if (c.stillTaken == &takes && c.goes) {
      ASSERT_TRUE(judged) << c.what;
      EXPECT_EQ(judged->name, "a.tmp") << c.what;
      EXPECT_EQ(judged->info.size, 12u) << c.what << ": judged as the file is now";
      EXPECT_EQ(judged->info.lastWriteTime, 2000u) << c.what;
    }
  }
}

}  // namespace
}  // namespace velundra::platform
