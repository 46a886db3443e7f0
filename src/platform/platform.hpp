// The narrow layer between the core and the operating system. The core sees a Windows
// machine: Windows path texts, a registry, a recycle bin, a shell, child processes.
// Every implementation (the simulated machine on POSIX hosts, the Windows API) provides
// these interfaces; tests may install fakes of their own. It holds no rule of the
// program and includes nothing above base/.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace velundra::platform {

enum class ErrorKind { NotFound, PermissionDenied, DirectoryNotEmpty, AlreadyExists, Other };

// An operating-system error: its kind, the system's error number and the system's text.
struct OsError {
  ErrorKind kind = ErrorKind::Other;
  uint32_t code = 0;
  std::string message;

  // The platform's form: the system text, then " (os error N)".
  std::string text() const { return message + " (os error " + std::to_string(code) + ")"; }
};

template <class T>
using OsResult = Result<T, OsError>;

// Windows error numbers the core and the stand-in use.
namespace winerr {
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kPathNotFound = 3;
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kSharingViolation = 32;
constexpr uint32_t kNotSupported = 50;
constexpr uint32_t kFileExists = 80;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kDiskFull = 112;
constexpr uint32_t kFileTooLarge = 223;
constexpr uint32_t kInvalidName = 123;
constexpr uint32_t kDirNotEmpty = 145;
constexpr uint32_t kAlreadyExists = 183;
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kOperationAborted = 995;
constexpr uint32_t kInvalidOwner = 1307;
constexpr uint32_t kDirectory = 267;
// "The volume for a file has been externally altered so that the opened file is no longer
// valid": what a delete of a listed file answers when the file there now is not the one
// listed (OpenFolder::delete_child_file).
constexpr uint32_t kFileInvalid = 1006;
constexpr uint32_t kIoDevice = 1117;
constexpr uint32_t kCantAccessFile = 1920;
}  // namespace winerr

// The OsError of a Windows error number, with the system's text for it.
OsError os_error(uint32_t code);

// File attributes as the Windows listing reports them.
namespace attr {
constexpr uint32_t kReadOnly = 0x1;
constexpr uint32_t kHidden = 0x2;
constexpr uint32_t kSystem = 0x4;
constexpr uint32_t kDirectory = 0x10;
constexpr uint32_t kArchive = 0x20;
constexpr uint32_t kNormal = 0x80;
constexpr uint32_t kReparsePoint = 0x400;
constexpr uint32_t kCompressed = 0x800;
// The data of a file (or the entries of a folder) is not on this disk: opening it, or
// reading it, fetches it from where it is kept (a cloud placeholder not downloaded).
constexpr uint32_t kOffline = 0x1000;
constexpr uint32_t kRecallOnOpen = 0x40000;
constexpr uint32_t kRecallOnDataAccess = 0x400000;
constexpr uint32_t kNameSurrogateBit = 0x20000000;
constexpr uint32_t kTagSymlink = 0xA000000C;
constexpr uint32_t kTagMountPoint = 0xA0000003;
}  // namespace attr

struct FileInfo {
  uint32_t attributes = 0;
  uint32_t reparseTag = 0;  // meaningful when attributes has kReparsePoint
  uint64_t size = 0;        // logical length in bytes
  // FILETIME values: 100-ns ticks since 1601-01-01 UTC; 0 when unknown.
  uint64_t creationTime = 0;
  uint64_t lastAccessTime = 0;
  uint64_t lastWriteTime = 0;
  // When anything of the file last changed: its data, its attributes, its times. A write
  // moves it even when the write time is put back afterwards (POSIX st_ctime, the
  // ChangeTime of FILE_BASIC_INFO on Windows). 0 when the source does not tell it (a
  // listing); only identify_no_follow and open_plain_read promise it.
  uint64_t changeTime = 0;

