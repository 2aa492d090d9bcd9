'use strict';
// The main page in the real desktop window (Qt WebEngine under Xvfb, attached over DevTools),
// against the real broker: the recents show an agent this viewer had a session with and its
// availability; settings and the profile reach config.json and come back; the log tab shows
// the application's lines and saves them; the theme survives a restart.
//   node desktop-page.test.js --velkor build/velkor --broker build/velkor-broker
//        --identity build/tests/e2e_viewer_identity [--artifacts dir]
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { runTest, parseArgs, waitFor, check, log } = require('./lib/harness');
const { startBroker } = require('./lib/broker');
const { BrokerViewer } = require('./lib/broker-client');
const { BrokerAgent } = require('./lib/broker-agent');
const { DesktopProcess, screenshotScreen, dom } = require('./lib/desktop');

const args = parseArgs();
const artifacts = args.artifacts || path.join(__dirname, '..', '..', 'build', 'test-artifacts');

const RECORD_PUSHES = `(() => {
  if (window.__pushes) return;
  window.__pushes = [];
  const inner = window.updateState;
  window.updateState = (s) => { window.__pushes.push(s); if (inner) inner(s); };
})()`;

const { click, fill, text } = dom;

async function openTab(page, item) {
  await click(page, '#btnMenu');
  await click(page, `#menu [data-open="${item}"]`);
  await waitFor(`${item} tab`, async () => (await page.getAttribute('#tabbar .tab.active', 'data-tab')) === item, 5000);
}

