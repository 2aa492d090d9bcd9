import test from 'node:test';
import assert from 'node:assert/strict';
import {
  pickMime, recorderOptions, cutPieces, bytesToBase64, previewSize, listState, folderLine, itemTexts,
  nameWithoutExtension, badgeText, formatSize,
} from '../main/core/recordings/rules.js';
import { createRecordings } from '../main/core/recordings/recorder.js';

test('recorder MIME type: the first supported, else the default', () => {
  const cases = [
    [['video/webm;codecs=vp9,opus', 'video/webm'], 'video/webm;codecs=vp9,opus'],
    [['video/webm;codecs=vp8,opus', 'video/webm'], 'video/webm;codecs=vp8,opus'],
    [['video/webm'], 'video/webm'],
    [[], ''],
  ];
  for (const [supported, want] of cases) assert.equal(pickMime((m) => supported.includes(m)), want);
  assert.equal(pickMime(() => { throw new Error('x'); }), '');
  assert.deepEqual(recorderOptions(''), { videoBitsPerSecond: 2000000, audioBitsPerSecond: 128000 });
  assert.equal(recorderOptions('video/webm').mimeType, 'video/webm');
});

test('a delivery is cut into 64 KiB pieces, each standard Base64', () => {
  for (const n of [0, 1, 32767, 32768, 32769, 65536, 65537, 2 * 65536 + 5]) {
    const bytes = new Uint8Array(n).map((_, i) => (i * 7 + 3) & 255);
    const pieces = cutPieces(bytes);
    assert.equal(pieces.length, Math.ceil(n / 65536), `pieces of ${n}`);
    assert.ok(pieces.every((p, i) => p.length === (i < pieces.length - 1 ? 65536 : n - 65536 * i)));
    const joined = pieces.map((p) => Buffer.from(bytesToBase64(p), 'base64'));
    assert.deepEqual(Buffer.concat(joined), Buffer.from(bytes), `bytes of ${n}`);
    assert.equal(bytesToBase64(bytes), Buffer.from(bytes).toString('base64'));
  }
});

test('preview size: fits 320x180, never enlarged, at least 1x1', () => {
  const cases = [
    [[1280, 720], [320, 180]],
    [[1920, 1200], [288, 180]],
    [[720, 1280], [101, 180]],
    [[200, 100], [200, 100]],
    [[4000, 1], [320, 1]],
    [[0, 0], [1, 1]],
  ];
  for (const [[w, h], [ew, eh]] of cases) assert.deepEqual(previewSize(w, h), { width: ew, height: eh }, `${w}x${h}`);
});

test('the list: failed call, unreadable reply, error, empty, items', () => {
  const cases = [
    [[undefined], 'Не удалось загрузить записи.'],
    [['{}', true], 'Не удалось загрузить записи.'],
    [['<html>'], 'Ошибка чтения списка.'],
    [['"text"'], 'Ошибка чтения списка.'],
    [['{"error":"read /x: permission denied"}'], 'read /x: permission denied'],
    [['{"dir":"/v","items":[]}'], 'Записей пока нет.'],
    [[{ dir: '/v', items: [{ name: '' }, null] }], 'Записей пока нет.'],
    [['{"dir":"/v","items":[{"name":"a.webm","size":1}]}'], ''],
  ];
  for (const [args, text] of cases) assert.equal(listState(...args).text, text, JSON.stringify(args));
  assert.equal(listState('{"dir":"/home/u/Videos/Velkor","items":[]}').dir, '/home/u/Videos/Velkor');
  assert.equal(folderLine('/v'), 'Папка: /v');
  assert.equal(folderLine(''), 'Папка: -');
});

test('list item texts', () => {
  const at = '2026-03-07T09:05:02Z';
  const shown = new Date(at).toLocaleString('ru');
  assert.deepEqual(itemTexts({ name: 'a.webm', size: 1536, created_at: at, mod_time: '2026-03-07T10:00:00Z', peer_id: '123456', sid: 's' }, 'ru'), {
    title: 'Запись от ' + shown,
    tooltip: 'a.webm',
    client: 'ID клиента: 123456',
    meta: '1,5 КБ · ' + new Date('2026-03-07T10:00:00Z').toLocaleString('ru'),
  });
  assert.equal(itemTexts({ name: 'b.webm', mod_time: at, sid: 's-1' }, 'ru').title, 'Запись от ' + shown);
  assert.equal(itemTexts({ name: 'b.webm', mod_time: at, sid: 's-1' }, 'ru').client, 'ID клиента: s-1');
  const bare = itemTexts({ name: 'c.webm', size: 10, mod_time: 'garbage' }, 'ru');
  assert.equal(bare.title, 'Запись');
  assert.equal(bare.client, 'ID клиента: -');
  assert.equal(bare.meta, '10 Б');
  assert.deepEqual([0, 1023, 1024, 10 * 1024 * 1024, 3 * 1024 ** 3].map(formatSize), ['0 Б', '1023 Б', '1,0 КБ', '10 МБ', '3,0 ГБ']);
  assert.equal(nameWithoutExtension('velkor_1.webm'), 'velkor_1');
  assert.equal(nameWithoutExtension('a.b.webm'), 'a.b');
  assert.equal(nameWithoutExtension('noext'), 'noext');
  assert.equal(badgeText([]), '');
  assert.equal(badgeText(['Склад', '123456']), 'Идет запись: Склад, 123456');
});

