#include "startup/powershell.hpp"

#include "app/runtime.hpp"
#include "base/text.hpp"
#include "platform/platform.hpp"

namespace velundra::startup {

Result<std::string, std::string> run_powershell(const std::string& script, const ScriptEnv& env,
                                                std::chrono::milliseconds timeout, bool* timedOut) {
  if (timedOut) *timedOut = false;
  // The flag of the job that runs this, none on another thread: a close ends the run.
  auto run = platform::child().run("powershell", {"-NoProfile", "-NonInteractive", "-Command", script}, env, timeout,
                                   stop_flag());
  if (!run.ok()) {
    if (timedOut) *timedOut = run.error().code == platform::winerr::kWaitTimeout;
    return fail(std::string(kShellUnavailable));
  }
  if (run->exitCode == 0) return lossy_utf8(run->out);
  const std::string err = lossy_utf8(run->err);
  if (contains(err, "Access is denied") || contains(err, "拒绝访问")) return fail(std::string(kAccessDenied));
  return fail(std::string(kShellFailed));
}

std::string ps_quote(std::string_view text) {
  // U+2018 to U+201B are E2 80 98 to E2 80 9B in UTF-8; every other byte is copied as is.
  std::string out;
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      out += "''";
    } else if (i + 2 < text.size() && text[i] == '\xE2' && text[i + 1] == '\x80' &&
               static_cast<unsigned char>(text[i + 2]) >= 0x98 && static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
      const std::string_view quote = text.substr(i, 3);
      out += quote;
      out += quote;
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace velundra::startup
