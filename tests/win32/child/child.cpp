// A child for the tests of the Win32 child processes:
//   child echo              prints each argument as CommandLineToArgvW reads it, one line
//                           each as hexadecimal UTF-16, then "err" on stderr; exit 7
//   child env NAME          prints the variable's value
//   child flood N           writes N bytes to each pipe, interleaved
//   child hang PIDFILE      starts "child sleep", writes its process id to PIDFILE, sleeps
//   child orphan PIDFILE    starts "child sleep" holding none of its handles, writes its
//                           process id to PIDFILE, exits at once
//   child sleep             sleeps for a minute
//   child -NoProfile ...    a PowerShell that never answers: writes its process id and a
//                           line break to the file VELUNDRA_FAKE_HANG_FILE names (its word
//                           that it runs), then sleeps for a minute
//   child hold PATH ACCESS SHARE SIGNALFILE
//                           opens PATH (a folder too, never following a reparse point)
//                           with the access and share mode given in hexadecimal, writes
//                           "held" or "failed N" (the error) to SIGNALFILE, and keeps the
//                           handle for a minute
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int wmain() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 2) return 2;
  const std::wstring mode = argv[1];
  if (mode == L"echo") {
    for (int i = 2; i < argc; ++i) {
      for (const wchar_t* p = argv[i]; *p; ++p) std::printf("%04x", static_cast<unsigned>(*p));
      std::printf("\n");
    }
    std::fprintf(stderr, "err\n");
    return 7;
  }
  if (mode == L"env" && argc == 3) {
    wchar_t value[512];
    const DWORD n = GetEnvironmentVariableW(argv[2], value, 512);
    std::printf("%s\n", n == 0 ? "(none)" : "set");
    for (DWORD i = 0; i < n && i < 512; ++i) std::printf("%04x", static_cast<unsigned>(value[i]));
    std::printf("\n");
    return 0;
  }
  if (mode == L"flood" && argc == 3) {
    const long n = std::wcstol(argv[2], nullptr, 10);
    std::string block(1024, 'o'), eblock(1024, 'e');
    for (long done = 0; done < n; done += 1024) {
      std::fwrite(block.data(), 1, 1024, stdout);
      std::fwrite(eblock.data(), 1, 1024, stderr);
    }
    return 0;
  }
  if ((mode == L"hang" || mode == L"orphan") && argc == 3) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(self) + L"\" sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The orphan keeps none of the pipes open: no standard handles, no console.
    const bool orphan = mode == L"orphan";
    if (orphan) si.dwFlags = STARTF_USESTDHANDLES;
    if (!CreateProcessW(self, cmd.data(), nullptr, nullptr, FALSE, orphan ? DETACHED_PROCESS : 0, nullptr, nullptr, &si,
                        &pi)) {
      return 3;
    }
    if (FILE* f = _wfopen(argv[2], L"w")) {
      std::fprintf(f, "%lu\n", pi.dwProcessId);
      std::fclose(f);
    }
    if (orphan) return 0;
    Sleep(60000);
    return 0;
  }
  if (mode == L"hold" && argc == 6) {
    const DWORD access = std::wcstoul(argv[3], nullptr, 16);
    const DWORD share = std::wcstoul(argv[4], nullptr, 16);
    HANDLE h = CreateFileW(argv[2], access, share, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    const DWORD error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    // Written whole under another name first, so that a reader never sees half of it.
    const std::wstring temp = std::wstring(argv[5]) + L".part";
    if (FILE* f = _wfopen(temp.c_str(), L"w")) {
      if (error) {
        std::fprintf(f, "failed %lu\n", error);
      } else {
        std::fprintf(f, "held\n");
      }
      std::fclose(f);
      MoveFileExW(temp.c_str(), argv[5], MOVEFILE_REPLACE_EXISTING);
    }
    if (error) return 4;
    Sleep(60000);
    return 0;
  }
  if (mode == L"-NoProfile") {
    wchar_t signal[1024];
    const DWORD n = GetEnvironmentVariableW(L"VELUNDRA_FAKE_HANG_FILE", signal, 1024);
    if (n > 0 && n < 1024) {
      if (FILE* f = _wfopen(signal, L"a")) {
        std::fprintf(f, "%lu\n", GetCurrentProcessId());
        std::fclose(f);
      }
    }
    Sleep(60000);
    return 0;
  }
  if (mode == L"sleep") {
    Sleep(60000);
    return 0;
  }
  return 2;
}
