// velundra-cli NAME ['JSON' | -]: builds the state on the machine that VELUNDRA_MACHINE
// names, dispatches one command through the same dispatcher as the window, waits for its
// answer and prints it exactly as the page would receive it (exit 0), or the rejection
// value (exit 1). Each event goes to standard error as one JSON line. With "-" the JSON
// is read from standard input, so that a key, a password or a token never stands on the
// command line, where every local process can read it.
#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#endif

#include <cstdio>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "app/host.hpp"
#include "base/text.hpp"
#include "commands.hpp"
#include "shell/main_queue.hpp"
#ifdef _WIN32
#include "shell/win32/console.hpp"
#endif

namespace velundra {
namespace {

class CliShell : public ShellHost {
 public:
  CliShell() : runtime_(4, 16) {}
  void emit(const std::string& event, const json& payload) override {
    json line = json::object();
    line["event"] = event;
    line["payload"] = payload;
    std::lock_guard lock(errMu_);
    std::cerr << to_compact(line) << "\n" << std::flush;
  }
  Runtime& runtime() override { return runtime_; }

 private:
  Runtime runtime_;
  std::mutex errMu_;
};

struct Outcome {
  bool done = false;
  bool ok = false;
  std::string text;
};

// The answer is handed to the main loop, which may take it after the call (and this
// resolver with it) is gone: what the loop runs refers only to the outcome, which lives
// as long as the loop.
class CliResolver : public Resolver {
 public:
  CliResolver(MainQueue& loop, Outcome& out) : loop_(loop), out_(out) {}
  void resolve(std::string replyJson) override {
    loop_.post([&out = out_, text = std::move(replyJson)] { finish(out, true, text); });
  }
  void reject(json rejection) override {
    loop_.post([&out = out_, text = to_compact(rejection)] { finish(out, false, text); });
  }

 private:
  static void finish(Outcome& out, bool ok, const std::string& text) {
    if (out.done) return;
    out.ok = ok;
    out.text = text;
    out.done = true;
  }
  MainQueue& loop_;
  Outcome& out_;
};

int run(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: velundra-cli NAME ['JSON' | -]\n");
    return 2;
  }
  json args = json::object();
  if (argc == 3) {
    std::string text = argv[2];
    if (text == "-") {
      text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
      if (std::cin.bad()) {
        std::fprintf(stderr, "velundra-cli: standard input cannot be read\n");
        return 2;
      }
    }
    auto parsed = parse_json_strict(text);
    if (!parsed.ok()) {
      std::fprintf(stderr, "velundra-cli: the arguments are not JSON: %s\n", parsed.error().c_str());
      return 2;
    }
    args = std::move(parsed).value();
  }
  Outcome outcome;  // outlives the loop and whatever it still holds
  MainQueue loop;
  int code = 1;
  {
    CliShell shell;
    setup_app(shell);
    Invoke call;
    call.name = argv[1];
    call.args = std::move(args);
    call.resolver = std::make_shared<CliResolver>(loop, outcome);
    if (!dispatch_invoke(shell, call)) ShellHost::reject_unknown(call);
    loop.run_until([&] { return outcome.done; });
    std::fwrite(outcome.text.data(), 1, outcome.text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    code = outcome.ok ? 0 : 1;
    shell.runtime().shutdown();
  }
  return code;
}

}  // namespace
}  // namespace velundra

#ifdef _WIN32
// The arguments as UTF-8 from the wide command line, whatever the code page; output bytes
// as they are, without a carriage return added before each line feed.
int main() {
  velundra::console::quiet_system_errors();
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    const std::wstring_view w(wargv[i]);
    args.push_back(velundra::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size())));
  }
  LocalFree(wargv);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  velundra::console::relay_console_streams();
  const int code = velundra::run(argc, argv.data());
  velundra::console::end_relay();
  return code;
}
#else
int main(int argc, char** argv) { return velundra::run(argc, argv); }
#endif
