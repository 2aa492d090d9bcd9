// Statistics of the received video and the automatic quality rule ("smart").

// Sums over the inbound RTP reports of kind video.
export function videoSums(reports) {
  const s = { bytes: 0, pkts: 0, frames: 0, dropped: 0 };
  for (const r of reports) {
    if (!r || r.type !== 'inbound-rtp' || (r.kind || r.mediaType) !== 'video') continue;
    s.bytes += Number(r.bytesReceived) || 0;
    s.pkts += Number(r.packetsReceived) || 0;
    s.frames += Number(r.framesDecoded) || 0;
    s.dropped += Number(r.framesDropped) || 0;
  }
  return s;
}

export const anyNonZero = (s) => s.bytes !== 0 || s.pkts !== 0 || s.frames !== 0 || s.dropped !== 0;
export const sameSums = (a, b) => !!a && !!b && a.bytes === b.bytes && a.pkts === b.pkts && a.frames === b.frames && a.dropped === b.dropped;

// Bitrate (kbit/s) and frame rate since the previous sample; a counter that shrank gives null.
export function rates(prev, prevTs, cur, now) {
  if (!prev) return { kbps: null, fps: null };
  const secs = Math.max(0.1, (now - prevTs) / 1000);
  return {
    kbps: cur.bytes >= prev.bytes ? ((cur.bytes - prev.bytes) * 8) / 1000 / secs : null,
    fps: cur.frames >= prev.frames ? (cur.frames - prev.frames) / secs : null,
  };
}

export function smartTargetFor(bitsPerSecond, dropRatio) {
  if (dropRatio > 0.08 || bitsPerSecond < 1000000) return 'economy';
  if (dropRatio < 0.02 && bitsPerSecond > 3000000) return 'quality';
  return 'balance';
}

// The smart rule's memory. `step(sums, now)` answers the preset to ask the agent for, or null.
export function createSmartQuality() {
  let base = null; // { bytes, frames, dropped, ts }
  let target = '';
  let lastSwitch = -Infinity;
  return {
    step(s, now) {
      if (!base) {
        base = { bytes: s.bytes, frames: s.frames, dropped: s.dropped, ts: now };
        return null;
      }
      if (now - base.ts < 2000) return null;
      const secs = (now - base.ts) / 1000;
      const bps = Math.max(0, ((s.bytes - base.bytes) * 8) / secs);
      const decoded = s.frames - base.frames;
      const drop = decoded > 0 ? (s.dropped - base.dropped) / decoded : 0;
      base = { bytes: s.bytes, frames: s.frames, dropped: s.dropped, ts: now };
      if (now - lastSwitch < 5000) return null;
      const next = smartTargetFor(bps, drop);
      if (next === target) return null;
      target = next;
      lastSwitch = now;
      return next;
    },
    target: () => target,
  };
}
