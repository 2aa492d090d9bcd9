'use strict';
// Self-update end to end: the desktop (a copy of a 0.0.73 build pinning the test key) against
// the real broker, which publishes updates with `velkor-broker publish-update`.
//   node desktop-update.test.js --old build/tests/velkor_update_old --next build/tests/velkor_update_next
//        --broker build/velkor-broker --key tests/e2e/testdata/update-key.pem [--artifacts dir]
// Refused: an update signed by another key, and a download whose digest differs (the running
// executable stays as it was). A build that does not start is replaced by the old one again.
// The real next build is installed: the new process starts and shows 0.0.74.
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { runTest, parseArgs, waitFor, check, log, sleep } = require('./lib/harness');
const { startBroker } = require('./lib/broker');
const { DesktopProcess, attachDevTools, dom, screenshotScreen } = require('./lib/desktop');

const args = parseArgs();
const artifacts = args.artifacts || path.join(__dirname, '..', '..', 'build', 'test-artifacts');

const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// The processes running the installed executable (they are not our children after a swap).
function installedProcesses(exe) {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const target = fs.readlinkSync(`/proc/${entry}/exe`);
      if (target === exe || target.startsWith(exe + ' ') || target.startsWith(path.dirname(exe) + '/velkor_agent_')) pids.push(Number(entry));
    } catch { }
  }
  return pids;
}

// Keeps the newest pushed state in window.__lastState (the application log is part of it).
const KEEP_STATE = `(() => {
  if (window.__keepsState) return;
  window.__keepsState = true;
  const inner = window.updateState;
  window.updateState = (s) => { window.__lastState = s; if (inner) inner(s); };
})()`;
const appLog = (page) => page.evaluate(() => ((window.__lastState && window.__lastState.logs) || []).join('\n'));

async function killInstalled(exe) {
  for (const pid of installedProcesses(exe)) { try { process.kill(pid, 'SIGTERM'); } catch { } }
  await waitFor('installed processes gone', () => installedProcesses(exe).length === 0, 8000).catch(() => {
    for (const pid of installedProcesses(exe)) { try { process.kill(pid, 'SIGKILL'); } catch { } }
  });
}

