import test from 'node:test';
import assert from 'node:assert/strict';
import { createStorage, memoryBackend, KEYS, parseFlag } from '../main/core/storage.js';

test('every key the page writes starts with velkor_', () => {
  for (const key of Object.values(KEYS)) assert.match(key, /^velkor_[a-z_]+$/);
});

test('choices: stored value, else the default', () => {
  const cases = [
    ['theme', KEYS.theme, 'dark', 'dark'], ['theme', KEYS.theme, 'blue', null], ['theme', KEYS.theme, undefined, null],
    ['scaleMode', KEYS.scaleMode, 'stretch', 'stretch'], ['scaleMode', KEYS.scaleMode, 'x', 'adaptive'],
    ['qualityMode', KEYS.qualityMode, 'economy', 'economy'], ['qualityMode', KEYS.qualityMode, '', 'smart'],
    ['settingsSection', KEYS.settingsSection, 'security', 'security'], ['settingsSection', KEYS.settingsSection, 'network', 'general'],
    ['audioEnabled', KEYS.audioEnabled, '0', false], ['audioEnabled', KEYS.audioEnabled, 'false', false], ['audioEnabled', KEYS.audioEnabled, 'junk', true],
    ['cursorVisible', KEYS.cursorVisible, 'true', true], ['cursorVisible', KEYS.cursorVisible, undefined, false],
  ];
  for (const [getter, key, stored, want] of cases) {
    const s = createStorage(memoryBackend(stored === undefined ? {} : { [key]: stored }));
    assert.equal(s[getter](), want, `${getter} with ${stored}`);
  }
});

test('per-session flags fall back to the global key, then the default', () => {
  const s = createStorage(memoryBackend({ velkor_clipboard_enabled: '0', velkor_wheel_reverse_sid_s1: '1', velkor_mouse_swap_buttons_sid_s1: 'bad' }));
  assert.equal(s.clipboardEnabled('s1'), false);
  assert.equal(s.clipboardEnabled(''), false);
  assert.equal(s.wheelReverse('s1'), true);
  assert.equal(s.wheelReverse('s2'), false);
  assert.equal(s.mouseSwap('s1'), false);
  s.setClipboardEnabled('s2', true);
  assert.equal(s.clipboardEnabled('s2'), true);
  assert.equal(s.clipboardEnabled('s1'), false);
});

test('writes use the listed values', () => {
  const backend = memoryBackend();
  const s = createStorage(backend);
  s.setTheme('dark');
  s.setTheme('purple');
  s.setAudioEnabled(false);
  s.setCursorVisible(true);
  s.setWheelReverse('abc', true);
  s.setSettingsSection('profile');
  s.setSettingsSection('nope');
  s.setRecents([{ id: '123456' }]);
  assert.deepEqual(backend.dump(), {
    velkor_theme: 'dark', velkor_audio_enabled: '0', velkor_cursor_visible: '1', velkor_wheel_reverse_sid_abc: '1',
    velkor_settings_section: 'profile', velkor_recents: '[{"id":"123456"}]',
  });
});

test('a failing storage gives defaults and drops writes', () => {
  const broken = { getItem() { throw new Error('denied'); }, setItem() { throw new Error('quota'); } };
  for (const backend of [broken, () => { throw new Error('no storage'); }]) {
    const s = createStorage(backend);
    assert.equal(s.theme(), null);
    assert.equal(s.audioEnabled(), true);
    assert.deepEqual(s.recents(), []);
    assert.doesNotThrow(() => s.setTheme('dark'));
    assert.doesNotThrow(() => s.setRecents([]));
  }
});

test('stored recents that are not a JSON list read as empty', () => {
  for (const text of ['not json', '{"id":"1"}', '"x"', 'null']) {
    assert.deepEqual(createStorage(memoryBackend({ velkor_recents: text })).recents(), [], text);
  }
});

test('flags', () => {
  assert.deepEqual(['1', 'true', '0', 'false', 'yes', null].map(parseFlag), [true, true, false, false, null, null]);
});
