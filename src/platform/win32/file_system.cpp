// The file system on the Windows API. Every path goes through long_path ("\\?\"), so no
// length limit and no reinterpretation of names applies. Deletion opens each component
// of the path without following a reparse point, holds each folder open so that it cannot
// be renamed or replaced while the delete runs, checks that what was opened is the named
// entry of the folder held before it (attributes and final path), and deletes through the
// opened handle.
#include <mutex>
#include <vector>

#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/win32/win32.hpp"

namespace velundra::platform::win32 {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kOpenNoFollow = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

uint64_t ticks(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

FileInfo info_of(DWORD attributes, DWORD tag, uint64_t size, const FILETIME& created, const FILETIME& accessed,
                 const FILETIME& written) {
  FileInfo info;
  info.attributes = attributes;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A reparse point whose tag the system does not tell (Wine lists host links so) is
    // taken for what it most likely is and the safer reading: a link.
    info.reparseTag = tag != 0 ? tag : attr::kTagSymlink;
  }
  info.size = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : size;
  info.creationTime = ticks(created);
  info.lastAccessTime = ticks(accessed);
  info.lastWriteTime = ticks(written);
  return info;
}

FileInfo info_of(const WIN32_FIND_DATAW& d) {
  const uint64_t size = (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  return info_of(d.dwFileAttributes, d.dwReserved0, size, d.ftCreationTime, d.ftLastAccessTime, d.ftLastWriteTime);
}

// A wildcard in a name (the "?" of a verbatim prefix is none).
bool has_wildcard(const std::string& path) {
  const size_t from = path.rfind(R"(\\?\)", 0) == 0 ? 4 : 0;
  return path.find_first_of("*?", from) != std::string::npos;
}

// A path of the listing's folder pattern: "<folder>\*".
std::wstring pattern_of(const std::string& folder) {
  std::wstring p = long_path(folder);
  if (!p.empty() && p.back() != L'\\') p += L'\\';
  return p + L'*';
}

class FindReader : public DirReader {
 public:
  FindReader(HANDLE find, const WIN32_FIND_DATAW& first) : find_(find), pending_(first), havePending_(true) {}
  FindReader() = default;
  ~FindReader() override {
    if (find_ != INVALID_HANDLE_VALUE) FindClose(find_);
  }

  Next next(DirEntry& out) override {
    for (;;) {
      WIN32_FIND_DATAW d;
      if (havePending_) {
        d = pending_;
        havePending_ = false;
      } else {
        if (find_ == INVALID_HANDLE_VALUE) return Next::End;
        if (!FindNextFileW(find_, &d)) return GetLastError() == ERROR_NO_MORE_FILES ? Next::End : Next::Error;
      }
      const std::wstring_view name(d.cFileName);
      if (name == L"." || name == L"..") continue;
      out.name = narrow(name);
      out.info = info_of(d);
      return Next::Entry;
    }
  }

 private:
  HANDLE find_ = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW pending_{};
  bool havePending_ = false;
};

// Closing the handle releases its lock, as does the end of the process however it ends.
class HandleLock : public FileLock {
 public:
  explicit HandleLock(Handle h) : h_(std::move(h)) {}

 private:
  Handle h_;
};

class HandleReader : public FileReader {
 public:
  explicit HandleReader(Handle h) : h_(std::move(h)) {}
  OsResult<size_t> read(char* buffer, size_t n) override {
    DWORD got = 0;
    const DWORD want = n > 0x40000000 ? 0x40000000UL : static_cast<DWORD>(n);
    if (!ReadFile(h_.get(), buffer, want, &got, nullptr)) {
      if (GetLastError() == ERROR_HANDLE_EOF) return size_t{0};
      return fail(last_error());
    }
    return static_cast<size_t>(got);
  }
  OsResult<void> seek(uint64_t offset) override {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(h_.get(), to, nullptr, FILE_BEGIN)) return fail(last_error());
    return {};
  }

 private:
  Handle h_;
};

std::function<void(const std::string&)>& before_delete_hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}
std::mutex& hook_mutex() {
  static std::mutex mu;
  return mu;
}

// A path opened for a delete: every folder above the entry held open, the entry itself
// opened without following a reparse point.
struct HeldEntry {
  std::vector<Handle> folders;
  std::vector<std::string> folderPaths;  // the final path of each folder when it was opened
  Handle entry;
  std::string entryPath;
  DWORD attributes = 0;  // of the entry, read through its handle
};

bool same_key(const std::string& a, const std::string& b) { return winpath::path_key(a) == winpath::path_key(b); }

