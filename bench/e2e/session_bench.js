'use strict';
// Figures of a real session (prints, asserts nothing): `velkor -name demo` in headless mode,
// the real broker and coturn, Chromium as the viewer, on a loopback-only network with a moving
// X desktop (run through tests/e2e/run-isolated.sh inside scripts/with-test-env).
//
//   offer -> first decoded frame         per session start
//   agent and FFmpeg CPU                 per preset (% of one core), idle screen and moving
//   idle screen                          CPU, pictures encoded per second, wire, and the
//                                        glass-to-glass time of a change on a still screen
//   agent capture                        on change (default) or x11grab: VELKOR_H264_CAPTURE=x11grab
//   bytes/s on the wire                  quiet desktop vs moving square, per preset
//   glass-to-glass latency               a patch of the screen changes colour at a known time;
//                                        the page spots it in the decoded video
//                                        (requestVideoFrameCallback + canvas read); median, p95
//   busy scene                           a quarter of the screen redrawn at 30 fps: latency,
//                                        frames shown per second ("of 30"), freezes, CPU, wire
//   stages of a change                   where the patch's frame spent its time (medians):
//                                        waiting for the capture, FFmpeg (scale, encode,
//                                        write), the agent (packetise, pace), the WebRTC stack
//                                        and the relay up to the page's receipt of its last
//                                        packet, the page up to presenting it; the agent's
//                                        frame record (VELKOR_H264_TRACE) gives the first three,
//                                        requestVideoFrameCallback's times the others
//   receive side                         Chromium's jitter buffer (delay and target), decode and
//                                        processing times per frame over the busy window
//
//   node ../../bench/e2e/session_bench.js --velkor <velkor> --broker <velkor-broker>
//        --desk <e2e_x_desk> [--starts 3] [--samples 20] [--window 8]
//        [--presets economy,balance,quality] [--busy-only] [--joined-streams] [--label text]
// Environment for the agent passes through (e.g. VELKOR_H264_FPS=30 for another capture rate).
// --joined-streams puts audio into the video's stream on the page's side (the answer is edited
// before it is applied): how the session ran when both shared one stream id and the browser
// held the picture back to play it in sync with audio.
const path = require('path');
const lib = (m) => require(path.join(__dirname, '..', '..', 'tests', 'e2e', 'lib', m));
const { log, sleep, waitFor, runTest, parseArgs } = lib('harness');
const { startWorld, openSession } = lib('session-world');
const fs = require('fs');
const os = require('os');
const { pct, readTrace } = require('./frame_timeline');
const { fmt, rate, cpu, shown, latencySamples } = require('./session_figures');
const loadNow = () => os.loadavg().map((v) => v.toFixed(1)).join(' ');

const args = parseArgs();
const STARTS = Number(args.starts || 3);
const SAMPLES = Number(args.samples || 20);
const WINDOW_S = Number(args.window || 8);
const ALL_PRESETS = { economy: 960, balance: 1280, quality: 1920 };
const PRESETS = (args.presets || 'economy,balance,quality').split(',').map((p) => [p, ALL_PRESETS[p]]);
const BUSY_ONLY = Boolean(args['busy-only']);

// Where each sample's frame spent its time: the first frame captured after the patch was
// painted, followed through the agent's record and the page's frame callback.
const STAGES = [
  ['capture wait', (x) => x.frame.captureMs - x.t0],
  ['FFmpeg', (x) => x.frame.readMs - x.frame.captureMs],
  ['agent', (x) => x.frame.sentMs - x.frame.readMs],
  ['stack+relay', (x) => x.hit.receiveMs - x.frame.sentMs],
  ['page to presented', (x) => x.hit.presentedMs - x.hit.receiveMs],
  ['presented to callback', (x) => x.hit.wallMs - x.hit.presentedMs],
  ['(expected display - presented)', (x) => x.hit.expectedDisplayMs - x.hit.presentedMs],
];
function stageReport(samples, trace) {
  const matched = [];
  for (const x of samples) {
    const frame = trace.find((f) => f.captureMs >= x.t0);
    // The frame must have left the agent before the page received it.
    if (frame && x.hit.receiveMs && frame.sentMs <= x.hit.receiveMs + 1) matched.push({ ...x, frame });
  }
  const parts = STAGES.map(([name, f]) => {
    const v = matched.map(f).filter(Number.isFinite);
    return `${name} ${fmt(pct(v, 50), 1)}`;
  });
  return `stages of a change, p50 ms (${matched.length}/${samples.length} matched): ${parts.join(', ')}`;
}

