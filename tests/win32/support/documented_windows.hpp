// A stand-in for the few Windows calls of the platform's call table that answers as
// Microsoft documents them where Wine answers otherwise. It wraps the real calls of the
// Wine machine and changes only what each rule below names; the rules a test sets up are
// in force while the object lives.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/calls.hpp"

namespace velundra::test {

class DocumentedWindows {
 public:
  DocumentedWindows();
  ~DocumentedWindows();
  DocumentedWindows(const DocumentedWindows&) = delete;
  DocumentedWindows& operator=(const DocumentedWindows&) = delete;

  // Always in force: a file or folder marked for deletion (FileDispositionInfo, or
  // FileDispositionInfoEx with FILE_DISPOSITION_FLAG_DELETE) cannot be opened by name any
  // more: CreateFileW, GetFileAttributesW and NtCreateFile relative to its folder fail
  // with ERROR_ACCESS_DENIED (STATUS_DELETE_PENDING). Wine opens it. Once the handle that marked it is closed the
  // file is gone, and a new file may get its index number again: that one opens.

  // Always in force: the shell's file operation (CLSID_FileOperation, which Wine does not
  // implement) as its pages describe it, on the Wine machine's files. Flags as set by
  // SetOperationFlags (FOF_ALLOWUNDO | FOF_NOCONFIRMMKDIR when never set); each item's
  // PreDeleteItem gets TSF_DELETE_RECYCLE_IF_POSSIBLE when recycling was asked
  // (FOF_ALLOWUNDO or FOFX_RECYCLEONDELETE) and the item fits the bin, and none when the
  // item would be deleted for good; an error from it cancels the operation, and it and
  // everything after it stay. Before it would delete an item for good that was to be
  // recycled, the shell warns (FOF_WANTNUKEWARNING, or no FOF_NOCONFIRMATION), and the
  // user is taken to answer yes. A recycled item moves to a folder of this stand-in;
  // PostDeleteItem gets it as the newly created item. The operation keeps its sinks until
  // it is itself released, and this stand-in keeps each operation it made until
  // release_operations() (or its end), as the shell's own threads may.
  // How large the shell finds the bin, whatever its settings say (no limit unless set).
  void shell_bin_capacity(uint64_t bytes);
  // The flags of each operation performed, the warnings before a permanent delete, the
  // paths the shell deleted for good and the ones it recycled.
  std::vector<DWORD> operation_flags() const;
  // The owner window each operation performed had (SetOwnerWindow; none when never set).
  std::vector<HWND> operation_owners() const;
  int nuke_warnings() const;
  std::vector<std::wstring> destroyed() const;
  std::vector<std::wstring> recycled() const;
  int operations_made() const;
  // Releases the operations kept; what each sink's last Release by an operation answered
  // (0: that reference was the last, and the sink lived until then).
  std::vector<ULONG> release_operations();

  // The file's own ACL denies FILE_WRITE_ATTRIBUTES while the parent's FILE_DELETE_CHILD
  // still grants DELETE: an open (by name, relative to its folder, or a re-open) that asks for write access to its
  // attributes fails with ERROR_ACCESS_DENIED.
  void deny_write_attributes(const std::string& path);
  // The folder is a cloud placeholder: a reparse point with IO_REPARSE_TAG_CLOUD_6, which
  // is no name surrogate, by its name's attributes and through its handle.
  void cloud_placeholder(const std::string& folder);
  // The file is a cloud files placeholder: IO_REPARSE_TAG_CLOUD_6 and these attributes
  // (FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS, FILE_ATTRIBUTE_OFFLINE for one not downloaded)
  // by its name, through its handle and in its folder's listings, which show it as a
  // sparse file taking `allocated` bytes (0 for one only in the cloud).
  void cloud_file(const std::string& path, DWORD attributes, uint64_t allocated);
  // The folder is a junction (IO_REPARSE_TAG_MOUNT_POINT, a name surrogate), by its
  // name's attributes and through a handle opened without following it, as Windows
  // answers for a junction opened with FILE_FLAG_OPEN_REPARSE_POINT; what the folder
  // holds stands for what lies behind the junction.
  void junction(const std::string& folder);
  // The files share one 64-bit file index (ReFS, where only FILE_ID_INFO's 128-bit id
  // is unique); each gets its own 128-bit id.
  void share_file_index(const std::vector<std::string>& paths);

  // GetSecurityInfo of the file or folder (whatever handle it is read through) answers
  // this owner and list, given in SDDL, where Wine keeps none of its own on its drive.
  void security(const std::string& path, const std::wstring& sddl);
  // SetSecurityInfo of such a file or folder (its owner and a protected list) replaces
  // what it answers from then on; this gives it as SDDL (none for an object without a rule).
  std::optional<std::wstring> security_of(const std::string& path) const;
  // "Owner of a New Object": a file made without a security descriptor of its own is owned
  // by the token's default owner, here `sid` (the administrator's own account, where the
  // policy names the object's creator or UAC is off), with the entries its folder's list
  // (as security() gave it) passes on to files; one made with a descriptor has that
  // descriptor's owner and list. Each reads so through GetSecurityInfo.
  void default_owner(const std::wstring& sid);
  // The listings of the folder that holds the file show it with this last-write time and
  // length, as the directory entry of a link that a change was not made through does
  // ("Hard links and junctions"); read through a handle of the file, it is as it is.
  void stale_listing(const std::string& path, uint64_t lastWriteTime, uint64_t size);
  // The listings of the folder that holds the file show it as a sparse file that takes
  // `allocated` bytes on disk (FILE_ATTRIBUTE_SPARSE_FILE, the entry's AllocationSize), as
  // NTFS lists a sparse file whose ranges are mostly unallocated.
  void sparse_listing(const std::string& path, uint64_t allocated);
  // Runs after each GetSecurityInfo, with the final path of the handle it was read from.
  void on_security_read(std::function<void(const std::wstring&)> hook);

