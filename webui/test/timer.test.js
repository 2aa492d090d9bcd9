import { test } from 'node:test';
import assert from 'node:assert/strict';
import { formatElapsed } from '../banner/core/timer.js';

test('session time as hh:mm:ss', () => {
  const cases = [
    [0, '00:00:00'], [999, '00:00:00'], [1000, '00:00:01'], [59000, '00:00:59'], [61000, '00:01:01'],
    [3600000, '01:00:00'], [3723000, '01:02:03'], [100 * 3600000 + 5000, '100:00:05'],
    [-5000, '00:00:00'],  // a start in the future
  ];
  for (const [elapsed, want] of cases) assert.equal(formatElapsed(1e12 + elapsed, 1e12), want, `${elapsed} ms`);
  assert.equal(formatElapsed(1e12, NaN), '00:00:00');
});
