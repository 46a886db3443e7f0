// Names as they are. File names, folders, programs, publishers, versions, startup names and
// commands come from the machine, and whoever made the file or the registry value chose every
// character of them. A direction override can turn "发票\u202E4pm.exe" into "发票exe.mp4", a
// zero-width space makes a second "微信", a control character or a NUL draws a box, and a
// look-alike slash or colon makes a file in Downloads read as a path into the system. Every
// such character is shown as a visible mark ("⟨U+202E⟩") instead, so what the user reads is
// what is there; the back end's texts themselves are never changed.

// [first, last, class] code point ranges, in ascending order: what the Unicode property below
// does not say, or says under another class (a direction mark is also default-ignorable).
const MARKED = [
  [0x0000, 0x001f, 'control'],
  [0x007f, 0x009f, 'control'],
  [0x02d0, 0x02d0, 'lookalike'], // ː looks like a colon
  [0x0589, 0x0589, 'lookalike'], // ։ looks like a colon
  [0x05c3, 0x05c3, 'lookalike'], // ׃ looks like a colon
  [0x061c, 0x061c, 'bidi'],
  [0x200e, 0x200f, 'bidi'],
  [0x2028, 0x2029, 'control'],
  [0x202a, 0x202e, 'bidi'],
  [0x2044, 0x2044, 'lookalike'], // ⁄ fraction slash
  [0x2066, 0x2069, 'bidi'],
  [0x2215, 0x2216, 'lookalike'], // ∕ division slash, ∖ set minus
  [0x2236, 0x2236, 'lookalike'], // ∶ ratio
  [0x2571, 0x2572, 'lookalike'], // ╱ ╲ box-drawing diagonals
  [0x29f5, 0x29f5, 'lookalike'], // ⧵ reverse solidus operator
  [0x29f8, 0x29f9, 'lookalike'], // ⧸ ⧹ big solidus, big reverse solidus
  [0xa789, 0xa789, 'lookalike'], // ꞉ modifier letter colon
  [0xd800, 0xdfff, 'control'], // a surrogate that is not part of a pair
  [0xfe13, 0xfe13, 'lookalike'], // ︓ presentation colon
  [0xfe55, 0xfe55, 'lookalike'], // ﹕ small colon
  [0xfe68, 0xfe68, 'lookalike'], // ﹨ small reverse solidus
  [0xff0f, 0xff0f, 'lookalike'], // ／ full-width solidus
  [0xff3c, 0xff3c, 'lookalike'], // ＼ full-width reverse solidus
  [0xfff9, 0xfffb, 'invisible'], // interlinear annotation marks draw nothing either
];

// Every character that a font draws as nothing: zero-width spaces and joiners, fillers,
// variation selectors, tags, shorthand format controls, and whatever Unicode adds to the set.
const IGNORABLE = /^\p{Default_Ignorable_Code_Point}$/u;
const PICTOGRAPHIC = /^\p{Extended_Pictographic}$/u;
const EMOJI_STYLE = 0xfe0f;

// The class of a code point that is shown as a mark, or null for an ordinary character. A
// variation selector is a mark here; right after an emoji, U+FE0F is not (see nameParts).
export function markClass(cp) {
  let lo = 0;
  let hi = MARKED.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const [first, last, kind] = MARKED[mid];
    if (cp < first) hi = mid - 1;
    else if (cp > last) lo = mid + 1;
    else return kind;
  }
  return IGNORABLE.test(String.fromCodePoint(cp)) ? 'invisible' : null;
}

// Each character of a text with its mark class, null for one shown as it is. U+FE0F right
// after an emoji only asks for the emoji's coloured look, so it stays unmarked there.
function* classified(value, lines) {
  let previous = '';
  for (const ch of asText(value)) {
    const cp = ch.codePointAt(0);
    let kind = lines && cp === 0x0a ? null : markClass(cp);
    if (cp === EMOJI_STYLE && PICTOGRAPHIC.test(previous)) kind = null;
    yield [ch, cp, kind];
    previous = ch;
  }
}

const markOf = (cp) => `⟨U+${cp.toString(16).toUpperCase().padStart(4, '0')}⟩`;

const asText = (value) => (value === null || value === undefined ? '' : String(value));

// The pieces of a name in order: runs of ordinary text, and one mark per hidden character,
// { text, mark: false } and { text: '⟨U+202E⟩', mark: true, kind: 'bidi' }. With `lines`, for
// prose that quotes names (an AI answer, a verdict), line feeds stay line feeds.
export function nameParts(value, { lines = false } = {}) {
  const parts = [];
  let run = '';
  for (const [ch, cp, kind] of classified(value, lines)) {
    if (kind === null) {
      run += ch;
      continue;
    }
    if (run) parts.push({ text: run, mark: false });
    run = '';
    parts.push({ text: markOf(cp), mark: true, kind });
  }
  if (run) parts.push({ text: run, mark: false });
  return parts;
}

// The name as one plain text with its marks, for places that take only text: attributes,
// accessible names, toasts, dialog titles.
export function nameText(value, options) {
  return nameParts(value, options)
    .map((p) => p.text)
    .join('');
}

// The names (compared without regard to case) that more than one of the items carry: a
// control named after such an item also needs the item's place, so that a screen reader
// tells the rows apart.
export function repeatedNames(items, nameOf) {
  const seen = new Map();
  for (const item of Array.isArray(items) ? items : []) {
    const key = nameText(nameOf(item)).toLowerCase();
    seen.set(key, (seen.get(key) ?? 0) + 1);
  }
  return new Set([...seen].filter(([, n]) => n > 1).map(([key]) => key));
}

// Whether any of the texts holds a character that is shown as a mark.
export function hasHiddenChars(...values) {
  return values.some((value) => {
    for (const [, , kind] of classified(value, false)) if (kind !== null) return true;
    return false;
  });
}

// The chip beside a row whose name holds such a character.
export const HIDDEN_CHARS_CHIP = '名字里有隐藏字符';

// The first ordinary character of a name, upper-cased, for a name's avatar; "?" when the
// name has none.
export function nameInitial(value) {
  for (const [ch, , kind] of classified(value, false)) {
    if (kind === null && ch.trim() !== '') return ch.toUpperCase();
  }
  return '?';
}
