// How one walk counts the names of files with hard links: once each file for the disk
// views, and for a run only at the last of its names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/folder_read_ahead.hpp"

namespace velundra {
namespace {

struct Met {
  std::string path;  // tells the drive
  uint64_t index = 0;
  uint32_t links = 0;
  bool first = false;  // what first_name answers
  bool last = false;   // what last_name answers, on a FileLinks of its own
};

platform::DirEntry entry(const Met& m) {
  platform::DirEntry e;
  e.name = "f";
  e.fileIndex = m.index;
  e.links = m.links;
  return e;
}

TEST(FileLinks, EachFileOnceAndARunFreesItWithItsLastName) {
  struct Case {
    const char* what;
    std::vector<Met> walk;
  };
  const std::vector<Case> cases = {
      {"a file with one name, met again under the same number (made anew)",
       {{"C:\\a", 7, 1, true, true}, {"C:\\b", 7, 1, true, true}}},
      {"two names both met: the second frees it",
       {{"C:\\a", 7, 2, true, false}, {"C:\\b", 7, 2, false, true}}},
      {"one name of two met: a twin stays elsewhere", {{"C:\\Temp\\a", 7, 2, true, false}}},
      // As a run lists them, each after the names before it went; the name listed as the
      // file's only one counts for the views too.
      {"three names, the count taken from the first met",
       {{"C:\\a", 9, 3, true, false}, {"C:\\b", 9, 2, false, false}, {"C:\\c", 9, 1, true, true}}},
      {"a name met after the last frees nothing more",
       {{"C:\\a", 5, 2, true, false}, {"C:\\b", 5, 2, false, true}, {"C:\\a", 5, 2, false, false}}},
      {"the same number on two drives is two files",
       {{"C:\\a", 4, 2, true, false}, {"d:\\a", 4, 2, true, false}, {"c:\\b", 4, 2, false, true}}},
      {"no link count told: the first name met stands for the file",
       {{"C:\\a", 3, 0, true, true}, {"C:\\b", 3, 0, false, false}}},
      {"no index told: every name counts", {{"C:\\a", 0, 2, true, true}, {"C:\\b", 0, 2, true, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileLinks views, run;
    for (size_t i = 0; i < c.walk.size(); ++i) {
      const Met& m = c.walk[i];
      EXPECT_EQ(views.first_name(m.path, entry(m)), m.first) << "name " << i;
      EXPECT_EQ(run.last_name(m.path, entry(m)), m.last) << "name " << i;
    }
  }
}

}  // namespace
}  // namespace velundra
