import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hasHiddenChars, markClass, nameInitial, nameParts, nameText } from '../src/names.js';

// [what, name, shown as, hidden?]
const HOSTILE = [
  ['plain Chinese name', '微信', '微信', false],
  ['full-width colon is ordinary punctuation', '会议纪要：三月.docx', '会议纪要：三月.docx', false],
  ['emoji and real right-to-left letters stay', '📁 مرحبا שלום', '📁 مرحبا שלום', false],
  ['right-to-left override', '发票\u202E4pm.exe', '发票⟨U+202E⟩4pm.exe', true],
  ['override in a program name', 'Steam\u202Eexe.evil', 'Steam⟨U+202E⟩exe.evil', true],
  ['every embedding and override', '\u202A\u202B\u202C\u202D', '⟨U+202A⟩⟨U+202B⟩⟨U+202C⟩⟨U+202D⟩', true],
  ['isolates', 'a\u2066b\u2067c\u2068d\u2069', 'a⟨U+2066⟩b⟨U+2067⟩c⟨U+2068⟩d⟨U+2069⟩', true],
  ['marks of direction', 'x\u200Ey\u200Fz\u061C', 'x⟨U+200E⟩y⟨U+200F⟩z⟨U+061C⟩', true],
  ['zero-width space in 微信', '微信\u200B', '微信⟨U+200B⟩', true],
  ['zero-width space inside a startup name', 'Security\u200BHealth', 'Security⟨U+200B⟩Health', true],
  ['joiners, word joiner, BOM, soft hyphen', '\u200C\u200D\u2060\uFEFF\u00AD', '⟨U+200C⟩⟨U+200D⟩⟨U+2060⟩⟨U+FEFF⟩⟨U+00AD⟩', true],
  ['Hangul filler looks blank', 'QQ\u3164', 'QQ⟨U+3164⟩', true],
  ['tag character outside the basic plane', 'a\u{E0041}b', 'a⟨U+E0041⟩b', true],
  ['NUL', 'Foo\u0000hidden', 'Foo⟨U+0000⟩hidden', true],
  ['C0 controls', 'a\tb\nc\u001Bd', 'a⟨U+0009⟩b⟨U+000A⟩c⟨U+001B⟩d', true],
  ['DEL and C1 controls', '\u007F\u0085\u009F', '⟨U+007F⟩⟨U+0085⟩⟨U+009F⟩', true],
  ['line separator', 'a\u2028b', 'a⟨U+2028⟩b', true],
  ['lone surrogate', 'a\uD800b', 'a⟨U+D800⟩b', true],
  [
    'look-alike colon and backslash',
    'C\uA789\u2216Windows\u2216System32\u2216config\u2216SAM.bak',
    'C⟨U+A789⟩⟨U+2216⟩Windows⟨U+2216⟩System32⟨U+2216⟩config⟨U+2216⟩SAM.bak',
    true,
  ],
  ['look-alike slashes', 'a\uFF0Fb\uFF3Cc\u2044d\u2215e\u29F8f\uFE68g', 'a⟨U+FF0F⟩b⟨U+FF3C⟩c⟨U+2044⟩d⟨U+2215⟩e⟨U+29F8⟩f⟨U+FE68⟩g', true],
  ['look-alike colons', 'C\u2236\u02D0\uFE55', 'C⟨U+2236⟩⟨U+02D0⟩⟨U+FE55⟩', true],
  ['text that looks like a mark is left as it is', '⟨U+202E⟩', '⟨U+202E⟩', false],
  ['variation selector after a Chinese name', '微信\uFE0F', '微信⟨U+FE0F⟩', true],
  ['variation selector after a Run value', 'SecurityHealth\uFE0F', 'SecurityHealth⟨U+FE0F⟩', true],
  ['Mongolian free variation selectors', '钉钉\u180B\u180C\u180D\u180F', '钉钉⟨U+180B⟩⟨U+180C⟩⟨U+180D⟩⟨U+180F⟩', true],
  ['text-style selector even after an emoji', '❤\uFE0E', '❤⟨U+FE0E⟩', true],
  ['supplementary variation selectors', 'QQ\u{E0100}\u{E01EF}', 'QQ⟨U+E0100⟩⟨U+E01EF⟩', true],
  ['musical format controls and shorthand controls', 'a\u{1D173}b\u{1D17A}c\u{1BCA0}d\u{1BCA3}', 'a⟨U+1D173⟩b⟨U+1D17A⟩c⟨U+1BCA0⟩d⟨U+1BCA3⟩', true],
  ['unassigned default-ignorable code point', 'x\u{E0FFF}', 'x⟨U+E0FFF⟩', true],
  ['emoji-style selector right after an emoji', '❤\uFE0F 收藏', '❤\uFE0F 收藏', false],
  ['emoji-style selector after an emoji with a skin tone is marked', '👍\u{1F3FD}\uFE0F', '👍\u{1F3FD}⟨U+FE0F⟩', true],
  ['a second selector after an emoji is marked', '😀\uFE0F\uFE0F', '😀\uFE0F⟨U+FE0F⟩', true],
  ['emoji-style selector after a space is marked', '❤ \uFE0F', '❤ ⟨U+FE0F⟩', true],
];

