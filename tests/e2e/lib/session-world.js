'use strict';
// Everything a real session needs, started for one test and stopped at its end: the moving
// desktop (x_desk), a tone in the sound sink, coturn, the broker, `velkor -name demo` in headless
// mode and Chromium; `openSession` then plays the viewer: register, create the session, wait for
// the agent to accept it, open the test page and start its peer with the broker's TURN servers.
const { log, waitFor } = require('./harness');
const { startCoturn } = require('./coturn');
const { startBroker } = require('./broker');
const { BrokerViewer } = require('./broker-client');
const { launchChromium } = require('./chromium');
const { servePages } = require('./page-server');
const { openViewerPage } = require('./viewer-page');
const { AgentProcess, startDesk, playTone } = require('./agent');

// `withAgent: false` leaves the agent out (a test that brings its own, e.g. the desktop runtime).
async function startWorld(ctx, { velkor, broker: brokerBin, desk: deskBin, tone = true, still = false, quietAgent = false, agentEnv = {}, withAgent = true }) {
  if ((withAgent && !velkor) || !brokerBin || !deskBin) throw new Error(`${withAgent ? '--velkor, ' : ''}--broker and --desk are required`);
  if (!process.env.DISPLAY) throw new Error('no DISPLAY: run inside scripts/with-test-env');
  const world = {};
  world.desk = await startDesk(deskBin, { still });
  ctx.onCleanup(() => world.desk.stop());
  if (tone) {
    world.tone = playTone();
    ctx.onCleanup(() => world.tone.stop());
  }
  world.turn = await startCoturn();
  ctx.onCleanup(() => world.turn.stop());
  world.broker = await startBroker({ binary: brokerBin, turnUrls: [world.turn.turnUrl], turnSecret: world.turn.secret });
  ctx.onCleanup(() => world.broker.stop());
  if (withAgent) {
    world.agent = new AgentProcess(velkor, world.broker.baseUrl, { name: 'demo', quiet: quietAgent, env: agentEnv });
    ctx.onCleanup(() => world.agent.stop());
    world.agentId = await world.agent.waitReady(60000);
    log(`agent ${world.agentId} online`);
  }
  world.pages = await servePages();
  ctx.onCleanup(() => world.pages.close());
  world.browser = await launchChromium();
  ctx.onCleanup(() => world.browser.close());
  return world;
}

// One viewer session against the world's agent. `extraChannels` as in viewer-peer.js.
async function openSession(world, { codec = 'h264', extraChannels = [], joinStreams = false, machine = `viewer-${Date.now()}-${Math.random()}` } = {}) {
  const viewer = new BrokerViewer(world.broker.baseUrl);
  await viewer.register('operator', machine);
  const sid = await viewer.createSession(world.agentId);
  await world.agent.waitLine(`agent accepts ${sid}`, new RegExp(`^session accepted: ${sid}$`), 30000);
  await viewer.waitAccepted(30000);
  return attachPage(world, viewer, sid, { codec, extraChannels, joinStreams });
}

// Opens the test page for an accepted session of `viewer` and starts its peer with the broker's
// TURN servers; answers the session object the tests read.
async function attachPage(world, viewer, sid, { codec = 'h264', extraChannels = [], joinStreams = false } = {}) {
  const turn = await viewer.turn();
  const page = await openViewerPage(world.browser, world.pages.url, viewer.backend);
  await page.page.addScriptTag({ url: `${world.pages.url}/session-tools.js` });
  await page.start({ iceServers: [{ urls: turn.urls, username: turn.username, credential: turn.credential }], codec, extraChannels, joinStreams });
  const session = {
    sid, viewer, page,
    signal: (type, payload) => viewer.postSignal(type, JSON.stringify(payload)),
    stats: () => page.stats(),
    // Agent signals seen by the page, with payloads.
    signals: () => page.page.evaluate(() => window.viewer.signals.map((s) => ({ id: s.id, type: s.type, payload: s.payload }))),
    jpeg: () => page.page.evaluate(() => window.sessionTools.jpeg.summary()),
    watchJpeg: () => page.page.evaluate(() => { window.sessionTools.jpeg.attach(window.viewer.channels.control); return true; }),
    texts: async (label) => (await page.messages(label)).filter((m) => m.text !== undefined).map((m) => m.text),
  };
  session.waitFrames = async (what, min = 1, timeoutMs = 60000) => {
    const start = (await session.stats()).framesDecoded || 0;
    return waitFor(what, async () => {
      const s = await session.stats();
      return (s.framesDecoded || 0) >= start + min ? s : null;
    }, timeoutMs, 200);
  };
  session.waitVideoWidth = (width, timeoutMs = 60000) => waitFor(`video ${width} wide`, async () => {
    const s = await session.stats();
    return s.videoWidth === width ? s : null;
  }, timeoutMs, 200);
  return session;
}

module.exports = { startWorld, openSession, attachPage };
