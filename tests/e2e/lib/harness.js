'use strict';
// Small helpers shared by the browser tests: timestamped log, child processes that are always
// stopped when the test ends, and waiting for a condition with a deadline.
const { spawn } = require('child_process');
const readline = require('readline');

const T0 = Date.now();
function log(...args) {
  const t = ((Date.now() - T0) / 1000).toFixed(3);
  console.log(`[${t}] ${args.join(' ')}`);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `check` (sync or async) until it answers a truthy value; fails after `timeoutMs`.
async function waitFor(what, check, timeoutMs = 30000, everyMs = 100) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await sleep(everyMs);
  }
}

const children = new Set();

// Spawns a child in its own process group; stdout/stderr lines go to `onLine(stream, line)`
// (default: the test log with the child's name).
function spawnTracked(name, cmd, args, { env, onLine, stdin = 'ignore' } = {}) {
  const child = spawn(cmd, args, { env: { ...process.env, ...(env || {}) }, stdio: [stdin, 'pipe', 'pipe'], detached: true });
  child.velkorName = name;
  children.add(child);
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => { children.delete(child); resolve({ code, signal }); }));
  child.on('error', (e) => log(`${name}: ${e.message}`));
  for (const stream of ['stdout', 'stderr']) {
    readline.createInterface({ input: child[stream] }).on('line', (line) => {
      if (onLine) onLine(stream, line);
      else log(`${name}: ${line}`);
    });
  }
  child.exited = exited;
  return child;
}

// SIGTERM to the child's group, SIGKILL after `graceMs`.
async function stopChild(child, graceMs = 2000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  try { process.kill(-child.pid, 'SIGTERM'); } catch { }
  const done = await Promise.race([child.exited.then(() => true), sleep(graceMs).then(() => false)]);
  if (!done) {
    try { process.kill(-child.pid, 'SIGKILL'); } catch { }
    await child.exited;
  }
}

async function stopAll() {
  await Promise.all([...children].map((c) => stopChild(c)));
}

// Runs `body` and always cleans up; the process exits 0 on success, 1 on failure.
// `limitMs` bounds the whole run (default 240 s).
function runTest(name, body, { limitMs = 240000 } = {}) {
  const cleanups = [];
  const ctx = { onCleanup: (fn) => cleanups.unshift(fn) };
  const hardLimit = setTimeout(() => { log(`${name}: overall time limit reached`); process.exit(1); }, limitMs);
  (async () => {
    let failed = null;
    try {
      await body(ctx);
    } catch (e) {
      failed = e;
    }
    for (const fn of cleanups) {
      try { await fn(); } catch (e) { log(`cleanup: ${e.message}`); }
    }
    await stopAll();
    clearTimeout(hardLimit);
    if (failed) {
      log(`FAIL ${name}: ${failed.stack || failed}`);
      process.exit(1);
    }
    log(`PASS ${name}`);
    process.exit(0);
  })();
}

function parseArgs(argv = process.argv.slice(2)) {
  const out = {};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (!a.startsWith('--')) continue;
    const eq = a.indexOf('=');
    if (eq > 0) out[a.slice(2, eq)] = a.slice(eq + 1);
    else if (i + 1 < argv.length && !argv[i + 1].startsWith('--')) out[a.slice(2)] = argv[++i];
    else out[a.slice(2)] = true;
  }
  return out;
}

// A named check: throws with its name when it fails, logs it when it holds.
function check(cond, what) {
  if (!cond) throw new Error(`check failed: ${what}`);
  log(`ok: ${what}`);
}

module.exports = { log, sleep, waitFor, check, spawnTracked, stopChild, stopAll, runTest, parseArgs };
