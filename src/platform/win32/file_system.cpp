// The file system on the Windows API. Every path goes through long_path ("\\?\"), so no
// length limit and no reinterpretation of names applies. Deletion opens each component
// of the path without following a reparse point, holds each folder open so that it cannot
// be renamed or replaced while the delete runs, checks that what was opened is the named
// entry of the folder held before it (attributes and final path), and deletes through the
// opened handle. A walk that deletes holds each folder once (open_folder) and opens its
// entries relative to that handle, with the same checks, instead of walking each path
// from the drive root again.
#include <winternl.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/read_to_end.hpp"
#include "platform/win32/calls.hpp"
#include "platform/win32/win32.hpp"

namespace velundra::platform::win32 {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kOpenNoFollow = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

uint64_t ticks(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }
uint64_t ticks(const LARGE_INTEGER& t) { return t.QuadPart < 0 ? 0 : static_cast<uint64_t>(t.QuadPart); }

template <class Time>
FileInfo info_of(DWORD attributes, DWORD tag, uint64_t size, const Time& created, const Time& accessed,
                 const Time& written) {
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

// A listing entry read by handle, with its file id: FILE_ID_EXTD_DIR_INFO (the whole
// 128-bit id, and the reparse tag of a reparse point), or FILE_ID_BOTH_DIR_INFO (the 64-bit
// id, EaSize holding the tag) where the system has no such listing.
constexpr FILE_INFO_BY_HANDLE_CLASS kExtdListing = FileIdExtdDirectoryInfo;
constexpr FILE_INFO_BY_HANDLE_CLASS kBothListing = FileIdBothDirectoryInfo;

struct ListedInfo {
  std::wstring_view name;
  DWORD attributes = 0;
  DWORD tag = 0;
  uint64_t size = 0;
  uint64_t allocation = 0;
  LARGE_INTEGER created{}, accessed{}, written{};
  uint64_t id = 0, idHigh = 0;
};

// What both forms of the listing tell alike.
template <class Dir>
ListedInfo listed_common(const Dir& d) {
  ListedInfo out;
  out.name = std::wstring_view(d.FileName, d.FileNameLength / sizeof(wchar_t));
  out.attributes = d.FileAttributes;
  out.size = ticks(d.EndOfFile);
  out.allocation = ticks(d.AllocationSize);
  out.created = d.CreationTime;
  out.accessed = d.LastAccessTime;
  out.written = d.LastWriteTime;
  return out;
}

ListedInfo listed_of(const FILE_ID_EXTD_DIR_INFO& d) {
  ListedInfo out = listed_common(d);
  out.tag = d.ReparsePointTag;
  std::memcpy(&out.id, d.FileId.Identifier, 8);
  std::memcpy(&out.idHigh, d.FileId.Identifier + 8, 8);
  return out;
}

ListedInfo listed_of(const FILE_ID_BOTH_DIR_INFO& d) {
  ListedInfo out = listed_common(d);
  out.tag = d.EaSize;
  out.id = static_cast<uint64_t>(d.FileId.QuadPart);
  return out;
}

FileInfo info_of(const ListedInfo& d) {
  return info_of(d.attributes, d.tag, d.size, d.created, d.accessed, d.written);
}

std::wstring_view name_of(const ListedInfo& d) { return d.name; }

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
      out.fileIndex = 0;
      out.fileIndexHigh = 0;
      out.allocation.reset();
      return Next::Entry;
    }
  }

 private:
  HANDLE find_ = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW pending_{};
  bool havePending_ = false;
};

// NtCreateFile's options for every open relative to a held folder: the entry itself
// rather than what a reparse point in its place leads to, synchronous calls, and the
// backup intent that FILE_FLAG_BACKUP_SEMANTICS gives the opens by path.
constexpr DWORD kRelativeNoFollow = FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT;

// The entries of an open folder read through a listing handle of their own, opened
// relative to it, so that no other listing of the same folder shares its position.
class HandleLister {
 public:
  static OsResult<HandleLister> open(HANDLE folder) {
    HANDLE h = nullptr;
    const DWORD e = calls().openRelative(folder, L"", FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll,
                                         FILE_DIRECTORY_FILE | kRelativeNoFollow, &h);
    if (e != 0) return fail(win_error(e));
    return HandleLister(Handle(h));
  }

  // The next entry, "." and ".." included; null at the end, with `failed` set when the
  // listing broke off.
  const ListedInfo* next(bool& failed) {
    failed = false;
    if (!inBuffer_) {
      if (done_) return nullptr;
      if (!query()) {
        const DWORD e = GetLastError();
        done_ = true;
        // A folder that lists nothing at all (a drive root) answers "not found" at once.
        failed = e != ERROR_NO_MORE_FILES && !(first_ && e == ERROR_FILE_NOT_FOUND);
        return nullptr;
      }
      first_ = false;
      inBuffer_ = true;
      offset_ = 0;
    }
    const auto* bytes = reinterpret_cast<const char*>(buffer_.data()) + offset_;
    DWORD nextOffset = 0;
    if (extended_) {
      const auto* d = reinterpret_cast<const FILE_ID_EXTD_DIR_INFO*>(bytes);
      current_ = listed_of(*d);
      nextOffset = d->NextEntryOffset;
    } else {
      const auto* d = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
      current_ = listed_of(*d);
      nextOffset = d->NextEntryOffset;
    }
    if (nextOffset == 0) {
      inBuffer_ = false;
    } else {
      offset_ += nextOffset;
    }
    return &current_;
  }

 private:
  explicit HandleLister(Handle h) : h_(std::move(h)), buffer_(8192) {}

  // The next answer of the listing: the extended form where the system has it, asked for
  // first and not again once the system said it has none.
  bool query() {
    static std::atomic<bool> noExtended{false};
    const DWORD size = static_cast<DWORD>(buffer_.size() * sizeof buffer_[0]);
    if (first_ && !noExtended.load(std::memory_order_relaxed)) {
      if (calls().getInformation(h_.get(), kExtdListing, buffer_.data(), size)) {
        extended_ = true;
        return true;
      }
      const DWORD e = GetLastError();
      if (e != ERROR_INVALID_PARAMETER && e != ERROR_NOT_SUPPORTED && e != ERROR_INVALID_FUNCTION) return false;
      noExtended.store(true, std::memory_order_relaxed);
    }
    return calls().getInformation(h_.get(), extended_ ? kExtdListing : kBothListing, buffer_.data(), size) != 0;
  }

