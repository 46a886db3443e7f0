// The system's own answers of the call table, and the table in force.
#include "platform/win32/calls.hpp"

#include <aclapi.h>
#include <sddl.h>
#include <shlguid.h>
#include <shlobj.h>
#include <winternl.h>
#include <wtsapi32.h>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/win32/com.hpp"

namespace velundra::platform::win32 {

namespace {

std::optional<std::wstring> sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return std::nullopt;
  std::wstring out(text);
  LocalFree(text);
  return out;
}

std::optional<std::wstring> process_user() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::optional<std::wstring> sid;
  auto buffer = std::make_unique<char[]>(size > 0 ? size : 1);
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
    sid = sid_text(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid);
  }
  CloseHandle(token);
  return sid;
}

// The native calls of ntdll (always loaded in a process), resolved once.
using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG,
                                        ULONG, ULONG, ULONG, PVOID, ULONG);
using StatusToErrorFn = ULONG(NTAPI*)(NTSTATUS);

template <class F>
F ntdll_call(const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

DWORD open_relative(HANDLE root, const std::wstring& name, DWORD access, DWORD share, DWORD options, HANDLE* out) {
  static const auto create = ntdll_call<NtCreateFileFn>("NtCreateFile");
  static const auto to_error = ntdll_call<StatusToErrorFn>("RtlNtStatusToDosError");
  *out = nullptr;
  if (!create || !to_error) return ERROR_PROC_NOT_FOUND;
  // A UNICODE_STRING counts bytes in 16 bits.
  if (name.size() > 0x7FFF) return ERROR_FILENAME_EXCED_RANGE;
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  const NTSTATUS status = create(&h, access, &attributes, &io, nullptr, 0, share, FILE_OPEN, options, nullptr, 0);
  if (status < 0) return to_error(status);
  *out = h;
  return 0;
}

std::optional<bool> process_elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const BOOL ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  CloseHandle(token);
  if (!ok) return std::nullopt;
  return elevation.TokenIsElevated != 0;
}

std::optional<std::wstring> session_text(WTS_INFO_CLASS what) {
  wchar_t* buffer = nullptr;
  DWORD bytes = 0;
  if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, what, &buffer, &bytes)) {
    return std::nullopt;
  }
  std::wstring text = buffer ? std::wstring(buffer) : std::wstring();
  WTSFreeMemory(buffer);
  return text;
}

// The user of this process's session, by its account's SID. Reading another process's
// token (the desktop shell's) would need SeDebugPrivilege when that process belongs to
// another account, which is exactly the case this answers; the session's user name needs
// nothing.
std::optional<std::wstring> session_user() {
  const auto user = session_text(WTSUserName);
  const auto domain = session_text(WTSDomainName);
  if (!user || user->empty() || !domain) return std::nullopt;
  const std::wstring account = domain->empty() ? *user : *domain + L"\\" + *user;
  DWORD sidSize = 0, domainSize = 0;
  SID_NAME_USE use;
  LookupAccountNameW(nullptr, account.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
  if (sidSize == 0) return std::nullopt;
  auto sid = std::make_unique<char[]>(sidSize);
  std::wstring referenced(domainSize + 1, L'\0');
  if (!LookupAccountNameW(nullptr, account.c_str(), sid.get(), &sidSize, referenced.data(), &domainSize, &use)) {
    return std::nullopt;
  }
  return sid_text(sid.get());
}

// A string of the shell's, freed with CoTaskMemFree.
class ShellText {
 public:
  ShellText() = default;
  ShellText(const ShellText&) = delete;
  ShellText& operator=(const ShellText&) = delete;
  ~ShellText() { CoTaskMemFree(text_); }
  PWSTR* out() { return &text_; }
  std::wstring str() const { return text_ ? std::wstring(text_) : std::wstring(); }

 private:
  PWSTR text_ = nullptr;
};

// The Recycle Bin folder enumerated as the shell documents it: the known folder as a shell
// item, its items through BHID_EnumItems, each one's System.Recycle.DeletedFrom
// (PSGUID_DISPLACED, PID_DISPLACED_FROM) and its normal display name, which is the
// original file's name as the bin shows it (without its extension where the user has
// Explorer hide them).
std::optional<std::vector<BinEntry>> list_recycle_bin(size_t most) {
  ComPtr<IShellItem> bin;
  if (FAILED(SHGetKnownFolderItem(FOLDERID_RecycleBinFolder, KF_FLAG_DEFAULT, nullptr, IID_IShellItem, bin.out_void()))) {
    return std::nullopt;
  }
  ComPtr<IEnumShellItems> items;
  if (FAILED(bin->BindToHandler(nullptr, BHID_EnumItems, IID_IEnumShellItems, items.out_void()))) return std::nullopt;
  const PROPERTYKEY deletedFrom{FMTID_Displaced, PID_DISPLACED_FROM};
  std::vector<BinEntry> out;
  while (out.size() < most) {
    ComPtr<IShellItem> item;
    ULONG fetched = 0;
    const HRESULT next = items->Next(1, item.out(), &fetched);
    if (FAILED(next)) return std::nullopt;
    if (next != S_OK || fetched != 1 || !item.get()) break;
    ComPtr<IShellItem2> detailed;
    if (FAILED(item->QueryInterface(IID_IShellItem2, detailed.out_void()))) return std::nullopt;
    ShellText from, name;
    if (FAILED(detailed->GetString(deletedFrom, from.out())) || FAILED(item->GetDisplayName(SIGDN_NORMALDISPLAY, name.out()))) {
      return std::nullopt;
    }
    out.push_back({from.str(), name.str()});
  }
  return out;
}

}  // namespace

