'use strict';
// Figures of the operator's file manager (prints, asserts nothing): the desktop application
// connects by ID to `velkor` in headless mode through the real broker and coturn (relay-only
// page peer on a loopback-only network; run through tests/e2e/run-isolated.sh inside
// scripts/with-test-env), opens "Передать файлы" and moves one file each way.
//
//   download, upload    MB/s from the click to "Завершена" (MB = 10^6 bytes), best of --rounds
//   CPU                 during each transfer, % of one core: the agent process (its video FFmpeg
//                       apart), the viewer (the desktop process and its page engine processes)
//
//   node ../../bench/e2e/files_bench.js --velkor <velkor> --broker <velkor-broker>
//        --desk <e2e_x_desk> [--mb 200] [--rounds 2]
const fs = require('fs');
const path = require('path');
const lib = (m) => require(path.join(__dirname, '..', '..', 'tests', 'e2e', 'lib', m));
const { log, waitFor, runTest, parseArgs } = lib('harness');
const { startOperatorWorld, connect } = lib('operator-world');
const { cpuTicks, processTree } = lib('agent');
const { fileManager, writeTree, fingerprint } = lib('file-manager');

const args = parseArgs();
const SIZE_MB = Number(args.mb || 200);
const ROUNDS = Number(args.rounds || 2);
const CLK_TCK = 100;
const fmt = (v, d = 1) => (Number.isFinite(v) ? v.toFixed(d) : 'n/a');

const treeTicks = (pid) => new Map([pid, ...processTree(pid).map((p) => p.pid)].map((p) => [p, cpuTicks(p) || 0]));
const spent = (before, after) => [...after].reduce((sum, [pid, t]) => sum + t - (before.get(pid) || 0), 0);
const ffmpegTicks = (world) => new Map(world.agent.ffmpegChildren().map((p) => [p.pid, cpuTicks(p.pid) || 0]));

async function measure(world, fm, start) {
  const before = { agent: cpuTicks(world.agent.pid) || 0, ff: ffmpegTicks(world), viewer: treeTicks(world.desktop.pid) };
  const t0 = Date.now();
  await start();
  const [task] = await fm.settled(1, 600000);
  const dt = (Date.now() - t0) / 1000;
  const pct = (ticks) => (ticks / CLK_TCK / dt) * 100;
  const out = {
    status: task.status,
    error: task.error,
    mbps: task.total / 1e6 / dt,
    seconds: dt,
    agent: pct((cpuTicks(world.agent.pid) || 0) - before.agent),
    ffmpeg: pct(spent(before.ff, ffmpegTicks(world))),
    viewer: pct(spent(before.viewer, treeTicks(world.desktop.pid))),
  };
  await fm.hideAll();
  return out;
}

async function bench(ctx) {
  const world = await startOperatorWorld(ctx, { ...args, tone: false });
  const opHome = world.desktop.home;
  const agentHome = world.agent.home;
  writeTree(path.join(agentHome, 'out'), { files: { 'payload.bin': SIZE_MB * 1024 * 1024 } });
  const want = fingerprint(path.join(agentHome, 'out'));
  const s = await connect(world);
  await s.firstFrames();
  const fm = fileManager(world.page, s);
  await fm.open();
  await waitFor('panes listed', async () => (await fm.note('remote')) !== 'Загрузка...', 30000, 100);
  const rows = [];
  for (let round = 1; round <= ROUNDS; round++) {
    for (const dir of ['download', 'upload']) {
      const dst = dir === 'download' ? path.join(opHome, `in${round}`) : path.join(agentHome, `in${round}`);
      fs.mkdirSync(dst);
      if (dir === 'download') {
        await fm.go('remote', path.join(agentHome, 'out'), 'payload.bin');
        await fm.go('local', dst);
      } else {
        await fm.go('local', path.join(opHome, `in${round}`), 'payload.bin');
        await fm.go('remote', dst);
      }
      const r = await measure(world, fm, () => fm.act(dir === 'download' ? 'remote' : 'local', 'payload.bin', dir));
      const same = JSON.stringify(fingerprint(dst)) === JSON.stringify(want);
      log(`${dir} round ${round}: ${r.status} ${fmt(r.mbps)} MB/s in ${fmt(r.seconds)} s, identical ${same}`);
      rows.push({ dir, ...r, same });
    }
  }
  console.log(`\nfile manager through the TURN relay, ${SIZE_MB} MiB file, best of ${ROUNDS}:`);
  for (const dir of ['download', 'upload']) {
    const list = rows.filter((r) => r.dir === dir && r.status === 'done');
    if (!list.length) {
      console.log(`  ${dir}: failed (${rows.filter((r) => r.dir === dir).map((r) => r.error).join('; ')})`);
      continue;
    }
    const best = list.reduce((a, b) => (b.mbps > a.mbps ? b : a));
    console.log(`  ${dir.padEnd(8)} ${fmt(best.mbps).padStart(6)} MB/s  CPU agent ${fmt(best.agent)} % (video FFmpeg ${fmt(best.ffmpeg)} %), viewer ${fmt(best.viewer)} % of one core; identical: ${list.every((r) => r.same)}`);
  }
  console.log(`(load average at the end: ${require('os').loadavg().map((x) => x.toFixed(1)).join(' ')}, ${require('os').cpus().length} cores)`);
}

runTest('file manager bench', bench, { limitMs: 1200000 });