  bool is_dir() const { return (attributes & attr::kDirectory) != 0; }
  bool is_reparse() const { return (attributes & attr::kReparsePoint) != 0; }
  bool is_name_surrogate() const { return is_reparse() && (reparseTag & attr::kNameSurrogateBit) != 0; }
  bool is_read_only() const { return (attributes & attr::kReadOnly) != 0; }
  // Its data is kept elsewhere (in the cloud) and not on this disk: it is never opened to
  // be read or measured, which would download it.
  bool is_remote() const {
    return (attributes & (attr::kOffline | attr::kRecallOnOpen | attr::kRecallOnDataAccess)) != 0;
  }
};

struct DirEntry {
  std::string name;
  FileInfo info;
  // The entry's file index on its folder's volume as the listing gave it (the 64-bit file
  // reference number on Windows, the inode number on the stand-in); 0 when the listing
  // does not tell it.
  uint64_t fileIndex = 0;
  // The upper half of the entry's 128-bit file id where the listing gives the whole id
  // (ReFS, Dev Drive); 0 elsewhere.
  uint64_t fileIndexHigh = 0;
  // The bytes a file takes on disk as the listing gave them (the allocation; a sparse file
  // takes less than its length); none when the listing does not tell it. A compressed
  // file's allocation is not its compressed size: that is asked of the file itself.
  std::optional<uint64_t> allocation;
  // How many names (hard links) the file has, as the listing gave it; 0 when the listing
  // does not tell it.
  uint32_t links = 0;
};

// One open folder listing, in the order the system lists it; "." and ".." never appear.
class DirReader {
 public:
  virtual ~DirReader() = default;
  enum class Next { Entry, End, Error };
  // Entry: `out` holds the next entry. End: no more entries. Error: the listing broke off.
  virtual Next next(DirEntry& out) = 0;
};

// A file opened for reading.
class FileReader {
 public:
  virtual ~FileReader() = default;
  // Reads up to n bytes at the current position; 0 at the end of the file.
  virtual OsResult<size_t> read(char* buffer, size_t n) = 0;
  virtual OsResult<void> seek(uint64_t offset) = 0;
};

struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  // The upper half of a 128-bit file id (ReFS, Dev Drive), where only the whole id is
  // unique on its volume; 0 elsewhere. On the simulated machine, the birth time, as the
  // host gives a removed file's inode number to a new one.
  uint64_t indexHigh = 0;
  bool operator==(const FileId&) const = default;
  bool operator<(const FileId& o) const {
    if (volume != o.volume) return volume < o.volume;
    return indexHigh != o.indexHigh ? indexHigh < o.indexHigh : index < o.index;
  }
};

// The exclusive lock of one lock file, held while this object lives (FileSystem::lock_file).
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// What a path names, as found without following a link on the way.
struct FileIdentity {
  FileInfo info;
  FileId id;
};

// A plain file opened for reading (FileSystem::open_plain_read), and what was opened.
struct PlainFile {
  std::unique_ptr<FileReader> reader;
  FileIdentity identity;
};

// A folder held open for a walk that deletes: its entries, its subfolders and its files
// are reached relative to it, never by a path from the drive root again, so a folder
// swapped for a link after it was opened cannot lead an operation elsewhere.
class OpenFolder {
 public:
  virtual ~OpenFolder() = default;
  // The folder's entries, as open_dir lists them.
  virtual OsResult<std::unique_ptr<DirReader>> list() = 0;
  // A subfolder, opened without following a link: a link (or a link put in its place)
  // fails with ERROR_CANT_ACCESS_FILE, anything but a folder with ERROR_DIRECTORY.
  virtual OsResult<std::unique_ptr<OpenFolder>> open_child(const std::string& name) = 0;
  // Deletes one file of the folder permanently (a read-only one too); a folder is refused.
  // With `listed` (this folder's listing entry of that name), the file opened for the delete
  // must still be the one listed: the same file id (where the listing gave one), which a
  // listing never gives stale, and the listed last-write time and size, read through the
  // handle that deletes it where there is one. A directory entry may show them late (the
  // link a change was not made through, a file just written): where the system tells that
  // the file changed last before its folder was listed, a difference is the entry's, and
  // the file goes when `stillTaken` takes it as it is now. A file made again under the
  // name, or changed since it was listed, is kept with ERROR_FILE_INVALID
  // (winerr::kFileInvalid).
  using StillTaken = std::function<bool(const DirEntry& now)>;
  virtual OsResult<void> delete_child_file(const std::string& name, const DirEntry* listed,
                                           const StillTaken* stillTaken) = 0;
  OsResult<void> delete_child_file(const std::string& name, const DirEntry* listed) {
    return delete_child_file(name, listed, nullptr);
  }
  OsResult<void> delete_child_file(const std::string& name) { return delete_child_file(name, nullptr, nullptr); }
  // The bytes a file of the folder takes on disk (compressed or sparse files take less than
  // their length), read without following a link.
  virtual OsResult<uint64_t> size_on_disk_of(const std::string& name) = 0;
  // Removes an empty subfolder; a link is not followed.
  virtual OsResult<void> remove_child_dir(const std::string& name) = 0;
};

