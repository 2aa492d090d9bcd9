// One pane of the file manager: its tool row (up, drives, refresh, path field) and its list.
import { fromHTML, setText } from '../dom.js';
import { DRIVES, typeLabel, formatSize, formatTime, isDriveEntry } from '../../core/files/paths.js';

// The icon's kind (drawn by files.css) by type label.
const KINDS = { 'Папка': 'folder', 'Диск': 'drive', 'Изображение': 'image', 'Видео': 'video', 'Аудио': 'audio', 'Архив': 'archive', 'PDF': 'pdf', 'Документ': 'doc', 'Текст': 'text', 'Код': 'code', 'Исполняемый': 'exe' };

// `side`: "local" or "remote"; `on`: { list(path), up(), drives(), refresh(), select(entry),
// open(entry), menu(entry, x, y) }.
export function createPane(side, on) {
  const view = fromHTML(`
    <div class="files-pane">
      <div class="files-tools">
        <button type="button" class="btn btn-small files-up">Вверх</button>
        <button type="button" class="btn btn-small files-drives">Диски</button>
        <button type="button" class="btn btn-small files-refresh">Обновить</button>
        <input class="input files-path" type="text" placeholder="Путь" autocomplete="off" spellcheck="false">
      </div>
      <div class="files-head"><span>Имя</span><span>Тип</span><span>Размер</span><span>Изменено</span></div>
      <div class="files-list" tabindex="0"></div>
    </div>`);
  view.dataset.side = side;
  const pathField = view.querySelector('.files-path');
  const list = view.querySelector('.files-list');
  view.querySelector('.files-up').addEventListener('click', () => on.up());
  view.querySelector('.files-drives').addEventListener('click', () => on.drives());
  view.querySelector('.files-refresh').addEventListener('click', () => on.refresh());
  pathField.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      on.list(pathField.value.trim());
    }
  });

  function row(entry, { up = false, selected = false } = {}) {
    const type = up ? 'Папка' : typeLabel(entry);
    const el = fromHTML(`
      <div class="files-row">
        <span class="files-name"><span class="files-icon"></span><span class="files-badge" hidden>DIR</span><span class="files-label"></span></span>
        <span class="files-type"></span><span class="files-size"></span><span class="files-time"></span>
      </div>`);
    el.querySelector('.files-icon').dataset.kind = KINDS[type] || 'file';
    el.querySelector('.files-badge').hidden = !(up || entry.is_dir);
    el.querySelector('.files-label').textContent = up ? '..' : entry.name || entry.path || '-';
    el.querySelector('.files-type').textContent = type;
    el.querySelector('.files-size').textContent = !up && !entry.is_dir ? formatSize(entry.size) : '';
    el.querySelector('.files-time').textContent = up ? '' : formatTime(entry.mod_time);
    el.classList.toggle('selected', selected);
    if (up) {
      el.classList.add('files-parent');
      el.addEventListener('dblclick', () => on.up());
      return el;
    }
    el.addEventListener('click', () => on.select(entry));
    el.addEventListener('dblclick', () => {
      if (entry.is_dir) on.open(entry);
    });
    el.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      on.select(entry);
      on.menu(entry, e.clientX, e.clientY);
    });
    return el;
  }

  return {
    view,
    // `st`: { path, entries, selected, loading, error }.
    draw(st) {
      if (document.activeElement !== pathField) pathField.value = st.path === DRIVES ? DRIVES : st.path;
      list.textContent = '';
      if (st.loading) {
        list.appendChild(fromHTML('<div class="files-note">Загрузка...</div>'));
        return;
      }
      if (st.error) {
        const n = fromHTML('<div class="files-note files-error"></div>');
        setText(n, st.error);
        list.appendChild(n);
        return;
      }
      if (st.path !== DRIVES) list.appendChild(row(null, { up: true }));
      if (!st.entries.length) {
        list.appendChild(fromHTML('<div class="files-note">Папка пуста.</div>'));
        return;
      }
      for (const e of st.entries) list.appendChild(row(e, { selected: st.selected === e }));
    },
    isDrive: (entry, path) => isDriveEntry(entry, path),
  };
}
