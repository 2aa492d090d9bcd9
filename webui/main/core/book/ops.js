// Changes to the book. Each one changes the book in place and answers whether anything
// changed (or what it made); `now` is the page's time text (ISO 8601, UTC, milliseconds).
import { folderAndBelow } from './tree.js';

// A new ID: prefix + "-" + time in ms in base 36 + "-" + four random base-36 characters.
export function newId(prefix, nowMs = Date.now(), random = Math.random) {
  let tail = '';
  for (let i = 0; i < 4; i++) tail += Math.floor(random() * 36).toString(36).slice(-1);
  return prefix + '-' + Math.floor(nowMs).toString(36) + '-' + tail;
}

export const isoNow = (date = new Date()) => date.toISOString();

export const findAgent = (book, id) => book.agents.find((a) => a.id === id) || null;
export const findFolder = (book, id) => book.folders.find((f) => f.id === id) || null;

const folderOrTop = (book, id) => (id && findFolder(book, id) ? id : '');

export function addFolder(book, { id, name, parentId = '', now }) {
  const folder = { id, name: String(name).trim(), parent_id: folderOrTop(book, parentId), description: '', created_at: now, updated_at: now };
  if (!folder.name) return null;
  book.folders.push(folder);
  return folder;
}

export function addAgent(book, { id, name = '', folderId = '', now }) {
  const agentId = String(id ?? '').trim();
  if (!agentId || findAgent(book, agentId)) return null;
  const agent = {
    id: agentId, name: String(name ?? '').trim(), folder_id: folderOrTop(book, folderId), notes: '',
    system_os: '', system_cpu: '', system_ram: '', system_ip: '', system_type: '', shot: '', created_at: now, updated_at: now,
  };
  book.agents.push(agent);
  return agent;
}

// An empty or unchanged answer changes nothing.
export function renameFolder(book, id, name, now) {
  const f = findFolder(book, id);
  const n = String(name ?? '').trim();
  if (!f || !n || n === f.name) return false;
  f.name = n;
  f.updated_at = now;
  return true;
}

// The trimmed answer, possibly empty, becomes the name.
export function renameAgent(book, id, name, now) {
  const a = findAgent(book, id);
  if (!a) return false;
  const n = String(name ?? '').trim();
  if (n === a.name) return false;
  a.name = n;
  a.updated_at = now;
  return true;
}

export function deleteAgent(book, id) {
  const i = book.agents.findIndex((a) => a.id === id);
  if (i < 0) return false;
  book.agents.splice(i, 1);
  return true;
}

// Removes a folder and every folder below it; their agents move to the top level. Answers the
// removed folder IDs (empty when there was no such folder).
export function deleteFolder(book, id, now) {
  if (!findFolder(book, id)) return new Set();
  const removed = folderAndBelow(book, id);
  book.folders = book.folders.filter((f) => !removed.has(f.id));
  for (const a of book.agents) {
    if (removed.has(a.folder_id)) {
      a.folder_id = '';
      a.updated_at = now;
    }
  }
  return removed;
}

// Moves an agent into a folder ('' for the top level); nothing when it is already there.
export function moveAgent(book, agentId, folderId, now) {
  const a = findAgent(book, agentId);
  const target = folderOrTop(book, folderId);
  if (!a || (folderId && !target) || a.folder_id === target) return false;
  a.folder_id = target;
  a.updated_at = now;
  return true;
}

// An agent added from a session tab: one already in the book only gets the name when it had
// none; otherwise it is added at the top level. Answers whether the book changed.
export function addFromSession(book, id, name, now) {
  const agentId = String(id ?? '').trim();
  if (!agentId) return false;
  const n = String(name ?? '').trim();
  const a = findAgent(book, agentId);
  if (a) {
    if (a.name || !n) return false;
    a.name = n;
    a.updated_at = now;
    return true;
  }
  return !!addAgent(book, { id: agentId, name: n, now });
}

// A text field of an agent or folder typed in the detail pane.
export function setField(item, key, value, now) {
  if (!item || item[key] === value) return false;
  item[key] = value;
  item.updated_at = now;
  return true;
}
