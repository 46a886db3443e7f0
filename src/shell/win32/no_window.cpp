// The window of a Windows build made without the WebView2 SDK: velundra.exe offers the
// loopback bridge (--serve) and, asked for a window, says in one line why it has none.
#include <cstdio>

#include "no_window_reason.hpp"
#include "shell/frontends.hpp"

namespace velundra {

int run_window(const AppContext&, const WindowOptions&) {
  std::fprintf(stderr, "velundra: this build has no window: %s; run velundra --serve and open the printed address\n",
               VELUNDRA_NO_WINDOW_REASON);
  return kFatalExit;
}

}  // namespace velundra