  Handle h_;
  std::vector<uint64_t> buffer_;  // 64 KiB, aligned for the entries
  bool inBuffer_ = false;         // entries of the last answer are left, from offset_
  size_t offset_ = 0;
  bool first_ = true;
  bool done_ = false;
  bool extended_ = false;  // the listing answers FILE_ID_EXTD_DIR_INFO
  ListedInfo current_;
};

class HandleDirReader : public DirReader {
 public:
  explicit HandleDirReader(HandleLister lister) : lister_(std::move(lister)) {}
  Next next(DirEntry& out) override {
    for (;;) {
      bool failed = false;
      const ListedInfo* d = lister_.next(failed);
      if (!d) return failed ? Next::Error : Next::End;
      const std::wstring_view name = name_of(*d);
      if (name == L"." || name == L"..") continue;
      out.name = narrow(name);
      out.info = info_of(*d);
      out.fileIndex = d->id;
      out.fileIndexHigh = d->idHigh;
      // What a file takes on disk, told for a sparse file: only a file marked sparse can
      // take less than its length without being compressed (whose size on disk is asked of
      // the file itself), and any other file's allocation is its length rounded up to
      // clusters (Wine answers the host's blocks here, for files Windows would not hold
      // sparse).
      if ((d->attributes & FILE_ATTRIBUTE_SPARSE_FILE) && !(d->attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        out.allocation = d->allocation;
      } else {
        out.allocation.reset();
      }
      return Next::Entry;
    }
  }

 private:
  HandleLister lister_;
};

// Closing the handle releases its lock, as does the end of the process however it ends.
class HandleLock : public FileLock {
 public:
  explicit HandleLock(Handle h) : h_(std::move(h)) {}

 private:
  Handle h_;
};

OsResult<void> write_all(HANDLE h, const std::string& bytes, bool flush) {
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD want = bytes.size() - done > 0x40000000 ? 0x40000000UL : static_cast<DWORD>(bytes.size() - done);
    DWORD wrote = 0;
    if (!WriteFile(h, bytes.data() + done, want, &wrote, nullptr)) return fail(last_error());
    done += wrote;
  }
  if (flush && !FlushFileBuffers(h)) return fail(last_error());
  return {};
}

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

// What the file system answers about the mark of a delete, beyond the kernel32 headers
// this build targets: FileDispositionInfoEx and its flags (Windows 10 1607 and later; the
// read-only flag from 1809).
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
struct DispositionEx {
  DWORD flags;
};
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosix = 0x2;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;

// Each folder of a deleted path is held with listing and traversal access and without
// sharing delete access: an open with such access takes part in sharing checks, so
// nobody can rename, move or replace the folder while it is held. (An open with only
// attribute access takes no part in them and keeps nothing in place.)
constexpr DWORD kHoldFolder = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kHoldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
// A walk that only reads shares delete access too: other programs may rename and delete
// the folders on its way while it runs, and it relies on its checks of what each open
// reached (no reparse point, the final path of the entry asked for).
constexpr DWORD kReadShare = kShareAll;
constexpr DWORD hold_share(FileSystem::FolderUse use) {
  return use == FileSystem::FolderUse::Delete ? kHoldShare : kReadShare;
}
// The entry itself is opened for DELETE and reading its attributes alone: both may come
// from the parent folder (FILE_DELETE_CHILD, FILE_LIST_DIRECTORY) where the file's own
// ACL grants nothing else.
constexpr DWORD kDeleteEntry = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// A path opened for a delete: every folder above the entry held open, the entry itself
// opened without following a reparse point.
struct HeldEntry {
  std::vector<Handle> folders;
  std::vector<std::string> folderPaths;  // the final path of each folder when it was opened
  Handle entry;
  std::string entryPath;
  DWORD attributes = 0;  // of the entry, read through its handle
  DWORD reparseTag = 0;
};

bool same_key(const std::string& a, const std::string& b) { return winpath::path_key(a) == winpath::path_key(b); }

// The error of a delete on a drive letter that stands for something else: a network
// share, or a folder of another drive (SUBST). The system's final path of what is opened
// there names the share or the other folder, so no entry could be checked as the one
// asked for; the delete is refused in words instead.
OsError mapped_drive_error() {
  OsError e = win_error(ERROR_NOT_SUPPORTED);
  e.message = "这个位置在网络驱动器或映射（SUBST）出来的驱动器上，为了安全不在这里删除。";
  return e;
}

bool mapped_drive(const std::string& prefix) {
  if (prefix.size() != 2 || prefix[1] != ':') return false;
  const std::wstring root = wide(prefix + "\\");
  if (calls().driveType(root.c_str()) == DRIVE_REMOTE) return true;
  wchar_t target[1024] = {};
  const std::wstring device = wide(prefix);
  // A SUBST drive stands for a DOS path ("\??\C:\folder"); a real volume for a device.
  if (calls().queryDosDevice(device.c_str(), target, 1024) == 0) return false;
  return std::wstring_view(target).rfind(L"\\??\\", 0) == 0;
}

