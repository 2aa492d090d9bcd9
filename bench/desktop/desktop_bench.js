'use strict';
// Figures of the desktop application (prints, asserts nothing): `velkor -gui` against the real
// broker under Xvfb (run through tests/e2e/run-isolated.sh inside scripts/with-test-env).
//
//   start -> page ready        process start to the page's own updateState taking the first state
//   start -> agent ID shown     process start to the first state with the agent ID taken by the page
//   idle memory, idle CPU       the whole process tree (velkor + page engine), 60 s after start,
//                               CPU averaged over 10 s (% of one core)
//
//   node ../../bench/desktop/desktop_bench.js --velkor <velkor> --broker <velkor-broker> [--starts 3]
const fs = require('fs');
const path = require('path');
const lib = (m) => require(path.join(__dirname, '..', '..', 'tests', 'e2e', 'lib', m));
const { log, sleep, waitFor, runTest, parseArgs } = lib('harness');
const { startBroker } = lib('broker');
const { DesktopProcess } = lib('desktop');
const { processTree, cpuTicks } = lib('agent');

const args = parseArgs();
const starts = Number(args.starts || 3);
const TICK_HZ = 100;

// VmRSS counts pages shared between the processes once per process; Pss shares them out.
function memKiB(pid, file, key) {
  try {
    const m = new RegExp(`${key}:\\s+(\\d+) kB`).exec(fs.readFileSync(`/proc/${pid}/${file}`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch { return 0; }
}

async function lineAt(desk, re, timeoutMs = 30000) {
  await waitFor(String(re), () => desk.lines.some((l) => re.test(l)), timeoutMs, 5);
  return Date.now() - desk.startedAt;
}

runTest('desktop bench', async (ctx) => {
  const broker = await startBroker({ binary: args.broker });
  ctx.onCleanup(() => broker.stop());
  const ready = [];
  const idShown = [];
  let last = null;
  for (let i = 0; i < starts; i++) {
    const desk = await DesktopProcess.start(args.velkor, broker.baseUrl, { name: `bench${i}`, devtools: false });
    ctx.onCleanup(() => desk.stop());
    ready.push(await lineAt(desk, /^\[GUI\] page ready/));
    idShown.push(await lineAt(desk, /^\[GUI\] agent ID shown/));
    const at = (re) => desk.lineTimes[desk.lines.findIndex((l) => re.test(l))];
    log(`start ${i + 1}: page ready ${ready[i]} ms, agent ID shown ${idShown[i]} ms ` +
      `(page built ${at(/^\[GUI\] html size/)} ms, window created ${at(/^\[GUI\] webview created/)} ms)`);
    if (i < starts - 1) await desk.stop();
    else last = desk;
  }
  const wait = 60000 - (Date.now() - last.startedAt);
  if (wait > 0) await sleep(wait);
  const tree = () => [last.pid, ...processTree(last.pid).map((p) => p.pid)];
  const ticks = () => tree().reduce((sum, pid) => sum + (cpuTicks(pid) || 0), 0);
  const t0 = ticks();
  const w0 = Date.now();
  await sleep(10000);
  const cpu = ((ticks() - t0) / TICK_HZ) / ((Date.now() - w0) / 1000) * 100;
  const pids = tree();
  const rss = pids.reduce((sum, pid) => sum + memKiB(pid, 'status', 'VmRSS'), 0);
  const pss = pids.reduce((sum, pid) => sum + memKiB(pid, 'smaps_rollup', 'Pss'), 0);
  const med = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
  console.log('');
  console.log(`desktop figures (${starts} starts)`);
  console.log(`  start -> page ready:      median ${med(ready)} ms  (${ready.join(', ')})`);
  console.log(`  start -> agent ID shown:  median ${med(idShown)} ms  (${idShown.join(', ')})`);
  console.log(`  idle after 60 s:          PSS ${(pss / 1024).toFixed(1)} MiB (RSS sum ${(rss / 1024).toFixed(1)} MiB) over ${pids.length} processes, CPU ${cpu.toFixed(2)} % of one core`);
}, { limitMs: 300000 });
