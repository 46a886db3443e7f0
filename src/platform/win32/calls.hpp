// The few Windows calls whose answers decide a delete, a recycle or an elevation, in one
// table. The platform calls them through calls(); by default they are the system's own.
// Tests install a table of their own that keeps to what Microsoft documents where the
// machine they run on (Wine) answers otherwise: a delete-pending file that cannot be
// opened by name, a file whose ACL denies what the parent's FILE_DELETE_CHILD allows, a
// cloud placeholder folder, a 128-bit file id, a full recycle bin, a token of another user,
// the shell's file operation (which Wine does not implement), the recycle bin's items (which
// Wine's shell does not enumerate), a declined elevation prompt,
// the owner and list of a new file, a directory entry that shows a file late.
#pragma once

#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velundra::platform::win32 {

// One item of the Recycle Bin folder: the folder it was deleted from
// (System.Recycle.DeletedFrom, "C:\Users\x\Desktop", or "C:\" for a drive's root) and its
// name as the bin shows it.
struct BinEntry {
  std::wstring deletedFrom;
  std::wstring name;
};

struct Calls {
  // CreateFileW with no security attributes and no template.
  std::function<HANDLE(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags)> createFile;
  // CreateFileW with the given security attributes (none: what the folder and the token
  // give a new file), for a file that may be made.
  std::function<HANDLE(const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* attributes,
                       DWORD disposition, DWORD flags)>
      createFileSecured;
  std::function<DWORD(const wchar_t* path)> getFileAttributes;
  std::function<BOOL(HANDLE, FILE_INFO_BY_HANDLE_CLASS, void*, DWORD)> getInformation;
  std::function<BOOL(HANDLE, FILE_INFO_BY_HANDLE_CLASS, void*, DWORD)> setInformation;
  std::function<BOOL(HANDLE, BY_HANDLE_FILE_INFORMATION*)> getByHandle;
  std::function<HANDLE(HANDLE, DWORD access, DWORD share, DWORD flags)> reopenFile;
  // NtCreateFile of an existing `name` relative to the open folder `root` (RootDirectory
  // in the object attributes, case-insensitive as the Win32 calls are), with NtCreateFile's
  // own create options: the Windows error number of its status, or 0 with the handle in
  // `out`. An empty name opens `root` itself anew.
  std::function<DWORD(HANDLE root, const std::wstring& name, DWORD access, DWORD share, DWORD options, HANDLE* out)>
      openRelative;
  // CreateDirectoryW with the given security attributes.
  std::function<BOOL(const wchar_t* path, SECURITY_ATTRIBUTES* attributes)> createDirectory;
  // GetSecurityInfo of a file or folder's handle: its owner and its access list, both
  // pointing into the descriptor it hands out (freed with LocalFree); ERROR_SUCCESS or
  // the error.
  std::function<DWORD(HANDLE h, PSID* owner, PACL* dacl, PSECURITY_DESCRIPTOR* descriptor)> getSecurityInfo;
  // SetSecurityInfo of a file or folder's handle (opened with WRITE_OWNER and WRITE_DAC):
  // its owner and a protected access list, which inherits nothing from the folder above;
  // ERROR_SUCCESS or the error.
  std::function<DWORD(HANDLE h, PSID owner, PACL dacl)> setProtectedSecurityInfo;
  // Recycling.
  std::function<HRESULT(const wchar_t* path, IShellItem** item)> parseShellItem;
  std::function<HRESULT(const wchar_t* root, SHQUERYRBINFO* info)> queryRecycleBin;
  std::function<HRESULT(const wchar_t* root, DWORD flags)> emptyRecycleBin;
  // The items of the Recycle Bin known folder (FOLDERID_RecycleBinFolder), which shows the
  // bins of all drives as one, enumerated through the shell namespace; at most `most` of
  // them. None when the folder cannot be enumerated or an item's place or name cannot be
  // read. Shell objects are apartment-threaded and the shell gives no means to marshal
  // them: the calling thread must be in a single-threaded apartment.
  std::function<std::optional<std::vector<BinEntry>>(size_t most)> listRecycleBin;
  std::function<UINT(const wchar_t* root)> driveType;
  // QueryDosDeviceW: what a drive letter ("C:") stands for.
  std::function<DWORD(const wchar_t* device, wchar_t* target, DWORD size)> queryDosDevice;
  // A REG_DWORD value; none when the key or value is missing or of another type.
  std::function<std::optional<DWORD>(HKEY root, const wchar_t* key, const wchar_t* value)> registryDword;
  // GetDiskFreeSpaceExW's total bytes of a volume ("C:\") available to this user.
  std::function<std::optional<uint64_t>(const wchar_t* root)> volumeBytes;
  // CoCreateInstance of the shell's file operation (CLSID_FileOperation), on the calling
  // thread's apartment.
  std::function<HRESULT(IFileOperation** op)> createFileOperation;
  // ShellExecuteExW.
  std::function<BOOL(SHELLEXECUTEINFOW* info)> shellExecute;
  // GetExitCodeProcess.
  std::function<BOOL(HANDLE process, DWORD* code)> exitCode;
  // The text form of the SID of the user this process runs as (its token's TokenUser),
  // and of the user signed in at this desktop: the user of the session this process runs
  // in (WTSQuerySessionInformationW's WTSUserName and WTSDomainName), looked up by name.
  // None when unreadable, or when the session has no user.
  std::function<std::optional<std::wstring>()> processUser;
  std::function<std::optional<std::wstring>()> desktopUser;
  // Whether this process's token is elevated (TokenElevation); none when unreadable.
  std::function<std::optional<bool>()> processElevated;
  // OpenProcess with PROCESS_QUERY_LIMITED_INFORMATION, and QueryFullProcessImageNameW of
  // that handle (flags 0, the Win32 form of the path): `size` holds the buffer's length in
  // characters and, on success, the path's without its NUL; a buffer too short fails with
  // ERROR_INSUFFICIENT_BUFFER.
  std::function<HANDLE(DWORD processId)> openProcessLimited;
  std::function<BOOL(HANDLE process, wchar_t* name, DWORD* size)> processImageName;
};

// The system's own calls.
Calls system_calls();
// The table in force.
const Calls& calls();
// Puts a table in force (tests); the system's own again when `replacement` is none.
void install_calls(std::optional<Calls> replacement);

}  // namespace velundra::platform::win32
