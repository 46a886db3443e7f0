// An AI answer as blocks of plain text runs. Models write Markdown even when asked not to:
// bold, lists, inline code, headings, fences and links. The chat shows their meaning, never
// their markers: bold and code become runs of their own, list lines become list items, and
// the other markers are left out. The result is data for the renderer to turn into nodes;
// nothing of the answer is ever read as HTML.
//
// Blocks: { kind: 'p', runs } | { kind: 'ul' | 'ol', items: [runs, ...] } | { kind: 'code', text }.
// Runs: [{ text, bold?, code? }, ...].

const BULLET = /^\s{0,3}[-*+•·]\s+(.*)$/;
const NUMBERED = /^\s{0,3}\d{1,3}[.)、．]\s*(.*)$/;
const HEADING = /^\s{0,3}#{1,6}\s+(.*?)\s*#*\s*$/;
const QUOTE = /^\s{0,3}>\s?(.*)$/;
const FENCE = /^\s{0,3}(```|~~~)/;
const RULE = /^\s{0,3}([-*_])(\s*\1){2,}\s*$/;

// The inline markers of one line: `code`, **bold** / __bold__, *em* / _em_ (shown plain),
// [text](link) (its text), and any "**" left without a partner.
export function inlineRuns(line) {
  const runs = [];
  const push = (text, style = {}) => {
    if (text === '') return;
    const last = runs.at(-1);
    if (last && !last.code && !style.code && Boolean(last.bold) === Boolean(style.bold)) last.text += text;
    else runs.push({ text, ...(style.bold ? { bold: true } : {}), ...(style.code ? { code: true } : {}) });
  };
  const plain = (text, bold) => {
    // Links keep their words; emphasis keeps its words; a stray double marker goes.
    let t = text.replace(/!?\[([^\]\n]*)\]\([^)\n]*\)/g, '$1');
    t = t.replace(/(^|[^*\w])\*(?!\s)([^*\n]*?[^\s*])\*(?![*\w])/g, '$1$2');
    t = t.replace(/(^|[^_\w])_(?!\s)([^_\n]*?[^\s_])_(?![_\w])/g, '$1$2');
    t = t.replace(/\*\*|__/g, '');
    push(t, { bold });
  };
  const strong = (text) => {
    const re = /(\*\*|__)(?!\s)(.+?)(?<!\s)\1/g;
    let at = 0;
    for (const m of text.matchAll(re)) {
      plain(text.slice(at, m.index), false);
      plain(m[2], true);
      at = m.index + m[0].length;
    }
    plain(text.slice(at), false);
  };
  const re = /`([^`\n]+)`/g;
  let at = 0;
  for (const m of line.matchAll(re)) {
    strong(line.slice(at, m.index));
    push(m[1], { code: true });
    at = m.index + m[0].length;
  }
  strong(line.slice(at));
  return runs;
}

export function answerBlocks(text) {
  const blocks = [];
  let paragraph = null;
  let list = null;
  let fence = null;
  const endParagraph = () => (paragraph = null);
  const endList = () => (list = null);
  for (const line of String(text ?? '').replace(/\r\n?/g, '\n').split('\n')) {
    if (fence) {
      if (FENCE.test(line)) {
        blocks.push({ kind: 'code', text: fence.join('\n') });
        fence = null;
      } else {
        fence.push(line);
      }
      continue;
    }
    if (FENCE.test(line)) {
      endParagraph();
      endList();
      fence = [];
      continue;
    }
    if (line.trim() === '' || RULE.test(line)) {
      endParagraph();
      endList();
      continue;
    }
    const bullet = BULLET.exec(line);
    const numbered = bullet ? null : NUMBERED.exec(line);
    if (bullet || numbered) {
      const kind = bullet ? 'ul' : 'ol';
      endParagraph();
      if (!list || list.kind !== kind) {
        list = { kind, items: [] };
        blocks.push(list);
      }
      list.items.push(inlineRuns((bullet ?? numbered)[1]));
      continue;
    }
    const heading = HEADING.exec(line);
    const quote = heading ? null : QUOTE.exec(line);
    const runs = heading ? inlineRuns(heading[1]).map((r) => (r.code ? r : { ...r, bold: true })) : inlineRuns(quote ? quote[1] : line);
    endList();
    if (heading) {
      blocks.push({ kind: 'p', runs });
      continue;
    }
    if (paragraph) {
      paragraph.runs.push({ text: '\n' }, ...runs);
    } else {
      paragraph = { kind: 'p', runs };
      blocks.push(paragraph);
    }
  }
  // A fence the answer never closed keeps its text.
  if (fence && fence.length > 0) blocks.push({ kind: 'code', text: fence.join('\n') });
  return blocks.filter((b) => b.kind !== 'p' || b.runs.some((r) => r.text.trim() !== ''));
}
