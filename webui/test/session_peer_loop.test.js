import test from 'node:test';
import assert from 'node:assert/strict';
import { createFallBack, watchdogStep, pollSignals, POLL_PAUSE_MS, WATCHDOG_MS } from '../main/core/session/peer_loop.js';

// A peer as the page wires it, on a fake clock: every pause advances the clock and lets the
// watchdog look; `agent(now)` lists the signals the broker holds at that time and
// `up(applied, now)` says whether the connection is up.
async function runPeer({ agent, up, stopAt = Infinity, failAt = Infinity, codec = 'h264' }) {
  let now = 0;
  const rec = { stop: false, pictures: false, after: 0, hasFrames: false, began: 0 };
  const posts = [];
  const applied = [];
  const lines = [];
  const renders = [];
  const log = (l) => lines.push(l);
  const connected = () => up(applied, now);
  const fallBack = createFallBack(rec, {
    stopStats: () => {},
    setRender: (m) => renders.push(m),
    post: (type, payload) => posts.push([type, payload.value]),
    log,
  });
  let watching = true;
  const sleep = async (ms) => {
    now += ms;
    if (now >= failAt) fallBack('');  // the connection failed
    if (now >= stopAt) rec.stop = true;  // the session was stopped
    if (!watching) return;
    const step = watchdogStep(rec, { codec, sessionCodec: codec, playable: false, now });
    if (step === 'wait') return;
    watching = false;
    if (step === 'fire') fallBack('h264 watchdog fallback -> base64 sid=s1', !connected());
  };
  await pollSignals(rec, {
    poll: async (after) => agent(now).filter((sg) => sg.id > after),
    onSignal: async (sg) => {
      rec.after = Math.max(rec.after, sg.id);
      applied.push(sg.type);
    },
    connected,
    sleep,
    log,
  });
  return { rec, posts, applied, lines, renders, endedAt: now };
}

// The loaded agent answers after the watchdog already fired.
const lateAgent = (at) => (now) => (now < at ? [] : [{ id: 1, type: 'answer' }, { id: 2, type: 'ice' }, { id: 3, type: 'ice' }]);
const upAfterAnswer = (delay) => {
  let since = null;
  return (applied, now) => {
    if (since === null && applied.includes('ice')) since = now;
    return since !== null && now >= since + delay;
  };
};

test('the watchdog asks for pictures once and the poll still applies a late answer and its candidates', async () => {
  const r = await runPeer({ agent: lateAgent(6000), up: upAfterAnswer(600) });
  assert.deepEqual(r.posts, [['codec', 'base64']]);
  assert.deepEqual(r.renders, ['base64']);
  assert.deepEqual(r.applied, ['answer', 'ice', 'ice']);
  assert.equal(r.lines.filter((l) => l.startsWith('h264 watchdog fallback -> base64 sid=s1')).length, 1);
  // Polling ends once the connection is up, not before.
  assert.equal(r.rec.stop, true);
  assert.ok(r.endedAt >= 6600 && r.endedAt <= 6600 + 2 * POLL_PAUSE_MS, `ended at ${r.endedAt}`);
});

test('after the watchdog the poll ends on a stop, a failed connection or an up connection', async () => {
  const never = () => false;
  const cases = [
    // name, options, ends by (ms), posts
    ['session stopped', { agent: () => [], up: never, stopAt: 7000 }, 7000, [['codec', 'base64']]],
    ['connection failed', { agent: () => [], up: never, failAt: 9000 }, 9000, [['codec', 'base64']]],
    ['already up when it fires', { agent: lateAgent(0), up: () => true }, WATCHDOG_MS + POLL_PAUSE_MS, [['codec', 'base64']]],
    ['failed before the watchdog', { agent: () => [], up: never, failAt: 1000 }, 1000, [['codec', 'base64']]],
    ['stopped before the watchdog', { agent: () => [], up: never, stopAt: 1000 }, 1000, []],
  ];
  for (const [name, opts, by, posts] of cases) {
    const r = await runPeer(opts);
    assert.deepEqual(r.posts, posts, name);
    assert.equal(r.rec.stop, true, name);
    assert.ok(r.endedAt <= by, `${name}: ended at ${r.endedAt}`);
  }
});

test('the watchdog looks only at H.264 that shows nothing for more than 4 s', () => {
  const base = { stop: false, pictures: false, hasFrames: false, began: 1000 };
  const view = { codec: 'h264', sessionCodec: 'h264', playable: false, now: 1000 + WATCHDOG_MS + 1 };
  const cases = [
    ['due', {}, {}, 'fire'],
    ['exactly 4 s', {}, { now: 1000 + WATCHDOG_MS }, 'wait'],
    ['video playing', {}, { playable: true }, 'wait'],
    ['frames decoded', { hasFrames: true }, {}, 'done'],
    ['already pictures', { pictures: true }, {}, 'done'],
    ['stopped', { stop: true }, {}, 'done'],
    ['base64 wanted', {}, { codec: 'base64' }, 'done'],
    ['agent switched to base64', {}, { sessionCodec: 'base64' }, 'done'],
  ];
  for (const [name, rec, v, want] of cases) assert.equal(watchdogStep({ ...base, ...rec }, { ...view, ...v }), want, name);
});

test('a poll failure is logged and the poll goes on', async () => {
  const rec = { stop: false, pictures: false, after: 0 };
  const lines = [];
  let n = 0;
  await pollSignals(rec, {
    poll: async () => {
      n += 1;
      if (n === 1) throw new Error('bridge gone');
      rec.stop = n >= 3;
      return [];
    },
    onSignal: async () => {},
    connected: () => false,
    sleep: async () => {},
    log: (l) => lines.push(l),
  });
  assert.equal(n, 3);
  assert.deepEqual(lines, ['poll err: bridge gone']);
});
