'use strict';
// The desktop agent runtime for the end-to-end tests: `velkor_runtime_driver` (helpers/
// runtime_driver.cpp) stands in for the desktop window. It prints one line per event
// ("log: ...", "status: ...", "prompt: <sid> <viewerID>", "started: <id>") and takes
// "accept <sid>", "reject <sid>", "password <text>" and "quit" on its standard input.
//
// One RuntimeDriver keeps a private home folder (configuration, machine ID, protected
// secret) across runs, so a second `start()` finds the identity and password of the first.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnTracked, stopChild, waitFor, sleep, log } = require('./harness');

class RuntimeDriver {
  constructor(binary, brokerUrl, { name = 'desk-demo', env = {}, quiet = true } = {}) {
    this.binary = binary;
    this.brokerUrl = brokerUrl;
    this.name = name;
    this.extraEnv = env;
    this.quiet = quiet;
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-runtime-'));
    this.proc = null;
    this.lines = [];  // lines of the current run
    this.runs = 0;
  }

  // Starts a run of the driver (the previous one must have ended).
  start() {
    if (this.proc && this.proc.exitCode === null && this.proc.signalCode === null) throw new Error('driver already running');
    this.lines = [];
    this.runs += 1;
    const tag = `runtime#${this.runs}`;
    this.proc = spawnTracked(tag, this.binary, ['-name', this.name, '-broker', this.brokerUrl], {
      stdin: 'pipe',
      env: {
        VELKOR_ICE_LOCAL_ADDR: '127.0.0.1',
        HOME: this.home,
        APPDATA: '',
        XDG_CONFIG_HOME: path.join(this.home, 'config'),
        XDG_DATA_HOME: path.join(this.home, 'data'),
        ...this.extraEnv,
      },
      onLine: (stream, line) => this.onLine(tag, stream, line),
    });
    this.proc.stdin.on('error', () => { /* the driver went away */ });
    return this;
  }

  onLine(tag, stream, line) {
    this.lines.push(line);
    if (/^log: \s*(frame|size)=/.test(line)) return;  // FFmpeg progress
    if (this.quiet && /^log: .*(ICE|ice |\[ffmpeg\]|\[audio\] ffmpeg)/.test(line)) return;
    log(`${tag}${stream === 'stderr' ? '!' : ''}: ${line}`);
  }

  matching(re, from = 0) { return this.lines.slice(from).filter((l) => re.test(l)); }
  count(re) { return this.matching(re).length; }

  waitLine(what, re, timeoutMs = 30000, from = 0) {
    return waitFor(what, () => {
      const line = this.lines.slice(from).find((l) => re.test(l));
      if (line) return line;
      if (this.proc.exitCode !== null || this.proc.signalCode !== null) throw new Error(`driver exited while waiting for ${what}`);
      return null;
    }, timeoutMs, 50);
  }

  // "started: <id>" of the current run; fails on "start error: ...".
  async waitStarted(timeoutMs = 60000) {
    const line = await this.waitLine('runtime start', /^(started: |start error: )/, timeoutMs);
    if (line.startsWith('start error: ')) throw new Error(`runtime ${line}`);
    this.agentId = line.slice('started: '.length).trim();
    return this.agentId;
  }

  // The viewer ID of the prompt for `sid`, once it appears.
  async waitPrompt(sid, timeoutMs = 30000) {
    const re = new RegExp(`^prompt: ${sid} `);
    const line = await this.waitLine(`prompt for ${sid}`, re, timeoutMs);
    return line.slice(`prompt: ${sid} `.length).trim();
  }

  statuses() { return this.matching(/^status: /).map((l) => l.slice('status: '.length).split(' ')[0]); }

  send(command) { this.proc.stdin.write(`${command}\n`); }

  // "quit" and wait for the exit; answers the exit code and signal.
  async quit(timeoutMs = 15000) {
    if (!this.proc || this.proc.exitCode !== null || this.proc.signalCode !== null) {
      return this.proc ? { code: this.proc.exitCode, signal: this.proc.signalCode } : null;
    }
    this.send('quit');
    const done = await Promise.race([this.proc.exited, sleep(timeoutMs).then(() => null)]);
    if (done) return done;
    log('runtime driver did not quit in time; stopping it');
    await stopChild(this.proc, 3000);
    return { code: this.proc.exitCode, signal: this.proc.signalCode, forced: true };
  }

  // Ends the run (if any) and removes the home folder.
  async dispose() {
    if (this.proc) await stopChild(this.proc, 5000);
    fs.rmSync(this.home, { recursive: true, force: true });
  }
}

module.exports = { RuntimeDriver };
