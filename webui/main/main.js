// The main page: builds the frame (top bar, tabs, fixed tabs, home), takes the host's state
// pushes and opens the settings, logs and about tabs on demand.
import { app } from './app.js';
import { host } from './core/host.js';
import { createStorage } from './core/storage.js';
import { initialUI, mergeState } from './core/state.js';
import { addRecent, setRecentThumb, displayName } from './core/recents.js';
import { connectTarget } from './core/validation.js';
import { picture } from './core/pictures.js';
import { byId, cssURL, fromHTML } from './views/dom.js';
import { createTheme } from './views/theme.js';
import { createTabs } from './views/tabs.js';
import { createTopBar } from './views/topbar.js';
import { createHome } from './views/home.js';
import { createRecentsPanel } from './views/recents.js';
import { createSettings } from './views/settings.js';
import { createLogs } from './views/logs.js';
import { createAbout } from './views/about.js';
import { createIncoming } from './views/incoming.js';
import { alertDialog } from './views/dialog.js';
import { installSessions } from './views/session/sessions.js';
import { installRecordings } from './views/recordings/install.js';
import { installAddressBook } from './views/book/book.js';
import { installFileManager } from './views/files/file_manager.js';

const storage = createStorage(() => window.localStorage);
let ui = initialUI(storage);
let storedRecents = ui.recents;
const getUI = () => ui;

// Views of tabs that exist, redrawn on every change of the state.
const renderers = new Set();
function renderAll() {
  for (const r of renderers) r(ui);
}
function patchUI(patch) {
  ui = { ...ui, ...patch };
  renderAll();
}

// Every redraw of the recents stores the list (when it changed).
function renderRecents(force = false) {
  if (ui.recents !== storedRecents) {
    storedRecents = ui.recents;
    storage.setRecents(ui.recents);
  }
  recentsPanel.draw(force);
}

function setRecents(list, { renamed = '' } = {}) {
  ui = { ...ui, recents: list };
  renderRecents(true);
  if (renamed) {
    const title = 'Сеанс ' + displayName(ui.recents, renamed);
    for (const tab of tabs.all()) if (tab.sessionId && tab.agentId === renamed) tabs.retitle(tab.id, title);
  }
}

function connectTo(typed, { addRecent: remember = false } = {}) {
  const target = connectTarget(typed, ui.agentId);
  if (target.action === 'none') return;
  if (target.action === 'refuse') {
    alertDialog('Подключение невозможно', 'Нельзя подключиться к своему устройству.');
    return;
  }
  if (host.has('Connect_pwd')) host.call('Connect_pwd', target.id, home.password());
  else host.call('Connect', target.id);
  if (remember) setRecents(addRecent(ui.recents, target.id, true));
}

document.addEventListener('contextmenu', (e) => e.preventDefault());
const background = picture('BG_IMG');
if (background) byId('appBg').style.backgroundImage = cssURL(background);

const tabs = createTabs({ bar: byId('tabbar'), views: byId('views'), host, homeId: 'home' });
const theme = createTheme(storage, (t) => {
  tabs.setTheme(t);
  renderAll();
});
const recentsPanel = createRecentsPanel({ getUI, setRecents, connectTo });
const home = createHome({ host, getUI, connectTo, recentsPanel });

const PAGES = {
  settings: { title: 'Настройки', make: () => createSettings({ host, storage, theme, getUI, patchUI }) },
  logs: { title: 'Логи приложения', make: () => createLogs({ host, getUI }) },
  about: { title: 'О приложении', make: () => createAbout() },
};

// The settings, logs and about tabs: made when first opened, activated when they exist.
function openTab(id) {
  const page = PAGES[id];
  if (!page) return;
  if (!tabs.has(id)) {
    const made = page.make();
    renderers.add(made.render);
    tabs.add({ id, title: page.title, closable: true, view: made.view, onClose: () => renderers.delete(made.render) });
    made.render(ui);
  }
  tabs.activate(id);
}

const topBar = createTopBar({ host, getUI, open: openTab });
renderers.add(topBar.render);
renderers.add(home.render);
renderers.add(() => renderRecents());

// The fixed tabs; recordings and the address book fill their views themselves.
const icon = (name) => ({ light: picture(`ICON_${name}_LIGHT`), dark: picture(`ICON_${name}_DARK`) });
const slot = (name) => fromHTML(`<section class="slot" data-slot="${name}"></section>`);
tabs.add({ id: 'recordings', icon: icon('RECORD'), view: slot('recordings') });
tabs.add({ id: 'addressbook', icon: icon('BOOK'), view: slot('addressbook') });
tabs.add({ id: 'home', icon: icon('HOME'), view: home.view, onShow: () => recentsPanel.draw() });
tabs.activate('home');
theme.apply();

Object.assign(app, {
  host,
  storage,
  tabs,
  getUI,
  patchUI,
  connectTo,
  openTab,
  addRecent: (id, available) => setRecents(addRecent(ui.recents, id, available)),
  setRecentThumb: (id, thumb) => setRecents(setRecentThumb(ui.recents, id, thumb)),
  displayName: (id) => displayName(ui.recents, id),
  homePassword: () => home.password(),
  logClient: (text) => {
    if (ui.debugLogs) host.call('Log_client', String(text));
  },
});

function updateState(state) {
  const next = mergeState(ui, state, ui.recents);
  if (next === ui) return;
  ui = next;
  renderAll();
}

window.velkorIncomingRequest = createIncoming({ host });
installSessions(app, host);
installRecordings(app, document.querySelector('section.slot[data-slot="recordings"]'));
renderers.add(installAddressBook(app, host).render);
installFileManager(app, host);
// A push that came before this point waits in window.__pendingState.
const pending = window.__pendingState;
window.updateState = updateState;
if (pending) updateState(pending);
renderAll();
