'use strict';
// The operator console end to end: the desktop application under Xvfb, driven over DevTools,
// connects by ID to a headless agent whose screen is a second Xvfb (lib/operator-world.js),
// through the real broker and coturn in the loopback-only namespace.
//
// view:     the session tab shows decoded H.264 frames of the agent's screen (a colour patch drawn
//           there reads back from the video), over a relay pair; Opus packets arrive; the quality
//           menu reaches the agent (its FFmpeg restarts, the video gets the preset's width), so
//           does the display picker (the display already captured: FFmpeg kept); codec "base64" shows JPEG pictures (the
//           patch again) and H.264 comes back; closing the tab finishes the session at the
//           broker and leaves the agent without FFmpeg
// control:  a click at a point of the tab lands on the mapped pixel of the agent's screen (the
//           press as x_desk sees it, and XQueryPointer); typed text reaches the window there;
//           clipboard text goes both ways
// refusals: an agent with a password: a wrong one leaves the tab at "в ожидании
//           авторизации..." with the password prompt; two more wrong ones typed into the
//           prompt and the agent rejects: the tab says "Пользователь отклонил
//           ваш запрос"; the right password from the home tab connects and shows frames
//   node operator-console.test.js --scenario view --velkor build/velkor
//        --broker build/velkor-broker --desk build/tests/e2e_x_desk
const assert = require('assert/strict');
const { log, sleep, waitFor, check, runTest, parseArgs } = require('./lib/harness');
const { startOperatorWorld, connect } = require('./lib/operator-world');
const { xclip } = require('./lib/agent');

const args = parseArgs();
const SCREEN = { screenW: 1280, screenH: 720 };
const near = (a, b, tol = 60) => a && a.every((v, i) => Math.abs(v - b[i]) <= tol);

// FFmpeg children of the agent: the video one (capturing itself, or reading the agent's capture
// on change) and its arguments.
const videoFfmpeg = (world) => world.agent.ffmpegChildren().find((p) => /x11grab|-f rawvideo/.test(p.cmdline));

async function brokerStatus(world, sid) {
  const r = await fetch(`${world.broker.baseUrl}/api/v1/sessions/${sid}`);
  if (r.status !== 200) return `http ${r.status}`;
  const j = await r.json();
  return String((j.session && j.session.status) || '').toLowerCase();
}

async function patchSeen(world, s, rgb, source = 'video') {
  await world.desk.patch(...rgb);
  return waitFor(`patch ${rgb} in the ${source}`, async () => {
    const px = await s.pixel(120, 120, { ...SCREEN, source });
    return near(px, rgb) ? px : null;
  }, 20000, 100);
}

async function view(ctx) {
  const world = await startOperatorWorld(ctx, args);
  const s = await connect(world);
  await s.waitStatus(/поток/, 60000);
  const first = await s.firstFrames();
  check(first.width === 1280 && first.height === 720, `video of the agent's screen ${first.width}x${first.height}`);
  const rtp = await s.rtp();
  assert.ok(rtp, 'the page made a peer connection');
  assert.deepEqual({ local: rtp.pair.local, remote: rtp.pair.remote }, { local: 'relay', remote: 'relay' });
  check(rtp.video.frames > 0, `H.264 frames decoded by the page peer (${rtp.video.frames})`);
  const px = await patchSeen(world, s, [230, 30, 30]);
  log(`ok: the patch reads ${px} from the video`);
  await patchSeen(world, s, [30, 30, 230]);
  await waitFor('Opus packets', async () => ((await s.rtp()).audio.packets || 0) > 50, 30000, 200);
  log('ok: audio packets arrive');

  // Quality menu: economy is 960 wide; the agent's FFmpeg restarts with that size.
  const ff1 = videoFfmpeg(world);
  check(ff1, 'the agent runs a video FFmpeg');
  await s.menu('screen', '[data-group="quality"][data-value="economy"]');
  await waitFor('video 960 wide', async () => ((await s.video()).width === 960 ? true : null), 60000, 200);
  const ff2 = videoFfmpeg(world);
  check(ff2 && ff2.pid !== ff1.pid && /960/.test(ff2.cmdline), `quality "economy": FFmpeg restarted at 960 (${ff2 && ff2.cmdline.match(/scale=[^ ]*/)})`);
  await s.waitFrames('frames after the quality change', (await s.video()).frames + 5, 30000);

  // Display picker: the choice reaches the agent; its only display is the one captured, so the
  // encoder's arguments stay the same and its FFmpeg keeps running.
  const kept = world.agent.count(/^\[h264\] settings unchanged for the encoder, stream kept/);
  const keyRestarts = world.agent.count(/^\[h264\] key frame requested by the viewer: encoder restarted/);
  await waitFor('the display picker', () => world.page.evaluate((v) => {
    const b = document.querySelector(`${v} .sess-display[data-display="0"]`);
    return !!b && !b.hidden && !b.parentElement.hidden;
  }, s.view), 30000, 200);
  await world.page.evaluate((v) => document.querySelector(`${v} .sess-display[data-display="0"]`).click(), s.view);
  await waitFor('the agent keeps its stream for the display', () => world.agent.count(/^\[h264\] settings unchanged for the encoder, stream kept/) > kept, 30000, 200);
  const ff3 = videoFfmpeg(world);
  // (A restart for the page's key-frame request is the encoder's own, not the display choice's.)
  const keyRestarted = world.agent.count(/^\[h264\] key frame requested by the viewer: encoder restarted/) > keyRestarts;
  check(ff3 && (ff3.pid === ff2.pid || keyRestarted), 'the same display keeps the agent\'s FFmpeg');
  log('ok: the display picker reaches the agent');
  await s.waitFrames('frames after the display change', (await s.video()).frames + 5, 30000);

  // Codec "base64": the video FFmpeg stops and JPEG pictures show; then H.264 again.
  await s.menu('screen', '[data-group="codec"][data-value="base64"]');
  await waitFor('the agent\'s video FFmpeg stops', () => !videoFfmpeg(world), 30000, 200);
  const pic = await waitFor('JPEG pictures', async () => {
    const p = await s.picture();
    return p && !p.hidden && p.width > 0 ? p : null;
  }, 30000, 200);
  check(pic.src.startsWith('blob:') || pic.src.startsWith('data:image/jpeg'), `pictures ${pic.width}x${pic.height}`);
  await patchSeen(world, s, [30, 200, 30], 'picture');
  log('ok: the JPEG path shows the agent\'s screen');
  await s.menu('screen', '[data-group="codec"][data-value="h264"]');
  await waitFor('H.264 again', () => !!videoFfmpeg(world), 30000, 200);

  // Closing the tab finishes the session and the agent's FFmpeg ends.
  await s.menu('end', '[data-action="close"]');
  await waitFor('the tab is gone', async () => !(await world.page.$(`[data-tab="sess-${s.sid}"]`)), 15000, 100);
  await waitFor('the session finished at the broker', async () => (await brokerStatus(world, s.sid)) === 'finished', 15000, 200);
  await waitFor('no FFmpeg left on the agent', () => world.agent.ffmpegChildren().length === 0, 20000, 200);
  log('ok: closing the tab finished the session; the agent has no FFmpeg');
}

