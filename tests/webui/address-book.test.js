'use strict';
// The address-book tab of the main page with a stub host: the tree (nesting, markers,
// indentation, sorting, status dots, "Без папки"), the detail pane of an agent and of a folder
// with every text, typing and the one save after it, drag and drop, the context menus and
// their dialogs, "+ Папка" and "+ Агент", connecting (and the refusal for the own ID), the
// session tabs' "В адресной книге" row and their "Добавить в адресную книгу", a book that does
// not load. Screenshots under --out.
//   node address-book.test.js --out <folder>
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const { launchChromium } = require('../e2e/lib/chromium.js');
const { log, runTest, waitFor, sleep } = require('../e2e/lib/harness.js');
const { buildPage, openMainPage } = require('./lib/main-page.js');

const argOut = process.argv.indexOf('--out');
const OUT = path.resolve(argOut > 0 ? process.argv[argOut + 1] : 'webui-shots');

// A small screenshot as the agent sends it (a 64x36 orange JPEG).
const SHOT = 'data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8UHRofHh0aHBwgJC4nICIsIxwcKDcpLDAxNDQ0Hyc5PTgyPC4zNDL/2wBDAQkJCQwLDBgNDRgyIRwhMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjL/wAARCAAkAEADASIAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAf/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFgEBAQEAAAAAAAAAAAAAAAAAAAYI/8QAFBEBAAAAAAAAAAAAAAAAAAAAAP/aAAwDAQACEQMRAD8AoAdr5cAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAH/9k=';

const BOOK = {
  version: 1,
  updated_at: '2026-12-16T10:00:00+03:00',
  folders: [
    { id: 'f-office', name: 'Офис', description: 'Второй этаж', created_at: '2026-12-01T09:00:00.000Z', updated_at: '2026-12-02T09:00:00.000Z' },
    { id: 'f-acc', name: 'Бухгалтерия', parent_id: 'f-office' },
    { id: 'f-arch', name: 'архив', parent_id: 'f-acc' },
    { id: 'f-home', name: 'Дом' },
  ],
  agents: [
    { id: '123456', name: 'Касса', folder_id: 'f-acc', notes: 'ключ у Анны', system_os: 'Debian GNU/Linux 12 (bookworm)', system_cpu: 'Intel(R) Core(TM) i5-8400',
      system_ram: '16 GB', system_ip: '10.0.0.5', system_type: 'desktop', shot: SHOT, created_at: '2026-12-01T09:00:00.000Z', updated_at: '2026-12-03T09:00:00.000Z' },
    { id: '222222', name: 'Склад', folder_id: 'f-acc' },
    { id: '333333', folder_id: 'f-arch' },
    { id: '444444', name: 'Ноутбук' },
    { id: '555555' },
  ],
};

