'use strict';
// Prints how long the steps of a session take with the WebRTC layer answering headless
// Chromium through coturn (loopback only): offer -> answer applied -> connected -> first video
// frame, and closing (layer close time, time until the page sees the channel closed).
//
//   tests/e2e/run-isolated.sh node ../../bench/webrtc/offer_to_frame.js --probe build/tests/webrtc_peer_probe [--rounds 5]
const path = require('path');
const lib = (m) => require(path.join(__dirname, '..', '..', 'tests', 'e2e', 'lib', m));
const { waitFor, parseArgs, stopAll } = lib('harness');
const { startCoturn } = lib('coturn');
const { launchChromium } = lib('chromium');
const { servePages } = lib('page-server');
const { openViewerPage } = lib('viewer-page');
const { startProbe } = lib('probe');

const args = parseArgs();
const rounds = Number(args.rounds || 5);
const probePath = path.resolve(process.env.INIT_CWD || process.cwd(), args.probe || '');

const median = (a) => { const s = [...a].sort((x, y) => x - y); return s.length ? s[Math.floor((s.length - 1) / 2)] : NaN; };
const fmt = (a) => `median ${median(a).toFixed(0)} ms, min ${Math.min(...a).toFixed(0)}, max ${Math.max(...a).toFixed(0)} (n=${a.length})`;

(async () => {
  const turn = await startCoturn();
  const pages = await servePages();
  const browser = await launchChromium();
  const figures = { answer: [], connected: [], firstFrame: [], layerClose: [], pageSeesClose: [] };
  try {
    for (let i = 0; i < rounds; i++) {
      const agent = turn.credentials(`agent-${i}`);
      const view = turn.credentials(`viewer-${i}`);
      const probe = startProbe(probePath, { stun: turn.stunUrl, turn: turn.turnUrl, user: agent.username, pass: agent.credential, env: { VELKOR_ICE_LOCAL_ADDR: '127.0.0.1', ...(process.env.PROBE_GST_DEBUG ? { GST_DEBUG: process.env.PROBE_GST_DEBUG, GST_DEBUG_NO_COLOR: '1' } : {}) } });
      await probe.waitEvent('ready', (e) => e.event === 'ready', 20000);
      const viewer = await openViewerPage(browser, pages.url, probe.backend);
      await viewer.start({ iceServers: [{ urls: turn.turnUrl, username: view.username, credential: view.credential }], codec: 'h264' });
      const st = await waitFor('first frame', async () => { const s = await viewer.state(); return s.marks.firstFrame ? s : null; }, 30000, 20);
      const m = st.marks;
      figures.answer.push(m.answerApplied - m.offerPosted);
      figures.connected.push(m.conn_connected - m.offerPosted);
      figures.firstFrame.push(m.firstFrame - m.offerPosted);
      await waitFor('control open', async () => (await viewer.stats()).channels.control === 'open', 10000, 20);
      await probe.waitEvent('layer saw control open', (e) => e.event === 'dc_open', 10000);
      const t0 = Date.now();
      probe.command('close');
      await waitFor('page sees close', async () => (await viewer.stats()).channels.control === 'closed', 10000, 10);
      figures.pageSeesClose.push(Date.now() - t0);
      const closed = await probe.waitEvent('closed', (e) => e.event === 'closed', 10000);
      figures.layerClose.push(closed.ms);
      await probe.exited;
      await viewer.page.close();
    }
    console.log(`offer -> answer applied:      ${fmt(figures.answer)}`);
    console.log(`offer -> connected:           ${fmt(figures.connected)}`);
    console.log(`offer -> first video frame:   ${fmt(figures.firstFrame)}`);
    console.log(`layer close():                ${fmt(figures.layerClose)}`);
    console.log(`close -> page sees channel closed: ${fmt(figures.pageSeesClose)}`);
  } finally {
    await browser.close();
    await pages.close();
    await turn.stop();
    await stopAll();
  }
  process.exit(0);
})().catch((e) => { console.error(e); process.exit(1); });
