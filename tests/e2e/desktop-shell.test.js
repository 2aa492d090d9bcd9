'use strict';
// The desktop application's window, bridge and state push, against the real broker under Xvfb:
//   node desktop-shell.test.js --velkor build/velkor --broker build/velkor-broker [--artifacts dir]
const fs = require('fs');
const path = require('path');
const { runTest, parseArgs, waitFor, sleep, check, log } = require('./lib/harness');
const { startBroker } = require('./lib/broker');
const { DesktopProcess, screenshotScreen } = require('./lib/desktop');
const { xclip } = require('./lib/agent');

const args = parseArgs();
const artifacts = args.artifacts || path.join(__dirname, '..', '..', 'build', 'test-artifacts');

// The page's names in registration order, and the goapi keys in table order.
const NAMES = ['goapi_close', 'goapi_shutdown', 'goapi_force_exit', 'goapi_connect', 'goapi_connect_pwd',
  'goapi_finish', 'goapi_drag', 'goapi_log_client', 'goapi_input', 'goapi_close_session',
  'goapi_set_active_session', 'goapi_toggle_compact', 'goapi_close_choice', 'goapi_minimize',
  'goapi_copy_logs', 'goapi_save_logs', 'goapi_addressbook_load', 'goapi_addressbook_save',
  'goapi_recording_start', 'goapi_recording_append', 'goapi_recording_finish', 'goapi_recording_preview',
  'goapi_recording_cancel', 'goapi_recordings_list', 'goapi_recordings_delete', 'goapi_recordings_rename',
  'goapi_file_list', 'goapi_file_read_open', 'goapi_file_read_chunk', 'goapi_file_read_close',
  'goapi_file_write_open', 'goapi_file_write_chunk', 'goapi_file_write_close', 'goapi_file_delete',
  'goapi_file_rename', 'goapi_file_stat', 'goapi_file_mkdir', 'goapi_clipboard_get', 'goapi_clipboard_set',
  'goapi_clipboard_temp_dir', 'goapi_screenshot_save', 'goapi_update_agent', 'goapi_accept_pending',
  'goapi_reject_pending', 'goapi_set_password', 'goapi_send_auth', 'goapi_set_codec', 'goapi_profile_load',
  'goapi_profile_save', 'goapi_profile_avatar_save', 'goapi_set_debug_logs', 'goapi_webrtc_turn',
  'goapi_webrtc_get_signals', 'goapi_webrtc_post_signal'];
const NO_KEY = new Set(['goapi_shutdown', 'goapi_force_exit', 'goapi_input', 'goapi_close_session',
  'goapi_set_active_session', 'goapi_update_agent']);
const KEY_OF = (n) => (n === 'goapi_toggle_compact' ? 'ToggleCompact'
  : n.slice(6).charAt(0).toUpperCase() + n.slice(7));

// Records every push the page's handler receives (page time, state).
const RECORD_PUSHES = `(() => {
  if (window.__pushes) return;
  window.__pushes = [];
  const inner = window.updateState;
  window.updateState = (s) => { window.__pushes.push({ t: performance.now(), s }); if (inner) inner(s); };
})()`;

