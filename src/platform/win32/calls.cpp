// The system's own answers of the call table, and the table in force.
#include "platform/win32/calls.hpp"

#include <sddl.h>
#include <shlobj.h>
#include <winternl.h>

#include <memory>
#include <mutex>
#include <vector>

namespace velundra::platform::win32 {

namespace {

std::optional<std::wstring> process_user(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::optional<std::wstring> sid;
  auto buffer = std::make_unique<char[]>(size > 0 ? size : 1);
  wchar_t* text = nullptr;
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.get(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text)) {
    sid = std::wstring(text);
    LocalFree(text);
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

}  // namespace

Calls system_calls() {
  Calls c;
  c.createFile = [](const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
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
  c.parseShellItem = [](const wchar_t* path, IShellItem** item) {
    return SHCreateItemFromParsingName(path, nullptr, IID_IShellItem, reinterpret_cast<void**>(item));
  };
  c.queryRecycleBin = [](const wchar_t* root, SHQUERYRBINFO* info) { return SHQueryRecycleBinW(root, info); };
  c.emptyRecycleBin = [](const wchar_t* root, DWORD flags) { return SHEmptyRecycleBinW(nullptr, root, flags); };
  c.driveType = [](const wchar_t* root) { return GetDriveTypeW(root); };
  c.queryDosDevice = [](const wchar_t* device, wchar_t* target, DWORD size) {
    return QueryDosDeviceW(device, target, size);
  };
  c.registryDword = [](HKEY root, const wchar_t* key, const wchar_t* value) -> std::optional<DWORD> {
    DWORD data = 0, size = sizeof data;
    if (RegGetValueW(root, key, value, RRF_RT_REG_DWORD, nullptr, &data, &size) != ERROR_SUCCESS) return std::nullopt;
    return data;
  };
  c.processUser = [] { return process_user(GetCurrentProcess()); };
  c.desktopUser = []() -> std::optional<std::wstring> {
    const HWND shell = GetShellWindow();
    DWORD pid = 0;
    if (!shell || !GetWindowThreadProcessId(shell, &pid) || pid == 0) return std::nullopt;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return std::nullopt;
    auto user = process_user(process);
    CloseHandle(process);
    return user;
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
