// What the user is told when the window cannot open, or its web view stops for good: a
// message in Chinese that says what failed, with a button that opens the page in the
// default browser instead (the program's loopback page).
#pragma once

#include <cstdint>
#include <string>

namespace velundra::webview {

enum class Missing {
  Runtime,              // no WebView2 runtime on this machine
  Loader,               // no WebView2Loader.dll beside the program
  RuntimeOfThisAccount, // a copy running as another account finds no runtime for that account
};

// The message's text, naming what is missing and how to get it.
std::string missing_text(Missing what);

enum class Stage {
  Environment,  // the WebView2 environment (the runtime's browser process)
  Controller,   // the web view in the window
  Page,         // the page's bridge script
  BrowserGone,  // the runtime's browser process ended and the web view could not be made again
};

struct StartFailure {
  Stage stage = Stage::Environment;
  int32_t code = 0;        // the HRESULT
  std::string words;       // the system's text for it (may be empty)
  std::string dataFolder;  // the web view's data folder
};

// The message for a web view that could not be made or made again: the data folder (named)
// not writable, the disk full, or anything else with its code in words.
std::string failure_text(const StartFailure& failure);

// The system's words for an HRESULT, without a trailing line break; empty when it has none.
std::string hresult_words(int32_t code);

// Shows the message (with VELUNDRA_NO_DIALOG=1, prints it on standard error instead) and,
// when the user asks for it, opens the page in the default browser until the user closes
// the second message. The exit code of the process: never 0.
int tell_missing(Missing what);

// The text shown when the page's render process ended a second time.
std::string stopped_page_text();
// Asks whether to load the page again; true for "重新加载". With VELUNDRA_NO_DIALOG=1 the
// text goes to standard error and the answer is no.
bool ask_to_reload(void* owner);

// The question about a page whose render process has not responded for a while: its
// heading ("页面没有响应") and its text.
std::string unresponsive_page_heading();
std::string unresponsive_page_text();
enum class PageAnswer { Wait, Reload };
// Asks whether to wait for the page ("等待", also the answer of a dialog closed otherwise)
// or to load it again ("重新加载"). With VELUNDRA_NO_DIALOG=1 the text goes to standard
// error and the answer is to wait.
PageAnswer ask_about_unresponsive_page(void* owner);
int tell_failure(const StartFailure& failure);

}  // namespace velundra::webview