// The comparison of a delete with the listing entry it was judged by
// (OpenFolder::delete_child_file): `now` is the file as read for the delete (its metadata
// through the handle that deletes it where there is one) and `id` its identity. True when
// it is the file listed (the same file id, where the listing gave one) and either shows
// the listed last-write time and size or, where the entry was late (the caller passes
// `stillTaken` only then), is still taken as it is now.
bool still_the_listed_file(const DirEntry& listed, const FileInfo& now, const FileId& id,
                           const OpenFolder::StillTaken* stillTaken);

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual OsResult<std::unique_ptr<DirReader>> open_dir(const std::string& path) = 0;
  // Attributes, size and times; with follow_links false a link reports itself.
  virtual OsResult<FileInfo> stat(const std::string& path, bool follow_links) = 0;
  // The bytes the file takes on disk (compressed or sparse files take less than their length).
  virtual OsResult<uint64_t> size_on_disk(const std::string& path) = 0;
  virtual OsResult<FileId> file_id(const std::string& path) = 0;
  // The metadata and identity of what the path names, reached without following a link
  // in any component, the last one included: a link on the way fails with
  // ERROR_CANT_ACCESS_FILE. This default checks the components one by one before asking
  // for the identity; an implementation that can open them without following links does.
  virtual OsResult<FileIdentity> identify_no_follow(const std::string& path);
  // The whole file, read through open_read.
  virtual OsResult<std::string> read_file(const std::string& path);
  virtual OsResult<std::unique_ptr<FileReader>> open_read(const std::string& path) = 0;
  // Creates or truncates the file and writes the bytes; with `flush` the data reaches the
  // disk before the call returns.
  virtual OsResult<void> write_file(const std::string& path, const std::string& bytes, bool flush) = 0;
  // The whole of a plain file of at most `limit` bytes, its last component not followed: a
  // link, a folder, a device or a pipe fails with ERROR_CANT_ACCESS_FILE (a pipe is never
  // waited on), a longer file with ERROR_FILE_TOO_LARGE; nothing past the limit is read.
  virtual OsResult<std::string> read_plain_file(const std::string& path, uint64_t limit);
  // A regular file opened for reading as open_read opens it (its last-access time kept),
  // reached without following a link in any component, the last one included (a link fails
  // with ERROR_CANT_ACCESS_FILE), and never waiting: a folder, a named pipe or a device is
  // not read and fails with ERROR_CANT_ACCESS_FILE. With the identity and metadata of what
  // was opened, which the caller holds against what it expects.
  virtual OsResult<PlainFile> open_plain_read(const std::string& path);
  // Creates a new file and writes the bytes (with `flush`, to the disk): anything that has
  // the name already, a link included, fails with ERROR_FILE_EXISTS and is never followed.
  // The identity of the file it made.
  virtual OsResult<FileId> write_new_file(const std::string& path, const std::string& bytes, bool flush);
  // Creates the folder (and its parents) for what only administrators may change, made in
  // one step with its protection: owned by the Administrators group, full control for
  // Administrators and SYSTEM, reading for everyone else, nothing inherited from above.
  // A folder already there is never taken over: it is used while it is administrators'
  // alone (is_admin_only, judged through its own handle) and refused with
  // ERROR_INVALID_OWNER otherwise, as one that another account made first (whoever made
  // it may keep a handle with the rights it had, which no later change of its protection
  // takes away). Takes an elevated process; a link in its place is refused.
  virtual OsResult<void> make_admin_only_dir(const std::string& path);
  // Whether the folder or file at `path` is owned by Administrators or SYSTEM and no one
  // else may write to it, delete it, or change its owner or its protection. A link is not.
  virtual OsResult<bool> is_admin_only(const std::string& path);
  // A file of the folder for what only administrators may change, judged and read through
  // one handle: the folder above it opened without following a link and judged by its own
  // handle, the file opened from there without following a link, its owner and protection
  // read from its handle, and the bytes read through that same handle, which nobody may
  // write while it is open. What is swapped in at either name after it was opened is
  // never what was judged or read. At most `limit` bytes of a plain file: a missing file
  // or folder fails with not_found, a link, a folder, a device or a pipe with
  // ERROR_CANT_ACCESS_FILE, a longer file with ERROR_FILE_TOO_LARGE. This default reads
  // the file as read_plain_file does and trusts nothing.
  struct AdminOnlyRead {
    std::string bytes;
    bool trusted = false;  // the folder and the file were administrators' alone
    // Not trusted, but the administrators' with a wider protection than the program gives:
    // an elevated copy protects them again and then trusts them.
    bool repairable = false;
  };
  virtual OsResult<AdminOnlyRead> read_admin_only_file(const std::string& path, uint64_t limit);
  // Whether the file or folder at `path` (a final link not followed) is owned by another
  // account than the one this process runs as: its owner is neither this process's user
  // nor the Administrators group or SYSTEM (the owners of what an elevated administrator
  // and the system itself make). False where the system keeps no owners.
  virtual OsResult<bool> owned_by_other_account(const std::string& path);
  // Whether every account of the machine may make files in the folder at `path`: it has
  // no list of rights at all, or its list lets Everyone, Authenticated Users, Users or
  // Interactive add a file. False where the system keeps no rights.
  virtual OsResult<bool> writable_by_every_account(const std::string& path);
  // Renames over an existing target in one step.
  virtual OsResult<void> rename_replace(const std::string& from, const std::string& to) = 0;
  // Creates the folder and every missing parent.
  virtual OsResult<void> create_dirs(const std::string& path) = 0;
  // Deletes one file (or a link itself) permanently, never following a link in any
  // component of the path; a read-only file is deleted too.
  virtual OsResult<void> delete_file(const std::string& path) = 0;
  // Removes an empty folder, never following a link in any component of the path.
  virtual OsResult<void> remove_empty_dir(const std::string& path) = 0;
  // Opens a folder for a walk, reached without following a link in any component, the
  // last one included (a link fails with ERROR_CANT_ACCESS_FILE). A walk that deletes
  // (FolderUse::Delete) pins the folder, every folder above it and every subfolder it
  // opens, so that nobody can rename, move or replace them while they are held; a walk
  // that only reads (FolderUse::Read) lets other programs rename and delete them, and
  // relies on its checks of what each open reached. This default goes by paths through
  // the calls above, each of which walks from the drive root without following links; an
  // implementation that can hold a folder open does.
  enum class FolderUse { Delete, Read };
  virtual OsResult<std::unique_ptr<OpenFolder>> open_folder(const std::string& path, FolderUse use);
  OsResult<std::unique_ptr<OpenFolder>> open_folder(const std::string& path) {
    return open_folder(path, FolderUse::Delete);
  }
  // The system's own full name of the object at `path`, opened without following a final
  // link: another spelling of it (a short 8.3 name, a trailing dot or blank, a "\\?\"
  // prefix, a link in a folder above it) comes back as the one path it really has. None
  // where the system has no other names (the simulated machine) or nothing can be opened.
  virtual std::optional<std::string> final_path(const std::string& path) {
    (void)path;
    return std::nullopt;
  }
  // Takes the exclusive lock of the lock file at `path`, waiting while it is taken: at most
  // `limit` when one is given (then failing with WAIT_TIMEOUT), else until it is free.
  // - The file is opened for reading and writing, created when missing (its folder must
  //   exist, else not_found); a link in its place is not followed. It is never written,
  //   truncated or deleted: it only carries the lock. A failure to open it is returned.
  // - The wait lasts while anyone else holds it: another process, or another call in this
  //   process (each call opens the file anew). It is not re-entrant: a holder that calls
  //   again for the same file waits for itself.
  // - The lock goes when the returned object is destroyed, and with the process however
  //   it ends (a crash, a kill), so a dead holder never leaves it taken.
  // Processes that share the data folder take it around each read-modify-write of a data
  // file, beside the owner's in-process lock, and hold it only for that one operation.
  // The stand-in uses flock(LOCK_EX) on its own descriptor (with a limit, LOCK_NB tried
  // again every few milliseconds); on Windows it is LockFileEx (LOCKFILE_EXCLUSIVE_LOCK,
  // with a limit LOCKFILE_FAIL_IMMEDIATELY tried again the same way) over the same byte
  // range for every holder, on a handle of its own opened with OPEN_ALWAYS, every share
  // mode and FILE_FLAG_OPEN_REPARSE_POINT, closed (which releases the lock) by the object.
  virtual OsResult<std::unique_ptr<FileLock>> lock_file(const std::string& path,
                                                        std::optional<std::chrono::milliseconds> limit) = 0;
  // The same without a time limit.
  OsResult<std::unique_ptr<FileLock>> lock_file(const std::string& path) { return lock_file(path, std::nullopt); }
};

