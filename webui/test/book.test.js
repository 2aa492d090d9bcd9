import test from 'node:test';
import assert from 'node:assert/strict';
import { cleanBook, emptyBook } from '../main/core/book/clean.js';
import { buildTree, folderAndBelow, folderPath, agentLabel } from '../main/core/book/tree.js';
import * as ops from '../main/core/book/ops.js';
import { osIcon, cpuIcon } from '../main/core/book/icons.js';
import { applySysinfo, shotURL, sysinfoValues } from '../main/core/book/sysinfo.js';
import { createBookModel, SAVE_DELAY_MS, TEXTS } from '../main/core/book/model.js';

const NOW = '2026-12-17T03:00:00.000Z';
const folder = (id, name, parent_id = '', extra = {}) => ({ id, name, parent_id, description: '', created_at: '', updated_at: '', ...extra });
const agent = (id, name = '', folder_id = '', extra = {}) => ({
  id, name, folder_id, notes: '', system_os: '', system_cpu: '', system_ram: '', system_ip: '', system_type: '', shot: '', created_at: '', updated_at: '', ...extra,
});

test('page cleaning of a loaded book', () => {
  const cases = [
    ['not an object', 'text', emptyBook()],
    ['missing lists and version', {}, emptyBook()],
    ['version as given when it is a number', { version: 4 }, { ...emptyBook(), version: 4 }],
    ['version text is not a number', { version: '4' }, emptyBook()],
    [
      'folders trimmed, times kept, no id or name or repeated dropped',
      { folders: [{ id: ' a ', name: ' A ', description: ' d ', created_at: ' t ' }, { id: 'b' }, { name: 'x' }, { id: 'a', name: 'again' }, null] },
      { ...emptyBook(), folders: [folder('a', 'A', '', { description: 'd', created_at: ' t ' })] },
    ],
    [
      'agents trimmed, without id or repeated dropped, unknown folder cleared',
      { folders: [{ id: 'f', name: 'F' }], agents: [{ id: ' 1 ', name: ' N ', folder_id: ' f ' }, { id: '2', folder_id: 'gone' }, { id: '1' }, { name: 'no id' }, 5] },
      { ...emptyBook(), folders: [folder('f', 'F')], agents: [agent('1', 'N', 'f'), agent('2')] },
    ],
    [
      'a parent that names no folder is cleared; a cycle is broken at its first folder',
      { folders: [{ id: 'a', name: 'A', parent_id: 'b' }, { id: 'b', name: 'B', parent_id: 'a' }, { id: 'c', name: 'C', parent_id: 'zz' }] },
      { ...emptyBook(), folders: [folder('a', 'A'), folder('b', 'B', 'a'), folder('c', 'C')] },
    ],
  ];
  for (const [what, raw, want] of cases) assert.deepEqual(cleanBook(raw), want, what);
});

test('the tree: top level, sorting by Russian collation, agents by display name', () => {
  const book = cleanBook({
    folders: [{ id: 'z', name: 'Ёлка' }, { id: 'y', name: 'елка 2' }, { id: 'a', name: 'арбуз' }, { id: 'b', name: 'Бета', parent_id: 'a' }, { id: 's', name: 'Сам', parent_id: 's' }],
    agents: [{ id: '3', name: 'в' }, { id: '1' }, { id: '2', name: 'Б', folder_id: 'a' }, { id: '4', name: 'а', folder_id: 'a' }],
  });
  const tree = buildTree(book);
  assert.deepEqual(tree.foldersIn('').map((f) => f.name), ['арбуз', 'Ёлка', 'елка 2', 'Сам']);
  assert.deepEqual(tree.foldersIn('a').map((f) => f.id), ['b']);
  assert.deepEqual(tree.agentsIn('a').map(agentLabel), ['а', 'Б']);
  assert.deepEqual(tree.agentsIn('').map(agentLabel), ['1', 'в']);
  assert.equal(tree.hasContent('a'), true);
  assert.equal(tree.hasContent('b'), false);
  assert.deepEqual(folderPath(book, 'b'), ['a', 'b']);
  assert.deepEqual([...folderAndBelow(book, 'a')].sort(), ['a', 'b']);
});