async function control(ctx) {
  const world = await startOperatorWorld(ctx, { ...args, tone: false });
  const s = await connect(world);
  await s.firstFrames();
  const page = world.page;

  // A click at the tab's image of agent point (400, 300) lands there.
  for (const [x, y] of [[400, 300], [1000, 600]]) {
    const p = await s.clientPoint(x, y, SCREEN);
    const before = await world.desk.clicks();
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.up();
    const c = await waitFor('the click on the agent\'s screen', async () => {
      const now = await world.desk.clicks();
      return now.n > before.n ? now : null;
    }, 10000, 100);
    const tol = Math.ceil(2 / p.scale) + 1;
    const ptr = await world.desk.pointer();
    check(Math.abs(c.x - x) <= tol && Math.abs(c.y - y) <= tol && c.button === 1,
      `click at tab (${p.x.toFixed(0)}, ${p.y.toFixed(0)}) pressed button ${c.button} at agent (${c.x}, ${c.y}), wanted (${x}, ${y}) ± ${tol}`);
    check(Math.abs(ptr.x - x) <= tol && Math.abs(ptr.y - y) <= tol, `XQueryPointer (${ptr.x}, ${ptr.y})`);
  }

  // Typed text reaches x_desk's window: key codes go over, Shift included.
  await page.keyboard.down('Shift');
  await page.keyboard.press('KeyH');
  await page.keyboard.up('Shift');
  await page.keyboard.type('ello velkor 42');
  await waitFor('typed text on the agent', async () => (await world.desk.typed()).endsWith('Hello velkor 42'), 15000, 200);
  log('ok: typed text reached the agent\'s window');

  // Clipboard: agent -> operator, then operator -> agent.
  const fromAgent = `from agent ${Date.now()}`;
  await xclip.write(fromAgent, world.screen.display);
  await waitFor('agent clipboard on the operator\'s side', async () => (await xclip.read()) === fromAgent, 20000, 250);
  log('ok: clipboard agent -> operator');
  const fromOperator = `from operator ${Date.now()}`;
  await xclip.write(fromOperator);
  await waitFor('operator clipboard on the agent', async () => (await xclip.read(world.screen.display)) === fromOperator, 20000, 250);
  log('ok: clipboard operator -> agent');
  await sleep(1500);
  check((await xclip.read()) === fromOperator, 'no echo back to the operator');
}

async function refusals(ctx) {
  const password = 'open sesame';
  const world = await startOperatorWorld(ctx, { ...args, password, tone: false });
  const s = await connect(world, { password: 'wrong one' });
  await sleep(4000);  // the agent lists its pending sessions every 2 s: it has read the password
  check((await s.status()) === 'в ожидании авторизации...', `a wrong password leaves the tab waiting (${await s.status()})`);
  // The agent asked for its password while the host waited: the tab shows the prompt.
  await waitFor('the password prompt', () => s.authVisible(), 20000, 250);
  log('ok: the tab shows the password prompt');
  for (const wrong of ['wrong two', 'wrong three']) {
    await s.sendAuth(wrong);
    await sleep(1500);
  }
  await s.waitStatus(/^Пользователь отклонил ваш запрос$/, 40000);
  log('ok: three wrong passwords: the agent rejects and the tab says so');
  check((await brokerStatus(world, s.sid)) === 'rejected', 'the session is rejected at the broker');

  const ok = await connect(world, { password });
  await ok.firstFrames();
  log('ok: the right password connects');
}

const SCENARIOS = { view, control, refusals };
const scenario = args.scenario || 'view';
if (!SCENARIOS[scenario]) throw new Error(`unknown scenario ${scenario}`);
runTest(`operator console: ${scenario}`, SCENARIOS[scenario], { limitMs: 420000 });
