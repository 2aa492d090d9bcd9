'use strict';
// The operator's file manager end to end: the desktop application connects by ID to a headless
// agent (lib/operator-world.js: real broker, coturn, relay-only peer) and opens "Передать
// файлы" from the session's tools menu.
//
// - a tree with a 50 MB file, a file in a sub-folder and an empty folder is downloaded and then
//   uploaded byte-identical (SHA-256 of every file, every folder present);
// - a download paused mid-file receives nothing more while paused, resumes and ends identical;
//   the file manager is photographed with that transfer in progress;
// - a cancelled download and a cancelled upload leave nothing behind on either side;
// - a file copied to the clipboard on either side arrives on the other side's clipboard as a copy
//   in that side's clipboard folder (text/uri-list on the X clipboard);
// - the panes: a hostile name from the agent's listing shows as text; rename, delete and
//   properties of an entry on both sides.
//   node operator-files.test.js --velkor build/velkor --broker build/velkor-broker
//        --desk build/tests/e2e_x_desk --artifacts build/test-artifacts
const fs = require('fs');
const path = require('path');
const assert = require('assert/strict');
const { log, sleep, waitFor, check, runTest, parseArgs } = require('./lib/harness');
const { startOperatorWorld, connect } = require('./lib/operator-world');
const { fileManager, writeTree, fingerprint } = require('./lib/file-manager');
const { screenshotScreen } = require('./lib/desktop');
const { spawn, execFile } = require('child_process');

const args = parseArgs();
const MB = 1024 * 1024;
const TREE = { files: { 'big.bin': 50 * MB, 'sub/notes.txt': 1234, 'sub/deeper/zero.dat': 0 }, dirs: ['empty'] };

async function shot(name) {
  if (!args.artifacts) return;
  fs.mkdirSync(args.artifacts, { recursive: true });
  await screenshotScreen(path.join(args.artifacts, name));
}

// Files on the X clipboard of a display (the test's own when none is given) as text/uri-list.
const onDisplay = (display) => (display ? { ...process.env, DISPLAY: display } : process.env);
const clipFiles = {
  write: (paths, display) => new Promise((resolve, reject) => {
    const child = spawn('xclip', ['-selection', 'clipboard', '-t', 'text/uri-list', '-i'], { stdio: ['pipe', 'ignore', 'ignore'], detached: true, env: onDisplay(display) });
    child.on('error', reject);
    child.stdin.end(paths.map((p) => 'file://' + encodeURI(p)).join('\r\n') + '\r\n', () => resolve());
    child.unref();
  }),
  read: (display) => new Promise((resolve) => {
    execFile('xclip', ['-selection', 'clipboard', '-o', '-t', 'text/uri-list'], { env: onDisplay(display), timeout: 5000 }, (err, out) => {
      resolve(err ? [] : String(out).split(/\r?\n/).filter((l) => l.startsWith('file://')).map((l) => decodeURI(l.slice('file://'.length))));
    });
  }),
};

// Rows of the folder as a pane shows them.
const onlyNames = (labels) => labels.filter((l) => l !== '..').sort();
const leftovers = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir) : []);

