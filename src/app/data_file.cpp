#include "app/data_file.hpp"

#include <algorithm>
#include <vector>

#include "base/text.hpp"
#include "base/winpath.hpp"

namespace velundra {
namespace {

std::string stem_of(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
}

// "<stem>.<digits>.tmp", compared as Windows compares names (without regard to case).
bool is_temp_of(const std::string& entryName, const std::string& stem) {
  const std::string name = ascii_lower(entryName);
  const std::string prefix = ascii_lower(stem) + ".";
  const std::string suffix = ".tmp";
  if (name.size() <= prefix.size() + suffix.size() || !starts_with(name, prefix)) return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Removes what crashed writers of the target left: their temporary files, whatever the
// pid. A folder of that name, or a file that will not go, is left for the write to meet.
void remove_stale_temp_files(const std::string& target) {
  auto& fs = platform::fs();
  const std::string folder = winpath::parent(target);
  const std::string stem = stem_of(winpath::file_name(target));
  auto dir = fs.open_dir(folder);
  if (!dir.ok()) return;
  std::vector<std::string> stale;
  platform::DirEntry entry;
  while ((*dir)->next(entry) == platform::DirReader::Next::Entry) {
    if (!entry.info.is_dir() && is_temp_of(entry.name, stem)) stale.push_back(winpath::join(folder, entry.name));
  }
  for (const auto& path : stale) (void)fs.delete_file(path);
}

}  // namespace

std::string data_file_temp_path(const std::string& target, uint32_t pid) {
  return winpath::join(winpath::parent(target), stem_of(winpath::file_name(target)) + "." + std::to_string(pid) + ".tmp");
}

std::string data_file_lock_path(const std::string& target) {
  return winpath::join(winpath::parent(target), stem_of(winpath::file_name(target)) + ".lock");
}

platform::OsResult<void> write_data_file_bytes(const std::string& target, const std::string& bytes) {
  auto& fs = platform::fs();
  if (auto made = fs.create_dirs(winpath::parent(target)); !made.ok()) return made;
  remove_stale_temp_files(target);
  const std::string temp = data_file_temp_path(target, platform::system().process_id());
  if (auto w = fs.write_file(temp, bytes, /*flush=*/true); !w.ok()) return w;
  return fs.rename_replace(temp, target);
}

platform::OsResult<void> write_json_data_file(const std::string& target, const json& content) {
  return write_data_file_bytes(target, to_pretty(content));
}

platform::OsResult<std::unique_ptr<platform::FileLock>> lock_data_file_only(const std::string& target) {
  auto& fs = platform::fs();
  if (auto made = fs.create_dirs(winpath::parent(target)); !made.ok()) return fail(std::move(made).error());
  return fs.lock_file(data_file_lock_path(target));
}

platform::OsResult<DataFileGuard> lock_data_file(std::mutex& inProcess, const std::string& target) {
  std::unique_lock<std::mutex> held(inProcess);
  auto file = lock_data_file_only(target);
  if (!file.ok()) return fail(std::move(file).error());
  return DataFileGuard(std::move(held), std::move(file).value());
}

platform::OsResult<std::optional<std::string>> read_data_file(const std::string& target) {
  auto bytes = platform::fs().read_file(target);
  if (bytes.ok()) return std::optional<std::string>(std::move(bytes).value());
  if (bytes.error().kind == platform::ErrorKind::NotFound) return std::optional<std::string>();
  return fail(std::move(bytes).error());
}

platform::OsResult<void> keep_damaged_data_file(const std::string& target, const std::string& bytes) {
  auto& fs = platform::fs();
  for (uint64_t n = 0;; ++n) {
    const std::string copy = target + ".bad" + (n == 0 ? std::string() : "." + std::to_string(n));
    auto there = fs.stat(copy, /*follow_links=*/false);
    if (there.ok()) continue;
    if (there.error().kind != platform::ErrorKind::NotFound) return fail(std::move(there).error());
    return write_data_file_bytes(copy, bytes);
  }
}

}  // namespace velundra
