'use strict';
// The browser harness through the real broker: the viewer page registers, creates a session,
// gets TURN credentials and signals through the broker's HTTP API, as in a real session; the
// agent side is the WebRTC layer (webrtc_peer_probe) bridged to the broker by a minimal agent
// in the driver. The full session test puts `velkor` in headless mode in that place.
//
//   node broker-session.test.js --probe <path> --broker <velkor-broker>
const assert = require('assert/strict');
const { log, waitFor, sleep, runTest, parseArgs } = require('./lib/harness');
const { startCoturn } = require('./lib/coturn');
const { startBroker } = require('./lib/broker');
const { BrokerViewer } = require('./lib/broker-client');
const { BrokerAgent, bridgeProbe } = require('./lib/broker-agent');
const { launchChromium } = require('./lib/chromium');
const { servePages } = require('./lib/page-server');
const { openViewerPage } = require('./lib/viewer-page');
const { startProbe } = require('./lib/probe');

const args = parseArgs();
assert.ok(args.probe && args.broker, '--probe and --broker are required');

runTest('browser session through the broker', async (ctx) => {
  const turn = await startCoturn();
  ctx.onCleanup(() => turn.stop());
  const broker = await startBroker({ binary: args.broker, turnUrls: [turn.turnUrl], turnSecret: turn.secret });
  ctx.onCleanup(() => broker.stop());

  const agent = new BrokerAgent(broker.baseUrl);
  await agent.register('probe agent', 'machine-agent');
  assert.match(agent.id, /^\d{6}$/, 'six-digit agent id');
  const agentTurn = await agent.turn();
  const probe = startProbe(args.probe, {
    stun: turn.stunUrl, turn: agentTurn.urls[0], user: agentTurn.username, pass: agentTurn.credential,
    env: { VELKOR_ICE_LOCAL_ADDR: '127.0.0.1' },
  });
  ctx.onCleanup(async () => { probe.kill(); await probe.exited; });
  await probe.waitEvent('probe ready', (e) => e.event === 'ready', 20000);

  const viewer = new BrokerViewer(broker.baseUrl);
  await viewer.register('operator', 'machine-viewer');
  const sid = await viewer.createSession(agent.id);
  assert.equal(await agent.waitPending(), sid);
  await agent.accept(sid);
  await viewer.waitAccepted();
  const bridge = bridgeProbe(agent, sid, probe);
  ctx.onCleanup(() => bridge.stop());

  const viewerTurn = await viewer.turn();
  const pages = await servePages();
  ctx.onCleanup(() => pages.close());
  const browser = await launchChromium();
  ctx.onCleanup(() => browser.close());
  const page = await openViewerPage(browser, pages.url, viewer.backend);
  await page.start({ iceServers: [{ urls: viewerTurn.urls, username: viewerTurn.username, credential: viewerTurn.credential }], codec: 'h264' });

  await waitFor('page connected', async () => (await page.stats()).connectionState === 'connected', 30000);
  const frames = await waitFor('decoded frames', async () => { const s = await page.stats(); return s.framesDecoded > 0 ? s : null; }, 30000);
  assert.equal(frames.videoWidth, 320);
  assert.deepEqual(frames.selectedPair, { local: 'relay', remote: 'relay' });
  await waitFor('control open', async () => (await page.stats()).channels.control === 'open', 15000);
  await page.send('control', 'ping');
  await waitFor('pong', async () => (await page.messages('control')).some((m) => m.text === 'pong'), 10000);
  const st = await page.state();
  const answer = st.signals.find((s) => s.type === 'answer');
  const ice = st.signals.filter((s) => s.type === 'ice');
  assert.ok(answer && ice.length >= 1 && ice.every((s) => s.id > answer.id), 'answer first, then candidates');
  assert.equal(st.droppedCandidates.length, 0);
  assert.deepEqual(st.errors, []);
  log(`session ${sid}: connected through the broker, ${frames.framesDecoded} frames`);

  // Finishing the session at the broker ends the agent's signal poll.
  await viewer.finish('closed_by_user', agent.id, agent.secret);
  const err = await Promise.race([bridge.done, sleep(15000).then(() => 'still polling')]);
  assert.ok(err instanceof Error, `the agent's poll fails once the session is finished (${err})`);
  log(`agent poll ended: ${err.message}`);
  probe.command('close');
  await waitFor('page sees control closed', async () => (await page.stats()).channels.control === 'closed', 5000, 50);
});
