// Where the window "main" opens and how small it may be made, from the work area of the
// monitor it opens on and that monitor's scale: the manifest's sizes where they fit, the
// work area where they do not, so that the whole window, title bar included, stays on a
// small screen. A pure function of its inputs; each window (WebView2, WebKitGTK) reads
// them from its system.
#pragma once

namespace velundra::webview {

struct Box {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const Box&) const = default;
};

struct Extent {
  int width = 0;
  int height = 0;
  bool operator==(const Extent&) const = default;
};

struct WindowSizes {
  Extent inner;         // logical pixels (96 per inch)
  Extent minimumInner;  // logical pixels
};

struct WindowLayout {
  Box start;             // the outer rectangle the window opens at, centred on the work area
  Extent minimumOuter;   // the smallest outer size the user can drag it to
  bool operator==(const WindowLayout&) const = default;
};

// `frame` is what the title bar and borders add to an inner size at `dpi` (the outer size
// of an empty inner rectangle).
WindowLayout lay_out_window(const Box& workArea, unsigned dpi, const Extent& frame, const WindowSizes& sizes);

}  // namespace velundra::webview