class Environment {
 public:
  virtual ~Environment() = default;
  // The value of a variable; none when it is absent (an empty value is present).
  virtual std::optional<std::string> get(const std::string& name) = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // System time as FILETIME ticks (100 ns since 1601-01-01 UTC).
  virtual uint64_t system_filetime() = 0;
  virtual std::chrono::steady_clock::time_point monotonic() = 0;
};

namespace reg {
constexpr uint32_t kNone = 0;
constexpr uint32_t kSz = 1;
constexpr uint32_t kExpandSz = 2;
constexpr uint32_t kBinary = 3;
constexpr uint32_t kDword = 4;
constexpr uint32_t kDwordBigEndian = 5;
constexpr uint32_t kLink = 6;
constexpr uint32_t kMultiSz = 7;
constexpr uint32_t kQword = 11;
}  // namespace reg

enum class Hive { LocalMachine, CurrentUser };
// Which registry view of HKLM\SOFTWARE a key is opened in.
enum class RegView { Native64, Wow32 };

struct RegValue {
  std::string name;   // "" for the default value
  uint32_t type = 0;  // reg::k*
  std::string data;   // raw bytes as the registry stores them (texts as UTF-16LE with NUL)
};

class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  virtual std::vector<std::string> subkeys() = 0;
  virtual std::vector<RegValue> values() = 0;
  virtual std::optional<RegValue> value(const std::string& name) = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Opens a key for reading; none when it does not exist.
  virtual std::unique_ptr<RegistryKey> open(Hive hive, const std::string& path, RegView view) = 0;
};

