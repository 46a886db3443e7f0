// Text, errors and paths at the edge of the Windows API, and the platform put together.
#include <cstdio>
#include <vector>

#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/win32/win32.hpp"

namespace velundra::platform::win32 {

// Converts to UTF-16 code units and copies them one by one into wchar_t, which holds one UTF-16
// unit on Windows.
std::wstring wide(std::string_view utf8) {
  const std::u16string units = utf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view units) {
  // The reinterpret_cast relies on wchar_t and char16_t having the same 16-bit layout on Windows.
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(units.data()), units.size()));
}

// A null pointer gives an empty string rather than a failure.
std::string narrow(const wchar_t* units) { return units ? narrow(std::wstring_view(units)) : std::string(); }

namespace {

// Sorts Win32 error numbers into the broad kinds callers test; any number not listed here,
// including success, falls to ErrorKind::Other.
ErrorKind kind_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
      return ErrorKind::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_WRITE_PROTECT:
      return ErrorKind::PermissionDenied;
    case ERROR_DIR_NOT_EMPTY:
      return ErrorKind::DirectoryNotEmpty;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return ErrorKind::AlreadyExists;
    default:
      return ErrorKind::Other;
  }
}

// The system's text for an error number, in the user's language; none when it has none.
std::string system_text(DWORD code) {
  wchar_t* buffer = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address in
  // buffer, so the LocalFree below is needed; language 0 lets the system choose.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  // n counts characters without the terminator; trim drops the line break the system text ends
  // with.
  if (n > 0 && buffer) text = trim(narrow(std::wstring_view(buffer, n)));
  if (buffer) LocalFree(buffer);
  return text;
}

}  // namespace

OsError win_error(DWORD code) {
  // Starts from os_error's defaults, then sets the Windows code and kind; the message is replaced
  // only when the system has text for the number.
  OsError e = os_error(code);
  e.code = code;
  e.kind = kind_of(code);
  if (std::string text = system_text(code); !text.empty()) e.message = std::move(text);
  return e;
}

OsError last_error() { return win_error(GetLastError()); }

OsError hresult_error(HRESULT hr) {
  // An HRESULT that wraps a Win32 error is unwrapped first: 0x80070005 gives code 5,
  // ERROR_ACCESS_DENIED, and so PermissionDenied.
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return win_error(HRESULT_CODE(hr));
  OsError e;
  e.code = static_cast<uint32_t>(hr);
  e.kind = ErrorKind::Other;
  e.message = system_text(static_cast<DWORD>(hr));
  if (e.message.empty()) {
    char hex[16];
    // "0x" and eight hex digits take 10 characters, well inside the 16-byte buffer with its
    // terminator.
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(e.code));
    e.message = std::string("COM error ") + hex;
  }
  return e;
}

std::wstring long_path(const std::string& path) {
  const winpath::Components c = winpath::split(path);
  switch (c.prefixKind) {
    case winpath::PrefixKind::Disk:
      // The path is normalized before the verbatim prefix is added, because the system does no
      // normalizing after "\\?\": "C:\a\..\b" becomes "\\?\C:\b".
      if (c.hasRoot) return L"\\\\?\\" + wide(winpath::normalize_path(path));
      break;
    case winpath::PrefixKind::Unc:
      // substr(2) drops the leading "\\": "\\srv\share\x" becomes "\\?\UNC\srv\share\x".
      return L"\\\\?\\UNC\\" + wide(winpath::normalize_path(path).substr(2));
    default:
      break;
  }
  // Relative and drive-relative paths get no prefix and are passed as given.
  return wide(path);
}

std::string from_system_path(std::wstring_view path) {
  std::string text = narrow(path);
  // Undoes long_path: "\\?\UNC\" is 8 characters, so "\\?\UNC\srv\share" becomes "\\srv\share".
  if (text.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + text.substr(8);
  // Only a drive form such as "\\?\C:\x" loses its prefix; other verbatim forms, such as volume
  // names, stay as they are.
  if (text.rfind("\\\\?\\", 0) == 0 && text.size() >= 6 && text[5] == ':') return text.substr(4);
  return text;
}

namespace {

// The final path from the handle's name on its volume and the drive letter of that volume:
// for when GetFinalPathNameByHandleW cannot give it (Wine, past MAX_PATH).
OsResult<std::string> final_path_from_name(HANDLE h) {
  std::vector<char> buffer(sizeof(FILE_NAME_INFO) + 65536 * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
  if (!GetFileInformationByHandleEx(h, FileNameInfo, info, static_cast<DWORD>(buffer.size()))) return fail(last_error());
  // FileNameLength is in bytes; the name is the path on the volume, without a drive.
  const std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
  DWORD serial = 0;
  if (!GetVolumeInformationByHandleW(h, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return fail(last_error());
  const DWORD drives = GetLogicalDrives();
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    // Bit 0 of the mask stands for A, bit 1 for B, and so on.
    if (!(drives & (1u << (letter - L'A')))) continue;
    const wchar_t root[] = {letter, L':', L'\\', 0};
    DWORD driveSerial = 0;
    if (GetVolumeInformationW(root, nullptr, 0, &driveSerial, nullptr, nullptr, nullptr, 0) && driveSerial == serial) {
      // root is cut to "C:" so the volume path's own leading backslash follows it.
      return narrow(std::wstring(root, 2) + name);
    }
  }
  return fail(win_error(ERROR_PATH_NOT_FOUND));
}

}  // namespace

OsResult<std::string> final_path_of(HANDLE h) {
  std::wstring buffer(512, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      // Wine answers ERROR_MORE_DATA, with no size, past MAX_PATH.
      if (GetLastError() == ERROR_MORE_DATA) return final_path_from_name(h);
      return fail(last_error());
    }
    // On success n excludes the terminator and is below the buffer size; otherwise n is the size
    // needed, terminator included, and the loop retries with one more.
    if (n < buffer.size()) {
      buffer.resize(n);
      return from_system_path(buffer);
    }
    buffer.assign(n + 1, L'\0');
  }
}

Platform make_win32() {
  Platform p;
  p.env = make_environment();
  p.clock = make_clock();
  p.fs = make_file_system();
  p.registry = make_registry();
  p.shell = make_shell();
  p.system = make_system();
  p.protection = make_protection();
  p.child = make_child_process();
  return p;
}

}  // namespace velundra::platform::win32

namespace velundra::platform {

// The default platform of this build is the Win32 one.
Platform make_default_platform() { return win32::make_win32(); }

}  // namespace velundra::platform
