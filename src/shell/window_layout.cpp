/*
 * Turns the logical inner sizes into outer sizes in device pixels at the given DPI, adds the
 * frame, and clips each size to the work area. The start rectangle is then centred on that area.
 * The minimum size goes through the same steps, so it never exceeds the work area either.
 */
#include "shell/window_layout.hpp"

#include <algorithm>
#include <cstdint>

namespace velundra::webview {
namespace {

constexpr unsigned kLogicalDpi = 96;

// Rounds half up, with 64-bit arithmetic so the product cannot overflow an int. For example, 100
// logical pixels at 144 dpi gives (14400 + 48) / 96 = 150, and 1 at 120 dpi gives (120 + 48) / 96
// = 1.
int scaled(int logical, unsigned dpi) {
  return static_cast<int>((static_cast<int64_t>(logical) * dpi + kLogicalDpi / 2) / kLogicalDpi);
}

Extent outer(const Extent& inner, unsigned dpi, const Extent& frame, const Box& area) {
  // A work area of negative width or height clamps to 0, so the result is never negative from that
  // side.
  return Extent{std::min(scaled(inner.width, dpi) + frame.width, std::max(area.width(), 0)),
                std::min(scaled(inner.height, dpi) + frame.height, std::max(area.height(), 0))};
}

}  // namespace

WindowLayout lay_out_window(const Box& workArea, unsigned dpi, const Extent& frame, const WindowSizes& sizes) {
  // A DPI of zero is read as 96, which makes scaled() return its input unchanged.
  if (dpi == 0) dpi = kLogicalDpi;
  const Extent size = outer(sizes.inner, dpi, frame, workArea);
  WindowLayout layout;
  // Centring uses integer division. A 1366-wide area with a 1280-wide window gives left = 43 and
  // right = 1323.
  layout.start.left = workArea.left + (workArea.width() - size.width) / 2;
  layout.start.top = workArea.top + (workArea.height() - size.height) / 2;
  layout.start.right = layout.start.left + size.width;
  layout.start.bottom = layout.start.top + size.height;
  layout.minimumOuter = outer(sizes.minimumInner, dpi, frame, workArea);
  return layout;
}

}  // namespace velundra::webview
