// The book as the page keeps it: every item with all its keys as texts (empty when absent).
// Cleaning of what the host's load answers: texts trimmed (folder times kept as they are),
// folders without id or name and repeated IDs dropped (the first wins), a parent or folder
// that names no folder cleared, and cycles of parents broken at their first folder, so every
// folder shows in the tree. No length is enforced here: the host cuts texts when it saves.
export const FOLDER_KEYS = ['id', 'name', 'parent_id', 'description', 'created_at', 'updated_at'];
export const AGENT_KEYS = ['id', 'name', 'folder_id', 'notes', 'system_os', 'system_cpu', 'system_ram', 'system_ip',
  'system_type', 'shot', 'created_at', 'updated_at'];

const text = (v) => (typeof v === 'string' ? v : '');
const list = (v) => (Array.isArray(v) ? v : []);

export function emptyBook() {
  return { version: 1, updated_at: '', folders: [], agents: [] };
}

// Clears the parent of the first folder (in the book's order) of every cycle of parents.
export function breakCycles(folders) {
  const index = new Map(folders.map((f, i) => [f.id, i]));
  const parentOf = (i) => (folders[i].parent_id && index.has(folders[i].parent_id) ? index.get(folders[i].parent_id) : -1);
  const mark = new Array(folders.length).fill(0); // 0 unseen, 1 on the path, 2 done
  for (let start = 0; start < folders.length; start++) {
    const path = [];
    let at = start;
    while (at >= 0 && mark[at] === 0) {
      mark[at] = 1;
      path.push(at);
      at = parentOf(at);
    }
    if (at >= 0 && mark[at] === 1) {
      const cycle = path.slice(path.indexOf(at));
      const first = Math.min(...cycle);
      folders[first].parent_id = '';
    }
    for (const p of path) mark[p] = 2;
  }
  return folders;
}

export function cleanBook(raw) {
  const src = raw && typeof raw === 'object' ? raw : {};
  const book = {
    version: typeof src.version === 'number' && Number.isFinite(src.version) ? src.version : 1,
    updated_at: text(src.updated_at),
    folders: [],
    agents: [],
  };
  const folderIds = new Set();
  for (const f of list(src.folders)) {
    if (!f || typeof f !== 'object') continue;
    const folder = {
      id: text(f.id).trim(),
      name: text(f.name).trim(),
      parent_id: text(f.parent_id).trim(),
      description: text(f.description).trim(),
      created_at: text(f.created_at),
      updated_at: text(f.updated_at),
    };
    if (!folder.id || !folder.name || folderIds.has(folder.id)) continue;
    folderIds.add(folder.id);
    book.folders.push(folder);
  }
  for (const f of book.folders) if (!folderIds.has(f.parent_id)) f.parent_id = '';
  breakCycles(book.folders);
  const agentIds = new Set();
  for (const a of list(src.agents)) {
    if (!a || typeof a !== 'object') continue;
    const agent = Object.fromEntries(AGENT_KEYS.map((k) => [k, text(a[k]).trim()]));
    if (!agent.id || agentIds.has(agent.id)) continue;
    agentIds.add(agent.id);
    if (!folderIds.has(agent.folder_id)) agent.folder_id = '';
    book.agents.push(agent);
  }
  return book;
}
