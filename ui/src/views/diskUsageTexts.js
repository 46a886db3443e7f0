// Words of the disk-usage view: the plain-language advice for a folder or file from the
// area the back end gives it, the share of a size, and durations.
import { hasHiddenChars } from '../names.js';

// A path with hidden or look-alike characters may not be the place it reads as: short of a
// system place, it is left to the user.
const HIDDEN_PATH_ADVICE = Object.freeze({
  label: '自己判断',
  reason: '它的名字里有隐藏字符或长得像路径符号的字符，看到的名字可能不是它真正的名字。Velundra 不替你下结论。',
});

// What the page says of an entry the back end gave no area for.
const UNRECOGNISED_ADVICE = Object.freeze({
  label: '自己判断',
  reason: 'Velundra 认不出这个文件夹，所以不替你下结论。可以点“问 AI”了解它。',
});

// The advice for one entry of the folder-size report: the area the back end worked out for
// it (what kind of place it is, from the system's records and the map of programs), short of
// a path whose characters may hide what it is.
export function entryAdvice(entry) {
  const area = entry?.area;
  const advice =
    area && typeof area.label === 'string' && area.label !== ''
      ? { label: area.label, reason: typeof area.text === 'string' ? area.text : '' }
      : { ...UNRECOGNISED_ADVICE };
  return advice.label !== '不要删' && hasHiddenChars(entry?.path) ? { ...HIDDEN_PATH_ADVICE } : advice;
}

// The share of a size in the folder on screen, the same text in the lists, the hover card
// and the treemap's tiles.
export { ownerUnknown, shareText } from '../components/treemap.js';

export function durationText(ms) {
  const value = Number.isFinite(ms) && ms > 0 ? ms : 0;
  if (value < 1000) return `${Math.round(value)} 毫秒`;
  const s = value / 1000;
  if (s < 60) return `${s.toFixed(1)} 秒`;
  // Minutes and seconds from the whole seconds, so 119.6 s reads 2 分 0 秒, not 1 分 60 秒.
  const whole = Math.round(s);
  return `${Math.floor(whole / 60)} 分 ${whole % 60} 秒`;
}

// The colour of a folder hint's verdict pill: green for what may go, amber for what needs
// a look, grey for what is the user's to judge, red for anything else.
export function hintTone(verdict) {
  const t = String(verdict ?? '');
  if (t.includes('可以删')) return 'trust';
  if (t.includes('确认')) return 'warn';
  if (t.includes('自己判断')) return 'neutral';
  return 'danger';
}