// Chromium's receive-side figures per frame between two stats readings.
function receiveReport(a, b) {
  const d = (k) => (b.totals[k] || 0) - (a.totals[k] || 0);
  const per = (k, n) => (d(n) > 0 ? (1000 * d(k)) / d(n) : NaN);
  return `receive side per frame: jitter buffer ${fmt(per('jitterBufferDelay', 'jitterBufferEmittedCount'), 1)} ms ` +
    `(target ${fmt(per('jitterBufferTargetDelay', 'jitterBufferEmittedCount'), 1)} ms), ` +
    `decode ${fmt(per('totalDecodeTime', 'framesDecoded'), 1)} ms, ` +
    `receipt to decoded ${fmt(per('totalProcessingDelay', 'framesDecoded'), 1)} ms, ` +
    `assembly ${fmt(per('totalAssemblyTime', 'framesAssembledFromMultiplePackets'), 1)} ms`;
}

runTest('session benchmark', async (ctx) => {
  const traceDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-bench-'));
  ctx.onCleanup(() => fs.rmSync(traceDir, { recursive: true, force: true }));
  const traceFile = path.join(traceDir, 'frames.txt');
  const world = await startWorld(ctx, {
    ...args, quietAgent: true,
    agentEnv: { VELKOR_H264_ENCODER: args.encoder || 'libx264', VELKOR_H264_TRACE: traceFile },
  });
  const report = [];

  // Offer -> first decoded frame, over a few session starts.
  const starts = [];
  let s = null;
  for (let i = 0; i < STARTS; i++) {
    if (s) {
      await s.viewer.finish('closed_by_user', s.viewer.viewerId, s.viewer.secret);
      await s.page.close().catch(() => { });
      await s.page.page.close().catch(() => { });
      await waitFor('agent FFmpeg gone', () => world.agent.ffmpegChildren().length === 0, 20000, 100).catch(() => { });
    }
    s = await openSession(world, { machine: `bench-${i}`, joinStreams: Boolean(args['joined-streams']) });
    await s.waitFrames('first frame', 1, 90000);
    const marks = await waitFor('firstFrame mark', async () => {
      const m = (await s.page.state()).marks;
      return m.firstFrame !== undefined ? m : null;
    }, 30000, 50);
    starts.push(marks.firstFrame - marks.offerPosted);
    log(`start ${i + 1}: offer -> connected ${fmt(marks.conn_connected - marks.offerPosted)} ms, -> first frame ${fmt(marks.firstFrame - marks.offerPosted)} ms`);
  }
  report.push(`offer -> first decoded frame (${starts.length} starts, libx264): median ${fmt(pct(starts, 50))} ms, min ${fmt(Math.min(...starts))} ms, max ${fmt(Math.max(...starts))} ms`);

  for (const [preset, width] of PRESETS) {
    await s.signal('quality', { value: preset });
    await s.waitVideoWidth(width, 90000);
    await s.waitFrames(`${preset} frames`, 10, 60000);
    await s.page.page.evaluate(() => window.sessionTools.marker.start());
    // An idle screen: what the video costs when nothing changes.
    await world.desk.move(false);
    await sleep(3000);
    const idleFrom = Date.now();
    const ic = await cpu(world, WINDOW_S);
    const iw = await rate(s, WINDOW_S);
    const idleFrames = readTrace(traceFile).filter((f) => f.captureMs >= idleFrom);
    const idleS = (Date.now() - idleFrom) / 1000;
    report.push(`${preset} idle screen: CPU agent ${fmt(ic.agent, 1)} %, FFmpeg video ${fmt(ic.video, 1)} %; ` +
      `${fmt(idleFrames.length / idleS, 1)} pictures/s encoded (${idleFrames.filter((f) => f.key).length} key frames in ${fmt(idleS, 0)} s); ` +
      `wire ${fmt(iw.pair / 1024, 1)} KiB/s (video ${fmt(iw.video / 1024, 1)} KiB/s) (load ${loadNow()})`);
    // The patch is the only change: how long a single change on a still screen takes.
    const ilat = await latencySamples(s.page.page, world.desk, SAMPLES);
    report.push(`${preset} idle screen, one change: glass-to-glass p50 ${fmt(pct(ilat, 50))} ms, p95 ${fmt(pct(ilat, 95))} ms (${ilat.length}/${SAMPLES} seen)`);
    report.push(`${preset} idle screen, one change: ${stageReport(ilat.samples, readTrace(traceFile))}`);
    log(report.slice(-3).join('\n'));
    if (!BUSY_ONLY) {
      await world.desk.move(true);
      await sleep(2000);
      const c = await cpu(world, WINDOW_S);
      const moving = await rate(s, WINDOW_S);
      await world.desk.move(false);
      await sleep(2000);
      const quiet = await rate(s, WINDOW_S);
      const lat = await latencySamples(s.page.page, world.desk, SAMPLES);
      await world.desk.move(true);
      report.push(`${preset} (${width} wide): CPU agent ${fmt(c.agent, 1)} %, FFmpeg video ${fmt(c.video, 1)} %, audio ${fmt(c.audio, 1)} % of one core`);
      report.push(`${preset}: wire ${fmt(moving.pair / 1024, 1)} KiB/s moving vs ${fmt(quiet.pair / 1024, 1)} KiB/s quiet (video RTP ${fmt(moving.video / 1024, 1)} vs ${fmt(quiet.video / 1024, 1)} KiB/s, audio ${fmt(quiet.audio / 1024, 1)} KiB/s)`);
      report.push(`${preset}: glass-to-glass median ${fmt(pct(lat, 50))} ms, p95 ${fmt(pct(lat, 95))} ms (${lat.length}/${SAMPLES} samples)`);
      report.push(`${preset}: ${stageReport(lat.samples, readTrace(traceFile))}`);
      log(report.slice(-4).join('\n'));
    }
    // Busy scene: a quarter of the screen changes at 30 fps.
    await world.desk.busy(true);
    await sleep(3000);
    const bc = await cpu(world, WINDOW_S);
    const bw = await rate(s, WINDOW_S);
    const st0 = await s.stats();
    const fr = await shown(s, WINDOW_S);
    // Frames the agent sent meanwhile: what the capture and the encoder kept up with.
    fr.sentFps = readTrace(traceFile).filter((f) => f.sentMs >= fr.fromMs && f.sentMs < fr.toMs).length / ((fr.toMs - fr.fromMs) / 1000);
    const blat = await latencySamples(s.page.page, world.desk, SAMPLES);
    const st1 = await s.stats();
    await world.desk.busy(false);
    report.push(`${preset} busy: glass-to-glass p50 ${fmt(pct(blat, 50))} ms, p95 ${fmt(pct(blat, 95))} ms (${blat.length}/${SAMPLES} seen); ` +
      `frames shown ${fmt(fr.fps, 1)} of 30 per s (${fmt(fr.fpsWithMarker, 1)} while the marker reads every frame; decoded ${fmt(fr.decodedFps, 1)}; captured ${fmt(fr.sentFps, 1)}); freezes ${fr.freezes} (${fmt(fr.frozenS, 2)} s) in ${2 * WINDOW_S} s; jitter buffer ${fmt(fr.jitterMs, 0)} ms/frame`);
    report.push(`${preset} busy: CPU agent ${fmt(bc.agent, 1)} %, FFmpeg video ${fmt(bc.video, 1)} %; wire ${fmt(bw.pair / 1024, 1)} KiB/s (video ${fmt(bw.video / 1024, 1)} KiB/s) (load ${loadNow()})`);
    report.push(`${preset} busy: ${stageReport(blat.samples, readTrace(traceFile))}`);
    report.push(`${preset} busy: ${receiveReport(st0, st1)}`);
    log(report.slice(-4).join('\n'));
  }

  report.push(`agent capture: ${[...new Set(world.agent.matching(/\[h264\] capture/).map((l) => l.replace(/^.*\[h264\] /, '')))].join('; ')}`);
  console.log(`\n==== session benchmark${args.label ? ` (${args.label})` : ''} ====`);
  for (const line of report) console.log(line);
  console.log(`(load average at the end: ${require('os').loadavg().map((v) => v.toFixed(1)).join(' ')}, ${require('os').cpus().length} cores)`);
}, { limitMs: 900000 });
