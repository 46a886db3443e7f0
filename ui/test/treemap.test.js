import { test } from 'node:test';
import assert from 'node:assert/strict';
import VcTreemap from '../src/components/VcTreemap.vue';
import VcFolderPeek from '../src/components/VcFolderPeek.vue';
import VcDonut from '../src/components/VcDonut.vue';
import { adviceVariant, hasLabel, layoutTreemap, PEEK_WIDTH, peekPlacement, peekPosition, TILE_COLOURS, tileColour, tileStyle } from '../src/components/treemap.js';
import { donutPercent, donutPercentText, healthColour, RING } from '../src/components/donut.js';
import { click, mount, textOf } from '../testing/mini-dom.js';

const entry = (name, bytes, isDirectory = true) => ({ name, path: `C:\\${name}`, bytes, isDirectory, fileCount: 2, modifiedAtMs: 0, cache: null });
const near = (a, b) => Math.abs(a - b) < 1e-9;
function assertRect(tile, want, label) {
  for (const k of ['x', 'y', 'w', 'h']) assert.ok(near(tile.rect[k], want[k]), `${label}.${k}: ${tile.rect[k]} != ${want[k]}`);
}
const findAll = (n, pred, out = []) => {
  if (pred(n)) out.push(n);
  for (const c of n.children) findAll(c, pred, out);
  return out;
};

test('layout: 3 and 1 bytes split the width 75 : 25 at full height', () => {
  const tiles = layoutTreemap([entry('small', 1), entry('big', 3)]);
  assert.deepEqual(tiles.map((t) => [t.entry.name, t.share]), [['big', 75], ['small', 25]]);
  assertRect(tiles[0], { x: 0, y: 0, w: 1.8, h: 1 }, 'big');
  assertRect(tiles[1], { x: 1.8, y: 0, w: 0.6, h: 1 }, 'small');
  assert.deepEqual(tileStyle(tiles[0].rect), { left: '0%', top: '0%', width: '75%', height: '100%' });
});

test('layout: 2, 1 and 1 bytes give the left half, then the two quarters on the right', () => {
  const tiles = layoutTreemap([entry('a', 2), entry('b', 1), entry('c', 1)]);
  assertRect(tiles[0], { x: 0, y: 0, w: 1.2, h: 1 }, 'a');
  assertRect(tiles[1], { x: 1.2, y: 0, w: 1.2, h: 0.5 }, 'b');
  assertRect(tiles[2], { x: 1.2, y: 0.5, w: 1.2, h: 0.5 }, 'c');
  const style = tileStyle(tiles[2].rect);
  assert.equal(style.left, '50%');
  assert.equal(style.top, '50%');
});

test('layout: the direction alternates at every level and the last entry fills what is left', () => {
  const tiles = layoutTreemap([entry('a', 4), entry('b', 2), entry('c', 1), entry('d', 1)]);
  assertRect(tiles[0], { x: 0, y: 0, w: 1.2, h: 1 }, 'a');
  assertRect(tiles[1], { x: 1.2, y: 0, w: 1.2, h: 0.5 }, 'b');
  assertRect(tiles[2], { x: 1.2, y: 0.5, w: 0.6, h: 0.5 }, 'c');
  assertRect(tiles[3], { x: 1.8, y: 0.5, w: 0.6, h: 0.5 }, 'd');
  const area = tiles.reduce((s, t) => s + t.rect.w * t.rect.h, 0);
  assert.ok(near(area, 2.4));
});

test('zero-byte entries get no tile but keep their place in the colour order', () => {
  const items = [entry('empty', 0), entry('a', 5), entry('b', 5), entry('gone', 0)];
  const tiles = layoutTreemap(items);
  // Equal sizes keep their order.
  assert.deepEqual(tiles.map((t) => t.entry.name), ['a', 'b']);
  assert.equal(tileColour(items, items[1]), TILE_COLOURS[1]);
  assert.equal(tileColour(items, items[2]), TILE_COLOURS[2]);
  assert.equal(tileColour(items, entry('elsewhere', 1)), TILE_COLOURS[0]);
  const many = Array.from({ length: 14 }, (_, i) => entry(`f${i}`, i + 1));
  assert.equal(tileColour(many, many[13]), TILE_COLOURS[1]);
  assert.deepEqual(layoutTreemap([entry('x', 0), entry('y', 0)]), []);
  assert.deepEqual(layoutTreemap([]), []);
});

