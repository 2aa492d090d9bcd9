import test from 'node:test';
import assert from 'node:assert/strict';
import { createFileEngine, base64Bytes, cleanEntries, PIECE_CHARS, MAX_QUEUED, NO_CONNECTION } from '../main/core/files/engine.js';
import { tick, settle, world, bytes } from './files_world.js';


test('upload: start, ready, 64 KiB reads sent as messages under 64 KiB with their offsets, done', async () => {
  const data = bytes(200000);
  const w = world({ files: { '/home/op/big.bin': data } });
  const { id } = await w.engine.startUpload('s1', '/home/op/big.bin', '/remote/in', '');
  const t = w.task(id);
  assert.equal(t.status, 'pending');
  assert.deepEqual(w.of('upload_start'), [{ sid: 's1', type: 'upload_start', id, dir: '/remote/in', name: 'big.bin', size: 200000 }]);
  w.engine.handle('s1', { type: 'upload_ready', id });
  await settle(60);
  const chunks = w.of('transfer_chunk');
  assert.equal(chunks.length, 7, 'four reads, each in at most two messages');
  for (const c of chunks) assert.ok(JSON.stringify(c).length < 65536 && c.chunk.length <= PIECE_CHARS);
  assert.ok(w.uploaded(id).equals(data), 'the chunks put together by offset are the file');
  assert.equal(w.of('transfer_done').length, 1);
  assert.equal(t.done, 200000);
  assert.equal(t.status, 'running');
  w.engine.handle('s1', { type: 'transfer_done', id });
  await settle();
  assert.equal(t.status, 'done');
  assert.equal(w.reads.size, 0, 'the read handle is closed');
});

test('upload waits while more than 1 MiB is queued on the channel', async () => {
  let queued = MAX_QUEUED + 1;
  const w = world({ files: { '/home/op/a': bytes(300000) }, buffered: () => queued });
  const { id } = await w.engine.startUpload('s1', '/home/op/a', '/r', '');
  w.engine.handle('s1', { type: 'upload_ready', id });
  await settle(40);
  assert.equal(w.of('transfer_chunk').length, 2, 'one read of 64 KiB, then it waits');
  queued = 0;
  await settle(80);
  assert.equal(w.of('transfer_done').length, 1);
  assert.ok(w.uploaded(id).equals(w.disk.get('/home/op/a')));
});

test('pause, resume, cancel and retry sequences', async () => {
  const w = world({ files: { '/home/op/a': bytes(1 << 20) } });
  const { id } = await w.engine.startUpload('s1', '/home/op/a', '/r', 'renamed.bin');
  w.engine.togglePause(id);
  assert.equal(w.task(id).status, 'pending', 'a pending task does not pause');
  w.engine.handle('s1', { type: 'upload_ready', id });
  await tick();
  w.engine.togglePause(id);
  const t = w.task(id);
  assert.equal(t.status, 'paused');
  await settle(40);
  const sentWhilePaused = w.of('transfer_chunk').length;
  await settle(40);
  assert.equal(w.of('transfer_chunk').length, sentWhilePaused, 'nothing is sent while paused');
  assert.ok(t.done < t.total);
  w.engine.togglePause(id);
  assert.equal(t.status, 'running');
  assert.deepEqual(w.sent.filter((m) => /pause|resume/.test(m.type)).map((m) => m.type), ['transfer_pause', 'transfer_resume']);
  await tick();
  w.engine.cancel(id);
  assert.equal(t.status, 'canceled');
  assert.equal(w.of('transfer_cancel').length, 1);
  await settle();
  assert.equal(w.reads.size, 0, 'cancel closes the read handle');
  // The agent confirms with "canceled": the task stays "Прервана".
  w.engine.handle('s1', { type: 'transfer_done', id, error: 'canceled' });
  await settle();
  assert.equal(t.status, 'canceled');
  const r = await w.engine.retry(id);
  assert.ok(!w.task(id), 'retry hides the old task');
  const t2 = w.task(r.id);
  assert.deepEqual([t2.name, t2.localPath, t2.remoteDir, t2.status], ['renamed.bin', '/home/op/a', '/r', 'pending']);
  assert.equal(await w.engine.retry(r.id), null, 'an unfinished task is not retried');
  assert.deepEqual(w.engine.sessionTasks('s1').map((x) => x.id), [r.id]);
  assert.equal(w.engine.hide(r.id), false, 'an unfinished task stays');
});

