// The program's close: the synchronous calls its other threads are blocked in are
// cancelled (CancelSynchronousIo), and the process ends within the close's limit whatever
// a call still does, with the exit code it was closing with.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"

namespace velundra::platform {
namespace {

// A read of a pipe nobody writes never ends by itself; cancelled, it fails with
// ERROR_OPERATION_ABORTED. The cancel is asked again until the thread is seen to have
// left the call (it may not be in it yet when first asked).
TEST(Win32Closing, ABlockedReadOfAnotherThreadIsCancelled) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  std::atomic<bool> done{false};
  DWORD error = 0;
  BOOL read = TRUE;
  std::thread reader([&] {
    char byte = 0;
    DWORD got = 0;
    read = ReadFile(readEnd, &byte, 1, &got, nullptr);
    error = GetLastError();
    done = true;
  });
  size_t cancelled = 0;
  for (int i = 0; i < 2000 && !done; ++i) {
    cancelled += win32::cancel_io_of_other_threads(0);
    Sleep(5);
  }
  if (!done) {
    // Nothing else ends the read: let it go before the thread is joined.
    CloseHandle(writeEnd);
    writeEnd = nullptr;
  }
  reader.join();
  CloseHandle(readEnd);
  if (writeEnd) CloseHandle(writeEnd);
  ASSERT_GE(cancelled, 1u) << "the read was never cancelled";
  EXPECT_FALSE(read);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
}

// A program whose thread reads again each time its read is cancelled, and whose closing
// thread waits for ever itself, still ends: with the exit code of its close, not by the
// time limit this test gives it.
TEST(Win32Closing, TheProcessEndsWhateverACallStillDoes) {
  auto r = child().run(VELUNDRA_TEST_CLOSER, {"23"}, {}, std::chrono::seconds(60));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->exitCode, 23);
}

}  // namespace
}  // namespace velundra::platform
