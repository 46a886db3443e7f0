// velundra: the desktop program. Without arguments it opens the window; with --serve it
// offers the same page and command channel on 127.0.0.1 for browser tests.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/context_thread.hpp"
#include "shell/embedded.hpp"
#include "shell/frontends.hpp"
#ifdef _WIN32
#include "shell/win32/console.hpp"
#endif

namespace velundra {
namespace {

int usage() {
  std::fprintf(stderr, "usage: velundra [--serve [--port N]] [--smoke-screenshot PATH]\n");
  return 2;
}

int run(int argc, char** argv) {
#ifdef _WIN32
  console::quiet_system_errors();
  attach_parent_console();
  console::relay_console_streams();
#endif
  bool serve = false;
  ServeOptions serveOptions;
  WindowOptions windowOptions;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--serve") {
      serve = true;
    } else if (a == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long port = std::strtol(argv[++i], &end, 10);
      if (!end || *end != '\0' || port < 0 || port > 65535) return usage();
      serveOptions.port = static_cast<int>(port);
    } else if (a == "--smoke-screenshot" && i + 1 < argc) {
      windowOptions.smokeScreenshot = argv[++i];
    } else {
      return usage();
    }
  }

  // The context is built on a thread of its own with a large stack.
  auto context = build_context_on_thread([] {
    return build_app_context(embedded_assets(), {}, {{"/index.html", {}}});
  });
  if (!context.ok()) {
    std::fprintf(stderr, "%s\n", context.error().text().c_str());
    return kFatalExit;
  }
  if (serve) return run_loopback_bridge(*context, serveOptions);
  return run_window(*context, windowOptions);
}

}  // namespace
}  // namespace velundra

int main(int argc, char** argv) {
  const int code = velundra::run(argc, argv);
#ifdef _WIN32
  velundra::console::end_relay();
#endif
  return code;
}
