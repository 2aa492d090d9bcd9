'use strict';
// The session tab of the main page with a stub host and no agent: the host's hooks (open,
// status, pictures, stop), the tab's layout and menu texts, the options with their storage
// keys and signals, the password prompt, key gating, closing. Screenshots of the tab with its
// menus under --out.
//   node session-tab.test.js --out <folder>
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const { launchChromium } = require('../e2e/lib/chromium.js');
const { log, runTest, waitFor, sleep } = require('../e2e/lib/harness.js');
const { buildPage, openMainPage } = require('./lib/main-page.js');

const argOut = process.argv.indexOf('--out');
const OUT = path.resolve(argOut > 0 ? process.argv[argOut + 1] : 'webui-shots');

// A 64x36 JPEG (solid orange), as the host pushes pictures.
const JPEG_B64 = '/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8UHRofHh0aHBwgJC4nICIsIxwcKDcpLDAxNDQ0Hyc5PTgyPC4zNDL/2wBDAQkJCQwLDBgNDRgyIRwhMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjL/wAARCAAkAEADASIAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAf/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFgEBAQEAAAAAAAAAAAAAAAAAAAYI/8QAFBEBAAAAAAAAAAAAAAAAAAAAAP/aAAwDAQACEQMRAD8AoAdr5cAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAH/9k=';

