import test from 'node:test';
import assert from 'node:assert/strict';
import { parseChunk, createFrameAssembler, makeChunks, MAX_PENDING_FRAMES } from '../main/core/session/jpeg_chunks.js';

const header = (kind, id, index, total, data = [7]) => {
  const m = new Uint8Array(9 + data.length);
  const dv = new DataView(m.buffer);
  m[0] = kind;
  dv.setUint32(1, id, true);
  dv.setUint16(5, index, true);
  dv.setUint16(7, total, true);
  m.set(data, 9);
  return m;
};
const jpeg = (n, seed = 1) => Uint8Array.from({ length: n }, (_, i) => (i * 31 + seed) & 0xff);

test('chunk messages that are dropped', () => {
  const cases = [
    ['total 0', header(1, 1, 0, 0)],
    ['total 1025', header(1, 1, 0, 1025)],
    ['8 bytes', header(1, 1, 0, 1).subarray(0, 8)],
    ['kind 2', header(2, 1, 0, 1)],
    ['a text', 'hello'],
  ];
  for (const [what, msg] of cases) assert.equal(parseChunk(msg), null, what);
  const ok = parseChunk(header(1, 0x01020304, 3, 1024, [9, 8]).buffer);
  assert.deepEqual({ ...ok, data: [...ok.data] }, { frameId: 0x01020304, index: 3, total: 1024, data: [9, 8] });
  assert.equal(parseChunk(header(1, 1, 0, 1, [])).data.length, 0, 'nine bytes: a chunk with no data');
});

test('a picture comes back whole, in index order, whatever the arrival order', () => {
  const pic = jpeg(40000);
  const chunks = makeChunks(5, pic);
  assert.equal(chunks.length, 3);
  assert.equal(chunks[0].length, 16384);
  const a = createFrameAssembler();
  assert.equal(a.push(parseChunk(chunks[2])), null);
  assert.equal(a.push(parseChunk(chunks[0])), null);
  assert.equal(a.push(parseChunk(chunks[0])), null, 'a duplicate does not count');
  assert.deepEqual(a.push(parseChunk(chunks[1])), pic);
  assert.equal(a.push(parseChunk(chunks[1])), null, 'a late duplicate does not complete it twice');
  assert.equal(a.pending(), 0);
});

test('index beyond the count, a changed count, superseded and stale pictures', () => {
  const a = createFrameAssembler();
  assert.equal(a.push(parseChunk(header(1, 1, 2, 2))), null, 'index not below the count');
  assert.equal(a.push(parseChunk(header(1, 1, 0, 2, [1]))), null);
  // The same id with another count starts the picture over: the first chunk is gone.
  assert.equal(a.push(parseChunk(header(1, 1, 1, 3, [2]))), null);
  assert.equal(a.push(parseChunk(header(1, 1, 0, 3, [1]))), null);
  assert.deepEqual([...a.push(parseChunk(header(1, 1, 2, 3, [3])))], [1, 2, 3]);
  // Picture 3 half there, picture 4 completes: 3 is dropped and its last chunk ignored.
  a.push(parseChunk(header(1, 3, 0, 2, [3])));
  assert.deepEqual([...a.push(parseChunk(header(1, 4, 0, 1, [4])))], [4]);
  assert.equal(a.pending(), 0);
  assert.equal(a.push(parseChunk(header(1, 3, 1, 2, [3]))), null, 'older than the last shown');
});

test('incomplete pictures are bounded in number and age', () => {
  const a = createFrameAssembler({ maxAgeMs: 3000 });
  for (let id = 1; id <= MAX_PENDING_FRAMES + 5; id++) a.push(parseChunk(header(1, id, 0, 2)), 0);
  assert.equal(a.pending(), MAX_PENDING_FRAMES);
  // The oldest went first: picture 1 cannot complete any more, the newest still can.
  assert.equal(a.push(parseChunk(header(1, 1, 1, 2)), 1), null);
  assert.ok(a.push(parseChunk(header(1, MAX_PENDING_FRAMES + 5, 1, 2)), 1));
  a.push(parseChunk(header(1, 100, 0, 2)), 10);
  a.push(parseChunk(header(1, 101, 0, 2)), 5000);
  assert.equal(a.pending(), 1, 'entries older than 3 s are forgotten');
});
