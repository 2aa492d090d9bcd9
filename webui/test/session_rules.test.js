import test from 'node:test';
import assert from 'node:assert/strict';
import { fnv1a32, clipHash, createClipState, localChange, sent, remoteChange, received, makeSyncId, clipKind } from '../main/core/session/clipboard.js';
import { endOfSession, createEndClock, endMessage } from '../main/core/session/end_watch.js';
import { initialOptions, parseDisplays, tabInfo, frameArgs, showsControls, qualitySignal, normalizeQuality, normalizeScale, activeText } from '../main/core/session/options.js';
import { normalizeCodec } from '../main/core/state.js';
import { createStorage, memoryBackend } from '../main/core/storage.js';
import { createLimitedLog, stunFor } from '../main/core/session/log.js';

test('FNV-1a over UTF-16 code units', () => {
  assert.equal(fnv1a32(''), 0x811c9dc5);
  assert.equal(fnv1a32('a'), 0xe40c292c);
  assert.equal(fnv1a32('foobar'), 0xbf9cf968);
  assert.equal(clipHash('text', 'abc'), fnv1a32('t|abc'));
  assert.equal(clipHash('files', ['/a', '/b']), fnv1a32('f|/a\n/b'));
  // A character outside the BMP is two code units, each hashed as one 16-bit value.
  assert.notEqual(fnv1a32('😀'), fnv1a32('\u00d8\u003d'));
  assert.equal(fnv1a32('я'), (Math.imul(0x811c9dc5 ^ 0x044f, 0x01000193) >>> 0));
});

test('clipboard kinds', () => {
  const cases = [[{ kind: 'text', text: '' }, 'text'], [{ files: ['/x'], text: 'a' }, 'files'], [{ text: 'a' }, 'text'], [{ text: '' }, ''], [{ files: [] }, ''], [null, '']];
  for (const [c, want] of cases) assert.equal(clipKind(c), want, JSON.stringify(c));
});

test('local clipboard changes: sequence numbers and echoes', () => {
  const st = createClipState('s1');
  assert.equal(localChange(st, null, 0), null, 'no reading');
  assert.equal(localChange(st, { seq: 'x', kind: 'text', text: 'a' }, 0), null, 'no numeric seq');
  const first = localChange(st, { seq: 3, kind: 'text', text: 'hello' }, 1000);
  assert.deepEqual(first, { kind: 'text', text: 'hello', hash: clipHash('text', 'hello') });
  sent(st, first.hash, 1000);
  assert.equal(localChange(st, { seq: 3, kind: 'text', text: 'hello' }, 1100), null, 'same seq');
  assert.equal(localChange(st, { seq: 4, kind: 'text', text: 'hello' }, 1200), null, 'same text within the window');
  assert.ok(localChange(st, { seq: 5, kind: 'text', text: 'hello' }, 2600), 'copied again after the window: sent again');
  // Written from the agent, then seen locally within 1.5 s: not sent back.
  received(st, clipHash('text', 'from agent'), 3000);
  assert.equal(localChange(st, { seq: 6, text: 'from agent' }, 3500), null);
  assert.ok(localChange(st, { seq: 7, text: 'mine' }, 3600), 'another text inside the window goes');
  assert.equal(localChange(st, { seq: 8 }, 9000), null, 'nothing on the clipboard');
  assert.equal(st.lastSeq, 8);
  // A change seen while nothing could be sent is not sent later: its seq is remembered.
  const st2 = createClipState('s2');
  assert.ok(localChange(st2, { seq: 1, text: 'x' }, 0));
  assert.equal(localChange(st2, { seq: 1, text: 'x' }, 5000), null);
});

test('clipboard messages from the agent', () => {
  const own = 'viewer_abc123';
  const st = createClipState('s1');
  assert.equal(remoteChange(st, { t: 'clip', kind: 'text', text: 'x', src: own }, own, 0), null, 'own sync ID');
  assert.equal(remoteChange(st, { t: 'clip' }, own, 0), null, 'no content');
  sent(st, clipHash('text', 'mine'), 1000);
  assert.equal(remoteChange(st, { t: 'clip', kind: 'text', text: 'mine' }, own, 2000), null, 'the agent echoing our change');
  assert.ok(remoteChange(st, { t: 'clip', kind: 'text', text: 'mine' }, own, 2600), 'the same text later is new');
  assert.deepEqual(remoteChange(st, { t: 'clip', kind: 'text', text: '  ' }, own, 1100), { kind: 'text', text: '  ', hash: clipHash('text', '  ') });
  assert.equal(remoteChange(st, { t: 'clip', files: ['C:\\a.txt'] }, own, 5000).kind, 'files');
  assert.match(makeSyncId(), /^viewer_[0-9a-z]{6}$/);
});