test('labels only on tiles wider and taller than 0.12 layout units', () => {
  assert.equal(hasLabel({ w: 0.24, h: 1 }), true);
  assert.equal(hasLabel({ w: 0.096, h: 1 }), false);
  assert.equal(hasLabel({ w: 1, h: 0.12 }), false);
});

test('the treemap: named tiles, folders open, files do not, and the empty text', () => {
  const items = [entry('Users', 90), entry('big.iso', 6, false), entry('tiny', 4), entry('nothing', 0)];
  const map = mount(VcTreemap, { items, showShares: true });
  const tiles = findAll(map.el, (n) => n.props['data-testid'] === 'treemap-tile');
  // A tile with a label is named by the words it shows; one too small for a label carries
  // the same words as its name.
  assert.deepEqual(tiles.map((t) => t.props['aria-label'] ?? textOf(t)), ['Users90 B · 90%', 'big.iso6 B · 6%', 'tiny4 B · 4%']);
  assert.deepEqual(tiles.map((t) => t.props['aria-label']), [undefined, undefined, undefined]);
  assert.match(textOf(tiles[0]), /Users90 B · 90%/);
  assert.match(textOf(tiles[2]), /tiny4 B · 4%/);
  // A tile of 4 % of the width has no label.
  const thin = mount(VcTreemap, { items: [entry('wide', 96), entry('thin', 4)], showShares: true });
  const thinTiles = findAll(thin.el, (n) => n.props['data-testid'] === 'treemap-tile');
  assert.equal(textOf(thinTiles[1]), '');
  assert.equal(thinTiles[1].props['aria-label'], 'thin，4 B · 4%');
  click(tiles[0]);
  click(tiles[1]);
  assert.deepEqual(map.events.map((e) => [e[0], e[1].name]), [['open', 'Users']]);
  const chip = findAll(map.el, (n) => n.props['aria-label'] === '就 big.iso 问 AI')[0];
  click(chip);
  assert.deepEqual(map.events.at(-1)[0], 'ask');

  const hidden = mount(VcTreemap, { items, showShares: false });
  assert.doesNotMatch(textOf(hidden.el), /%/);

  // Against the folder's total, as the lists count (it also holds what the reply did not
  // list): a tile of 6 % of the tiles but 0.6 % of the folder shows no share, where its list
  // row reads "不到 1%", and the others read as in the list.
  const shares = (totalBytes) =>
    findAll(mount(VcTreemap, { items: [entry('Users', 94), entry('Windows.old', 6)], showShares: true, totalBytes }).el, (n) => n.props['data-testid'] === 'treemap-tile').map(textOf);
  assert.deepEqual(shares(0), ['Users94 B · 94%', 'Windows.old6 B · 6%']);
  assert.deepEqual(shares(1000), ['Users94 B · 9%', 'Windows.old6 B']);
  assert.equal(textOf(mount(VcTreemap, { items: [entry('nothing', 0)] }).el).trim(), '这一层没有可以显示的内容');
});

test('the hover card stays inside the window near its edges', () => {
  const viewport = { width: 1080, height: 720 };
  assert.deepEqual(peekPosition({ x: 100, y: 200 }, viewport), { left: 116, top: 216 });
  assert.deepEqual(peekPosition({ x: 1070, y: 715 }, viewport), { left: 744, top: 460 });
  assert.deepEqual(peekPosition({ x: -50, y: -40 }, viewport), { left: 16, top: 16 });
  // A card taller than the room the formula leaves is pulled up by its own height.
  assert.deepEqual(peekPosition({ x: 100, y: 700 }, viewport, 300), { left: 116, top: 404 });
  assert.deepEqual(peekPosition({ x: 100, y: 700 }, viewport, 200), { left: 116, top: 460 });
  // A window narrower than the card: the left and top edges win.
  assert.deepEqual(peekPosition({ x: 200, y: 200 }, { width: 300, height: 200 }), { left: 16, top: 16 });
});

