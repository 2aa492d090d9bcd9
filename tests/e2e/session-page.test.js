'use strict';
// The main page's session tab in Chromium against a real headless agent through the real broker
// and coturn, with a host bridge that lacks the Webrtc_* functions, so the page reaches the
// broker itself with the viewer's ID and secret: decoded H.264 of the agent's screen (the
// marker patch's colour), a click that lands on the mapped pixel of the agent's screen,
// clipboard text both ways, the codec menu switching to JPEG pictures, the status menu, the
// end of the session shown when it is finished at the broker, and the tab's close leaving
// no FFmpeg on the agent. Screenshots go to --artifacts.
//   node session-page.test.js --velkor build/velkor --broker build/velkor-broker
//        --desk build/tests/e2e_x_desk [--artifacts dir] [--measure-playout]
const fs = require('fs');
const os = require('os');
const path = require('path');
const { runTest, parseArgs, waitFor, check, log, sleep } = require('./lib/harness');
const { startWorld } = require('./lib/session-world');
const { BrokerViewer } = require('./lib/broker-client');
const { xclip } = require('./lib/agent');
const { buildPage, openMainPage } = require('../webui/lib/main-page.js');

const args = parseArgs();
const artifacts = args.artifacts || path.join(__dirname, '..', '..', 'build', 'test-artifacts');
const WEBRTC = ['goapi_webrtc_turn', 'goapi_webrtc_get_signals', 'goapi_webrtc_post_signal'];

// Keeps every RTCPeerConnection the page makes, for reading its receivers.
const KEEP_PEERS = `(() => {
  const Native = window.RTCPeerConnection;
  window.__pcs = [];
  window.RTCPeerConnection = function (...a) { const pc = new Native(...a); window.__pcs.push(pc); return pc; };
  window.RTCPeerConnection.prototype = Native.prototype;
})()`;

// The colour at a fraction of an element's picture (video or img), read through a canvas.
const SAMPLE = ([sel, fx, fy]) => {
  const el = document.querySelector(sel);
  const w = el.videoWidth || el.naturalWidth;
  const h = el.videoHeight || el.naturalHeight;
  if (!w || !h) return null;
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  const ctx = c.getContext('2d');
  ctx.drawImage(el, 0, 0, w, h);
  const d = ctx.getImageData(Math.floor(fx * w), Math.floor(fy * h), 1, 1).data;
  return { w, h, rgb: [d[0], d[1], d[2]] };
};
const near = (a, b, tol = 40) => a.every((v, i) => Math.abs(v - b[i]) <= tol);

