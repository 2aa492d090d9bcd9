'use strict';
// The main page in Debian's Chromium with a stub host: texts, element ids, the state push
// (also before the page is ready), storage keys, the calls the page makes into the host, and
// one screenshot per view in the light and the dark theme (kept under build/webui-shots).
//   node main-page.test.js --out <folder>
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const { launchChromium } = require('../e2e/lib/chromium.js');
const { log, runTest, waitFor } = require('../e2e/lib/harness.js');
const { buildPage, openMainPage } = require('./lib/main-page.js');

const argOut = process.argv.indexOf('--out');
const OUT = path.resolve(argOut > 0 ? process.argv[argOut + 1] : 'webui-shots');

const LOGS = Array.from({ length: 40 }, (_, i) => `[10:${String(i).padStart(2, '0')}:00] agent heartbeat OK line ${i}`);
const STATE = {
  agent_id: '482913', agent_name: 'demo', agent_status: 'online', agent_error: '', viewer_target: '', viewer_status: '',
  session_id: '', session_state: '', viewer_error: '', bg_gif: '', logs: LOGS, close_pref: '', window_mode: 'compact',
  recents: [
    { id: '111111', available: true }, { id: '222222', available: false }, { id: '333333', available: true },
    { id: '444444', available: true }, { id: '555555', available: false }, { id: '666666', available: true },
  ],
  build_version: '0.0.73', build_notes: 'Множественные исправления UI.', update_available: true, latest_version: '0.0.74',
  update_notes: 'Быстрее подключение', password_set: true, codec: 'h264',
};
const PROFILE = { first_name: 'Анна', last_name: 'Смирнова', middle_name: '', nickname: 'anna', avatar_data: 'data:image/png;base64,broken' };

const text = (page, sel) => page.locator(sel).first().textContent();
const storageKeys = (page) => page.evaluate(() => Object.keys(localStorage));

async function shot(page, name) {
  const file = path.join(OUT, `${name}.png`);
  await page.screenshot({ path: file });
  log(`screenshot ${file}`);
}

