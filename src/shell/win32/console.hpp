// The Windows programs' standard streams and process-wide error mode. Text leaves the
// programs as UTF-8: through WriteConsoleW when a stream is a console (whatever the
// console's code page, Chinese shows as Chinese), as the bytes themselves when it is a
// pipe or a file.
#pragma once

#include <string>
#include <string_view>

namespace velundra::console {

// No "there is no disk in the drive" or "cannot open the file" boxes from the system: a
// failure is answered to the caller. First thing in both programs.
void quiet_system_errors();

// Writes UTF-8 text to `handle` (a HANDLE): as UTF-16 through WriteConsoleW when it is a
// console, as the bytes otherwise. False when the handle took less than all of it.
bool write_text(void* handle, std::string_view utf8);

// UTF-8 bytes arriving in pieces, turned into UTF-16 without splitting a character that
// straddles two pieces. Bytes that are not UTF-8 become U+FFFD.
class Utf8Pieces {
 public:
  std::wstring feed(std::string_view bytes);
  // What is left of an unfinished character at the end.
  std::wstring finish();

 private:
  std::string pending_;
};

// Makes standard output and standard error that are consoles take the UTF-8 the program
// writes with the C library (printf, std::cout) and show it through WriteConsoleW; a pipe
// or a file is left as it is. end_relay() hands over what is still in flight; the program
// calls it before it returns.
void relay_console_streams();
void end_relay();

}  // namespace velundra::console