// --- the recordings engine with a fake host, recorder and timers ---------------------------

function fakeWorld({ answers = {} } = {}) {
  const calls = [];
  const alerts = [];
  const events = [];
  const timeouts = [];
  const intervals = [];
  const host = {
    async call(name, ...args) {
      calls.push([name, ...args]);
      if (!(name in answers)) return defaults[name];
      const a = answers[name];
      return typeof a === 'function' ? a(...args) : a;
    },
  };
  const defaults = {
    Recording_start: '{"id":"00112233aabbccdd","name":"velkor_x.webm","path":"/v/velkor_x.webm"}',
    Recording_append: '{"ok":true}',
    Recording_preview: '{"ok":true}',
    Recording_finish: '{"id":"00112233aabbccdd","name":"velkor_x.webm","path":"/v/velkor_x.webm"}',
    Recording_cancel: '{"ok":true}',
  };
  const rec = createRecordings({
    host,
    alert: (t) => alerts.push(t),
    changed: () => events.push('changed'),
    finished: () => events.push('finished'),
    setTimeout: (f) => timeouts.push(f),
    setInterval: (f) => (intervals.push(f), intervals.length),
    clearInterval: () => {},
  });
  return { rec, calls, alerts, events, timeouts, intervals };
}

class FakeRecorder {
  constructor({ throwOnStop = false } = {}) {
    this.state = 'inactive';
    this.throwOnStop = throwOnStop;
  }
  start(slice) {
    this.slice = slice;
    this.state = 'recording';
  }
  stop() {
    if (this.throwOnStop) throw new Error('no');
    this.state = 'inactive';
    setTimeout(() => this.onstop && this.onstop(), 0);
  }
  deliver(n, fill = 1) {
    const bytes = new Uint8Array(n).fill(fill);
    this.ondataavailable({ data: { size: n, arrayBuffer: async () => bytes.buffer } });
  }
}

const fakeTrack = () => ({ stopped: false, readyState: 'live', stop() { this.stopped = true; this.readyState = 'ended'; } });
const settle = () => new Promise((r) => setTimeout(r, 5));
const appends = (calls) => calls.filter((c) => c[0] === 'Recording_append').map((c) => Buffer.from(c[2], 'base64'));

test('recording: pieces in order, finish after the last append, preview after 250 ms', async () => {
  let release;
  const slow = new Promise((r) => { release = r; });
  let first = true;
  const w = fakeWorld({
    answers: {
      Recording_append: async () => {
        if (first) {
          first = false;
          await slow;
        }
        return '{"ok":true}';
      },
    },
  });
  const recorder = new FakeRecorder();
  const tracks = [fakeTrack(), fakeTrack()];
  const ok = await w.rec.start({ sid: 's1', peer: '123456', mime: 'video/webm', recorder, tracks, preview: async () => 'UFJF' });
  assert.equal(ok, true);
  assert.deepEqual(w.calls[0], ['Recording_start', '{"sid":"s1","peer_id":"123456","mime":"video/webm"}']);
  assert.equal(recorder.slice, 1000);
  assert.deepEqual(w.rec.active(), [{ sid: 's1', peer: '123456', name: 'velkor_x.webm' }]);

  recorder.deliver(70000, 1);  // two pieces
  recorder.deliver(10, 2);
  recorder.deliver(0);         // empty deliveries are skipped
  await settle();
  assert.equal(appends(w.calls).length, 1, 'the second piece waits for the first answer');
  w.rec.stop('s1');
  await settle();
  assert.ok(!w.calls.some((c) => c[0] === 'Recording_finish'), 'no finish before the pending appends');
  release();
  await settle();
  assert.deepEqual(appends(w.calls).map((b) => [b.length, b[0]]), [[65536, 1], [4464, 1], [10, 2]]);
  assert.deepEqual(w.calls.at(-1), ['Recording_finish', '00112233aabbccdd']);
  assert.ok(tracks.every((t) => t.stopped));
  assert.deepEqual(w.events, ['changed', 'changed', 'finished']);
  assert.equal(w.rec.has('s1'), false);

  // The preview was scheduled at start; it runs only while the recording is open.
  assert.equal(w.timeouts.length, 1);
  await w.timeouts[0]();
  assert.ok(!w.calls.some((c) => c[0] === 'Recording_preview'));
});