  // The drive type GetDriveTypeW answers for a root ("C:\").
  void drive_type(const std::string& root, UINT type);
  // What QueryDosDeviceW answers for a drive ("C:"): "\??\D:\folder" for a SUBST drive.
  void dos_device(const std::string& drive, const std::wstring& target);
  // SHQueryRecycleBinW for a root: a failure (a drive without a bin), or the items held.
  void bin_fails(const std::string& root, HRESULT hr);
  void bin_items(const std::string& root, LONGLONG items);
  // The Recycle Bin folder's items as the shell enumerates them (each one's
  // System.Recycle.DeletedFrom and display name), in the order given; Wine's shell does
  // not enumerate the folder (BHID_EnumItems answers MK_E_NOOBJECT). Or an enumeration
  // that fails, as when an item's place cannot be read. Either way, asked on a thread
  // that is not in a single-threaded apartment, the listing fails: shell objects cannot
  // be used from the multithreaded apartment ("Calling shell functions and interfaces
  // from a multithreaded apartment").
  void bin_listing(std::vector<platform::win32::BinEntry> items);
  void bin_listing_fails();
  // A REG_DWORD value under HKCU or HKLM; `keyEnd` matches the end of the key's path, so
  // that "\{*}" stands for the volume's GUID.
  void registry_dword(HKEY hive, const std::wstring& keyEnd, const std::wstring& value, DWORD data);
  // SHEmptyRecycleBinW on a bin that holds nothing answers an error, as Windows does
  // (Wine answers S_OK): E_UNEXPECTED.

  // The paths handed to SHCreateItemFromParsingName, which parses no "\\?\" path
  // (E_INVALIDARG, on Windows as under Wine).
  std::vector<std::wstring> parsed() const;
  // Runs while the shell parses the path (the recycle's folders are held by then).
  void on_parse(std::function<void()> hook);
  int empty_calls() const;

  // The user this process runs as (its token), the user of its session
  // (WTSQuerySessionInformationW, looked up by name), and whether its token is elevated;
  // none where unreadable.
  void users(const std::optional<std::wstring>& own, const std::optional<std::wstring>& desktop,
             std::optional<bool> elevated);
  // How often the user of this process's token was asked for.
  int user_queries() const;
  // GetDiskFreeSpaceExW's total bytes for a root ("C:\").
  void volume_bytes(const std::string& root, uint64_t bytes);
  // The user declines the elevation prompt: ShellExecuteExW with "runas" fails with
  // GetLastError() ERROR_CANCELLED and hInstApp SE_ERR_ACCESSDENIED.
  void decline_elevation();
  // GetExitCodeProcess fails with this error.
  void exit_code_fails(DWORD error);

  struct ShellLog;

 private:
  struct Id {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator<(const Id& o) const { return volume != o.volume ? volume < o.volume : index < o.index; }
  };
  static std::optional<Id> id_of(HANDLE h);
  static std::optional<Id> id_of_path(const wchar_t* path);

  // Whether the file is marked for deletion: by a handle still open on it (called with
  // mu_ held).
  bool pending(const Id& id);
  // The id of what a path names, opened as the rules' own look does.
  std::optional<Id> id_by_name(const wchar_t* path);
  // Forgets the marks made through a handle whose number the system hands out again.
  void forget_handle(HANDLE fresh);

  mutable std::mutex mu_;
  std::map<Id, HANDLE> pending_;  // the handle that marked it
  std::set<Id> denyWrite_;
  void reparse_point(const std::string& folder, DWORD tag);

  std::map<Id, DWORD> reparseTags_;
  std::map<Id, std::wstring> security_;
  std::optional<std::wstring> defaultOwner_;
  struct Stale {
    uint64_t lastWriteTime, size;
  };
  std::map<Id, Stale> stale_;
  std::map<Id, uint64_t> sparse_;
  std::map<Id, DWORD> cloudAttributes_;
  // The security of a file made now in the folder `parent` (called with mu_ held).
  std::optional<std::wstring> new_file_security(const std::optional<Id>& parent, const SECURITY_ATTRIBUTES* attributes);
  std::function<void(const std::wstring&)> onSecurityRead_;
  int userQueries_ = 0;
  std::map<Id, int> sharedIndex_;
  std::map<std::wstring, UINT> driveTypes_;
  std::map<std::wstring, std::wstring> dosDevices_;
  std::map<std::wstring, HRESULT> binFails_;
  std::map<std::wstring, LONGLONG> binItems_;
  std::optional<std::optional<std::vector<platform::win32::BinEntry>>> binListing_;
  struct RegRule {
    HKEY hive;
    std::wstring keyEnd, value;
    DWORD data;
  };
  std::vector<RegRule> registry_;
  std::vector<std::wstring> parsed_;
  std::function<void()> onParse_;
  int emptyCalls_ = 0;
  std::optional<std::wstring> ownUser_, desktopUser_;
  std::optional<bool> elevated_;
  bool usersSet_ = false;
  std::map<std::wstring, uint64_t> volumeBytes_;
  bool declineElevation_ = false;
  std::optional<DWORD> exitCodeError_;
  std::shared_ptr<ShellLog> shell_;
};

}  // namespace velundra::test
