// The page's working copy of the address book (`addressBookState`): loading it from the host,
// the selection and the open folders, every change with its save 350 ms later (one save for
// a burst of edits), and what arrives before the first load (system information, additions
// from session tabs), kept and applied once the book is there. No DOM: the view listens.
import { cleanBook, emptyBook } from './clean.js';
import { folderPath } from './tree.js';
import * as ops from './ops.js';
import { applySysinfo } from './sysinfo.js';

export const SAVE_DELAY_MS = 350;
export const TEXTS = {
  loadFailed: 'Не удалось загрузить адресную книгу',
  damaged: 'Адресная книга повреждена',
  saveFailed: 'Ошибка сохранения',
  saved: 'Сохранено',
};

// The host's answer as an object, or null when it is not a JSON object.
function answerObject(reply) {
  let v = reply;
  if (typeof reply === 'string') {
    try {
      v = JSON.parse(reply);
    } catch {
      return null;
    }
  }
  return v && typeof v === 'object' && !Array.isArray(v) ? v : null;
}

const errorOf = (obj) => (obj && obj.error !== undefined && obj.error !== null && obj.error !== '' ? String(obj.error) : '');

// `host`: { invoke(name, ...args) } (rejects when the call fails). `onChange()` redraws;
// `onSaveStatus(text)` shows the result of a save.
export function createBookModel({ host, now = () => new Date(), random = Math.random, timers = globalThis, onChange = () => {}, onSaveStatus = () => {} }) {
  const st = {
    loaded: false,
    loading: false,
    error: '',
    book: emptyBook(),
    expanded: new Set(),
    selectedAgentId: '',
    selectedFolderId: '',
    saveTimer: null,
    pendingSysinfo: new Map(),
    pendingAdds: [],
  };
  const stamp = () => ops.isoNow(now());

  function flushSave() {
    st.saveTimer = null;
    if (!st.loaded) return Promise.resolve();
    const b = st.book;
    const text = JSON.stringify({ version: b.version, updated_at: b.updated_at, folders: b.folders, agents: b.agents });
    return Promise.resolve()
      .then(() => host.invoke('Addressbook_save', text))
      .then((reply) => onSaveStatus(errorOf(answerObject(reply)) ? TEXTS.saveFailed : TEXTS.saved))
      .catch(() => onSaveStatus(TEXTS.saveFailed));
  }

  function scheduleSave() {
    if (st.saveTimer) timers.clearTimeout(st.saveTimer);
    st.saveTimer = timers.setTimeout(flushSave, SAVE_DELAY_MS);
  }

  // After a change: save later and redraw.
  function commit(changed) {
    if (!changed) return false;
    scheduleSave();
    onChange();
    return true;
  }

  function applyPending() {
    const t = stamp();
    let changed = false;
    for (const [id, payload] of st.pendingSysinfo) changed = applySysinfo(st.book, id, payload, t) || changed;
    st.pendingSysinfo.clear();
    for (const { id, name } of st.pendingAdds) changed = ops.addFromSession(st.book, id, name, t) || changed;
    st.pendingAdds = [];
    if (changed) scheduleSave();
  }

  async function load() {
    if (st.loading) return;
    st.loading = true;
    onChange();
    let reply;
    try {
      reply = await host.invoke('Addressbook_load');
    } catch {
      st.loading = false;
      st.error = TEXTS.loadFailed;
      onChange();
      return;
    }
    st.loading = false;
    if (reply === undefined || reply === null || reply === '') {
      onChange();
      return;
    }
    const obj = answerObject(reply);
    if (!obj || errorOf(obj)) {
      st.error = obj ? errorOf(obj) : TEXTS.damaged;
      onChange();
      return;
    }
    const first = !st.loaded;
    st.book = cleanBook(obj);
    st.error = '';
    if (first) for (const f of st.book.folders) st.expanded.add(f.id);
    st.loaded = true;
    if (st.selectedAgentId && !ops.findAgent(st.book, st.selectedAgentId)) st.selectedAgentId = '';
    if (st.selectedFolderId && !ops.findFolder(st.book, st.selectedFolderId)) st.selectedFolderId = '';
    applyPending();
    onChange();
  }

  const ensureLoaded = () => (st.loaded || st.loading ? undefined : load());
  const openPath = (folderId) => {
    for (const id of folderPath(st.book, folderId)) st.expanded.add(id);
  };

  const model = {
    state: st,
    load,
    ensureLoaded,
    flushSave,
    has: (id) => st.loaded && !!ops.findAgent(st.book, String(id ?? '').trim()),
    agent: (id) => ops.findAgent(st.book, id),
    folder: (id) => ops.findFolder(st.book, id),
    // The "В адресной книге" row of a session tab.
    bookRow: (peer) => {
      const id = String(peer ?? '').trim();
      if (!id) return '-';
      return model.has(id) ? 'Да' : 'Нет';
    },

    selectAgent(id) {
      st.selectedAgentId = id;
      st.selectedFolderId = '';
      onChange();
    },
    selectFolder(id) {
      st.selectedFolderId = id;
      st.selectedAgentId = '';
      onChange();
    },
    toggle(folderId) {
      if (st.expanded.has(folderId)) st.expanded.delete(folderId);
      else st.expanded.add(folderId);
      onChange();
    },

    // A folder inside the selected folder (or at the top level), opened and selected.
    createFolder(name) {
      if (!st.loaded) return null;
      const f = ops.addFolder(st.book, { id: ops.newId('folder', now().getTime(), random), name, parentId: st.selectedFolderId, now: stamp() });
      if (!f) return null;
      openPath(f.id);
      st.selectedFolderId = f.id;
      st.selectedAgentId = '';
      commit(true);
      return f;
    },
    // An agent in the selected folder (or at the top level), its folder opened, selected.
    createAgent(id, name) {
      if (!st.loaded) return null;
      const a = ops.addAgent(st.book, { id, name, folderId: st.selectedFolderId, now: stamp() });
      if (!a) return null;
      if (a.folder_id) openPath(a.folder_id);
      st.selectedAgentId = a.id;
      st.selectedFolderId = '';
      commit(true);
      return a;
    },
    renameFolder: (id, name) => commit(ops.renameFolder(st.book, id, name, stamp())),
    renameAgent(id, name) {
      const changed = ops.renameAgent(st.book, id, name, stamp());
      st.selectedAgentId = id;
      st.selectedFolderId = '';
      if (!commit(changed)) onChange();
    },
    deleteAgent(id) {
      if (!ops.deleteAgent(st.book, id)) return;
      st.selectedAgentId = '';
      st.selectedFolderId = '';
      commit(true);
    },
    deleteFolder(id) {
      const removed = ops.deleteFolder(st.book, id, stamp());
      if (!removed.size) return;
      for (const f of removed) st.expanded.delete(f);
      if (removed.has(st.selectedFolderId)) st.selectedFolderId = '';
      commit(true);
    },
    moveAgent(agentId, folderId) {
      if (!ops.moveAgent(st.book, agentId, folderId, stamp())) return false;
      if (folderId) st.expanded.add(folderId);
      return commit(true);
    },

    // Fields of the detail pane, typed: saved later; the view redraws itself when a field is left.
    setFolderName(id, typed) {
      const name = String(typed).trim();
      if (name) model.edit(model.folder(id), 'name', name);
    },
    setFolderDescription: (id, typed) => model.edit(model.folder(id), 'description', String(typed).trim()),
    setAgentName: (id, typed) => model.edit(model.agent(id), 'name', String(typed).trim()),
    setAgentNotes: (id, typed) => model.edit(model.agent(id), 'notes', String(typed)),
    edit(item, key, value) {
      if (ops.setField(item, key, value, stamp())) scheduleSave();
    },

    // From a session tab: queued (and a load started) until the book is loaded.
    addFromSession(id, name) {
      if (!st.loaded || st.loading) {
        st.pendingAdds.push({ id, name });
        ensureLoaded();
        return;
      }
      commit(ops.addFromSession(st.book, id, name, stamp()));
    },
    // The agent's system information: kept per agent (the latest wins) until the book is loaded.
    sysinfo(agentId, payload) {
      const id = String(agentId ?? '').trim();
      if (!id) return;
      if (!st.loaded) {
        st.pendingSysinfo.set(id, payload);
        ensureLoaded();
        return;
      }
      commit(applySysinfo(st.book, id, payload, stamp()));
    },
  };
  return model;
}