// True when a UTF-16 name holds an unpaired surrogate, which a UTF-8 text cannot carry.
bool has_unpaired_surrogate(std::wstring_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const wchar_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

// A name of the path that holds U+FFFD may be the UTF-8 reading of a name with an
// unpaired surrogate, or a sibling of such a name really spelled with U+FFFD: when the
// folder holds a name whose reading is the same but which is spelled otherwise, nothing
// can tell which was meant, and the delete is refused rather than take the wrong one. A
// listing that cannot be read to its end tells nothing either: it counts as ambiguous.
bool may_be_ambiguous(const std::string& name) { return name.find("\xEF\xBF\xBD") != std::string::npos; }
bool clashes(std::wstring_view listed, const std::string& name) {
  return has_unpaired_surrogate(listed) && same_key(narrow(listed), name);
}

bool ambiguous_name(const std::string& folder, const std::string& name) {
  if (!may_be_ambiguous(name)) return false;
  WIN32_FIND_DATAW d;
  HANDLE find = FindFirstFileExW(pattern_of(folder).c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return true;
  bool clash = false;
  do {
    clash = clashes(d.cFileName, name);
  } while (!clash && FindNextFileW(find, &d));
  const bool broke = !clash && GetLastError() != ERROR_NO_MORE_FILES;
  FindClose(find);
  return clash || broke;
}

// The same for a name of a held folder, listed through its handle.
bool ambiguous_in(HANDLE folder, const std::string& name) {
  if (!may_be_ambiguous(name)) return false;
  auto lister = HandleLister::open(folder);
  if (!lister.ok()) return true;
  bool failed = false;
  while (const ListedInfo* d = lister->next(failed)) {
    if (clashes(name_of(*d), name)) return true;
  }
  return failed;
}

// The identity of an open file: the 128-bit id of FILE_ID_INFO, which alone is unique on
// ReFS; the 64-bit index where the file system has no such id.
std::optional<FileId> identity_of(HANDLE h) {
  FILE_ID_INFO id{};
  if (calls().getInformation(h, FileIdInfo, &id, sizeof id)) {
    uint64_t low = 0, high = 0;
    std::memcpy(&low, id.FileId.Identifier, 8);
    std::memcpy(&high, id.FileId.Identifier + 8, 8);
    return FileId{id.VolumeSerialNumber, low, high};
  }
  BY_HANDLE_FILE_INFORMATION bh;
  if (!calls().getByHandle(h, &bh)) return std::nullopt;
  return FileId{bh.dwVolumeSerialNumber, (static_cast<uint64_t>(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow, 0};
}

// A folder that is a reparse point but no link, by the tag its handle tells (a cloud
// files placeholder, IO_REPARSE_TAG_CLOUD_*, whose tag is no name surrogate): the folder
// itself, with its entries in it, which a walk that only reads goes through and never
// follows anywhere. A reparse point that tells no tag is taken for a link.
bool is_placeholder_folder(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && tag != 0 &&
         !IsReparseTagNameSurrogate(tag);
}

// Opens `path` for a delete. Each folder on the way is opened without following a reparse
// point and held (kHoldFolder); each component must be no reparse point by its name's
// attributes and by its handle, and its final path must be the folder held before it and
// the name as asked. The entry is opened with `entryAccess` and `entryShare`. With
// `throughPlaceholders` (a walk that only reads), a folder on the way may be a placeholder
// folder (is_placeholder_folder) by its handle.
OsResult<HeldEntry> open_for_delete(const std::string& path, DWORD entryAccess = kDeleteEntry,
                                    DWORD entryShare = kShareAll, DWORD folderShare = kHoldShare,
                                    bool throughPlaceholders = false) {
  if (has_wildcard(path)) return fail(win_error(ERROR_INVALID_NAME));
  const std::string normal = winpath::normalize_path(path);
  winpath::Components c = winpath::split(normal);
  const bool rooted = c.hasRoot && (c.prefixKind == winpath::PrefixKind::Disk || c.prefixKind == winpath::PrefixKind::Unc);
  if (!rooted) return fail(win_error(ERROR_PATH_NOT_FOUND));
  if (c.parts.empty()) return fail(win_error(ERROR_ACCESS_DENIED));  // a drive root
  for (const std::string& part : c.parts) {
    if (part == "." || part == "..") return fail(win_error(ERROR_INVALID_NAME));
  }
  if (c.prefixKind == winpath::PrefixKind::Disk && mapped_drive(c.prefix)) return fail(mapped_drive_error());
  HeldEntry held;
  std::string folder = c.prefix + "\\";
  for (size_t i = 0; i < c.parts.size(); ++i) {
    const bool last = i + 1 == c.parts.size();
    const std::string current = winpath::join(folder, c.parts[i]);
    if (ambiguous_name(folder, c.parts[i])) return fail(win_error(ERROR_INVALID_NAME));
    const std::wstring wpath = long_path(current);
    const DWORD byName = calls().getFileAttributes(wpath.c_str());
    if (byName == INVALID_FILE_ATTRIBUTES) {
      const DWORD e = GetLastError();
      if (!last && (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)) return fail(win_error(ERROR_PATH_NOT_FOUND));
      return fail(win_error(e));
    }
    if (!last && !throughPlaceholders && (byName & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return fail(win_error(ERROR_CANT_ACCESS_FILE));
    }
    if (!last && !(byName & FILE_ATTRIBUTE_DIRECTORY)) return fail(win_error(ERROR_PATH_NOT_FOUND));
    Handle h(calls().createFile(wpath.c_str(), last ? entryAccess : kHoldFolder,
                                last ? entryShare : folderShare, OPEN_EXISTING, kOpenNoFollow));
    if (!h.valid()) return fail(last_error());
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!calls().getInformation(h.get(), FileAttributeTagInfo, &tag, sizeof tag)) return fail(last_error());
    // What was opened must be the entry named in the folder held: a handle that landed
    // elsewhere followed a link, whatever its attributes say.
    auto final = final_path_of(h.get());
    if (!final.ok()) return fail(std::move(final).error());
    if (!same_key(winpath::parent(*final), folder) || !same_key(winpath::file_name(*final), c.parts[i])) {
      return fail(win_error(ERROR_CANT_ACCESS_FILE));
    }
    const bool reparse = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!last && reparse && !(throughPlaceholders && is_placeholder_folder(tag.FileAttributes, tag.ReparseTag))) {
      return fail(win_error(ERROR_CANT_ACCESS_FILE));
    }
    // A name that reads as a reparse point but opened as something else was followed.
    if ((byName & FILE_ATTRIBUTE_REPARSE_POINT) && !reparse) return fail(win_error(ERROR_CANT_ACCESS_FILE));
    if (last) {
      held.entry = std::move(h);
      held.entryPath = *final;
      held.attributes = tag.FileAttributes;
      held.reparseTag = reparse ? tag.ReparseTag : 0;
    } else {
      held.folders.push_back(std::move(h));
      held.folderPaths.push_back(*final);
      folder = *final;
    }
  }
  return held;
}

// A link the delete removes as itself: a reparse point whose tag is a name surrogate
// (symbolic link, junction, and the like). Other reparse points (cloud placeholders,
// projected folders, deduplicated files) are the data themselves.
bool is_link(const HeldEntry& held) {
  return (held.attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(held.reparseTag);
}

// Before the mark: the path still leads, name by name, to the very objects held. Wine
// lets a held folder be renamed and gives a handle's final path as the name it was opened
// under, so each path is opened afresh and compared by identity; on Windows the folders
// cannot move while held, and this finds nothing.
bool same_object(HANDLE held, const std::string& path) {
  const std::wstring wpath = long_path(path);
  Handle fresh(calls().createFile(wpath.c_str(), FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, kOpenNoFollow));
  if (!fresh.valid()) return false;
  const auto a = identity_of(held), b = identity_of(fresh.get());
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!a || !b || *a != *b || !calls().getInformation(held, FileAttributeTagInfo, &tag, sizeof tag)) return false;
  const DWORD byName = calls().getFileAttributes(wpath.c_str());
  return byName != INVALID_FILE_ATTRIBUTES &&
         (byName & FILE_ATTRIBUTE_REPARSE_POINT) == (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Through the handles alone: every folder held and the entry still have the final paths
// they had when they were opened.
bool handles_in_place(const HeldEntry& held) {
  for (size_t i = 0; i < held.folders.size(); ++i) {
    auto now = final_path_of(held.folders[i].get());
    if (!now.ok() || !same_key(*now, held.folderPaths[i])) return false;
  }
  auto now = final_path_of(held.entry.get());
  return now.ok() && same_key(*now, held.entryPath);
}

bool in_place_by_name(const HeldEntry& held) {
  for (size_t i = 0; i < held.folders.size(); ++i) {
    if (!same_object(held.folders[i].get(), held.folderPaths[i])) return false;
  }
  return same_object(held.entry.get(), held.entryPath);
}

bool unsupported(DWORD e) { return e == ERROR_INVALID_PARAMETER || e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION; }

// A mark for deletion as it was made: with POSIX semantics, or the classic disposition,
// for which a read-only file's attribute may have been cleared through a second handle,
// kept to put the attribute back when the mark is taken back.
struct Mark {
  bool posix = false;
  Handle writer;        // the handle the attribute was cleared through; none when it was not
  DWORD attributes = 0;  // the attributes before
};

// Marks the entry for deletion through its handle: POSIX semantics, read-only attribute
// ignored, where the file system has them; the classic disposition where it has not, a
// read-only file's attribute cleared first through a second handle of the same file.
OsResult<Mark> set_mark(HANDLE entry, DWORD attributes) {
  DispositionEx ex{kDispositionDelete | kDispositionPosix | kDispositionIgnoreReadOnly};
  Mark mark;
  mark.attributes = attributes;
  if (calls().setInformation(entry, kDispositionInfoEx, &ex, sizeof ex)) {
    mark.posix = true;
    return mark;
  }
  DWORD e = GetLastError();
  if (!unsupported(e)) return fail(win_error(e));
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (calls().setInformation(entry, FileDispositionInfo, &disposition, sizeof disposition)) return mark;
  e = GetLastError();
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (e != ERROR_ACCESS_DENIED || !readOnly) return fail(win_error(e));
  Handle writer(calls().reopenFile(entry, FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, kShareAll, kOpenNoFollow));
  if (!writer.valid()) return fail(win_error(e));
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!calls().setInformation(writer.get(), FileBasicInfo, &basic, sizeof basic)) return fail(win_error(e));
  if (calls().setInformation(entry, FileDispositionInfo, &disposition, sizeof disposition)) {
    mark.writer = std::move(writer);
    return mark;
  }
  const DWORD again = GetLastError();
  basic.FileAttributes = attributes;
  calls().setInformation(writer.get(), FileBasicInfo, &basic, sizeof basic);
  return fail(win_error(again));
}

// Takes the mark back, and with it the read-only attribute it cleared: the file stays as
// it was found.
void take_mark_back(HANDLE entry, const Mark& mark) {
  if (mark.posix) {
    DispositionEx keep{0};
    calls().setInformation(entry, kDispositionInfoEx, &keep, sizeof keep);
    return;
  }
  FILE_DISPOSITION_INFO keep{FALSE};
  calls().setInformation(entry, FileDispositionInfo, &keep, sizeof keep);
  if (mark.writer.valid()) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = mark.attributes;
    calls().setInformation(mark.writer.get(), FileBasicInfo, &basic, sizeof basic);
  }
}

// True when the folder opened as `entry` lists nothing, read through that handle.
bool folder_is_empty(HANDLE entry) {
  auto lister = HandleLister::open(entry);
  if (!lister.ok()) return false;
  bool failed = false;
  while (const ListedInfo* d = lister->next(failed)) {
    const std::wstring_view name = name_of(*d);
    if (name != L"." && name != L"..") return false;
  }
  return !failed;
}

void run_before_delete_hook(const std::string& path) {
  std::lock_guard lock(hook_mutex());
  if (before_delete_hook()) before_delete_hook()(path);
}

// Everything is decided before the mark, by name and by handle. After it, the entry is
// checked through the handles held alone: on Windows a file or folder marked for deletion
// cannot be opened by name any more (ERROR_ACCESS_DENIED), so a fresh open would only
// find the delete itself in the way.
OsResult<void> dispose(const std::string& path, HeldEntry& held) {
  run_before_delete_hook(path);
  if (!handles_in_place(held) || !in_place_by_name(held)) return fail(win_error(ERROR_CANT_ACCESS_FILE));
  VL_TRY(Mark mark, set_mark(held.entry.get(), held.attributes));
  if (handles_in_place(held)) return {};
  take_mark_back(held.entry.get(), mark);
  return fail(win_error(ERROR_CANT_ACCESS_FILE));
}

// A folder held for a walk that deletes, and with it every folder above it: each held as
// a delete by path holds the folders of its path (kHoldFolder, without delete sharing), so
// that none of them can be renamed, moved or replaced while anything below is held.
struct FolderNode {
  Handle handle;
  std::string path;  // its final path, checked when it was opened
  std::shared_ptr<const FolderNode> above;
  FileSystem::FolderUse use = FileSystem::FolderUse::Delete;  // held for a delete (pinned) or to read
};

// An entry of a held folder, opened relative to it without following a reparse point.
struct ChildEntry {
  Handle handle;
  std::string path;  // its final path: the held folder's and the name asked for
  DWORD attributes = 0;
  DWORD reparseTag = 0;

  bool is_link() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(reparseTag); }
  bool is_dir() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};

// A name of one entry of the folder itself: no separator, no stream, no "." or "..".
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("\\/:\0", 4)) == std::string::npos;
}

