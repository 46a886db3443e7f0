// The file-system walker that the large-file and duplicate finders share: a budget that
// bounds one walk by a file count and a deadline, and the depth-first walk over the regular
// files of a tree, through folders held open as it goes down, never following a link. A
// walk only reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/platform.hpp"

namespace velundra {

// Addition that stays at the largest value instead of wrapping.
inline uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

struct WalkBudget {
  uint64_t skippedCount = 0;  // links, and folders that could not be opened or listed
  bool stopped = false;       // a step found the budget exhausted
  bool limited = false;       // a folder could not be opened or listed, or its listing broke off
  uint64_t entryLimit = 0;
  uint64_t entriesCounted = 0;  // regular files examined
  std::chrono::steady_clock::time_point deadline;
};

// Whole milliseconds of a span of monotonic time; 0 for a negative span.
inline uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// A budget of `limit` files that runs out `within` after now.
WalkBudget make_walk_budget(uint64_t limit, std::chrono::nanoseconds within);

struct SizeCandidate {
  std::string path;
  uint64_t bytes = 0;  // what it takes on disk (measured_bytes)
  int64_t modifiedAtMs = 0;
  int64_t accessedAtMs = 0;
  uint32_t links = 0;  // names of the file as listed; 0 when the listing does not tell
};

using SizeMap = std::unordered_map<uint64_t, std::vector<SizeCandidate>>;

// True when the file count has reached the limit or the deadline has passed. Never sets
// `stopped`; its callers do.
bool walk_should_stop(const WalkBudget& budget);

// True when a root of a walk is itself a link (a name-surrogate reparse point): such a root
// is not walked, as no link below a root is followed, and counts as skipped. A root that
// links to another root would otherwise be walked twice, its files taken for hard links
// of themselves.
bool skip_link_root(const std::string& root, WalkBudget& budget);

// Depth-first, pre-order walk of the regular files below `folder`. Each folder's entries
// are taken in listing order: links (name-surrogate reparse points) and other reparse
// points that are not folders are counted as skipped; the budget is tested before each
// entry. Every folder is opened relative to the folder it was listed in, never by its
// path again, so a folder swapped for a link is not entered, and a chain deeper than any
// path the system takes is walked to its end. A folder that cannot be opened or listed, or
// whose listing breaks off, counts as skipped and limits the walk (one that went since it
// was listed is passed over). Each regular file is counted in `entriesCounted` and handed
// to `onFile` with its folder's path, its listing entry (its size and times are those the
// listing reported) and the bytes it takes on disk (measured_bytes). The folders' listings
// are read ahead on a bounded set of threads while this thread walks them in that order,
// so the budget counts and stops exactly as a walk that lists each folder itself.
using ListedFileVisitor =
    std::function<void(const std::string& folder, const platform::DirEntry& entry, uint64_t bytes)>;
void walk_listed_files(const std::string& folder, WalkBudget& budget, const ListedFileVisitor& onFile);

// A visitor of a walk that collects every regular file of at least `minimumBytes` long
// into the list of its length, with what it takes on disk, counting each in `matchedCount`.
ListedFileVisitor size_collector(uint64_t minimumBytes, uint64_t& matchedCount, SizeMap& sizes);
// walk_listed_files with size_collector.
void walk_collect_by_size(const std::string& folder, WalkBudget& budget, uint64_t minimumBytes,
                          uint64_t& matchedCount, SizeMap& sizes);

// winpath::join of a folder and the name of one of its entries, without taking the two
// texts apart for the common case: a plain name joined to a folder that is not a bare
// drive ("C:"). A walk deep down a chain of folders pays for the name, not the path.
std::string join_entry(const std::string& folder, const std::string& name);

// FILETIME as Unix milliseconds; 0 when absent or not after 1970-01-01.
int64_t filetime_to_ms(bool present, uint64_t filetime);

}  // namespace velundra
