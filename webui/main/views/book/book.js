// The address-book tab: the tree "Мои агенты" with "+ Папка" and "+ Агент", the detail pane,
// the dialogs of each operation, connecting from the book, and the book's part in the session
// tabs (the "В адресной книге" row, "Добавить в адресную книгу", the agent's "sysinfo").
import { fromHTML, setText } from '../dom.js';
import { showDialog, alertDialog } from '../dialog.js';
import { copyText } from '../clipboard.js';
import { createBookModel } from '../../core/book/model.js';
import { folderPath } from '../../core/book/tree.js';
import { createContextMenu } from './context_menu.js';
import { createTreeView } from './tree_view.js';
import { createDetailView } from './detail.js';

export function installAddressBook(app, host) {
  const tab = app.tabs.get('addressbook');
  const view = fromHTML(`
    <div class="book">
      <div class="panel book-tree">
        <div class="book-tree-head">
          <span class="panel-title">Мои агенты</span>
          <span class="book-tree-buttons">
            <button type="button" class="btn btn-small" id="bookAddFolder">+ Папка</button>
            <button type="button" class="btn btn-small" id="bookAddAgent">+ Агент</button>
          </span>
        </div>
        <div class="book-tree-body" id="bookTree"></div>
      </div>
      <div class="panel book-detail" id="bookDetail"></div>
    </div>`);
  tab.view.appendChild(view);

  let tree = null;
  let detail = null;
  const render = () => {
    if (!tree) return;
    tree.render();
    detail.render();
    refreshSessionRows();
  };
  const model = createBookModel({
    host,
    onChange: render,
    onSaveStatus: (text) => detail && detail.showStatus(text),
  });

  // The recent sessions tell whether an agent is available.
  const dotOf = (id) => {
    const e = (app.getUI().recents || []).find((r) => r.id === id);
    return e ? (e.available ? 'on' : 'off') : 'none';
  };

  function connect(id) {
    if (!model.state.loaded) return;
    const own = String((app.getUI() || {}).agentId || '').trim();
    if (own && id === own) {
      alertDialog('Подключение невозможно', 'Нельзя подключиться к своему устройству.');
      return;
    }
    app.addRecent(id, true);
    if (host.has('Connect_pwd')) host.call('Connect_pwd', id, app.homePassword());
    else host.call('Connect', id);
  }

  async function renameFolder(id) {
    const f = model.folder(id);
    if (!f) return;
    const a = await showDialog({ message: 'Имя папки:', input: true, label: 'Имя папки', value: f.name });
    if (a.ok) model.renameFolder(id, a.value);
  }
  async function deleteFolder(id) {
    const a = await showDialog({
      title: 'Удалить папку?',
      message: 'Удалить папку и вложенные папки? Агенты будут перемещены в корень.',
      confirm: 'Удалить',
      cancel: 'Отмена',
    });
    if (a.ok) model.deleteFolder(id);
  }
  async function renameAgent(id) {
    const agent = model.agent(id);
    if (!agent) return;
    const a = await showDialog({
      title: 'Переименование агента',
      message: 'ID агента: ' + id,
      input: true,
      label: 'Имя агента',
      value: agent.name || agent.id,
      confirm: 'Сохранить',
      cancel: 'Отмена',
    });
    if (a.ok) model.renameAgent(id, a.value);
  }
  async function deleteAgent(id) {
    const a = await showDialog({ title: 'Удалить агента?', message: 'Удалить агента ' + id + '?', confirm: 'Удалить', cancel: 'Отмена' });
    if (a.ok) model.deleteAgent(id);
  }

  const menu = createContextMenu();
  tree = createTreeView(view.querySelector('#bookTree'), {
    model,
    dotOf,
    on: {
      selectFolder: (id) => model.selectFolder(id),
      selectAgent: (id) => model.selectAgent(id),
      toggle: (id) => model.toggle(id),
      connect,
      move: (agentId, folderId) => model.moveAgent(agentId, folderId),
      folderMenu: (id, x, y) => menu.open(x, y, [
        { text: 'Переименовать', run: () => renameFolder(id) },
        { text: 'Удалить', danger: true, run: () => deleteFolder(id) },
      ]),
      agentMenu: (id, x, y) => menu.open(x, y, [
        { text: 'Переименовать', run: () => renameAgent(id) },
        { text: 'Удалить', danger: true, run: () => deleteAgent(id) },
      ]),
    },
  });
  // A name field left by pressing on a tree row redraws only after that click: rows replaced
  // between the press and the release would lose the click.
  let pointerDown = false;
  let redrawAfterPointer = false;
  document.addEventListener('pointerdown', () => {
    pointerDown = true;
  }, true);
  document.addEventListener('pointerup', () => {
    pointerDown = false;
    if (!redrawAfterPointer) return;
    redrawAfterPointer = false;
    setTimeout(render, 0);
  }, true);
  const fieldLeft = () => {
    if (pointerDown) redrawAfterPointer = true;
    else render();
  };
  detail = createDetailView(view.querySelector('#bookDetail'), {
    model,
    on: { connect, copy: (id) => copyText(id), left: fieldLeft },
  });

  view.querySelector('#bookAddFolder').addEventListener('click', async () => {
    if (!model.state.loaded) return;
    const a = await showDialog({ title: 'Создать папку', message: 'Введите имя папки', input: true, label: 'Имя папки', confirm: 'Создать', cancel: 'Отмена' });
    if (a.ok && a.value) model.createFolder(a.value);
  });
  view.querySelector('#bookAddAgent').addEventListener('click', async () => {
    if (!model.state.loaded) return;
    const first = await showDialog({ title: 'Добавить агента', message: 'Введите ID агента', input: true, label: 'ID агента', confirm: 'Далее', cancel: 'Отмена' });
    const id = first.ok ? first.value : '';
    if (!id) return;
    const known = model.agent(id);
    if (known) {
      for (const f of folderPath(model.state.book, known.folder_id)) model.state.expanded.add(f);
      model.selectAgent(id);
      return;
    }
    const second = await showDialog({ title: 'Добавить агента', message: 'ID агента: ' + id, input: true, label: 'Имя агента', confirm: 'Добавить', cancel: 'Пропустить' });
    if (second.ok) model.createAgent(id, second.value);
  });

  // Session tabs: whether their agent is in the book, and the item that adds it.
  function refreshSessionRows() {
    for (const t of app.tabs.all()) {
      if (!t.sessionId) continue;
      const row = t.view.querySelector('[data-row="book"]');
      const add = t.view.querySelector('[data-action="addToAddressBook"]');
      const value = model.bookRow(t.agentId);
      setText(row, value);
      if (add) add.hidden = value !== 'Нет';
    }
  }
  app.sessionActions.addToAddressBook = ({ peer }) => {
    const name = app.displayName(peer);
    model.addFromSession(peer, name === peer ? '' : name);
  };
  app.onSysinfo = (agentId, payload) => model.sysinfo(agentId, payload);
  app.onSessionOpened = refreshSessionRows;

  // A book that failed to load is asked for again when its tab is shown.
  tab.onShow = () => model.ensureLoaded();
  render();
  model.load();
  return { model, render };
}
