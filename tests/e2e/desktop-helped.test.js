'use strict';
// The helped person's side of the desktop application under Xvfb, with a tray (trayer) and a
// compositor (xcompmgr), the real broker, coturn and a Chromium viewer:
//   node desktop-helped.test.js --velkor build/velkor --broker build/velkor-broker --desk build/tests/e2e_x_desk
//        [--artifacts dir]
// 1. A viewer asks for a session: the request window appears centred with the operator's name;
//    "Принять" starts the session, the viewer streams, the banner appears top right with the
//    name and a running timer, folds to its tab and unfolds; the tray shows "connected".
// 2. "Завершить сессию" ends it: the viewer's peer closes, the broker has it finished, no FFmpeg
//    is left, the banner goes and the tray shows the normal picture again.
// 3. A second request is rejected with "Отклонить": the viewer's wait ends with the rejection.
// 4. A third request that the viewer gives up on closes its window on its own.
// 5. The main window hidden to the tray comes back with a real click on the tray icon.
const fs = require('fs');
const path = require('path');
const { execFile } = require('child_process');
const { runTest, parseArgs, waitFor, sleep, check, log, spawnTracked, stopChild } = require('./lib/harness');
const { startWorld, attachPage } = require('./lib/session-world');
const { BrokerViewer } = require('./lib/broker-client');
const { DesktopProcess, screenshotScreen } = require('./lib/desktop');

const args = parseArgs();
const artifacts = args.artifacts || path.join(__dirname, '..', '..', 'build', 'test-artifacts');
const TRAY_HEIGHT = 32;

