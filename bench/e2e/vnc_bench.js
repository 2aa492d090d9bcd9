'use strict';
// Side by side with a VNC server (prints, asserts nothing): the same busy scene on the same Xvfb
// (a quarter of the screen redrawn at 30 fps), first through our agent, broker, coturn and a
// Chromium viewer page, then through x11vnc and the noVNC web client (websockify bridging its
// WebSocket to the VNC port) in the same Chromium. For each: glass-to-glass p50/p95 (a patch of
// the screen changes colour, the page spots it), frames shown per second of the scene's 30,
// CPU of the serving side (agent + FFmpeg; x11vnc + websockify) and bytes per second on the
// wire (ours: the page's candidate pair; VNC: what x11vnc wrote to its socket).
//
// How each page sees the screen: ours with requestVideoFrameCallback on the video (one call per
// presented frame); noVNC draws into a canvas, read at every animation frame (a patch change is
// seen at the first animation frame that shows it; a frame of the scene counts as shown when a
// pixel of the busy quarter has changed since the last animation frame).
//
// Needs Debian's x11vnc, websockify and novnc, which CI does not install (bench only):
//   apt-get install x11vnc websockify novnc
//   scripts/with-test-env cmake --build build --target bench_e2e_vnc
//   node ../../bench/e2e/vnc_bench.js --velkor <velkor> --broker <velkor-broker>
//        --desk <e2e_x_desk> [--preset balance] [--samples 30] [--window 8]
//        [--x11vnc-args "-defer 1 -wait 5 -nonap"] [--label text]
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const lib = (m) => require(path.join(__dirname, '..', '..', 'tests', 'e2e', 'lib', m));
const { log, sleep, waitFor, runTest, parseArgs, spawnTracked, stopChild } = lib('harness');
const { startWorld, openSession } = lib('session-world');
const { processTree, cpuTicks } = lib('agent');
const { pct } = require('./frame_timeline');
const { fmt, rate, cpu, shown, latencySamples } = require('./session_figures');

const args = parseArgs();
const PRESET = args.preset || 'balance';
const WIDTHS = { economy: 960, balance: 1280, quality: 1920 };
const SAMPLES = Number(args.samples || 30);
const WINDOW_S = Number(args.window || 8);
const NOVNC = args.novnc || '/usr/share/novnc';
const RFB_PORT = 5900;
const WS_PORT = 6080;
// Tuned for latency: updates sent 1 ms after a change is seen (default 20 ms), the screen
// polled every 5 ms (default 20), never napping when idle.
const X11VNC_TUNING = (args['x11vnc-args'] || '-defer 1 -wait 5 -nonap').split(/\s+/).filter(Boolean);

