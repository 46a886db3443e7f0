// The environment, the clock and the machine facts on the Windows API.
#include <windows.h>
#include <tlhelp32.h>

#include "base/winpath.hpp"
#include "platform/win32/calls.hpp"
#include "platform/win32/win32.hpp"

namespace velundra::platform::win32 {
namespace {

class Win32Environment : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) override {
    const std::wstring wname = wide(name);
    // Clears the last error first, because a return of 0 means either a missing variable or an
    // empty value, and only the error code tells them apart.
    SetLastError(NO_ERROR);
    // With no buffer the call returns the size needed, terminator included.
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) {
      // An empty value is present: the call returns 0 without an error.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // Loops because the variable may change between calls: got below n means the value was copied,
    // and got counts it without the terminator ("abcd" asks for 5 and returns 4).
    for (;;) {
      std::wstring value(n, L'\0');
      const DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
      // The variable was removed between the calls (none), or was set to empty (an empty text).
      if (got == 0) return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
      if (got < n) {
        value.resize(got);
        return narrow(value);
      }
      n = got + 1;  // it grew meanwhile
    }
  }
};

class Win32Clock : public Clock {
 public:
  uint64_t system_filetime() override {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    // Joins the two halves into one count of 100-nanosecond intervals since 1601 UTC.
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  }
  // Steady time, which a change of the system clock does not move.
  std::chrono::steady_clock::time_point monotonic() override { return std::chrono::steady_clock::now(); }
};

// The path of a process's image; none when the process cannot be opened for the limited
// query (the idle process, a protected one) or the query fails. A path longer than the
// buffer is asked again with a larger one, up to the longest path Windows allows.
std::optional<std::string> process_image_path(DWORD processId) {
  // Process id 0 is the idle process, which cannot be opened.
  if (processId == 0) return std::nullopt;
  Handle process(calls().openProcessLimited(processId));
  if (!process.valid()) return std::nullopt;
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = static_cast<DWORD>(buffer.size());
    if (calls().processImageName(process.get(), buffer.data(), &size)) {
      // On success size counts the characters without the terminator; a size that fills the whole
      // buffer gives none.
      if (size >= buffer.size()) return std::nullopt;
      buffer.resize(size);
      if (buffer.empty()) return std::nullopt;
      return from_system_path(buffer);
    }
    // The buffer grows fourfold, 260 to 1040, 4160, 16640 and 66560 characters; once it has
    // reached 32768, another failure gives none.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= 32768) return std::nullopt;
    buffer.assign(buffer.size() * 4, L'\0');
  }
}

class Win32System : public System {
 public:
  std::optional<DiskSpace> disk_space(const std::string& root) override {
    ULARGE_INTEGER freeToCaller, total, free;
    std::string folder = root;
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    if (!GetDiskFreeSpaceExW(wide(folder).c_str(), &freeToCaller, &total, &free)) return std::nullopt;
    // Reports the volume's total free bytes; freeToCaller, which per-user quotas may lower, goes
    // unused.
    return DiskSpace{total.QuadPart, free.QuadPart};
  }

  std::optional<uint64_t> total_memory() override {
    MEMORYSTATUSEX m;
    m.dwLength = sizeof m;
    if (!GlobalMemoryStatusEx(&m)) return std::nullopt;
    return m.ullTotalPhys;
  }

  uint32_t processor_count() override {
    const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    // A count of 0 from the call becomes 1, so the answer is never zero.
    return n > 0 ? n : 1;
  }

  std::vector<RunningProcess> running_processes() override {
    std::vector<RunningProcess> out;
    Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap.valid()) return out;
    PROCESSENTRY32W e;
    e.dwSize = sizeof e;
    for (BOOL more = Process32FirstW(snap.get(), &e); more; more = Process32NextW(snap.get(), &e)) {
      // szExeFile is the image's file name alone; the full path is none for processes that cannot
      // be opened.
      out.push_back({narrow(e.szExeFile), process_image_path(e.th32ProcessID)});
    }
    return out;
  }

  OsResult<std::string> executable_path() override {
    std::wstring buffer(512, L'\0');
    for (;;) {
      const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (n == 0) return fail(last_error());
      // A return equal to the buffer size means the path was cut short, so the buffer doubles from
      // 512 characters until the path fits.
      if (n < buffer.size()) {
        buffer.resize(n);
        return from_system_path(buffer);
      }
      buffer.assign(buffer.size() * 2, L'\0');
    }
  }

  std::string current_directory() override {
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    // Falls back to "C:\" when the directory cannot be read.
    if (n == 0) return "C:\\";
    std::wstring buffer(n, L'\0');
    const DWORD got = GetCurrentDirectoryW(n, buffer.data());
    // got at or above n means the directory changed to a longer one between the two calls; that
    // also falls back to "C:\".
    if (got == 0 || got >= n) return "C:\\";
    buffer.resize(got);
    return from_system_path(buffer);
  }

  uint32_t process_id() override { return GetCurrentProcessId(); }
};

}  // namespace

std::shared_ptr<Environment> make_environment() { return std::make_shared<Win32Environment>(); }
std::shared_ptr<Clock> make_clock() { return std::make_shared<Win32Clock>(); }
std::shared_ptr<System> make_system() { return std::make_shared<Win32System>(); }

}  // namespace velundra::platform::win32