// The text of a string value as Windows' own readers see it: a REG_SZ or REG_EXPAND_SZ up
// to its first NUL, a REG_MULTI_SZ's strings up to its first empty one, on lines of their
// own. `heldMore` when the stored data goes on with anything but NULs after that end (text
// the user would never see in Windows). None for other types.
struct RegText {
  std::string text;
  bool heldMore = false;
};
std::optional<RegText> reg_text(const RegValue& v);
// Text of a REG_SZ / REG_EXPAND_SZ value (up to the first NUL); none for other types.
std::optional<std::string> reg_string(const RegValue& v);
// Number of a REG_DWORD / REG_DWORD_BIG_ENDIAN / REG_QWORD value; none for other types.
std::optional<uint64_t> reg_number(const RegValue& v);
// Texts of a REG_MULTI_SZ value.
std::vector<std::string> reg_multi_string(const RegValue& v);

struct RecycleBinInfo {
  uint64_t bytes = 0;
  uint64_t items = 0;
};

// One item of a recycle bin: the place it was deleted from.
struct RecycledItem {
  std::string originalPath;
};

// The outcome of moving one file to the recycle bin.
struct RecycleOutcome {
  bool recycled = false;
  bool aborted = false;  // the shell reported the operation as cancelled
  // The recycle bin cannot take the file (no bin on its drive, the bin switched off, the
  // file too large or its path too long for it): it was never handed to the shell.
  bool unavailable = false;
  uint32_t errorCode = 0;  // a Windows error number, or an HRESULT that carries none
};

