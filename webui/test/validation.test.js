import test from 'node:test';
import assert from 'node:assert/strict';
import { idDigits, idKeyAllowed, pasteIntoId, connectTarget, passwordStrength, passwordAnswer } from '../main/core/validation.js';

test('the ID field keeps digits only, at most six', () => {
  for (const [input, want] of [['123456', '123456'], ['12a3', '123'], ['abc', ''], ['1 2-3_4.5/6 7', '123456'], ['1234567', '123456'], ['', ''], [null, '']]) {
    assert.equal(idDigits(input), want, String(input));
  }
});

test('key presses the ID field accepts', () => {
  const cases = [
    [{ key: '5' }, true], [{ key: 'a' }, false], [{ key: 'Backspace' }, true], [{ key: 'Delete' }, true],
    [{ key: 'ArrowLeft' }, true], [{ key: 'ArrowRight' }, true], [{ key: 'ArrowUp' }, false], [{ key: 'Tab' }, true],
    [{ key: 'Home' }, true], [{ key: 'End' }, true], [{ key: ' ' }, false], [{ key: 'v', ctrlKey: true }, true],
    [{ key: 'c', metaKey: true }, true], [{ key: 'Enter' }, false],
  ];
  for (const [ev, want] of cases) assert.equal(idKeyAllowed(ev), want, JSON.stringify(ev));
});

test('pasting into the ID field keeps the pasted digits, cut to six', () => {
  assert.equal(pasteIntoId('', 0, 0, 'ID: 12-34 56 78'), '123456');
  assert.equal(pasteIntoId('12', 2, 2, 'x3y4'), '1234');
  assert.equal(pasteIntoId('129999', 2, 6, '3456'), '123456');
  assert.equal(pasteIntoId('1256', 2, 2, '34'), '123456');
  assert.equal(pasteIntoId('123', 3, 3, 'letters only'), '123');
});

test('what the connect button does', () => {
  assert.deepEqual(connectTarget('', '123456'), { action: 'none' });
  assert.deepEqual(connectTarget('12a', '123456'), { action: 'none' });
  assert.deepEqual(connectTarget('123456', '123456'), { action: 'refuse', id: '123456' });
  assert.deepEqual(connectTarget(' 654321 ', '123456'), { action: 'connect', id: '654321' });
  assert.deepEqual(connectTarget('654321', ''), { action: 'connect', id: '654321' });
});

test('password strength', () => {
  const cases = [
    ['', 'Слабый'], ['Aa1!', 'Слабый'], ['Abcdefg1', 'Слабый'], ['Abcdefg1!', 'Ок'], ['Abcdef1!', 'Ок'],
    ['Abcdef1ж', 'Ок'], ['ABCDEFG1!', 'Слабый'], ['Пароль1!', 'Слабый'], ['Aa1 aaaa', 'Ок'], ['Aa1😀😀😀😀😀', 'Ок'], ['Aa1😀😀😀😀', 'Слабый'],
  ];
  for (const [pw, want] of cases) {
    const s = passwordStrength(pw);
    assert.equal(s.text, want, pw);
    assert.equal(s.ok, want === 'Ок', pw);
  }
});

test('answers of the password call', () => {
  assert.deepEqual(passwordAnswer('ok'), { text: 'ok', passwordSet: true });
  assert.deepEqual(passwordAnswer('Пароль очищен'), { text: 'Пароль очищен', passwordSet: false });
  assert.deepEqual(passwordAnswer('Пароли не совпадают'), { text: 'Пароли не совпадают', passwordSet: null });
  assert.deepEqual(passwordAnswer(undefined), { text: 'Готово', passwordSet: null });
});
