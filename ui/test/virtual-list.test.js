import { test } from 'node:test';
import assert from 'node:assert/strict';
import { prefixOffsets, visibleRange } from '../src/components/virtualRange.js';

test('a long list draws the rows that reach into the band', () => {
  // Rows of 10, 20, 30 and 40 px: they start at 0, 10, 30 and 60; the list is 100 px.
  const offsets = prefixOffsets([10, 20, 30, 40], (h) => h);
  assert.deepEqual(offsets, [0, 10, 30, 60, 100]);
  const cases = [
    [0, 5, { start: 0, end: 1 }, 'the top of the first row'],
    [10, 30, { start: 1, end: 2 }, 'exactly one row, its edges excluded'],
    [9, 31, { start: 0, end: 3 }, 'a pixel into the rows on either side'],
    [-500, 2000, { start: 0, end: 4 }, 'a band larger than the list'],
    [150, 300, { start: 3, end: 4 }, 'a band below the end keeps the last row'],
    [-300, -100, { start: 0, end: 1 }, 'a band above the list keeps the first row'],
  ];
  for (const [top, bottom, range, why] of cases) assert.deepEqual(visibleRange(offsets, top, bottom), range, why);
  assert.deepEqual(visibleRange(prefixOffsets([], () => 10), 0, 100), { start: 0, end: 0 }, 'no rows');
  assert.deepEqual(prefixOffsets([5, -3, undefined], (h) => h), [0, 5, 5, 5], 'odd heights count as nothing');
});
