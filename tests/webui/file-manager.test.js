'use strict';
// The file manager tab of the main page with a stub host and no agent: opened from a session's
// tools menu, its texts and columns, the local pane from the host's File_* answers, the remote
// pane without a connection, the context menus, properties, rename, delete, the failure texts
// and a download that cannot start. Screenshots under --out.
//   node file-manager.test.js --out <folder>
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const { launchChromium } = require('../e2e/lib/chromium.js');
const { log, runTest, waitFor } = require('../e2e/lib/harness.js');
const { buildPage, openMainPage } = require('./lib/main-page.js');

const argOut = process.argv.indexOf('--out');
const OUT = path.resolve(argOut > 0 ? process.argv[argOut + 1] : 'webui-shots');

const HOME = '/home/operator';
const LISTINGS = {
  [HOME]: { path: HOME, entries: [
    { name: 'Документы', path: `${HOME}/Документы`, is_dir: true, mod_time: '2026-12-01T10:00:00+00:00' },
    { name: 'photo.JPG', path: `${HOME}/photo.JPG`, is_dir: false, size: 2411724, mod_time: '2026-12-02T11:30:00+00:00' },
    { name: 'backup.tar', path: `${HOME}/backup.tar`, is_dir: false, size: 73400320, mod_time: 'yesterday' },
    { name: 'Makefile', path: `${HOME}/Makefile`, is_dir: false, size: 512 },
    { name: '<b onmouseover=alert(1)>x</b>', path: `${HOME}/<b>`, is_dir: false, size: 1 },
  ] },
  '::drives': { path: '::drives', entries: [{ name: '/', path: '/', is_dir: true }, { name: '/mnt/data', path: '/mnt/data', is_dir: true }] },
  [`${HOME}/Документы`]: { path: `${HOME}/Документы`, entries: [] },
};

