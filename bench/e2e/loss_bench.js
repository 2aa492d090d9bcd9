'use strict';
// Freezes under packet loss (prints, asserts nothing): the busy scene (a quarter of the screen
// redrawn at 30 fps) through the real agent, broker, coturn and Chromium, with `--loss` % of the
// UDP packets dropped on both relay legs (nftables inside the test's network namespace) for
// `--seconds`, per preset. Figures: freezes and time frozen as the page counts them, frames
// decoded per second, packets lost / NACKed / retransmitted, PLIs, and the agent's encoder
// restarts for key-frame requests.
//
// Where each long gap came from: every presented frame is recorded on the page
// (requestVideoFrameCallback: presentation time, RTP timestamp, receipt of its last packet),
// the receive counters are sampled every 50 ms, and the agent records every frame it sends
// (VELKOR_H264_TRACE). For each gap between two presented frames longer than `--gap` ms
// (default 150) the bench prints how long the late frame took from leaving the agent to its
// receipt, whether it was a key frame, frames skipped, and the losses, NACKs, retransmissions
// and PLIs counted around it. The distribution of send-to-receipt delays of all frames shows
// what a repair costs.
//
//   node ../../bench/e2e/loss_bench.js --velkor <velkor> --broker <velkor-broker>
//        --desk <e2e_x_desk> [--loss 1] [--seconds 60] [--presets balance,quality] [--gap 150]
//        [--label text]
const fs = require('fs');
const os = require('os');
const path = require('path');
const lib = (m) => require(path.join(__dirname, '..', '..', 'tests', 'e2e', 'lib', m));
const { log, sleep, runTest, parseArgs } = lib('harness');
const { startWorld, openSession } = lib('session-world');
const { dropUdp } = lib('netloss');
const { readTrace, alignTrace, pct } = require('./frame_timeline');

const args = parseArgs();
const LOSS = Number(args.loss || 1);
const SECONDS = Number(args.seconds || 60);
const GAP_MS = Number(args.gap || 150);
const WIDTHS = { economy: 960, balance: 1280, quality: 1920 };
const PRESETS = (args.presets || 'balance,quality').split(',');
const KEY_RESTART = /^\[h264\] key frame requested by the viewer: encoder restarted/;
const fmt = (v, d = 0) => (Number.isFinite(v) ? v.toFixed(d) : 'n/a');

// Counter changes between two sampled moments.
function countersBetween(samples, fromMs, toMs) {
  const before = [...samples].reverse().find((x) => x.wallMs <= fromMs) || samples[0];
  const after = samples.find((x) => x.wallMs >= toMs) || samples[samples.length - 1];
  const d = (k) => (after && before ? after[k] - before[k] : NaN);
  return `lost ${d('lost')}, nack ${d('nack')}, rtx ${d('rtx')}, pli ${d('pli')}, key ${d('keys')}, dropped ${d('dropped')}`;
}

// The long gaps of one window and the send-to-receipt delays of its frames.
function gapReport(timeline, samples, trace, t0) {
  const frames = alignTrace(timeline.map(([wallMs, rtp, receiveMs]) => ({ wallMs, rtp, receiveMs })), trace);
  const lines = [];
  const transit = frames.filter((f) => f.sent && f.receiveMs).map((f) => f.receiveMs - f.sent.sentMs);
  lines.push(`  send-to-receipt of ${transit.length} frames: p50 ${fmt(pct(transit, 50), 1)}, p90 ${fmt(pct(transit, 90), 1)}, ` +
    `p99 ${fmt(pct(transit, 99), 1)}, max ${fmt(Math.max(...transit), 1)} ms; over 50 ms: ${transit.filter((v) => v > 50).length}, ` +
    `over 100 ms: ${transit.filter((v) => v > 100).length}`);
  const sentInWindow = trace.filter((f) => f.sentMs >= t0 && f.sentMs <= (frames.length ? frames[frames.length - 1].wallMs : t0));
  const shownRtp = new Set(frames.map((f) => f.sent && f.sent.rtp));
  lines.push(`  agent sent ${sentInWindow.length} frames, page presented ${frames.length} ` +
    `(of the agent's, ${sentInWindow.filter((f) => !shownRtp.has(f.rtp)).length} never presented)`);
  for (let i = 1; i < frames.length; i++) {
    const gap = frames[i].wallMs - frames[i - 1].wallMs;
    if (gap < GAP_MS) continue;
    const f = frames[i];
    const skipped = f.sent && frames[i - 1].sent ? trace.filter((x) => x.sentMs > frames[i - 1].sent.sentMs && x.sentMs < f.sent.sentMs).length : NaN;
    const firstLate = f.sent ? trace.find((x) => x.sentMs > frames[i - 1].sent.sentMs) : null;
    lines.push(`  gap ${fmt(gap)} ms at ${fmt((frames[i - 1].wallMs - t0) / 1000, 2)} s: next frame ` +
      `${f.sent ? `${f.sent.key ? 'KEY ' : ''}${f.sent.bytes} B, sent→receipt ${fmt(f.receiveMs - f.sent.sentMs, 1)} ms, ` +
        `receipt→shown ${fmt(f.wallMs - f.receiveMs, 1)} ms` : 'not in the agent record'}; ` +
      `frames skipped ${skipped}${firstLate ? ` (first after the last shown: ${firstLate.key ? 'KEY ' : ''}${firstLate.bytes} B, sent ${fmt(firstLate.sentMs - frames[i - 1].wallMs, 1)} ms after it was shown)` : ''}; ` +
      `${countersBetween(samples, frames[i - 1].wallMs - 200, f.wallMs)}`);
  }
  return lines;
}