// The error of a recycle asked for on a thread of the multithreaded apartment, where the
// shell's file operation cannot be used (RPC_E_CHANGED_MODE): nothing was handed to the
// shell. Recycling runs on a thread without COM or in a single-threaded apartment.
constexpr uint32_t kRecycleNeedsSingleThreadedApartment = 0x80010106u;

// The answer of Shell::execute when the user declined the elevation prompt
// (ERROR_CANCELLED); like every refusal of the shell, at or below 32, and none of the
// shell's own codes.
constexpr int64_t kExecuteDeclined = 1;

class Shell {
 public:
  virtual ~Shell() = default;
  // Asks the shell to open `file` with the verb ("open" or "runas"). The value is what the
  // shell's execute call returns: greater than 32 when the request was accepted;
  // kExecuteDeclined when the user declined the elevation prompt.
  virtual int64_t execute(const std::string& verb, const std::string& file,
                          const std::optional<std::string>& parameters) = 0;
  // Moves one file to the recycle bin without a confirmation dialog.
  virtual RecycleOutcome move_to_recycle_bin(const std::string& path) = 0;
  // Size and item count of the recycle bin of the drive of `root` ("C:\"); HRESULT on failure.
  virtual Result<RecycleBinInfo, int32_t> query_recycle_bin(const std::string& root) = 0;
  // Empties the recycle bin of that drive; the HRESULT (negative on failure).
  virtual int32_t empty_recycle_bin(const std::string& root) = 0;
  // The items of that drive's recycle bin, by the places they were deleted from; none when
  // they cannot be told.
  virtual std::optional<std::vector<RecycledItem>> list_recycle_bin(const std::string& root) {
    (void)root;
    return std::nullopt;
  }
  virtual bool is_user_admin() = 0;
  // True when this process runs as another account than the one signed in at the desktop:
  // a standard user who typed an administrator's name and password at the elevation
  // prompt starts a copy running as that administrator, whose per-user places (HKCU, the
  // user folders, the protected data) are the administrator's, not the user's.
  virtual bool runs_as_other_user() { return false; }
  // The per-user roaming application data folder; none when it cannot be named.
  virtual std::optional<std::string> roaming_app_data() = 0;
  // The machine's ProgramData folder as the system names it (its known folder, never the
  // environment, which the user may set for an elevated copy too); none when it cannot be
  // named.
  virtual std::optional<std::string> program_data() { return std::nullopt; }
  // The folders the system names for this user and this machine (their known folders,
  // never the environment, which an elevated copy may take from the user's own settings);
  // none where one cannot be named.
  // The user's own folders among them (Documents … OneDrive) are where the system records
  // them, wherever the user or a sync client moved them.
  enum class KnownFolder {
    Windows,
    ProgramFiles,
    ProgramFilesX86,
    ProgramData,
    Profile,
    LocalAppData,
    RoamingAppData,
    Documents,
    Desktop,
    Pictures,
    Videos,
    Music,
    Downloads,
    Favorites,
    OneDrive,
  };
  virtual std::optional<std::string> known_folder(KnownFolder which) {
    (void)which;
    return std::nullopt;
  }
};

struct DiskSpace {
  uint64_t totalBytes = 0;
  uint64_t freeBytes = 0;
};

// One running process: the file name of its executable and, where the system tells it,
// the full path of the image it runs from.
struct RunningProcess {
  std::string name;  // "explorer.exe"
  std::optional<std::string> imagePath;

  bool operator==(const RunningProcess&) const = default;
};