runTest('desktop shell', async (ctx) => {
  fs.mkdirSync(artifacts, { recursive: true });
  const broker = await startBroker({ binary: args.broker });
  ctx.onCleanup(() => broker.stop());

  // Without a display the desktop says so and ends with code 1 instead of aborting.
  const blind = await DesktopProcess.start(args.velkor, broker.baseUrl, { env: { DISPLAY: '' }, devtools: false });
  ctx.onCleanup(() => blind.stop());
  const blindExit = await blind.proc.exited;
  check(blindExit.code === 1 && blind.lines.includes('[GUI] webview init failed: no display (DISPLAY is not set)'),
    `no display: exit code ${blindExit.code}`);

  const desk = await DesktopProcess.start(args.velkor, broker.baseUrl);
  ctx.onCleanup(() => desk.stop());
  const page = await desk.attach();

  // The bridge: 54 globals, 48 keys in table order, each a promise-returning function.
  const shape = await page.evaluate((names) => ({
    globals: names.filter((n) => typeof window[n] === 'function'),
    keys: Object.keys(window.goapi || {}),
    nullKeys: Object.keys(window.goapi || {}).filter((k) => typeof window.goapi[k] !== 'function'),
    promise: window.goapi_profile_load() instanceof Promise,
  }), NAMES);
  check(shape.globals.length === 54, `54 goapi_* globals (${shape.globals.length})`);
  const wantKeys = NAMES.filter((n) => !NO_KEY.has(n)).map(KEY_OF);
  check(JSON.stringify(shape.keys) === JSON.stringify(wantKeys), `window.goapi has the 48 keys in order (${shape.keys.length})`);
  check(shape.nullKeys.length === 0 && shape.promise, 'every key is a function answering a promise');

  // The state push reaches updateState with the agent ID once the agent is online.
  await page.evaluate(RECORD_PUSHES);
  const online = await waitFor('state with the agent ID', () => page.evaluate(() =>
    (window.__pushes || []).map((p) => p.s).find((s) => s.agent_id && s.agent_status === 'online')), 30000, 100);
  check(/^\d{6}$/.test(online.agent_id), `pushed agent_id ${online.agent_id}`);
  await waitFor('agent ID shown', () => page.evaluate((id) => document.body.innerText.includes(id), online.agent_id), 5000);
  check(online.agent_name === 'desk' && online.window_mode === 'compact' && online.bg_gif === '', 'state start values');
  check(Array.isArray(online.logs) && online.logs.some((l) => /^\[\d\d:\d\d:\d\d\] GUI mode started$/.test(l)),
    'the log starts with "GUI mode started"');
  await screenshotScreen(path.join(artifacts, 'desktop-compact.png'));

  // Compact placement on the 1920x1080 screen (no window manager: the work area is the screen).
  const geometry = () => page.evaluate(() => [window.screenX, window.screenY, window.outerWidth, window.outerHeight]);
  check(JSON.stringify(await geometry()) === '[480,240,960,600]', `compact placement ${await geometry()}`);
  await page.evaluate(() => window.goapi.ToggleCompact());
  await waitFor('full mode', async () => JSON.stringify(await geometry()) === '[0,0,1920,1080]', 5000);
  check(true, 'full mode covers the work area');
  await screenshotScreen(path.join(artifacts, 'desktop-full.png'));
  await page.evaluate(() => window.goapi.ToggleCompact());
  await waitFor('compact again', async () => JSON.stringify(await geometry()) === '[480,240,960,600]', 5000);
  check(true, 'compact again after toggling back');

  // Wrong argument counts or types reject and change nothing.
  const rejections = await page.evaluate(async () => {
    const out = [];
    for (const call of [() => window.goapi_set_password('Abcdef1!'), () => window.goapi_set_password(1, 2),
      () => window.goapi.Set_codec(), () => window.goapi.Set_codec(7), () => window.goapi.Close_choice('exit', 'yes'),
      () => window.goapi_webrtc_get_signals('sid', 1.5, 0)]) {
      try { await call(); out.push('resolved'); } catch (e) { out.push(String(e.message || e)); }
    }
    return out;
  });
  log(`rejections: ${JSON.stringify(rejections)}`);
  check(rejections.every((r) => r !== 'resolved' && r.startsWith('goapi_')), 'mismatched calls reject with a text');
  check(!desk.config().password_hash && !desk.config().close_action && !desk.config().codec, 'and change nothing');
  check(desk.proc.exitCode === null, 'the application is still running');

  // A long operation answers later; the UI thread keeps serving calls meanwhile.
  const answers = await page.evaluate(async () => [await window.goapi.Webrtc_get_signals('s', 0, 15000),
    await window.goapi_update_agent(), await window.goapi.Set_password('Abcdef1!', 'Abcdef1!')]);
  check(JSON.stringify(answers) === JSON.stringify(['[]', 'Ссылка на обновление не задана', 'ok']), `answers ${JSON.stringify(answers)}`);
  await waitFor('password in config.json', () => /^[0-9a-f]{64}$/.test(desk.config().password_hash || ''), 5000);

  // Ten log lines within 100 ms make one push, a quarter second after the first.
  await page.evaluate(() => window.goapi.Set_debug_logs(true));
  await sleep(6000);  // the start-up push series are over
  const burst = await page.evaluate(async () => {
    const from = window.__pushes.length;
    const t0 = performance.now();
    await Promise.all([...Array(10).keys()].map((i) => window.goapi.Log_client(`burst line ${i}`)));
    const sent = performance.now() - t0;
    await new Promise((r) => setTimeout(r, 1200));
    const after = window.__pushes.slice(from);
    const carrying = after.filter((p) => p.s.logs.some((l) => l.includes('burst line')));
    return { sent, pushes: after.length, carrying: carrying.length,
      first: carrying[0] ? { dt: carrying[0].t - t0, lines: carrying[0].s.logs.filter((l) => l.includes('burst line')).length } : null };
  });
  log(`burst: ${JSON.stringify(burst)}`);
  check(burst.sent < 100, 'ten lines written within 100 ms');
  check(burst.pushes === 1 && burst.carrying === 1 && burst.first.lines === 10, 'one push carries all ten lines');

  // The page's log goes to the clipboard and to the desktop folder.
  await page.evaluate(() => window.goapi.Copy_logs(['first line', 'второй']));
  await waitFor('logs on the clipboard', async () => (await xclip.read()) === 'first line\nвторой', 5000);
  check(true, 'Copy_logs puts the lines on the clipboard');
  const desktopDir = path.join(desk.home, 'Desktop');
  fs.mkdirSync(desktopDir, { recursive: true });
  await page.evaluate(() => window.goapi.Save_logs(['a', 'b']));
  const saved = path.join(desktopDir, 'velkor_logs.txt');
  check(fs.existsSync(saved) && fs.readFileSync(saved, 'utf8') === 'a\nb', 'Save_logs writes velkor_logs.txt on the desktop');

  // A push that arrives before the page's handler exists waits in __pendingState.
  const pending = await page.evaluate(async () => {
    delete window.updateState;
    delete window.__pendingState;
    await window.goapi.Set_codec('base64');
    for (let i = 0; i < 50 && !window.__pendingState; i++) await new Promise((r) => setTimeout(r, 50));
    const stored = window.__pendingState ? window.__pendingState.codec : null;
    const placeholder = typeof window.updateState === 'function';
    let applied = null;
    const p = window.__pendingState;  // what the page does when it installs its handler
    window.updateState = (s) => { applied = s; };
    if (p) window.updateState(p);
    return { stored, placeholder, applied: applied && applied.codec };
  });
  check(pending.stored === 'base64' && pending.placeholder && pending.applied === 'base64',
    `state pushed before the handler is applied when it appears ${JSON.stringify(pending)}`);

  // The shim is in every document: after a reload the bridge answers again.
  await page.reload();
  check(await page.evaluate(async () => Object.keys(window.goapi).length === 48 &&
    (await window.goapi_webrtc_post_signal('', 'x', '')) === 'bad args'), 'bridge present after reload');

  // The close choice is remembered in config.json and shown in the next push.
  await page.evaluate(RECORD_PUSHES);
  await page.evaluate(() => window.goapi.Close_choice(' TRAY ', true));
  await waitFor('close_action in config.json', () => desk.config().close_action === 'tray', 5000);
  await waitFor('close_pref pushed', () => page.evaluate(() => window.__pushes.some((p) => p.s.close_pref === 'tray')), 5000);
  check(desk.proc.exitCode === null, 'hiding to the tray keeps the application running');

  // The page's browser storage survives a restart, in the folder named after the executable.
  await page.evaluate(() => localStorage.setItem('velkor_probe', 'kept'));

  // SIGTERM ends the application with code 0 and leaves no child behind.
  const kids = desk.children();
  check(kids.some((k) => /QtWebEngine/.test(k.comm + k.cmdline)), `page engine processes running (${kids.length})`);
  await desk.browser.close();
  desk.browser = null;
  const t0 = Date.now();
  process.kill(desk.pid, 'SIGTERM');
  const { code, signal } = await desk.proc.exited;
  log(`exited code=${code} signal=${signal} after ${Date.now() - t0} ms`);
  check(code === 0, 'SIGTERM ends the process with code 0');
  // The page engine's helpers notice that their parent is gone and end (a zombie waiting for
  // init counts as ended).
  const running = () => kids.filter((k) => {
    try { return fs.readFileSync(`/proc/${k.pid}/stat`, 'utf8').split(') ')[1][0] !== 'Z'; } catch { return false; }
  });
  await waitFor('page engine helpers to end', () => running().length === 0, 5000, 100).catch(() => null);
  const left = running();
  check(left.length === 0, `no child left behind (${left.map((k) => `${k.pid} ${k.comm}`).join(', ')})`);
  check(desk.lines.some((l) => l === '[GUI] webview created'), 'start-up lines on standard output');

  const storage = path.join(desk.home, 'config', 'velkor');
  check(fs.existsSync(storage), `page engine storage in ${storage}`);
  const again = await DesktopProcess.start(args.velkor, broker.baseUrl, { home: desk.home });
  ctx.onCleanup(() => again.stop());
  const page2 = await again.attach();
  check(await page2.evaluate(() => localStorage.getItem('velkor_probe')) === 'kept', 'localStorage kept across restarts');
}, { limitMs: 180000 });
