// The platform on the Windows API: wide characters at the edge and UTF-8 inside, long
// paths through "\\?\", deletion that never follows a reparse point. Each interface of
// platform.hpp has one implementation here; make_win32() puts them together.
#pragma once

#include <windows.h>

#include <chrono>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace velundra::platform::win32 {

// UTF-16 of a UTF-8 text (ill-formed input becomes U+FFFD) with its terminator room.
std::wstring wide(std::string_view utf8);
// UTF-8 of UTF-16 from the system; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view units);
std::string narrow(const wchar_t* units);

// The OsError of a Windows error number: its kind, the number and the system's own text.
OsError win_error(DWORD code);
OsError last_error();
// An HRESULT of a failed COM call as an error value: a Win32 error inside it keeps its
// number, any other keeps the HRESULT.
OsError hresult_error(HRESULT hr);

// The form of a path the wide file calls take: absolute paths normalised and prefixed with
// "\\?\" ("\\?\UNC\" for a share), so that no length limit and no reinterpretation of
// names applies; verbatim and device paths as they are.
std::wstring long_path(const std::string& path);
// The Windows path text of a path the system hands back: "\\?\C:\x" becomes "C:\x",
// "\\?\UNC\s\x" becomes "\\s\x".
std::string from_system_path(std::wstring_view path);

// A handle that closes itself.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr; }
  void reset() {
    if (h_) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// The final path of an open file or folder as a Windows path text.
OsResult<std::string> final_path_of(HANDLE h);

// The folders of a path held in place, as a delete holds them: each opened without
// following a reparse point and so that nobody can rename or replace it, each checked to
// be no reparse point and the named entry of the one before it; the entry itself opened
// for its attributes only. Nothing moves on the way to the entry while this lives.
class PathHold {
 public:
  virtual ~PathHold() = default;
};
OsResult<std::unique_ptr<PathHold>> hold_in_place(const std::string& path);

// The recycle bin's size on a volume of `volumeBytes` (what the volume holds for this
// user) when the user has set none: a tenth of the first 40 GiB and a twentieth of the
// rest, as Windows sizes it (observed; Microsoft documents no figure).
uint64_t default_bin_capacity(uint64_t volumeBytes);

// The most items of the recycle bin that are listed: the items of a larger bin are not told
// at all (Shell::list_recycle_bin answers none), so that a scan never waits on a huge bin
// nor shows part of one as the whole.
constexpr size_t kMostBinItemsListed = 5000;

// Called, in tests, once the folders of a delete are held and checked and the entry is
// opened, right before it is deleted; the argument is the path being deleted.
void set_before_delete_hook(std::function<void(const std::string&)> hook);

// The folder for what only administrators may change (FileSystem::make_admin_only_dir,
// is_admin_only and read_admin_only_file; admin_folder.cpp): its owner and its access list, set and checked through
// the handle of the folder itself, opened without following a reparse point.
// What Users are granted on the administrators' folder: READ_CONTROL, SYNCHRONIZE,
// FILE_READ_EA and FILE_READ_ATTRIBUTES, none of which takes part in sharing checks. An
// earlier copy granted 0x1200a9 (listing and traversing too, passed on to the files): an
// elevated copy protects such a folder again (reprotect_admin_folder); until one has, it is
// used as it is, and what is opened in it asks only for rights no share mode refuses.
inline constexpr DWORD kUsersMayOpen = 0x120088;
// The owner and list the folder is made with (admin_folder.cpp says why).
inline constexpr const wchar_t* kAdminOnlyFolderSddl = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;CI;0x120088;;;BU)";
OsResult<void> make_admin_only_folder(const std::string& path);
// In an elevated copy: the folder at `path` and each of its files, when owned by
// Administrators, SYSTEM or this process's user and changeable by no one else but with a
// wider list than the program gives (an earlier copy's Users entry that reaches the files,
// a list inherited from above) or another owner than Administrators, are given the
// program's own owner and protected list through their handles (SetSecurityInfo), and keep
// what they hold. Anything else is left as it is; nothing is done in a copy that is not
// elevated.
OsResult<void> reprotect_admin_folder(const std::string& path);
// Whether the object of `h` (a folder, or a file of it) is one reprotect_admin_folder
// would protect again, as this copy can tell: no one but its owner and the administrators
// may change it, and it is owned by another than Administrators or SYSTEM (in an elevated
// copy, only by this process's user), or its list is wider than the program's.
OsResult<bool> reprotectable_handle(HANDLE h, bool folder);
OsResult<bool> admin_only(const std::string& path);
// Whether the object of an open handle is administrators' alone, by the owner and list
// read from that handle.
OsResult<bool> admin_only_handle(HANDLE h);
// Whether the object at `path` (as itself) is owned by an account other than this
// process's user, the Administrators group or SYSTEM, by the owner read from its handle
// (FileSystem::owned_by_other_account).
OsResult<bool> owned_by_other(const std::string& path);
// Whether the folder at `path` (as itself) lets every account make a file in it, by the
// list read from its handle (FileSystem::writable_by_every_account).
OsResult<bool> writable_by_everyone(const std::string& path);
// CreateFileW of a file that may be made new, with the security its folder calls for: in
// a folder that is administrators' alone, owner Administrators and their list alone, given
// explicitly (a new object's owner is otherwise the creating token's default owner, which
// may be the administrator's own account); elsewhere what the folder and the token give.
// INVALID_HANDLE_VALUE with the last error on failure.
HANDLE create_file_in_folder(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags);

// The program's close (closing.cpp). The window that owns the shell's file operations
// (IFileOperation::SetOwnerWindow): the program's main window while it is there, else none.
void set_shell_owner_window(HWND window);
HWND shell_owner_window();
// The program is closing (set by the close; tests set it back): a recycle under way stops
// at its next step (its progress sink answers ERROR_CANCELLED) and none starts.
void set_closing(bool now);
bool closing();
// Cancels the synchronous I/O pending on each other thread of this process but `spared`
// (CancelSynchronousIo): how many threads had a call that was cancelled.
size_t cancel_io_of_other_threads(DWORD spared);
// Closes (set_closing) and ends the process with `exitCode` once `within` has passed,
// whatever a call still does; from `grace` on, the synchronous I/O of every thread but the
// calling one is cancelled, again and again, so that a call blocked on the file system
// ends and its thread can see the stop flag. Returns at once.
void end_process_within(std::chrono::milliseconds grace, std::chrono::milliseconds within, UINT exitCode);

std::shared_ptr<Environment> make_environment();
std::shared_ptr<Clock> make_clock();
std::shared_ptr<FileSystem> make_file_system();
std::shared_ptr<Registry> make_registry();
std::shared_ptr<Shell> make_shell();
std::shared_ptr<System> make_system();
std::shared_ptr<DataProtection> make_protection();
std::shared_ptr<ChildProcess> make_child_process();

Platform make_win32();

}  // namespace velundra::platform::win32
