// The peer's page log: lines prefixed "[webrtc-js] ", at most one per `gapMs`; lines that
// come faster are dropped.
export function createLimitedLog(emit, { gapMs = 100, now = () => Date.now(), prefix = '[webrtc-js] ' } = {}) {
  let last = -Infinity;
  return (line) => {
    const t = now();
    if (t - last < gapMs) return false;
    last = t;
    emit(prefix + line);
    return true;
  };
}

// The STUN server beside the TURN server: the TURN URL's host with the fixed scheme and port.
export function stunFor(turnUrls) {
  const list = Array.isArray(turnUrls) ? turnUrls : [turnUrls];
  for (const u of list) {
    const m = /^turns?:(\[[^\]]+\]|[^:?/]+)/i.exec(String(u || ''));
    if (m) return 'stun:' + m[1] + ':3478';
  }
  return '';
}
