// Cloud files placeholders (OneDrive's Files On-Demand) as the walks meet them: a folder
// whose reparse tag is no name surrogate is the folder itself and is walked, unless its
// listing says its entries are not on this disk; a file kept in the cloud takes on this
// disk what its listing says and is never read for its data.
// Wine makes no such reparse points: the documented stand-in lists and opens chosen
// folders and files as Windows does.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>

#include "disk/duplicates.hpp"
#include "disk/folder_sizes.hpp"
#include "platform/platform.hpp"
#include "win32/support/documented_windows.hpp"
#include "win32/support/scratch.hpp"

namespace velundra {
namespace {

using test::DocumentedWindows;
using test::Scratch;

// FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS | FILE_ATTRIBUTE_OFFLINE (mingw-w64 lacks the first name).
constexpr DWORD kNotDownloaded = platform::attr::kRecallOnDataAccess | platform::attr::kOffline;

const DiskUsageEntry* row(const std::vector<DiskUsageEntry>& rows, const std::string& name) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const DiskUsageEntry& e) { return e.name == name; });
  return it == rows.end() ? nullptr : &*it;
}

// Only a reparse tag with the name-surrogate bit (IsReparseTagNameSurrogate) makes a link;
// a folder tagged IO_REPARSE_TAG_CLOUD_* holds its entries as any folder does. A file of
// it with FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS is downloaded when its data is read, and one
// not downloaded is listed sparse, taking no clusters (its AllocationSize).
TEST(CloudPlaceholders, FoldersAreMeasuredAndFilesCountWhatTheyTakeHere) {
  Scratch s;
  s.write("OneDrive\\notes.txt", std::string(300, 'n'));
  s.write("OneDrive\\Documents\\here.txt", std::string(1000, 'h'));
  s.write("OneDrive\\Documents\\report.docx", std::string(20000, 'r'));
  s.write("OneDrive\\Documents\\copy of report.docx", std::string(20000, 'r'));
  s.write("Local\\plain.txt", std::string(500, 'p'));
  DocumentedWindows windows;
  windows.cloud_placeholder(s.path("OneDrive"));
  windows.cloud_placeholder(s.path("OneDrive\\Documents"));
  windows.cloud_file(s.path("OneDrive\\notes.txt"), 0, 4096);  // downloaded, in sync
  windows.cloud_file(s.path("OneDrive\\Documents\\here.txt"), 0, 4096);
  windows.cloud_file(s.path("OneDrive\\Documents\\report.docx"), kNotDownloaded, 0);
  windows.cloud_file(s.path("OneDrive\\Documents\\copy of report.docx"), kNotDownloaded, 0);

  const DiskUsageReport top = scan_disk_usage_folder(s.root(), 1, nullptr, nullptr);
  const DiskUsageEntry* oneDrive = row(top.children, "OneDrive");
  ASSERT_NE(oneDrive, nullptr);
  EXPECT_EQ(oneDrive->bytes, 1300u) << "what is on this disk: the downloaded files";
  EXPECT_EQ(oneDrive->fileCount, 4u);
  EXPECT_EQ(row(top.children, "Local")->bytes, 500u);
  EXPECT_EQ(top.skippedCount, 0u) << "no placeholder is passed over";
  EXPECT_FALSE(top.limited);
  EXPECT_EQ(top.totalBytes, 1800u);

  // The placeholder chosen itself, and its rows.
  const DiskUsageReport docs = scan_disk_usage_folder(s.path("OneDrive\\Documents"), 2, nullptr, nullptr);
  EXPECT_EQ(docs.totalBytes, 1000u);
  EXPECT_EQ(docs.skippedCount, 0u);
  const DiskUsageEntry* report = row(docs.children, "report.docx");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->bytes, 0u);
  EXPECT_EQ(report->note, std::optional<std::string>(kInCloudNote));
  EXPECT_EQ(row(docs.children, "here.txt")->note, std::nullopt);
  EXPECT_EQ(row(docs.children, "here.txt")->bytes, 1000u);
  // The largest files of a child folder are told by what they take here too, never by
  // their length in the cloud.
  const DiskUsageReport od = scan_disk_usage_folder(s.path("OneDrive"), 3, nullptr, nullptr);
  EXPECT_EQ(row(od.children, "Documents")->bytes, 1000u);
  ASSERT_FALSE(od.largestFiles.empty());
  EXPECT_EQ(od.largestFiles[0].name, "here.txt") << "the largest file on this disk";
  const DiskUsageEntry* largest = row(od.largestFiles, "report.docx");
  ASSERT_NE(largest, nullptr);
  EXPECT_EQ(largest->bytes, 0u);
  EXPECT_EQ(largest->note, std::optional<std::string>(kInCloudNote));

  // Two copies kept in the cloud are never read to be compared (that would download
  // them); the same copies on this disk are.
  s.write("Local\\a.bin", std::string(20000, 'r'));
  s.write("Local\\b.bin", std::string(20000, 'r'));
  const DuplicateScanResult dup = scan_duplicates_task({s.root()}, 1);
  ASSERT_EQ(dup.groups.size(), 1u);
  for (const auto& f : dup.groups[0].files) EXPECT_NE(f.path.find("\\Local\\"), std::string::npos) << f.path;
}

// A placeholder folder whose entries are not on this disk is listed with
// FILE_ATTRIBUTE_RECALL_ON_OPEN ("opening the item will ... cause at least some of it to
// be fetched from a remote store"; the attribute appears only in directory listings): no
// walk opens it, as its provider may populate it, and block, inside the call. Its files
// here stand for what a walk that entered it would count.
TEST(CloudPlaceholders, AFolderNotOnThisDiskIsNeverEntered) {
  Scratch s;
  s.write("Docs\\here.txt", std::string(700, 'h'));
  s.write("Docs\\Shared\\film.bin", std::string(30000, 'f'));
  s.write("Docs\\Shared\\again.bin", std::string(30000, 'f'));
  s.write("Docs\\copy.bin", std::string(30000, 'f'));
  DocumentedWindows windows;
  windows.cloud_file(s.path("Docs\\Shared"), platform::attr::kRecallOnOpen, 0);

  const DiskUsageReport docs = scan_disk_usage_folder(s.path("Docs"), 1, nullptr, nullptr);
  EXPECT_EQ(docs.totalBytes, 30700u) << "nothing of the placeholder folder";
  EXPECT_EQ(docs.totalFiles, 2u);
  const DiskUsageEntry* shared = row(docs.children, "Shared");
  ASSERT_NE(shared, nullptr);
  EXPECT_TRUE(shared->isDirectory);
  EXPECT_EQ(shared->bytes, 0u);
  EXPECT_EQ(shared->note, std::optional<std::string>(kInCloudNote));
  const DiskUsageReport top = scan_disk_usage_folder(s.root(), 2, nullptr, nullptr);
  EXPECT_EQ(row(top.children, "Docs")->bytes, 30700u);
  // Its two copies are never met, so the third has no twin.
  const DuplicateScanResult dup = scan_duplicates_task({s.root()}, 1);
  EXPECT_TRUE(dup.groups.empty());
}

}  // namespace
}  // namespace velundra
