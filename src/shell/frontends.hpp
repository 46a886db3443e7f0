// The front ends: the window, the loopback bridge and the command line, with the channel
// they share. They implement the host interface (app/host.hpp) and hand every call to the
// dispatcher; they hold no rule of any area, and nothing outside src/shell/ includes them.
//
// The two front ends of the `velundra` executable: the window and the loopback bridge.
#pragma once

#include <optional>
#include <string>

#include "shell/app_context.hpp"

namespace velundra {

// Exit code of a start-up that cannot go on (context, shell).
inline constexpr int kFatalExit = 101;

struct WindowOptions {
  // When set, the window waits for the page to boot, saves a picture of it there, prints
  // what the page shows as one JSON line, and closes itself through the page.
  std::optional<std::string> smokeScreenshot;
};

// Opens the window "main" and runs its event loop; the process exit code.
int run_window(const AppContext& ctx, const WindowOptions& options);

struct ServeOptions {
  int port = 0;  // 0: any free port
};

// Serves the page and the command channel on 127.0.0.1 until interrupted.
int run_loopback_bridge(const AppContext& ctx, const ServeOptions& options);

#ifdef _WIN32
// Lets the windowed velundra.exe write to the console it was started from, if any.
void attach_parent_console();
#endif

// A fresh random token in hex, for the bridge's calls and the window's frame key.
std::string random_token_hex(size_t bytes);

}  // namespace velundra