test('operations: add, rename, move, delete', () => {
  const book = cleanBook({
    folders: [{ id: 'top', name: 'Top' }, { id: 'mid', name: 'Mid', parent_id: 'top' }, { id: 'low', name: 'Low', parent_id: 'mid' }, { id: 'other', name: 'Other' }],
    agents: [{ id: '1', folder_id: 'low' }, { id: '2', folder_id: 'mid' }, { id: '3', folder_id: 'other' }, { id: '4' }],
  });
  assert.equal(ops.addFolder(book, { id: 'n', name: '  ', now: NOW }), null, 'a blank name makes no folder');
  assert.deepEqual(ops.addFolder(book, { id: 'n', name: ' New ', parentId: 'gone', now: NOW }), folder('n', 'New', '', { created_at: NOW, updated_at: NOW }));
  assert.equal(ops.addAgent(book, { id: ' 4 ', now: NOW }), null, 'an agent already in the book is not added again');
  assert.deepEqual(ops.addAgent(book, { id: ' 5 ', name: ' Five ', folderId: 'top', now: NOW }), agent('5', 'Five', 'top', { created_at: NOW, updated_at: NOW }));

  assert.equal(ops.renameFolder(book, 'top', ' Top ', NOW), false, 'unchanged');
  assert.equal(ops.renameFolder(book, 'top', ' ', NOW), false, 'empty');
  assert.equal(ops.renameFolder(book, 'top', 'Верх', NOW), true);
  assert.equal(ops.renameAgent(book, '4', ' ', NOW), false, 'empty and unchanged');
  assert.equal(ops.renameAgent(book, '5', '', NOW), true, 'an empty answer clears the name');
  assert.equal(ops.findAgent(book, '5').name, '');

  // Dragging onto the folder it is in changes nothing.
  const before = JSON.stringify(book);
  assert.equal(ops.moveAgent(book, '3', 'other', NOW), false);
  assert.equal(ops.moveAgent(book, '4', '', NOW), false);
  assert.equal(ops.moveAgent(book, '4', 'gone', NOW), false, 'a folder that is not there');
  assert.equal(JSON.stringify(book), before);
  assert.equal(ops.moveAgent(book, '4', 'low', 'T1'), true);
  assert.deepEqual([ops.findAgent(book, '4').folder_id, ops.findAgent(book, '4').updated_at], ['low', 'T1']);
  assert.equal(ops.moveAgent(book, '4', '', 'T2'), true);
  assert.equal(ops.findAgent(book, '4').folder_id, '');

  // Deleting a folder with nested folders moves the agents of all of them to the top level.
  const removed = ops.deleteFolder(book, 'top', 'T3');
  assert.deepEqual([...removed].sort(), ['low', 'mid', 'top']);
  assert.deepEqual(book.folders.map((f) => f.id), ['other', 'n']);
  for (const id of ['1', '2', '5']) assert.deepEqual([ops.findAgent(book, id).folder_id, ops.findAgent(book, id).updated_at], ['', 'T3'], id);
  assert.equal(ops.findAgent(book, '3').folder_id, 'other');
  assert.equal(ops.deleteFolder(book, 'top', 'T4').size, 0);
  assert.equal(ops.deleteAgent(book, '3'), true);
  assert.equal(ops.deleteAgent(book, '3'), false);
});

test('adding from a session tab', () => {
  const book = cleanBook({ agents: [{ id: '1' }, { id: '2', name: 'Имя' }] });
  assert.equal(ops.addFromSession(book, '1', '', NOW), false, 'no name: nothing to give');
  assert.equal(ops.addFromSession(book, '2', 'Другое', NOW), false, 'a name is never replaced');
  assert.equal(ops.addFromSession(book, '1', ' Касса ', NOW), true);
  assert.deepEqual([ops.findAgent(book, '1').name, ops.findAgent(book, '1').updated_at], ['Касса', NOW]);
  assert.equal(ops.addFromSession(book, ' 3 ', ' Склад ', NOW), true);
  assert.deepEqual(book.agents.at(-1), agent('3', 'Склад', '', { created_at: NOW, updated_at: NOW }));
});

test('new IDs and times', () => {
  const id = ops.newId('folder', 1_700_000_000_000, () => 0.5);
  assert.equal(id, 'folder-' + (1_700_000_000_000).toString(36) + '-iiii');
  assert.match(ops.newId('folder'), /^folder-[0-9a-z]+-[0-9a-z]{4}$/);
  assert.equal(ops.isoNow(new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6))), '2026-01-02T03:04:05.006Z');
});

test('OS and CPU pictures', () => {
  const os = [
    ['Microsoft Windows 11 Pro', 'OS_ICON_WINDOWS11'],
    ['Windows 7 Ultimate', 'OS_ICON_WINDOWS7'],
    ['Windows Server 2008 R2', 'OS_ICON_WINDOWS7'],
    ['Windows Server 2022', 'OS_ICON_WINDOWS11'],
    ['Ubuntu 22.04 LTS', 'OS_ICON_UBUNTU'],
    ['Debian GNU/Linux 12 (bookworm)', 'OS_ICON_DEBIAN'],
    ['macOS 14', 'OS_ICON_MACOS'],
    ['Darwin', 'OS_ICON_MACOS'],
    ['Fedora Linux 40', 'OS_ICON_LINUX'],
    ['FreeBSD', ''],
    ['', ''],
  ];
  for (const [text, want] of os) assert.equal(osIcon(text), want, text);
  assert.equal(cpuIcon('Intel(R) Core(TM) i7'), 'CPU_ICON_INTEL');
  assert.equal(cpuIcon('AMD Ryzen 7'), 'CPU_ICON_AMD');
  assert.equal(cpuIcon('ARM Cortex'), '');
});