runTest('session page', async (ctx) => {
  fs.mkdirSync(artifacts, { recursive: true });
  // The page is served from its own origin and asks the broker on another: the broker admits
  // any origin, as it must for the desktop's page (a local file).
  const world = await startWorld(ctx, { velkor: args.velkor, broker: args.broker, desk: args.desk, quietAgent: true });
  const patchAt = [120 / world.desk.width, 120 / world.desk.height];

  const viewer = new BrokerViewer(world.broker.baseUrl);
  await viewer.register('operator', `page-viewer-${Date.now()}`);
  const sid = await viewer.createSession(world.agentId);
  await viewer.waitAccepted(30000);
  log(`session ${sid} accepted`);

  // The viewer machine's clipboard as the host's Clipboard_get/Clipboard_set see it.
  const clip = { seq: 1, kind: '', text: '', writes: [] };
  const answers = {
    goapi_clipboard_get: () => JSON.stringify({ seq: clip.seq, kind: clip.kind, text: clip.text }),
    goapi_clipboard_set: (json) => {
      const v = JSON.parse(json);
      clip.writes.push(v.text);
      clip.seq += 1;
      clip.kind = 'text';
      clip.text = v.text;
      return JSON.stringify({ ok: true, seq: clip.seq });
    },
  };
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-session-page-'));
  ctx.onCleanup(() => fs.rmSync(dir, { recursive: true, force: true }));
  buildPage(dir);
  const m = await openMainPage(world.browser, dir, { answers, omit: WEBRTC, viewport: { width: 1280, height: 800 },
    initialState: { agent_id: '000111', agent_status: 'online', debug_logs: true, logs: [] } });
  ctx.onCleanup(() => m.close());
  const { page } = m;
  await page.addInitScript(KEEP_PEERS);
  await page.reload();
  page.on('pageerror', (e) => log(`[page error] ${e}`));
  const view = `[data-view="sess-${sid}"]`;
  const shot = async (name) => {
    const file = path.join(artifacts, `session-${name}.png`);
    await page.screenshot({ path: file });
    log(`screenshot ${file}`);
  };

  // The host's hooks, in the order the host calls them.
  await page.evaluate(([s, agent]) => {
    window.velkorOpenSessionTab({ agent_id: agent, auth_required: true, peer_id: agent, session_id: s, sid: s });
    window.velkorSetSessionStatus(s, 'в ожидании авторизации...');
  }, [sid, world.agentId]);
  check(await page.getAttribute('#tabbar .tab.active', 'data-tab') === `sess-${sid}`, 'the session tab is in front');
  check(await page.getAttribute(`#tabbar [data-tab="sess-${sid}"]`, 'title') === `Сеанс ${world.agentId}`, 'tab title "Сеанс " + agent');
  check(await page.isHidden(`${view} .sess-tools`), 'tool bar hidden while waiting');
  check(await page.isVisible(`${view} .sess-auth`), 'password prompt shown');
  check(m.callsOf('goapi_set_active_session').some((a) => a[0] === sid), 'activation names the session');
  await page.evaluate(([s, info]) => {
    window.velkorSetSessionStatus(s, 'запрос принят, начинается поток');
    window.velkorStartH264Session(s, info, 'h264');
  }, [sid, { broker_url: world.broker.baseUrl, viewer_id: viewer.viewerId, viewer_secret: viewer.secret }]);
  check(await page.isVisible(`${view} .sess-tools`), 'tool bar shown once accepted');
  const menuTitles = await page.$$eval(`${view} .sess-tool`, (els) => els.map((e) => e.title));
  check(menuTitles.join('|') === 'Инструменты|Экран|Управление|Чат|Запись|Завершить', `tool buttons ${menuTitles.join('|')}`);

  // H.264 of the agent's screen, with the marker patch in its colour.
  await waitFor('decoded video', () => page.evaluate((sel) => {
    const v = document.querySelector(sel);
    return v && !v.hidden && v.readyState >= 2 && v.videoWidth > 0 && v.getVideoPlaybackQuality().totalVideoFrames > 5;
  }, `${view} .sess-video`), 30000, 200);
  await world.desk.patch(255, 0, 0);
  const red = await waitFor('red patch in the video', async () => {
    const s = await page.evaluate(SAMPLE, [`${view} .sess-video`, ...patchAt]);
    return s && near(s.rgb, [255, 0, 0]) ? s : null;
  }, 15000, 200);
  check(true, `H.264 ${red.w}x${red.h} shows the red patch (${red.rgb})`);
  const receivers = await page.evaluate(() => window.__pcs[0].getReceivers().map((r) => ({
    kind: r.track.kind, playoutDelayHint: 'playoutDelayHint' in r ? r.playoutDelayHint : 'absent',
    jitterBufferTarget: 'jitterBufferTarget' in r ? r.jitterBufferTarget : 'absent' })));
  const streams = await page.evaluate((sel) => ['.sess-video', '.sess-audio'].map((c) => document.querySelector(sel + ' ' + c).srcObject?.id), view);
  log(`receivers: ${JSON.stringify(receivers)}; video stream ${streams[0]}, audio stream ${streams[1]}`);
  check(receivers.some((r) => r.kind === 'video' && (r.jitterBufferTarget === 0 || r.playoutDelayHint === 0)), 'the video receiver asks for the lowest playout delay');
  const pair = await page.evaluate(async () => {
    let out = null;
    (await window.__pcs[0].getStats()).forEach((r) => { if (r.type === 'local-candidate') out = out || r.candidateType; });
    return out;
  });
  check(pair === 'relay', `relay candidates only (${pair})`);

  // A click at a quarter across and three quarters down the picture lands there on the agent.
  const target = await page.evaluate((sel) => {
    const area = document.querySelector(sel + ' .sess-remote').getBoundingClientRect();
    const v = document.querySelector(sel + ' .sess-video');
    const scale = Math.min(area.width / v.videoWidth, area.height / v.videoHeight);
    const w = v.videoWidth * scale;
    const h = v.videoHeight * scale;
    const left = area.left + (area.width - w) / 2;
    const top = area.top + (area.height - h) / 2;
    return { x: left + w * 0.25, y: top + h * 0.75, fx: Math.round(w * 0.25) / Math.round(w), fy: Math.round(h * 0.75) / Math.round(h) };
  }, view);
  await page.mouse.click(target.x, target.y);
  const want = { x: Math.round(target.fx * (world.desk.width - 1)), y: Math.round(target.fy * (world.desk.height - 1)) };
  const got = await waitFor('pointer on the agent', async () => {
    const p = await world.desk.pointer();
    return Math.abs(p.x - want.x) <= 3 && Math.abs(p.y - want.y) <= 3 ? p : null;
  }, 10000, 200);
  check(true, `click lands on the agent's screen at ${got.x},${got.y} (want ${want.x},${want.y})`);

  // The other scale modes: stretched, a point of the area is the same fraction of the agent's
  // screen; at the original size, the centre of the area is the centre of the picture.
  const pick = (sel) => page.evaluate((q) => document.querySelector(q).click(), sel);
  const clickLands = async (what, x, y, want) => {
    await page.mouse.click(x, y);
    const p = await waitFor(what, async () => {
      const q = await world.desk.pointer();
      return Math.abs(q.x - want.x) <= 3 && Math.abs(q.y - want.y) <= 3 ? q : null;
    }, 10000, 200);
    check(true, `${what}: ${p.x},${p.y} (want ${want.x},${want.y})`);
  };
  const areaBox = () => page.evaluate((sel) => {
    const r = document.querySelector(sel + ' .sess-remote').getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  }, view);
  await pick(`${view} [data-group="scale"][data-value="stretch"]`);
  let box = await areaBox();
  const sx = Math.round(box.left + box.width * 0.75);
  const sy = Math.round(box.top + box.height * 0.25);
  await clickLands('stretched click', sx, sy, {
    x: Math.round(((sx - box.left) / Math.round(box.width)) * (world.desk.width - 1)),
    y: Math.round(((sy - box.top) / Math.round(box.height)) * (world.desk.height - 1)),
  });
  await pick(`${view} [data-group="scale"][data-value="original"]`);
  box = await areaBox();
  const video = await page.evaluate((sel) => {
    const r = document.querySelector(sel + ' .sess-video').getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  }, view);
  const ox = Math.round(box.left + box.width / 2);
  const oy = Math.round(box.top + box.height / 2);
  await clickLands('click at the original size', ox, oy, {
    x: Math.round((Math.round(ox - video.left) / Math.round(video.width)) * (world.desk.width - 1)),
    y: Math.round((Math.round(oy - video.top) / Math.round(video.height)) * (world.desk.height - 1)),
  });
  await shot('original-size');
  await pick(`${view} [data-group="scale"][data-value="adaptive"]`);

  // Clipboard text both ways.
  const mine = `from operator ${Date.now()}`;
  clip.seq += 1;
  clip.kind = 'text';
  clip.text = mine;
  await waitFor('operator text on the agent clipboard', async () => (await xclip.read()) === mine, 10000, 200);
  check(true, 'clipboard: operator → agent');
  const theirs = `from agent ${Date.now()}`;
  await xclip.write(theirs);
  await waitFor('agent text on the operator clipboard', () => clip.writes.includes(theirs), 10000, 200);
  check(true, 'clipboard: agent → operator');

  // Menus and the status menu with a few statistics pulses behind them.
  await sleep(6500);
  await page.click(`${view} .sess-tool[data-tool="screen"]`);
  await page.hover(`${view} [data-menu="screen"] .sess-submenu >> nth=0`);
  await shot('screen-menu');
  const screenItems = await page.$$eval(`${view} [data-menu="screen"] .sess-menu-item`, (els) => els.map((e) => e.querySelector('.sess-menu-text').textContent));
  log(`screen menu: ${screenItems.join(' | ')}`);
  check(screenItems.includes('H.264 (по умолчанию)') && screenItems.includes('Умный режим'), 'screen menu with its submenus');
  await page.click(`${view} .sess-status`);
  check(await page.isHidden(`${view} [data-menu="screen"]`), 'opening the status menu closes the others');
  const rows = Object.fromEntries(await page.$$eval(`${view} .sess-status-rows .kv`, (els) => els.map((e) => [e.dataset.row, e.querySelector('.v').textContent])));
  log(`status menu: ${JSON.stringify(rows)}`);
  check(rows['Кодек'] === 'H.264' && rows['ICE'] === 'connected' && rows['FPS'] !== '-' && /Kbps|Mbps/.test(rows['Битрейт']), 'status menu with H.264 figures');
  await shot('status-menu');
  await page.click(`${view} .sess-status`);

  if (args['measure-playout']) {
    // A steady stream: the busy quarter of the screen and a fixed preset.
    await page.evaluate((sel) => document.querySelector(sel).click(), `${view} [data-group="quality"][data-value="balance"]`);
    await world.desk.busy(true);
    await sleep(3000);
    await measurePlayout(page, `${view} .sess-video`, world.desk, patchAt);
    await world.desk.busy(false);
  }

  // Base64 from the codec menu: the agent sends JPEG pictures over "control".
  await page.click(`${view} .sess-tool[data-tool="screen"]`);
  await page.hover(`${view} [data-menu="screen"] .sess-submenu >> nth=0`);
  await page.click(`${view} [data-group="codec"][data-value="base64"]`);
  check(m.callsOf('goapi_set_codec').some((a) => a[0] === 'base64'), 'Set_codec base64');
  await world.desk.patch(0, 0, 255);
  const blue = await waitFor('blue patch in a picture', async () => {
    const s = await page.evaluate(SAMPLE, [`${view} .sess-picture`, ...patchAt]);
    return s && near(s.rgb, [0, 0, 255]) ? s : null;
  }, 20000, 200);
  check(await page.isHidden(`${view} .sess-video`), `JPEG pictures ${blue.w}x${blue.h} replace the video`);
  await shot('base64');

  // Finished at the broker: the watcher shows the end.
  await viewer.finish('user', viewer.viewerId, viewer.secret);
  await waitFor('end dialog', () => page.isVisible('#dialog'), 10000, 100);
  check(await page.textContent('#dialogTitle') === 'Сессия завершена', 'end dialog title');
  check(await page.textContent('#dialogMessage') === 'Сессия прервана удаленным пользователем.', 'end dialog message');
  await shot('ended');
  await page.click('#dialogButtons [data-button="cancel"]');
  check(await page.isVisible(`${view} .sess-overlay`), '"ОК" keeps the tab, black');

  await page.click(`#tabbar [data-tab="sess-${sid}"] .tab-close`);
  await waitFor('tab gone', async () => !(await page.$(`#tabbar [data-tab="sess-${sid}"]`)), 5000, 100);
  check(m.callsOf('goapi_close_session').some((a) => a[0] === sid), 'closing calls goapi_close_session');
  check(await page.getAttribute('#tabbar .tab.active', 'data-tab') === 'home', 'home in front again');
  check(await page.evaluate(() => window.__pcs.every((pc) => pc.connectionState === 'closed')), 'the page peer is closed');
  await waitFor('agent FFmpeg gone', () => world.agent.ffmpegChildren().length === 0, 15000, 200);
  check(true, 'no FFmpeg left on the agent');
  check(m.errors.length === 0, `no page errors ${m.errors.join('; ')}`);
});