runTest('address book', async (ctx) => {
  fs.mkdirSync(OUT, { recursive: true });
  buildPage(path.join(OUT, 'page'));
  const browser = await launchChromium();
  ctx.onCleanup(() => browser.close());
  const saves = [];
  const m = await openMainPage(browser, path.join(OUT, 'page'), {
    initialState: {
      agent_id: '999999', agent_status: 'online', logs: [],
      recents: [{ id: '123456', available: true }, { id: '222222', available: false }],
    },
    viewport: { width: 1280, height: 760 },
    answers: {
      goapi_addressbook_load: () => JSON.stringify(BOOK),
      goapi_addressbook_save: (text) => {
        saves.push(JSON.parse(text));
        return '{"ok":true}';
      },
    },
  });
  ctx.onCleanup(() => m.close());
  const { page } = m;
  const shot = async (name) => {
    const file = path.join(OUT, `book-${name}.png`);
    await page.screenshot({ path: file });
    log(`screenshot ${file}`);
  };
  const rows = () => page.$$eval('#bookTree .book-row, #bookTree .book-heading', (els) => els.map((e) => {
    if (e.classList.contains('book-heading')) return `# ${e.textContent}`;
    const pad = parseInt(e.style.paddingLeft, 10);
    const marker = e.querySelector('.book-marker');
    const dot = e.querySelector('.book-dot');
    const id = e.querySelector('.book-id');
    return [pad, marker ? marker.textContent || '.' : dot.dataset.status, e.querySelector('.book-name').textContent, id && !id.hidden ? id.textContent : ''].join(' ').trim();
  }));
  const dialog = async () => page.evaluate(() => ({
    title: document.querySelector('#dialogTitle').textContent,
    message: document.querySelector('#dialogMessage').textContent,
    label: document.querySelector('#dialogField').hidden ? null : document.querySelector('#dialogLabel').textContent,
    value: document.querySelector('#dialogField').hidden ? null : document.querySelector('#dialogInput').value,
    buttons: [...document.querySelectorAll('#dialogButtons button')].map((b) => b.textContent),
  }));
  const press = (text) => page.click(`#dialogButtons button:text-is("${text}")`);
  const waitSaves = (n) => waitFor(`${n} saves`, () => saves.length >= n, 5000, 20);
  const status = () => page.textContent('#bookDetail .book-status');

  await page.click('#tabbar [data-tab="addressbook"]');
  await waitFor('the tree', async () => (await rows()).length > 0, 5000);
  assert.equal(await page.textContent('.book-tree .panel-title'), 'Мои агенты');
  assert.deepEqual(await page.$$eval('.book-tree-buttons button', (b) => b.map((x) => x.textContent)), ['+ Папка', '+ Агент']);
  // Every folder open after the first load; sub-folders before agents; 14 px per level.
  assert.deepEqual(await rows(), [
    '8 . Дом',
    '8 v Офис',
    '22 v Бухгалтерия',
    '36 v архив',
    '50 none 333333',
    '36 on Касса 123456',
    '36 off Склад 222222',
    '# Без папки',
    '8 none 555555',
    '8 none Ноутбук 444444',
  ]);
  assert.equal(await page.textContent('#bookDetail .book-title'), 'Информация об агенте');
  assert.equal(await page.textContent('#bookDetail .book-message'), 'Выберите агента в списке.');
  assert.ok(await page.isHidden('#bookDetail .book-connect'));

  // An agent: the detail pane.
  await page.click('#bookTree [data-agent="123456"]');
  assert.equal(await page.textContent('#bookDetail .book-title'), 'Информация об агенте 123456');
  assert.equal(await page.getAttribute('#bookDetail .book-title', 'title'), 'Кликните, чтобы скопировать ID');
  assert.equal(await page.textContent('#bookDetail .book-connect'), 'Подключиться');
  assert.ok(await page.isVisible('#bookDetail .book-connect'));
  assert.equal(await page.inputValue('#bookDetail .book-agent-name'), 'Касса');
  assert.equal(await page.getAttribute('#bookDetail .book-agent-name', 'placeholder'), 'Имя агента');
  assert.equal(await page.getAttribute('#bookDetail .book-notes', 'placeholder'), 'Заметки по агенту');
  assert.equal(await page.inputValue('#bookDetail .book-notes'), 'ключ у Анны');
  assert.deepEqual(await page.$$eval('#bookDetail .book-form .field-label', (e) => e.map((x) => x.textContent)), ['Имя', 'Заметки']);
  assert.equal(await page.textContent('#bookDetail .book-system .block-title'), 'Информация о системе');
  const sys = await page.$$eval('#bookDetail .book-sys', (els) => els.map((e) => [e.querySelector('.k').textContent, e.querySelector('.book-sys-value').textContent, !e.querySelector('.book-icon').hidden]));
  assert.deepEqual(sys, [['ОС:', 'Debian GNU/Linux 12 (bookworm)', true], ['CPU:', 'Intel(R) Core(TM) i5-8400', true], ['RAM:', '16 GB', false], ['IP:', '10.0.0.5', false], ['Тип:', 'desktop', false]]);
  assert.match(await page.$eval('#bookDetail .book-shot', (e) => e.style.backgroundImage), /^url\("data:image\/jpeg/);
  assert.match(await page.textContent('#bookDetail .book-dates'), /^Добавлен: .+ · Обновлен: .+$/);
  await shot('agent');
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
  await shot('agent-dark');
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
  await page.emulateMedia({ colorScheme: 'light' });

  // An agent without system information: "-" everywhere, the text "Скриншот".
  await page.click('#bookTree [data-agent="555555"]');
  assert.deepEqual(await page.$$eval('#bookDetail .book-sys-value', (e) => e.map((x) => x.textContent)), ['-', '-', '-', '-', '-']);
  assert.ok(await page.isVisible('#bookDetail .book-shot-text'));
  assert.equal(await page.textContent('#bookDetail .book-shot-text'), 'Скриншот');

  // Clicking the title copies the ID.
  // The copy answers asynchronously: wait for its status rather than reading it at once.
  await page.click('#bookDetail .book-title');
  await waitFor('the copy status', async () => /^(Скопировано|Не удалось скопировать)$/.test(await status()), 3000);

  // Typing: the name stored trimmed, the notes as typed, one save after the burst.
  await page.type('#bookDetail .book-agent-name', ' Приёмная ', { delay: 20 });
  await page.type('#bookDetail .book-notes', 'звонить после 10 ', { delay: 10 });
  await waitSaves(1);
  await sleep(500);
  assert.equal(saves.length, 1, 'one save for the whole burst');
  const typed = saves[0].agents.find((a) => a.id === '555555');
  assert.deepEqual([typed.name, typed.notes], ['Приёмная', 'звонить после 10 ']);
  await waitFor('"Сохранено"', async () => (await status()) === 'Сохранено', 3000);
  // Leaving the name field redraws the tree with the new name; a click on a row that left it
  // still selects that row.
  await page.fill('#bookDetail .book-agent-name', 'Приёмная');
  await page.click('#bookTree [data-agent="444444"]');
  assert.equal(await page.textContent('#bookDetail .book-title'), 'Информация об агенте 444444');
  await waitFor('the new name in the tree', async () => (await rows()).includes('8 none Приёмная 555555'), 3000);

  // A folder: its pane; typing a blank name keeps the old one.
  await page.click('#bookTree [data-folder="f-office"] .book-name');
  assert.equal(await page.textContent('#bookDetail .book-title'), 'Информация о папке');
  assert.ok(await page.isHidden('#bookDetail .book-connect'));
  assert.deepEqual(await page.$$eval('#bookDetail .book-form .field-label', (e) => e.map((x) => x.textContent)), ['Имя папки', 'Описание папки']);
  assert.equal(await page.getAttribute('#bookDetail .book-folder-name', 'placeholder'), 'Имя папки');
  assert.equal(await page.getAttribute('#bookDetail .book-folder-description', 'placeholder'), 'Описание папки');
  assert.equal(await page.inputValue('#bookDetail .book-folder-description'), 'Второй этаж');
  assert.match(await page.textContent('#bookDetail .book-dates'), /^Создана: .+ · Обновлена: .+$/);
  await shot('folder');
  await page.fill('#bookDetail .book-folder-name', '   ');
  await page.fill('#bookDetail .book-folder-description', ' Третий этаж ');
  await waitSaves(2);
  const office = saves[1].folders.find((f) => f.id === 'f-office');
  assert.deepEqual([office.name, office.description], ['Офис', 'Третий этаж']);

  // A click on the marker closes a folder; a double-click opens it again.
  await page.click('#bookTree [data-folder="f-acc"] .book-marker');
  assert.deepEqual((await rows()).slice(1, 4), ['8 v Офис', '22 > Бухгалтерия', '# Без папки']);
  await page.dblclick('#bookTree [data-folder="f-acc"] .book-name');
  assert.equal((await rows())[2], '22 v Бухгалтерия');

  // Drag and drop: onto the folder it is in changes nothing; onto another folder moves it
  // (and opens that folder); onto "Без папки" moves it to the top level.
  const before = saves.length;
  await page.dragAndDrop('#bookTree [data-agent="222222"]', '#bookTree [data-folder="f-acc"]');
  await sleep(600);
  assert.equal(saves.length, before, 'a drop onto its own folder saves nothing');
  await page.dragAndDrop('#bookTree [data-agent="222222"]', '#bookTree [data-folder="f-home"]');
  await waitSaves(before + 1);
  assert.equal(saves.at(-1).agents.find((a) => a.id === '222222').folder_id, 'f-home');
  assert.deepEqual((await rows()).slice(0, 2), ['8 v Дом', '22 off Склад 222222']);
  await page.dragAndDrop('#bookTree [data-agent="123456"]', '#bookTree .book-loose .book-heading');
  await waitSaves(before + 2);
  assert.equal(saves.at(-1).agents.find((a) => a.id === '123456').folder_id || '', '');

  // Context menus: at the pointer, kept 8 px inside the window.
  await page.click('#bookTree [data-folder="f-home"] .book-name', { button: 'right' });
  assert.deepEqual(await page.$$eval('.book-menu button', (b) => b.map((x) => [x.textContent, x.classList.contains('danger')])), [['Переименовать', false], ['Удалить', true]]);
  await shot('menu');
  await page.mouse.click(1200, 300);
  assert.ok(await page.isHidden('.book-menu'), 'any click closes the menu');
  await page.evaluate(() => {
    const row = document.querySelector('#bookTree [data-folder="f-home"]');
    row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 1275, clientY: 755 }));
  });
  const box = await page.$eval('.book-menu', (e) => e.getBoundingClientRect().toJSON());
  assert.ok(box.right <= 1280 - 8 && box.bottom <= 760 - 8, `menu inside the window ${JSON.stringify(box)}`);
  await page.click('.book-menu button:text-is("Переименовать")');
  assert.deepEqual(await dialog(), { title: 'Действие', message: 'Имя папки:', label: 'Имя папки', value: 'Дом', buttons: ['Отмена', 'ОК'] });
  await page.fill('#dialogInput', 'Дача');
  await press('ОК');
  await waitFor('the renamed folder', async () => (await rows())[0] === '8 v Дача', 3000);

  // Renaming an agent: the dialog prefilled with its ID when it has no name.
  await page.click('#bookTree [data-agent="333333"]', { button: 'right' });
  await page.click('.book-menu button:text-is("Переименовать")');
  assert.deepEqual(await dialog(), { title: 'Переименование агента', message: 'ID агента: 333333', label: 'Имя агента', value: '333333', buttons: ['Отмена', 'Сохранить'] });
  await page.fill('#dialogInput', ' Сервер ');
  await press('Сохранить');
  await waitFor('the renamed agent', async () => (await rows()).some((r) => r.endsWith('Сервер 333333')), 3000);
  assert.equal(await page.getAttribute('#bookTree [data-agent="333333"]', 'class'), 'book-row book-agent selected');

  // Deleting a folder with nested folders: their agents go to "Без папки".
  await page.click('#bookTree [data-folder="f-office"] .book-name', { button: 'right' });
  await page.click('.book-menu button:text-is("Удалить")');
  assert.deepEqual(await dialog(), { title: 'Удалить папку?', message: 'Удалить папку и вложенные папки? Агенты будут перемещены в корень.', label: null, value: null, buttons: ['Отмена', 'Удалить'] });
  await press('Удалить');
  await waitFor('the folders gone', async () => !(await rows()).some((r) => /Офис|Бухгалтерия|архив/.test(r)), 3000);
  assert.deepEqual((await rows()).filter((r) => r.startsWith('8 ') && !/Дача/.test(r)).map((r) => r.split(' ').slice(2).join(' ')),
    ['Касса 123456', 'Ноутбук 444444', 'Приёмная 555555', 'Сервер 333333']);

  // Deleting an agent.
  await page.click('#bookTree [data-agent="444444"]', { button: 'right' });
  await page.click('.book-menu button:text-is("Удалить")');
  assert.deepEqual(await dialog(), { title: 'Удалить агента?', message: 'Удалить агента 444444?', label: null, value: null, buttons: ['Отмена', 'Удалить'] });
  await press('Удалить');
  await waitFor('the agent gone', async () => !(await rows()).some((r) => r.includes('444444')), 3000);
  assert.equal(await page.textContent('#bookDetail .book-title'), 'Информация об агенте');

  // "+ Папка" inside the selected folder.
  await page.click('#bookTree [data-folder="f-home"] .book-name');
  await page.click('#bookAddFolder');
  assert.deepEqual(await dialog(), { title: 'Создать папку', message: 'Введите имя папки', label: 'Имя папки', value: '', buttons: ['Отмена', 'Создать'] });
  await page.fill('#dialogInput', 'Гараж');
  await press('Создать');
  await waitFor('the new folder', async () => (await rows()).includes('22 . Гараж'), 3000);
  assert.equal(await page.textContent('#bookDetail .book-title'), 'Информация о папке');
  assert.equal(await page.inputValue('#bookDetail .book-folder-name'), 'Гараж');

  // "+ Агент": an ID already in the book selects it; "Пропустить" adds nothing; "Добавить" adds.
  await page.click('#bookAddAgent');
  assert.deepEqual(await dialog(), { title: 'Добавить агента', message: 'Введите ID агента', label: 'ID агента', value: '', buttons: ['Отмена', 'Далее'] });
  await page.fill('#dialogInput', '123456');
  await press('Далее');
  await waitFor('the known agent selected', async () => (await page.textContent('#bookDetail .book-title')) === 'Информация об агенте 123456', 3000);
  await page.click('#bookTree [data-folder="f-home"] .book-name');
  await page.click('#bookAddAgent');
  await page.fill('#dialogInput', '777777');
  await press('Далее');
  assert.deepEqual(await dialog(), { title: 'Добавить агента', message: 'ID агента: 777777', label: 'Имя агента', value: '', buttons: ['Пропустить', 'Добавить'] });
  await press('Пропустить');
  await sleep(100);
  assert.ok(!(await rows()).some((r) => r.includes('777777')));
  await page.click('#bookAddAgent');
  await page.fill('#dialogInput', '777777');
  await press('Далее');
  await page.fill('#dialogInput', ' Гость ');
  await press('Добавить');
  await waitFor('the new agent in its folder', async () => (await rows()).includes('22 none Гость 777777'), 3000);
  assert.equal(await page.textContent('#bookDetail .book-title'), 'Информация об агенте 777777');
  await shot('tree');

  // Connecting: a double-click, with the password typed on the home tab; the own ID is refused.
  await page.click('#tabbar [data-tab="home"]');
  await page.fill('#connectPassword', 'pw-from-home');
  await page.click('#tabbar [data-tab="addressbook"]');
  await page.dblclick('#bookTree [data-agent="123456"]');
  await waitFor('Connect_pwd', () => m.callsOf('goapi_connect_pwd').length === 1, 3000);
  assert.deepEqual(m.callsOf('goapi_connect_pwd')[0], ['123456', 'pw-from-home']);
  assert.equal(await page.evaluate(() => document.querySelector('#recentsGrid .recent-card')?.dataset.id), '123456');
  await page.click('#bookAddAgent');
  await page.fill('#dialogInput', '999999');
  await press('Далее');
  await press('Добавить');
  await page.click('#bookDetail .book-connect');
  assert.deepEqual(await dialog(), { title: 'Подключение невозможно', message: 'Нельзя подключиться к своему устройству.', label: null, value: null, buttons: ['ОК'] });
  await press('ОК');
  assert.equal(m.callsOf('goapi_connect_pwd').length, 1);

  // Session tabs: the row "В адресной книге" and the item that adds the agent.
  const row = (sid) => page.textContent(`[data-view="sess-${sid}"] [data-row="book"]`);
  const addItem = (sid) => `[data-view="sess-${sid}"] [data-action="addToAddressBook"]`;
  await page.evaluate(() => window.velkorOpenSessionTab({ agent_id: '123456', session_id: 's-in', sid: 's-in' }));
  assert.equal(await row('s-in'), 'Да');
  assert.equal(await page.$eval(addItem('s-in'), (e) => e.hidden), true);
  await page.evaluate(() => window.velkorOpenSessionTab({ agent_id: '888888', session_id: 's-out', sid: 's-out' }));
  await page.evaluate(() => window.velkorOpenSessionTab({ session_id: 's-none', sid: 's-none' }));
  assert.equal(await row('s-out'), 'Нет');
  assert.equal(await row('s-none'), '-');
  assert.equal(await page.$eval(addItem('s-none'), (e) => e.hidden), true);
  await page.click('[data-tab="sess-s-out"]');
  await page.click('[data-view="sess-s-out"] .sess-id');
  await page.click(addItem('s-out'));
  await waitFor('"Да" after adding', async () => (await row('s-out')) === 'Да', 3000);
  assert.equal(await page.$eval(addItem('s-out'), (e) => e.hidden), true);
  await waitFor('the added agent saved', () => saves.at(-1).agents.some((a) => a.id === '888888'), 3000);
  await page.click('#tabbar [data-tab="addressbook"]');
  assert.ok((await rows()).includes('8 none 888888'), 'added at the top level');
  await shot('final');
  assert.deepEqual(m.errors, []);
  await failedLoads(browser);
});

