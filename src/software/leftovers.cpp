#include "software/leftovers.hpp"

#include <algorithm>

#include "app/delete_guard.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/platform.hpp"

namespace velundra {
namespace {

constexpr uint32_t kMaxDepth = 24;
constexpr uint64_t kMaxFiles = 299999;
constexpr size_t kMaxCandidates = 40;
constexpr auto kSearchBudget = std::chrono::seconds(10);
constexpr auto kDeleteMeasureBudget = std::chrono::seconds(20);

constexpr const char* kNameStopWords[] = {
    "microsoft",   "corporation",  "corp",       "inc",     "ltd",     "limited", "co",           "gmbh",
    "software",    "technologies", "technology", "the",     "and",     "for",     "with",         "setup",
    "installer",   "update",       "updater",    "client",  "version", "edition", "professional", "premium",
    "standard",    "free",         "trial",      "x86",     "x64",     "win32",   "win64",        "app",
    "application", "program",      "suite",      "package",
};

bool is_stop_word(const std::string& w) {
  return std::any_of(std::begin(kNameStopWords), std::end(kNameStopWords), [&](const char* s) { return w == s; });
}

// A folder for the search: the folder attribute, and no symbolic link or junction.
bool is_plain_folder(const platform::FileInfo& info) { return info.is_dir() && !info.is_name_surrogate(); }

template <class F>
void for_each_entry(const std::string& folder, F visit) {
  auto dir = platform::fs().open_dir(folder);
  if (!dir.ok()) return;
  platform::DirEntry e;
  while ((*dir)->next(e) == platform::DirReader::Next::Entry) {
    if (!visit(e)) return;
  }
}

FolderSize measure(const std::string& path, std::chrono::steady_clock::time_point deadline) {
  FolderSize size;
  folder_size_bounded(path, deadline, size, 0);
  return size;
}

// Deletes the tree below and including `path`, files first, then folders deepest first.
// Returns the number of listings, deletions and removals that failed.
uint64_t delete_tree(const std::string& path) {
  auto& fs = platform::fs();
  uint64_t failed = 0;
  std::vector<std::string> stack{path};
  std::vector<std::string> visited;
  while (!stack.empty()) {
    std::string folder = std::move(stack.back());
    stack.pop_back();
    visited.push_back(folder);
    auto dir = fs.open_dir(folder);
    if (!dir.ok()) {
      ++failed;
      continue;
    }
    platform::DirEntry e;
    for (;;) {
      const auto step = (*dir)->next(e);
      if (step == platform::DirReader::Next::End) break;
      if (step == platform::DirReader::Next::Error) {
        ++failed;
        break;
      }
      const std::string child = winpath::join(folder, e.name);
      auto info = fs.stat(child, false);
      if (!info.ok()) {
        ++failed;
        continue;
      }
      if (info->is_dir() && !info->is_reparse()) {
        stack.push_back(child);
      } else if (!fs.delete_file(child).ok()) {
        // A link is removed itself; what it points to is never touched.
        ++failed;
      }
    }
  }
  std::vector<std::pair<size_t, std::string>> byDepth;
  for (auto& v : visited) byDepth.emplace_back(winpath::component_count(v), std::move(v));
  std::stable_sort(byDepth.begin(), byDepth.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [depth, folder] : byDepth) {
    if (!fs.remove_empty_dir(folder).ok()) ++failed;
  }
  return failed;
}

}  // namespace

void folder_size_bounded(const std::string& path, std::chrono::steady_clock::time_point deadline, FolderSize& size,
                         uint32_t depth) {
  if (size.truncated) return;
  if (platform::clock().monotonic() > deadline || depth > kMaxDepth || size.files > kMaxFiles) {
    size.truncated = true;
    return;
  }
  for_each_entry(path, [&](const platform::DirEntry& e) {
    // The listing reports each entry's own attributes; a link is never followed.
    if (e.info.is_reparse()) return true;
    if (e.info.is_dir()) {
      folder_size_bounded(winpath::join(path, e.name), deadline, size, depth + 1);
    } else {
      size.bytes += e.info.size;
      size.files += 1;
    }
    return true;
  });
}

std::vector<LeftoverRoot> leftover_roots(const SystemFolders& f) {
  return {
      {"local", f.localAppData},
      {"roaming", f.roamingAppData},
      {"localLow", winpath::join(winpath::join(f.localAppData, ".."), "LocalLow")},
      {"programData", f.programData},
  };
}

std::vector<std::string> keyword_tokens(std::string_view text) {
  std::vector<std::string> out;
  std::string piece;
  const auto flush = [&] {
    if (piece.empty()) return;
    std::string lower = to_lower(piece);
    piece.clear();
    if (lower.size() < 3) return;
    if (std::all_of(lower.begin(), lower.end(), [](char c) { return c >= '0' && c <= '9'; })) return;
    if (is_stop_word(lower)) return;
    out.push_back(std::move(lower));
  };
  for (char32_t cp : code_points(text)) {
    if (is_unicode_alphanumeric(cp)) {
      append_utf8(piece, cp);
    } else {
      flush();
    }
  }
  flush();
  return out;
}

void collect_name_keywords(std::string_view text, std::vector<std::string>& out) {
  for (auto& k : keyword_tokens(text)) out.push_back(std::move(k));
}

std::vector<std::string> program_keywords(const std::string& name, const std::optional<std::string>& publisher) {
  std::vector<std::string> out;
  collect_name_keywords(name, out);
  if (publisher) collect_name_keywords(*publisher, out);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool name_has_keyword(std::string_view folderName, const std::vector<std::string>& keywords) {
  if (keywords.empty()) return false;
  const std::string lower = to_lower(folderName);
  return std::any_of(keywords.begin(), keywords.end(), [&](const std::string& k) { return contains(lower, k); });
}

LeftoverCandidate make_leftover_candidate(const std::string& path, const std::string& scope, const FolderSize& size,
                                          bool defaultSelected) {
  return {lossy_utf8(path), scope, size.bytes, size.files, size.truncated, defaultSelected};
}

json leftover_candidate_json(const LeftoverCandidate& c) {
  json o = json::object();
  o["path"] = c.path;
  o["scope"] = c.scope;
  o["bytes"] = c.bytes;
  o["files"] = c.files;
  o["truncated"] = c.truncated;
  o["defaultSelected"] = c.defaultSelected;
  return o;
}

std::vector<LeftoverCandidate> find_leftovers(const SystemFolders& folders, const std::string& name,
                                              const std::optional<std::string>& publisher) {
  std::vector<LeftoverCandidate> found;
  const std::vector<std::string> keywords = program_keywords(name, publisher);
  if (keywords.empty()) return found;
  auto& clock = platform::clock();
  const std::chrono::steady_clock::time_point deadline = clock.monotonic() + kSearchBudget;
  bool expired = false;
  const auto consider = [&](const std::string& path, const std::string& scope, bool top) {
    const FolderSize size = measure(path, deadline);
    if (size.bytes > 0) found.push_back(make_leftover_candidate(path, scope, size, top));
  };
  for (const LeftoverRoot& root : leftover_roots(folders)) {
    if (expired) break;
    for_each_entry(root.path, [&](const platform::DirEntry& e) {
      if (clock.monotonic() > deadline) {
        expired = true;
        return false;
      }
      if (!is_plain_folder(e.info)) return true;
      const std::string path = winpath::join(root.path, e.name);
      if (name_has_keyword(e.name, keywords)) {
        consider(path, root.scope, true);
        return true;
      }
      for_each_entry(path, [&](const platform::DirEntry& child) {
        if (clock.monotonic() > deadline) return false;
        if (is_plain_folder(child.info) && name_has_keyword(child.name, keywords)) {
          consider(winpath::join(path, child.name), root.scope, false);
        }
        return true;
      });
      return true;
    });
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.bytes > b.bytes; });
  if (found.size() > kMaxCandidates) found.resize(kMaxCandidates);
  return found;
}

json leftover_delete_result_json(const LeftoverDeleteResult& r) {
  json o = json::object();
  o["path"] = r.path;
  o["bytes"] = r.bytes;
  o["files"] = r.files;
  o["failed"] = r.failed;
  o["ok"] = r.ok;
  o["code"] = or_null(r.code);
  return o;
}

std::vector<LeftoverDeleteResult> delete_leftover_paths(const SystemFolders& folders,
                                                        const std::vector<std::string>& paths) {
  std::vector<LeftoverDeleteResult> out;
  for (const std::string& requested : paths) {
    std::vector<std::string> roots;
    for (auto& r : leftover_roots(folders)) roots.push_back(std::move(r.path));
    LeftoverDeleteResult r;
    r.path = requested;
    auto info = platform::fs().stat(requested, false);
    if (!info.ok()) {
      r.code = "not_found";
      out.push_back(std::move(r));
      continue;
    }
    // A folder that holds a protected folder (the roaming Microsoft\Windows with its
    // Start Menu) is refused as a whole.
    auto accepted = check_delete_target(folders, DeleteCheck{requested, roots, info->is_reparse(), false});
    if (!accepted.ok()) {
      r.code = accepted.error().code;
      out.push_back(std::move(r));
      continue;
    }
    r.path = *accepted;
    const FolderSize size = measure(r.path, platform::clock().monotonic() + kDeleteMeasureBudget);
    r.bytes = size.bytes;
    r.files = size.files;
    r.failed = delete_tree(r.path);
    r.ok = r.failed == 0;
    if (!r.ok) r.code = "partial";
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace velundra
