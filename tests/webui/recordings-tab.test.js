'use strict';
// The recordings tab of the main page in Debian's Chromium with a stub host: its texts, the
// list in each of its states, rename and delete through the native prompt/confirm (stubbed in
// the page), errors shown as alerts, and screenshots in both themes (build/webui-shots).
//   node recordings-tab.test.js --out <folder>
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const { launchChromium } = require('../e2e/lib/chromium.js');
const { log, runTest, waitFor } = require('../e2e/lib/harness.js');
const { buildPage, openMainPage } = require('./lib/main-page.js');

const argOut = process.argv.indexOf('--out');
const OUT = path.resolve(argOut > 0 ? process.argv[argOut + 1] : 'webui-shots');
const STATE = { agent_id: '482913', agent_status: 'online', logs: [], recents: [{ id: '123456', available: true, name: 'Бухгалтерия' }] };

// A stand-in preview: a small picture of a "screen" (the host sends JPEG; any image shows).
const PREVIEW = 'data:image/svg+xml;base64,' + Buffer.from(
  '<svg xmlns="http://www.w3.org/2000/svg" width="320" height="180"><rect width="320" height="180" fill="#1f4e8c"/>' +
  '<rect x="20" y="20" width="140" height="90" fill="#e8eef7"/><rect x="180" y="60" width="110" height="90" fill="#f0a020"/></svg>').toString('base64');

const LIST = {
  dir: '/home/operator/Videos/Velkor',
  items: [
    { name: 'velkor_20261217_031502_123456.webm', size: 5347123, mod_time: '2026-12-17T03:15:32Z', created_at: '2026-12-17T03:15:02Z', sid: 's-1', peer_id: '123456', preview: PREVIEW },
    { name: 'Встреча с бухгалтерией.webm', size: 1048576, mod_time: '2026-12-16T18:01:00Z', sid: 's-0' },
    { name: 'old.webm', size: 2048, mod_time: '2026-12-01T08:00:00Z' },
  ],
};

