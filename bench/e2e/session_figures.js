'use strict';
// Figures of a running session as the session and VNC benches read them: bytes on the wire,
// CPU per process, frames shown per second, glass-to-glass samples of the marker patch.
const path = require('path');
const lib = (m) => require(path.join(__dirname, '..', '..', 'tests', 'e2e', 'lib', m));
const { log, sleep, waitFor } = lib('harness');
const { cpuTicks } = lib('agent');

const CLK_TCK = 100;
const fmt = (v, d = 0) => (Number.isFinite(v) ? v.toFixed(d) : 'n/a');

// Bytes received by the page: the selected candidate pair (everything on the wire) and the
// video RTP stream alone.
function wireBytes(s) {
  return s.page.page.evaluate(async () => {
    const out = { pair: 0, video: 0, audio: 0 };
    (await window.viewer.pc.getStats()).forEach((r) => {
      if (r.type === 'candidate-pair' && r.nominated) out.pair = Math.max(out.pair, r.bytesReceived || 0);
      if (r.type === 'inbound-rtp' && r.kind === 'video') out.video = r.bytesReceived || 0;
      if (r.type === 'inbound-rtp' && r.kind === 'audio') out.audio = r.bytesReceived || 0;
    });
    return out;
  });
}

async function rate(s, seconds) {
  const a = await wireBytes(s);
  const t0 = Date.now();
  await sleep(seconds * 1000);
  const b = await wireBytes(s);
  const dt = (Date.now() - t0) / 1000;
  return { pair: (b.pair - a.pair) / dt, video: (b.video - a.video) / dt, audio: (b.audio - a.audio) / dt };
}

// CPU of each process ({ name: pid }) over `seconds`, in % of one core (NaN for one that ended).
async function cpuOf(pids, seconds) {
  const before = Object.fromEntries(Object.entries(pids).map(([k, pid]) => [k, cpuTicks(pid)]));
  const t0 = Date.now();
  await sleep(seconds * 1000);
  const dt = (Date.now() - t0) / 1000;
  return Object.fromEntries(Object.entries(pids).map(([k, pid]) => {
    const now = cpuTicks(pid);
    return [k, now === null || before[k] === null ? NaN : ((now - before[k]) / CLK_TCK / dt) * 100];
  }));
}

// CPU of the agent and of its FFmpeg children over `seconds`, in % of one core.
async function cpu(world, seconds) {
  const pids = { agent: world.agent.pid };
  // The screen video's FFmpeg captures itself (x11grab) or reads the agent's capture (rawvideo).
  for (const k of world.agent.ffmpegChildren()) pids[/x11grab|-f rawvideo/.test(k.cmdline) ? 'video' : 'audio'] = k.pid;
  return cpuOf(pids, seconds);
}

// Frames the page showed per second (requestVideoFrameCallback) and the freezes it counted,
// over `seconds` with the marker reading a pixel of every frame (`fpsWithMarker`) and then over
// `seconds` with the marker paused (`fps`): the read costs the page CPU of its own.
async function shown(s, seconds) {
  const page = s.page.page;
  await page.evaluate(() => window.sessionTools.presented.start());
  const window_ = async (read) => {
    const a = await read();
    const st0 = await s.stats();
    const t0 = Date.now();
    await sleep(seconds * 1000);
    const b = await read();
    const st1 = await s.stats();
    const dt = (Date.now() - t0) / 1000;
    return { fps: (b - a) / dt, st0, st1, dt, t0 };
  };
  const marked = await window_(() => page.evaluate(() => window.sessionTools.marker.frames));
  await page.evaluate(() => { window.sessionTools.marker.paused = true; });
  const bare = await window_(() => page.evaluate(() => window.sessionTools.presented.count));
  await page.evaluate(() => { window.sessionTools.marker.paused = false; });
  const { st0 } = marked;
  const { st1 } = bare;
  const dt = marked.dt + bare.dt;
  return {
    fps: bare.fps,
    fpsWithMarker: marked.fps,
    decodedFps: (st1.framesDecoded - st0.framesDecoded) / dt,
    freezes: st1.freezeCount - st0.freezeCount,
    frozenS: st1.totalFreezesDuration - st0.totalFreezesDuration,
    jitterMs: st1.jitterBufferDelayMs,
    fromMs: marked.t0,
    toMs: marked.t0 + dt * 1000,
  };
}

// Glass-to-glass samples: paint the desk's patch, wait for the page's marker
// (window.sessionTools.marker: `changes` of the patch colour with their wall-clock time) to see
// the new colour. Answers the delays (ms) and the samples themselves (paint time, page's hit).
async function latencySamples(page, desk, n) {
  await page.evaluate(() => window.sessionTools.marker.start());
  const colours = [[230, 20, 20], [20, 20, 230]];
  const out = [];
  out.samples = [];
  for (let i = 0; i < n; i++) {
    const c = colours[i % 2];
    const seen = (await page.evaluate(() => window.sessionTools.marker.changes.length));
    const t0 = await desk.patch(...c);
    try {
      const hit = await waitFor('patch on the page', async () => {
        const ch = await page.evaluate((from) => window.sessionTools.marker.changes.slice(from), seen);
        return ch.find((x) => x.wallMs >= t0 && Math.abs(x.rgb[0] - c[0]) < 80 && Math.abs(x.rgb[2] - c[2]) < 80);
      }, 5000, 10);
      out.push(hit.wallMs - t0);
      out.samples.push({ t0, hit });
    } catch {
      log(`latency sample ${i}: not seen within 5 s`);
    }
    await sleep(300 + Math.random() * 400);
  }
  return out;
}

module.exports = { fmt, wireBytes, rate, cpuOf, cpu, shown, latencySamples };