test('the hover card keeps clear of the tile or row it is about, on whichever side has room', () => {
  const viewport = { width: 1440, height: 920 };
  const overlaps = (p, r, h) => p.left < r.right && p.left + PEEK_WIDTH > r.left && p.top < r.bottom && p.top + h > r.top;
  // [what, box, card height, corner]
  const cases = [
    ['room below: under its left edge', { left: 300, top: 100, right: 340, bottom: 130 }, 244, { left: 300, top: 138 }],
    ['a tile low in the window: above it', { left: 300, top: 700, right: 340, bottom: 760 }, 244, { left: 300, top: 448 }],
    ['a tall tile: to its right', { left: 100, top: 200, right: 500, bottom: 760 }, 244, { left: 508, top: 200 }],
    ['a tall tile at the right edge: to its left', { left: 1000, top: 200, right: 1420, bottom: 760 }, 244, { left: 672, top: 200 }],
    ['near the right edge the card is pulled in', { left: 1300, top: 100, right: 1420, bottom: 130 }, 244, { left: 1104, top: 138 }],
    ['a tall card fits above a low tile', { left: 100, top: 600, right: 500, bottom: 900 }, 400, { left: 100, top: 192 }],
    ['a tall card beside a tile of full height stays in the window', { left: 100, top: 16, right: 500, bottom: 904 }, 400, { left: 508, top: 16 }],
  ];
  for (const [what, box, h, want] of cases) {
    const p = peekPlacement(box, viewport, h);
    assert.deepEqual(p, want, what);
    assert.equal(overlaps(p, box, h), false, what);
  }
  // A tile as big as the window leaves no side free: the card stays inside the window.
  const p = peekPlacement({ left: 0, top: 0, right: 1440, bottom: 920 }, viewport, 244);
  assert.ok(p.left >= 16 && p.left + PEEK_WIDTH <= 1424 && p.top >= 16 && p.top + 244 <= 904, JSON.stringify(p));
});

test('the hover card keeps clear of the headline: a side over it does not fit, a big tile puts it by the pointer', () => {
  const viewport = { width: 1080, height: 720 };
  const headline = { left: 293, top: 131, right: 761, bottom: 163 };
  const coversHeadline = (p, h) => p.left < headline.right && p.left + PEEK_WIDTH > headline.left && p.top < headline.bottom && p.top + h > headline.top;
  // The one tile of a folder fills the treemap, which reaches below the window: above it
  // there is room, but that room is the header with the headline.
  const tile = { left: 289, top: 322, right: 1027, bottom: 722 };
  assert.equal(coversHeadline(peekPlacement(tile, viewport, 228), 228), true, 'without the headline to keep clear of');
  const byPointer = peekPlacement(tile, viewport, 228, { x: 700, y: 520 }, [headline]);
  assert.deepEqual(byPointer, peekPosition({ x: 700, y: 520 }, viewport, 228));
  assert.equal(coversHeadline(byPointer, 228), false);
  // A side that does not reach the headline still comes first.
  const low = { left: 300, top: 400, right: 500, bottom: 450 };
  assert.deepEqual(peekPlacement(low, viewport, 228, { x: 350, y: 420 }, [headline]), { left: 300, top: 458 });
});

