// A stand-in for the few Windows calls of the platform's call table that answers as
// Microsoft documents them where Wine answers otherwise. It wraps the real calls of the
// Wine machine and changes only what each rule below names; the rules a test sets up are
// in force while the object lives.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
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
  // with ERROR_ACCESS_DENIED (STATUS_DELETE_PENDING). Wine opens it.

  // The file's own ACL denies FILE_WRITE_ATTRIBUTES while the parent's FILE_DELETE_CHILD
  // still grants DELETE: an open (by name, relative to its folder, or a re-open) that asks for write access to its
  // attributes fails with ERROR_ACCESS_DENIED.
  void deny_write_attributes(const std::string& path);
  // The folder is a cloud placeholder: a reparse point with IO_REPARSE_TAG_CLOUD_6, which
  // is no name surrogate, by its name's attributes and through its handle.
  void cloud_placeholder(const std::string& folder);
  // The folder is a junction (IO_REPARSE_TAG_MOUNT_POINT, a name surrogate), by its
  // name's attributes and through a handle opened without following it, as Windows
  // answers for a junction opened with FILE_FLAG_OPEN_REPARSE_POINT; what the folder
  // holds stands for what lies behind the junction.
  void junction(const std::string& folder);
  // The files share one 64-bit file index (ReFS, where only FILE_ID_INFO's 128-bit id
  // is unique); each gets its own 128-bit id.
  void share_file_index(const std::vector<std::string>& paths);

  // The drive type GetDriveTypeW answers for a root ("C:\").
  void drive_type(const std::string& root, UINT type);
  // What QueryDosDeviceW answers for a drive ("C:"): "\??\D:\folder" for a SUBST drive.
  void dos_device(const std::string& drive, const std::wstring& target);
  // SHQueryRecycleBinW for a root: a failure (a drive without a bin), or the items held.
  void bin_fails(const std::string& root, HRESULT hr);
  void bin_items(const std::string& root, LONGLONG items);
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

  // The user this process runs as, and the user of the desktop shell's process.
  void users(const std::wstring& own, const std::optional<std::wstring>& desktop);

 private:
  struct Id {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator<(const Id& o) const { return volume != o.volume ? volume < o.volume : index < o.index; }
  };
  static std::optional<Id> id_of(HANDLE h);
  static std::optional<Id> id_of_path(const wchar_t* path);

  mutable std::mutex mu_;
  std::set<Id> pending_;
  std::set<Id> denyWrite_;
  void reparse_point(const std::string& folder, DWORD tag);

  std::map<Id, DWORD> reparseTags_;
  std::map<Id, int> sharedIndex_;
  std::map<std::wstring, UINT> driveTypes_;
  std::map<std::wstring, std::wstring> dosDevices_;
  std::map<std::wstring, HRESULT> binFails_;
  std::map<std::wstring, LONGLONG> binItems_;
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
  bool usersSet_ = false;
};

}  // namespace velundra::test