test('hostile names are shown with a visible mark for every hidden character', () => {
  for (const [what, name, shown, hidden] of HOSTILE) {
    assert.equal(nameText(name), shown, what);
    assert.equal(hasHiddenChars(name), hidden, what);
    assert.equal(nameParts(name).map((p) => p.text).join(''), shown, what);
  }
});

test('the pieces of a name keep ordinary runs whole and name the class of each mark', () => {
  assert.deepEqual(nameParts('发票\u202E4pm.exe'), [
    { text: '发票', mark: false },
    { text: '⟨U+202E⟩', mark: true, kind: 'bidi' },
    { text: '4pm.exe', mark: false },
  ]);
  assert.deepEqual(
    ['\u200B', '\u0000', '\u0085', '\u2066', '\uA789'].map((c) => markClass(c.codePointAt(0))),
    ['invisible', 'control', 'control', 'bidi', 'lookalike'],
  );
  assert.deepEqual(nameParts(''), []);
  assert.deepEqual(nameParts(null), []);
});

test('a long unbroken name comes back whole, with marks in place', () => {
  const long = 'A'.repeat(1000);
  assert.equal(nameText(long), long);
  assert.equal(nameText(`${long}\u202E${long}`), `${long}⟨U+202E⟩${long}`);
  const many = '\u200B'.repeat(500);
  assert.equal(nameParts(many).length, 500);
  assert.equal(hasHiddenChars(...Array(1000).fill('x'), 'y\u200B'), true);
});

test('a missing name reads as empty, and any of several texts can hold the hidden character', () => {
  assert.equal(nameText(undefined), '');
  assert.equal(hasHiddenChars(), false);
  assert.equal(hasHiddenChars(null, undefined, 'ok'), false);
  assert.equal(hasHiddenChars('ok.exe', 'C:\\Users\\a\\Down\u202Eloads'), true);
});

test('the avatar letter skips hidden characters', () => {
  for (const [name, want] of [
    ['steam', 'S'],
    ['\u202Eevil', 'E'],
    ['\u200B 微信', '微'],
    ['\u200B\u200B', '?'],
    ['\uFE0F钉钉', '钉'],
    ['', '?'],
  ]) {
    assert.equal(nameInitial(name), want, JSON.stringify(name));
  }
});

test('vc-name draws an isolated name with each mark in its own span; the chip follows the texts', async () => {
  const { mount, textOf } = await import('../testing/mini-dom.js');
  const VcName = (await import('../src/components/VcName.vue')).default;
  const VcNameChip = (await import('../src/components/VcNameChip.vue')).default;
  const { el } = mount(VcName, { text: '发票\u202E4pm.exe' });
  assert.equal(el.tag, 'bdi');
  assert.equal(el.props.class, 'vc-name');
  assert.equal(textOf(el), '发票⟨U+202E⟩4pm.exe');
  const marks = el.children.filter((c) => c.tag === 'span');
  assert.deepEqual(
    marks.map((m) => [textOf(m), m.props['data-mark']]),
    [['⟨U+202E⟩', 'bidi']],
  );
  // Prose keeps its line breaks; a name shows them as marks.
  assert.equal(textOf(mount(VcName, { text: '第一行\n第二行', lines: true }).el), '第一行\n第二行');
  assert.equal(textOf(mount(VcName, { text: '第一行\n第二行' }).el), '第一行⟨U+000A⟩第二行');

  for (const [props, shown] of [
    [{ texts: ['微信', 'C:\\Program Files\\Tencent'] }, false],
    [{ texts: ['微信\u200B'] }, true],
    [{ texts: ['ok.exe', 'C:\\Users\\a\\Down\u202Eloads'] }, true],
    [{ texts: ['Cleaner'], also: true }, true],
    [{ texts: [null, undefined] }, false],
  ]) {
    const text = textOf(mount(VcNameChip, props).root);
    assert.equal(text === '名字里有隐藏字符', shown, JSON.stringify(props));
  }
});