test('system information', () => {
  assert.equal(shotURL({ shot: 'QUJD' }), 'data:image/jpeg;base64,QUJD');
  assert.equal(shotURL({ shot: 'QUJD', shot_mime: 'image/png' }), 'data:image/png;base64,QUJD');
  assert.equal(shotURL({ shot: ' data:image/webp;base64,QUJD ' }), 'data:image/webp;base64,QUJD');
  assert.equal(shotURL({}), '');
  assert.deepEqual(sysinfoValues({ os: 'short', system_os: 'long', cpu: 'c', type: ' t ' }),
    { system_os: 'long', system_cpu: 'c', system_ram: '', system_ip: '', system_type: 't', shot: '' });

  const book = cleanBook({ agents: [{ id: '1', system_os: 'old', system_cpu: 'cpu', system_ram: '8 GB', updated_at: 'before' }] });
  // A payload with only `os` updates system_os and leaves the other fields.
  assert.equal(applySysinfo(book, '1', { os: 'Debian 12' }, NOW), true);
  assert.deepEqual(ops.findAgent(book, '1'), agent('1', '', '', { system_os: 'Debian 12', system_cpu: 'cpu', system_ram: '8 GB', updated_at: NOW }));
  assert.equal(applySysinfo(book, '1', { os: 'Debian 12', cpu: '', ram: '8 GB' }, 'later'), false, 'nothing differs');
  assert.equal(ops.findAgent(book, '1').updated_at, NOW);
  assert.equal(applySysinfo(book, '2', { os: 'x' }, NOW), false, 'only agents in the book');
  assert.equal(book.agents.length, 1);
});

// A host and timers the test drives by hand.
function rig(loadReply) {
  const timers = {
    now: 0,
    queue: [],
    setTimeout(fn, ms) {
      const t = { fn, at: this.now + ms };
      this.queue.push(t);
      return t;
    },
    clearTimeout(t) {
      this.queue = this.queue.filter((x) => x !== t);
    },
    advance(ms) {
      this.now += ms;
      const due = this.queue.filter((t) => t.at <= this.now);
      this.queue = this.queue.filter((t) => t.at > this.now);
      for (const t of due) t.fn();
    },
  };
  const calls = [];
  const r = { calls, timers, statuses: [], changes: 0, saveReply: '{"ok":true}', loadReply };
  r.host = {
    async invoke(name, ...args) {
      calls.push([name, ...args]);
      const reply = name === 'Addressbook_load' ? r.loadReply : r.saveReply;
      if (reply instanceof Error) throw reply;
      return typeof reply === 'function' ? reply() : reply;
    },
  };
  r.model = createBookModel({
    host: r.host,
    timers,
    now: () => new Date(Date.UTC(2026, 11, 17, 3, 0, 0)),
    onChange: () => r.changes++,
    onSaveStatus: (t) => r.statuses.push(t),
  });
  r.saves = () => calls.filter((c) => c[0] === 'Addressbook_save').map((c) => JSON.parse(c[1]));
  r.settle = () => new Promise((res) => setImmediate(res));
  return r;
}

test('loading: the answers of the host', async () => {
  const cases = [
    ['a failing call', new Error('gone'), TEXTS.loadFailed],
    ['an error answer', '{"error":"decode address book: parse error"}', 'decode address book: parse error'],
    ['not JSON', '{"agents":[', TEXTS.damaged],
    ['not an object', '[1]', TEXTS.damaged],
  ];
  for (const [what, reply, error] of cases) {
    const r = rig(reply);
    await r.model.load();
    assert.deepEqual([r.model.state.loaded, r.model.state.loading, r.model.state.error], [false, false, error], what);
    assert.equal(r.model.bookRow('1'), 'Нет', what);
    // Nothing is saved until a load succeeds.
    r.model.addFromSession('1', 'x');
    r.timers.advance(1000);
    assert.equal(r.saves().length, 0, what);
  }
  const empty = rig('');
  await empty.model.load();
  assert.deepEqual([empty.model.state.loaded, empty.model.state.error], [false, ''], 'an empty answer leaves the state');
});

