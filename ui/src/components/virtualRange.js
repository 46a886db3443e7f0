// The arithmetic of a long list that draws only the rows near the visible part: where
// each row starts, and which rows reach into a band of the list.

// offsets[i] is where row i starts, offsets[n] the height of the whole list.
export function prefixOffsets(items, heightOf) {
  const offsets = new Array(items.length + 1);
  offsets[0] = 0;
  for (let i = 0; i < items.length; i += 1) offsets[i + 1] = offsets[i] + Math.max(0, heightOf(items[i], i) || 0);
  return offsets;
}

// The rows [start, end) that reach into the band from top to bottom (list coordinates).
export function visibleRange(offsets, top, bottom) {
  const n = offsets.length - 1;
  if (n <= 0) return { start: 0, end: 0 };
  // The first row whose end lies below the band's top.
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] > top) hi = mid;
    else lo = mid + 1;
  }
  const start = Math.min(lo, n - 1);
  // The first row that starts at or below the band's bottom.
  lo = start;
  hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid] >= bottom) hi = mid;
    else lo = mid + 1;
  }
  return { start, end: Math.max(lo, start + 1) };
}
