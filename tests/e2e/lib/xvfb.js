'use strict';
// A second X display for one test (the agent's screen, apart from the desktop's): Xvfb on the
// first free display number from 110 up, stopped with the test.
const fs = require('fs');
const { spawnTracked, stopChild, waitFor, log } = require('./harness');

async function startXvfb({ size = '1280x720x24', from = 110 } = {}) {
  for (let n = from; n < from + 40; n++) {
    if (fs.existsSync(`/tmp/.X11-unix/X${n}`) || fs.existsSync(`/tmp/.X${n}-lock`)) continue;
    const proc = spawnTracked(`xvfb:${n}`, 'Xvfb', [`:${n}`, '-screen', '0', size, '-nolisten', 'tcp'], { onLine: () => { } });
    const up = await waitFor(`Xvfb :${n}`, () => fs.existsSync(`/tmp/.X11-unix/X${n}`) || proc.exitCode !== null, 10000, 50)
      .then(() => proc.exitCode === null).catch(() => false);
    // Another run may have taken the number meanwhile: ours only when the lock names our server.
    const lock = (() => { try { return fs.readFileSync(`/tmp/.X${n}-lock`, 'utf8').trim(); } catch { return ''; } })();
    if (up && lock === String(proc.pid)) {
      log(`Xvfb :${n} (${size}) up`);
      return { display: `:${n}`, stop: () => stopChild(proc) };
    }
    await stopChild(proc);
  }
  throw new Error('startXvfb: no free display number');
}

module.exports = { startXvfb };
