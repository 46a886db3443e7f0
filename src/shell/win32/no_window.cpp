// The window of the Windows build: it stands on WebView2, whose SDK this build does not
// have, so velundra.exe offers the loopback bridge (--serve) and says so when asked for
// a window.
#include <cstdio>

#include "shell/frontends.hpp"

namespace velundra {

int run_window(const AppContext&, const WindowOptions&) {
  std::fprintf(stderr,
               "velundra: this build has no window yet (it needs the WebView2 SDK); "
               "run velundra --serve and open the printed address\n");
  return kFatalExit;
}

}  // namespace velundra