// A book that does not load: its error in both panes, nothing to add to, nothing saved.
async function failedLoads(browser) {
  const cases = [
    ['decode address book: parse error at line 1', () => '{"error":"decode address book: parse error at line 1"}'],
    ['Адресная книга повреждена', () => 'not json'],
  ];
  for (const [text, answer] of cases) {
    const m = await openMainPage(browser, path.join(OUT, 'page'), {
      initialState: { agent_id: '999999', agent_status: 'online', logs: [] },
      answers: { goapi_addressbook_load: answer },
    });
    const { page } = m;
    await page.click('#tabbar [data-tab="addressbook"]');
    await waitFor('the error', async () => (await page.textContent('#bookTree .book-message')) === text, 5000);
    assert.equal(await page.textContent('#bookDetail .book-message'), text);
    await page.click('#bookAddAgent');
    assert.ok(await page.isHidden('#dialog'), 'nothing to add to before a load succeeded');
    await page.evaluate(() => window.velkorOpenSessionTab({ agent_id: '123456', session_id: 's1', sid: 's1' }));
    assert.equal(await page.textContent('[data-view="sess-s1"] [data-row="book"]'), 'Нет');
    if (text === 'Адресная книга повреждена') {
      await page.click('#tabbar [data-tab="addressbook"]');
      await page.screenshot({ path: path.join(OUT, 'book-error.png') });
    }
    assert.equal(m.callsOf('goapi_addressbook_save').length, 0);
    await m.close();
  }
}
