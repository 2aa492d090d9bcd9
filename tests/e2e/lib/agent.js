'use strict';
// The real agent for the session tests: `velkor` in headless mode against the test's broker,
// with a private home folder, plus the desktop pieces around it: the x_desk helper (something
// moving on the screen, a marker patch, XQueryPointer), a tone playing into the PulseAudio sink,
// the X clipboard through xclip, and a look at the agent's FFmpeg children in /proc.
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const { execFile, spawn } = require('child_process');
const { spawnTracked, stopChild, waitFor, log } = require('./harness');

class AgentProcess {
  // `args`: more flags after -name and -broker (e.g. -password-file).
  constructor(binary, brokerUrl, { name = 'demo', env = {}, quiet = false, args = [] } = {}) {
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-agent-'));
    this.lines = [];
    this.waiters = [];
    this.quiet = quiet;
    this.proc = spawnTracked('velkor', binary, ['-name', name, '-broker', brokerUrl, ...args], {
      env: {
        VELKOR_ICE_LOCAL_ADDR: '127.0.0.1',
        HOME: this.home,
        XDG_CONFIG_HOME: path.join(this.home, 'config'),
        XDG_DATA_HOME: path.join(this.home, 'data'),
        ...env,
      },
      onLine: (stream, line) => this.onLine(stream, line),
    });
    this.pid = this.proc.pid;
  }

  onLine(stream, line) {
    this.lines.push(line);
    if (/^\s*(frame|size)=/.test(line)) return;  // FFmpeg progress lines
    if (!this.quiet || !/ICE|ice |\[ffmpeg\]/.test(line)) log(`velkor${stream === 'stderr' ? '!' : ''}: ${line}`);
  }

  // Lines matching `re`, from index `from` on.
  matching(re, from = 0) { return this.lines.slice(from).filter((l) => re.test(l)); }
  count(re) { return this.matching(re).length; }

  async waitLine(what, re, timeoutMs = 30000, from = 0) {
    return waitFor(what, () => this.lines.slice(from).find((l) => re.test(l)), timeoutMs, 50);
  }

  async waitReady(timeoutMs = 30000) {
    const line = await this.waitLine('agent registration', /^Assigned ID : /, timeoutMs);
    this.id = line.replace(/^Assigned ID : /, '').trim();
    await this.waitLine('agent loop', /Press Ctrl\+C to exit/, timeoutMs);
    return this.id;
  }

  // FFmpeg processes below the agent (its own process tree).
  ffmpegChildren() { return processTree(this.pid).filter((p) => p.comm === 'ffmpeg'); }

  async stop() {
    await stopChild(this.proc, 5000);
    fs.rmSync(this.home, { recursive: true, force: true });
  }
}

// Every descendant of `rootPid` as { pid, ppid, comm, cmdline }.
function processTree(rootPid) {
  const all = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const comm = stat.slice(stat.indexOf('(') + 1, close);
      const fields = stat.slice(close + 2).split(' ');
      if (fields[0] === 'Z') continue;
      let cmdline = '';
      try { cmdline = fs.readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0').join(' ').trim(); } catch { }
      all.push({ pid: Number(name), ppid: Number(fields[1]), comm, cmdline, utime: Number(fields[11]), stime: Number(fields[12]) });
    } catch { /* gone */ }
  }
  const out = [];
  const parents = new Set([rootPid]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const p of all) {
      if (!parents.has(p.pid) && parents.has(p.ppid)) { parents.add(p.pid); out.push(p); grew = true; }
    }
  }
  return out;
}

// CPU ticks (user + system) of one process, or null when it is gone.
function cpuTicks(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return null;
  }
}

// The x_desk helper: a full-screen window with a moving square; commands over stdin.
// `display` puts it on another X display than the test's.
async function startDesk(binary, { still = false, display } = {}) {
  const env = display ? { ...process.env, DISPLAY: display } : process.env;
  const child = spawn(binary, still ? ['--still'] : [], { stdio: ['pipe', 'pipe', 'pipe'], detached: true, env });
  const replies = [];
  const waiting = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    if (waiting.length) waiting.shift()(line); else replies.push(line);
  });
  readline.createInterface({ input: child.stderr }).on('line', (line) => log(`x_desk: ${line}`));
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const next = () => new Promise((resolve, reject) => {
    if (replies.length) { resolve(replies.shift()); return; }
    const timer = setTimeout(() => reject(new Error('x_desk did not answer')), 10000);
    waiting.push((l) => { clearTimeout(timer); resolve(l); });
  });
  const ready = await next();
  if (!/^ready \d+ \d+$/.test(ready)) throw new Error(`x_desk: ${ready}`);
  const [, w, h] = ready.split(' ').map(Number);
  const cmd = async (line) => { child.stdin.write(`${line}\n`); return next(); };
  return {
    width: w,
    height: h,
    cmd,
    pointer: async () => { const [, x, y] = (await cmd('pointer')).split(' ').map(Number); return { x, y }; },
    patch: async (r, g, b) => Number((await cmd(`patch ${r} ${g} ${b}`)).split(' ')[1]),
    typed: async () => (await cmd('typed')).replace(/^typed ?/, ''),
    click: (x, y, button = 1) => cmd(`click ${x} ${y} ${button}`),
    clicks: async () => { const [, n, x, y, button] = (await cmd('clicks')).split(' ').map(Number); return { n, x, y, button }; },
    move: (on) => cmd(`move ${on ? 'on' : 'off'}`),
    busy: (on) => cmd(`busy ${on ? 'on' : 'off'}`),
    stop: async () => {
      try { child.stdin.write('quit\n'); } catch { }
      const done = await Promise.race([exited.then(() => true), new Promise((r) => setTimeout(() => r(false), 2000))]);
      if (!done) { try { process.kill(-child.pid, 'SIGKILL'); } catch { } }
    },
  };
}

// A 440 Hz tone into the default PulseAudio sink, so the agent's audio capture hears something.
function playTone() {
  const proc = spawnTracked('tone', 'ffmpeg', ['-hide_banner', '-loglevel', 'error', '-re', '-f', 'lavfi',
    '-i', 'sine=frequency=440:sample_rate=48000', '-ac', '2', '-f', 'pulse', 'velkor-e2e-tone']);
  return { stop: () => stopChild(proc) };
}

function run(cmd, args, input, env) {
  return new Promise((resolve, reject) => {
    const child = execFile(cmd, args, { timeout: 10000, env }, (err, stdout) => (err ? reject(err) : resolve(stdout)));
    if (input !== undefined) child.stdin.end(input);
  });
}

// The X clipboard (CLIPBOARD selection) through xclip, on the test's display or on `display`.
// The writing xclip stays in the background to own the selection until someone else takes it.
const onDisplay = (display) => (display ? { ...process.env, DISPLAY: display } : process.env);
const xclip = {
  read: (display) => run('xclip', ['-selection', 'clipboard', '-o'], undefined, onDisplay(display)).catch(() => ''),
  write: (text, display) => new Promise((resolve, reject) => {
    const child = spawn('xclip', ['-selection', 'clipboard', '-i'], { stdio: ['pipe', 'ignore', 'ignore'], detached: true, env: onDisplay(display) });
    child.on('error', reject);
    child.stdin.end(text, () => resolve());
    child.unref();
  }),
};

module.exports = { AgentProcess, startDesk, playTone, xclip, processTree, cpuTicks };
