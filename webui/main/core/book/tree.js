// The book as a tree: folders by parent (a folder whose parent is missing or itself is at the
// top level), siblings and the agents of a folder sorted by name with Russian collation that
// ignores case and accents, and the agents without a folder.
const collator = new Intl.Collator('ru', { sensitivity: 'base' });

// What an agent is called in the book: its name, else its ID.
export const agentLabel = (a) => a.name || a.id;

export function buildTree(book) {
  const byId = new Map(book.folders.map((f) => [f.id, f]));
  const folders = new Map(); // parent ID ('' = top) -> folders
  const agents = new Map(); // folder ID ('' = none) -> agents
  const push = (map, key, item) => {
    if (!map.has(key)) map.set(key, []);
    map.get(key).push(item);
  };
  for (const f of book.folders) {
    const parent = f.parent_id && f.parent_id !== f.id && byId.has(f.parent_id) ? f.parent_id : '';
    push(folders, parent, f);
  }
  for (const a of book.agents) push(agents, byId.has(a.folder_id) ? a.folder_id : '', a);
  for (const l of folders.values()) l.sort((x, y) => collator.compare(x.name, y.name));
  for (const l of agents.values()) l.sort((x, y) => collator.compare(agentLabel(x), agentLabel(y)));
  return {
    folder: (id) => byId.get(id) || null,
    // Sub-folders of a folder ('' for the top level).
    foldersIn: (id) => folders.get(id) || [],
    // Agents of a folder ('' for those without one).
    agentsIn: (id) => agents.get(id) || [],
    hasContent: (id) => (folders.get(id) || []).length > 0 || (agents.get(id) || []).length > 0,
  };
}

// A folder and every folder below it.
export function folderAndBelow(book, id) {
  const out = new Set([id]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const f of book.folders) {
      if (!out.has(f.id) && out.has(f.parent_id)) {
        out.add(f.id);
        grew = true;
      }
    }
  }
  return out;
}

// The folders from the top level down to `id` (to open them all).
export function folderPath(book, id) {
  const byId = new Map(book.folders.map((f) => [f.id, f]));
  const out = [];
  const seen = new Set();
  for (let f = byId.get(id); f && !seen.has(f.id); f = byId.get(f.parent_id)) {
    seen.add(f.id);
    out.unshift(f.id);
  }
  return out;
}