// Opens `path` for a delete. Each folder on the way is opened without following a reparse
// point and without sharing delete access, so that nobody can rename or replace it while
// it is held; each component must be no reparse point by its name's attributes and by its
// handle, and its final path must be the folder held before it and the name as asked.
// The entry is opened with `access`.
OsResult<HeldEntry> open_for_delete(const std::string& path, DWORD access) {
  if (has_wildcard(path)) return fail(win_error(ERROR_INVALID_NAME));
  const std::string normal = winpath::normalize_path(path);
  winpath::Components c = winpath::split(normal);
  const bool rooted = c.hasRoot && (c.prefixKind == winpath::PrefixKind::Disk || c.prefixKind == winpath::PrefixKind::Unc);
  if (!rooted) return fail(win_error(ERROR_PATH_NOT_FOUND));
  if (c.parts.empty()) return fail(win_error(ERROR_ACCESS_DENIED));  // a drive root
  for (const std::string& part : c.parts) {
    if (part == "." || part == "..") return fail(win_error(ERROR_INVALID_NAME));
  }
  HeldEntry held;
  std::string folder = c.prefix + "\\";
  for (size_t i = 0; i < c.parts.size(); ++i) {
    const bool last = i + 1 == c.parts.size();
    const std::string current = winpath::join(folder, c.parts[i]);
    const std::wstring wpath = long_path(current);
    const DWORD byName = GetFileAttributesW(wpath.c_str());
    if (byName == INVALID_FILE_ATTRIBUTES) {
      const DWORD e = GetLastError();
      if (!last && (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)) return fail(win_error(ERROR_PATH_NOT_FOUND));
      return fail(win_error(e));
    }
    if (!last && (byName & FILE_ATTRIBUTE_REPARSE_POINT)) return fail(win_error(ERROR_CANT_ACCESS_FILE));
    if (!last && !(byName & FILE_ATTRIBUTE_DIRECTORY)) return fail(win_error(ERROR_PATH_NOT_FOUND));
    Handle h(CreateFileW(wpath.c_str(), last ? access : FILE_READ_ATTRIBUTES,
                         last ? kShareAll : FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, kOpenNoFollow,
                         nullptr));
    if (!h.valid()) return fail(last_error());
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag)) return fail(last_error());
    // What was opened must be the entry named in the folder held: a handle that landed
    // elsewhere followed a link, whatever its attributes say.
    auto final = final_path_of(h.get());
    if (!final.ok()) return fail(std::move(final).error());
    if (!same_key(winpath::parent(*final), folder) || !same_key(winpath::file_name(*final), c.parts[i])) {
      return fail(win_error(ERROR_CANT_ACCESS_FILE));
    }
    const bool reparse = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!last && reparse) return fail(win_error(ERROR_CANT_ACCESS_FILE));
    // A name that reads as a reparse point but opened as something else was followed.
    if ((byName & FILE_ATTRIBUTE_REPARSE_POINT) && !reparse) return fail(win_error(ERROR_CANT_ACCESS_FILE));
    if (last) {
      held.entry = std::move(h);
      held.entryPath = *final;
      held.attributes = tag.FileAttributes;
    } else {
      held.folders.push_back(std::move(h));
      held.folderPaths.push_back(*final);
      folder = *final;
    }
  }
  return held;
}

// True while every folder held and the entry still have the final paths they had when
// they were opened. Windows keeps a held folder from being renamed; Wine does not, and it
// removes a file marked for deletion by the name it was opened under when the handle
// closes, so the mark is taken back when anything moved.
// Wine's final path of a handle is the name it was opened under, so each path is opened
// afresh as well and must still lead to the very object held.
bool same_object(HANDLE held, const std::string& path) {
  Handle fresh(CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           kOpenNoFollow, nullptr));
  BY_HANDLE_FILE_INFORMATION a, b;
  if (!fresh.valid() || !GetFileInformationByHandle(held, &a) || !GetFileInformationByHandle(fresh.get(), &b)) {
    return false;
  }
  const DWORD byName = GetFileAttributesW(long_path(path).c_str());
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow && byName != INVALID_FILE_ATTRIBUTES &&
         (byName & FILE_ATTRIBUTE_REPARSE_POINT) == (a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool still_in_place(const HeldEntry& held) {
  for (size_t i = 0; i < held.folders.size(); ++i) {
    auto now = final_path_of(held.folders[i].get());
    if (!now.ok() || !same_key(*now, held.folderPaths[i])) return false;
    if (!same_object(held.folders[i].get(), held.folderPaths[i])) return false;
  }
  auto now = final_path_of(held.entry.get());
  return now.ok() && same_key(*now, held.entryPath) && same_object(held.entry.get(), held.entryPath);
}

OsResult<void> mark_deleted(HeldEntry& held) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!SetFileInformationByHandle(held.entry.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
    return fail(last_error());
  }
  if (still_in_place(held)) return {};
  FILE_DISPOSITION_INFO keep{FALSE};
  SetFileInformationByHandle(held.entry.get(), FileDispositionInfo, &keep, sizeof keep);
  return fail(win_error(ERROR_CANT_ACCESS_FILE));
}

