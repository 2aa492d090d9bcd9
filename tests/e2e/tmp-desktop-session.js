'use strict';
const path = require('path');
const { runTest, parseArgs, waitFor, check, log, sleep } = require('./lib/harness');
const { startWorld } = require('./lib/session-world');
const { BrokerViewer } = require('./lib/broker-client');
const { DesktopProcess } = require('./lib/desktop');
const args = parseArgs();
runTest('desktop session tab', async (ctx) => {
  const world = await startWorld(ctx, { velkor: args.velkor, broker: args.broker, desk: args.desk, quietAgent: true });
  const viewer = new BrokerViewer(world.broker.baseUrl);
  await viewer.register('operator', `dv-${Date.now()}`);
  const sid = await viewer.createSession(world.agentId);
  await viewer.waitAccepted(30000);
  const d = await DesktopProcess.start(args.velkor, world.broker.baseUrl, { env: { QTWEBENGINE_DISABLE_SANDBOX: '1' } });
  ctx.onCleanup(() => d.stop());
  const page = await d.attach(60000);
  page.on('console', (m) => log(`[page ${m.type()}] ${m.text()}`));
  page.on('pageerror', (e) => log(`[page error] ${e}`));
  log('ua ' + await page.evaluate(() => navigator.userAgent));
  log('fetch ' + JSON.stringify(await page.evaluate(async ([base, s, vid, sec]) => {
    const out = {};
    try { const r = await fetch(base + '/api/v1/sessions/' + s); out.simple = r.status + ' ' + (await r.text()).slice(0, 60); } catch (e) { out.simple = String(e); }
    try { const r = await fetch(base + '/api/v1/sessions/' + s, { cache: 'no-store' }); out.nostore = r.status; } catch (e) { out.nostore = String(e); }
    try { const r = await fetch(base + '/api/v1/turn', { headers: { 'X-Client-ID': vid, 'X-Client-Secret': sec } }); out.turn = r.status; } catch (e) { out.turn = String(e); }
    try { const x = new XMLHttpRequest(); x.open('GET', base + '/api/v1/turn', false); x.setRequestHeader('X-Client-ID', vid); x.setRequestHeader('X-Client-Secret', sec); x.send(); out.xhr = x.status; } catch (e) { out.xhr = String(e); }
    return out;
  }, [world.broker.baseUrl, sid, viewer.viewerId, viewer.secret])));
  await page.evaluate(() => { if (window.goapi) { delete window.goapi.Webrtc_turn; delete window.goapi.Webrtc_get_signals; delete window.goapi.Webrtc_post_signal; } delete window.goapi_webrtc_turn; delete window.goapi_webrtc_get_signals; delete window.goapi_webrtc_post_signal; });
  await page.evaluate(([s, agent, info]) => {
    window.velkorOpenSessionTab({ agent_id: agent, auth_required: false, peer_id: agent, session_id: s, sid: s });
    window.velkorSetSessionStatus(s, 'запрос принят, начинается поток');
    window.velkorStartH264Session(s, info, 'h264');
  }, [sid, world.agentId, { broker_url: world.broker.baseUrl, viewer_id: viewer.viewerId, viewer_secret: viewer.secret }]);
  const view = `[data-view="sess-${sid}"]`;
  const r = await waitFor('decoded video', () => page.evaluate((sel) => {
    const v = document.querySelector(sel);
    return v && v.readyState >= 2 && v.videoWidth > 0 && v.getVideoPlaybackQuality().totalVideoFrames > 5 ? { w: v.videoWidth, f: v.getVideoPlaybackQuality().totalVideoFrames } : null;
  }, `${view} .sess-video`), 40000, 300);
  log('video ' + JSON.stringify(r));
  await sleep(4000);
  await page.evaluate((sel) => document.querySelector(sel).click(), `${view} .sess-status`);
  log('rows ' + await page.evaluate((sel) => [...document.querySelectorAll(sel + ' .sess-status-rows .kv')].map((e) => e.textContent).join(' | '), view));
  await page.screenshot({ path: '/tmp/vpage-art/desktop-session.png' });
  await page.evaluate((sel) => document.querySelector(sel).click(), `${view} [data-group="codec"][data-value="base64"]`);
  const p = await waitFor('picture', () => page.evaluate((sel) => { const i = document.querySelector(sel); return !i.hidden && i.naturalWidth > 0 ? i.naturalWidth : null; }, `${view} .sess-picture`), 20000, 300);
  log('picture ' + p);
  await page.screenshot({ path: '/tmp/vpage-art/desktop-session-b64.png' });
});
