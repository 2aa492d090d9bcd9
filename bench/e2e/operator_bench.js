'use strict';
// Figures of the operator console (prints, asserts nothing): the desktop application under Xvfb
// connects by ID to `velkor` in headless mode on a second Xvfb (x_desk on it), through the real
// broker and coturn on a loopback-only network (run through tests/e2e/run-isolated.sh inside
// scripts/with-test-env).
//
//   click "Подключиться" -> first decoded frame in the session tab    p50 over --starts (10)
//   glass-to-glass                      x_desk paints the patch at a known time; the session tab
//                                       sees the colour in its video (requestVideoFrameCallback
//                                       + canvas read): p50/p95 over --samples (60) changes, in
//                                       a quiet scene and a busy one (a quarter of the screen
//                                       redrawn at 30 fps)
//   delivered fps, bytes/s              frames the tab showed per second, the page peer's
//                                       candidate pair and video RTP bytes
//   CPU                                 agent (and its FFmpeg) and viewer (the desktop process
//                                       and its page engine processes), % of one core
// The scenes run at the fixed preset "balance".
//
//   node ../../bench/e2e/operator_bench.js --velkor <velkor> --broker <velkor-broker>
//        --desk <e2e_x_desk> [--starts 10] [--samples 60] [--window 8]
const fs = require('fs');
const path = require('path');
const lib = (m) => require(path.join(__dirname, '..', '..', 'tests', 'e2e', 'lib', m));
const { log, sleep, waitFor, runTest, parseArgs } = lib('harness');
const { startOperatorWorld, connect } = lib('operator-world');
const { cpuTicks, processTree } = lib('agent');

const args = parseArgs();
const STARTS = Number(args.starts || 10);
const SAMPLES = Number(args.samples || 60);
const WINDOW_S = Number(args.window || 8);
const CLK_TCK = 100;
const TOOLS = fs.readFileSync(path.join(__dirname, '..', '..', 'tests', 'e2e', 'pages', 'session-tools.js'), 'utf8');

const pct = (list, p) => {
  if (!list.length) return NaN;
  const s = [...list].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};
const fmt = (v, d = 0) => (Number.isFinite(v) ? v.toFixed(d) : 'n/a');

// CPU ticks of a process and of everything below it, by pid.
const treeTicks = (pid) => new Map([pid, ...processTree(pid).map((p) => p.pid)].map((p) => [p, cpuTicks(p) || 0]));
// Ticks spent between two samples: processes gone meanwhile (an FFmpeg restarted) are left out,
// new ones count whole.
const spent = (before, after) => [...after].reduce((sum, [pid, t]) => sum + t - (before.get(pid) || 0), 0);

async function cpu(world, seconds) {
  const a = { agent: treeTicks(world.agent.pid), viewer: treeTicks(world.desktop.pid) };
  const t0 = Date.now();
  await sleep(seconds * 1000);
  const dt = (Date.now() - t0) / 1000;
  return {
    agent: (spent(a.agent, treeTicks(world.agent.pid)) / CLK_TCK / dt) * 100,
    viewer: (spent(a.viewer, treeTicks(world.desktop.pid)) / CLK_TCK / dt) * 100,
  };
}

// Frames shown and bytes received over `seconds`.
async function delivery(world, s, seconds) {
  const frames = () => world.page.evaluate(() => window.sessionTools.marker.frames);
  const [f0, r0, t0] = [await frames(), await s.rtp(), Date.now()];
  await sleep(seconds * 1000);
  const [f1, r1] = [await frames(), await s.rtp()];
  const dt = (Date.now() - t0) / 1000;
  return {
    fps: (f1 - f0) / dt,
    wire: ((r1.pair ? r1.pair.bytes : 0) - (r0.pair ? r0.pair.bytes : 0)) / dt,
    video: (r1.video.bytes - r0.video.bytes) / dt,
  };
}

async function latencySamples(world, n) {
  const colours = [[230, 20, 20], [20, 20, 230]];
  const out = [];
  for (let i = 0; i < n; i++) {
    const c = colours[i % 2];
    const seen = await world.page.evaluate(() => window.sessionTools.marker.changes.length);
    const t0 = await world.desk.patch(...c);
    try {
      const hit = await waitFor('patch in the session tab', async () => {
        const ch = await world.page.evaluate((from) => window.sessionTools.marker.changes.slice(from), seen);
        return ch.find((x) => x.wallMs >= t0 && Math.abs(x.rgb[0] - c[0]) < 80 && Math.abs(x.rgb[2] - c[2]) < 80);
      }, 5000, 10);
      out.push(hit.wallMs - t0);
    } catch {
      log(`latency sample ${i}: not seen within 5 s`);
    }
    await sleep(250 + Math.random() * 300);
  }
  return out;
}