test('recording: the preview goes to the host while recording', async () => {
  const w = fakeWorld();
  await w.rec.start({ sid: 's1', peer: 'p', mime: '', recorder: new FakeRecorder(), tracks: [fakeTrack()], preview: async () => 'UFJF' });
  await w.timeouts[0]();
  assert.deepEqual(w.calls.at(-1), ['Recording_preview', '00112233aabbccdd', 'UFJF']);
});

test('recording: an append error or no answer cancels with "Ошибка записи."', async () => {
  for (const answer of ['{"error":"write /v/x.webm: no space left on device"}', null]) {
    const w = fakeWorld({ answers: { Recording_append: answer === null ? undefined : answer } });
    w.calls.length = 0;
    const recorder = new FakeRecorder();
    const tracks = [fakeTrack()];
    await w.rec.start({ sid: 's1', peer: 'p', mime: '', recorder, tracks, preview: async () => '' });
    recorder.deliver(100);
    recorder.deliver(100);
    await settle();
    assert.deepEqual(w.alerts, ['Ошибка записи.']);
    assert.equal(appends(w.calls).length, 1, 'nothing is sent after the failure');
    assert.ok(w.calls.some((c) => c[0] === 'Recording_cancel'));
    assert.ok(!w.calls.some((c) => c[0] === 'Recording_finish'));
    assert.equal(recorder.state, 'inactive');
    assert.ok(tracks[0].stopped);
    assert.equal(w.rec.has('s1'), false);
  }
});

test('recording: refused starts', async () => {
  const cases = [
    ['{"error":"mkdir /v: permission denied"}', 'mkdir /v: permission denied'],
    ['{"name":"x"}', 'Не удалось начать запись.'],
    ['not json', 'Не удалось начать запись.'],
    [async () => undefined, 'Не удалось начать запись.'],
  ];
  for (const [answer, text] of cases) {
    const w = fakeWorld({ answers: { Recording_start: answer } });
    const recorder = new FakeRecorder();
    const tracks = [fakeTrack()];
    assert.equal(await w.rec.start({ sid: 's1', peer: 'p', mime: '', recorder, tracks, preview: async () => '' }), false);
    assert.deepEqual(w.alerts, [text]);
    assert.equal(recorder.state, 'inactive');
    assert.ok(tracks[0].stopped);
    assert.equal(w.rec.has('s1'), false);
  }
});

test('recording: one per session; several sessions at once', async () => {
  const w = fakeWorld();
  const start = (sid) => w.rec.start({ sid, peer: sid, mime: '', recorder: new FakeRecorder(), tracks: [fakeTrack()], preview: async () => '' });
  assert.equal(await start('a'), true);
  assert.equal(await start('a'), false);
  assert.equal(await start('b'), true);
  assert.equal(w.calls.filter((c) => c[0] === 'Recording_start').length, 2);
  assert.deepEqual(w.rec.active().map((a) => a.sid), ['a', 'b']);
});

test('recording: a stop that throws cancels; a recorder error cancels', async () => {
  const w = fakeWorld();
  await w.rec.start({ sid: 's1', peer: 'p', mime: '', recorder: new FakeRecorder({ throwOnStop: true }), tracks: [fakeTrack()], preview: async () => '' });
  w.rec.stop('s1');
  await settle();
  assert.deepEqual(w.alerts, ['Не удалось остановить запись.']);
  assert.ok(w.calls.some((c) => c[0] === 'Recording_cancel'));

  const recorder = new FakeRecorder();
  await w.rec.start({ sid: 's2', peer: 'p', mime: '', recorder, tracks: [fakeTrack()], preview: async () => '' });
  recorder.onerror(new Error('encoder'));
  await settle();
  assert.deepEqual(w.alerts, ['Не удалось остановить запись.', 'Ошибка записи.']);
  assert.equal(w.rec.has('s2'), false);
});

test('recording: a closed tab or ended tracks finish the recording normally', async () => {
  for (const how of ['tab closed', 'tracks ended', 'recorder stopped itself']) {
    const w = fakeWorld();
    const recorder = new FakeRecorder();
    const tracks = [fakeTrack()];
    let gone = false;
    await w.rec.start({ sid: 's1', peer: 'p', mime: '', recorder, tracks, preview: async () => '', sessionGone: () => gone });
    recorder.deliver(100);
    if (how === 'tab closed') gone = true;
    else tracks[0].readyState = 'ended';
    if (how === 'recorder stopped itself') recorder.stop();
    await settle();
    w.intervals[0]();
    await settle();
    assert.equal(appends(w.calls).length, 1, how);
    assert.deepEqual(w.calls.at(-1), ['Recording_finish', '00112233aabbccdd'], how);
    assert.deepEqual(w.alerts, [], how);
    assert.equal(w.calls.filter((c) => c[0] === 'Recording_finish').length, 1, how);
  }
});