async function files(ctx) {
  const world = await startOperatorWorld(ctx, { ...args, tone: false });
  const page = world.page;
  const opHome = world.desktop.home;
  const agentHome = world.agent.home;
  const src = path.join(agentHome, 'outbox');
  writeTree(path.join(src, 'tree'), TREE);
  fs.mkdirSync(path.join(opHome, 'inbox'));
  fs.mkdirSync(path.join(agentHome, 'inbox'));
  const want = fingerprint(path.join(src, 'tree'));

  const s = await connect(world);
  await s.firstFrames();
  const fm = fileManager(page, s);
  await fm.open();
  // Both panes start in their side's home folder.
  const homes = await waitFor('both panes listed', async () => {
    const p = await page.evaluate((v) => [...document.querySelectorAll(`${v} .files-path`)].map((e) => e.value), fm.view);
    return p[0] && p[1] ? p : null;
  }, 30000, 100);
  assert.deepEqual(homes, [opHome, agentHome]);
  const tabTitle = await page.evaluate((sid) => document.querySelector(`[data-tab="file-${sid}"]`).title, s.sid);
  check(/^Обмен /.test(tabTitle), `the tab "${tabTitle}"`);

  // Download of the tree into the operator's inbox.
  await fm.go('remote', src, 'tree');
  await fm.go('local', path.join(opHome, 'inbox'));
  let t0 = Date.now();
  const menu = await fm.act('remote', 'tree', 'download');
  assert.deepEqual(menu, ['Скачать', 'Переименовать', 'Удалить', 'Свойства']);
  let done = await fm.settled(3);
  const downSecs = (Date.now() - t0) / 1000;
  check(done.every((t) => t.status === 'done' && t.statusText === 'Завершена'), `downloads: ${done.map((t) => `${t.name} ${t.status} ${t.error}`).join(', ')}`);
  assert.deepEqual(fingerprint(path.join(opHome, 'inbox', 'tree')), want);
  log(`ok: the tree downloaded byte-identical, empty folder included (${(50 / downSecs).toFixed(1)} MB/s overall)`);
  await fm.hideAll();
  check((await page.evaluate((v) => document.querySelector(`${v} .files-transfers`).hidden, fm.view)), 'no tasks: the transfers panel is hidden');

  // Upload of the downloaded tree into the agent's inbox.
  await fm.go('local', path.join(opHome, 'inbox'), 'tree');
  await fm.go('remote', path.join(agentHome, 'inbox'));
  t0 = Date.now();
  assert.deepEqual(await fm.act('local', 'tree', 'upload'), ['Загрузить', 'Переименовать', 'Удалить', 'Свойства']);
  done = await fm.settled(3);
  const upSecs = (Date.now() - t0) / 1000;
  check(done.every((t) => t.status === 'done'), `uploads: ${done.map((t) => `${t.name} ${t.status} ${t.error}`).join(', ')}`);
  assert.deepEqual(fingerprint(path.join(agentHome, 'inbox', 'tree')), want);
  log(`ok: the tree uploaded byte-identical (${(50 / upSecs).toFixed(1)} MB/s overall)`);
  await fm.hideAll();

  // Pause and resume mid-file.
  await fm.go('remote', path.join(src, 'tree'), 'big.bin');
  fs.mkdirSync(path.join(opHome, 'paused'));
  await fm.go('local', path.join(opHome, 'paused'));
  await fm.act('remote', 'big.bin', 'download');
  const running = await waitFor('the download running', async () => {
    const [t] = await fm.tasks();
    return t && t.status === 'running' ? t : null;
  }, 30000, 5);
  await fm.press(running.id, 'pause');
  const paused = await waitFor('the task paused', async () => {
    const [t] = await fm.tasks();
    return t.status === 'paused' ? t : null;
  }, 5000, 20);
  check(paused.statusText === 'Пауза' && paused.buttons.join() === 'Продолжить,Отмена', `paused card: ${paused.statusText} [${paused.buttons}]`);
  // What was on its way when the agent paused still arrives (slowly on a loaded machine): wait
  // until the count holds for a second, then it must not move at all.
  let last = -1;
  const { at } = await waitFor('what was on its way has arrived', async () => {
    const d = (await fm.tasks())[0].done;
    const held = d === last;
    last = d;
    return held ? { at: d } : null;
  }, 20000, 1000);
  await shot('file-manager.png');
  await sleep(2000);
  const still = (await fm.tasks())[0].done;
  check(at < 50 * MB && still === at, `nothing arrives while paused (${at} then ${still} of ${50 * MB})`);
  check(!fs.existsSync(path.join(opHome, 'paused', 'big.bin')), 'the unfinished file does not show under its name');
  await fm.press(running.id, 'pause');
  const [resumed] = await fm.settled(1);
  check(resumed.status === 'done', `resumed download ${resumed.status} ${resumed.error}`);
  assert.deepEqual(fingerprint(path.join(opHome, 'paused')), want.filter((l) => / big\.bin /.test(l)));
  log(`ok: paused at ${at} bytes, resumed, identical`);
  await fm.hideAll();

  // Cancel mid-file, both ways: nothing left behind.
  fs.mkdirSync(path.join(opHome, 'cancel'));
  fs.mkdirSync(path.join(agentHome, 'cancel'));
  await fm.go('local', path.join(opHome, 'cancel'));
  await fm.act('remote', 'big.bin', 'download');
  const dl = await waitFor('download under way', async () => {
    const [t] = await fm.tasks();
    return t && t.status === 'running' && t.done > 0 ? t : null;
  }, 30000, 5);
  await fm.press(dl.id, 'cancel');
  const [canceled] = await fm.settled(1);
  check(canceled.status === 'canceled' && canceled.statusText === 'Прервана' && canceled.buttons.join() === 'Повторить,Скрыть', `cancelled card: ${canceled.statusText} [${canceled.buttons}]`);
  await sleep(1000);
  assert.deepEqual(leftovers(path.join(opHome, 'cancel')), []);
  await fm.hideAll();
  await fm.go('local', path.join(opHome, 'inbox', 'tree'), 'big.bin');
  await fm.go('remote', path.join(agentHome, 'cancel'));
  await fm.act('local', 'big.bin', 'upload');
  const ul = await waitFor('upload under way', async () => {
    const [t] = await fm.tasks();
    return t && t.status === 'running' && t.done > 0 ? t : null;
  }, 30000, 5);
  await fm.press(ul.id, 'cancel');
  await fm.settled(1);
  await waitFor('the agent dropped the partial upload', () => leftovers(path.join(agentHome, 'cancel')).length === 0, 10000, 100);
  log('ok: cancelled transfers leave nothing behind on either side');
  // Retry runs the cancelled upload again as a new task.
  await fm.press(ul.id, 'retry');
  const again = await waitFor('the retried upload finished', async () => {
    const t = (await fm.tasks()).find((x) => x.id !== ul.id);
    return t && ['done', 'error', 'canceled'].includes(t.status) ? t : null;
  }, 120000, 100);
  check(again.id !== ul.id && again.status === 'done', `retried upload ${again.status}`);
  assert.deepEqual(fingerprint(path.join(agentHome, 'cancel')), want.filter((l) => / big\.bin /.test(l)));
  await fm.hideAll();

  // Clipboard files, operator -> agent and agent -> operator.
  const mine = path.join(opHome, 'clip-op.txt');
  fs.writeFileSync(mine, `from the operator ${Date.now()}`);
  await clipFiles.write([mine]);
  const onAgent = await waitFor('the file on the agent\'s clipboard', async () => {
    const list = await clipFiles.read(world.screen.display);
    return list.length === 1 && list[0].endsWith('/clip-op.txt') ? list[0] : null;
  }, 30000, 250);
  check(onAgent !== mine && /\/clip_\d+\/clip-op\.txt$/.test(onAgent) && fs.readFileSync(onAgent, 'utf8') === fs.readFileSync(mine, 'utf8'),
    `clipboard file operator -> agent as ${onAgent}`);
  const theirs = path.join(agentHome, 'clip-agent.txt');
  fs.writeFileSync(theirs, `from the agent ${Date.now()}`);
  await clipFiles.write([theirs], world.screen.display);
  const onOperator = await waitFor('the file on the operator\'s clipboard', async () => {
    const list = await clipFiles.read();
    return list.length === 1 && list[0].endsWith('/clip-agent.txt') ? list[0] : null;
  }, 30000, 250);
  check(onOperator !== theirs && /\/clip_\d+\/clip-agent\.txt$/.test(onOperator) && fs.readFileSync(onOperator, 'utf8') === fs.readFileSync(theirs, 'utf8'),
    `clipboard file agent -> operator as ${onOperator}`);
  // One transfer each way; a copy sent back (an echo) would be a third.
  const clipTasks = await fm.settled(2, 30000);
  check(clipTasks.length === 2 && clipTasks.every((t) => t.status === 'done'),
    `clipboard copies: ${clipTasks.map((t) => `${t.direction} ${t.status}`).join(', ')}`);
  await fm.hideAll();

  // The panes: hostile names show as text; rename, delete, properties.
  const odd = '<img src=x onerror="window.__pwned=1">.txt';
  fs.writeFileSync(path.join(agentHome, 'inbox', odd), 'x');
  const labels = await fm.go('remote', path.join(agentHome, 'inbox'), odd);
  check(!(await page.evaluate(() => window.__pwned)), 'a hostile name is shown as text');
  assert.deepEqual(onlyNames(labels), [odd, 'tree'].sort());
  await fm.act('remote', odd, 'rename');
  await page.evaluate(() => {
    document.querySelector('#dialogInput').value = '../escaped.txt';
    document.querySelector('#dialogButtons [data-button="confirm"]').click();
  });
  await fm.go('remote', path.join(agentHome, 'inbox'), 'escaped.txt');
  check(fs.existsSync(path.join(agentHome, 'inbox', 'escaped.txt')) && !fs.existsSync(path.join(agentHome, 'escaped.txt')), 'a rename stays in its folder');
  await fm.act('remote', 'escaped.txt', 'delete');
  check((await page.evaluate(() => document.querySelector('#dialogMessage').textContent)) === 'Удалить escaped.txt?', 'the delete question');
  await page.evaluate(() => document.querySelector('#dialogButtons [data-button="confirm"]').click());
  await waitFor('deleted on the agent', () => !fs.existsSync(path.join(agentHome, 'inbox', 'escaped.txt')), 10000, 100);
  for (const side of ['local', 'remote']) {
    await fm.go(side, side === 'local' ? path.join(opHome, 'inbox') : path.join(agentHome, 'inbox'), 'tree');
    await fm.act(side, 'tree', 'properties');
    const props = await waitFor('the properties dialog', () => page.evaluate(() => {
      const d = document.querySelector('#dialog');
      return d && !d.hidden && /^Свойства /.test(document.querySelector('#dialogTitle').textContent) ? document.querySelector('#dialogMessage').textContent : null;
    }), 10000, 100);
    check(/Тип: Папка/.test(props) && /Файлов: 3/.test(props) && /Папок: 3/.test(props) && /\(52430034 B\)/.test(props), `${side} properties:\n${props}`);
    await page.evaluate(() => document.querySelector('#dialogButtons [data-button="ok"]').click());
  }
  log('ok: hostile name, rename, delete and properties');
}

runTest('operator file manager', files, { limitMs: 420000 });