runTest('main page', async (ctx) => {
  fs.mkdirSync(OUT, { recursive: true });
  const built = buildPage(path.join(OUT, 'page'));
  assert.equal(built.names.length, 42, `placeholders in the page: ${built.names.join(' ')}`);
  const browser = await launchChromium();
  ctx.onCleanup(() => browser.close());
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write']);

  const answers = {
    goapi_profile_load: () => JSON.stringify(PROFILE),
    goapi_profile_save: () => 'ok',
    goapi_profile_avatar_save: () => 'ok',
    goapi_set_password: (a, b) => (a === b ? 'ok' : 'Пароли не совпадают'),
    goapi_update_agent: () => 'Обновление загружено',
  };
  const m = await openMainPage(browser, path.join(OUT, 'page'), { initialState: STATE, answers });
  ctx.onCleanup(() => m.close());
  const { page } = m;

  // Document, top bar and the fixed tabs.
  assert.equal(await page.title(), 'VELKOR — Agent');
  assert.equal(await page.getAttribute('html', 'lang'), 'ru');
  assert.equal(await text(page, '.brand-name'), 'VELKOR - ');
  for (const [id, title] of [['btnMenu', 'Меню/логи'], ['btnMinimize', 'Свернуть'], ['btnClose', 'Закрыть']]) {
    assert.equal(await page.getAttribute('#' + id, 'title'), title);
  }
  assert.deepEqual(await page.$$eval('#tabbar .tab', (els) => els.map((e) => e.dataset.tab)), ['recordings', 'addressbook', 'home']);
  assert.equal(await page.getAttribute('#tabbar .tab.active', 'data-tab'), 'home');

  // The state pushed before the page was ready is applied.
  await waitFor('pending state', async () => (await text(page, '#myAgentId')) === '482913', 5000);
  assert.equal(await text(page, '#agentStatusText'), 'Онлайн');
  assert.equal(await page.getAttribute('#btnWindowMode', 'title'), 'Во весь экран');
  assert.equal(await text(page, '#homeVersion'), '0.0.73');
  assert.equal(await text(page, '#updateLine'), 'Доступно обновление 0.0.74');
  assert.equal(await text(page, '#updateNotes'), 'Быстрее подключение');
  assert.ok(m.callsOf('goapi_set_active_session').some((a) => a[0] === ''), 'activating home names no session');
  assert.deepEqual(await page.$$eval('.recent-card', (els) => els.map((e) => e.dataset.id)).then((ids) => ids.length > 0), true);
  const cards = await page.$$eval('.recent-card', (els) => els.map((e) => [e.dataset.id, e.querySelector('.recent-state').textContent]));
  assert.deepEqual(cards.slice(0, 2), [['111111', 'Доступен'], ['222222', 'Недоступен']]);
  assert.equal(cards.length, 4, 'one row of 220 px cards in a 1200 px window');
  assert.equal(await text(page, '#recentsToggle'), 'Показать все');

  // A later push: status word, window mode; a push without the window mode keeps it.
  await m.push({ ...STATE, agent_status: 'adm_connected', window_mode: 'full' });
  assert.equal(await text(page, '#agentStatusText'), 'К вам подключились');
  assert.equal(await page.getAttribute('#btnWindowMode', 'title'), 'Оконный режим');
  await m.push({ ...STATE, agent_status: 'reconnecting', window_mode: '' });
  assert.equal(await text(page, '#agentStatusText'), 'Переподключение');
  assert.equal(await page.getAttribute('#btnWindowMode', 'title'), 'Оконный режим');
  await m.push({ agent_status: 'something-new' });
  assert.equal(await text(page, '#agentStatusText'), 'Онлайн');
  assert.equal(await text(page, '#myAgentId'), '482913', 'a push without agent_id keeps the ID');
  await m.push(STATE);

  // The ID field: digits only, six at most; pasting keeps the digits.
  await page.click('#connectId');
  await page.keyboard.type('12ab3');
  assert.equal(await page.inputValue('#connectId'), '123');
  await page.fill('#connectId', '');
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.setData('text/plain', 'ID: 65-43 21 99');
    document.getElementById('connectId').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  });
  assert.equal(await page.inputValue('#connectId'), '654321');

  // Connecting to one's own ID is refused; another ID connects with the typed password and
  // goes first into the recents.
  await page.fill('#connectId', '482913');
  await page.click('#connectButton');
  await page.waitForSelector('#dialog:not([hidden])');
  assert.equal(await text(page, '#dialogTitle'), 'Подключение невозможно');
  assert.equal(await text(page, '#dialogMessage'), 'Нельзя подключиться к своему устройству.');
  await shot(page, 'dialog-refused-light');
  await page.click('#dialogButtons [data-button="confirm"]');
  assert.equal(m.callsOf('goapi_connect_pwd').length, 0);
  await page.fill('#connectId', '777777');
  await page.fill('#connectPassword', 'secret pw');
  await page.click('#connectButton');
  await waitFor('Connect_pwd', () => m.callsOf('goapi_connect_pwd').length === 1, 3000);
  assert.deepEqual(m.callsOf('goapi_connect_pwd')[0], ['777777', 'secret pw']);
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('velkor_recents')));
  assert.equal(stored[0].id, '777777');

  // Recents: rename in place, the name survives the next push; double-click connects.
  await page.dblclick('.recent-card[data-id="111111"] .recent-name');
  await page.fill('.recent-rename', 'Бухгалтерия');
  await page.keyboard.press('Enter');
  assert.equal(await text(page, '.recent-card[data-id="111111"] .recent-name'), 'Бухгалтерия');
  await m.push(STATE);
  assert.equal(await text(page, '.recent-card[data-id="111111"] .recent-name'), 'Бухгалтерия');
  await page.dblclick('.recent-card[data-id="333333"] .recent-thumb');
  await waitFor('recent connect', () => m.callsOf('goapi_connect_pwd').length === 2, 3000);
  assert.deepEqual(m.callsOf('goapi_connect_pwd')[1], ['333333', 'secret pw']);
  await page.click('#recentsToggle');
  assert.equal(await text(page, '#recentsToggle'), 'Скрыть');
  assert.equal(await page.locator('.recent-card').count(), 6);
  await shot(page, 'home-recents-all-light');
  await page.click('#recentsToggle');

  log('copy the agent ID');
  // Copying the agent ID.
  await page.click('#myAgentId');
  await page.waitForSelector('#myAgentIdCopied:not([hidden])');
  assert.equal(await text(page, '#myAgentIdCopied'), 'ID скопирован');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '482913');

  log('update');
  // Update.
  await page.click('#updateButton');
  await waitFor('update answer', async () => (await text(page, '#updateMessage')) === 'Обновление загружено', 3000);

  log('drag');
  // Dragging and the window buttons.
  const before = m.calls.length;
  await page.mouse.move(300, 20);
  await page.mouse.down();
  await page.mouse.up();
  await waitFor('drag', () => m.callsOf('goapi_drag').length === 1, 3000);
  await page.mouse.dblclick(300, 20);
  await waitFor('toggle compact', () => m.callsOf('goapi_toggle_compact').length >= 1, 3000);
  await page.click('#btnMinimize');
  await waitFor('minimize', () => m.callsOf('goapi_minimize').length === 1, 3000);
  const drags = m.callsOf('goapi_drag').length;
  await page.mouse.move(300, 300);
  await page.mouse.down();
  await page.mouse.up();
  await page.click('#btnMinimize');
  await waitFor('minimize', () => m.callsOf('goapi_minimize').length === 2, 3000);
  assert.equal(m.callsOf('goapi_drag').length, drags, 'a press below the top bar or on a button does not drag');
  assert.ok(m.calls.length > before);

  // Closing: without a stored choice the operator chooses.
  await page.click('#btnClose');
  await page.waitForSelector('#dialog:not([hidden])');
  assert.equal(await text(page, '#dialogTitle'), 'Закрыть приложение?');
  assert.equal(await text(page, '#dialogMessage'), 'Свернуть в трей или завершить приложение.');
  assert.equal(await text(page, '#dialogCheckText'), 'Запомнить выбор');
  assert.deepEqual(await page.$$eval('#dialogButtons button', (b) => b.map((x) => x.textContent)), ['Отмена', 'Свернуть в трей', 'Закрыть']);
  await shot(page, 'dialog-close-light');
  await page.check('#dialogCheck');
  await page.click('#dialogButtons [data-button="tray"]');
  await waitFor('close choice', () => m.callsOf('goapi_close_choice').length === 1, 3000);
  assert.deepEqual(m.callsOf('goapi_close_choice')[0], ['tray', true]);
  await m.push({ ...STATE, close_pref: 'exit' });
  await page.click('#btnClose');
  await waitFor('remembered close', () => m.callsOf('goapi_close_choice').length === 2, 3000);
  assert.deepEqual(m.callsOf('goapi_close_choice')[1], ['exit', false]);
  await m.push(STATE);

  // Two incoming requests are asked one after the other.
  await page.evaluate(() => {
    window.velkorIncomingRequest({ sid: 's1', viewer_id: '111111' });
    window.velkorIncomingRequest({ session_id: 's2' });
    window.velkorIncomingRequest({ viewer_id: 'no session' });
  });
  await page.waitForSelector('#dialog:not([hidden])');
  assert.equal(await text(page, '#dialogTitle'), 'Входящее подключение');
  assert.equal(await text(page, '#dialogMessage'), 'Пользователь 111111 запрашивает подключение');
  await shot(page, 'dialog-incoming-light');
  await page.click('#dialogButtons [data-button="yes"]');
  await waitFor('second request', async () => (await text(page, '#dialogMessage')) === 'Неизвестный пользователь запрашивает подключение', 3000);
  await page.click('#dialogButtons [data-button="no"]');
  await waitFor('answers', () => m.callsOf('goapi_reject_pending').length === 1, 3000);
  assert.deepEqual(m.callsOf('goapi_accept_pending'), [['s1']]);
  assert.deepEqual(m.callsOf('goapi_reject_pending'), [['s2']]);
  assert.ok(await page.locator('#dialog').isHidden());

  // The menu opens the settings, logs and about tabs; opening one again only activates it.
  await page.click('#btnMenu');
  assert.deepEqual(await page.$$eval('#menu .menu-item', (b) => b.map((x) => x.textContent)), ['Настройки', 'Логи приложения', 'О приложении']);
  const menuBox = await page.locator('#menu').boundingBox();
  assert.equal(Math.round(menuBox.width), 200);
  await shot(page, 'menu-light');
  await page.keyboard.press('Escape');
  assert.ok(await page.locator('#menu').isHidden());

  async function open(item) {
    await page.click('#btnMenu');
    await page.click(`#menu [data-open="${item}"]`);
    assert.ok(await page.locator('#menu').isHidden());
    assert.equal(await page.getAttribute('#tabbar .tab.active', 'data-tab'), item);
  }

  // Settings: the stored section (none: "Общие"), profile loaded from the host.
  await open('settings');
  assert.equal(await text(page, '.settings-nav-title'), 'Категории');
  assert.deepEqual(await page.$$eval('.settings-nav-item', (b) => b.map((x) => x.textContent)), ['Профиль', 'Общие', 'Безопасность', 'Персонализация']);
  assert.equal(await page.getAttribute('.settings-nav-item.active', 'data-section'), 'general');
  assert.equal(await text(page, '[data-section="general"] .check-row:first-of-type span'), 'Сворачивать в трей при нажатии на крестик');
  await page.check('#setDebugLogs');
  await waitFor('debug logs', () => m.callsOf('goapi_set_debug_logs').length === 1, 3000);
  assert.deepEqual(m.callsOf('goapi_set_debug_logs')[0], [true]);
  await page.check('#setCloseTray');
  await waitFor('close tray', () => m.callsOf('goapi_close_choice').length === 3, 3000);
  assert.deepEqual(m.callsOf('goapi_close_choice')[2], ['remember_tray', true]);
  await m.push({ ...STATE, close_pref: 'tray', debug_logs: true });

  await page.click('.settings-nav-item[data-section="profile"]');
  assert.equal(await page.evaluate(() => localStorage.getItem('velkor_settings_section')), 'profile');
  assert.equal(await page.inputValue('#profile_first_name'), 'Анна');
  assert.equal(await page.inputValue('#profile_last_name'), 'Смирнова');
  assert.equal(await page.getAttribute('#profile_nickname', 'placeholder'), 'Введите никнейм');
  assert.equal(await text(page, '#profileStatus'), 'Данные загружены');
  await waitFor('broken avatar replaced', () => page.$eval('#profileAvatar', (i) => i.getAttribute('src').startsWith('data:image/svg')), 3000);
  await page.fill('#profile_middle_name', '  Игоревна ');
  await page.click('#profileSave');
  await waitFor('profile saved', async () => (await text(page, '#profileStatus')) === 'Сохранено', 3000);
  assert.deepEqual(JSON.parse(m.callsOf('goapi_profile_save')[0][0]), { last_name: 'Смирнова', first_name: 'Анна', middle_name: 'Игоревна', nickname: 'anna' });
  await page.setInputFiles('#profileAvatarFile', { name: 'me.png', mimeType: 'image/png', buffer: fs.readFileSync(path.join(__dirname, '..', '..', 'webui', 'pictures', 'section_profile.svg')) });
  await waitFor('avatar saved', async () => (await text(page, '#profileStatus')) === 'Аватар обновлен', 3000);
  assert.match(m.callsOf('goapi_profile_avatar_save')[0][0], /^data:image\/png;base64,/);

  await page.click('.settings-nav-item[data-section="security"]');
  assert.equal(await text(page, '#setPasswordStatus'), 'Пароль установлен');
  await page.fill('#setPassword', 'Abcdefg1');
  assert.equal(await text(page, '#setPasswordStrength'), 'Слабый');
  await page.fill('#setPassword', 'Abcdefg1ж');
  assert.equal(await text(page, '#setPasswordStrength'), 'Ок');
  await page.fill('#setPasswordConfirm', 'other');
  await page.click('#setPasswordSave');
  await waitFor('password answer', async () => (await text(page, '#setPasswordStatus')) === 'Пароли не совпадают', 3000);
  assert.deepEqual(m.callsOf('goapi_set_password')[0], ['Abcdefg1ж', 'other']);

  // Logs: the pushed lines, copy and save.
  await open('logs');
  assert.equal(await page.locator('#logsBox').innerText(), LOGS.join('\n'));
  await page.click('#logsCopy');
  await waitFor('logs copied', async () => (await page.evaluate(() => navigator.clipboard.readText())) === LOGS.join('\n'), 3000);
  await page.click('#logsSave');
  await waitFor('logs saved by the host', () => m.callsOf('goapi_save_logs').length === 1, 3000);
  assert.deepEqual(m.callsOf('goapi_save_logs')[0], [LOGS]);

  // About.
  await open('about');
  assert.equal(await text(page, '#aboutVersion'), '0.0.73');
  assert.equal(await text(page, '#aboutNotes'), 'Множественные исправления UI.');

  // Closing a tab that is not a session's activates home.
  await page.click('#tabbar .tab[data-tab="about"] .tab-close');
  assert.equal(await page.getAttribute('#tabbar .tab.active', 'data-tab'), 'home');
  assert.equal(await page.locator('#tabbar .tab[data-tab="about"]').count(), 0);
  assert.equal(m.callsOf('goapi_close_session').length, 0);

  // Theme: follows the system without a stored choice; the stored one survives a reload.
  assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
  await open('settings');
  await page.click('.settings-nav-item[data-section="personalization"]');
  assert.equal(await page.inputValue('#setTheme'), 'light');
  await page.selectOption('#setTheme', 'dark');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  assert.equal(await page.evaluate(() => localStorage.getItem('velkor_theme')), 'dark');
  await page.reload();
  await waitFor('state after reload', async () => (await text(page, '#myAgentId')) === '482913', 5000);
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  assert.equal(await text(page, '.recent-card[data-id="111111"] .recent-name'), 'Бухгалтерия', 'names survive a restart');

  // Every key the page wrote starts with velkor_.
  const keys = await storageKeys(page);
  assert.ok(keys.length >= 3, keys.join());
  for (const k of keys) assert.match(k, /^velkor_/);

  // Screenshots of each view in both themes.
  for (const theme of ['dark', 'light']) {
    await page.evaluate((t) => localStorage.setItem('velkor_theme', t), theme);
    await page.reload();
    await waitFor('state', async () => (await text(page, '#myAgentId')) === '482913', 5000);
    await shot(page, `home-${theme}`);
    await page.click('#btnMenu');
    await shot(page, `menu-${theme}`);
    await page.keyboard.press('Escape');
    await open('settings');
    for (const section of ['profile', 'general', 'security', 'personalization']) {
      await page.click(`.settings-nav-item[data-section="${section}"]`);
      await shot(page, `settings-${section}-${theme}`);
    }
    await open('logs');
    await shot(page, `logs-${theme}`);
    await open('about');
    await shot(page, `about-${theme}`);
    await page.click('#tabbar .tab[data-tab="home"]');
    await page.click('#btnClose');
    await shot(page, `dialog-close-${theme}`);
    await page.click('#dialogButtons [data-button="cancel"]');
  }
  assert.deepEqual(m.errors, []);

  // Main-thread work: a state push with 500 log lines and a tab switch, forced to layout.
  const bigState = { ...STATE, logs: Array.from({ length: 500 }, (_, i) => `[11:00:00] line ${i} ` + 'x'.repeat(60)) };
  const figures = await page.evaluate(async (s) => {
    const measure = (fn) => {
      const t0 = performance.now();
      fn();
      void document.body.offsetHeight;
      return performance.now() - t0;
    };
    const push = [];
    for (let i = 0; i < 10; i++) push.push(measure(() => window.updateState({ ...s, agent_status: i % 2 ? 'online' : 'offline', logs: s.logs.concat([`tick ${i}`]) })));
    const tabs = [];
    for (const id of ['logs', 'home', 'settings', 'home']) tabs.push(measure(() => document.querySelector(`#tabbar .tab[data-tab="${id}"]`).click()));
    return { push, tabs };
  }, bigState);
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send('Performance.enable');
  await page.reload();
  await waitFor('state', async () => (await text(page, '#myAgentId')) === '482913', 5000);
  const metrics = Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((x) => [x.name, x.value]));
  const ms = (v) => v.toFixed(2);
  log(`figures: state push (500 log lines) ms: ${figures.push.map(ms).join(' ')}`);
  log(`figures: tab switch ms: ${figures.tabs.map(ms).join(' ')}`);
  log(`figures: page open main-thread ms: task ${ms(metrics.TaskDuration * 1000)} script ${ms(metrics.ScriptDuration * 1000)} layout ${ms(metrics.LayoutDuration * 1000)} style ${ms(metrics.RecalcStyleDuration * 1000)}`);

  // Without window.goapi the page reaches the host through the global names.
  const bare = await openMainPage(browser, path.join(OUT, 'page'), { initialState: STATE, withGoapi: false });
  ctx.onCleanup(() => bare.close());
  await bare.page.click('#btnMinimize');
  await waitFor('minimize without goapi', () => bare.callsOf('goapi_minimize').length === 1, 3000);
  // Without the host's Save_logs the page offers the log as a download.
  await bare.page.evaluate(() => { delete window.goapi_save_logs; });
  await bare.page.click('#btnMenu');
  await bare.page.click('#menu [data-open="logs"]');
  const [download] = await Promise.all([bare.page.waitForEvent('download'), bare.page.click('#logsSave')]);
  assert.equal(download.suggestedFilename(), 'velkor_logs.txt');
  assert.equal(fs.readFileSync(await download.path(), 'utf8'), LOGS.join('\n'));
  assert.equal(await bare.page.evaluate(() => typeof window.goapi), 'undefined');
  assert.deepEqual(bare.errors, []);
});