function missingTools() {
  const missing = [];
  for (const tool of ['x11vnc', 'websockify']) {
    try { execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' }); } catch { missing.push(tool); }
  }
  if (!fs.existsSync(path.join(NOVNC, 'vnc_lite.html'))) missing.push(`novnc (${NOVNC}/vnc_lite.html)`);
  return missing;
}

// CPU ticks of a process and everything below it.
function treeTicks(pid) {
  return [pid, ...processTree(pid).map((p) => p.pid)].reduce((n, p) => n + (cpuTicks(p) || 0), 0);
}

// Bytes a process has written (to files and sockets alike: x11vnc writes only to its client).
function writtenBytes(pid) {
  const m = /wchar: (\d+)/.exec(fs.readFileSync(`/proc/${pid}/io`, 'utf8'));
  return m ? Number(m[1]) : NaN;
}

// A `window.sessionTools.marker` for the noVNC page (the interface latencySamples reads): at
// every animation frame, the patch colour and one pixel of the busy quarter, read from the
// canvas noVNC draws into.
function installCanvasMarker(page, width, height) {
  return page.evaluate(([w, h]) => {
    const marker = {
      running: false, changes: [], frames: 0, ticks: 0, last: null, lastBusy: null,
      start() {
        if (this.running) return true;
        const canvas = document.querySelector('#screen canvas');
        if (!canvas) return false;
        const ctx = canvas.getContext('2d');
        this.running = true;
        const onFrame = (now) => {
          if (!this.running) return;
          this.ticks++;
          const d = ctx.getImageData(120, 120, 1, 1).data;
          const rgb = [d[0], d[1], d[2]];
          const b = ctx.getImageData(Math.floor(w / 2) + 10, Math.floor(h / 2) + 12, 1, 1).data;
          const busy = `${b[0]},${b[1]},${b[2]}`;
          if (busy !== this.lastBusy) this.frames++;
          this.lastBusy = busy;
          if (!this.last || rgb.some((v, i) => Math.abs(v - this.last[i]) > 60)) {
            this.changes.push({ wallMs: performance.timeOrigin + now, rgb });
            if (this.changes.length > 1000) this.changes.shift();
          }
          this.last = rgb;
          requestAnimationFrame(onFrame);
        };
        requestAnimationFrame(onFrame);
        return true;
      },
    };
    window.sessionTools = { marker };
    return true;
  }, [width, height]);
}

async function measureOurs(world) {
  const s = await openSession(world);
  await s.waitFrames('first frames', 10, 90000);
  await s.signal('quality', { value: PRESET });
  await s.waitVideoWidth(WIDTHS[PRESET], 90000);
  await s.waitFrames(`${PRESET} frames`, 30, 60000);
  await s.page.page.evaluate(() => window.sessionTools.marker.start());
  await sleep(3000);
  const c = await cpu(world, WINDOW_S);
  const wire = await rate(s, WINDOW_S);
  const fr = await shown(s, WINDOW_S);
  const lat = await latencySamples(s.page.page, world.desk, SAMPLES);
  await s.viewer.finish('closed_by_user', s.viewer.viewerId, s.viewer.secret);
  await s.page.close().catch(() => { });
  await s.page.page.close().catch(() => { });
  await waitFor('agent FFmpeg gone', () => world.agent.ffmpegChildren().length === 0, 20000, 100).catch(() => { });
  return {
    lat, shown: fr.fps, cpu: c.agent + (c.video || 0), wire: wire.pair,
    note: `agent ${fmt(c.agent, 1)} % + FFmpeg ${fmt(c.video, 1)} %; decoded ${fmt(fr.decodedFps, 1)}/s; freezes ${fr.freezes}`,
  };
}

async function measureVnc(ctx, world) {
  const display = process.env.DISPLAY;
  const vnc = spawnTracked('x11vnc', 'x11vnc', ['-display', display, '-rfbport', String(RFB_PORT), '-localhost', '-nopw',
    '-forever', '-shared', '-quiet', ...X11VNC_TUNING]);
  ctx.onCleanup(() => stopChild(vnc));
  const ws = spawnTracked('websockify', 'websockify', ['--web', NOVNC, `127.0.0.1:${WS_PORT}`, `127.0.0.1:${RFB_PORT}`]);
  ctx.onCleanup(() => stopChild(ws));
  const page = await world.browser.newPage();
  ctx.onCleanup(() => page.close().catch(() => { }));
  const url = `http://127.0.0.1:${WS_PORT}/vnc_lite.html?host=127.0.0.1&port=${WS_PORT}&path=websockify&scale=false`;
  await waitFor('the noVNC page', async () => {
    try { await page.goto(url); return true; } catch { return false; }
  }, 20000, 500);
  await waitFor('the VNC picture', () => page.evaluate(([w]) => {
    const c = document.querySelector('#screen canvas');
    return Boolean(c && c.width === w);
  }, [world.desk.width]), 30000, 200);
  await installCanvasMarker(page, world.desk.width, world.desk.height);
  await page.evaluate(() => window.sessionTools.marker.start());
  await sleep(3000);
  const t0 = Date.now();
  const ticks0 = { vnc: treeTicks(vnc.pid), ws: treeTicks(ws.pid) };
  const bytes0 = writtenBytes(vnc.pid);
  const read = () => page.evaluate(() => ({ frames: window.sessionTools.marker.frames, ticks: window.sessionTools.marker.ticks }));
  const m0 = await read();
  await sleep(WINDOW_S * 1000);
  const dt = (Date.now() - t0) / 1000;
  const m1 = await read();
  const cpuVnc = ((treeTicks(vnc.pid) - ticks0.vnc) / 100 / dt) * 100;
  const cpuWs = ((treeTicks(ws.pid) - ticks0.ws) / 100 / dt) * 100;
  const wire = (writtenBytes(vnc.pid) - bytes0) / dt;
  const lat = await latencySamples(page, world.desk, SAMPLES);
  return {
    lat, shown: (m1.frames - m0.frames) / dt, cpu: cpuVnc + cpuWs, wire,
    note: `x11vnc ${fmt(cpuVnc, 1)} % + websockify ${fmt(cpuWs, 1)} %; page read the canvas ` +
      `${fmt((m1.ticks - m0.ticks) / dt, 0)} times/s; x11vnc ${X11VNC_TUNING.join(' ')}`,
  };
}

const missing = missingTools();
if (missing.length) {
  console.error(`vnc bench: missing ${missing.join(', ')}. It runs x11vnc and the noVNC web client (bench only, ` +
    'not installed by scripts/install-deps): apt-get install x11vnc websockify novnc');
  process.exit(2);
}

runTest('vnc side-by-side', async (ctx) => {
  const world = await startWorld(ctx, { ...args, quietAgent: true, agentEnv: { VELKOR_H264_ENCODER: args.encoder || 'libx264' } });
  await world.desk.busy(true);
  const ours = await measureOurs(world);
  log(`ours: ${JSON.stringify({ ...ours, lat: undefined })}`);
  const vnc = await measureVnc(ctx, world);
  const row = (name, r) => `${name.padEnd(22)} ${fmt(pct(r.lat, 50)).padStart(5)} / ${fmt(pct(r.lat, 95)).padEnd(5)} ms` +
    `  ${fmt(r.shown, 1).padStart(5)} of 30   ${fmt(r.cpu, 1).padStart(6)} %   ${fmt(r.wire / 1024, 0).padStart(6)} KiB/s` +
    `   (${r.lat.length}/${SAMPLES} samples; ${r.note})`;
  console.log(`\n==== VNC side by side${args.label ? ` (${args.label})` : ''}: busy scene, ${world.desk.width}x${world.desk.height} ====`);
  console.log(`${''.padEnd(22)} glass-to-glass p50/p95  shown    serving CPU   wire`);
  console.log(row(`ours (${PRESET})`, ours));
  console.log(row('x11vnc + noVNC', vnc));
  console.log(`bandwidth: ours is ${fmt((100 * ours.wire) / vnc.wire, 0)} % of the VNC server's`);
  console.log(`(load average at the end: ${os.loadavg().map((v) => v.toFixed(1)).join(' ')}, ${os.cpus().length} cores)`);
}, { limitMs: 900000 });
