import test from 'node:test';
import assert from 'node:assert/strict';
import { createHost } from '../main/core/host.js';
import { createSignalling, fetchSession } from '../main/core/session/signalling.js';

// A fetch that records requests and answers from a table of (method path) -> [status, body].
function fakeFetch(routes) {
  const calls = [];
  const fn = async (url, init = {}) => {
    const u = new URL(url);
    const key = `${init.method || 'GET'} ${u.pathname}`;
    calls.push({ key, query: u.search, headers: init.headers || {}, body: init.body });
    const r = routes[key];
    if (!r) throw new TypeError('Failed to fetch');
    return { status: r[0], text: async () => (typeof r[1] === 'string' ? r[1] : JSON.stringify(r[1])) };
  };
  fn.calls = calls;
  return fn;
}
const INFO = { brokerURL: 'http://127.0.0.1:9/', viewerID: 'v1', viewerSecret: 'sec' };

test('without the bridge functions the page asks the broker itself', async () => {
  const fetch = fakeFetch({
    'GET /api/v1/turn': [200, { urls: ['turn:127.0.0.1:3478'], username: 'u', credential: 'c', ttl: 600 }],
    'POST /api/v1/sessions/s%201/signals': [200, { signal: {} }],
    'GET /api/v1/sessions/s%201/signals': [200, { signals: [{ id: 4, sender_role: 'agent', type: 'answer', payload: '{}' }] }],
  });
  const sig = createSignalling(createHost({}), 's 1', INFO, fetch);
  assert.deepEqual((await sig.turn()).urls, ['turn:127.0.0.1:3478']);
  await sig.post('codec', { value: 'h264' });
  assert.deepEqual(await sig.poll(3), [{ id: 4, sender_role: 'agent', type: 'answer', payload: '{}' }]);
  const [turn, post, poll] = fetch.calls;
  assert.deepEqual(turn.headers, { 'X-Client-ID': 'v1', 'X-Client-Secret': 'sec' });
  assert.equal(post.headers['X-Viewer-ID'], 'v1');
  assert.equal(post.headers['X-Client-Secret'], 'sec');
  assert.deepEqual(JSON.parse(post.body), { payload: '{"value":"h264"}', type: 'codec' });
  assert.equal(poll.query, '?after=3&limit=50&wait_ms=15000');
});

test('broker failures become errors with their texts', async () => {
  const fetch = fakeFetch({
    'GET /api/v1/turn': [503, ' turn off \n'],
    'POST /api/v1/sessions/s1/signals': [410, '{"error":"session is not active"}'],
    'GET /api/v1/sessions/s1/signals': [200, 'not json'],
  });
  const sig = createSignalling(createHost({}), 's1', INFO, fetch);
  await assert.rejects(sig.turn(), /turn failed: 503 turn off$/);
  await assert.rejects(sig.post('ice', {}), /post signal failed: 410/);
  await assert.rejects(sig.poll(0), /signals:/);
  const bare = createSignalling(createHost({}), 's1', null, fetch);
  await assert.rejects(bare.post('quality', { value: 'balance' }), /Webrtc_post_signal missing/);
});

test('the bridge functions win when the host has them', async () => {
  const calls = [];
  const scope = {
    goapi: {
      Webrtc_turn: async () => '{"error":"no viewer"}',
      Webrtc_post_signal: async (...a) => { calls.push(a); return a[1] === 'bad' ? 'bad args' : ''; },
      Webrtc_get_signals: async (...a) => { calls.push(a); return '[{"id":9,"type":"error","payload":"x"}]'; },
    },
  };
  const fetch = fakeFetch({});
  const sig = createSignalling(createHost(scope), 's1', INFO, fetch);
  await assert.rejects(sig.turn(), /^Error: no viewer$/);
  await sig.post('offer', { type: 'offer', sdp: 'v=0' });
  await assert.rejects(sig.post('bad', {}), /bad args/);
  assert.deepEqual(await sig.poll(7), [{ id: 9, type: 'error', payload: 'x' }]);
  assert.deepEqual(calls[0], ['s1', 'offer', '{"type":"offer","sdp":"v=0"}']);
  assert.deepEqual(calls[2], ['s1', 7, 0], 'the bridge poll never waits');
  assert.equal(fetch.calls.length, 0);
});

test('the end watcher\'s session fetch', async () => {
  const fetch = fakeFetch({
    'GET /api/v1/sessions/ok': [200, { session: { status: 'finished', reason: 'user' } }],
    'GET /api/v1/sessions/gone': [404, '{"error":"session not found"}'],
    'GET /api/v1/sessions/bad': [200, '{'],
  });
  assert.deepEqual(await fetchSession(fetch, INFO.brokerURL, 'ok'), { ok: true, record: { session: { status: 'finished', reason: 'user' } } });
  assert.deepEqual(await fetchSession(fetch, INFO.brokerURL, 'gone'), { status: 404, failed: true });
  assert.deepEqual(await fetchSession(fetch, INFO.brokerURL, 'bad'), { failed: true });
  assert.deepEqual(await fetchSession(fetch, INFO.brokerURL, 'down'), { failed: true });
});
