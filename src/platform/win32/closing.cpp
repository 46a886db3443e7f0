// What the program's close asks of the system: the shell's file operations given the
// program's window as their owner and stopped at their next step, the synchronous calls
// the other threads are blocked in cancelled (a cloud provider may hold a listing or an
// open for as long as it fetches, where no stop flag is asked), and the process ended once
// the time it is given has passed, whatever a call still does.
#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <thread>

#include "platform/win32/win32.hpp"

namespace velundra::platform::win32 {
namespace {

std::atomic<HWND> ownerWindow{nullptr};
std::atomic<bool> closingNow{false};
std::atomic<bool> endStarted{false};

}  // namespace

void set_shell_owner_window(HWND window) { ownerWindow.store(window); }
HWND shell_owner_window() { return ownerWindow.load(); }

void set_closing(bool now) { closingNow.store(now); }
bool closing() { return closingNow.load(); }

size_t cancel_io_of_other_threads(DWORD spared) {
  Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snap.valid()) return 0;
  const DWORD self = GetCurrentProcessId();
  const DWORD caller = GetCurrentThreadId();
  size_t cancelled = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snap.get(), &entry); more; more = Thread32Next(snap.get(), &entry)) {
    if (entry.th32OwnerProcessID != self || entry.th32ThreadID == caller || entry.th32ThreadID == spared) continue;
    // CancelSynchronousIo takes THREAD_TERMINATE.
    Handle thread(OpenThread(THREAD_TERMINATE, FALSE, entry.th32ThreadID));
    if (thread.valid() && CancelSynchronousIo(thread.get())) ++cancelled;
  }
  return cancelled;
}

void end_process_within(std::chrono::milliseconds grace, std::chrono::milliseconds within, UINT exitCode) {
  set_closing(true);
  if (endStarted.exchange(true)) return;
  const DWORD spared = GetCurrentThreadId();  // the closing thread, which writes what a close keeps
  std::thread([=] {
    const ULONGLONG start = GetTickCount64();
    const auto elapsed = [start] { return std::chrono::milliseconds(GetTickCount64() - start); };
    // The stop flag ends the walks and the runs between entries; what is still blocked in
    // a call after the grace is cancelled, and again as long as the process lives, since
    // a thread may go on into the next call.
    Sleep(static_cast<DWORD>(grace.count()));
    while (elapsed() < within) {
      cancel_io_of_other_threads(spared);
      Sleep(50);
    }
    TerminateProcess(GetCurrentProcess(), exitCode);
  }).detach();
}

}  // namespace velundra::platform::win32
