import test from 'node:test';
import assert from 'node:assert/strict';
import { inputRect, pointerPosition, wheelDy, mapButton, createMoveLimiter, keySession, canSend, sendControl } from '../main/core/session/input.js';

const area = { left: 10, top: 50, width: 1000, height: 500 };

test('input rectangle per scale mode', () => {
  const cases = [
    // 16:9 video in a 2:1 area: full height, bars left and right.
    ['adaptive wide area', 'adaptive', area, null, { width: 1920, height: 1080 }, { left: 10 + (1000 - 888.8889) / 2, top: 50, width: 888.8889, height: 500 }],
    // 4:3 picture in a tall area: full width, bars above and below.
    ['adaptive tall area', 'adaptive', { left: 0, top: 0, width: 400, height: 600 }, null, { width: 800, height: 600 }, { left: 0, top: 150, width: 400, height: 300 }],
    ['adaptive without a size uses the area', 'adaptive', area, null, { width: 0, height: 0 }, area],
    ['stretch is the area', 'stretch', area, { left: 0, top: 0, width: 5, height: 5 }, { width: 1920, height: 1080 }, area],
    ['original is the media box', 'original', area, { left: -100, top: 20, width: 1280, height: 720 }, { width: 1280, height: 720 }, { left: -100, top: 20, width: 1280, height: 720 }],
    ['original without a media box', 'original', area, { left: 0, top: 0, width: 0, height: 0 }, null, area],
  ];
  for (const [what, mode, a, media, intrinsic, want] of cases) {
    const r = inputRect(mode, a, media, intrinsic);
    for (const k of ['left', 'top', 'width', 'height']) assert.ok(Math.abs(r[k] - want[k]) < 0.01, `${what}: ${k} ${r[k]} vs ${want[k]}`);
  }
  assert.equal(inputRect('adaptive', { left: 0, top: 0, width: 0, height: 300 }, null, null), null, 'a zero-sized area');
  assert.equal(inputRect('stretch', null, null, null), null, 'no area');
});

test('pointer positions are clamped into the picture and rounded', () => {
  const rect = inputRect('adaptive', area, null, { width: 1920, height: 1080 });
  const cases = [
    ['centre', 510, 300, { x: 444, y: 250 }],
    ['left of the picture, in the bar', 20, 300, { x: 0, y: 250 }],
    ['right of the picture', 1009, 300, { x: 889, y: 250 }],
    ['above and below the area', 510, 0, { x: 444, y: 0 }],
    ['below', 510, 900, { x: 444, y: 500 }],
  ];
  for (const [what, cx, cy, want] of cases) {
    const p = pointerPosition(rect, cx, cy);
    assert.deepEqual(p, { ...want, w: 889, h: 500 }, what);
  }
});

test('wheel, buttons and the move limit', () => {
  const wheel = [[3, false, -120], [3, true, 120], [-1, false, 120], [-1, true, -120], [0, false, 120], [0, true, -120]];
  for (const [deltaY, reverse, want] of wheel) assert.equal(wheelDy(deltaY, reverse), want, `deltaY ${deltaY} reverse ${reverse}`);
  const buttons = [[0, false, 0], [2, false, 2], [0, true, 2], [2, true, 0], [1, true, 1], [3, true, 3]];
  for (const [b, swap, want] of buttons) assert.equal(mapButton(b, swap), want, `button ${b} swap ${swap}`);
  const allow = createMoveLimiter(16);
  assert.deepEqual([0, 5, 15.9, 16, 20, 40].map((t) => allow(t)), [true, false, false, true, false, true]);
});

test('keys go only to the session tab in front', () => {
  assert.equal(keySession('sess-abc'), 'abc');
  for (const id of ['home', 'file-abc', '', undefined, 'settings']) assert.equal(keySession(id), '', String(id));
});

test('the control channel drops instead of queueing', () => {
  const ch = (state, buffered, threshold) => ({ readyState: state, bufferedAmount: buffered, bufferedAmountLowThreshold: threshold, sent: [], send(t) { this.sent.push(t); } });
  const cases = [
    ['open, empty', ch('open', 0, 262144), true],
    ['open, at the threshold', ch('open', 262144, 262144), true],
    ['open, above the threshold', ch('open', 262145, 262144), false],
    ['no threshold: 65536', ch('open', 65537, 0), false],
    ['no threshold, below 65536', ch('open', 65536, 0), true],
    ['connecting', ch('connecting', 0, 262144), false],
    ['closed', ch('closed', 0, 262144), false],
    ['no channel', null, false],
  ];
  for (const [what, c, want] of cases) {
    assert.equal(canSend(c), want, what);
    assert.equal(sendControl(c, { t: 'mouse_wheel', dy: 120 }), want, what);
    if (c) assert.equal(c.sent.length, want ? 1 : 0, what);
  }
  const throwing = { readyState: 'open', bufferedAmount: 0, bufferedAmountLowThreshold: 0, send() { throw new Error('closed'); } };
  assert.equal(sendControl(throwing, { t: 'key_down', vk: 9 }), false, 'a failing send is swallowed');
});