// True when the folder held as the entry lists nothing.
bool folder_is_empty(const std::string& path) {
  WIN32_FIND_DATAW d;
  HANDLE find = FindFirstFileExW(pattern_of(path).c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return true;
  bool empty = true;
  do {
    const std::wstring_view name(d.cFileName);
    if (name != L"." && name != L"..") empty = false;
  } while (empty && FindNextFileW(find, &d));
  FindClose(find);
  return empty;
}

OsResult<void> dispose(const std::string& path, HeldEntry& held) {
  {
    std::lock_guard lock(hook_mutex());
    if (before_delete_hook()) before_delete_hook()(path);
  }
  // Checked before the mark as well: Wine does not take a mark back.
  if (!still_in_place(held)) return fail(win_error(ERROR_CANT_ACCESS_FILE));
  auto marked = mark_deleted(held);
  if (marked.ok()) return {};
  const DWORD e = marked.error().code;
  const bool readOnly = (held.attributes & FILE_ATTRIBUTE_READONLY) && !(held.attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (e != ERROR_ACCESS_DENIED || !readOnly) return fail(std::move(marked).error());
  // A read-only file is deleted too: its attribute is cleared first, and put back when the
  // delete still fails.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = held.attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(held.entry.get(), FileBasicInfo, &basic, sizeof basic)) return fail(win_error(e));
  auto again = mark_deleted(held);
  if (again.ok()) return {};
  basic.FileAttributes = held.attributes;
  SetFileInformationByHandle(held.entry.get(), FileBasicInfo, &basic, sizeof basic);
  return fail(std::move(again).error());
}

class Win32FileSystem : public FileSystem {
 public:
  OsResult<std::unique_ptr<DirReader>> open_dir(const std::string& path) override {
    if (has_wildcard(path)) return fail(win_error(ERROR_INVALID_NAME));
    WIN32_FIND_DATAW first;
    HANDLE find = FindFirstFileExW(pattern_of(path).c_str(), FindExInfoBasic, &first, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      const DWORD attrs = GetFileAttributesW(long_path(path).c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return fail(win_error(ERROR_DIRECTORY));
      // An empty drive root lists nothing at all, not even ".".
      if (e == ERROR_FILE_NOT_FOUND && attrs != INVALID_FILE_ATTRIBUTES) return std::unique_ptr<DirReader>(new FindReader());
      return fail(win_error(e));
    }
    return std::unique_ptr<DirReader>(new FindReader(find, first));
  }

  OsResult<FileInfo> stat(const std::string& path, bool follow) override {
    if (has_wildcard(path)) return fail(win_error(ERROR_INVALID_NAME));
    const std::wstring wpath = long_path(path);
    if (follow) {
      auto h = open_attributes(wpath, FILE_FLAG_BACKUP_SEMANTICS);
      if (!h.ok()) return fail(std::move(h).error());
      BY_HANDLE_FILE_INFORMATION bh;
      if (!GetFileInformationByHandle(h->get(), &bh)) return fail(last_error());
      const uint64_t size = (static_cast<uint64_t>(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow;
      return info_of(bh.dwFileAttributes, 0, size, bh.ftCreationTime, bh.ftLastAccessTime, bh.ftLastWriteTime);
    }
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(wpath.c_str(), GetFileExInfoStandard, &d)) return fail(last_error());
    DWORD tag = 0;
    if (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      WIN32_FIND_DATAW found;
      HANDLE find = FindFirstFileExW(wpath.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
      if (find != INVALID_HANDLE_VALUE) {
        tag = found.dwReserved0;
        FindClose(find);
      }
    }
    const uint64_t size = (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
    return info_of(d.dwFileAttributes, tag, size, d.ftCreationTime, d.ftLastAccessTime, d.ftLastWriteTime);
  }

  OsResult<uint64_t> size_on_disk(const std::string& path) override {
    if (has_wildcard(path)) return fail(win_error(ERROR_INVALID_NAME));
    DWORD high = 0;
    SetLastError(NO_ERROR);
    const DWORD low = GetCompressedFileSizeW(long_path(path).c_str(), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return fail(last_error());
    return (static_cast<uint64_t>(high) << 32) | low;
  }

  OsResult<FileId> file_id(const std::string& path) override {
    if (has_wildcard(path)) return fail(win_error(ERROR_INVALID_NAME));
    auto h = open_attributes(long_path(path), FILE_FLAG_BACKUP_SEMANTICS);
    if (!h.ok()) return fail(std::move(h).error());
    BY_HANDLE_FILE_INFORMATION bh;
    if (!GetFileInformationByHandle(h->get(), &bh)) return fail(last_error());
    return FileId{bh.dwVolumeSerialNumber, (static_cast<uint64_t>(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow};
  }

  OsResult<std::unique_ptr<FileReader>> open_read(const std::string& path) override {
    if (has_wildcard(path)) return fail(win_error(ERROR_INVALID_NAME));
    Handle h(CreateFileW(long_path(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h.valid()) return fail(last_error());
    return std::unique_ptr<FileReader>(new HandleReader(std::move(h)));
  }

  OsResult<void> write_file(const std::string& path, const std::string& bytes, bool flush) override {
    if (has_wildcard(path)) return fail(win_error(ERROR_INVALID_NAME));
    Handle h(CreateFileW(long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return fail(last_error());
    size_t done = 0;
    while (done < bytes.size()) {
      const DWORD want = bytes.size() - done > 0x40000000 ? 0x40000000UL : static_cast<DWORD>(bytes.size() - done);
      DWORD wrote = 0;
      if (!WriteFile(h.get(), bytes.data() + done, want, &wrote, nullptr)) return fail(last_error());
      done += wrote;
    }
    if (flush && !FlushFileBuffers(h.get())) return fail(last_error());
    return {};
  }

  OsResult<void> rename_replace(const std::string& from, const std::string& to) override {
    if (has_wildcard(from) || has_wildcard(to)) return fail(win_error(ERROR_INVALID_NAME));
    if (!MoveFileExW(long_path(from).c_str(), long_path(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return fail(last_error());
    }
    return {};
  }

  OsResult<void> create_dirs(const std::string& path) override {
    if (has_wildcard(path)) return fail(win_error(ERROR_INVALID_NAME));
    const winpath::Components c = winpath::split(winpath::normalize_path(path));
    if (!c.hasRoot || c.prefix.empty()) return fail(win_error(ERROR_PATH_NOT_FOUND));
    std::string current = c.prefix + "\\";
    for (const std::string& part : c.parts) {
      current = winpath::join(current, part);
      const std::wstring wpath = long_path(current);
      if (CreateDirectoryW(wpath.c_str(), nullptr)) continue;
      const DWORD e = GetLastError();
      const DWORD attrs = GetFileAttributesW(wpath.c_str());
      if (attrs == INVALID_FILE_ATTRIBUTES) return fail(win_error(e));
      if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return fail(win_error(ERROR_ALREADY_EXISTS));
    }
    return {};
  }

  OsResult<void> delete_file(const std::string& path) override {
    VL_TRY(HeldEntry held, open_for_delete(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES));
    // A folder is no file; a link to a folder is deleted as the link itself.
    const bool link = (held.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((held.attributes & FILE_ATTRIBUTE_DIRECTORY) && !link) return fail(win_error(ERROR_ACCESS_DENIED));
    return dispose(path, held);
  }

  OsResult<std::unique_ptr<FileLock>> lock_file(const std::string& path) override {
    if (has_wildcard(path)) return fail(win_error(ERROR_INVALID_NAME));
    // A handle of its own (OPEN_ALWAYS creates the file; a link in its place is opened as
    // itself, not followed); every share mode, so that other holders can open it to wait.
    Handle h(CreateFileW(long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) return fail(last_error());
    // The same first byte for every holder; a handle opened without FILE_FLAG_OVERLAPPED
    // makes the call wait until the lock is granted.
    OVERLAPPED at{};
    if (!LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) return fail(last_error());
    return std::unique_ptr<FileLock>(new HandleLock(std::move(h)));
  }

  OsResult<void> remove_empty_dir(const std::string& path) override {
    VL_TRY(HeldEntry held, open_for_delete(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES));
    if (!(held.attributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(win_error(ERROR_DIRECTORY));
    // Wine marks a folder that still holds entries for deletion all the same; it is
    // refused here first, as Windows refuses it.
    if (!(held.attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !folder_is_empty(held.entryPath)) {
      return fail(win_error(ERROR_DIR_NOT_EMPTY));
    }
    return dispose(path, held);
  }

  std::optional<std::string> final_path(const std::string& path) override {
    if (has_wildcard(path)) return std::nullopt;
    Handle h(CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, kOpenNoFollow,
                         nullptr));
    if (!h.valid()) return std::nullopt;
    auto final = final_path_of(h.get());
    if (!final.ok()) return std::nullopt;
    return std::move(final).value();
  }

 private:
  static OsResult<Handle> open_attributes(const std::wstring& wpath, DWORD flags) {
    Handle h(CreateFileW(wpath.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!h.valid()) return fail(last_error());
    return h;
  }
};

}  // namespace

void set_before_delete_hook(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(hook_mutex());
  before_delete_hook() = std::move(hook);
}

std::shared_ptr<FileSystem> make_file_system() { return std::make_shared<Win32FileSystem>(); }

}  // namespace velundra::platform::win32