test('end watcher decisions', () => {
  const cases = [
    [{ session: { status: 'FINISHED', reason: 'closed_by_USER' } }, 'remote'],
    [{ session: { status: 'rejected', reject_reason: 'user', reason: 'x' } }, 'remote'],
    [{ session: { status: 'finished', reason: 'timeout' } }, 'unknown'],
    [{ session: { status: 'finished' } }, 'unknown'],
    [{ status: 'Finished', reason: 'by user' }, 'remote'],
    [{ session: { status: 'accepted' } }, ''],
    [{}, ''],
  ];
  for (const [record, want] of cases) assert.equal(endOfSession(record), want, JSON.stringify(record));
  const never = createEndClock();
  assert.equal(never({ failed: true }, 0), '');
  assert.equal(never({ failed: true }, 60000), '', 'a broker never reached does not end the session');
  const clock = createEndClock();
  assert.equal(clock({ failed: true, status: 500 }, 500), '', 'an answer, even a failing one, is reaching the broker');
  assert.equal(clock({ failed: true }, 1000), '');
  assert.equal(clock({ failed: true, status: 500 }, 4000), '');
  assert.equal(clock({ failed: true }, 5500), '', 'exactly 5 s of failures is not yet more than 5 s');
  assert.equal(clock({ failed: true }, 5501), 'server');
  assert.equal(createEndClock()({ failed: true, status: 502 }, 0), '');
  assert.equal(clock({ ok: true, record: { session: { status: 'accepted' } } }, 6500), '', 'a success resets the clock');
  assert.equal(clock({ failed: true }, 7000), '');
  assert.equal(clock({ failed: true }, 12001), 'server');
  assert.equal(createEndClock()({ status: 404, failed: true }, 0), 'unknown');
  assert.equal(endMessage('remote'), 'Сессия прервана удаленным пользователем.');
  assert.equal(endMessage('server'), 'Потеряно соединение с сервером.');
  assert.equal(endMessage('unknown'), 'Сессия прервана по неизвестной причине.');
});

test('options of a new session view', () => {
  const storage = createStorage(memoryBackend({ velkor_clipboard_enabled: '0', velkor_clipboard_enabled_sid_s2: '1' }));
  const ui = { scaleMode: 'original', qualityMode: 'economy', codec: 'base64', audioEnabled: false, cursorVisible: true, wheelReverse: true, mouseSwap: false };
  assert.deepEqual(initialOptions(ui, storage, 's1'), { scale: 'original', quality: 'smart', codec: 'h264', audio: false, cursor: true, clipboard: false, wheelReverse: true, swap: false });
  assert.equal(initialOptions(ui, storage, 's2').clipboard, true);
  assert.equal(initialOptions({ scaleMode: 'zoom' }, null, 's').scale, 'adaptive');
  assert.deepEqual(['smart', 'quality', 'balance', 'economy', 'x'].map(qualitySignal), ['balance', 'quality', 'balance', 'economy', 'balance']);
  assert.deepEqual(['quality', 'best', undefined].map(normalizeQuality), ['quality', 'smart', 'smart']);
  assert.deepEqual(['stretch', 'fit'].map(normalizeScale), ['stretch', 'adaptive']);
  assert.deepEqual([' BASE64 ', 'vp8', '', null].map(normalizeCodec), ['base64', 'h264', 'h264', 'h264']);
  assert.equal(activeText('base64'), 'поток активен (base64)');
  assert.equal(activeText('h264'), 'поток активен (H264)');
});

test('displays, tab info, frame arguments and the controls rule', () => {
  const displays = [
    [{ count: 12, selected: 11, all: true }, { count: 9, index: 0, all: true, ready: true }],
    [{ count: 3, selected: 2 }, { count: 3, index: 2, all: false, ready: true }],
    [{ count: 0, selected: -1 }, { count: 1, index: 0, all: false, ready: true }],
    [{ count: '2', selected: 'x', all: 'yes' }, { count: 2, index: 0, all: false, ready: true }],
    [null, { count: 1, index: 0, all: false, ready: true }],
  ];
  for (const [p, want] of displays) assert.deepEqual(parseDisplays(p), want, JSON.stringify(p));
  assert.deepEqual(tabInfo({ agent_id: '123456', auth_required: true, peer_id: '', session_id: '', sid: 's9' }), { sid: 's9', peer: '123456', authRequired: true });
  assert.deepEqual(tabInfo({ session_id: 's1', peer_id: '654321', auth_required: 'true' }), { sid: 's1', peer: '654321', authRequired: false });
  assert.equal(tabInfo(null).sid, '');
  assert.deepEqual(frameArgs('s1', 'AAA'), { sid: 's1', b64: 'AAA' });
  for (const o of [{ sid: 's1', b64: 'A' }, { session_id: 's1', jpg_b64: 'A' }, { sessionID: 's1', frame: 'A' }, { sid: 's1', jpeg_b64: 'A' }]) assert.deepEqual(frameArgs(o), { sid: 's1', b64: 'A' });
  assert.deepEqual(frameArgs({ sid: 's1' }), { sid: 's1', b64: '' });
  const texts = [['в ожидании авторизации...', false], ['запрос принят, начинается поток', true], ['поток активен (H264)', true], ['WebRTC Connected', true], ['Пользователь отклонил ваш запрос', false], ['', false]];
  for (const [t, want] of texts) assert.equal(showsControls(t), want, t);
});

test('peer log lines are prefixed and limited to one per 100 ms', () => {
  const lines = [];
  let t = 0;
  const log = createLimitedLog((l) => lines.push(l), { now: () => t });
  for (const at of [0, 50, 99, 100, 150, 250]) {
    t = at;
    log('line ' + at);
  }
  assert.deepEqual(lines, ['[webrtc-js] line 0', '[webrtc-js] line 100', '[webrtc-js] line 250']);
  assert.equal(stunFor(['turn:127.0.0.1:3478?transport=udp']), 'stun:127.0.0.1:3478');
  assert.equal(stunFor('turns:relay.example.org:5349'), 'stun:relay.example.org:3478');
  assert.equal(stunFor(['turn:[::1]:3478']), 'stun:[::1]:3478');
  assert.equal(stunFor([]), '');
});