// Glass to glass with the receiver's default playout delay and with the lowest one: the marker
// patch changes colour on the agent's screen (x_desk answers the time it painted) and the page
// notes, on every video frame it shows, when the patch's colour changed.
async function measurePlayout(page, videoSel, desk, patchAt) {
  await page.evaluate(([sel, fx, fy]) => {
    const v = document.querySelector(sel);
    const c = document.createElement('canvas');
    c.width = 8;
    c.height = 8;
    const ctx = c.getContext('2d', { willReadFrequently: true });
    window.__seen = [];
    const onFrame = () => {
      const sx = Math.floor(fx * v.videoWidth);
      const sy = Math.floor(fy * v.videoHeight);
      ctx.drawImage(v, sx, sy, 1, 1, 0, 0, 1, 1);
      const d = ctx.getImageData(0, 0, 1, 1).data;
      window.__seen.push({ t: Date.now(), rgb: [d[0], d[1], d[2]] });
      if (window.__seen.length > 4000) window.__seen.splice(0, 2000);
      v.requestVideoFrameCallback(onFrame);
    };
    v.requestVideoFrameCallback(onFrame);
  }, [videoSel, ...patchAt]);
  const setDelay = (v) => page.evaluate((value) => {
    for (const r of window.__pcs[0].getReceivers()) {
      if ('jitterBufferTarget' in r) r.jitterBufferTarget = value;
      if ('playoutDelayHint' in r) r.playoutDelayHint = value;
    }
  }, v);
  const colours = [[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 0]];
  // The jitter buffer's own delay and target per frame over a window.
  const jitter = () => page.evaluate(async () => {
    let out = null;
    (await window.__pcs[0].getStats()).forEach((r) => {
      if (r.type === 'inbound-rtp' && r.kind === 'video') {
        out = { d: r.jitterBufferDelay || 0, t: r.jitterBufferTargetDelay || 0, n: r.jitterBufferEmittedCount || 0 };
      }
    });
    return out;
  });
  const run = async (label) => {
    const j0 = await jitter();
    const lat = [];
    for (let i = 0; i < 30; i++) {
      const rgb = colours[i % colours.length];
      const painted = await desk.patch(...rgb);
      const seen = await waitFor('patch in the video', () => page.evaluate(([since, want]) => {
        const hit = window.__seen.find((s) => s.t >= since - 5 && s.rgb.every((v, k) => Math.abs(v - want[k]) <= 60));
        return hit ? hit.t : null;
      }, [painted, rgb]), 5000, 20).catch(() => null);
      if (seen) lat.push(seen - painted);
      await sleep(300);
    }
    lat.sort((a, b) => a - b);
    const q = (p) => lat[Math.min(lat.length - 1, Math.floor(p * lat.length))];
    const j1 = await jitter();
    const per = (k) => (j1 && j0 && j1.n > j0.n ? ((1000 * (j1[k] - j0[k])) / (j1.n - j0.n)).toFixed(1) : '-');
    log(`playout ${label}: glass to glass p50 ${q(0.5)} ms, p95 ${q(0.95)} ms over ${lat.length} changes; ` +
      `jitter buffer delay ${per('d')} ms, target ${per('t')} ms per frame`);
  };
  await setDelay(null);
  await sleep(1500);
  await run('default');
  await setDelay(0);
  await sleep(1500);
  await run('lowest');
  await setDelay(null);
  await sleep(1500);
  await run('default again');
  await setDelay(0);
}