runTest('desktop update', async (ctx) => {
  fs.mkdirSync(artifacts, { recursive: true });
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-update-'));
  ctx.onCleanup(() => fs.rmSync(work, { recursive: true, force: true }));
  const installDir = path.join(work, 'install');
  fs.mkdirSync(installDir);
  const exe = path.join(installDir, 'velkor');
  fs.copyFileSync(args.old, exe);
  fs.chmodSync(exe, 0o750);
  const oldSha = sha256(exe);
  const nextSha = sha256(args.next);

  const broker = await startBroker({ binary: args.broker });
  ctx.onCleanup(() => broker.stop());
  const dataDir = path.join(broker.dir, 'data');
  const publish = (file, { key = args.key, url } = {}) => {
    const out = execFileSync(args.broker, ['publish-update', '--data', dataDir, '--file', file, '--version', '0.0.74',
      '--key', key, '--notes', 'Новая сборка', ...(url ? ['--url', url] : [])], { encoding: 'utf8' });
    log(`publish: ${out.trim()}`);
  };

  // Nothing published: the broker answers 404 and the page says the agent is current.
  const desk = await DesktopProcess.start(exe, broker.baseUrl, { env: { VELKOR_TEST_UPDATE_CHECK_SECONDS: '1' } });
  ctx.onCleanup(() => killInstalled(exe));
  ctx.onCleanup(() => desk.stop());
  let page = await desk.attach();
  await page.evaluate(KEEP_STATE);
  const text = (id) => dom.text(page, '#' + id);
  const logs = () => appLog(page);
  // Waits for an element's text; a timeout says what the page showed and the log's end.
  const waitText = async (what, id, want, ms) => {
    try {
      await waitFor(what, async () => (await text(id)) === want, ms);
    } catch (e) {
      const shown = await text(id).catch(() => '?');
      const tail = (await logs().catch(() => '')).split('\n').slice(-15).join('\n');
      throw new Error(`${e.message}; #${id} shows "${shown}"; log:\n${tail}`);
    }
  };
  await waitText('"Агент актуален"', 'updateLine', 'Агент актуален', 30000);
  check(await text('homeVersion') === '0.0.73', 'the running build shows 0.0.73');

  // 1. Signed by another key: offered (the broker's information is newer) but refused.
  const otherKey = path.join(work, 'other-key.pem');
  execFileSync(args.broker, ['update-keygen', '--key', otherKey]);
  publish(args.next, { key: otherKey });
  await waitText('the offer', 'updateLine', 'Доступно обновление 0.0.74', 15000);
  check(await text('updateNotes') === 'Новая сборка', 'the notes are shown beside the button');
  await screenshotScreen(path.join(artifacts, 'desktop-update-offer.png'));
  await dom.click(page, '#updateButton');
  await waitText('the refusal', 'updateMessage', 'Обновление отклонено: подпись недействительна', 15000);
  await waitFor('the refusal in the log', async () => (await logs()).includes('update refused: update signature does not match the pinned key'), 10000);
  check(sha256(exe) === oldSha && !fs.existsSync(path.join(installDir, 'velkor_agent_new')),
    'bad signature: the executable is unchanged and nothing was downloaded');

  // 2. Signed properly, but the address hands out other bytes: the digest differs.
  const tampered = Buffer.concat([fs.readFileSync(args.next), Buffer.from('tampered')]);
  const server = http.createServer((req, res) => { res.writeHead(200); res.end(tampered); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  ctx.onCleanup(() => new Promise((r) => server.close(r)));
  publish(args.next, { url: `http://127.0.0.1:${server.address().port}/velkor` });
  await sleep(2500);  // the next check takes the new information
  await dom.click(page, '#updateButton');
  await waitText('the digest refusal', 'updateMessage', 'Контрольная сумма не совпала', 60000);
  check(sha256(exe) === oldSha && !fs.existsSync(path.join(installDir, 'velkor_agent_new')),
    'digest mismatch: the executable is unchanged and the download is removed');

  // 3. A build that does not start: the old one is put back and started again.
  const broken = path.join(work, 'broken');
  fs.writeFileSync(broken, '#!/bin/sh\necho broken build >&2\nexit 3\n', { mode: 0o755 });
  publish(broken);
  await sleep(2500);
  await dom.click(page, '#updateButton');
  await waitText('the restart message', 'updateMessage', 'Обновление скачано, перезапуск...', 30000);
  await desk.proc.exited;
  log('the desktop ended for the swap');
  await waitFor('the put-back', () => desk.lines.some((l) => l.includes('[update] update failed: the new build did not start: exit status 3')), 60000);
  ({ page } = await attachDevTools(desk.port, 60000));
  await page.evaluate(KEEP_STATE);
  await waitFor('the old build shows the failure', async () => (await logs()).includes('update failed: the new build did not start: exit status 3'), 30000);
  check(await text('homeVersion') === '0.0.73', 'the old build runs again (0.0.73)');
  check(sha256(exe) === oldSha && (fs.statSync(exe).mode & 0o777) === 0o750, 'the old executable is back with its mode');
  check(!fs.existsSync(path.join(installDir, 'velkor_agent_old')) && !fs.existsSync(path.join(installDir, 'velkor_agent_new')),
    'no leftovers after the put-back');

  // 4. The real next build: installed, started, and it shows its version.
  publish(args.next);
  await sleep(2500);  // the broken build's information (also 0.0.74) is replaced at the next check
  await waitText('the offer again', 'updateLine', 'Доступно обновление 0.0.74', 15000);
  const before = installedProcesses(exe);
  await dom.click(page, '#updateButton');
  await waitText('the restart message', 'updateMessage', 'Обновление скачано, перезапуск...', 60000);
  await waitFor('the old process gone', () => !before.some((pid) => installedProcesses(exe).includes(pid)), 30000);
  await waitFor('the swap', () => desk.lines.some((l) => l.includes('[update] update: installed ')), 60000);
  ({ page } = await attachDevTools(desk.port, 60000));
  await page.evaluate(KEEP_STATE);
  await waitText('the new version shown', 'homeVersion', '0.0.74', 30000);
  await waitText('"Агент актуален" in the new build', 'updateLine', 'Агент актуален', 15000);
  // Nothing else logs now: a setting that changes nothing makes the state push again.
  await waitFor('"update installed" in the new build\'s log', async () => {
    await page.evaluate(() => window.goapi_set_debug_logs(false));
    return (await logs()).includes('update installed');
  }, 15000, 500);
  check(sha256(exe) === nextSha && (fs.statSync(exe).mode & 0o777) === 0o750, 'the executable is the next build, with the old mode');
  check(!fs.existsSync(path.join(installDir, 'velkor_agent_old')), 'the old build is removed once the new one started');
  await screenshotScreen(path.join(artifacts, 'desktop-update-installed.png'));
}, { limitMs: 400000 });