runTest('loss benchmark', async (ctx) => {
  const traceDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-loss-'));
  ctx.onCleanup(() => fs.rmSync(traceDir, { recursive: true, force: true }));
  const traceFile = path.join(traceDir, 'frames.txt');
  const world = await startWorld(ctx, {
    ...args, quietAgent: true,
    agentEnv: { VELKOR_H264_ENCODER: args.encoder || 'libx264', VELKOR_H264_TRACE: traceFile },
  });
  await world.desk.busy(true);
  const s = await openSession(world);
  await s.waitFrames('first frames', 10, 90000);
  const answer = await s.page.page.evaluate(() => (window.viewer.signals.find((x) => x.type === 'answer') || { payload: {} }).payload.sdp || '');
  const videoCodecs = (/m=video[\s\S]*?(?=m=|$)/.exec(answer) || [''])[0].split('\n').filter((l) => l.startsWith('a=rtpmap')).map((l) => l.trim().replace('a=rtpmap:', ''));
  log(`video codecs in the answer: ${videoCodecs.join(', ')}`);
  await s.page.page.evaluate(() => { window.sessionTools.presented.start(); window.sessionTools.sampler.start(50); });
  const report = [];
  for (const preset of PRESETS) {
    await s.signal('quality', { value: preset });
    await s.waitVideoWidth(WIDTHS[preset], 90000);
    await s.waitFrames(`${preset} frames`, 30, 60000);
    await sleep(2000);
    const restarts0 = world.agent.count(KEY_RESTART);
    await s.page.page.evaluate(() => { window.sessionTools.presented.timeline = []; window.sessionTools.sampler.samples = []; });
    const net = dropUdp(LOSS, world.turn.port);
    const a = await s.stats();
    const t0 = Date.now();
    let stalled = 0;
    let prev = a;
    for (let t = 5; t <= SECONDS; t += 5) {
      await sleep(5000);
      const st = await s.stats();
      if (st.framesDecoded <= prev.framesDecoded) stalled++;
      prev = st;
    }
    const dropped = net.dropped();
    net.remove();
    const b = prev;
    const dt = (Date.now() - t0) / 1000;
    const { timeline, samples } = await s.page.page.evaluate(() => {
      return { timeline: window.sessionTools.presented.timeline, samples: window.sessionTools.sampler.samples };
    });
    report.push(`${preset} busy, ${LOSS} % loss for ${dt.toFixed(0)} s: freezes ${b.freezeCount - a.freezeCount} ` +
      `(${(b.totalFreezesDuration - a.totalFreezesDuration).toFixed(2)} s frozen); ` +
      `frames decoded ${((b.framesDecoded - a.framesDecoded) / dt).toFixed(1)}/s, shown ${(timeline.length / dt).toFixed(1)}/s, ` +
      `5-s windows without a frame ${stalled}; ` +
      `dropped on the wire ${dropped}, video lost ${b.videoPacketsLost - a.videoPacketsLost}, NACKs ${b.nackCount - a.nackCount}, ` +
      `retransmitted ${b.retransmittedPacketsReceived - a.retransmittedPacketsReceived}, PLIs ${b.pliCount - a.pliCount}, ` +
      `encoder restarts for a key frame ${world.agent.count(KEY_RESTART) - restarts0}; load ${os.loadavg()[0].toFixed(1)}`);
    if (samples.length > 1) {
      const [f, l] = [samples[0], samples[samples.length - 1]];
      report.push(`  frames received ${l.received - f.received}, decoded ${l.decoded - f.decoded}, dropped by the receiver ${l.dropped - f.dropped}`);
    }
    report.push(...gapReport(timeline, samples, readTrace(traceFile), t0));
    log(report.join('\n'));
  }
  await s.page.page.evaluate(() => window.sessionTools.sampler.stop());
  console.log(`\n==== loss benchmark${args.label ? ` (${args.label})` : ''} ====`);
  console.log(`video codecs in the answer: ${videoCodecs.join(', ')}`);
  for (const line of report) console.log(line);
  console.log(`(load average at the end: ${os.loadavg().map((v) => v.toFixed(1)).join(' ')}, ${os.cpus().length} cores)`);
}, { limitMs: 900000 });
