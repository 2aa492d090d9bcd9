// The recents grid of the home tab: one row of 220 px cards (or all of them), availability,
// the agent's picture, renaming in place, double-click to connect.
import { cssURL, fromHTML, setShown, setText } from './dom.js';
import { gridColumns, gridView, renameRecent } from '../core/recents.js';

export function createRecentsPanel({ getUI, setRecents, connectTo }) {
  let panel = null;
  let grid = null;
  let toggle = null;
  let showAll = false;
  let selected = '';
  let editing = false;
  let drawn = '';

  function card(e) {
    const el = fromHTML(`
      <div class="recent-card" role="button" tabindex="0">
        <div class="recent-thumb"></div>
        <span class="recent-dot"></span>
        <div class="recent-info">
          <div class="recent-name"></div>
          <div class="recent-state"></div>
        </div>
      </div>`);
    el.dataset.id = e.id;
    el.classList.toggle('selected', e.id === selected);
    el.classList.toggle('unavailable', !e.available);
    const thumb = el.querySelector('.recent-thumb');
    if (e.thumb) thumb.style.backgroundImage = cssURL(e.thumb);
    else thumb.classList.add('no-thumb');
    const name = el.querySelector('.recent-name');
    name.textContent = e.name || e.id || '-';
    name.title = e.id;
    el.querySelector('.recent-state').textContent = e.available ? 'Доступен' : 'Недоступен';
    el.addEventListener('click', () => {
      if (editing) return;
      selected = e.id;
      for (const c of grid.querySelectorAll('.recent-card')) c.classList.toggle('selected', c.dataset.id === selected);
    });
    el.addEventListener('dblclick', (ev) => {
      if (editing) return;
      if (ev.target.closest('.recent-name')) {
        rename(e, name);
        return;
      }
      connectTo(e.id, { addRecent: false });
    });
    return el;
  }

  // An inline editor over the name: Enter or leaving commits, Escape restores.
  function rename(entry, nameEl) {
    editing = true;
    const input = document.createElement('input');
    input.className = 'input recent-rename';
    input.value = entry.name || entry.id;
    nameEl.replaceWith(input);
    input.focus();
    input.select();
    let done = false;
    const end = (commit) => {
      if (done) return;
      done = true;
      editing = false;
      const list = commit ? renameRecent(getUI().recents, entry.id, input.value) : null;
      if (list) setRecents(list, { renamed: entry.id });
      else draw(true);
    };
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') end(true);
      else if (e.key === 'Escape') end(false);
    });
    input.addEventListener('blur', () => end(true));
  }

  // Redraws when what it shows changed; held back while a name is being edited.
  function draw(force = false) {
    if (!grid || (editing && !force)) return;
    const list = getUI().recents;
    setShown(panel, list.length > 0);
    if (!list.length) {
      drawn = '';
      return;
    }
    const columns = gridColumns(grid.clientWidth || panel.clientWidth);
    const shown = gridView(list, columns, showAll);
    setShown(toggle, shown.button);
    setText(toggle, showAll ? 'Скрыть' : 'Показать все');
    const key = JSON.stringify([columns, shown.entries, selected]);
    if (key === drawn && !force) return;
    drawn = key;
    grid.style.gridTemplateColumns = `repeat(${columns}, 220px)`;
    grid.replaceChildren(...shown.entries.map(card));
  }

  return {
    mount(parts) {
      ({ panel, grid, toggle } = parts);
      toggle.addEventListener('click', () => {
        showAll = !showAll;
        draw();
      });
      if (window.ResizeObserver) new ResizeObserver(() => draw()).observe(panel);
    },
    draw,
  };
}
