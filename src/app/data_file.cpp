#include "app/data_file.hpp"

#include <algorithm>
#include <vector>

#include "base/random.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"

namespace velundra {
namespace {

std::string stem_of(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
}

// "<stem>.<hexadecimal digits>.tmp" (earlier builds wrote a process id), compared as
// Windows compares names (without regard to case).
bool is_temp_of(const std::string& entryName, const std::string& stem) {
  const std::string name = ascii_lower(entryName);
  const std::string prefix = ascii_lower(stem) + ".";
  const std::string suffix = ".tmp";
  if (name.size() <= prefix.size() + suffix.size() || !starts_with(name, prefix)) return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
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

// The failures of read_plain_file that say what is there is no data file.
bool unfit(const platform::OsError& e) {
  return e.code == platform::winerr::kCantAccessFile || e.code == platform::winerr::kFileTooLarge;
}

// Whether something that is no plain file (a link, a folder, a device, a pipe) has the
// name; it is not opened when it is a device or a pipe, nor followed when it is a link.
bool is_no_plain_file(const std::string& path) {
  auto opened = platform::fs().open_plain_read(path);
  return !opened.ok() && opened.error().code == platform::winerr::kCantAccessFile;
}

}  // namespace

std::string data_file_temp_path(const std::string& target) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : random_bytes(16)) {
    token += kHex[b >> 4];
    token += kHex[b & 0xF];
  }
  return winpath::join(winpath::parent(target), stem_of(winpath::file_name(target)) + "." + token + ".tmp");
}

std::string data_file_lock_path(const std::string& target) {
  return winpath::join(winpath::parent(target), stem_of(winpath::file_name(target)) + ".lock");
}

platform::OsResult<void> write_data_file_bytes(const std::string& target, const std::string& bytes) {
  auto& fs = platform::fs();
  if (auto made = fs.create_dirs(winpath::parent(target)); !made.ok()) return made;
  remove_stale_temp_files(target);
  // What has the name and is no plain file (a folder takes no rename over it; a link, a
  // device or a pipe is nothing this program wrote) is set aside, not replaced.
  if (is_no_plain_file(target)) {
    if (auto kept = keep_damaged_data_file(target, std::string()); !kept.ok()) return kept;
  }
  const std::string temp = data_file_temp_path(target);
  auto made = fs.write_new_file(temp, bytes, /*flush=*/true);
  if (!made.ok()) return fail(std::move(made).error());
  // Only the file just written replaces the target: not a link or anything else that took
  // its name since, which goes again itself (its target untouched).
  auto there = fs.identify_no_follow(temp);
  if (!there.ok() || there->info.is_dir() || there->info.is_reparse() || !(there->id == *made)) {
    (void)fs.delete_file(temp);
    return fail(there.ok() ? platform::os_error(platform::winerr::kCantAccessFile) : std::move(there).error());
  }
  if (auto moved = fs.rename_replace(temp, target); !moved.ok()) return moved;
  // Something swapped in between that check and the rename took the target's name: it
  // goes again (a link as the link), and the write failed.
  auto now = fs.identify_no_follow(target);
  const bool link = !now.ok() && now.error().code == platform::winerr::kCantAccessFile;
  if (link || (now.ok() && !(now->id == *made))) {
    (void)fs.delete_file(target);
    return fail(platform::os_error(platform::winerr::kCantAccessFile));
  }
  return {};
}

platform::OsResult<void> write_json_data_file(const std::string& target, const json& content) {
  return write_data_file_bytes(target, to_pretty(content));
}

bool is_lock_timeout(const platform::OsError& error) { return error.code == platform::winerr::kWaitTimeout; }

AppError data_file_busy(std::string_view what) {
  return app_error("busy", "另一个程序正占用" + std::string(what) + "，请稍后再试。");
}

AppError data_file_error(const platform::OsError& error, std::string_view what) {
  return is_lock_timeout(error) ? data_file_busy(what) : app_error_from_io(error);
}

platform::OsResult<std::unique_ptr<platform::FileLock>> lock_data_file_only(const std::string& target) {
  auto& fs = platform::fs();
  if (auto made = fs.create_dirs(winpath::parent(target)); !made.ok()) return fail(std::move(made).error());
  const std::string lock = data_file_lock_path(target);
  // What stands at the lock's name and is no plain file (a link, a folder, a device, a
  // pipe) carries no lock and would fail every change: it is set aside as a damaged data
  // file is, and the lock makes a plain file in its place.
  if (is_no_plain_file(lock)) VL_CHECK(keep_damaged_data_file(lock, std::string()));
  return fs.lock_file(lock, kDataFileLockWait);
}

platform::OsResult<DataFileGuard> lock_data_file(std::mutex& inProcess, const std::string& target) {
  std::unique_lock<std::mutex> held(inProcess);
  auto file = lock_data_file_only(target);
  if (!file.ok()) return fail(std::move(file).error());
  return DataFileGuard(std::move(held), std::move(file).value());
}


platform::OsResult<std::string> read_data_file_bytes(const std::string& target) {
  return platform::fs().read_plain_file(target, kDataFileLimit);
}

platform::OsResult<std::optional<std::string>> read_data_file(const std::string& target) {
  auto bytes = read_data_file_bytes(target);
  if (bytes.ok()) return std::optional<std::string>(std::move(bytes).value());
  if (bytes.error().kind == platform::ErrorKind::NotFound) return std::optional<std::string>();
  if (unfit(bytes.error())) return std::optional<std::string>(std::string());
  return fail(std::move(bytes).error());
}

platform::OsResult<void> keep_damaged_data_file(const std::string& target, const std::string& bytes) {
  auto& fs = platform::fs();
  for (uint64_t n = 0;; ++n) {
    const std::string copy = target + ".bad" + (n == 0 ? std::string() : "." + std::to_string(n));
    auto there = fs.stat(copy, /*follow_links=*/false);
    if (there.ok()) continue;
    if (there.error().kind != platform::ErrorKind::NotFound) return fail(std::move(there).error());
    if (auto read = read_data_file_bytes(target); !read.ok() && unfit(read.error())) {
      return fs.rename_replace(target, copy);
    }
    return write_data_file_bytes(copy, bytes);
  }
}

}  // namespace velundra
