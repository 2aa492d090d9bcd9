// The recordings tab: the folder, the sessions recording now, and the list of recordings with
// their previews, rename and delete.
import { fromHTML, setText, setShown } from '../dom.js';
import { listState, folderLine, itemTexts, nameWithoutExtension, badgeText, parseReply, replyError } from '../../core/recordings/rules.js';

// `dialogs`: { alert(text), confirm(text), prompt(text, value) } (the native ones by default).
export function createRecordingsTab({ host, locale, dialogs }) {
  const view = fromHTML(`
    <section class="page recordings">
      <div class="page-bar"><span class="chip">Записи</span><span class="chip chip-status">local</span></div>
      <div class="panel rec-panel">
        <div class="panel-head">
          <div class="panel-title">Список записей</div>
          <button class="btn btn-small rec-refresh" type="button">Обновить</button>
        </div>
        <div class="muted rec-dir">Папка: -</div>
        <div class="rec-badge" hidden></div>
        <div class="rec-list"></div>
      </div>
    </section>`);
  const q = (sel) => view.querySelector(sel);
  const list = q('.rec-list');
  let loading = 0;

  function note(text) {
    list.textContent = '';
    list.appendChild(fromHTML('<div class="muted rec-note"></div>')).textContent = text;
  }

  function card(item) {
    const t = itemTexts(item, locale);
    const el = fromHTML(`
      <div class="rec-item">
        <div class="rec-preview"></div>
        <div class="rec-info">
          <div class="rec-title"></div>
          <div class="rec-client muted"></div>
          <div class="rec-meta muted"></div>
        </div>
        <div class="rec-actions">
          <button class="btn btn-small rec-rename" type="button">Переименовать</button>
          <button class="btn btn-small rec-delete" type="button">Удалить</button>
        </div>
      </div>`);
    el.dataset.name = item.name;
    const box = el.querySelector('.rec-preview');
    if (typeof item.preview === 'string' && item.preview.startsWith('data:image/')) {
      const img = document.createElement('img');
      img.alt = '';
      img.src = item.preview;
      box.appendChild(img);
    } else {
      box.textContent = 'Нет превью';
      box.classList.add('empty');
    }
    const title = el.querySelector('.rec-title');
    title.textContent = t.title;
    title.title = t.tooltip;
    el.querySelector('.rec-client').textContent = t.client;
    el.querySelector('.rec-meta').textContent = t.meta;
    el.querySelector('.rec-rename').addEventListener('click', () => rename(item.name));
    el.querySelector('.rec-delete').addEventListener('click', () => remove(item.name));
    return el;
  }

  async function reload() {
    const mine = ++loading;
    note('Загрузка...');
    let raw;
    let failed = false;
    try {
      raw = await host.invoke('Recordings_list');
    } catch {
      failed = true;
    }
    if (mine !== loading) return;
    const st = listState(raw, failed);
    setText(q('.rec-dir'), folderLine(st.dir));
    if (st.text) {
      note(st.text);
      return;
    }
    list.textContent = '';
    for (const item of st.items) list.appendChild(card(item));
  }

  async function afterCall(raw) {
    const err = replyError(parseReply(raw));
    if (err) dialogs.alert(err);
    await reload();
  }

  async function rename(name) {
    const current = nameWithoutExtension(name);
    const answer = dialogs.prompt('Новое имя записи:', current);
    if (answer === null || answer === undefined) return;
    const typed = String(answer).trim();
    if (!typed || typed === current) return;
    await afterCall(await host.call('Recordings_rename', name, typed));
  }

  async function remove(name) {
    if (!dialogs.confirm('Удалить запись ' + name + '?')) return;
    await afterCall(await host.call('Recordings_delete', name));
  }

  q('.rec-refresh').addEventListener('click', () => reload());

  return {
    view,
    reload,
    // names: the display names of the sessions recording now.
    setActive(names) {
      const text = badgeText(names);
      setText(q('.rec-badge'), text);
      setShown(q('.rec-badge'), !!text);
    },
  };
}
