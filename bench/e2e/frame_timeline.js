'use strict';
// The agent's record of sent frames (media/frame_trace.h) and its link to the frames the page
// presented, for the session and loss benches.

// p-th percentile (nearest rank) of a list of numbers; NaN for an empty list.
function pct(list, p) {
  if (!list.length) return NaN;
  const s = [...list].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
}

// One line per frame: capture ms, read µs, sent µs, RTP timestamp, bytes, key 0|1.
function readTrace(file) {
  let text = '';
  try { text = require('fs').readFileSync(file, 'utf8'); } catch { return []; }
  return text.split('\n').filter(Boolean).map((l) => {
    const [capture, read, sent, rtp, bytes, key] = l.split(' ').map(Number);
    return { captureMs: capture, readMs: read / 1000, sentMs: sent / 1000, rtp, bytes, key: key === 1 };
  });
}

// The page's frames ({ wallMs, rtp, receiveMs }) with `sent`: the agent's record of the same
// frame, or null. The WebRTC layer shifts RTP timestamps by an offset that is constant while
// one encoder runs: the offsets seen between each received frame and the last frame sent before
// its receipt are counted, and those seen at least five times link frames by timestamp.
function alignTrace(frames, trace) {
  const bySent = [...trace].sort((a, b) => a.sentMs - b.sentMs);
  const counts = new Map();
  let j = 0;
  for (const f of frames) {
    if (!f.receiveMs) continue;
    while (j + 1 < bySent.length && bySent[j + 1].sentMs <= f.receiveMs) j++;
    if (!bySent.length || bySent[j].sentMs > f.receiveMs) continue;
    const off = (f.rtp - bySent[j].rtp) >>> 0;
    counts.set(off, (counts.get(off) || 0) + 1);
  }
  const offsets = [...counts].filter(([, n]) => n >= 5).map(([off]) => off);
  const byRtp = new Map();
  for (const t of trace) byRtp.set(t.rtp, t);
  return frames.map((f) => {
    let sent = null;
    for (const off of offsets) {
      const t = byRtp.get((f.rtp - off) >>> 0);
      if (t && (!f.receiveMs || Math.abs(f.receiveMs - t.sentMs) < 10000)) { sent = t; break; }
    }
    return { ...f, sent };
  });
}

module.exports = { pct, readTrace, alignTrace };