Calls system_calls() {
  Calls c;
  c.createFile = [](const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
  };
  c.createFileSecured = [](const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* attributes,
                           DWORD disposition, DWORD flags) {
    return CreateFileW(path, access, share, attributes, disposition, flags, nullptr);
  };
  c.getFileAttributes = [](const wchar_t* path) { return GetFileAttributesW(path); };
  c.getInformation = [](HANDLE h, FILE_INFO_BY_HANDLE_CLASS cls, void* out, DWORD size) {
    return GetFileInformationByHandleEx(h, cls, out, size);
  };
  c.setInformation = [](HANDLE h, FILE_INFO_BY_HANDLE_CLASS cls, void* in, DWORD size) {
    return SetFileInformationByHandle(h, cls, in, size);
  };
  c.getByHandle = [](HANDLE h, BY_HANDLE_FILE_INFORMATION* out) { return GetFileInformationByHandle(h, out); };
  c.reopenFile = [](HANDLE h, DWORD access, DWORD share, DWORD flags) { return ReOpenFile(h, access, share, flags); };
  c.openRelative = open_relative;
  c.createDirectory = [](const wchar_t* path, SECURITY_ATTRIBUTES* attributes) { return CreateDirectoryW(path, attributes); };
  c.getSecurityInfo = [](HANDLE h, PSID* owner, PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) {
    return GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, owner, nullptr,
                           dacl, nullptr, descriptor);
  };
  c.setProtectedSecurityInfo = [](HANDLE h, PSID owner, PACL dacl) {
    return SetSecurityInfo(h, SE_FILE_OBJECT,
                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                           owner, nullptr, dacl, nullptr);
  };
  c.parseShellItem = [](const wchar_t* path, IShellItem** item) {
    return SHCreateItemFromParsingName(path, nullptr, IID_IShellItem, reinterpret_cast<void**>(item));
  };
  c.queryRecycleBin = [](const wchar_t* root, SHQUERYRBINFO* info) { return SHQueryRecycleBinW(root, info); };
  c.emptyRecycleBin = [](const wchar_t* root, DWORD flags) { return SHEmptyRecycleBinW(nullptr, root, flags); };
  c.listRecycleBin = list_recycle_bin;
  c.driveType = [](const wchar_t* root) { return GetDriveTypeW(root); };
  c.queryDosDevice = [](const wchar_t* device, wchar_t* target, DWORD size) {
    return QueryDosDeviceW(device, target, size);
  };
  c.registryDword = [](HKEY root, const wchar_t* key, const wchar_t* value) -> std::optional<DWORD> {
    DWORD data = 0, size = sizeof data;
    if (RegGetValueW(root, key, value, RRF_RT_REG_DWORD, nullptr, &data, &size) != ERROR_SUCCESS) return std::nullopt;
    return data;
  };
  c.volumeBytes = [](const wchar_t* root) -> std::optional<uint64_t> {
    ULARGE_INTEGER freeToCaller, total, free;
    if (!GetDiskFreeSpaceExW(root, &freeToCaller, &total, &free)) return std::nullopt;
    return total.QuadPart;
  };
  c.createFileOperation = [](IFileOperation** op) {
    return CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_IFileOperation, reinterpret_cast<void**>(op));
  };
  c.shellExecute = [](SHELLEXECUTEINFOW* info) { return ShellExecuteExW(info); };
  c.exitCode = [](HANDLE process, DWORD* code) { return GetExitCodeProcess(process, code); };
  c.processUser = process_user;
  c.desktopUser = session_user;
  c.processElevated = process_elevated;
  c.openProcessLimited = [](DWORD processId) { return OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId); };
  c.processImageName = [](HANDLE process, wchar_t* name, DWORD* size) {
    return QueryFullProcessImageNameW(process, 0, name, size);
  };
  return c;
}

namespace {

std::mutex& table_mutex() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<const Calls>& table() {
  static std::shared_ptr<const Calls> t = std::make_shared<const Calls>(system_calls());
  return t;
}

}  // namespace

const Calls& calls() {
  // The table is replaced only by tests, between the calls that use it.
  std::lock_guard lock(table_mutex());
  return *table();
}

void install_calls(std::optional<Calls> replacement) {
  std::lock_guard lock(table_mutex());
  // A table put out of force stays alive: a call that read it may still be using it.
  static std::vector<std::shared_ptr<const Calls>> retired;
  retired.push_back(table());
  table() = std::make_shared<const Calls>(replacement ? std::move(*replacement) : system_calls());
}

}  // namespace velundra::platform::win32
