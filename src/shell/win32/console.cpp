// velundra.exe is a windowed program, so Windows gives it no console of its own. Started
// from a console (velundra.exe --serve typed in a terminal) it writes to that console;
// started with streams of its own (pipes, files) it keeps them.
#include <windows.h>

#include <cstdio>

#include "shell/frontends.hpp"

namespace velundra {

void attach_parent_console() {
  auto usable = [](DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE;
  };
  if (usable(STD_OUTPUT_HANDLE) && usable(STD_ERROR_HANDLE)) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!usable(STD_OUTPUT_HANDLE)) std::freopen("CONOUT$", "w", stdout);
  if (!usable(STD_ERROR_HANDLE)) std::freopen("CONOUT$", "w", stderr);
}

}  // namespace velundra