// Opens `name` of the held folder relative to its handle. What was opened must be the
// folder's own entry of that name by its final path: a reparse point that was followed
// (Wine follows host links whatever it is asked) lands elsewhere and is refused.
OsResult<ChildEntry> open_child_entry(const FolderNode& folder, const std::string& name, DWORD access, DWORD share) {
  if (!plain_name(name) || ambiguous_in(folder.handle.get(), name)) return fail(win_error(ERROR_INVALID_NAME));
  HANDLE raw = nullptr;
  if (const DWORD e = calls().openRelative(folder.handle.get(), wide(name), access, share, kRelativeNoFollow, &raw)) {
    return fail(win_error(e));
  }
  ChildEntry child;
  child.handle = Handle(raw);
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!calls().getInformation(raw, FileAttributeTagInfo, &tag, sizeof tag)) return fail(last_error());
  auto final = final_path_of(raw);
  if (!final.ok()) return fail(std::move(final).error());
  if (!same_key(winpath::parent(*final), folder.path) || !same_key(winpath::file_name(*final), name)) {
    return fail(win_error(ERROR_CANT_ACCESS_FILE));
  }
  child.path = std::move(final).value();
  child.attributes = tag.FileAttributes;
  child.reparseTag = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? tag.ReparseTag : 0;
  return child;
}

