import test from 'node:test';
import assert from 'node:assert/strict';
import {
  cleanRecents, mergePushedRecents, addRecent, setRecentThumb, renameRecent, displayName, gridColumns, gridView, sameRecents, MAX_RECENTS,
} from '../main/core/recents.js';

const e = (id, available = true, thumb = '', name = '') => ({ id, available, thumb, name });

test('cleaning keeps six-digit IDs once, with plain fields', () => {
  const dirty = [
    { id: ' 123456 ', available: 1, thumb: ' data:x ', name: ' Офис ' },
    { id: '12345', available: true },
    { id: '1234567', available: true },
    { id: '123456', available: false, name: 'second copy' },
    { id: 654321 },
    { id: 'abcdef' },
    null,
    'text',
    { id: '111111', available: 'false', thumb: 5, name: {} },
  ];
  assert.deepEqual(cleanRecents(dirty), [e('123456', true, 'data:x', 'Офис'), e('654321', false), e('111111', false)]);
  assert.deepEqual(cleanRecents('nope'), []);
  const many = Array.from({ length: 250 }, (_, i) => ({ id: String(100000 + i) }));
  assert.equal(cleanRecents(many).length, MAX_RECENTS);
});

test('a pushed list wins and keeps the names and pictures given on this machine', () => {
  const stored = [e('111111', true, 'pic1', 'Бухгалтерия'), e('222222', false, '', 'Склад'), e('333333')];
  const pushed = [{ id: '222222', available: true }, { id: '111111', available: false, name: 'host name' }, { id: '444444', available: true }];
  assert.deepEqual(mergePushedRecents(pushed, stored), [
    e('222222', true, '', 'Склад'),
    e('111111', false, 'pic1', 'host name'),
    e('444444', true),
  ]);
});

test('an absent or empty pushed list keeps the stored one', () => {
  const stored = [e('111111'), { id: 'bad' }];
  for (const pushed of [undefined, null, [], 'x', {}]) assert.deepEqual(mergePushedRecents(pushed, stored), [e('111111')], String(pushed));
});

test('adding a recent', () => {
  const list = [e('111111', true, 'p', 'n'), e('222222', false)];
  assert.deepEqual(addRecent(list, '222222', true), [e('222222', true), e('111111', true, 'p', 'n')]);
  assert.deepEqual(addRecent(list, ' 111111 ', false), [e('111111', false, 'p', 'n'), e('222222', false)]);
  assert.deepEqual(addRecent(list, '333333', true), [e('333333', true), ...list]);
  for (const bad of ['12345', '1234567', 'abcdef', '']) assert.deepEqual(addRecent(list, bad, true), list, bad);
  const full = Array.from({ length: MAX_RECENTS }, (_, i) => e(String(100000 + i)));
  const added = addRecent(full, '999999', true);
  assert.equal(added.length, MAX_RECENTS);
  assert.equal(added[0].id, '999999');
});

test('a picture from the agent replaces the entry\'s, or puts an unknown agent first', () => {
  const list = [e('111111', false, 'old', 'n')];
  assert.deepEqual(setRecentThumb(list, '111111', 'new'), [e('111111', false, 'new', 'n')]);
  assert.deepEqual(setRecentThumb(list, '222222', 'pic'), [e('222222', true, 'pic'), e('111111', false, 'old', 'n')]);
  assert.deepEqual(setRecentThumb(list, '22', 'pic'), list);
});

test('renaming', () => {
  const list = [e('111111', true, '', 'Old')];
  assert.deepEqual(renameRecent(list, '111111', '  New  '), [e('111111', true, '', 'New')]);
  assert.deepEqual(renameRecent(list, '111111', '   '), [e('111111')]);
  assert.equal(renameRecent(list, '111111', 'Old'), null);
  assert.equal(renameRecent(list, '222222', 'x'), null);
  assert.equal(displayName(list, '111111'), 'Old');
  assert.equal(displayName(list, '999999'), '999999');
});

test('grid columns and the collapsed row', () => {
  for (const [width, cols] of [[0, 1], [219, 1], [220, 1], [449, 1], [450, 2], [680, 3], [1000, 4]]) {
    assert.equal(gridColumns(width), cols, String(width));
  }
  const list = [e('111111'), e('222222'), e('333333')];
  assert.deepEqual(gridView(list, 2, false), { entries: list.slice(0, 2), button: true });
  assert.deepEqual(gridView(list, 2, true), { entries: list, button: true });
  assert.deepEqual(gridView(list, 3, false), { entries: list, button: false });
});

test('same lists', () => {
  assert.ok(sameRecents([e('111111')], [e('111111')]));
  assert.ok(!sameRecents([e('111111')], [e('111111', false)]));
  assert.ok(!sameRecents([e('111111')], []));
});
