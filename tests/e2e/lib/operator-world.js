'use strict';
// The operator console end to end: the desktop application (on the test's display, attached
// over DevTools) connects by ID to a headless agent whose screen is a second Xvfb with the x_desk
// helper on it, through the real broker and coturn. `startOperatorWorld` starts all of it;
// `connect` plays the operator on the home tab and answers the session tab as an object the
// tests read (its status, frames, pixels, the page peer's statistics, its menus).
const fs = require('fs');
const os = require('os');
const path = require('path');
const { log, waitFor } = require('./harness');
const { startCoturn } = require('./coturn');
const { startBroker } = require('./broker');
const { AgentProcess, startDesk, playTone } = require('./agent');
const { DesktopProcess, dom } = require('./desktop');
const { startXvfb } = require('./xvfb');

// Every RTCPeerConnection the page makes from now on is kept in `window.__velkorPcs`, so the
// test can read its statistics (the page keeps its peers to itself).
const KEEP_PEERS = `(() => {
  if (window.__velkorPcs) return;
  window.__velkorPcs = [];
  const Native = window.RTCPeerConnection;
  const Kept = function (...a) { const pc = new Native(...a); window.__velkorPcs.push(pc); return pc; };
  Kept.prototype = Native.prototype;
  Object.setPrototypeOf(Kept, Native);
  window.RTCPeerConnection = Kept;
})()`;

// `password`: the agent asks viewers for it (-password-file); `agentSize`: its screen;
// `desktopHome`: the desktop's home folder, kept by the caller (across restarts).
async function startOperatorWorld(ctx, { velkor, broker: brokerBin, desk: deskBin, password = '', agentSize = '1280x720x24', tone = true, quietAgent = true, agentEnv = {}, desktopHome }) {
  if (!velkor || !brokerBin || !deskBin) throw new Error('--velkor, --broker and --desk are required');
  if (!process.env.DISPLAY) throw new Error('no DISPLAY: run inside scripts/with-test-env');
  const world = {};
  world.screen = await startXvfb({ size: agentSize });
  ctx.onCleanup(() => world.screen.stop());
  world.desk = await startDesk(deskBin, { display: world.screen.display });
  ctx.onCleanup(() => world.desk.stop());
  if (tone) {
    world.tone = playTone();
    ctx.onCleanup(() => world.tone.stop());
  }
  world.turn = await startCoturn();
  ctx.onCleanup(() => world.turn.stop());
  world.broker = await startBroker({ binary: brokerBin, turnUrls: [world.turn.turnUrl], turnSecret: world.turn.secret });
  ctx.onCleanup(() => world.broker.stop());

  const agentArgs = [];
  if (password) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-pass-'));
    ctx.onCleanup(() => fs.rmSync(dir, { recursive: true, force: true }));
    fs.writeFileSync(path.join(dir, 'password'), `${password}\n`, { mode: 0o600 });
    agentArgs.push('-password-file', path.join(dir, 'password'));
  }
  world.agent = new AgentProcess(velkor, world.broker.baseUrl, {
    name: 'remote-pc', quiet: quietAgent, args: agentArgs, env: { DISPLAY: world.screen.display, ...agentEnv },
  });
  ctx.onCleanup(() => world.agent.stop());
  world.agentId = await world.agent.waitReady(60000);
  log(`agent ${world.agentId} online on ${world.screen.display}`);

  ctx.onCleanup(() => world.desktop && world.desktop.stop());
  await startDesktop(world, velkor, desktopHome);
  return world;
}

