// The two-pane file manager of a session ("Передать файлы"): the operator's machine on the
// left through the host's File_* functions, the agent's on the right over the session's "file"
// channel, and the transfers panel. Pane state and tasks live as long as the page; closing
// the tab keeps them.
import { fromHTML, setText } from '../dom.js';
import { openDialog, showDialog } from '../dialog.js';
import { createFileEngine, STATUS_TEXT, finished } from '../../core/files/engine.js';
import { DRIVES, parentPath, formatSize, formatSpeed, formatTime, percent } from '../../core/files/paths.js';
import { createClipCopies } from '../../core/files/clip_copy.js';
import { createFileChannels } from './channel.js';
import { createPane } from './pane.js';

const REDRAW_MS = 120;
const CHECK_MS = 1000;

export function installFileManager(app, host) {
  const sessions = new Map(); // sid -> { session, peer }
  const uis = new Map(); // sid -> fileUIState + its views
  const log = (text) => app.logClient(text);

  const channels = createFileChannels({
    peerOf: (sid) => {
      const s = sessions.get(sid);
      return (s && s.session.rec && s.session.rec.pc) || null;
    },
    onMessage: (sid, msg) => engine.handle(sid, msg),
    onClosed: (sid) => engine.channelClosed(sid),
    log,
  });
  const engine = createFileEngine({
    channels,
    local: (name, ...args) => host.invoke(name, ...args),
    onChange: (sid) => scheduleTasks(sid),
  });

  const errorDialog = (text) => openDialog({ title: 'Ошибка', message: String(text), buttons: [{ id: 'close', text: 'Закрыть' }, { id: 'ok', text: 'ОК', primary: true }] });

  // ---- the context menu (one for the page) ----
  const menu = fromHTML('<div class="files-menu" hidden></div>');
  document.body.appendChild(menu);
  const closeMenu = () => {
    menu.hidden = true;
  };
  document.addEventListener('click', closeMenu);
  window.addEventListener('blur', closeMenu);
  window.addEventListener('resize', closeMenu);
  document.addEventListener('scroll', closeMenu, true);

  function openMenu(items, x, y) {
    menu.textContent = '';
    for (const it of items) {
      const b = fromHTML('<button type="button" class="files-menu-item"></button>');
      b.textContent = it.text;
      b.dataset.action = it.action;
      if (it.danger) b.classList.add('danger');
      b.addEventListener('click', (e) => {
        e.stopPropagation();
        closeMenu();
        it.run();
      });
      menu.appendChild(b);
    }
    menu.hidden = false;
    const r = menu.getBoundingClientRect();
    menu.style.left = Math.max(8, Math.min(x, window.innerWidth - r.width - 8)) + 'px';
    menu.style.top = Math.max(8, Math.min(y, window.innerHeight - r.height - 8)) + 'px';
  }

  // ---- one session's tab ----

  function makeUI(sid, peer) {
    const ui = {
      sid,
      localPath: '', remotePath: '', localEntries: [], remoteEntries: [], localSelected: null, remoteSelected: null,
      localLoading: false, remoteLoading: false, localError: '', remoteError: '',
      timer: null, last: 0, checker: null,
    };
    ui.view = fromHTML(`
      <section class="files-view">
        <div class="files-bar"><span class="chip files-title"></span><span class="chip chip-status files-status">files</span></div>
        <div class="files-panes"></div>
        <div class="files-transfers" hidden>
          <div class="files-transfers-head">Передачи</div>
          <div class="files-tasks"></div>
        </div>
      </section>`);
    ui.view.dataset.sid = sid;
    setText(ui.view.querySelector('.files-title'), 'Обмен ' + app.displayName(peer));
    const pane = (side) => createPane(side, {
      list: (path) => list(ui, side, path),
      up: () => list(ui, side, parentPath(ui[side + 'Path'])),
      drives: () => list(ui, side, DRIVES),
      refresh: () => list(ui, side, ui[side + 'Path']),
      select: (entry) => {
        ui[side + 'Selected'] = entry;
        drawPane(ui, side);
      },
      open: (entry) => list(ui, side, entry.path),
      menu: (entry, x, y) => entryMenu(ui, side, entry, x, y),
    });
    ui.local = pane('local');
    ui.remote = pane('remote');
    ui.view.querySelector('.files-panes').append(ui.local.view, ui.remote.view);
    ui.tasksBox = ui.view.querySelector('.files-tasks');
    ui.transfers = ui.view.querySelector('.files-transfers');
    return ui;
  }

  function drawPane(ui, side) {
    ui[side].draw({
      path: ui[side + 'Path'],
      entries: ui[side + 'Entries'],
      selected: ui[side + 'Selected'],
      loading: ui[side + 'Loading'],
      error: ui[side + 'Error'],
    });
  }

  async function list(ui, side, path) {
    ui[side + 'Loading'] = true;
    drawPane(ui, side);
    const r = side === 'local' ? await engine.listLocal(path) : await engine.listRemote(ui.sid, path);
    ui[side + 'Loading'] = false;
    ui[side + 'Error'] = r.error;
    ui[side + 'Entries'] = r.error ? [] : r.entries;
    ui[side + 'Path'] = r.path || path;
    ui[side + 'Selected'] = null;
    drawPane(ui, side);
  }

  function entryMenu(ui, side, entry, x, y) {
    const items = [];
    if (!ui[side].isDrive(entry, ui[side + 'Path'])) {
      items.push(side === 'local'
        ? { text: 'Загрузить', action: 'upload', run: () => copy(ui, 'upload', entry) }
        : { text: 'Скачать', action: 'download', run: () => copy(ui, 'download', entry) });
      items.push({ text: 'Переименовать', action: 'rename', run: () => rename(ui, side, entry) });
      items.push({ text: 'Удалить', action: 'delete', danger: true, run: () => remove(ui, side, entry) });
    }
    items.push({ text: 'Свойства', action: 'properties', run: () => properties(ui, side, entry) });
    openMenu(items, x, y);
  }

  async function copy(ui, direction, entry) {
    const r = direction === 'upload'
      ? await engine.uploadEntry(ui.sid, entry, ui.remotePath)
      : await engine.downloadEntry(ui.sid, entry, ui.localPath);
    if (r && r.error) errorDialog(r.error);
    else if (entry.is_dir) list(ui, direction === 'upload' ? 'remote' : 'local', ui[direction === 'upload' ? 'remotePath' : 'localPath']);
  }

  // The answer of a local or remote operation: { error } or the result.
  function op(ui, side, local, remoteType, fields) {
    return side === 'local' ? engine.call(...local) : engine.remoteOp(ui.sid, remoteType, fields);
  }

  async function rename(ui, side, entry) {
    const name = entry.name || entry.path;
    const a = await showDialog({ title: 'Переименовать', message: 'Новое имя для ' + name, input: true, label: '', value: name, confirm: 'Сохранить', cancel: 'Отмена' });
    if (!a.ok || !a.value) return;
    const r = await op(ui, side, ['File_rename', entry.path, a.value], 'rename', { path: entry.path, new_name: a.value });
    if (r.error) errorDialog(r.error);
    else list(ui, side, ui[side + 'Path']);
  }

  async function remove(ui, side, entry) {
    const name = entry.name || entry.path;
    const a = await showDialog({ title: 'Удалить', message: 'Удалить ' + name + '?', confirm: 'Удалить', cancel: 'Отмена' });
    if (!a.ok) return;
    const r = await op(ui, side, ['File_delete', entry.path], 'delete', { path: entry.path });
    if (r.error) errorDialog(r.error);
    else list(ui, side, ui[side + 'Path']);
  }

  async function properties(ui, side, entry) {
    const r = await op(ui, side, ['File_stat', entry.path], 'stat', { path: entry.path });
    const buttons = [{ id: 'close', text: 'Закрыть' }, { id: 'ok', text: 'ОК', primary: true }];
    if (r.error) return openDialog({ title: 'Свойства', message: String(r.error), buttons });
    const st = r.stat && typeof r.stat === 'object' ? r.stat : null;
    if (!st) return openDialog({ title: 'Свойства', message: 'Нет данных.', buttons });
    const name = st.name || entry.name || '';
    const lines = [
      'Имя: ' + name,
      'Путь: ' + (st.path || entry.path || ''),
      'Тип: ' + (st.is_dir ? 'Папка' : 'Файл'),
      'Размер: ' + formatSize(st.size) + ' (' + (Number(st.size) || 0) + ' B)',
    ];
    if (st.is_dir) lines.push('Папок: ' + (Number(st.dir_count) || 0), 'Файлов: ' + (Number(st.file_count) || 0));
    if (st.created) lines.push('Создан: ' + formatTime(st.created));
    if (st.mod_time) lines.push('Изменен: ' + formatTime(st.mod_time));
    if (st.accessed) lines.push('Последний доступ: ' + formatTime(st.accessed));
    return openDialog({ title: 'Свойства ' + name, message: lines.join('\n'), buttons });
  }

  // ---- the transfers panel ----

  function scheduleTasks(sid) {
    const ui = uis.get(sid);
    if (!ui || ui.timer) return;
    const wait = Math.max(0, ui.last + REDRAW_MS - performance.now());
    ui.timer = setTimeout(() => {
      ui.timer = null;
      ui.last = performance.now();
      drawTasks(ui);
    }, wait);
  }

  function taskCard(t) {
    const card = fromHTML(`
      <div class="files-task">
        <div class="files-task-line"><span class="files-task-name"></span><span class="files-task-dir"></span>
          <span class="files-task-bytes"></span><span class="files-task-speed"></span><span class="files-task-status"></span></div>
        <div class="files-progress"><div class="files-progress-bar"></div></div>
        <div class="files-task-buttons"></div>
      </div>`);
    card.dataset.task = t.id;
    card.dataset.status = t.status;
    card.dataset.direction = t.direction;
    card.dataset.done = String(t.done);
    card.dataset.total = String(t.total);
    card.querySelector('.files-task-name').textContent = t.name || t.id;
    card.querySelector('.files-task-dir').textContent = t.direction === 'upload' ? 'Загрузка' : 'Скачивание';
    card.querySelector('.files-task-bytes').textContent = formatSize(t.done) + ' / ' + formatSize(t.total);
    card.querySelector('.files-task-speed').textContent = formatSpeed(t.speed);
    const st = card.querySelector('.files-task-status');
    st.textContent = STATUS_TEXT[t.status] || t.status;
    if (t.error) st.title = t.error;
    card.querySelector('.files-progress-bar').style.width = percent(t.done, t.total) + '%';
    const buttons = card.querySelector('.files-task-buttons');
    const button = (text, action, run, disabled = false) => {
      const b = fromHTML('<button type="button" class="btn btn-small"></button>');
      b.textContent = text;
      b.dataset.action = action;
      b.disabled = disabled;
      b.addEventListener('click', run);
      buttons.appendChild(b);
    };
    if (!finished(t)) {
      button(t.status === 'paused' ? 'Продолжить' : 'Пауза', 'pause', () => engine.togglePause(t.id), t.status === 'pending');
      button('Отмена', 'cancel', () => engine.cancel(t.id));
    } else {
      if (t.status !== 'done') button('Повторить', 'retry', () => retry(t.id));
      button('Скрыть', 'hide', () => engine.hide(t.id));
    }
    return card;
  }

  async function retry(id) {
    const r = await engine.retry(id);
    if (r && r.error) errorDialog(r.error);
  }

  function drawTasks(ui) {
    const list = engine.sessionTasks(ui.sid);
    ui.transfers.hidden = list.length === 0;
    ui.tasksBox.textContent = '';
    for (const t of list) ui.tasksBox.appendChild(taskCard(t));
    // A peer that went away without closing its channels still ends the tasks.
    if (list.some((t) => !finished(t))) {
      if (!ui.checker) ui.checker = setInterval(() => channels.check(ui.sid), CHECK_MS);
    } else if (ui.checker) {
      clearInterval(ui.checker);
      ui.checker = null;
    }
  }

  // ---- opening ----

  function openFileTransferTab(sid) {
    const entry = sessions.get(sid);
    const tabId = 'file-' + sid;
    let ui = uis.get(sid);
    if (!ui) {
      ui = makeUI(sid, entry ? entry.peer : sid);
      uis.set(sid, ui);
    }
    if (!app.tabs.has(tabId)) {
      app.tabs.add({ id: tabId, title: 'Обмен ' + app.displayName(entry ? entry.peer : sid), closable: true, view: ui.view });
      drawPane(ui, 'local');
      drawPane(ui, 'remote');
      drawTasks(ui);
      if (!ui.localPath) list(ui, 'local', '');
      if (!ui.remotePath) list(ui, 'remote', '');
      channels.ensure(sid);
    }
    app.tabs.activate(tabId);
  }

  app.sessionActions.openFiles = ({ sid, peer, session }) => {
    sessions.set(sid, { session, peer });
    openFileTransferTab(sid);
  };
  // What the clipboard's file copies use.
  const clip = createClipCopies(engine, {
    localTempDir: async () => {
      const r = await engine.call('Clipboard_temp_dir');
      return r.error ? '' : String(r.path || '');
    },
  });
  app.files = {
    engine,
    clip,
    register: (sid, session, peer) => sessions.set(sid, { session, peer }),
    openFileTransferTab,
  };
  return app.files;
}
