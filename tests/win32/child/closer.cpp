// A program that closes while a call does not end, for the tests of the close:
//   closer CODE   keeps a thread in a read of a pipe nobody writes, and reads again each
//                 time the read is cancelled; has the platform end the process with exit
//                 code CODE within the close's limit; then waits on this thread for ever.
// Its exit code is CODE only when the close ended it.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/win32/win32.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) return 3;
  std::thread([readEnd] {
    char byte = 0;
    DWORD got = 0;
    for (;;) ReadFile(readEnd, &byte, 1, &got, nullptr);
  }).detach();
  velundra::platform::win32::end_process_within(std::chrono::milliseconds(100), std::chrono::milliseconds(2500),
                                                static_cast<UINT>(std::atoi(argv[1])));
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  WaitForSingleObject(never, INFINITE);
  return 4;
}
