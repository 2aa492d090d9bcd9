'use strict';
// Freezes under packet loss (prints, asserts nothing): the busy scene (a quarter of the screen
// redrawn at 30 fps) through the real agent, broker, coturn and Chromium, with `--loss` % of the
// UDP packets dropped on both relay legs (nftables inside the test's network namespace) for
// `--seconds`, per preset. Figures: freezes and time frozen as the page counts them, frames
// decoded per second, packets lost / NACKed / retransmitted, PLIs, and the agent's encoder
// restarts for key-frame requests.
//
//   node ../../bench/e2e/loss_bench.js --velkor <velkor> --broker <velkor-broker>
//        --desk <e2e_x_desk> [--loss 1] [--seconds 60] [--presets balance,quality] [--label text]
const path = require('path');
const lib = (m) => require(path.join(__dirname, '..', '..', 'tests', 'e2e', 'lib', m));
const { log, sleep, runTest, parseArgs } = lib('harness');
const { startWorld, openSession } = lib('session-world');
const { dropUdp } = lib('netloss');

const args = parseArgs();
const LOSS = Number(args.loss || 1);
const SECONDS = Number(args.seconds || 60);
const WIDTHS = { economy: 960, balance: 1280, quality: 1920 };
const PRESETS = (args.presets || 'balance,quality').split(',');
const KEY_RESTART = /^\[h264\] key frame requested by the viewer: encoder restarted/;

runTest('loss benchmark', async (ctx) => {
  const world = await startWorld(ctx, { ...args, agentEnv: { VELKOR_H264_ENCODER: args.encoder || 'libx264' } });
  await world.desk.busy(true);
  const s = await openSession(world);
  await s.waitFrames('first frames', 10, 90000);
  const report = [];
  for (const preset of PRESETS) {
    await s.signal('quality', { value: preset });
    await s.waitVideoWidth(WIDTHS[preset], 90000);
    await s.waitFrames(`${preset} frames`, 30, 60000);
    await sleep(2000);
    const restarts0 = world.agent.count(KEY_RESTART);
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
    report.push(`${preset} busy, ${LOSS} % loss for ${dt.toFixed(0)} s: freezes ${b.freezeCount - a.freezeCount} ` +
      `(${(b.totalFreezesDuration - a.totalFreezesDuration).toFixed(2)} s frozen); ` +
      `frames decoded ${((b.framesDecoded - a.framesDecoded) / dt).toFixed(1)}/s, 5-s windows without a frame ${stalled}; ` +
      `dropped on the wire ${dropped}, video lost ${b.videoPacketsLost - a.videoPacketsLost}, NACKs ${b.nackCount - a.nackCount}, ` +
      `retransmitted ${b.retransmittedPacketsReceived - a.retransmittedPacketsReceived}, PLIs ${b.pliCount - a.pliCount}, ` +
      `encoder restarts for a key frame ${world.agent.count(KEY_RESTART) - restarts0}`);
    log(report[report.length - 1]);
  }
  console.log(`\n==== loss benchmark${args.label ? ` (${args.label})` : ''} ====`);
  for (const line of report) console.log(line);
  console.log(`(load average at the end: ${require('os').loadavg().map((v) => v.toFixed(1)).join(' ')}, ${require('os').cpus().length} cores)`);
}, { limitMs: 900000 });
