import test from 'node:test';
import assert from 'node:assert/strict';
import { videoSums, rates, createSmartQuality, smartTargetFor } from '../main/core/session/quality.js';
import { statusRows, formatBitrate } from '../main/core/session/status_menu.js';

test('video sums ignore audio and other reports', () => {
  const reports = [
    { type: 'inbound-rtp', kind: 'video', bytesReceived: 1000, packetsReceived: 10, framesDecoded: 5, framesDropped: 1 },
    { type: 'inbound-rtp', kind: 'audio', bytesReceived: 500, packetsReceived: 50 },
    { type: 'inbound-rtp', mediaType: 'video', bytesReceived: 24, packetsReceived: 1 },
    { type: 'candidate-pair', bytesReceived: 9999 },
  ];
  assert.deepEqual(videoSums(reports), { bytes: 1024, pkts: 11, frames: 5, dropped: 1 });
});

test('bitrate and frame rate between samples', () => {
  const a = { bytes: 0, frames: 0 };
  assert.deepEqual(rates(null, 0, a, 1000), { kbps: null, fps: null });
  assert.deepEqual(rates(a, 0, { bytes: 375000, frames: 90 }, 3000), { kbps: 1000, fps: 30 });
  assert.deepEqual(rates({ bytes: 10, frames: 10 }, 0, { bytes: 5, frames: 5 }, 3000), { kbps: null, fps: null }, 'counters that shrank');
  assert.deepEqual(rates(a, 0, { bytes: 1250, frames: 1 }, 10), { kbps: 100, fps: 10 }, 'at least 0.1 s');
});

test('smart targets', () => {
  const cases = [[500000, 0, 'economy'], [2000000, 0.09, 'economy'], [4000000, 0.01, 'quality'], [4000000, 0.05, 'balance'], [2000000, 0, 'balance'], [3000000, 0, 'balance']];
  for (const [bps, drop, want] of cases) assert.equal(smartTargetFor(bps, drop), want, `${bps} ${drop}`);
});

// Recorded pulses (every 3 s): [ms, bytes, frames decoded, frames dropped] → preset sent or null.
test('smart quality from recorded statistics', () => {
  const sum = (bytes, frames, dropped) => ({ bytes, pkts: 0, frames, dropped });
  const runs = [
    ['first call only stores a baseline, then a fast link asks for quality',
      [[0, 0, 0, 0, null], [3000, 1500000, 90, 0, 'quality'], [6000, 3000000, 180, 0, null]]],
    ['a slow link asks for economy at once',
      [[0, 0, 0, 0, null], [3000, 200000, 60, 0, 'economy']]],
    ['drops above 8 % ask for economy even on a fast link, but only 5 s after the last switch',
      [[0, 0, 0, 0, null], [3000, 1500000, 90, 0, 'quality'], [6000, 3000000, 180, 20, null], [9000, 4500000, 270, 40, 'economy']]],
    ['a call within 2 s of the baseline does nothing',
      [[0, 0, 0, 0, null], [1500, 10, 1, 1, null], [3000, 600000, 60, 0, 'balance']]],
    ['no decoded frames: no drop ratio',
      [[0, 0, 0, 0, null], [3000, 1500000, 0, 30, 'quality']]],
  ];
  for (const [what, pulses] of runs) {
    const smart = createSmartQuality();
    for (const [ms, bytes, frames, dropped, want] of pulses) assert.equal(smart.step(sum(bytes, frames, dropped), ms), want, `${what} at ${ms} ms`);
  }
});

test('status menu rows', () => {
  assert.deepEqual([5, 0, -1, 999.6, 1000, 2345.678].map(formatBitrate), ['5 Kbps', '-', '-', '1000 Kbps', '1.00 Mbps', '2.35 Mbps']);
  const h264 = statusRows({ codec: 'h264', quality: 'economy', scale: 'stretch', connection: 'connected', ice: 'connected', kbps: 2500, fps: 29.97, frames: 300, dropped: 2, video: { width: 1280, height: 720 }, picture: { width: 0, height: 0 } });
  assert.deepEqual(h264, [['Кодек', 'H.264'], ['Качество', 'Эконом'], ['Масштаб', 'Пользовательский'], ['Соединение', 'connected'], ['ICE', 'connected'],
    ['Битрейт', '2.50 Mbps'], ['FPS', '30.0'], ['Разрешение', '1280x720'], ['Кадры/дроп', '300 / 2']]);
  const b64 = Object.fromEntries(statusRows({ codec: 'base64', quality: 'smart', scale: 'original', connection: '', ice: '', kbps: 2500, fps: 30, frames: 3, dropped: 0, video: { width: 1280, height: 720 }, picture: { width: 800, height: 450 } }));
  assert.deepEqual([b64['Кодек'], b64['Качество'], b64['Масштаб'], b64['Соединение'], b64['ICE'], b64['Битрейт'], b64['FPS'], b64['Кадры/дроп'], b64['Разрешение']],
    ['Base64', 'Умный', 'Оригинальный', '-', '-', '-', '-', '-', '800x450']);
  const none = Object.fromEntries(statusRows({ codec: 'h264', quality: 'balance', scale: 'adaptive', kbps: 0, fps: 0, frames: null, video: {}, picture: {} }));
  assert.deepEqual([none['Качество'], none['Масштаб'], none['Битрейт'], none['FPS'], none['Кадры/дроп'], none['Разрешение']], ['Баланс', 'Адаптивный', '-', '-', '-', '-']);
});
