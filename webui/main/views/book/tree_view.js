// The left pane's tree: folders with their open/closed marker, indented 14 px per level, the
// agents of open folders, then "Без папки" and the agents without a folder. Rows are rebuilt
// only when what they show changed; the selection only moves a mark.
import { fromHTML } from '../dom.js';
import { buildTree, agentLabel } from '../../core/book/tree.js';

const INDENT = 14;
const BASE = 8;

// `on`: selectFolder, toggle, folderMenu(id, x, y), selectAgent, connect(id), agentMenu(id, x, y),
// move(agentId, folderId).
export function createTreeView(body, { model, dotOf, on }) {
  let drawn = '';
  let dragged = '';

  function dropTarget(el, folderId) {
    el.addEventListener('dragover', (e) => {
      if (!dragged) return;
      e.preventDefault();
      e.stopPropagation();
      el.classList.add('drop-hover');
    });
    el.addEventListener('dragleave', () => el.classList.remove('drop-hover'));
    el.addEventListener('drop', (e) => {
      el.classList.remove('drop-hover');
      if (!dragged) return;
      e.preventDefault();
      e.stopPropagation();
      const id = dragged;
      dragged = '';
      on.move(id, folderId);
    });
  }

  function folderRow(f, level, tree, open) {
    const row = fromHTML('<div class="book-row book-folder"><span class="book-marker"></span><span class="book-name"></span></div>');
    row.dataset.folder = f.id;
    row.style.paddingLeft = BASE + INDENT * level + 'px';
    const marker = row.querySelector('.book-marker');
    marker.textContent = tree.hasContent(f.id) ? (open ? 'v' : '>') : '';
    row.querySelector('.book-name').textContent = f.name;
    row.addEventListener('click', (e) => {
      if (e.target === marker && marker.textContent) on.toggle(f.id);
      else on.selectFolder(f.id);
    });
    row.addEventListener('dblclick', (e) => {
      if (e.target !== marker) on.toggle(f.id);
    });
    row.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      on.selectFolder(f.id);
      on.folderMenu(f.id, e.clientX, e.clientY);
    });
    dropTarget(row, f.id);
    return row;
  }

  function agentRow(a, level) {
    const row = fromHTML('<div class="book-row book-agent" draggable="true"><span class="book-dot"></span><span class="book-name"></span><span class="book-id"></span></div>');
    row.dataset.agent = a.id;
    row.style.paddingLeft = BASE + INDENT * level + 'px';
    row.querySelector('.book-dot').dataset.status = dotOf(a.id);
    row.querySelector('.book-name').textContent = agentLabel(a);
    const idEl = row.querySelector('.book-id');
    idEl.textContent = a.name ? a.id : '';
    idEl.hidden = !a.name;
    row.addEventListener('click', () => on.selectAgent(a.id));
    row.addEventListener('dblclick', () => {
      on.selectAgent(a.id);
      on.connect(a.id);
    });
    row.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      on.selectAgent(a.id);
      on.agentMenu(a.id, e.clientX, e.clientY);
    });
    row.addEventListener('dragstart', (e) => {
      dragged = a.id;
      e.dataTransfer.effectAllowed = 'move';
      e.dataTransfer.setData('text/plain', a.id);
    });
    row.addEventListener('dragend', () => {
      dragged = '';
    });
    return row;
  }

  function message(text) {
    const m = fromHTML('<div class="book-message"></div>');
    m.textContent = text;
    return m;
  }

  function build() {
    const st = model.state;
    if (!st.loaded) return [message(st.error || (st.loading ? 'Загрузка...' : ''))];
    const tree = buildTree(st.book);
    const rows = [];
    const walk = (parentId, level) => {
      for (const f of tree.foldersIn(parentId)) {
        const open = st.expanded.has(f.id);
        rows.push(folderRow(f, level, tree, open));
        if (!open) continue;
        walk(f.id, level + 1);
        for (const a of tree.agentsIn(f.id)) rows.push(agentRow(a, level + 1));
      }
    };
    walk('', 0);
    const loose = fromHTML('<div class="book-loose"><div class="book-heading">Без папки</div></div>');
    for (const a of tree.agentsIn('')) loose.appendChild(agentRow(a, 0));
    dropTarget(loose, '');
    rows.push(loose);
    return rows;
  }

  // What the rows show, without the selection (and without the pictures).
  function key() {
    const st = model.state;
    return JSON.stringify([
      st.loaded, st.loading, st.error, [...st.expanded].sort(),
      st.book.folders.map((f) => [f.id, f.name, f.parent_id]),
      st.book.agents.map((a) => [a.id, a.name, a.folder_id, dotOf(a.id)]),
    ]);
  }

  function markSelection() {
    const st = model.state;
    for (const r of body.querySelectorAll('.book-row')) {
      const on = (r.dataset.agent && r.dataset.agent === st.selectedAgentId) || (r.dataset.folder && r.dataset.folder === st.selectedFolderId);
      r.classList.toggle('selected', !!on);
    }
  }

  return {
    render(force = false) {
      const k = key();
      if (k !== drawn || force) {
        drawn = k;
        body.replaceChildren(...build());
      }
      markSelection();
    },
  };
}