runTest('session tab', async (ctx) => {
  fs.mkdirSync(OUT, { recursive: true });
  buildPage(path.join(OUT, 'page'));
  const browser = await launchChromium();
  ctx.onCleanup(() => browser.close());
  const m = await openMainPage(browser, path.join(OUT, 'page'), {
    initialState: { agent_id: '482913', agent_status: 'online', debug_logs: true, logs: [], recents: [{ id: '123456', available: true, name: 'Бухгалтерия' }] },
    viewport: { width: 1280, height: 760 },
  });
  ctx.onCleanup(() => m.close());
  const { page } = m;
  const posts = () => m.callsOf('goapi_webrtc_post_signal').map(([sid, type, payload]) => ({ sid, type, payload: JSON.parse(payload) }));
  const view = '[data-view="sess-s1"]';
  const shot = async (name) => {
    const file = path.join(OUT, `session-${name}.png`);
    await page.screenshot({ path: file });
    log(`screenshot ${file}`);
  };

  await page.fill('#connectPassword', 'typed-at-home');
  // Opening: the tab in front, titled after the recent entry's name, password prompt, waiting.
  await page.evaluate(() => window.velkorOpenSessionTab({ agent_id: '123456', auth_required: true, peer_id: '123456', session_id: 's1', sid: 's1' }));
  assert.equal(await page.getAttribute('#tabbar .tab.active', 'data-tab'), 'sess-s1');
  assert.equal(await page.getAttribute('#tabbar [data-tab="sess-s1"]', 'title'), 'Сеанс Бухгалтерия');
  assert.equal(await page.textContent(`${view} .sess-id`), 'ID: 123456');
  assert.equal(await page.textContent(`${view} .sess-status`), 'connecting');
  assert.ok(await page.isHidden(`${view} .sess-tools`));
  assert.equal(await page.inputValue(`${view} .sess-auth-input`), 'typed-at-home');
  assert.equal(await page.getAttribute(`${view} .sess-auth-input`, 'placeholder'), 'Пароль');
  assert.deepEqual(m.callsOf('goapi_set_active_session').at(-1), ['s1']);
  // A new view asks for "balance" (smart) and says whether the cursor is drawn.
  await waitFor('first signals', () => posts().length >= 2, 5000);
  assert.deepEqual(posts().slice(0, 2), [{ sid: 's1', type: 'quality', payload: { value: 'balance' } }, { sid: 's1', type: 'cursor', payload: { value: 'off' } }]);
  await page.click(`${view} .sess-auth-send`);
  assert.deepEqual(m.callsOf('goapi_send_auth'), [['s1', 'typed-at-home']]);
  await page.fill(`${view} .sess-auth-input`, '');
  await page.press(`${view} .sess-auth-input`, 'Enter');
  assert.equal(m.callsOf('goapi_send_auth').length, 1, 'an empty field sends nothing');

  // Opening again only brings it to front.
  await page.click('#tabbar [data-tab="home"]');
  await page.evaluate(() => window.velkorOpenSessionTab({ agent_id: '123456', auth_required: false, session_id: 's1' }));
  assert.equal(await page.$$eval('#tabbar [data-tab^="sess-"]', (e) => e.length), 1);
  assert.equal(await page.getAttribute('#tabbar .tab.active', 'data-tab'), 'sess-s1');

  // Status texts show the bar's controls.
  await page.evaluate(() => window.velkorSetSessionStatus('s1', 'запрос принят, начинается поток'));
  assert.ok(await page.isVisible(`${view} .sess-tools`));
  const menus = await page.$$eval(`${view} .sess-menu[data-menu]`, (els) => Object.fromEntries(els.map((e) => [e.dataset.menu,
    [...e.children].map((c) => (c.classList.contains('sess-menu-sep') ? '---' : c.querySelector(':scope > .sess-menu-text')?.textContent ?? c.textContent))])));
  assert.deepEqual(menus.tools, ['Сеанс', 'Пароль входа в ОС', 'Передать файлы', 'Просмотр камеры', 'Терминал (beta)', 'TCP-туннелирование', '---',
    'Вставить Ctrl+Alt+Del', 'Перезагрузить удалённое устройство', 'Заблокировать учётную запись', 'Заблокировать ввод на удалённом устройстве', 'Переключить стороны']);
  assert.deepEqual(menus.screen, ['Настроить окно', 'Оригинальный масштаб', 'Адаптивный масштаб', 'Пользовательский масштаб', '---', 'Качество изображения',
    'Кодек', 'Разрешение', 'Качество', '---', 'Отключить звук', 'Отключить буфер обмена', 'Заблокировать учётную запись после сеанса', 'Использовать все дисплеи']);
  assert.deepEqual(menus.input, ['Режим сопоставления', 'Режим перевода beta', '---', 'Показывать курсор пользователя', 'Реверсировать колесо мыши', 'Поменять местами ЛКМ/ПКМ']);
  assert.deepEqual(menus.chat, ['Текстовый чат', 'Голосовой вызов']);
  assert.deepEqual(menus.record, ['Начать запись', 'Остановить запись', 'Сделать снимок экрана']);
  assert.deepEqual(menus.end, ['Завершить сеанс']);
  const nested = await page.$$eval(`${view} .sess-menu-nested .sess-menu-text`, (els) => els.map((e) => e.textContent));
  assert.deepEqual(nested, ['H.264 (по умолчанию)', 'Base64', 'Умный режим', 'Качество', 'Баланс', 'Эконом']);
  assert.equal(await page.$$eval(`${view} .sess-menu-item.inert`, (els) => els.every((e) => getComputedStyle(e).cursor === 'not-allowed')), true);

  // Menus open one at a time, close on a second click and on a click into the picture.
  await page.click(`${view} .sess-tool[data-tool="screen"]`);
  assert.ok(await page.isVisible(`${view} [data-menu="screen"]`));
  await page.hover(`${view} [data-menu="screen"] .sess-submenu >> nth=1`);
  await shot('screen-menu');
  await page.click(`${view} .sess-tool[data-tool="tools"]`);
  assert.ok(await page.isHidden(`${view} [data-menu="screen"]`));
  await shot('tools-menu');
  await page.click(`${view} .sess-tool[data-tool="tools"]`);
  assert.ok(await page.isHidden(`${view} [data-menu="tools"]`));
  await page.click(`${view} .sess-tool[data-tool="input"]`);
  await page.click(`${view} .sess-remote`, { position: { x: 300, y: 300 } });
  assert.ok(await page.isHidden(`${view} [data-menu="input"]`));

  // Options: storage keys and signals.
  const pick = async (tool, sel) => {
    await page.click(`${view} .sess-tool[data-tool="${tool}"]`);
    await page.evaluate((s) => document.querySelector(s).click(), `${view} ${sel}`);
  };
  const before = posts().length;
  await pick('screen', '[data-group="scale"][data-value="stretch"]');
  await pick('screen', '[data-group="quality"][data-value="economy"]');
  await pick('screen', '[data-option="muted"]');
  await pick('screen', '[data-option="clipboardOff"]');
  await pick('input', '[data-option="cursor"]');
  await pick('input', '[data-option="wheelReverse"]');
  await pick('input', '[data-option="swap"]');
  assert.deepEqual(posts().slice(before).map((p) => [p.type, p.payload]), [['quality', { value: 'economy' }], ['audio', { value: 'off' }], ['cursor', { value: 'on' }]]);
  const stored = await page.evaluate(() => ({ ...localStorage }));
  assert.deepEqual([stored.velkor_scale_mode, stored.velkor_quality_mode, stored.velkor_audio_enabled, stored.velkor_cursor_visible,
    stored.velkor_clipboard_enabled_sid_s1, stored.velkor_wheel_reverse_sid_s1, stored.velkor_mouse_swap_buttons_sid_s1],
  ['stretch', 'economy', '0', '1', '0', '1', '1']);
  assert.equal(stored.velkor_wheel_reverse, undefined, 'the global wheel key is never written');
  assert.ok(await page.$(`${view} .sess-remote.scale-stretch`));
  assert.equal(await page.$$eval(`${view} .sess-menu-item.on`, (els) => els.map((e) => e.querySelector('.sess-menu-text').textContent).join('|')),
    'Пользовательский масштаб|H.264 (по умолчанию)|Эконом|Отключить звук|Отключить буфер обмена|Показывать курсор пользователя|Реверсировать колесо мыши|Поменять местами ЛКМ/ПКМ');

  // Pictures from the host only in "base64" mode; at most one per 80 ms.
  await page.evaluate((b64) => window.velkorUpdateFrame('s1', b64), JPEG_B64);
  await sleep(200);
  assert.ok(await page.isHidden(`${view} .sess-picture`), 'ignored in H.264 mode');
  await pick('screen', '[data-group="codec"][data-value="base64"]');
  assert.deepEqual(m.callsOf('goapi_set_codec').at(-1), ['base64']);
  await page.evaluate((b64) => { for (let i = 0; i < 5; i++) window.velkorUpdateFrame({ session_id: 's1', jpg_b64: b64 }); }, JPEG_B64);
  await waitFor('host picture', () => page.evaluate((s) => document.querySelector(s).naturalWidth === 64, `${view} .sess-picture`), 3000);
  assert.ok(await page.isHidden(`${view} .sess-video`));
  // The status menu: codec, quality, scale and the picture's size, "-" without a peer.
  await page.click(`${view} .sess-status`);
  const rows = await page.$$eval(`${view} .sess-status-rows .kv`, (els) => els.map((e) => [e.dataset.row, e.querySelector('.v').textContent]));
  assert.deepEqual(rows, [['Кодек', 'Base64'], ['Качество', 'Эконом'], ['Масштаб', 'Пользовательский'], ['Соединение', '-'], ['ICE', '-'],
    ['Битрейт', '-'], ['FPS', '-'], ['Разрешение', '64x36'], ['Кадры/дроп', '-']]);
  await shot('status-menu');
  await page.click(`${view} .sess-status`);

  // Keys go to the tab in front only (no channel here: nothing is sent, but Tab stays put).
  const tabDefault = await page.evaluate(() => {
    const e = new KeyboardEvent('keydown', { key: 'Tab', keyCode: 9, bubbles: true, cancelable: true });
    document.body.dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(tabDefault, true, 'Tab does not move the focus in a session tab');

  // A second session, closed with "Завершить сеанс": the host finishes it, home comes back.
  await page.evaluate(() => window.velkorOpenSessionTab({ agent_id: '654321', auth_required: false, session_id: 's2' }));
  assert.ok(await page.isHidden('[data-view="sess-s2"] .sess-auth'));
  await page.evaluate(() => window.velkorSetSessionStatus('s2', 'поток запускается (H264)...'));
  await page.evaluate(() => window.velkorStartH264Session('s2', null, 'h264'));
  await page.click('[data-view="sess-s2"] .sess-tool[data-tool="end"]');
  await page.click('[data-view="sess-s2"] [data-action="close"]');
  await waitFor('tab s2 gone', async () => !(await page.$('#tabbar [data-tab="sess-s2"]')), 3000);
  assert.deepEqual(m.callsOf('goapi_close_session').at(-1), ['s2']);
  assert.equal(await page.getAttribute('#tabbar .tab.active', 'data-tab'), 'home');
  // Closed: its pictures and statuses are ignored, and keys outside a session tab stay local.
  await page.evaluate((b64) => { window.velkorUpdateFrame('s2', b64); window.velkorSetSessionStatus('s2', 'x'); }, JPEG_B64);
  const tabOnHome = await page.evaluate(() => {
    const e = new KeyboardEvent('keydown', { key: 'Tab', keyCode: 9, bubbles: true, cancelable: true });
    document.body.dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(tabOnHome, false);

  // H.264 that never shows a frame: after 4 s the tab asks for pictures, exactly once.
  m.answers.goapi_webrtc_turn = () => JSON.stringify({ urls: ['turn:127.0.0.1:9?transport=udp'], username: 'u', credential: 'c', ttl: 60 });
  m.answers.goapi_webrtc_get_signals = () => '[]';
  await page.evaluate(() => window.velkorOpenSessionTab({ agent_id: '777777', session_id: 's3' }));
  await page.evaluate(() => window.velkorStartH264Session('s3', { broker_url: '', viewer_id: '', viewer_secret: '' }, 'h264'));
  const codecPosts = () => posts().filter((p) => p.sid === 's3' && p.type === 'codec').map((p) => p.payload.value);
  await waitFor('offer posted', () => posts().some((p) => p.sid === 's3' && p.type === 'offer'), 5000);
  assert.equal(await page.textContent('[data-view="sess-s3"] .sess-status'), 'поток активен (H264)');
  assert.ok(await page.isVisible('[data-view="sess-s3"] .sess-video'));
  await waitFor('watchdog', () => codecPosts().length >= 2, 8000);
  await sleep(1500);
  assert.deepEqual(codecPosts(), ['h264', 'base64']);
  assert.ok(await page.isHidden('[data-view="sess-s3"] .sess-video'));
  assert.ok(await page.isVisible('[data-view="sess-s3"] .sess-picture'));
  const offer = posts().find((p) => p.sid === 's3' && p.type === 'offer').payload;
  assert.equal(offer.type, 'offer');
  assert.match(offer.sdp, /m=video[^]*a=recvonly[^]*m=audio[^]*a=recvonly[^]*m=application/);

  // Dark theme look of the session tab.
  await page.click('#tabbar [data-tab="sess-s1"]');
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
  await page.click(`${view} .sess-id`);
  await shot('id-menu-dark');
  assert.deepEqual(m.errors, []);
});