test('the hover card: advice badge, hint, and what its buttons report', () => {
  const cases = [
    ['可以删', 'trust'],
    ['确认后删', 'warn'],
    ['不要删', 'danger'],
    ['自己判断', 'neutral'],
  ];
  for (const [label, variant] of cases) assert.equal(adviceVariant(label), variant);

  const peek = {
    name: 'Cache',
    path: 'C:\\Users\\demo\\AppData\\Local\\Foo\\Cache',
    bytes: 2048,
    fileCount: 12,
    isDirectory: true,
    share: '12%',
    cache: { software: 'Foo', kind: '网页缓存', verdict: '可以删', explanation: '', identified: false },
  };
  const card = mount(VcFolderPeek, { peek, deletability: { label: '可以删', reason: '缓存' }, at: { x: 10, y: 10 } });
  const text = textOf(card.el);
  for (const part of ['Cache', '2.0 KB', '12%', '12 个文件', '属于 Foo（未识别出对应软件）', '网页缓存', '可以删', '缓存', '进去看', '问 AI 能不能删']) {
    assert.ok(text.includes(part), part);
  }
  // Opened on purpose it is a small dialog with a name; one that follows the pointer a tooltip.
  assert.equal(card.el.props.role, 'dialog');
  assert.equal(card.el.props['aria-label'], 'Cache 的详情');
  assert.equal(mount(VcFolderPeek, { peek, interactive: false }).el.props.role, 'tooltip');
  const buttons = findAll(card.el, (n) => n.tag === 'button');
  click(buttons.find((b) => b.props['aria-label'] === '关闭详情'));
  click(buttons.find((b) => textOf(b).includes('进去看')));
  click(buttons.find((b) => textOf(b).includes('问 AI 能不能删')));
  assert.deepEqual(card.events, [
    ['close'],
    ['open', { name: 'Cache', path: peek.path }],
    ['ask', { name: 'Cache', path: peek.path, isDirectory: true }],
  ]);

  const file = mount(VcFolderPeek, { peek: { ...peek, isDirectory: false, share: '', cache: null }, deletability: { label: '不要删', reason: '' } });
  const fileText = textOf(file.el);
  assert.ok(!fileText.includes('进去看') && !fileText.includes('个文件') && !fileText.includes('属于'), fileText);
  assert.equal(mount(VcFolderPeek, { peek: null }).el.tag, '#comment');

  // A card that only follows the pointer lets clicks through to the tiles and has no button;
  // shown from a tile, it says that a click on a folder's tile goes in, and nothing for a file.
  for (const [isDirectory, hint] of [[true, '点一下方块进去看里面'], [false, '']]) {
    const follow = mount(VcFolderPeek, { peek: { ...peek, isDirectory }, deletability: { label: '可以删', reason: '' }, interactive: false, fromTile: true });
    assert.match(String(follow.el.props.class), /pointer-events-none/);
    assert.equal(findAll(follow.el, (n) => n.tag === 'button').length, 0);
    const shownHint = findAll(follow.el, (n) => n.props?.['data-testid'] === 'peek-enter-hint')[0];
    assert.equal(shownHint ? textOf(shownHint) : '', hint, String(isDirectory));
  }
  assert.doesNotMatch(String(card.el.props.class), /pointer-events-none/);
});

test('the ring chart: clamped share, its text, and the colour of the health', () => {
  const cases = [
    [7.46, '7.5'],
    [57.46, '57'],
    [-3, '0.0'],
    [140, '100'],
    [Number.NaN, '0.0'],
  ];
  for (const [used, text] of cases) assert.equal(donutPercentText(donutPercent(used)), text, String(used));
  assert.equal(healthColour('critical'), '#dc2626');
  assert.equal(healthColour('unknown'), '#94a3b8');
  const ring = mount(VcDonut, { usedPercent: 150, health: 'attention', freeLabel: '30.0 GB', totalLabel: '256 GB' });
  const arc = findAll(ring.el, (n) => n.props['data-testid'] === 'donut-arc')[0];
  assert.equal(arc.props['stroke-dasharray'], `${RING} ${RING}`);
  assert.equal(arc.props.stroke, '#f97316');
  assert.match(textOf(ring.el), /C 盘剩余30\.0 GB共 256 GB · 已用 100%/);
  const empty = mount(VcDonut, {});
  assert.equal(findAll(empty.el, (n) => n.props['data-testid'] === 'donut-arc')[0].props['stroke-dasharray'], `0 ${RING}`);
});
