// The file-system walker that the large-file and duplicate finders share: a budget that
// bounds one walk by a file count and a deadline, a folder listing that never follows
// links, and the depth-first walk over the regular files of a tree. A walk only reads.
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
  uint64_t skippedCount = 0;  // links, unreadable metadata, entries that turned out not to be files
  bool stopped = false;       // a step found the budget exhausted
  bool limited = false;       // a folder could not be listed for lack of access rights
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
  int64_t modifiedAtMs = 0;
  int64_t accessedAtMs = 0;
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

// Depth-first, pre-order walk below `folder`. Each folder's entries are taken in listing
// order: links (name-surrogate reparse points) and other reparse points that are not
// folders are counted as skipped; the budget is tested before each. Each regular file
// (metadata read with links followed) is counted in `entriesCounted` and handed to `onFile`.
// The walk keeps its way down off the thread's stack: a chain of folders thousands of
// levels deep needs no deeper stack, and costs what its names do.
using RegularFileVisitor = std::function<void(const std::string& path, const platform::FileInfo& info)>;
void walk_regular_files(const std::string& folder, WalkBudget& budget, const RegularFileVisitor& onFile);

// Collects every regular file of at least `minimumBytes` into the list of its size, in the
// order of the depth-first walk. The folders' listings are read ahead on a bounded set of
// threads while this thread walks them in that order, so the budget counts and stops exactly
// as a walk that lists each folder itself; a regular file's size and times are those its
// listing reported.
void walk_collect_by_size(const std::string& folder, WalkBudget& budget, uint64_t minimumBytes,
                          uint64_t& matchedCount, SizeMap& sizes);

// winpath::join of a folder and the name of one of its entries, without taking the two
// texts apart for the common case: a plain name joined to a folder that is not a bare
// drive ("C:"). A walk deep down a chain of folders pays for the name, not the path.
std::string join_entry(const std::string& folder, const std::string& name);

// FILETIME as Unix milliseconds; 0 when absent or not after 1970-01-01.
int64_t filetime_to_ms(bool present, uint64_t filetime);

// The bytes the file takes on disk; `fallback` (its listed size) when that cannot be read.
uint64_t compressed_file_size(const std::string& path, uint64_t fallback);

}  // namespace velundra
