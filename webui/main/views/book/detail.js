// The right pane: what is selected in the tree. A folder: its name, description and dates. An
// agent: the ID (a click copies it), "Подключиться", the name, the screenshot, the system
// information with the OS and CPU pictures, the notes and the dates. The same item is updated
// in place on a redraw, and a field being typed in keeps its text. The save status line fades
// 1400 ms after it was set, unless its text changed meanwhile.
import { cssURL, fromHTML, setPicture, setShown, setText } from '../dom.js';
import { picture } from '../../core/pictures.js';
import { osIcon, cpuIcon } from '../../core/book/icons.js';

const STATUS_FADE_MS = 1400;
const SYSTEM_ROWS = [
  ['system_os', 'ОС:'],
  ['system_cpu', 'CPU:'],
  ['system_ram', 'RAM:'],
  ['system_ip', 'IP:'],
  ['system_type', 'Тип:'],
];

// A stored time in the page's locale; '-' when there is none.
export function shownDate(text) {
  if (!text) return '-';
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? text : d.toLocaleString();
}

// `on`: connect(id), copy(id) -> Promise<boolean>, left() (a name field was left: redraw).
export function createDetailView(pane, { model, on }) {
  pane.replaceChildren(fromHTML(`
    <div class="book-detail-inner">
      <div class="book-detail-head">
        <div class="book-title panel-title"></div>
        <button type="button" class="btn btn-primary btn-small book-connect">Подключиться</button>
      </div>
      <div class="book-detail-body"></div>
      <div class="book-status" aria-live="polite"></div>
    </div>`));
  const title = pane.querySelector('.book-title');
  const connect = pane.querySelector('.book-connect');
  const body = pane.querySelector('.book-detail-body');
  const status = pane.querySelector('.book-status');
  let current = ''; // what the body shows: '', 'message', 'folder:<id>', 'agent:<id>'
  let fields = null;
  let fadeTimer = null;

  function showStatus(text) {
    setText(status, text);
    status.classList.add('shown');
    if (fadeTimer) clearTimeout(fadeTimer);
    fadeTimer = setTimeout(() => {
      fadeTimer = null;
      if (status.textContent === text) status.classList.remove('shown');
    }, STATUS_FADE_MS);
  }

  title.addEventListener('click', async () => {
    const id = model.state.selectedAgentId;
    if (!id || current !== 'agent:' + id) return;
    showStatus((await on.copy(id)) ? 'Скопировано' : 'Не удалось скопировать');
  });
  connect.addEventListener('click', () => {
    const id = model.state.selectedAgentId;
    if (id && model.state.loaded) on.connect(id);
  });

  // Sets a field's value unless it is being typed in.
  const fill = (el, value) => {
    if (document.activeElement !== el && el.value !== value) el.value = value;
  };

  function buildFolder(id) {
    const el = fromHTML(`
      <div class="book-form">
        <label class="field"><span class="field-label">Имя папки</span>
          <input class="input book-folder-name" type="text" placeholder="Имя папки" autocomplete="off"></label>
        <label class="field"><span class="field-label">Описание папки</span>
          <textarea class="input book-folder-description" rows="5" placeholder="Описание папки"></textarea></label>
        <div class="book-dates note"></div>
      </div>`);
    const name = el.querySelector('.book-folder-name');
    const description = el.querySelector('.book-folder-description');
    name.addEventListener('input', () => model.setFolderName(id, name.value));
    name.addEventListener('blur', () => on.left());
    description.addEventListener('input', () => model.setFolderDescription(id, description.value));
    return { el, update(f) {
      fill(name, f.name);
      if (document.activeElement !== description) fill(description, f.description);
      setText(el.querySelector('.book-dates'), 'Создана: ' + shownDate(f.created_at) + ' · ' + 'Обновлена: ' + shownDate(f.updated_at));
    } };
  }

  function buildAgent(id) {
    const el = fromHTML(`
      <div class="book-form">
        <label class="field"><span class="field-label">Имя</span>
          <input class="input book-agent-name" type="text" placeholder="Имя агента" autocomplete="off"></label>
        <div class="book-overview">
          <div class="book-shot"><span class="book-shot-text">Скриншот</span></div>
          <div class="block book-system">
            <div class="block-title">Информация о системе</div>
            <div class="book-system-rows"></div>
          </div>
        </div>
        <label class="field"><span class="field-label">Заметки</span>
          <textarea class="input book-notes" rows="5" placeholder="Заметки по агенту"></textarea></label>
        <div class="book-dates note"></div>
      </div>`);
    const rows = el.querySelector('.book-system-rows');
    for (const [key, label] of SYSTEM_ROWS) {
      const r = fromHTML('<div class="kv book-sys"><span class="k"></span><span class="v"><img class="book-icon" alt="" hidden><span class="book-sys-value"></span></span></div>');
      r.dataset.sys = key;
      r.querySelector('.k').textContent = label;
      rows.appendChild(r);
    }
    const name = el.querySelector('.book-agent-name');
    const notes = el.querySelector('.book-notes');
    const shot = el.querySelector('.book-shot');
    name.addEventListener('input', () => model.setAgentName(id, name.value));
    name.addEventListener('blur', () => on.left());
    notes.addEventListener('input', () => model.setAgentNotes(id, notes.value));
    return { el, update(a) {
      fill(name, a.name);
      fill(notes, a.notes);
      shot.style.backgroundImage = a.shot ? cssURL(a.shot) : '';
      shot.classList.toggle('has-shot', !!a.shot);
      for (const r of rows.children) {
        const key = r.dataset.sys;
        setText(r.querySelector('.book-sys-value'), a[key] || '-');
        const icon = key === 'system_os' ? osIcon(a[key]) : key === 'system_cpu' ? cpuIcon(a[key]) : '';
        setPicture(r.querySelector('.book-icon'), icon ? picture(icon) : '');
      }
      setText(el.querySelector('.book-dates'), 'Добавлен: ' + shownDate(a.created_at) + ' · ' + 'Обновлен: ' + shownDate(a.updated_at));
    } };
  }

  function showMessage(text) {
    if (current !== 'message') {
      current = 'message';
      fields = null;
      body.replaceChildren(fromHTML('<div class="book-message"></div>'));
    }
    setText(body.querySelector('.book-message'), text);
  }

  function render() {
    const st = model.state;
    const folder = st.loaded && st.selectedFolderId ? model.folder(st.selectedFolderId) : null;
    const agent = st.loaded && st.selectedAgentId ? model.agent(st.selectedAgentId) : null;
    pane.dataset.mode = folder ? 'folder' : agent ? 'agent' : 'none';
    if (folder) {
      setText(title, 'Информация о папке');
      title.removeAttribute('title');
      title.classList.remove('copyable');
      setShown(connect, false);
      if (current !== 'folder:' + folder.id) {
        current = 'folder:' + folder.id;
        fields = buildFolder(folder.id);
        body.replaceChildren(fields.el);
      }
      fields.update(folder);
      return;
    }
    if (agent) {
      setText(title, 'Информация об агенте ' + agent.id);
      title.title = 'Кликните, чтобы скопировать ID';
      title.classList.add('copyable');
      setShown(connect, true);
      connect.disabled = !st.loaded;
      if (current !== 'agent:' + agent.id) {
        current = 'agent:' + agent.id;
        fields = buildAgent(agent.id);
        body.replaceChildren(fields.el);
      }
      fields.update(agent);
      return;
    }
    setText(title, 'Информация об агенте');
    title.removeAttribute('title');
    title.classList.remove('copyable');
    setShown(connect, false);
    if (!st.loaded && (st.error || st.loading)) showMessage(st.error || 'Загрузка...');
    else showMessage('Выберите агента в списке.');
  }

  return { render, showStatus };
}
