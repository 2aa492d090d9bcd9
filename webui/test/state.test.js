import test from 'node:test';
import assert from 'node:assert/strict';
import { initialUI, mergeState, normalizeCodec } from '../main/core/state.js';
import { createStorage, memoryBackend } from '../main/core/storage.js';
import { statusChip, agentIdText, updateLine, windowModeButton, incomingRequest, orDash } from '../main/core/shown.js';

const full = {
  agent_id: '123456', agent_name: 'pc', agent_status: 'online', agent_error: '', viewer_target: '', viewer_status: '',
  session_id: '', session_state: '', viewer_error: '', bg_gif: '', logs: ['[10:00:00] a', '[10:00:01] b'], close_pref: 'tray',
  window_mode: 'compact', build_version: '0.0.73', build_notes: 'notes', update_available: true, latest_version: '0.0.74',
  update_url: 'http://u', update_notes: 'fixes', update_sha: 'ab', password_set: true, codec: 'base64', debug_logs: true,
  recents: [{ id: '111111', available: true }],
};

test('a full push is taken over', () => {
  const ui = mergeState(initialUI(null), full, []);
  assert.equal(ui.received, true);
  assert.equal(ui.agentId, '123456');
  assert.equal(ui.agentStatus, 'online');
  assert.deepEqual(ui.logs, full.logs);
  assert.equal(ui.closePref, 'tray');
  assert.equal(ui.windowMode, 'compact');
  assert.equal(ui.buildVersion, '0.0.73');
  assert.equal(ui.updateAvailable, true);
  assert.equal(ui.latestVersion, '0.0.74');
  assert.equal(ui.updateNotes, 'fixes');
  assert.equal(ui.passwordSet, true);
  assert.equal(ui.debugLogs, true);
  assert.equal(ui.codec, 'base64');
  assert.deepEqual(ui.recents, [{ id: '111111', available: true, thumb: '', name: '' }]);
});

test('absent or broken fields', () => {
  const before = mergeState(initialUI(null), full, []);
  // Keys the host always sends keep their value when missing or of the wrong kind.
  const after = mergeState(before, { agent_id: 42, logs: 'x', window_mode: '', close_pref: null }, before.recents);
  assert.equal(after.agentId, '123456');
  assert.equal(after.agentStatus, 'online');
  assert.deepEqual(after.logs, full.logs);
  assert.equal(after.windowMode, 'compact');
  assert.equal(after.closePref, 'tray');
  // Keys the host leaves out when empty or false read as such.
  assert.equal(after.passwordSet, false);
  assert.equal(after.debugLogs, false);
  assert.equal(after.updateAvailable, false);
  assert.equal(after.latestVersion, '');
  assert.equal(after.buildVersion, '');
  assert.equal(after.codec, 'h264');
  // No pushed recents: the stored list (same object: nothing to store or redraw).
  assert.equal(after.recents, before.recents);
});

test('pushes that are not objects change nothing', () => {
  const ui = initialUI(null);
  for (const s of [undefined, null, 'x', 5, []]) assert.equal(mergeState(ui, s, []), ui, String(s));
});

test('start values come from storage', () => {
  const storage = createStorage(memoryBackend({ velkor_theme: 'dark', velkor_quality_mode: 'economy', velkor_recents: '[{"id":"123456","name":"n"},{"id":"1"}]' }));
  const ui = initialUI(storage);
  assert.equal(ui.theme, 'dark');
  assert.equal(ui.qualityMode, 'economy');
  assert.equal(ui.windowMode, 'full');
  assert.equal(ui.codec, 'h264');
  assert.deepEqual(ui.recents, [{ id: '123456', available: false, thumb: '', name: 'n' }]);
});

test('codec words', () => {
  assert.deepEqual(['h264', 'base64', ' BASE64 ', 'vp8', '', null].map(normalizeCodec), ['h264', 'base64', 'base64', 'h264', 'h264', 'h264']);
});

test('agent status chip', () => {
  const cases = [
    ['online', 'Онлайн', 'ICON_IDLE'], ['reconnecting', 'Переподключение', 'ICON_RECONNECTING'], ['offline', 'Офлайн', 'ICON_DISCONNECTED'],
    ['adm_connecting', 'К вам подключаются...', 'ICON_ADM_CONNECT'], ['adm_connect', 'К вам подключились', 'ICON_ADM_CONNECT'],
    ['adm_connected', 'К вам подключились', 'ICON_ADM_CONNECT'], ['starting', 'Онлайн', 'ICON_IDLE'], ['error', 'Онлайн', 'ICON_IDLE'], [undefined, 'Онлайн', 'ICON_IDLE'],
  ];
  for (const [status, text, picture] of cases) assert.deepEqual(statusChip(status), { text, picture }, String(status));
});

test('home texts', () => {
  const start = initialUI(null);
  assert.equal(agentIdText(start), '...');
  assert.deepEqual(updateLine(start), { text: 'Проверка обновлений...', offer: false });
  const got = mergeState(start, { agent_id: '' }, []);
  assert.equal(agentIdText(got), '-');
  assert.deepEqual(updateLine(got), { text: 'Агент актуален', offer: false });
  assert.deepEqual(updateLine(mergeState(start, { update_available: true }, [])), { text: 'Агент актуален', offer: false });
  assert.deepEqual(updateLine(mergeState(start, { update_available: true, latest_version: '1.2' }, [])), { text: 'Доступно обновление 1.2', offer: true });
  assert.equal(orDash(''), '-');
  assert.equal(orDash('0.0.73'), '0.0.73');
});

test('window-mode button', () => {
  assert.deepEqual(windowModeButton('compact'), { picture: 'FULL_ICON', title: 'Во весь экран' });
  assert.deepEqual(windowModeButton('full'), { picture: 'WINDOW_ICON', title: 'Оконный режим' });
});

test('in-page incoming requests', () => {
  assert.deepEqual(incomingRequest({ sid: 's1', viewer_id: '123456' }), { sid: 's1', viewerId: '123456', text: 'Пользователь 123456 запрашивает подключение' });
  assert.deepEqual(incomingRequest({ session_id: ' s2 ', viewer: '777777' }), { sid: 's2', viewerId: '777777', text: 'Пользователь 777777 запрашивает подключение' });
  assert.deepEqual(incomingRequest({ sid: 's3' }), { sid: 's3', viewerId: '', text: 'Неизвестный пользователь запрашивает подключение' });
  for (const bad of [{ viewer_id: '1' }, { sid: '  ' }, null, 'x']) assert.equal(incomingRequest(bad), null);
});