// The entry still has the final path it was opened under, and so has its folder.
bool child_in_place(const FolderNode& folder, const ChildEntry& child) {
  auto entry = final_path_of(child.handle.get());
  if (!entry.ok() || !same_key(*entry, child.path)) return false;
  auto here = final_path_of(folder.handle.get());
  return here.ok() && same_key(*here, folder.path);
}

// The mark of a delete on an entry of a held folder: the folders above cannot move while
// held, so what is checked before and after the mark, through the handles alone, is the
// entry and its folder.
OsResult<void> dispose_child(const FolderNode& folder, ChildEntry& child) {
  run_before_delete_hook(child.path);
  if (!child_in_place(folder, child)) return fail(win_error(ERROR_CANT_ACCESS_FILE));
  VL_TRY(Mark mark, set_mark(child.handle.get(), child.attributes));
  if (child_in_place(folder, child)) return {};
  take_mark_back(child.handle.get(), mark);
  return fail(win_error(ERROR_CANT_ACCESS_FILE));
}

// A file to delete from a folder held for a delete is opened sharing nothing. Such an open
// fails with ERROR_SHARING_VIOLATION while any other handle of the file has read, write,
// execute or delete access (only an attribute-only open takes no part in sharing checks):
// a file another program has open is found in use and kept, even one it opened sharing
// delete access, which a mark with POSIX semantics would unlink under it (the program
// keeps writing to a file without a name, and its space comes back only when it closes
// the file). While the handle is open nobody else can open the file for reading, writing,
// a rename, a move or a delete, and its folder and every folder above cannot move either,
// so what was checked through the handle when it was opened is what its mark deletes, and
// no other handle than attribute-only ones is open when it is marked.
constexpr DWORD kPinEntry = 0;

// The file's metadata and identity read through its handle, never from a directory entry,
// which may show them late: its times and attributes (FileBasicInfo), its length
// (FileStandardInfo) and its id (FILE_ID_INFO); and when anything of it last changed.
struct ReadThrough {
  FileIdentity identity;
  uint64_t changeTime = 0;
};
OsResult<ReadThrough> identity_through(const ChildEntry& child) {
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!calls().getInformation(child.handle.get(), FileBasicInfo, &basic, sizeof basic) ||
      !calls().getInformation(child.handle.get(), FileStandardInfo, &standard, sizeof standard)) {
    return fail(last_error());
  }
  auto id = identity_of(child.handle.get());
  if (!id) return fail(last_error());
  return ReadThrough{FileIdentity{info_of(basic.FileAttributes, child.reparseTag, ticks(standard.EndOfFile),
                                          basic.CreationTime, basic.LastAccessTime, basic.LastWriteTime),
                                  *id},
                     ticks(basic.ChangeTime)};
}

// The system time, as the file system stamps its changes.
uint64_t system_time_now() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  return ticks(now);
}

// The mark of a delete on a pinned entry of a folder held for a delete.
OsResult<void> dispose_pinned(ChildEntry& child) {
  run_before_delete_hook(child.path);
  VL_TRY(Mark mark, set_mark(child.handle.get(), child.attributes));
  (void)mark;
  return {};
}

class HeldFolder : public OpenFolder {
 public:
  explicit HeldFolder(std::shared_ptr<const FolderNode> node) : node_(std::move(node)) {}

  OsResult<std::unique_ptr<DirReader>> list() override {
    listedAt_.store(system_time_now(), std::memory_order_relaxed);
    VL_TRY(HandleLister lister, HandleLister::open(node_->handle.get()));
    return std::unique_ptr<DirReader>(new HandleDirReader(std::move(lister)));
  }

