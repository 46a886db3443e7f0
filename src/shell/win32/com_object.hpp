// The COM objects that the window implements (its WebView2 handlers; the tests' stand-in of
// the loader uses them too) count their references as the platform layer's do.
#pragma once

#include "platform/win32/com.hpp"

namespace velundra::webview {

using platform::win32::ComObject;

}  // namespace velundra::webview
