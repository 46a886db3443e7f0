// What the user is told when the window cannot open because the WebView2 runtime or the
// loader beside the executable is missing: a message box in Chinese with a button that
// opens the page in the default browser instead (the program's loopback page).
#pragma once

#include <string>

namespace velundra::webview {

enum class Missing { Runtime, Loader };

// The message's text, naming what is missing and how to get it.
std::string missing_text(Missing what);

// Shows the message (with VELUNDRA_NO_DIALOG=1, prints it on standard error instead) and,
// when the user asks for it, opens the page in the default browser until the user closes
// the second message. The exit code of the process: never 0.
int tell_missing(Missing what);

}  // namespace velundra::webview