runTest('desktop page', async (ctx) => {
  fs.mkdirSync(artifacts, { recursive: true });
  const broker = await startBroker({ binary: args.broker });
  ctx.onCleanup(() => broker.stop());

  // An agent this operator had a session with, and the operator's identity in the home the
  // desktop starts from.
  const agent = new BrokerAgent(broker.baseUrl);
  await agent.register('remote-pc', 'remote-machine');
  await agent.call('POST', '/api/v1/client/heartbeat', { body: { id: agent.id, machine_id: 'remote-machine' } });
  const viewer = new BrokerViewer(broker.baseUrl);
  await viewer.register('Operator', 'operator-machine:viewer');
  await viewer.createSession(agent.id);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-desk-page-'));
  ctx.onCleanup(() => fs.rmSync(home, { recursive: true, force: true }));
  fs.mkdirSync(path.join(home, 'Desktop'));  // where "Сохранить в файл" puts the log
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'), XDG_DATA_HOME: path.join(home, 'data') };
  delete env.APPDATA;
  execFileSync(args.identity, [broker.baseUrl, viewer.viewerId, viewer.secret], { env, stdio: 'inherit' });

  let desk = await DesktopProcess.start(args.velkor, broker.baseUrl, { home });
  ctx.onCleanup(() => desk.stop());
  let page = await desk.attach();

  // The frame.
  check(await page.title() === 'VELKOR — Agent', 'title');
  check(await text(page, '.brand-name') === 'VELKOR - ', 'brand');
  const tabs = await page.evaluate(() => [...document.querySelectorAll('#tabbar .tab')].map((t) => t.dataset.tab));
  check(JSON.stringify(tabs) === '["recordings","addressbook","home"]', `fixed tabs ${tabs}`);
  await waitFor('agent ID on the home tab', async () => /^\d{6}$/.test(await text(page, '#myAgentId')), 20000);
  check(await text(page, '#agentStatusText') === 'Онлайн', 'status chip');

  // Recents: the agent of the earlier session, with its availability from the broker.
  const card = `.recent-card[data-id="${agent.id}"]`;
  await waitFor('recent agent', async () => (await text(page, `${card} .recent-state`)) !== null, 20000);
  check(await text(page, `${card} .recent-state`) === 'Доступен', 'the registered agent shows as available');
  await screenshotScreen(path.join(artifacts, 'desktop-page-home.png'));

  // Settings reach config.json and come back in the state.
  await page.evaluate(RECORD_PUSHES);
  await openTab(page, 'settings');
  await click(page, '#setDebugLogs');
  await waitFor('debug_logs in config.json', () => desk.config().debug_logs === true, 5000);
  await waitFor('debug_logs pushed', () => page.evaluate(() => window.__pushes.some((s) => s.debug_logs === true)), 5000);
  check(await page.evaluate(() => document.getElementById('setDebugLogs').checked), 'the check box follows the state');
  await click(page, '#setCloseTray');
  await waitFor('close_action in config.json', () => desk.config().close_action === 'tray', 5000);
  check(await page.evaluate(() => document.visibilityState) === 'visible', 'the window stays open');

  // The profile.
  await click(page, '.settings-nav-item[data-section="profile"]');
  await fill(page, '#profile_last_name', 'Смирнова');
  await fill(page, '#profile_first_name', ' Анна ');
  await fill(page, '#profile_nickname', 'anna');
  await click(page, '#profileSave');
  await waitFor('profile saved', async () => (await text(page, '#profileStatus')) === 'Сохранено', 5000);
  const cfg = desk.config();
  check(cfg.profile_first_name === 'Анна' && cfg.profile_last_name === 'Смирнова' && cfg.profile_nickname === 'anna',
    `profile in config.json (${cfg.profile_first_name} ${cfg.profile_last_name} ${cfg.profile_nickname})`);
  await screenshotScreen(path.join(artifacts, 'desktop-page-profile.png'));

  // Logs: the application's lines; "Сохранить в файл" writes velkor_logs.txt on the desktop.
  await openTab(page, 'logs');
  await waitFor('log lines', async () => ((await text(page, '#logsBox')) || '').includes('GUI mode started'), 5000);
  await click(page, '#logsSave');
  const answer = await waitFor('the save answer in the log', async () => {
    const lines = ((await text(page, '#logsBox')) || '').split('\n');
    return lines.find((l) => /logs saved to |save logs error: /.test(l));
  }, 5000);
  log(answer);
  const saved = path.join(home, 'Desktop', 'velkor_logs.txt');
  check(fs.existsSync(saved), `${saved} written`);
  check(fs.readFileSync(saved, 'utf8').includes('GUI mode started'), 'saved log file');

  // The theme survives a restart.
  await openTab(page, 'settings');
  await click(page, '.settings-nav-item[data-section="personalization"]');
  await fill(page, '#setTheme', 'dark');
  check(await page.getAttribute('html', 'data-theme') === 'dark', 'dark theme applied');
  // The engine writes browser storage to disk a few seconds after a change; a restart right
  // after choosing loses the choice (see the report), so wait until it is on disk.
  const onDisk = () => {
    const walk = (dir) => fs.readdirSync(dir, { withFileTypes: true }).some((e) => {
      const p = path.join(dir, e.name);
      return e.isDirectory() ? walk(p) : fs.readFileSync(p).includes('velkor_theme');
    });
    try { return walk(path.join(home, 'config', 'velkor')); } catch { return false; }
  };
  // The engine limits how often one origin's storage is written (about one write a minute after
  // the first): the wait covers that limit.
  const themeSetAt = Date.now();
  await waitFor('the theme on disk', onDisk, 90000, 250);
  log(`theme on disk after ${Date.now() - themeSetAt} ms`);
  await desk.browser.close();
  desk.browser = null;
  process.kill(desk.pid, 'SIGTERM');
  await desk.proc.exited;
  desk = await DesktopProcess.start(args.velkor, broker.baseUrl, { home });
  page = await desk.attach();
  await waitFor('agent ID after restart', async () => /^\d{6}$/.test(await text(page, '#myAgentId')), 20000);
  const stored = await page.evaluate(() => localStorage.getItem('velkor_theme'));
  check(stored === 'dark', `the theme stored across a restart (${stored})`);
  check(await page.getAttribute('html', 'data-theme') === 'dark', 'dark theme after a restart');
  await screenshotScreen(path.join(artifacts, 'desktop-page-home-dark.png'));
}, { limitMs: 240000 });
