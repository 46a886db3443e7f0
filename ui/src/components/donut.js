// The figures of the ring chart of the system drive.

export const RING = 2 * Math.PI * 84;

const COLOURS = { critical: '#dc2626', attention: '#f97316', healthy: '#10b981' };

export function donutPercent(used) {
  if (typeof used !== 'number' || !Number.isFinite(used)) return 0;
  return Math.max(0, Math.min(100, used));
}

// Whole numbers from 10 on, one decimal below.
export function donutPercentText(p) {
  return p >= 10 ? String(Math.round(p)) : (Math.round(p * 10) / 10).toFixed(1);
}

export function healthColour(health) {
  return Object.prototype.hasOwnProperty.call(COLOURS, health) ? COLOURS[health] : '#94a3b8';
}
