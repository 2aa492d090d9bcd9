'use strict';
// The README's run command (scripts/run, with the build as it is) inside the test namespace.
//
// relay: no display, so the headless agent on an Xvfb of its own. Chromium plays the viewer
//        through the run command's broker and its coturn (brokerd/run-coturn.sh): the session
//        connects over a relay pair and H.264 frames decode. coturn's command line carries no
//        secret, its configuration file is the owner's only and allows loopback peers.
//        SIGINT (Ctrl+C) ends the command and everything it started within 10 s.
// demo:  with a display, the demonstration: the demo agent on a private Xvfb with a password,
//        the desktop application on the test's display. The printed ID and password are typed
//        on the desktop's home tab; the operator's session to the demo agent is accepted and
//        shows its screen (a screenshot of the display goes to --artifacts). SIGINT ends
//        everything, as above.
const assert = require('assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { log, sleep, waitFor, check, spawnTracked, runTest, parseArgs } = require('./lib/harness');
const { BrokerViewer } = require('./lib/broker-client');
const { launchChromium } = require('./lib/chromium');
const { servePages } = require('./lib/page-server');
const { openViewerPage } = require('./lib/viewer-page');
const { freePort, attachDevTools, dom, screenshotScreen } = require('./lib/desktop');
const { sessionTab } = require('./lib/operator-world');

const args = parseArgs();
const artifacts = args.artifacts || path.join(__dirname, '..', '..', 'build', 'test-artifacts');
const RUN = path.join(__dirname, '..', '..', 'scripts', 'run');

// Everything of ours that may run in this namespace, by process name.
const KINDS = new Set(['turnserver', 'velkor-broker', 'velkor', 'Xvfb', 'e2e_x_desk', 'ffmpeg', 'pulseaudio', 'QtWebEngineProc']);
function running() {
  const out = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
      if (KINDS.has(comm) && state !== 'Z') out.push(`${comm}[${name}]`);
    } catch { /* gone */ }
  }
  return out;
}

// scripts/run as a child; its output lines are kept.
function startRun(runDir, env) {
  const lines = [];
  const proc = spawnTracked('run', RUN, [], {
    env: {
      VELKOR_RUN_SKIP_BUILD: '1', VELKOR_RUN_DIR: runDir, VELKOR_PORT: String(env.port), VELKOR_NAME: 'run-test',
      // The account's own folders stay out of it.
      HOME: runDir, XDG_CONFIG_HOME: path.join(runDir, 'config'), XDG_DATA_HOME: path.join(runDir, 'data'),
      ...env.extra,
    },
    onLine: (stream, line) => { lines.push(line); log(`run${stream === 'stderr' ? '!' : ''}: ${line}`); },
  });
  const waitLine = (what, re, ms = 90000) => waitFor(what, () => lines.find((l) => re.test(l)), ms, 100);
  return { proc, lines, waitLine };
}

// Ends a run still going (a failed test) the way a user would, so it cleans up after itself:
// SIGINT, SIGKILL to its group after 12 s. Shows the end of the logs it kept in `runDir`.
async function stopRun(run, runDir) {
  if (run.proc.exitCode !== null || run.proc.signalCode !== null) return;
  for (const name of ['demo-agent.log', 'desktop.log', 'broker.log', 'turn/turnserver.log']) {
    let lines = [];
    try { lines = fs.readFileSync(path.join(runDir, name), 'utf8').split('\n').filter((l) => l && !/^\s*(frame|size)=|\[ffmpeg\]|js: Access/.test(l)); } catch { continue; }
    log(`--- ${name} (last lines) ---\n${lines.slice(-15).join('\n')}`);
  }
  try { process.kill(run.proc.pid, 'SIGINT'); } catch { }
  const ended = await Promise.race([run.proc.exited.then(() => true), sleep(12000).then(() => false)]);
  if (!ended) { try { process.kill(-run.proc.pid, 'SIGKILL'); } catch { } }
}

// Ctrl+C: SIGINT to the command alone; it and all it started end within 10 s.
async function interruptAndCheck(run) {
  const before = running();
  log(`running before Ctrl+C: ${before.join(' ')}`);
  const t0 = Date.now();
  process.kill(run.proc.pid, 'SIGINT');
  const exited = await Promise.race([run.proc.exited, sleep(15000).then(() => null)]);
  check(exited !== null, `the run command ends on SIGINT (${Date.now() - t0} ms)`);
  const left = await waitFor('nothing left running', () => (running().length === 0 ? [] : null),
    Math.max(1000, 10000 - (Date.now() - t0)), 100).catch(() => running());
  assert.deepEqual(left, [], `left running after Ctrl+C: ${left.join(' ')}`);
  log(`ok: everything ended ${Date.now() - t0} ms after SIGINT`);
}