runTest('file manager tab', async (ctx) => {
  fs.mkdirSync(OUT, { recursive: true });
  buildPage(path.join(OUT, 'page-files'));
  const browser = await launchChromium();
  ctx.onCleanup(() => browser.close());
  const m = await openMainPage(browser, path.join(OUT, 'page-files'), {
    initialState: { agent_id: '482913', agent_status: 'online', logs: [], recents: [{ id: '123456', available: true, name: 'Бухгалтерия' }] },
    viewport: { width: 1280, height: 760 },
    answers: {
      goapi_file_list: (p) => (p === '/broken' ? 'not json' : JSON.stringify(LISTINGS[p || HOME] || { path: p, entries: [], error: `open ${p}: no such file or directory` })),
      goapi_file_stat: (p) => JSON.stringify({ path: p, stat: { name: 'Документы', path: p, is_dir: true, size: 3145728, file_count: 12, dir_count: 2, mod_time: '2026-12-01T10:00:00+00:00' } }),
      goapi_file_rename: (p, n) => JSON.stringify(n === 'bad' ? { error: 'rename: permission denied' } : { ok: 'true', path: `${HOME}/${n}` }),
      goapi_file_delete: () => JSON.stringify({ ok: true }),
    },
  });
  ctx.onCleanup(() => m.close());
  const { page } = m;
  const view = '.files-view[data-sid="s1"]';
  const local = `${view} .files-pane[data-side="local"]`;
  const remote = `${view} .files-pane[data-side="remote"]`;
  const shot = async (name) => {
    const file = path.join(OUT, `files-${name}.png`);
    await page.screenshot({ path: file });
    log(`screenshot ${file}`);
  };
  const rows = (pane) => page.$$eval(`${pane} .files-row`, (els) => els.map((r) => [...r.children].map((c) => c.textContent.trim())));
  const menuTexts = async (pane, name) => {
    await page.click(`${pane} .files-row:has(.files-label:text-is("${name}"))`, { button: 'right' });
    return page.$$eval('.files-menu:not([hidden]) .files-menu-item', (els) => els.map((e) => e.textContent));
  };

  await page.evaluate(() => window.velkorOpenSessionTab({ agent_id: '123456', peer_id: '123456', session_id: 's1', sid: 's1' }));
  await page.evaluate(() => window.velkorSetSessionStatus('s1', 'запрос принят, начинается поток'));
  await page.click('[data-view="sess-s1"] .sess-tool[data-tool="tools"]');
  await page.click('[data-view="sess-s1"] .sess-menu[data-menu="tools"] [data-action="openFiles"]');
  assert.equal(await page.getAttribute('#tabbar .tab.active', 'data-tab'), 'file-s1');
  assert.equal(await page.getAttribute('#tabbar [data-tab="file-s1"]', 'title'), 'Обмен Бухгалтерия');
  assert.deepEqual(m.callsOf('goapi_set_active_session').at(-1), ['']);
  assert.deepEqual(await page.$$eval(`${view} .files-bar .chip`, (e) => e.map((x) => x.textContent)), ['Обмен Бухгалтерия', 'files']);
  await waitFor('local listing', async () => (await rows(local)).length === 6, 5000);
  assert.deepEqual(await page.$$eval(`${local} .files-tools button`, (e) => e.map((x) => x.textContent)), ['Вверх', 'Диски', 'Обновить']);
  assert.equal(await page.getAttribute(`${local} .files-path`, 'placeholder'), 'Путь');
  assert.deepEqual(await page.$$eval(`${local} .files-head span`, (e) => e.map((x) => x.textContent)), ['Имя', 'Тип', 'Размер', 'Изменено']);
  const r = await rows(local);
  assert.deepEqual(r.map((x) => x.slice(1, 3)), [['Папка', ''], ['Папка', ''], ['Изображение', '2.3 MB'], ['Архив', '70 MB'], ['Файл', '512 B'], ['Файл', '1 B']]);
  assert.match(r[0][0], /DIR\s*\.\./);
  assert.equal(r[3][3], 'yesterday', 'a time that is not a date shows as it is');
  assert.equal(await page.$$eval(`${local} b`, (e) => e.length), 0, 'a name is text, never markup');
  assert.equal(await page.inputValue(`${local} .files-path`), HOME);
  // The agent's pane without a connection.
  assert.equal(await page.textContent(`${remote} .files-note`), 'Нет соединения.');
  assert.ok(await page.isHidden(`${view} .files-transfers`));
  await shot('panes');

  // Context menus: a file, a drive.
  assert.deepEqual(await menuTexts(local, 'photo.JPG'), ['Загрузить', 'Переименовать', 'Удалить', 'Свойства']);
  assert.ok(await page.$eval('.files-menu [data-action="delete"]', (e) => e.classList.contains('danger')));
  await shot('menu');
  await page.click('#tabbar [data-tab="file-s1"]');
  assert.ok(await page.isHidden('.files-menu'), 'any click closes the menu');
  // Upload with no folder on the agent's side.
  await menuTexts(local, 'photo.JPG');
  await page.click('.files-menu [data-action="upload"]');
  assert.equal(await page.textContent('#dialogMessage'), 'Выберите папку назначения на удаленной стороне.');
  assert.equal(await page.textContent('#dialogTitle'), 'Ошибка');
  assert.deepEqual(await page.$$eval('#dialogButtons button', (e) => e.map((x) => x.textContent)), ['Закрыть', 'ОК']);
  await page.click('#dialogButtons [data-button="ok"]');

  // Properties of a folder.
  await menuTexts(local, 'Документы');
  await page.click('.files-menu [data-action="properties"]');
  assert.equal(await page.textContent('#dialogTitle'), 'Свойства Документы');
  const props = (await page.textContent('#dialogMessage')).split('\n');
  assert.deepEqual(props.slice(0, 6), ['Имя: Документы', `Путь: ${HOME}/Документы`, 'Тип: Папка', 'Размер: 3.0 MB (3145728 B)', 'Папок: 2', 'Файлов: 12']);
  assert.match(props[6], /^Изменен: \d\d\.12\.2026/);
  await shot('properties');
  await page.click('#dialogButtons [data-button="close"]');

  // Rename: the dialog, an error, a success that lists again.
  await menuTexts(local, 'Makefile');
  await page.click('.files-menu [data-action="rename"]');
  assert.equal(await page.textContent('#dialogTitle'), 'Переименовать');
  assert.equal(await page.textContent('#dialogMessage'), 'Новое имя для Makefile');
  assert.equal(await page.inputValue('#dialogInput'), 'Makefile');
  assert.deepEqual(await page.$$eval('#dialogButtons button', (e) => e.map((x) => x.textContent)), ['Отмена', 'Сохранить']);
  await page.fill('#dialogInput', 'bad');
  await page.click('#dialogButtons [data-button="confirm"]');
  await waitFor('the error', async () => (await page.textContent('#dialogMessage')) === 'rename: permission denied', 5000);
  await page.click('#dialogButtons [data-button="ok"]');
  const lists = m.callsOf('goapi_file_list').length;
  await menuTexts(local, 'Makefile');
  await page.click('.files-menu [data-action="rename"]');
  await page.fill('#dialogInput', 'GNUmakefile');
  await page.click('#dialogButtons [data-button="confirm"]');
  await waitFor('listed again', () => m.callsOf('goapi_file_list').length > lists, 5000);
  assert.deepEqual(m.callsOf('goapi_file_rename').at(-1), [`${HOME}/Makefile`, 'GNUmakefile']);

  // Delete asks first.
  await menuTexts(local, 'backup.tar');
  await page.click('.files-menu [data-action="delete"]');
  assert.equal(await page.textContent('#dialogMessage'), 'Удалить backup.tar?');
  await page.click('#dialogButtons [data-button="confirm"]');
  await waitFor('deleted', () => m.callsOf('goapi_file_delete').length === 1, 5000);

  // Drives: no ".." row; a drive offers only "Свойства". Up from "/" is the drive list.
  await page.click(`${local} .files-drives`);
  await waitFor('drives', async () => (await rows(local)).length === 2, 5000);
  assert.deepEqual((await rows(local)).map((x) => x[0].replace(/\W+/gu, ' ').trim()), ['DIR', 'DIR mnt data']);
  assert.deepEqual(await menuTexts(local, '/'), ['Свойства']);
  await page.keyboard.press('Escape');
  await page.click(`${view} .files-bar`);
  // Typed paths: a failing listing, an answer that is not JSON, an empty folder.
  const typed = async (p) => {
    await page.fill(`${local} .files-path`, p);
    await page.press(`${local} .files-path`, 'Enter');
  };
  await typed('/nowhere');
  await waitFor('error shown', async () => (await page.textContent(`${local} .files-note`)) === 'open /nowhere: no such file or directory', 5000);
  await typed('/broken');
  await waitFor('unreadable', async () => (await page.textContent(`${local} .files-note`)) === 'Ошибка чтения списка.', 5000);
  await typed(`${HOME}/Документы`);
  await waitFor('empty', async () => (await page.textContent(`${local} .files-note`)) === 'Папка пуста.', 5000);
  await page.dblclick(`${local} .files-row.files-parent`);
  await waitFor('up', async () => (await page.inputValue(`${local} .files-path`)) === HOME, 5000);

  // Closing the tab keeps the panes; reopening shows the same folder.
  await page.click('#tabbar [data-tab="file-s1"] .tab-close');
  assert.equal(await page.$$eval('#tabbar [data-tab="file-s1"]', (e) => e.length), 0);
  await page.click('#tabbar [data-tab="sess-s1"]');
  await page.click('[data-view="sess-s1"] .sess-tool[data-tool="tools"]');
  await page.click('[data-view="sess-s1"] .sess-menu[data-menu="tools"] [data-action="openFiles"]');
  assert.equal(await page.inputValue(`${local} .files-path`), HOME);
  assert.deepEqual(m.errors, []);
  await shot('reopened');
});
