'use strict';
// Quitting the desktop application with sessions open, under Xvfb with the real broker, coturn,
// a headless agent and a Chromium viewer:
// 1. The operator's desktop streams a session from the headless agent while a viewer streams a
//    session from the desktop's own agent (its FFmpeg runs under the desktop). The page's close
//    button (goapi Close) ends the process with code 0 within the exit limit, through its
//    teardown ("[GUI] application ended", no exit deadline); no FFmpeg is left when it has gone
//    and the page engine's helpers end right after.
// 2. Started again with a session open, goapi_force_exit ends it the same way.
//   node desktop-exit.test.js --velkor build/velkor --broker build/velkor-broker --desk build/tests/e2e_x_desk
const fs = require('fs');
const { runTest, parseArgs, waitFor, check, log } = require('./lib/harness');
const { startOperatorWorld, startDesktop, connect } = require('./lib/operator-world');
const { attachPage } = require('./lib/session-world');
const { BrokerViewer } = require('./lib/broker-client');
const { launchChromium } = require('./lib/chromium');
const { servePages } = require('./lib/page-server');
const { dom } = require('./lib/desktop');

const args = parseArgs();
// The desktop's exit deadline (kExitLimit): 150 ms after the close it is armed for 5 s.
const EXIT_LIMIT_MS = 5150;

const alive = (pid) => {
  try { return fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0] !== 'Z'; } catch { return false; }
};

// Runs `quit` in the desktop's main page and checks how the process ends: code 0 within the
// limit, through its teardown, with no child left.
async function quitAndCheck(world, how, quit) {
  const desk = world.desktop;
  const kids = desk.children();
  const ffmpeg = kids.filter((k) => k.comm === 'ffmpeg');
  log(`${how}: children before: ${kids.map((k) => `${k.pid} ${k.comm}`).join(', ')}`);
  const t0 = Date.now();
  // The process may end (and the page with it) before the call's answer comes back: that is
  // the quit working; the exit itself is checked below.
  await world.page.evaluate(quit).catch((e) => {
    if (!/closed/i.test(String(e && e.message))) throw e;
    log(`${how}: the page closed before the call answered`);
  });
  const { code, signal } = await desk.proc.exited;
  const took = Date.now() - t0;
  desk.browser = null;  // the page engine went with the process
  log(`${how}: exited code=${code} signal=${signal} after ${took} ms`);
  check(code === 0, `${how}: the process ends with code 0`);
  check(took < EXIT_LIMIT_MS, `${how}: within the exit limit (${took} ms < ${EXIT_LIMIT_MS} ms)`);
  check(desk.lines.includes('[GUI] application ended'), `${how}: it left through its teardown`);
  check(!desk.lines.some((l) => l.startsWith('exit: still running')), `${how}: the exit deadline did not fire`);
  const slow = desk.lines.filter((l) => /^task group .* still running/.test(l));
  if (slow.length) log(`${how}: stops slower than their grace: ${slow.join(' | ')}`);
  const ffmpegLeft = ffmpeg.filter((k) => alive(k.pid));
  check(ffmpegLeft.length === 0, `${how}: no FFmpeg left when the process has gone (${ffmpegLeft.map((k) => k.pid).join(', ')})`);
  // The page engine's helpers notice that their parent is gone and end.
  await waitFor('the page engine helpers to end', () => kids.every((k) => !alive(k.pid)), 5000, 100).catch(() => null);
  const left = kids.filter((k) => alive(k.pid));
  check(left.length === 0, `${how}: no child left behind (${left.map((k) => `${k.pid} ${k.comm}`).join(', ')})`);
}

runTest('desktop: quitting with sessions open', async (ctx) => {
  const world = await startOperatorWorld(ctx, { velkor: args.velkor, broker: args.broker, desk: args.desk });
  world.pages = await servePages();
  ctx.onCleanup(() => world.pages.close());
  world.browser = await launchChromium();
  ctx.onCleanup(() => world.browser.close());

  // 1. A session each way, then the close button.
  const tab = await connect(world);
  await tab.firstFrames(3);
  check(true, 'the desktop streams the headless agent');

  const deskAgentId = ((await dom.text(world.page, '#myAgentId')) || '').replace(/\s/g, '');
  const viewer = new BrokerViewer(world.broker.baseUrl);
  await viewer.register('helper', 'exit-viewer');
  const sid = await viewer.createSession(deskAgentId);
  await viewer.postSignal('codec', JSON.stringify({ value: 'h264' }));
  const incoming = await waitFor('the request window', () => {
    for (const c of world.desktop.browser.contexts()) {
      for (const p of c.pages()) if (p.url().endsWith('/incoming.html')) return p;
    }
    return null;
  }, 30000, 100);
  await incoming.waitForLoadState('domcontentloaded');
  await dom.click(incoming, '#acceptBtn');
  await viewer.waitAccepted(30000);
  const s = await attachPage(world, viewer, sid);
  await s.waitFrames('frames from the desktop\'s agent', 3, 90000);
  await waitFor('the desktop\'s FFmpeg', () => world.desktop.children().some((k) => k.comm === 'ffmpeg'), 30000, 200);
  check(true, 'a viewer streams the desktop\'s own screen');

  await quitAndCheck(world, 'close', () => { window.goapi.Close(); return true; });

  // 2. Again, with goapi_force_exit. The fresh home makes GStreamer scan its plugins again in
  // the warm-up, which cannot be interrupted (the exit would wait for it): quit after it.
  await startDesktop(world, args.velkor);
  const again = await connect(world);
  await again.firstFrames(3);
  await waitFor('the warm-up\'s plugin scan to end', () => !world.desktop.children().some((k) => k.comm.startsWith('gst-plugin-scan')), 60000, 200);
  await quitAndCheck(world, 'force exit', () => { window.goapi_force_exit(); return true; });
}, { limitMs: 300000 });