test('loading: folders open on the first load, queued additions and system information applied', async () => {
  const r = rig(JSON.stringify({ version: 1, folders: [{ id: 'f', name: 'F' }, { id: 'g', name: 'G', parent_id: 'f' }], agents: [{ id: '1', folder_id: 'f' }] }));
  // Before the book is there: additions and system information wait (the latest wins).
  r.model.sysinfo('1', { os: 'first' });
  r.model.sysinfo('1', { os: 'Debian', shot: 'QUJD' });
  r.model.addFromSession('2', 'Склад');
  r.model.addFromSession('1', 'Касса');
  assert.equal(r.calls.filter((c) => c[0] === 'Addressbook_load').length, 1, 'one load for all of them');
  await r.settle();
  const st = r.model.state;
  assert.equal(st.loaded, true);
  assert.deepEqual([...st.expanded].sort(), ['f', 'g']);
  assert.deepEqual(r.model.agent('1'), agent('1', 'Касса', 'f', { system_os: 'Debian', shot: 'data:image/jpeg;base64,QUJD', updated_at: '2026-12-17T03:00:00.000Z' }));
  assert.equal(r.model.agent('2').name, 'Склад');
  assert.equal(r.model.bookRow('2'), 'Да');
  assert.equal(r.model.bookRow(''), '-');
  r.timers.advance(SAVE_DELAY_MS);
  await r.settle();
  assert.equal(r.saves().length, 1);
  assert.deepEqual(r.saves()[0].agents.map((a) => a.id), ['1', '2']);
  assert.deepEqual(r.statuses, [TEXTS.saved]);
  // A second load (on demand) keeps what the operator closed.
  r.model.toggle('g');
  await r.model.load();
  assert.deepEqual([...st.expanded], ['f']);
});

test('saving: one save for edits within 350 ms, its result in the status line', async () => {
  const r = rig('{"folders":[{"id":"f","name":"F"}],"agents":[{"id":"1"}]}');
  await r.model.load();
  r.model.setAgentName('1', ' Касса ');
  r.timers.advance(200);
  r.model.setAgentNotes('1', ' заметка ');
  r.timers.advance(200);
  assert.equal(r.saves().length, 0, 'the wait restarts on each change');
  r.timers.advance(150);
  await r.settle();
  assert.equal(r.saves().length, 1);
  assert.deepEqual([r.saves()[0].agents[0].name, r.saves()[0].agents[0].notes], ['Касса', ' заметка ']);

  // A drag onto the folder the agent is in saves nothing.
  assert.equal(r.model.moveAgent('1', ''), false);
  r.timers.advance(1000);
  assert.equal(r.saves().length, 1);

  r.saveReply = '{"error":"save address book: disk full"}';
  r.model.setFolderName('f', '  ');
  r.timers.advance(1000);
  assert.equal(r.saves().length, 1, 'a blank folder name is not taken');
  r.model.setFolderDescription('f', ' описание ');
  r.timers.advance(SAVE_DELAY_MS);
  await r.settle();
  r.saveReply = new Error('bridge gone');
  r.model.moveAgent('1', 'f');
  r.timers.advance(SAVE_DELAY_MS);
  await r.settle();
  assert.deepEqual(r.statuses, [TEXTS.saved, TEXTS.saveFailed, TEXTS.saveFailed]);
  assert.equal(r.model.folder('f').description, 'описание');
  assert.equal(r.model.agent('1').folder_id, 'f', 'the book stays changed after a failed save');
});

test('the operations of the tree keep the selection and the open folders right', async () => {
  const r = rig('{"folders":[{"id":"a","name":"A"},{"id":"b","name":"B","parent_id":"a"}],"agents":[{"id":"1","folder_id":"b"}]}');
  await r.model.load();
  const st = r.model.state;
  r.model.toggle('a');
  r.model.selectFolder('b');
  const f = r.model.createFolder(' Новая ');
  assert.equal(f.parent_id, 'b');
  assert.deepEqual([st.selectedFolderId, st.selectedAgentId], [f.id, '']);
  assert.ok(st.expanded.has('a') && st.expanded.has('b') && st.expanded.has(f.id), 'the new folder and its parents open');
  const a = r.model.createAgent(' 77 ', ' Имя ');
  assert.deepEqual([a.folder_id, a.name, st.selectedAgentId, st.selectedFolderId], [f.id, 'Имя', '77', '']);
  r.model.selectFolder('b');
  r.model.deleteFolder('a');
  assert.deepEqual([st.selectedFolderId, [...st.expanded]], ['', []]);
  assert.deepEqual(st.book.agents.map((x) => x.folder_id), ['', '']);
  r.model.renameAgent('1', 'Один');
  assert.equal(st.selectedAgentId, '1');
  r.model.deleteAgent('1');
  assert.equal(st.selectedAgentId, '');
});
