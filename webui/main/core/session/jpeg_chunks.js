// JPEG pictures over the "control" channel: one binary message per chunk, little-endian
//   [0] kind 1 · [1..4] frame id · [5..6] index · [7..8] count · [9..] data
// and their reassembly. The channel is unordered and unreliable: a chunk may come late or
// never, so incomplete pictures are bounded (count and age) and a picture completed after a
// newer one was shown is dropped.
export const MAX_CHUNKS = 1024;
export const MAX_PENDING_FRAMES = 8;
export const MAX_PENDING_MS = 3000;

// The header and data of a chunk message (an ArrayBuffer or a view), or null when the message
// is no chunk or names an impossible count.
export function parseChunk(message) {
  let bytes;
  if (message instanceof Uint8Array) bytes = message;
  else if (ArrayBuffer.isView(message)) bytes = new Uint8Array(message.buffer, message.byteOffset, message.byteLength);
  else if (message instanceof ArrayBuffer) bytes = new Uint8Array(message);
  else return null;
  if (bytes.length < 9 || bytes[0] !== 1) return null;
  const dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const frameId = dv.getUint32(1, true);
  const index = dv.getUint16(5, true);
  const total = dv.getUint16(7, true);
  if (total === 0 || total > MAX_CHUNKS) return null;
  return { frameId, index, total, data: bytes.subarray(9) };
}

// `push(chunk, now)` answers the whole JPEG (Uint8Array) when the chunk completed its picture,
// else null.
export function createFrameAssembler({ maxPending = MAX_PENDING_FRAMES, maxAgeMs = MAX_PENDING_MS } = {}) {
  const frames = new Map(); // frame id -> { total, got, parts, born }
  let lastDone = -1;

  function forgetOld(now) {
    for (const [id, f] of frames) if (now - f.born > maxAgeMs) frames.delete(id);
    // Map order is creation order: the oldest go first.
    while (frames.size > maxPending) frames.delete(frames.keys().next().value);
  }

  function push(chunk, now = Date.now()) {
    if (!chunk) return null;
    const { frameId, index, total, data } = chunk;
    if (frameId <= lastDone && lastDone - frameId < 0x80000000) return null;
    let f = frames.get(frameId);
    if (!f || f.total !== total) {
      frames.delete(frameId);
      f = { total, got: 0, parts: new Array(total), born: now };
      frames.set(frameId, f);
      forgetOld(now);
    }
    if (index >= f.total || f.parts[index]) return null;
    f.parts[index] = data.slice();
    f.got += 1;
    if (f.got < f.total) return null;
    frames.delete(frameId);
    lastDone = frameId;
    // Pictures older than this one will not be shown any more.
    for (const id of frames.keys()) if (id < frameId) frames.delete(id);
    let size = 0;
    for (const p of f.parts) size += p.length;
    const out = new Uint8Array(size);
    let at = 0;
    for (const p of f.parts) {
      out.set(p, at);
      at += p.length;
    }
    return out;
  }

  return { push, pending: () => frames.size };
}

// Cuts a JPEG into chunk messages (tests and the agent's side of the format).
export function makeChunks(frameId, jpeg, size = 16375) {
  const total = Math.max(1, Math.ceil(jpeg.length / size));
  const out = [];
  for (let i = 0; i < total; i++) {
    const part = jpeg.subarray(i * size, (i + 1) * size);
    const msg = new Uint8Array(9 + part.length);
    const dv = new DataView(msg.buffer);
    msg[0] = 1;
    dv.setUint32(1, frameId, true);
    dv.setUint16(5, i, true);
    dv.setUint16(7, total, true);
    msg.set(part, 9);
    out.push(msg);
  }
  return out;
}