async function closeTab(world, s) {
  await s.menu('end', '[data-action="close"]');
  await waitFor('tab gone', async () => !(await world.page.$(`[data-tab="sess-${s.sid}"]`)), 15000, 50);
  await waitFor('agent FFmpeg gone', () => world.agent.ffmpegChildren().length === 0, 20000, 100).catch(() => { });
}

runTest('operator benchmark', async (ctx) => {
  const world = await startOperatorWorld(ctx, { ...args, quietAgent: true, agentEnv: { VELKOR_H264_ENCODER: args.encoder || 'libx264' } });
  const report = [];

  // Click -> first decoded frame: the page notes the first frame of the new tab's video itself.
  const starts = [];
  let fallbacks = 0;
  for (let i = 0; i < STARTS; i++) {
    await world.page.evaluate(() => {
      window.__firstFrame = null;
      const known = new Set([...document.querySelectorAll('.sess-video')]);
      const look = () => {
        for (const v of document.querySelectorAll('.sess-video')) {
          if (!known.has(v) && v.getVideoPlaybackQuality && v.getVideoPlaybackQuality().totalVideoFrames > 0) {
            window.__firstFrame = Date.now();
            return;
          }
        }
        requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    });
    const s = await connect(world);
    const got = await waitFor('first frame or pictures', async () => {
      const at = await world.page.evaluate(() => window.__firstFrame);
      if (at) return { at };
      const p = await s.picture();
      return p && !p.hidden && p.width > 0 ? { fellBack: true } : null;
    }, 90000, 20);
    if (got.at) {
      starts.push(got.at - s.clickedAt);
      log(`start ${i + 1}: click -> first frame ${got.at - s.clickedAt} ms`);
    } else {
      fallbacks++;
      log(`start ${i + 1}: no H.264 frame within the page's 4 s, it asked for pictures`);
    }
    if (i < STARTS - 1) await closeTab(world, s);
    else world.session = s;
  }
  report.push(`click "Подключиться" -> first decoded frame (${starts.length} starts, libx264): p50 ${fmt(pct(starts, 50))} ms, min ${fmt(Math.min(...starts))} ms, max ${fmt(Math.max(...starts))} ms; ${fallbacks} fell back to pictures`);

  // The scenes at one fixed preset ("balance", where the smart mode starts), so the page's smart
  // quality does not restart the agent's FFmpeg in the middle of a measurement.
  const s = world.session;
  await s.firstFrames(30);
  await s.menu('screen', '[data-group="quality"][data-value="balance"]');
  await sleep(3000);
  await s.waitFrames('frames at "balance"', (await s.video()).frames + 15, 60000);
  await world.page.addScriptTag({ content: TOOLS });
  const v = await s.video();
  await world.page.evaluate(([sel, fx, fy]) => window.sessionTools.marker.start(fx, fy, sel),
    [`${s.view} .sess-video`, 120 / 1280, 120 / 720]);
  log(`video ${v.width}x${v.height}`);

  for (const scene of ['quiet', 'busy']) {
    await world.desk.move(scene === 'busy');
    await world.desk.busy(scene === 'busy');
    await sleep(3000);
    const c = await cpu(world, WINDOW_S);
    const d = await delivery(world, s, WINDOW_S);
    const lat = await latencySamples(world, SAMPLES);
    report.push(`${scene}: glass-to-glass p50 ${fmt(pct(lat, 50))} ms, p95 ${fmt(pct(lat, 95))} ms (${lat.length}/${SAMPLES} seen)`);
    report.push(`${scene}: frames shown ${fmt(d.fps, 1)}${scene === 'busy' ? ' of 30' : ''} per s; wire ${fmt(d.wire / 1024, 1)} KiB/s (video RTP ${fmt(d.video / 1024, 1)} KiB/s); CPU agent ${fmt(c.agent, 1)} %, viewer ${fmt(c.viewer, 1)} % of one core`);
    log(report.slice(-2).join('\n'));
  }

  console.log('\n==== operator console benchmark ====');
  for (const line of report) console.log(line);
  console.log(`(load average at the end: ${require('os').loadavg().map((x) => x.toFixed(1)).join(' ')}, ${require('os').cpus().length} cores)`);
}, { limitMs: 1200000 });
