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
const { runTest, parseArgs, waitFor, log } = require('./lib/harness');
const { startBroker } = require('./lib/broker');
const { BrokerViewer } = require('./lib/broker-client');
const { BrokerAgent } = require('./lib/broker-agent');
const { DesktopProcess } = require('./lib/desktop');

const args = parseArgs();
const artifacts = args.artifacts || path.join(__dirname, '..', '..', 'build', 'test-artifacts');

function check(cond, what) {
  if (!cond) throw new Error(`check failed: ${what}`);
  log(`ok: ${what}`);
}

const RECORD_PUSHES = `(() => {
  if (window.__pushes) return;
  window.__pushes = [];
  const inner = window.updateState;
  window.updateState = (s) => { window.__pushes.push(s); if (inner) inner(s); };
})()`;

const text = (page, sel) => page.evaluate((s) => { const e = document.querySelector(s); return e ? e.textContent : null; }, sel);

async function openTab(page, item) {
  await page.click('#btnMenu');
  await page.click(`#menu [data-open="${item}"]`);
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
  await page.screenshot({ path: path.join(artifacts, 'desktop-page-home.png') });

  // Settings reach config.json and come back in the state.
  await page.evaluate(RECORD_PUSHES);
  await openTab(page, 'settings');
  await page.click('#setDebugLogs');
  await waitFor('debug_logs in config.json', () => desk.config().debug_logs === true, 5000);
  await waitFor('debug_logs pushed', () => page.evaluate(() => window.__pushes.some((s) => s.debug_logs === true)), 5000);
  check(await page.evaluate(() => document.getElementById('setDebugLogs').checked), 'the check box follows the state');
  await page.click('#setCloseTray');
  await waitFor('close_action in config.json', () => desk.config().close_action === 'tray', 5000);

  // The profile.
  await page.click('.settings-nav-item[data-section="profile"]');
  await page.fill('#profile_last_name', 'Смирнова');
  await page.fill('#profile_first_name', ' Анна ');
  await page.fill('#profile_nickname', 'anna');
  await page.click('#profileSave');
  await waitFor('profile saved', async () => (await text(page, '#profileStatus')) === 'Сохранено', 5000);
  const cfg = desk.config();
  check(cfg.profile_first_name === 'Анна' && cfg.profile_last_name === 'Смирнова' && cfg.profile_nickname === 'anna',
    `profile in config.json (${cfg.profile_first_name} ${cfg.profile_last_name} ${cfg.profile_nickname})`);
  await page.screenshot({ path: path.join(artifacts, 'desktop-page-profile.png') });

  // Logs: the application's lines; "Сохранить в файл" writes velkor_logs.txt on the desktop.
  await openTab(page, 'logs');
  await waitFor('log lines', async () => ((await text(page, '#logsBox')) || '').includes('GUI mode started'), 5000);
  await page.click('#logsSave');
  const saved = path.join(home, 'Desktop', 'velkor_logs.txt');
  await waitFor('velkor_logs.txt', () => fs.existsSync(saved), 5000);
  check(fs.readFileSync(saved, 'utf8').includes('GUI mode started'), 'saved log file');

  // The theme survives a restart.
  await openTab(page, 'settings');
  await page.click('.settings-nav-item[data-section="personalization"]');
  await page.selectOption('#setTheme', 'dark');
  check(await page.getAttribute('html', 'data-theme') === 'dark', 'dark theme applied');
  await desk.browser.close();
  desk.browser = null;
  process.kill(desk.pid, 'SIGTERM');
  await desk.proc.exited;
  desk = await DesktopProcess.start(args.velkor, broker.baseUrl, { home });
  page = await desk.attach();
  await waitFor('agent ID after restart', async () => /^\d{6}$/.test(await text(page, '#myAgentId')), 20000);
  check(await page.getAttribute('html', 'data-theme') === 'dark', 'dark theme after a restart');
  await page.screenshot({ path: path.join(artifacts, 'desktop-page-home-dark.png') });
}, { limitMs: 240000 });
