'use strict';
// The address book end to end: the desktop application (attached over DevTools) and a headless
// agent on a second Xvfb, through the real broker and coturn in the loopback-only namespace
// (lib/operator-world.js). The operator adds the agent on the address-book tab; the book is in
// "addressbook.json" next to the configuration (0600) without system information; the desktop
// restarts on the same home and shows the agent from the file; a double-click in the book
// connects (after the agent was dragged into a new folder), the session tab says the agent is in the book, and the agent's "sysinfo" fills the
// system fields and the screenshot, which the book writes back to the file. Screenshot of the
// tab (tree and detail pane) in the artifacts.
//   node address-book.test.js --velkor build/velkor --broker build/velkor-broker
//        --desk build/tests/e2e_x_desk --artifacts build/test-artifacts
const fs = require('fs');
const os = require('os');
const path = require('path');
const { log, waitFor, check, runTest, parseArgs } = require('./lib/harness');
const { startOperatorWorld, startDesktop, sessionTab } = require('./lib/operator-world');
const { dom, screenshotScreen } = require('./lib/desktop');

const args = parseArgs();
const artifacts = args.artifacts || path.join(os.tmpdir(), 'velkor-artifacts');

const bookFile = (home) => path.join(home, 'config', 'velkor-agent', 'addressbook.json');
function readBook(home) {
  try { return JSON.parse(fs.readFileSync(bookFile(home), 'utf8')); } catch { return null; }
}
const bookAgent = (home, id) => ((readBook(home) || {}).agents || []).find((a) => a.id === id) || null;

// Answers the shared dialog: fills its input (when given) and presses the confirm button.
async function answerDialog(page, value) {
  await waitFor('the dialog', () => page.evaluate(() => !document.querySelector('#dialog').hidden), 10000, 50);
  if (value !== undefined) await dom.fill(page, '#dialogInput', value);
  await dom.click(page, '#dialogButtons [data-button="confirm"]');
}

const treeRows = (page) => page.evaluate(() => [...document.querySelectorAll('#bookTree .book-agent')].map((r) => r.dataset.agent + ' ' + r.querySelector('.book-name').textContent));

runTest('address book', async (ctx) => {
  fs.mkdirSync(artifacts, { recursive: true });
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-desk-book-'));
  ctx.onCleanup(() => fs.rmSync(home, { recursive: true, force: true }));
  const world = await startOperatorWorld(ctx, { ...args, desktopHome: home });
  const id = world.agentId;
  let page = world.page;

  // Added on the address-book tab: ID, then name.
  await dom.click(page, '#tabbar [data-tab="addressbook"]');
  await waitFor('the book loaded', () => page.evaluate(() => !!document.querySelector('#bookTree .book-loose')), 20000, 100);
  await dom.click(page, '#bookAddAgent');
  await answerDialog(page, id);
  await answerDialog(page, 'Удалённый ПК');
  await waitFor('the agent in the tree', async () => (await treeRows(page)).includes(`${id} Удалённый ПК`), 10000, 100);
  const saved = await waitFor('the agent in addressbook.json', () => bookAgent(home, id), 10000, 100);
  check(saved.name === 'Удалённый ПК' && !saved.folder_id && !saved.system_os && !saved.shot, `saved without system information: ${JSON.stringify(saved)}`);
  check((fs.statSync(bookFile(home)).mode & 0o777) === 0o600, 'addressbook.json is 0600');
  check(/([+-]\d\d:\d\d|Z)$/.test(readBook(home).updated_at), `the book's updated_at ${readBook(home).updated_at}`);

  // A restart of the desktop on the same home: the agent comes back from the file.
  await world.desktop.stop();
  page = await startDesktop(world, args.velkor, home);
  await dom.click(page, '#tabbar [data-tab="addressbook"]');
  await waitFor('the agent after the restart', async () => (await treeRows(page)).includes(`${id} Удалённый ПК`), 20000, 100);
  log('ok: the agent survived the restart');

  // A folder, and the agent dragged into it (the page engine's own drag and drop).
  await dom.click(page, '#bookAddFolder');
  await answerDialog(page, 'Офис');
  const folderId = await waitFor('the new folder', () => page.evaluate(() => {
    const row = document.querySelector('#bookTree .book-folder');
    return row ? row.dataset.folder : null;
  }), 10000, 100);
  const centre = (sel) => page.evaluate((q) => {
    const r = document.querySelector(q).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, sel);
  const from = await centre(`#bookTree [data-agent="${id}"]`);
  const to = await centre(`#bookTree [data-folder="${folderId}"]`);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + 5, from.y + 5, { steps: 3 });
  await page.mouse.move(to.x, to.y, { steps: 8 });
  await page.mouse.up();
  const moved = await waitFor('the agent in the folder in addressbook.json', () => {
    const a = bookAgent(home, id);
    return a && a.folder_id === folderId ? a : null;
  }, 10000, 100);
  check(readBook(home).folders.some((f) => f.id === folderId && f.name === 'Офис'), 'the folder saved');
  check(/^folder-[0-9a-z]+-[0-9a-z]{4}$/.test(folderId), `a new folder ID ${folderId}`);

  // Connecting from the book (double-click): the session tab knows the agent is in the book.
  await page.evaluate((agent) => {
    const row = document.querySelector(`#bookTree [data-agent="${agent}"]`);
    row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
  }, id);
  const tabId = await waitFor('the session tab', () => page.evaluate(() => {
    const t = document.querySelector('#tabbar [data-tab^="sess-"]');
    return t ? t.dataset.tab : null;
  }), 60000, 100);
  const s = sessionTab(world, tabId.slice('sess-'.length), Date.now());
  await s.waitStatus(/поток/, 60000);
  check(await dom.text(page, `${s.view} [data-row="book"]`) === 'Да', 'the session tab: "В адресной книге" Да');
  check(await page.evaluate((v) => document.querySelector(`${v} [data-action="addToAddressBook"]`).hidden, s.view), 'no "Добавить в адресную книгу" for an agent in the book');

  // The agent's "sysinfo" fills the book, and the book is saved.
  const filled = await waitFor('system information in addressbook.json', () => {
    const a = bookAgent(home, id);
    return a && a.system_os && a.system_cpu && a.system_ram && a.shot ? a : null;
  }, 60000, 200);
  log(`sysinfo saved: os="${filled.system_os}" cpu="${filled.system_cpu}" ram="${filled.system_ram}" ip="${filled.system_ip}" type="${filled.system_type}" shot ${filled.shot.length} chars`);
  check(filled.shot.startsWith('data:image/'), `the screenshot is a data URL (${filled.shot.slice(0, 30)})`);
  check(filled.name === 'Удалённый ПК' && filled.folder_id === folderId, 'the name and the folder stay');
  check(filled.updated_at !== moved.updated_at, 'the agent\'s updated_at moved');

  // The tab: tree and detail pane with the system information.
  await dom.click(page, '#tabbar [data-tab="addressbook"]');
  await dom.click(page, `#bookTree [data-agent="${id}"]`);
  const shown = await page.evaluate(() => [...document.querySelectorAll('#bookDetail .book-sys-value')].map((e) => e.textContent));
  check(shown[0] === filled.system_os && shown[1] === filled.system_cpu, `the detail pane shows the system: ${shown}`);
  check(await page.evaluate(() => !!document.querySelector('#bookDetail .book-shot.has-shot')), 'the detail pane shows the screenshot');
  await screenshotScreen(path.join(artifacts, 'operator-book.png'));
  log(`screenshot ${path.join(artifacts, 'operator-book.png')}`);
});