function checkCoturnSecret(runDir) {
  const secret = fs.readFileSync(path.join(runDir, 'turn-secret'), 'utf8').trim();
  check(secret.length >= 32, 'the run command made a TURN secret');
  const turn = running().find((p) => p.startsWith('turnserver['));
  check(turn, 'coturn runs');
  const pid = turn.slice(turn.indexOf('[') + 1, -1);
  const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ');
  check(!cmdline.includes(secret), `coturn's command line carries no secret (${cmdline.trim()})`);
  const conf = path.join(runDir, 'turn', 'turnserver.conf');
  check((fs.statSync(conf).mode & 0o077) === 0, 'coturn configuration file is the owner\'s only');
  const text = fs.readFileSync(conf, 'utf8');
  check(text.includes(`static-auth-secret=${secret}\n`) && /^allow-loopback-peers$/m.test(text), 'configuration: the secret, loopback peers allowed');
}

async function relay(ctx) {
  const runDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-runcmd-'));
  ctx.onCleanup(() => fs.rmSync(runDir, { recursive: true, force: true }));
  const port = await freePort();
  // No display: the command starts its own Xvfb for the agent.
  const run = startRun(runDir, { port, extra: { DISPLAY: '' } });
  ctx.onCleanup(() => stopRun(run, runDir));
  await run.waitLine('broker line', /^broker on http:\/\/127\.0\.0\.1:\d+/);
  const idLine = await run.waitLine('agent ID', /^Assigned ID : /);
  const agentId = idLine.replace(/^Assigned ID : /, '').trim();
  checkCoturnSecret(runDir);

  const pages = await servePages();
  ctx.onCleanup(() => pages.close());
  const browser = await launchChromium();
  ctx.onCleanup(() => browser.close());
  const viewer = new BrokerViewer(`http://127.0.0.1:${port}`);
  await viewer.register('operator', 'run-test-viewer');
  await viewer.createSession(agentId);
  await viewer.waitAccepted(30000);
  const turn = await viewer.turn();
  check(turn.urls.some((u) => u.startsWith('turn:127.0.0.1:3478')), `the broker names the run command's coturn (${turn.urls})`);
  const page = await openViewerPage(browser, pages.url, viewer.backend);
  await page.start({ iceServers: [{ urls: turn.urls, username: turn.username, credential: turn.credential }], codec: 'h264' });
  const st = await waitFor('decoded frames through the relay', async () => {
    const s = await page.stats();
    return (s.framesDecoded || 0) >= 5 ? s : null;
  }, 90000, 250);
  assert.deepEqual(st.selectedPair, { local: 'relay', remote: 'relay' });
  log(`ok: session through the run command's relay: ${st.framesDecoded} frames, ${st.videoWidth}x${st.videoHeight}`);
  await page.close().catch(() => { });
  await interruptAndCheck(run);
}

async function demo(ctx) {
  if (!process.env.DISPLAY) throw new Error('no DISPLAY: run inside scripts/with-test-env');
  const runDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-runcmd-'));
  ctx.onCleanup(() => fs.rmSync(runDir, { recursive: true, force: true }));
  const port = await freePort();
  const devtools = await freePort();
  const run = startRun(runDir, { port, extra: { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${devtools}`, QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu' } });
  ctx.onCleanup(() => stopRun(run, runDir));
  const idLine = await run.waitLine('demo agent ID', /^\s*demo agent ID : \d+/);
  const agentId = idLine.replace(/^\s*demo agent ID :\s*/, '').trim();
  const password = (await run.waitLine('password', /^\s*password\s+: \S+/)).replace(/^\s*password\s+:\s*/, '').split(/\s/)[0];
  check(/^\d{6,}$/.test(agentId) && password.length >= 8, `the demo prints the agent ID ${agentId} and a password`);
  check(fs.readFileSync(path.join(runDir, 'demo-password'), 'utf8').trim() === password, 'the printed password is the agent\'s');
  checkCoturnSecret(runDir);
  const kinds = running().map((p) => p.replace(/\[.*/, ''));
  check(kinds.filter((k) => k === 'Xvfb').length === 1 && kinds.includes('e2e_x_desk'), 'the demo agent has its own Xvfb with the moving screen');
  check(kinds.filter((k) => k === 'velkor').length === 2, 'the demo agent and the desktop application run');

  const { page } = await attachDevTools(devtools, 60000);
  await waitFor('the desktop registered', async () => /^\d{6}$/.test((await dom.text(page, '#myAgentId')) || ''), 60000, 200);
  const own = await dom.text(page, '#myAgentId');
  check(own !== agentId, `the desktop has an ID of its own (${own})`);

  await dom.fill(page, '#connectId', agentId);
  await dom.fill(page, '#connectPassword', password);
  await dom.click(page, '#connectButton');
  const tab = await waitFor('the session tab', async () => page.$('[data-tab^="sess-"]'), 60000, 200);
  const sid = (await tab.getAttribute('data-tab')).slice('sess-'.length);
  log(`session tab for ${sid}`);
  const v = await sessionTab({ page }, sid, Date.now()).firstFrames();
  log(`ok: the demo agent's screen shows in the session tab (${v.width}x${v.height}, ${v.frames} frames)`);
  fs.mkdirSync(artifacts, { recursive: true });
  await screenshotScreen(path.join(artifacts, 'run-demo.png'));
  await interruptAndCheck(run);
}

const SCENARIOS = { relay, demo };
const scenario = args.scenario || 'relay';
if (!SCENARIOS[scenario]) throw new Error(`unknown scenario ${scenario}`);
runTest(`run command: ${scenario}`, SCENARIOS[scenario], { limitMs: 300000 });