// The pixels of a screen rectangle as RGB bytes.
function grab(x, y, w, h) {
  return new Promise((resolve, reject) => {
    execFile('ffmpeg', ['-loglevel', 'error', '-f', 'x11grab', '-video_size', `${w}x${h}`, '-i',
      `${process.env.DISPLAY}+${x},${y}`, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'],
    { encoding: 'buffer', maxBuffer: 16 << 20 }, (err, out) => (err ? reject(err) : resolve(out)));
  });
}

const TRAY_WIDTH = 96;
function pictureOf(r, g, b) {
  if (g > 120 && g > r + 50 && g > b + 50) return 'connected';
  if (r > 180 && g > 110 && b < 60) return 'waiting';
  if (r > 170 && g < 80 && b < 80) return 'not connected';
  if (b > 180 && b > r + 40) return 'normal';
  return null;
}

// What the tray shows: the picture most of the tray's pixels belong to, and where it is.
async function trayPicture() {
  const px = await grab(0, 0, TRAY_WIDTH, TRAY_HEIGHT);
  const count = { connected: 0, 'not connected': 0, waiting: 0, normal: 0 };
  for (let i = 0; i + 2 < px.length; i += 3) {
    const p = pictureOf(px[i], px[i + 1], px[i + 2]);
    if (p) count[p]++;
  }
  const best = Object.entries(count).sort((a, b) => b[1] - a[1])[0];
  return best[1] > 60 ? best[0] : `none ${JSON.stringify(count)}`;
}

async function trayIconCentre() {
  const px = await grab(0, 0, TRAY_WIDTH, TRAY_HEIGHT);
  let [x0, y0, x1, y1] = [TRAY_WIDTH, TRAY_HEIGHT, -1, -1];
  for (let i = 0; i + 2 < px.length; i += 3) {
    if (!pictureOf(px[i], px[i + 1], px[i + 2])) continue;
    const x = (i / 3) % TRAY_WIDTH;
    const y = Math.floor(i / 3 / TRAY_WIDTH);
    [x0, y0, x1, y1] = [Math.min(x0, x), Math.min(y0, y), Math.max(x1, x), Math.max(y1, y)];
  }
  return x1 < 0 ? null : { x: Math.round((x0 + x1) / 2), y: Math.round((y0 + y1) / 2) };
}

// The first X window whose name is `title` (its id), from the whole window tree.
function xWindowTitled(title) {
  return new Promise((resolve) => {
    execFile('xwininfo', ['-root', '-tree'], { env: { ...process.env, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8' }, maxBuffer: 16 << 20 },
      (err, out) => {
        if (err) { log(`xwininfo: ${err.message}`); resolve(null); return; }
        const line = out.split('\n').find((l) => l.includes(`"${title}"`));
        resolve(line ? line.trim().split(/\s+/)[0] : null);
      });
  });
}

// Whether the X window with this title is mapped ("IsViewable").
async function xViewable(title) {
  const id = await xWindowTitled(title);
  if (!id) return false;
  return new Promise((resolve) => {
    execFile('xwininfo', ['-id', id], (err, out) => resolve(!err && /Map State: IsViewable/.test(out)));
  });
}

// The page of one of the application's windows, by the file it was loaded from.
async function findPage(desk, file) {
  for (const c of desk.browser.contexts()) {
    for (const p of c.pages()) if (p.url().endsWith(`/${file}`)) return p;
  }
  return null;
}

async function waitWindow(desk, file, timeoutMs = 30000) {
  const p = await waitFor(`${file} window`, () => findPage(desk, file), timeoutMs, 100);
  await p.waitForLoadState('domcontentloaded');
  return p;
}

// Keeps every state the main page receives (the log comes with each).
const RECORD_PUSHES = `(() => {
  if (window.__pushes) return;
  window.__pushes = [];
  const inner = window.updateState;
  window.updateState = (s) => { window.__pushes.push({ s }); if (window.__pushes.length > 20) window.__pushes.shift(); if (inner) inner(s); };
})()`;

// A mouse click in the middle of an element, as the engine's input (Chrome 102 lacks what
// Playwright's own click checks need). A button that closes its window (the request window's
// answers) may close it before the engine has confirmed the release: that is the click working,
// so `closes` accepts a page closed during the click; the caller checks the outcome.
async function press(page, sel, { closes = false } = {}) {
  const box = await page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, sel);
  try {
    await page.mouse.click(box.x, box.y);
  } catch (e) {
    if (!closes || !/closed/i.test(String(e && e.message))) throw e;
    log(`the window closed during the click on ${sel} (${e.message.split('\n')[0]})`);
  }
}

const geometry = (p) => p.evaluate(() => [window.screenX, window.screenY, window.outerWidth, window.outerHeight].join(','));

async function request(world, agentId, machine, profile) {
  const viewer = new BrokerViewer(world.broker.baseUrl);
  await viewer.register('operator', machine);
  const sid = await viewer.createSession(agentId);
  await viewer.postSignal('viewer_profile', JSON.stringify(profile));
  await viewer.postSignal('codec', JSON.stringify({ value: 'h264' }));
  log(`viewer ${viewer.viewerId} asks for session ${sid}`);
  return { viewer, sid };
}

runTest('desktop: incoming request, session banner, tray', async (ctx) => {
  fs.mkdirSync(artifacts, { recursive: true });
  const world = await startWorld(ctx, { broker: args.broker, desk: args.desk, withAgent: false });
  // The compositor and the tray come after the full-screen desk, so the tray is on top of it.
  const compositor = spawnTracked('xcompmgr', 'xcompmgr', []);
  ctx.onCleanup(() => stopChild(compositor));
  const tray = spawnTracked('trayer', 'trayer', ['--edge', 'top', '--align', 'left', '--widthtype', 'request',
    '--height', String(TRAY_HEIGHT), '--transparent', 'false', '--tint', '0x202020', '--SetDockType', 'false']);
  ctx.onCleanup(() => stopChild(tray));
  await sleep(500);

  const desk = await DesktopProcess.start(args.velkor, world.broker.baseUrl);
  ctx.onCleanup(() => desk.stop());
  const main = await desk.attach();
  const agentId = await waitFor('agent online', () => main.evaluate(() => {
    const el = document.getElementById('myAgentId');
    const t = el ? el.textContent.replace(/\s/g, '') : '';
    return /^\d{6}$/.test(t) ? t : null;
  }), 60000, 200);
  log(`desktop agent ${agentId} online`);
  await main.evaluate(RECORD_PUSHES);
  const appLogs = () => main.evaluate(() => {
    const p = window.__pushes;
    return p && p.length ? p[p.length - 1].s.logs : [];
  });
  await waitFor('a push with the log', async () => (await appLogs()).length > 0, 10000);
  // The application's own log, for the reader of a failed run.
  ctx.onCleanup(async () => {
    try { for (const l of (await appLogs()).slice(-60)) log(`app: ${l}`); } catch { }
  });
  check(!(await appLogs()).some((l) => /no system tray available/.test(l)), 'a system tray is there');
  await waitFor('tray icon: normal', async () => (await trayPicture()) === 'normal', 15000, 300);
  check(true, 'the tray shows the normal picture while online');

  // 1. The request window, its answer, the session and the banner.
  const profile = { first_name: 'Ivan', last_name: 'Petrov' };
  const one = await request(world, agentId, 'viewer-one', profile);
  const incoming = await waitWindow(desk, 'incoming.html');
  await waitFor('operator name in the request', () => incoming.evaluate(() =>
    document.getElementById('nameEl').textContent === 'Petrov Ivan'), 15000, 100);
  const sub = await incoming.evaluate(() => document.getElementById('subEl').textContent);
  check(sub === `ID ${one.viewer.viewerId}`, `the request shows the operator "Petrov Ivan", ${sub}`);
  check(await incoming.title() === 'Запрос подключения', 'the request page');
  const titled = await xWindowTitled('VELKOR — Запрос подключения');
  check(titled, `the request window's title on the X screen (${titled})`);
  check(await geometry(incoming) === '750,420,420,240', `the request window is centred (${await geometry(incoming)})`);
  await sleep(300);
  await screenshotScreen(path.join(artifacts, 'helped-incoming.png'));

  await press(incoming, '#acceptBtn', { closes: true });
  await one.viewer.waitAccepted(30000);
  check(true, '"Принять" accepts the session at the broker');
  await waitFor('request window closed', async () => !(await findPage(desk, 'incoming.html')), 10000);
  const s = await attachPage(world, one.viewer, one.sid);
  await waitFor('viewer connected', async () => (await s.stats()).connectionState === 'connected', 90000, 200);
  await s.waitFrames('decoded frames', 5, 90000);
  check(true, 'the viewer streams the session');

  const banner = await waitWindow(desk, 'banner.html', 60000);
  await waitFor('banner name', () => banner.evaluate(() => document.getElementById('nameEl').textContent === 'Petrov Ivan'), 15000);
  const t1 = await banner.evaluate(() => document.getElementById('timer').textContent);
  await sleep(2100);
  const t2 = await banner.evaluate(() => document.getElementById('timer').textContent);
  check(/^\d\d:\d\d:\d\d$/.test(t1) && t2 > t1, `the banner's timer runs (${t1} → ${t2})`);
  check(await geometry(banner) === '1584,0,336,420', `the banner sits top right (${await geometry(banner)})`);
  check(await xWindowTitled('VELKOR — Сессия активна'), 'the banner\'s title on the X screen');
  await waitFor('tray icon: connected', async () => (await trayPicture()) === 'connected', 15000, 300);
  check(true, 'the tray shows "connected" during the session');
  await screenshotScreen(path.join(artifacts, 'helped-banner.png'));

  await press(banner, '#toggleBtn');
  await waitFor('folded', async () => (await geometry(banner)) === '1884,0,36,110', 5000);
  check(true, 'the tab folds the banner to the edge');
  await screenshotScreen(path.join(artifacts, 'helped-banner-folded.png'));
  await sleep(300);
  await press(banner, '#toggleBtn');
  await waitFor('unfolded', async () => (await geometry(banner)) === '1584,0,336,420', 5000);
  check(await banner.evaluate(() => !document.body.classList.contains('collapsed')), 'and unfolds it again');

  // 2. The end from this side.
  const ffmpegRunning = () => desk.children().filter((k) => /ffmpeg/.test(k.comm + k.cmdline));
  check(ffmpegRunning().length > 0, 'FFmpeg runs during the session');
  await sleep(300);
  const pressedAt = Date.now();
  await press(banner, '#finishBtn');
  // The agent closes its data channels first, so the viewer learns at once; the connection
  // itself is over once ICE notices.
  await waitFor('viewer channels closed', async () => {
    const st = await s.stats();
    return Object.values(st.channels || {}).length > 0 && Object.values(st.channels).every((c) => c === 'closed');
  }, 15000, 100);
  const channelsClosed = Date.now() - pressedAt;
  await waitFor('viewer peer closed', async () => (await s.stats()).connectionState !== 'connected', 30000, 200);
  check(true, `the viewer's peer closes (channels after ${channelsClosed} ms, connection after ${Date.now() - pressedAt} ms)`);
  const status = await one.viewer.call('GET', `/api/v1/sessions/${one.sid}`);
  check(String(status.session.status).toLowerCase() === 'finished', `the broker has the session finished (${status.session.status})`);
  await waitFor('banner closed', async () => !(await findPage(desk, 'banner.html')), 10000);
  await waitFor('no FFmpeg left', () => ffmpegRunning().length === 0, 15000, 200);
  check(true, 'the banner closes and no FFmpeg is left');
  await waitFor('tray icon: normal again', async () => (await trayPicture()) === 'normal', 15000, 300);
  check(true, 'the tray shows the normal picture again');
  await s.page.page.close();

  // 3. A rejection.
  const two = await request(world, agentId, 'viewer-two', { nickname: '<b>ann</b>' });
  const incoming2 = await waitWindow(desk, 'incoming.html');
  await waitFor('second request named', () => incoming2.evaluate(() =>
    document.getElementById('nameEl').textContent === '<b>ann</b>'), 15000);
  check(true, 'a name with markup is shown as text');
  const waiting = two.viewer.waitAccepted(30000).then(() => null, (e) => e);
  await press(incoming2, '#rejectBtn', { closes: true });
  const err = await waiting;
  check(err instanceof Error && /rejected/.test(err.message), `the viewer's wait ends with the rejection (${err && err.message})`);
  await waitFor('second request window closed', async () => !(await findPage(desk, 'incoming.html')), 10000);

  // 4. The operator gives up before anyone answers: the window closes by itself.
  const three = await request(world, agentId, 'viewer-three', { nickname: 'gone' });
  await waitWindow(desk, 'incoming.html');
  await three.viewer.finish('closed_by_user', three.viewer.viewerId, three.viewer.secret).catch((e) => log(`viewer finish: ${e.message}`));
  await waitFor('withdrawn request window closed', async () => !(await findPage(desk, 'incoming.html')), 15000);
  await waitFor('withdrawal logged', async () => (await appLogs()).some((l) => l.endsWith(`incoming request withdrawn sid=${three.sid}`)), 5000);
  check(true, 'a withdrawn request closes its window without an answer');

  // 5. Hidden to the tray, the main window comes back with a click on the tray icon.
  await main.evaluate(() => window.goapi.Close_choice('tray', false));
  await waitFor('main window hidden', async () => !(await xViewable('VELKOR agent')), 5000);
  const spot = await trayIconCentre();
  check(spot, `the tray icon is on the screen (${JSON.stringify(spot)})`);
  await world.desk.click(spot.x, spot.y, 1);
  await waitFor('main window back', () => xViewable('VELKOR agent'), 5000);
  await waitFor('click logged', async () => (await appLogs()).some((l) => l.endsWith('systray: icon click')), 5000);
  check(true, 'a click on the tray icon brings the hidden main window back');
  check(desk.proc.exitCode === null, 'the application is still running');
}, { limitMs: 360000 });