class System {
 public:
  virtual ~System() = default;
  // Space of the volume of a drive root ("C:\"); none when it cannot be read.
  virtual std::optional<DiskSpace> disk_space(const std::string& root) = 0;
  virtual std::optional<uint64_t> total_memory() = 0;
  virtual uint32_t processor_count() = 0;
  // The running processes, each with its executable's file name and, where it can be read,
  // the path of its image.
  virtual std::vector<RunningProcess> running_processes() = 0;
  virtual OsResult<std::string> executable_path() = 0;
  virtual std::string current_directory() = 0;
  virtual uint32_t process_id() = 0;
};

// What protected bytes are for. A blob is sealed together with its purpose and opens only
// for that purpose, so that one kept secret cannot be passed off as another (the AI key's
// blob read as the page's session, or the reverse).
inline constexpr std::string_view kAiKeyPurpose = "com.velundra.cleaner/ai-api-key";
inline constexpr std::string_view kServedSessionPurpose = "com.velundra.cleaner/served-session";

class DataProtection {
 public:
  virtual ~DataProtection() = default;
  // Protects bytes for the current user and the purpose; none when that fails.
  virtual std::optional<std::string> protect(const std::string& bytes, std::string_view purpose) = 0;
  // Recovers protected bytes; none when they were not protected for this user and this
  // purpose, or are damaged.
  virtual std::optional<std::string> unprotect(const std::string& blob, std::string_view purpose) = 0;
  // Recovers bytes that earlier versions protected for no purpose; none for a blob bound
  // to a purpose.
  virtual std::optional<std::string> unprotect_unbound(const std::string& blob) = 0;
  // As protect, with why it failed: WAIT_TIMEOUT when the key it needs stayed taken by
  // another program past the bound a data file's lock waits, any other error else.
  virtual OsResult<std::string> protect_or_error(const std::string& bytes, std::string_view purpose) {
    auto blob = protect(bytes, purpose);
    if (!blob) return fail(os_error(winerr::kCantAccessFile));
    return std::move(*blob);
  }
};

struct ChildResult {
  int exitCode = 0;
  std::string out;
  std::string err;
};

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Runs a program found on PATH with an argument vector, hidden, stdin closed, both output
  // streams captured; `extraEnv` is added to the inherited environment of that one child.
  // A child still running when `timeout` has passed is ended (with what it started) and
  // the run fails with WAIT_TIMEOUT. One still running once `stop` is set (the program is
  // closing) is ended the same way, and the run fails with ERROR_OPERATION_ABORTED; a
  // run asked with `stop` set already starts nothing.
  virtual OsResult<ChildResult> run(const std::string& program, const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& extraEnv,
                                    std::optional<std::chrono::milliseconds> timeout,
                                    const std::atomic<bool>* stop) = 0;
  // The same, never stopped but by its time limit.
  OsResult<ChildResult> run(const std::string& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& extraEnv,
                            std::optional<std::chrono::milliseconds> timeout) {
    return run(program, args, extraEnv, timeout, nullptr);
  }
  // The same without a time limit.
  OsResult<ChildResult> run(const std::string& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& extraEnv) {
    return run(program, args, extraEnv, std::nullopt, nullptr);
  }
};

// The whole layer, as one value.
struct Platform {
  std::shared_ptr<Environment> env;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<FileSystem> fs;
  std::shared_ptr<Registry> registry;
  std::shared_ptr<Shell> shell;
  std::shared_ptr<System> system;
  std::shared_ptr<DataProtection> protection;
  std::shared_ptr<ChildProcess> child;
};

// The platform in force for this process. Installed once at start-up (and by tests).
Platform& current();
void install(Platform p);

inline Environment& env() { return *current().env; }
inline Clock& clock() { return *current().clock; }
inline FileSystem& fs() { return *current().fs; }
inline Registry& registry() { return *current().registry; }
inline Shell& shell() { return *current().shell; }
inline System& system() { return *current().system; }
inline DataProtection& protection() { return *current().protection; }
inline ChildProcess& child() { return *current().child; }

}  // namespace velundra::platform

namespace velundra::platform {
// The platform of this build, used when nothing was installed: on POSIX hosts the
// simulated machine named by VELUNDRA_MACHINE (or the per-user one).
Platform make_default_platform();
}  // namespace velundra::platform