  OsResult<std::unique_ptr<OpenFolder>> open_child(const std::string& name) override {
    VL_TRY(ChildEntry child, open_child_entry(*node_, name, kHoldFolder, hold_share(node_->use)));
    // A link is never entered; a placeholder folder only by a walk that reads.
    const bool reads = node_->use == FileSystem::FolderUse::Read;
    if ((child.attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !(reads && is_placeholder_folder(child.attributes, child.reparseTag))) {
      return fail(win_error(ERROR_CANT_ACCESS_FILE));
    }
    if (!child.is_dir()) return fail(win_error(ERROR_DIRECTORY));
    auto node = std::make_shared<FolderNode>();
    node->handle = std::move(child.handle);
    node->path = std::move(child.path);
    node->above = node_;
    node->use = node_->use;
    return std::unique_ptr<OpenFolder>(new HeldFolder(std::move(node)));
  }

  OsResult<void> delete_child_file(const std::string& name, const DirEntry* listed,
                                   const StillTaken* stillTaken) override {
    const bool pinned = node_->use == FileSystem::FolderUse::Delete;
    VL_TRY(ChildEntry child, open_child_entry(*node_, name, kDeleteEntry, pinned ? kPinEntry : kShareAll));
    // A folder is no file; a link to a folder is deleted as the link itself.
    if (child.is_dir() && !child.is_link()) return fail(win_error(ERROR_ACCESS_DENIED));
    if (listed) {
      VL_TRY(const ReadThrough now, identity_through(child));
      // A directory entry may show a file late (the link a change was not made through, a
      // file just written): where the file, by its handle, changed last before this folder
      // was listed, a difference is the entry's, and the file is judged again as it is; one
      // that changed since is kept.
      const uint64_t listedAt = listedAt_.load(std::memory_order_relaxed);
      const bool entryLate = listedAt != 0 && now.changeTime < listedAt;
      if (!still_the_listed_file(*listed, now.identity.info, now.identity.id, entryLate ? stillTaken : nullptr)) {
        return fail(win_error(ERROR_FILE_INVALID));
      }
    }
    // In a folder held only to read, the entry and its folder may move: they are checked
    // in place before and after the mark.
    return pinned ? dispose_pinned(child) : dispose_child(*node_, child);
  }

  OsResult<uint64_t> size_on_disk_of(const std::string& name) override {
    VL_TRY(ChildEntry child, open_child_entry(*node_, name, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll));
    // What GetCompressedFileSizeW answers by path, through the handle: the compressed or
    // sparse file's allocation (for any other file, its length); where the file system
    // tells none (Wine tells none), its length, as GetCompressedFileSizeW answers there.
    FILE_COMPRESSION_INFO compression{};
    if (calls().getInformation(child.handle.get(), FileCompressionInfo, &compression, sizeof compression)) {
      return static_cast<uint64_t>(compression.CompressedFileSize.QuadPart);
    }
    FILE_STANDARD_INFO standard{};
    if (!calls().getInformation(child.handle.get(), FileStandardInfo, &standard, sizeof standard)) {
      return fail(last_error());
    }
    return static_cast<uint64_t>(standard.EndOfFile.QuadPart);
  }

  OsResult<void> remove_child_dir(const std::string& name) override {
    VL_TRY(ChildEntry child, open_child_entry(*node_, name, kDeleteEntry, kShareAll));
    if (!child.is_dir()) return fail(win_error(ERROR_DIRECTORY));
    if (!child.is_link()) {
      // As remove_empty_dir: a reparse point that is no link is never removed as empty,
      // and a folder that still lists entries is refused before Wine would mark it.
      if (child.attributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail(win_error(ERROR_CANT_ACCESS_FILE));
      if (!folder_is_empty(child.handle.get())) return fail(win_error(ERROR_DIR_NOT_EMPTY));
    }
    return dispose_child(*node_, child);
  }

 private:
  std::shared_ptr<const FolderNode> node_;
  std::atomic<uint64_t> listedAt_{0};  // when the last listing of this folder began
};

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
    auto id = identity_of(h->get());
    if (!id) return fail(last_error());
    return *id;
  }