test('download: written under a temporary name, renamed when complete; progress and speed', async () => {
  const data = bytes(100000);
  const w = world();
  const id = w.engine.startDownload('s1', 'C:\\Users\\x\\report.pdf', '/home/op', 'report.pdf');
  assert.deepEqual(w.of('download_start')[0], { sid: 's1', type: 'download_start', id, path: 'C:\\Users\\x\\report.pdf' });
  w.engine.handle('s1', { type: 'download_info', id, name: 'report.pdf', size: data.length });
  await settle();
  const t = w.task(id);
  assert.equal(t.status, 'running');
  assert.equal(w.of('download_ready').length, 1);
  const tmp = t.tmpPath;
  assert.match(tmp, /^\/home\/op\/report\.pdf\..*\.part$/);
  for (let off = 0; off < data.length; off += 32768) {
    w.advance(300);
    const msg = { type: 'transfer_chunk', id, chunk: data.subarray(off, off + 32768).toString('base64') };
    if (off) msg.offset = off;
    w.engine.handle('s1', msg);
    await settle(10);
  }
  await settle();
  assert.equal(t.done, data.length);
  assert.ok(t.speed > 0, 'speed sampled');
  assert.ok(!w.disk.has('/home/op/report.pdf'), 'nothing under the real name before the end');
  const waiting = w.engine.waitTask(id);
  w.engine.handle('s1', { type: 'transfer_done', id });
  const done = await waiting;
  assert.equal(done.status, 'done');
  assert.ok(w.disk.get('/home/op/report.pdf').equals(data));
  assert.ok(!w.disk.has(tmp));
});

test('downloads that fail leave nothing behind', async () => {
  const cases = [
    { what: 'write error, then the agent says done', dir: '/home/op/full', steps: [{ chunk: 'AAAA' }, { done: {} }], error: /no space/ },
    { what: 'the agent fails', dir: '/home/op', steps: [{ chunk: 'AAAA' }, { done: { error: 'read: I/O error' } }], error: /I\/O/ },
    { what: 'fewer bytes than announced', dir: '/home/op', steps: [{ chunk: 'AAAA' }, { done: {} }], error: /incomplete/ },
    { what: 'a chunk out of order', dir: '/home/op', steps: [{ chunk: 'AAAA', offset: 9 }, { done: {} }], error: /expected 0/ },
    { what: 'more bytes than announced', dir: '/home/op', steps: [{ chunk: Buffer.alloc(64).toString('base64') }], error: /expected/ },
    { what: 'the channel closes', dir: '/home/op', steps: [{ chunk: 'AAAA' }, { close: true }], error: /Нет соединения/ },
  ];
  for (const c of cases) {
    const w = world({ dirs: [c.dir] });
    const id = w.engine.startDownload('s1', '/srv/x.bin', c.dir, 'x.bin');
    w.engine.handle('s1', { type: 'download_info', id, name: 'x.bin', size: 6 });
    await settle();
    for (const s of c.steps) {
      if (s.chunk) w.engine.handle('s1', { type: 'transfer_chunk', id, chunk: s.chunk, offset: s.offset });
      if (s.done) w.engine.handle('s1', { type: 'transfer_done', id, ...s.done });
      if (s.close) w.engine.channelClosed('s1');
      await settle();
    }
    const t = w.task(id);
    assert.equal(t.status, 'error', c.what);
    assert.match(t.error, c.error, c.what);
    assert.deepEqual([...w.disk.keys()].filter((k) => k.startsWith(c.dir + '/')), [], c.what + ': no file left');
    assert.equal(w.writes.size, 0, c.what + ': handle closed');
    // A late success from the agent changes nothing.
    w.engine.handle('s1', { type: 'transfer_done', id });
    await settle();
    assert.equal(t.status, 'error', c.what);
  }
});

test('a cancelled download discards its temporary file; late chunks are ignored', async () => {
  const w = world();
  const id = w.engine.startDownload('s1', '/srv/x', '/home/op', 'x');
  w.engine.handle('s1', { type: 'download_info', id, name: 'x', size: 8 });
  await settle();
  w.engine.handle('s1', { type: 'transfer_chunk', id, chunk: 'AAAA' });
  w.engine.cancel(id);
  w.engine.handle('s1', { type: 'transfer_chunk', id, chunk: 'AAAA', offset: 3 });
  w.engine.handle('s1', { type: 'transfer_done', id, error: 'canceled' });
  await settle();
  assert.equal(w.task(id).status, 'canceled');
  assert.deepEqual([...w.disk.keys()], []);
  assert.deepEqual(w.of('transfer_cancel').map((m) => m.id), [id]);
});

