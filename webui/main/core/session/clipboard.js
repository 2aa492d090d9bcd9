// Clipboard synchronisation of a session, the rules without the clipboard itself: the content
// hash, when a local change goes to the agent and when the agent's change is written here.
export const SUPPRESS_MS = 1500;
export const TICK_MS = 800;

// 32-bit FNV-1a over UTF-16 code units.
export function fnv1a32(text) {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h >>> 0;
}

export function clipHash(kind, content) {
  if (kind === 'files') return fnv1a32('f|' + (Array.isArray(content) ? content : []).join('\n'));
  return fnv1a32('t|' + String(content ?? ''));
}

// The kind of a clipboard reading or message: its own, else by what it carries.
export function clipKind(c) {
  if (!c || typeof c !== 'object') return '';
  if (c.kind === 'text' || c.kind === 'files') return c.kind;
  if (Array.isArray(c.files) && c.files.length) return 'files';
  if (typeof c.text === 'string' && c.text !== '') return 'text';
  return '';
}

export function createClipState(sid) {
  return { sid, lastSeq: 0, lastSentHash: 0, lastRecvHash: 0, suppressUntil: 0, busy: false, timer: null };
}

// A local reading: what to send ({ kind, text } or { kind, files }) or null. Remembers the
// sequence number; the caller calls `sent` once the message left.
export function localChange(st, reading, now) {
  if (!reading || typeof reading !== 'object' || typeof reading.seq !== 'number') return null;
  if (reading.seq === st.lastSeq) return null;
  st.lastSeq = reading.seq;
  const kind = clipKind(reading);
  if (!kind) return null;
  const content = kind === 'files' ? reading.files || [] : reading.text ?? '';
  const hash = clipHash(kind, content);
  if (now < st.suppressUntil && (hash === st.lastRecvHash || hash === st.lastSentHash)) return null;
  return kind === 'files' ? { kind, files: content, hash } : { kind, text: String(content), hash };
}

export function sent(st, hash, now) {
  st.lastSentHash = hash;
  st.suppressUntil = now + SUPPRESS_MS;
}

// A "clip" message from the agent: what to write here, or null.
export function remoteChange(st, msg, ownSyncId, now) {
  if (!msg || typeof msg !== 'object' || msg.src === ownSyncId) return null;
  const kind = clipKind(msg);
  if (!kind) return null;
  const content = kind === 'files' ? (Array.isArray(msg.files) ? msg.files : []) : typeof msg.text === 'string' ? msg.text : '';
  const hash = clipHash(kind, content);
  if (now < st.suppressUntil && hash === st.lastSentHash) return null;
  return kind === 'files' ? { kind, files: content, hash } : { kind, text: content, hash };
}

export function received(st, hash, now) {
  st.lastRecvHash = hash;
  st.suppressUntil = now + SUPPRESS_MS;
}

// The page's own mark on its clipboard messages.
export const makeSyncId = (random = Math.random) => 'viewer_' + Array.from({ length: 6 }, () => Math.floor(random() * 36).toString(36)).join('');