  OsResult<FileIdentity> identify_no_follow(const std::string& path) override {
    VL_TRY(FileIdentity found, FileSystem::identify_no_follow(path));
    // When the file last changed, which a listing and GetFileAttributesExW do not tell: the
    // ChangeTime of FILE_BASIC_INFO, read through a handle of the name itself (a reparse
    // point opened as itself) that must be the file just identified.
    auto h = open_attributes(long_path(path), kOpenNoFollow);
    if (!h.ok()) return fail(std::move(h).error());
    auto id = identity_of(h->get());
    if (!id) return fail(last_error());
    if (!(*id == found.id)) return fail(win_error(ERROR_FILE_INVALID));
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(h->get(), FileBasicInfo, &basic, sizeof basic)) return fail(last_error());
    found.info.changeTime = ticks(basic.ChangeTime);
    return found;
  }

  OsResult<std::unique_ptr<FileReader>> open_read(const std::string& path) override {
    if (has_wildcard(path)) return fail(win_error(ERROR_INVALID_NAME));
    // Reading a file leaves its last-access time as it was: the program's reading (a digest,
    // a measure) is not the user's use of the file. A last-access time of 0xFFFFFFFF in both
    // halves, set right after the open, keeps reads through that handle from changing it
    // (documented for SetFileTime); setting it needs FILE_WRITE_ATTRIBUTES, which a file the
    // user may only read refuses, and such a file is read without.
    const std::wstring wide = long_path(path);
    Handle h(CreateFileW(wide.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (h.valid()) {
      const FILETIME untouched{0xFFFFFFFFu, 0xFFFFFFFFu};
      (void)SetFileTime(h.get(), nullptr, &untouched, nullptr);
    } else if (GetLastError() == ERROR_ACCESS_DENIED) {
      h = Handle(CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                             nullptr));
    }
    if (!h.valid()) return fail(last_error());
    return std::unique_ptr<FileReader>(new HandleReader(std::move(h)));
  }

  OsResult<void> write_file(const std::string& path, const std::string& bytes, bool flush) override {
    if (has_wildcard(path)) return fail(win_error(ERROR_INVALID_NAME));
    Handle h(CreateFileW(long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return fail(last_error());
    return write_all(h.get(), bytes, flush);
  }

  OsResult<std::string> read_plain_file(const std::string& path, uint64_t limit) override {
    if (has_wildcard(path)) return fail(win_error(ERROR_INVALID_NAME));
    // A reparse point is opened as itself and then refused; so is anything that is no file
    // on a disk (a pipe, a console, a device), which is never read.
    Handle h(CreateFileW(long_path(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) return fail(last_error());
    if (GetFileType(h.get()) != FILE_TYPE_DISK) return fail(win_error(ERROR_CANT_ACCESS_FILE));
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag)) return fail(last_error());
    if (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
      return fail(win_error(ERROR_CANT_ACCESS_FILE));
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h.get(), &size)) return fail(last_error());
    if (size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > limit) return fail(win_error(ERROR_FILE_TOO_LARGE));
    HandleReader reader(std::move(h));
    return read_to_end(reader, limit);
  }

  OsResult<PlainFile> open_plain_read(const std::string& path) override {
    if (has_wildcard(path)) return fail(win_error(ERROR_INVALID_NAME));
    // The last name is opened as itself, a reparse point too, and then refused; so is
    // anything that is no file on a disk (a pipe, a console, a device), which is never read.
    // A link in a folder above it leads elsewhere: the final path of what was opened is
    // then not the path asked for. The last-access time is kept as open_read keeps it.
    const std::wstring wide = long_path(path);
    constexpr DWORD kFlags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT;
    Handle h(CreateFileW(wide.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, kFlags,
                         nullptr));
    if (h.valid()) {
      const FILETIME untouched{0xFFFFFFFFu, 0xFFFFFFFFu};
      (void)SetFileTime(h.get(), nullptr, &untouched, nullptr);
    } else if (GetLastError() == ERROR_ACCESS_DENIED) {
      h = Handle(CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, kFlags, nullptr));
    }
    if (!h.valid()) return fail(last_error());
    if (GetFileType(h.get()) != FILE_TYPE_DISK) return fail(win_error(ERROR_CANT_ACCESS_FILE));
    FILE_BASIC_INFO basic{};
    FILE_ATTRIBUTE_TAG_INFO tag{};
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
        !GetFileInformationByHandleEx(h.get(), FileStandardInfo, &standard, sizeof standard)) {
      return fail(last_error());
    }
    if (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
      return fail(win_error(ERROR_CANT_ACCESS_FILE));
    }
    auto final = final_path_of(h.get());
    if (!final.ok()) return fail(std::move(final).error());
    if (!same_key(*final, winpath::normalize_path(path))) return fail(win_error(ERROR_CANT_ACCESS_FILE));
    auto id = identity_of(h.get());
    if (!id) return fail(last_error());
    FileIdentity identity{info_of(tag.FileAttributes, tag.ReparseTag, ticks(standard.EndOfFile), basic.CreationTime,
                                  basic.LastAccessTime, basic.LastWriteTime),
                          *id};
    identity.info.changeTime = ticks(basic.ChangeTime);
    return PlainFile{std::unique_ptr<FileReader>(new HandleReader(std::move(h))), identity};
  }

  OsResult<FileId> write_new_file(const std::string& path, const std::string& bytes, bool flush) override {
    if (has_wildcard(path)) return fail(win_error(ERROR_INVALID_NAME));
    // CREATE_NEW fails on any name that exists, a reparse point included, and
    // FILE_FLAG_OPEN_REPARSE_POINT keeps the open from ever following one.
    Handle h(create_file_in_folder(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!h.valid()) return fail(last_error());
    auto id = identity_of(h.get());
    if (!id) return fail(last_error());
    if (auto w = write_all(h.get(), bytes, flush); !w.ok()) return fail(std::move(w).error());
    return *id;
  }

  OsResult<void> make_admin_only_dir(const std::string& path) override {
    if (has_wildcard(path)) return fail(win_error(ERROR_INVALID_NAME));
    return make_admin_only_folder(path);
  }

  OsResult<bool> owned_by_other_account(const std::string& path) override {
    if (has_wildcard(path)) return fail(win_error(ERROR_INVALID_NAME));
    return owned_by_other(path);
  }

  OsResult<bool> writable_by_every_account(const std::string& path) override {
    if (has_wildcard(path)) return fail(win_error(ERROR_INVALID_NAME));
    return writable_by_everyone(path);
  }

  OsResult<bool> is_admin_only(const std::string& path) override {
    if (has_wildcard(path)) return fail(win_error(ERROR_INVALID_NAME));
    return admin_only(path);
  }

  OsResult<AdminOnlyRead> read_admin_only_file(const std::string& path, uint64_t limit) override {
    if (has_wildcard(path)) return fail(win_error(ERROR_INVALID_NAME));
    const std::string folderPath = winpath::parent(path);
    const std::string name = winpath::file_name(path);
    if (!plain_name(name) || folderPath.empty()) return fail(win_error(ERROR_INVALID_NAME));
    // An elevated copy first protects again what is the administrators' with a wider list;
    // a failure leaves them to be judged as they are.
    (void)reprotect_admin_folder(folderPath);
    // The folder as itself (a reparse point refused), with rights that take no part in
    // sharing checks (no data, execute or delete access): no handle any user holds of it,
    // whatever its share mode, can refuse this open. Only administrators may rename it, and
    // what is opened from it is checked by its final path below.
    Handle folder(CreateFileW(long_path(folderPath).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr));
    if (!folder.valid()) return fail(last_error());
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!calls().getInformation(folder.get(), FileAttributeTagInfo, &tag, sizeof tag)) return fail(last_error());
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return fail(win_error(ERROR_CANT_ACCESS_FILE));
    }
    // The file opened once from the folder's handle, without following a reparse point and
    // sharing no writing: while it is open nobody writes it, and nobody held it open for
    // writing when it was opened (a name swapped meanwhile is not this handle's file).
    HANDLE raw = nullptr;
    if (const DWORD e = calls().openRelative(folder.get(), wide(name), FILE_GENERIC_READ | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                             kRelativeNoFollow, &raw)) {
      return fail(win_error(e));
    }
    Handle file(raw);
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return fail(win_error(ERROR_CANT_ACCESS_FILE));
    if (!calls().getInformation(file.get(), FileAttributeTagInfo, &tag, sizeof tag)) return fail(last_error());
    if (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
      return fail(win_error(ERROR_CANT_ACCESS_FILE));
    }
    // What was opened is the folder's own entry of that name (Wine follows a host link
    // whatever it is asked).
    auto here = final_path_of(folder.get());
    auto final = final_path_of(file.get());
    if (!here.ok() || !final.ok() || !same_key(winpath::parent(*final), *here) || !same_key(winpath::file_name(*final), name)) {
      return fail(win_error(ERROR_CANT_ACCESS_FILE));
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return fail(last_error());
    if (size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > limit) return fail(win_error(ERROR_FILE_TOO_LARGE));
    VL_TRY(const bool folderTrusted, admin_only_handle(folder.get()));
    VL_TRY(const bool fileTrusted, admin_only_handle(file.get()));
    bool repairable = false;
    if (!folderTrusted || !fileTrusted) {
      const auto folderFixable = reprotectable_handle(folder.get(), true);
      const auto fileFixable = reprotectable_handle(file.get(), false);
      repairable = (folderTrusted || (folderFixable.ok() && *folderFixable)) &&
                   (fileTrusted || (fileFixable.ok() && *fileFixable));
    }
    HandleReader reader(std::move(file));
    VL_TRY(std::string bytes, read_to_end(reader, limit));
    return AdminOnlyRead{std::move(bytes), folderTrusted && fileTrusted, repairable};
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
    VL_TRY(HeldEntry held, open_for_delete(path));
    // A folder is no file; a link to a folder is deleted as the link itself.
    if ((held.attributes & FILE_ATTRIBUTE_DIRECTORY) && !is_link(held)) return fail(win_error(ERROR_ACCESS_DENIED));
    return dispose(path, held);
  }

  using FileSystem::lock_file;
  OsResult<std::unique_ptr<FileLock>> lock_file(const std::string& path,
                                                std::optional<std::chrono::milliseconds> limit) override {
    if (has_wildcard(path)) return fail(win_error(ERROR_INVALID_NAME));
    // A handle of its own (OPEN_ALWAYS creates the file; a link in its place is opened as
    // itself, not followed); every share mode, so that other holders can open it to wait.
    Handle h(create_file_in_folder(path, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!h.valid()) return fail(last_error());
    // The same first byte for every holder; a handle opened without FILE_FLAG_OVERLAPPED
    // makes the call wait until the lock is granted. With a limit the lock is asked for
    // without waiting, again and again until it is granted or the limit has passed.
    const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
    for (;;) {
      OVERLAPPED at{};
      if (LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | (limit ? LOCKFILE_FAIL_IMMEDIATELY : 0), 0, 1, 0, &at)) break;
      const DWORD e = GetLastError();
      if (!limit || e != ERROR_LOCK_VIOLATION) return fail(win_error(e));
      if (std::chrono::steady_clock::now() >= deadline) return fail(win_error(WAIT_TIMEOUT));
      Sleep(10);
    }
    return std::unique_ptr<FileLock>(new HandleLock(std::move(h)));
  }

  OsResult<void> remove_empty_dir(const std::string& path) override {
    VL_TRY(HeldEntry held, open_for_delete(path));
    if (!(held.attributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(win_error(ERROR_DIRECTORY));
    if (!is_link(held)) {
      // A folder that is a reparse point but no link (a cloud placeholder, a projected
      // folder) may list nothing while its content lives elsewhere, and removing it
      // removes that content there too: it is never removed as empty.
      if (held.attributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail(win_error(ERROR_CANT_ACCESS_FILE));
      // Wine marks a folder that still holds entries for deletion all the same; it is
      // refused here first, as Windows refuses it.
      if (!folder_is_empty(held.entry.get())) return fail(win_error(ERROR_DIR_NOT_EMPTY));
    }
    return dispose(path, held);
  }

  // The folder held as a delete holds the folders of its path, every folder above it
  // with it, and checked in place by handle and by name once.
  using FileSystem::open_folder;
  OsResult<std::unique_ptr<OpenFolder>> open_folder(const std::string& path, FolderUse use) override {
    const bool reads = use == FolderUse::Read;
    VL_TRY(HeldEntry held, open_for_delete(path, kHoldFolder, hold_share(use), hold_share(use), reads));
    if ((held.attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !(reads && is_placeholder_folder(held.attributes, held.reparseTag))) {
      return fail(win_error(ERROR_CANT_ACCESS_FILE));
    }
    if (!(held.attributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(win_error(ERROR_DIRECTORY));
    if (!handles_in_place(held) || !in_place_by_name(held)) return fail(win_error(ERROR_CANT_ACCESS_FILE));
    std::shared_ptr<const FolderNode> above;
    for (size_t i = 0; i <= held.folders.size(); ++i) {
      auto node = std::make_shared<FolderNode>();
      const bool last = i == held.folders.size();
      node->handle = std::move(last ? held.entry : held.folders[i]);
      node->path = last ? held.entryPath : held.folderPaths[i];
      node->above = std::move(above);
      node->use = use;
      above = std::move(node);
    }
    return std::unique_ptr<OpenFolder>(new HeldFolder(std::move(above)));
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

struct HeldPath : PathHold {
  HeldEntry held;
};

}  // namespace

OsResult<std::unique_ptr<PathHold>> hold_in_place(const std::string& path) {
  auto held = std::make_unique<HeldPath>();
  VL_TRY(held->held, open_for_delete(path, FILE_READ_ATTRIBUTES | SYNCHRONIZE));
  if (!handles_in_place(held->held) || !in_place_by_name(held->held)) return fail(win_error(ERROR_CANT_ACCESS_FILE));
  return std::unique_ptr<PathHold>(std::move(held));
}

void set_before_delete_hook(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(hook_mutex());
  before_delete_hook() = std::move(hook);
}

std::shared_ptr<FileSystem> make_file_system() { return std::make_shared<Win32FileSystem>(); }

}  // namespace velundra::platform::win32
