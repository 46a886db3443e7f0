// Child processes on the Windows API: the program is named by its full path or found in
// the system folder (never on PATH),
// started with no window, stdin from the null device, both output pipes drained together,
// the arguments quoted so that CommandLineToArgvW reads them back exactly. Each child
// runs in a job object of its own, so that a time limit ends it with everything it
// started, and nothing it started outlives the call or this program.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "platform/win32/calls.hpp"
#include "platform/win32/win32.hpp"

namespace velundra::platform::win32 {

// One argument as CommandLineToArgvW reads it back: quoted when it holds a blank, a tab,
// a line break or a quote (or is empty); backslashes doubled before a quote and at the end.
std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

namespace {

bool same_name(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The inherited environment with the extra entries in place of any of the same name,
// sorted by name without regard to case as CreateProcessW expects.
std::wstring environment_block(const std::map<std::string, std::string>& extra) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(block);
  }
  const auto name_of = [](const std::wstring& entry) {
    // A leading "=" belongs to the name ("=C:=C:\\x", the per-drive folders).
    const size_t eq = entry.find(L'=', 1);
    return entry.substr(0, eq);
  };
  for (const auto& [name, value] : extra) {
    const std::wstring wname = wide(name);
    std::erase_if(entries, [&](const std::wstring& e) { return same_name(name_of(e), wname); });
    entries.push_back(wname + L"=" + wide(value));
  }
  std::stable_sort(entries.begin(), entries.end(), [&](const std::wstring& a, const std::wstring& b) {
    const std::wstring na = name_of(a), nb = name_of(b);
    return CompareStringOrdinal(na.c_str(), static_cast<int>(na.size()), nb.c_str(), static_cast<int>(nb.size()),
                                TRUE) == CSTR_LESS_THAN;
  });
  std::wstring out;
  for (const auto& e : entries) {
    out += e;
    out += L'\0';
  }
  out += L'\0';
  return out;
}

// The full path of a program: as given when it names a folder, else found in the system
// folder or in its PowerShell folder (with ".exe" when it has no extension). PATH and the
// current folder are never searched: a folder the user can write to, early in PATH,
// would otherwise put its own "powershell.exe" in place of the system's, and an elevated
// copy of the program would run it with full rights.
OsResult<std::wstring> find_program(const std::string& program) {
  std::wstring wprogram = wide(program);
  if (program.find_first_of("\\/:") != std::string::npos) return wprogram;
  if (program.find('.') == std::string::npos) wprogram += L".exe";
  std::wstring system(MAX_PATH, L'\0');
  const UINT n = GetSystemDirectoryW(system.data(), MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return fail(last_error());
  system.resize(n);
  for (const std::wstring& folder : {system, system + L"\\WindowsPowerShell\\v1.0"}) {
    const std::wstring candidate = folder + L"\\" + wprogram;
    const DWORD attributes = GetFileAttributesW(candidate.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
  }
  return fail(win_error(ERROR_FILE_NOT_FOUND));
}

void drain(HANDLE pipe, std::string& sink) {
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) sink.append(buf, got);
}

class Win32ChildProcess : public ChildProcess {
 public:
  using ChildProcess::run;
  OsResult<ChildResult> run(const std::string& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& extraEnv,
                            std::optional<std::chrono::milliseconds> timeout,
                            const std::atomic<bool>* stop) override {
    const auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
    if (stopped()) return fail(win_error(ERROR_OPERATION_ABORTED));
    VL_TRY(std::wstring exe, find_program(program));
    std::wstring commandLine = quote_argument(exe);
    for (const auto& a : args) commandLine += L" " + quote_argument(wide(a));
    std::wstring env = environment_block(extraEnv);

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return fail(last_error());
    Handle outR(outRead), outW(outWrite);
    if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) return fail(last_error());
    Handle errR(errRead), errW(errWrite);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    if (!nul.valid()) return fail(last_error());

    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.valid()) return fail(last_error());
    // Whatever still runs in the job ends with the job's last handle: when this call
    // returns, and when this program ends however it ends (a crash, a kill).
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      return fail(last_error());
    }

    // Only the three standard handles are inherited.
    HANDLE inherited[3] = {nul.get(), outW.get(), errW.get()};
    SIZE_T attrSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
    std::vector<char> attrBuffer(attrSize);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuffer.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)) return fail(last_error());
    UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr, nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdInput = nul.get();
    si.StartupInfo.hStdOutput = outW.get();
    si.StartupInfo.hStdError = errW.get();
    si.lpAttributeList = attrs;
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                                            EXTENDED_STARTUPINFO_PRESENT,
                                        env.data(), nullptr, &si.StartupInfo, &pi);
    const DWORD startError = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    if (!started) return fail(win_error(startError));
    Handle process(pi.hProcess), thread(pi.hThread);
    if (!AssignProcessToJobObject(job.get(), process.get())) {
      const OsError e = last_error();
      TerminateProcess(process.get(), 1);
      return fail(e);
    }
    ResumeThread(thread.get());
    outW.reset();
    errW.reset();
    nul.reset();

    // The output is read until both pipes close: when the child and whatever it started
    // and handed them to have ended. Past the time limit the whole job is ended.
    ChildResult result;
    std::atomic<int> open{2};
    std::thread errReader([&] {
      drain(errR.get(), result.err);
      --open;
    });
    std::thread outReader([&] {
      drain(outR.get(), result.out);
      --open;
    });
    // Waited for in steps of 50 ms while a stop request may come, else at once to the end.
    const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    const auto left = [&]() -> DWORD {
      if (!timeout) return stop ? 50 : INFINITE;
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const long long bounded = std::clamp<long long>(ms.count(), 0, 0x7FFFFFFE);
      return static_cast<DWORD>(stop ? std::min<long long>(bounded, 50) : bounded);
    };
    bool timedOut = false;
    bool aborted = false;
    for (;;) {
      if (stopped()) {
        aborted = true;
        break;
      }
      const DWORD waited = WaitForSingleObject(process.get(), left());
      if (waited != WAIT_TIMEOUT) break;
      if (timeout && std::chrono::steady_clock::now() >= deadline) {
        timedOut = true;
        break;
      }
    }
    while (!timedOut && !aborted && (timeout || stop) && open > 0) {
      if (timeout && std::chrono::steady_clock::now() >= deadline) {
        timedOut = true;
        break;
      }
      if (stopped()) {
        aborted = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (timedOut || aborted) {
      TerminateJobObject(job.get(), 1);
      WaitForSingleObject(process.get(), INFINITE);
    }
    outReader.join();
    errReader.join();
    if (timedOut) return fail(win_error(WAIT_TIMEOUT));
    if (aborted) return fail(win_error(ERROR_OPERATION_ABORTED));
    // An exit code that cannot be read is no exit code: the run fails rather than report 0.
    DWORD code = 0;
    if (!calls().exitCode(process.get(), &code)) return fail(last_error());
    result.exitCode = static_cast<int>(code);
    return result;
  }
};

}  // namespace

std::shared_ptr<ChildProcess> make_child_process() { return std::make_shared<Win32ChildProcess>(); }

}  // namespace velundra::platform::win32