test('hostile names and destinations from the agent', async () => {
  const w = world();
  const a = w.engine.startDownload('s1', '/srv/a', '/home/op', 'a');
  w.engine.handle('s1', { type: 'download_info', id: a, name: '../../../etc/passwd', size: 0 });
  await settle();
  assert.match(w.task(a).tmpPath, /^\/home\/op\/passwd\./, 'only the last element counts');
  w.engine.handle('s1', { type: 'transfer_done', id: a });
  await settle();
  assert.equal(w.task(a).status, 'done');
  assert.ok(w.disk.has('/home/op/passwd'), 'an empty file arrives as itself');

  const b = w.engine.startDownload('s1', '/srv/b', '/home/op', '..');
  w.engine.handle('s1', { type: 'download_info', id: b, name: '..', size: 1 });
  await settle();
  assert.deepEqual([w.task(b).status, w.task(b).error], ['error', 'Неверный путь назначения.']);
  const c = w.engine.startDownload('s1', '/srv/c', '::drives', 'c');
  w.engine.handle('s1', { type: 'download_info', id: c, name: 'c', size: 1 });
  await settle();
  assert.equal(w.task(c).error, 'Неверный путь назначения.');

  // A listing with junk rows: only objects with a name or path stay, fields typed.
  assert.deepEqual(cleanEntries([null, 5, 'x', {}, { name: 7 }, { name: '<b>x</b>', path: '/a', is_dir: 'yes', size: -3, mod_time: 9 }]),
    [{ name: '<b>x</b>', path: '/a', is_dir: false, size: 0, mod_time: '' }]);
  assert.deepEqual(cleanEntries({ length: 3 }), []);
});

test('requests: out-of-order answers, unknown IDs, other sessions, no channel', async () => {
  const w = world();
  const p1 = w.engine.listRemote('s1', '/a');
  const p2 = w.engine.remoteOp('s1', 'stat', { path: '/b' });
  const p3 = w.engine.listRemote('s1', '');
  const [l1, l3] = w.of('list');
  const [st] = w.of('stat');
  assert.deepEqual([l1.path, l3.path, st.path], ['/a', '', '/b']);
  w.engine.handle('s1', { type: 'list_resp', req_id: 'ft_unknown_000000', path: '/zzz', entries: [] });
  w.engine.handle('s2', { type: 'list_resp', req_id: l3.req_id, path: '/other', entries: [] });
  w.engine.handle('s1', { type: 'stat_resp', req_id: st.req_id, path: '/b', stat: { name: 'b', size: 5 } });
  w.engine.handle('s1', { type: 'list_resp', req_id: l3.req_id, path: '/home/agent', entries: [{ name: 'f', path: '/home/agent/f' }] });
  w.engine.handle('s1', { type: 'list_resp', req_id: l1.req_id, error: 'open /a: denied' });
  assert.deepEqual(await p2, { type: 'stat_resp', req_id: st.req_id, path: '/b', stat: { name: 'b', size: 5 } });
  assert.deepEqual(await p3, { path: '/home/agent', entries: [{ name: 'f', path: '/home/agent/f', is_dir: false, size: 0, mod_time: '' }], error: '' });
  assert.deepEqual(await p1, { path: '/a', entries: [], error: 'open /a: denied' });
  assert.equal(w.engine.pendingCount(), 0);
  // Messages for unknown transfers and unknown types change nothing.
  for (const m of [{ type: 'transfer_chunk', id: 'nope', chunk: 'AAAA' }, { type: 'download_info', id: 'x' }, { type: 'bogus' }, null, 'text', { type: 5 }]) w.engine.handle('s1', m);
  w.open = false;
  assert.deepEqual(await w.engine.listRemote('s1', '/x'), { path: '/x', entries: [], error: NO_CONNECTION });
  assert.equal((await w.engine.remoteOp('s1', 'delete', { path: '/x' })).error, NO_CONNECTION);
  const d = w.engine.startDownload('s1', '/x', '/home/op', 'x');
  assert.deepEqual([w.task(d).status, w.task(d).error], ['error', NO_CONNECTION]);
  w.open = true;
  const pending = w.engine.listRemote('s1', '/y');
  w.engine.channelClosed('s1');
  assert.equal((await pending).error, NO_CONNECTION);
});

test('local answers that fail or are not JSON', async () => {
  const w = world();
  assert.deepEqual(await w.engine.startUpload('s1', '/nope', '/r', ''), { error: 'open /nope: no such file' });
  assert.equal((await w.engine.startUpload('s1', '/broken', '/r', '')).error, 'bad answer from File_read_open');
  const bad = createFileEngine({ channels: { send: () => true, buffered: () => 0 }, local: async (name) => (name === 'File_list' ? 'oops' : 'nope') });
  assert.equal((await bad.listLocal('/x')).error, 'Ошибка чтения списка.');
  assert.equal((await bad.call('File_delete', '/x')).error, 'Ошибка удаления.');
  assert.equal((await bad.call('File_rename', '/x', 'y')).error, 'Ошибка переименования.');
  assert.equal((await bad.call('File_stat', '/x')).error, 'Ошибка чтения свойств.');
  assert.equal((await bad.call('File_mkdir', '/x')).error, 'Ошибка создания папки.');
  const throwing = createFileEngine({ channels: { send: () => true, buffered: () => 0 }, local: async () => { throw new Error('bridge gone'); } });
  assert.equal((await throwing.listLocal('/x')).error, 'Не удалось открыть папку.');
});

