// The layout of the folder treemap and the placement of the folder hover card.

export const TREEMAP_WIDTH = 2.4;
export const LABEL_MIN = 0.12;

// Twelve tints, each a light background with a dark text of the same hue; the style sheet
// gives every pair its dark-theme colours.
export const TILE_COLOURS = Object.freeze([
  'bg-amber-100 text-amber-900',
  'bg-sky-100 text-sky-900',
  'bg-emerald-100 text-emerald-900',
  'bg-violet-100 text-violet-900',
  'bg-rose-100 text-rose-900',
  'bg-teal-100 text-teal-900',
  'bg-orange-100 text-orange-900',
  'bg-indigo-100 text-indigo-900',
  'bg-lime-100 text-lime-900',
  'bg-cyan-100 text-cyan-900',
  'bg-fuchsia-100 text-fuchsia-900',
  'bg-stone-100 text-stone-900',
]);

// Slice and dice over an area 2.4 wide and 1 high, cutting across the width first and
// alternating at every level. Entries without bytes get no tile.
export function layoutTreemap(items) {
  const list = (Array.isArray(items) ? items : [])
    .map((entry, index) => ({ entry, index }))
    .filter(({ entry }) => entry && entry.bytes > 0)
    .sort((a, b) => b.entry.bytes - a.entry.bytes || a.index - b.index)
    .map(({ entry }) => entry);
  const total = list.reduce((sum, e) => sum + e.bytes, 0);
  if (total === 0) return [];
  const tiles = [];
  let rect = { x: 0, y: 0, w: TREEMAP_WIDTH, h: 1 };
  let acrossWidth = true;
  let rest = total;
  for (let i = 0; i < list.length; i += 1) {
    const entry = list[i];
    let own = rect;
    if (i < list.length - 1) {
      const d = rest > 0 ? entry.bytes / rest : 1 / (list.length - i);
      if (acrossWidth) {
        own = { x: rect.x, y: rect.y, w: rect.w * d, h: rect.h };
        rect = { x: rect.x + rect.w * d, y: rect.y, w: rect.w - rect.w * d, h: rect.h };
      } else {
        own = { x: rect.x, y: rect.y, w: rect.w, h: rect.h * d };
        rect = { x: rect.x, y: rect.y + rect.h * d, w: rect.w, h: rect.h - rect.h * d };
      }
      acrossWidth = !acrossWidth;
    }
    rest -= entry.bytes;
    tiles.push({ entry, rect: own, share: Math.round((entry.bytes / total) * 100) });
  }
  return tiles;
}

// A folder hint whose owner the back end could not name at all ("未知软件"): the lists
// and the hover card say so in words instead of "属于 未知软件（未识别出对应软件）".
export const ownerUnknown = (cache) => Boolean(cache) && cache.identified !== true && cache.software === '未知软件';

// The share of a size in the folder on screen; empty when the figures are incomplete, and
// for an empty entry, which has no share to speak of.
export function shareText(bytes, totalBytes, meaningful) {
  if (!meaningful || !(totalBytes > 0) || !(bytes > 0)) return '';
  const r = ((bytes > 0 ? bytes : 0) / totalBytes) * 100;
  return r < 1 ? '不到 1%' : `${Math.round(r)}%`;
}

// The share a labelled tile shows: that of the lists, worked out against the folder's total
// (the tiles' own sum leaves out what the reply did not list); a share below 1 % is left
// to the lists and the hover card.
export function tileShareText(bytes, totalBytes, meaningful) {
  const text = shareText(bytes, totalBytes, meaningful);
  return text.startsWith('不到') ? '' : text;
}

// A tile's place in percent of the container.
export function tileStyle(rect) {
  return {
    left: `${(rect.x / TREEMAP_WIDTH) * 100}%`,
    top: `${rect.y * 100}%`,
    width: `${(rect.w / TREEMAP_WIDTH) * 100}%`,
    height: `${rect.h * 100}%`,
  };
}

export const hasLabel = (rect) => rect.w > LABEL_MIN && rect.h > LABEL_MIN;

// The colour follows the entry's place in the list as given (by path), zero-byte entries
// included, so a folder keeps its colour when its neighbours change size.
export function tileColour(items, entry) {
  const i = Array.isArray(items) ? items.findIndex((e) => e && e.path === entry.path) : -1;
  return TILE_COLOURS[(i < 0 ? 0 : i) % TILE_COLOURS.length];
}

export const PEEK_WIDTH = 320;

// The hover card's top-left corner: beside the anchor, pulled back inside the window. A
// card taller than 244 px (a long hint) is pulled up by its own height, so that its
// buttons stay on screen.
export function peekPosition(at, viewport, height = 244) {
  return {
    left: Math.max(16, Math.min(at.x + 16, viewport.width - 336)),
    top: Math.max(16, Math.min(at.y + 16, viewport.height - Math.max(260, height + 16))),
  };
}

const MARGIN = 16;
const GAP = 8;

// The hover card's top-left corner for an entry whose box on screen is `avoid` ({left, top,
// right, bottom}): below it, else above, to its right or to its left, whichever first fits
// in the window, so the card never covers the tile or row under the pointer. When no side
// has room (a tile as big as the window), beside the `pointer` where it entered the tile,
// so that the card stays over the tile instead of over the page's headline above it;
// without a pointer, the side with the most room, pulled inside. A side where the card
// would cover one of the `clear` boxes (the view's headline) does not count as fitting.
export function peekPlacement(avoid, viewport, height = 244, pointer = null, clear = []) {
  const w = PEEK_WIDTH;
  const clampX = (x) => Math.max(MARGIN, Math.min(x, viewport.width - w - MARGIN));
  const clampY = (y) => Math.max(MARGIN, Math.min(y, viewport.height - height - MARGIN));
  const sides = [
    { room: viewport.height - MARGIN - (avoid.bottom + GAP), need: height, at: () => ({ left: clampX(avoid.left), top: avoid.bottom + GAP }) },
    { room: avoid.top - GAP - MARGIN, need: height, at: () => ({ left: clampX(avoid.left), top: avoid.top - GAP - height }) },
    { room: viewport.width - MARGIN - (avoid.right + GAP), need: w, at: () => ({ left: avoid.right + GAP, top: clampY(avoid.top) }) },
    { room: avoid.left - GAP - MARGIN, need: w, at: () => ({ left: avoid.left - GAP - w, top: clampY(avoid.top) }) },
  ];
  const covers = (p) =>
    (Array.isArray(clear) ? clear : []).some(
      (c) => c && p.left < c.right && p.left + w > c.left && p.top < c.bottom && p.top + height > c.top,
    );
  const fits = sides.find((s) => s.room >= s.need && !covers(s.at()));
  if (fits) return fits.at();
  if (pointer && Number.isFinite(pointer.x) && Number.isFinite(pointer.y)) return peekPosition(pointer, viewport, height);
  const roomiest = sides.reduce((best, s) => (s.room / s.need > best.room / best.need ? s : best));
  const p = roomiest.at();
  return { left: clampX(p.left), top: clampY(p.top) };
}

export function adviceVariant(label) {
  const t = String(label ?? '');
  if (t.includes('可以删')) return 'trust';
  if (t.includes('确认')) return 'warn';
  if (t.includes('不要')) return 'danger';
  return 'neutral';
}