// Starts the operator's desktop application (again, after `world.desktop.stop()`), attached
// over DevTools, and waits until it registered.
async function startDesktop(world, velkor, home) {
  world.desktop = await DesktopProcess.start(velkor, world.broker.baseUrl, {
    name: 'operator',
    home,
    env: { QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu --allow-loopback-in-peer-connection' },
  });
  world.page = await world.desktop.attach(60000);
  await world.page.evaluate(KEEP_PEERS);
  await waitFor('the desktop registered', async () => /^\d{6}$/.test((await dom.text(world.page, '#myAgentId')) || ''), 60000, 200);
  return world.page;
}

// The operator types the ID (and password) on the home tab and presses "Подключиться"; answers
// once the session tab is there.
async function connect(world, { password = '', agentId = world.agentId } = {}) {
  const page = world.page;
  const before = new Set(await page.evaluate(() => [...document.querySelectorAll('[data-tab^="sess-"]')].map((t) => t.dataset.tab)));
  await dom.click(page, '[data-tab="home"]');
  await dom.fill(page, '#connectId', agentId);
  await dom.fill(page, '#connectPassword', password);
  const t0 = Date.now();
  await dom.click(page, '#connectButton');
  const tab = await waitFor('a new session tab', async () => {
    const tabs = await page.evaluate(() => [...document.querySelectorAll('[data-tab^="sess-"]')].map((t) => t.dataset.tab));
    return tabs.find((t) => !before.has(t));
  }, 60000, 100);
  const sid = tab.slice('sess-'.length);
  log(`session tab ${tab}`);
  return sessionTab(world, sid, t0);
}

function sessionTab(world, sid, clickedAt) {
  const page = world.page;
  const view = `.session-view[data-sid="${sid}"]`;
  const s = {
    sid,
    clickedAt,
    view,
    status: () => dom.text(page, `${view} .sess-status`),
    waitStatus: (re, ms = 60000) => waitFor(`status ${re}`, async () => {
      const t = await s.status();
      return re.test(t || '') ? t : null;
    }, ms, 100),
    // The video element: frames shown and size.
    video: () => page.evaluate((v) => {
      const el = document.querySelector(`${v} .sess-video`);
      if (!el) return null;
      const q = el.getVideoPlaybackQuality ? el.getVideoPlaybackQuality() : { totalVideoFrames: 0 };
      return { width: el.videoWidth, height: el.videoHeight, frames: q.totalVideoFrames, hidden: el.hidden, ready: el.readyState };
    }, view),
    // The picture element (JPEG path).
    picture: () => page.evaluate((v) => {
      const el = document.querySelector(`${v} .sess-picture`);
      if (!el) return null;
      return { width: el.naturalWidth, height: el.naturalHeight, src: el.src ? el.src.slice(0, 64) : '', hidden: el.hidden };
    }, view),
    // The colour at agent-screen point (x, y) of the shown video or picture: [r, g, b].
    pixel: (x, y, { screenW, screenH, source = 'video' }) => page.evaluate(([v, px, py, sw, sh, src]) => {
      const el = document.querySelector(`${v} ${src === 'video' ? '.sess-video' : '.sess-picture'}`);
      const w = src === 'video' ? el.videoWidth : el.naturalWidth;
      const h = src === 'video' ? el.videoHeight : el.naturalHeight;
      if (!w || !h) return null;
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      const g = c.getContext('2d');
      g.drawImage(el, 0, 0, w, h);
      const d = g.getImageData(Math.round((px * w) / sw), Math.round((py * h) / sh), 1, 1).data;
      return [d[0], d[1], d[2]];
    }, [view, x, y, screenW, screenH, source]),
    // Inbound RTP of the session's page peer (the last one the page made).
    rtp: () => page.evaluate(async () => {
      const pcs = window.__velkorPcs || [];
      const pc = pcs[pcs.length - 1];
      if (!pc) return null;
      const out = { state: pc.connectionState, video: {}, audio: {}, pair: null };
      const stats = await pc.getStats();
      stats.forEach((r) => {
        if (r.type === 'inbound-rtp') {
          out[r.kind] = { packets: r.packetsReceived || 0, bytes: r.bytesReceived || 0, frames: r.framesDecoded || 0, width: r.frameWidth, height: r.frameHeight };
        }
        if (r.type === 'candidate-pair' && r.nominated && r.state === 'succeeded') {
          const l = stats.get(r.localCandidateId);
          const rc = stats.get(r.remoteCandidateId);
          out.pair = { local: l && l.candidateType, remote: rc && rc.candidateType, bytes: r.bytesReceived };
        }
      });
      return out;
    }),
    // Where agent-screen point (x, y) is on the desktop's page, for the video shown with
    // `object-fit: contain` in its element.
    clientPoint: (x, y, { screenW, screenH }) => page.evaluate(([v, px, py, sw, sh]) => {
      const el = document.querySelector(`${v} .sess-video`);
      const r = el.getBoundingClientRect();
      const scale = Math.min(r.width / sw, r.height / sh);
      const left = r.left + (r.width - sw * scale) / 2;
      const top = r.top + (r.height - sh * scale) / 2;
      return { x: left + px * scale, y: top + py * scale, scale };
    }, [view, x, y, screenW, screenH]),
    // A menu item of the session bar: opens the tool's menu and clicks the item.
    menu: async (tool, itemSelector) => {
      await dom.click(page, `${view} .sess-tool[data-tool="${tool}"]`);
      await dom.click(page, `${view} .sess-menu[data-menu="${tool}"] ${itemSelector}`);
    },
    authVisible: () => page.evaluate((v) => {
      const el = document.querySelector(`${v} .sess-auth`);
      return !!el && !el.hidden;
    }, view),
    sendAuth: async (pwd) => {
      await dom.fill(page, `${view} .sess-auth-input`, pwd);
      await dom.click(page, `${view} .sess-auth-send`);
    },
  };
  s.waitFrames = (what, min = 1, ms = 60000) => waitFor(what, async () => {
    const v = await s.video();
    return v && v.width > 0 && v.frames >= min ? v : null;
  }, ms, 100);
  // The first H.264 frames of the session. The page gives H.264 4 s to show a frame before it
  // asks for pictures instead; a loaded machine can miss that, and then the operator picks
  // H.264 again in the screen menu, as the test does here (once).
  s.firstFrames = async (min = 5, ms = 90000) => {
    const first = await waitFor('H.264 frames or the fallback to pictures', async () => {
      const [v, p] = [await s.video(), await s.picture()];
      if (v && v.width > 0 && v.frames >= min) return { video: v };
      if (p && !p.hidden && p.width > 0) return { fellBack: true };
      return null;
    }, ms, 100);
    if (first.video) return first.video;
    log('the page fell back to pictures before the first H.264 frame: H.264 again from the menu');
    await s.menu('screen', '[data-group="codec"][data-value="h264"]');
    return s.waitFrames('H.264 frames after choosing H.264 again', min, ms);
  };
  return s;
}

module.exports = { startOperatorWorld, startDesktop, connect, sessionTab, KEEP_PEERS };