test('an agent write error ends the upload as failed and the agent is told to drop it', async () => {
  const w = world({ files: { '/home/op/a': bytes(10) } });
  const { id } = await w.engine.startUpload('s1', '/home/op/a', '/r', '');
  w.engine.handle('s1', { type: 'upload_ready', id, error: 'open /r/a: permission denied' });
  await settle();
  assert.deepEqual([w.task(id).status, w.task(id).error], ['error', 'open /r/a: permission denied']);
  assert.equal(w.reads.size, 0);
  const second = await w.engine.startUpload('s1', '/home/op/a', '/r', '');
  w.engine.handle('s1', { type: 'upload_ready', id: second.id });
  await settle();
  w.engine.handle('s1', { type: 'transfer_done', id: second.id, error: 'write: disk full' });
  await settle();
  assert.equal(w.task(second.id).status, 'error');
  assert.deepEqual(w.of('transfer_cancel').map((m) => m.id), [second.id]);
});

test('folders: recursive upload and download, sub-folders first created, junk names skipped', async () => {
  const w = world({ files: { '/home/op/tree/a.txt': 'aa', '/home/op/tree/sub/b.txt': 'bbb' }, dirs: ['/home/op/tree', '/home/op/tree/sub', '/home/op/tree/empty'] });
  const up = w.engine.uploadEntry('s1', { name: 'tree', path: '/home/op/tree', is_dir: true }, '/srv');
  const mkdirs = [];
  // Play the agent: answer every mkdir.
  for (let i = 0; i < 40; i++) {
    await tick();
    for (const m of w.of('mkdir')) {
      if (mkdirs.includes(m.req_id)) continue;
      mkdirs.push(m.req_id);
      w.engine.handle('s1', { type: 'mkdir_resp', req_id: m.req_id, path: m.path });
    }
  }
  const r = await up;
  assert.equal(r.error, '');
  assert.deepEqual(w.of('mkdir').map((m) => m.path).sort(), ['/srv/tree', '/srv/tree/empty', '/srv/tree/sub']);
  assert.deepEqual(w.of('upload_start').map((m) => m.dir + '/' + m.name).sort(), ['/srv/tree/a.txt', '/srv/tree/sub/b.txt']);
  assert.equal(r.started.length, 2);

  assert.deepEqual(await w.engine.uploadEntry('s1', { name: 'a', path: '/a' }, '::drives'), { error: 'Выберите папку назначения на удаленной стороне.' });
  assert.deepEqual(await w.engine.downloadEntry('s1', { name: 'a', path: '/a' }, ''), { error: 'Выберите папку назначения на локальной стороне.' });
  assert.deepEqual(await w.engine.downloadEntry('s1', { name: '..', path: '/a/..' }, '/home/op'), { error: 'Неверный путь назначения.' });

  const down = w.engine.downloadEntry('s1', { name: 'pics', path: 'C:\\pics', is_dir: true }, '/home/op');
  await settle();
  const lists = () => w.of('list');
  w.engine.handle('s1', { type: 'list_resp', req_id: lists()[0].req_id, path: 'C:\\pics', entries: [
    { name: 'x.png', path: 'C:\\pics\\x.png', size: 3 }, { name: '..', path: 'C:\\', is_dir: true },
    { name: 'deep', path: 'C:\\pics\\deep', is_dir: true }, { name: '../evil', path: 'C:\\pics\\evil', size: 1 }] });
  await settle();
  w.engine.handle('s1', { type: 'list_resp', req_id: lists()[1].req_id, path: 'C:\\pics\\deep', entries: [{ name: 'y.jpg', path: 'C:\\pics\\deep\\y.jpg' }] });
  const d = await down;
  assert.equal(d.error, '');
  assert.ok(w.folders.has('/home/op/pics') && w.folders.has('/home/op/pics/deep'));
  assert.equal(lists().length, 2, 'the ".." row is not followed');
  assert.deepEqual(d.started.map((t) => [w.task(t).remotePath, w.task(t).localDir, w.task(t).name]), [
    ['C:\\pics\\x.png', '/home/op/pics', 'x.png'], ['C:\\pics\\deep\\y.jpg', '/home/op/pics/deep', 'y.jpg'], ['C:\\pics\\evil', '/home/op/pics', 'evil']]);
});

test('base64 sizes', () => {
  for (const n of [0, 1, 2, 3, 4, 32760, 32768, 65536]) assert.equal(base64Bytes(Buffer.alloc(n).toString('base64')), n);
});
