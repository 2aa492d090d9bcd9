import test from 'node:test';
import assert from 'node:assert/strict';
import { parentPath, joinPath, safeName, typeLabel, formatSize, formatSpeed, formatTime, newId, percent, isDriveEntry, DRIVES } from '../main/core/files/paths.js';

test('parents: drives, drive roots, top-level folders, deeper folders, POSIX paths', () => {
  const cases = [
    ['', DRIVES], [DRIVES, DRIVES],
    ['C:', DRIVES], ['C:\\', DRIVES], ['D:/', DRIVES],
    ['C:\\Users', DRIVES], ['C:\\Users\\', DRIVES],
    ['C:\\Users\\bob', 'C:\\Users'], ['C:\\Users\\bob\\docs\\', 'C:\\Users\\bob'],
    ['\\\\server\\share\\x', '\\\\server\\share'],
    ['/', DRIVES], ['/home', '/'], ['/home/', '/'], ['/home/bob/docs', '/home/bob'],
  ];
  for (const [p, want] of cases) assert.equal(parentPath(p), want, p);
});

test('joins: one separator, none into the drive list or nowhere', () => {
  const cases = [
    ['C:\\', 'a.txt', 'C:\\a.txt'], ['C:\\dir', 'a.txt', 'C:\\dir\\a.txt'], ['C:\\dir\\', 'b', 'C:\\dir\\b'],
    ['/', 'a', '/a'], ['/home/bob', 'a', '/home/bob/a'], ['/home/bob/', 'a', '/home/bob/a'],
    ['', 'a', ''], [DRIVES, 'a', ''], [undefined, 'a', ''],
  ];
  for (const [d, n, want] of cases) assert.equal(joinPath(d, n), want, `${d} + ${n}`);
});

test('names from the other side: never a path, never dots only', () => {
  const cases = [
    ['report.pdf', 'report.pdf'], ['../../.bashrc', 'bashrc'], ['..\\..\\boot.ini', 'boot.ini'],
    ['a/b/c.txt', 'c.txt'], ['..', ''], ['...', ''], [' . ', ''], ['x:y*z?.txt', 'x_y_z_.txt'],
    ['bell\u0007.txt', 'bell_.txt'], ['/', ''], ['', ''], [null, ''], ['<script>.html', '_script_.html'],
  ];
  for (const [n, want] of cases) assert.equal(safeName(n), want, JSON.stringify(n));
});

test('type labels', () => {
  const cases = [
    [{ name: 'C:', path: 'C:\\', is_dir: true }, 'Диск'], [{ name: 'docs', path: 'C:\\docs', is_dir: true }, 'Папка'],
    [{ name: 'a.PNG' }, 'Изображение'], [{ name: 'b.mkv' }, 'Видео'], [{ name: 'c.flac' }, 'Аудио'],
    [{ name: 'backup.TAR' }, 'Архив'], [{ name: 'x.pdf' }, 'PDF'], [{ name: 'x.docx' }, 'Документ'],
    [{ name: 'x.log' }, 'Текст'], [{ name: 'x.cpp' }, 'Код'], [{ name: 'setup.exe' }, 'Исполняемый'],
    [{ name: 'data.bin' }, 'BIN'], [{ name: 'Makefile' }, 'Файл'],
  ];
  for (const [e, want] of cases) assert.equal(typeLabel(e), want, e.name);
  assert.ok(isDriveEntry({ name: '/', path: '/', is_dir: true }, DRIVES));
  assert.ok(isDriveEntry({ name: 'C:', path: 'C:\\', is_dir: true }, 'x'));
  assert.ok(!isDriveEntry({ name: 'docs', path: '/home/docs', is_dir: true }, '/home'));
});

test('sizes, speeds, times, percentages, IDs', () => {
  const sizes = [[0, '0 B'], [-5, '0 B'], [1, '1 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [10240, '10 KB'],
    [5 * 1048576, '5.0 MB'], [52428800, '50 MB'], [3 * 1073741824, '3.0 GB'], [2048 * 1073741824, '2048 GB']];
  for (const [n, want] of sizes) assert.equal(formatSize(n), want, String(n));
  assert.equal(formatSpeed(0), '-');
  assert.equal(formatSpeed(2 * 1048576), '2.0 MB/s');
  assert.equal(formatTime('not a date'), 'not a date');
  assert.match(formatTime('2026-01-02T03:04:05+00:00'), /2026/);
  assert.equal(percent(1, 3), 33.3);
  assert.equal(percent(5, 0), 0);
  assert.equal(percent(9, 4), 100);
  assert.match(newId(), /^ft_[0-9a-z]+_[0-9a-z]{6}$/);
  assert.equal(newId(36, () => 0.5), 'ft_10_iiiiii');
});