runTest('recordings tab', async (ctx) => {
  fs.mkdirSync(OUT, { recursive: true });
  buildPage(path.join(OUT, 'page-recordings'));
  const browser = await launchChromium();
  ctx.onCleanup(() => browser.close());

  let listReply = () => JSON.stringify(LIST);
  let actionReply = '{"ok":true}';
  const answers = {
    goapi_recordings_list: () => listReply(),
    goapi_recordings_rename: () => actionReply,
    goapi_recordings_delete: () => actionReply,
  };
  const m = await openMainPage(browser, path.join(OUT, 'page-recordings'), { initialState: STATE, answers });
  ctx.onCleanup(() => m.close());
  const { page } = m;
  const text = (sel) => page.locator(sel).first().textContent();
  const texts = (sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));
  const lists = () => m.callsOf('goapi_recordings_list').length;
  // The native dialogs, answered by the test: what they were asked is kept.
  const dialogs = (answer) => page.evaluate((a) => {
    window.__asked = [];
    window.alert = (t) => { window.__asked.push(['alert', t]); };
    window.confirm = (t) => { window.__asked.push(['confirm', t]); return a.confirm; };
    window.prompt = (t, v) => { window.__asked.push(['prompt', t, v]); return a.prompt; };
  }, answer);
  const asked = () => page.evaluate(() => window.__asked);

  // The list was loaded when the tab was built.
  await waitFor('the list at start', () => lists() === 1, 5000);
  await page.click('#tabbar .tab[data-tab="recordings"]');
  const view = 'section.slot[data-slot="recordings"]';
  assert.deepEqual(await texts(`${view} .page-bar .chip`), ['Записи', 'local']);
  assert.equal(await text(`${view} .panel-title`), 'Список записей');
  assert.equal(await text(`${view} .rec-refresh`), 'Обновить');
  assert.equal(await text(`${view} .rec-dir`), 'Папка: /home/operator/Videos/Velkor');
  assert.equal(await page.isHidden(`${view} .rec-badge`), true);
  const items = await page.$$eval(`${view} .rec-item`, (els) => els.map((e) => ({
    name: e.dataset.name,
    title: e.querySelector('.rec-title').textContent,
    tooltip: e.querySelector('.rec-title').title,
    client: e.querySelector('.rec-client').textContent,
    meta: e.querySelector('.rec-meta').textContent,
    preview: e.querySelector('.rec-preview img') ? 'img' : e.querySelector('.rec-preview').textContent,
    buttons: [...e.querySelectorAll('button')].map((b) => b.textContent),
  })));
  const ru = (t) => page.evaluate((x) => new Date(x).toLocaleString('ru'), t);
  assert.deepEqual(items[0], {
    name: LIST.items[0].name,
    title: 'Запись от ' + await ru('2026-12-17T03:15:02Z'),
    tooltip: LIST.items[0].name,
    client: 'ID клиента: 123456',
    meta: '5,1 МБ · ' + await ru('2026-12-17T03:15:32Z'),
    preview: 'img',
    buttons: ['Переименовать', 'Удалить'],
  });
  assert.equal(items[1].title, 'Запись от ' + await ru('2026-12-16T18:01:00Z'));
  assert.equal(items[1].client, 'ID клиента: s-0');
  assert.equal(items[1].preview, 'Нет превью');
  assert.equal(items[2].client, 'ID клиента: -');
  log('ok: the list shows its items');

  // Rename: the prompt has the name without its extension; cancel, unchanged, a new name.
  const item = (n) => `${view} .rec-item:nth-child(${n})`;
  for (const answer of [null, '', 'Встреча с бухгалтерией', '  Встреча с бухгалтерией  ']) {
    await dialogs({ prompt: answer });
    await page.click(`${item(2)} .rec-rename`);
    assert.deepEqual(await asked(), [['prompt', 'Новое имя записи:', 'Встреча с бухгалтерией']]);
  }
  assert.equal(m.callsOf('goapi_recordings_rename').length, 0, 'no rename for a cancelled, empty or unchanged answer');
  await dialogs({ prompt: 'Квартальный отчёт' });
  let before = lists();
  await page.click(`${item(2)} .rec-rename`);
  await waitFor('rename and reload', () => lists() === before + 1, 5000);
  assert.deepEqual(m.callsOf('goapi_recordings_rename'), [['Встреча с бухгалтерией.webm', 'Квартальный отчёт']]);
  actionReply = '{"error":"target exists"}';
  before = lists();
  await page.click(`${item(2)} .rec-rename`);
  await waitFor('reload after the failed rename', () => lists() === before + 1, 5000);
  assert.deepEqual((await asked()).at(-1), ['alert', 'target exists']);
  log('ok: rename');

  // Delete: confirm first; an error shows.
  await dialogs({ confirm: false });
  await page.click(`${item(3)} .rec-delete`);
  assert.deepEqual(await asked(), [['confirm', 'Удалить запись old.webm?']]);
  assert.equal(m.callsOf('goapi_recordings_delete').length, 0);
  actionReply = '{"ok":true}';
  await dialogs({ confirm: true });
  before = lists();
  await page.click(`${item(3)} .rec-delete`);
  await waitFor('delete and reload', () => lists() === before + 1, 5000);
  assert.deepEqual(m.callsOf('goapi_recordings_delete'), [['old.webm']]);
  assert.deepEqual(await asked(), [['confirm', 'Удалить запись old.webm?']]);
  actionReply = '{"error":"remove /x/old.webm: no such file or directory"}';
  await dialogs({ confirm: true });
  await page.click(`${item(3)} .rec-delete`);
  await waitFor('the error', async () => (await asked()).length === 2, 5000);
  assert.deepEqual((await asked())[1], ['alert', 'remove /x/old.webm: no such file or directory']);
  log('ok: delete');

  // Screenshots in both themes, with the list.
  await page.waitForFunction((v) => document.querySelectorAll(`${v} .rec-item`).length === 3, view);
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => localStorage.setItem('velkor_theme', t), theme);
    await page.reload();
    await page.click('#tabbar .tab[data-tab="recordings"]');
    await page.waitForFunction((v) => document.querySelectorAll(`${v} .rec-item img`).length === 1, view);
    const file = path.join(OUT, `recordings-${theme}.png`);
    await page.screenshot({ path: file });
    log(`screenshot ${file}`);
  }

  // The list's other states, through "Обновить".
  let release;
  listReply = () => new Promise((r) => { release = () => r('{"dir":"/v","items":[]}'); });
  await page.click(`${view} .rec-refresh`);
  await waitFor('loading', async () => (await text(`${view} .rec-list`)) === 'Загрузка...', 5000);
  release();
  await waitFor('empty', async () => (await text(`${view} .rec-list`)) === 'Записей пока нет.', 5000);
  assert.equal(await text(`${view} .rec-dir`), 'Папка: /v');
  const states = [
    [() => '{"error":"read /v: permission denied"}', 'read /v: permission denied'],
    [() => 'not json', 'Ошибка чтения списка.'],
    [() => { throw new Error('bridge down'); }, 'Не удалось загрузить записи.'],
  ];
  for (const [reply, shown] of states) {
    listReply = reply;
    await page.click(`${view} .rec-refresh`);
    await waitFor(shown, async () => (await text(`${view} .rec-list`)) === shown, 5000);
  }
  assert.equal(await text(`${view} .rec-dir`), 'Папка: -');
  const file = path.join(OUT, 'recordings-empty-light.png');
  listReply = () => '{"dir":"/home/operator/Videos/Velkor","items":[]}';
  await page.evaluate(() => localStorage.setItem('velkor_theme', 'light'));
  await page.reload();
  await page.click('#tabbar .tab[data-tab="recordings"]');
  await waitFor('empty list', async () => (await text(`${view} .rec-list`)) === 'Записей пока нет.', 5000);
  await page.screenshot({ path: file });
  log('ok: list states');
  assert.deepEqual(m.errors, []);
});
