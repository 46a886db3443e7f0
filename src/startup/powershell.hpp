// Runs one PowerShell script in a hidden child process and hands back its output or a
// short failure code. Scripts are fixed texts: every value a script needs reaches that one
// child as an environment variable, never as part of the script.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velundra::startup {

// A PowerShell that has not exited by then is ended and the run counts as unavailable.
inline constexpr std::chrono::milliseconds kPowerShellTimeout{60000};

// Failure codes of a run.
inline constexpr const char* kAccessDenied = "access_denied";
inline constexpr const char* kShellFailed = "shell_failed";
inline constexpr const char* kShellUnavailable = "shell_unavailable";

using ScriptEnv = std::map<std::string, std::string>;

// Runs `powershell -NoProfile -NonInteractive -Command <script>` with `env` added to the
// child's environment. Exit 0 gives the standard output (UTF-8, ill-formed sequences
// replaced, untrimmed); any other exit gives access_denied when standard error says so,
// else shell_failed; a child that cannot be started, waited for or that outlives the
// timeout gives shell_unavailable; `timedOut`, when given, is set when the child was ended
// at the timeout (it may have done its work by then). Blocks the calling thread. Every run
// takes the program's close: once it is asked, none is started any more and a running one
// is ended with what it started (shell_unavailable).
Result<std::string, std::string> run_powershell(const std::string& script, const ScriptEnv& env = {},
                                                std::chrono::milliseconds timeout = kPowerShellTimeout,
                                                bool* timedOut = nullptr);

// The text with every PowerShell single-quote character doubled (U+0027 and U+2018 to
// U+201B each end a single-quoted literal), for writing between single quotes.
std::string ps_quote(std::string_view text);

}  // namespace velundra::startup
