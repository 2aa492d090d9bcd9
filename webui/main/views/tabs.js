// The tab bar and the views under it. A tab shows its icon (its title then only as a tooltip)
// or its title, and "×" when it can be closed. One tab is active at a time.
import { fromHTML, setPicture } from './dom.js';

export function createTabs({ bar, views, host, homeId }) {
  const tabs = new Map();
  let activeId = '';
  let theme = 'light';

  function iconFor(tab) {
    if (!tab.icon) return '';
    return theme === 'dark' ? tab.icon.dark : tab.icon.light;
  }

  function drawIcon(tab) {
    const img = tab.button.querySelector('.tab-icon');
    const url = iconFor(tab);
    setPicture(img, url);
    // Without its picture an icon tab shows its title instead.
    tab.button.querySelector('.tab-title').hidden = !!url;
  }

  function activate(id) {
    const tab = tabs.get(id);
    if (!tab) return;
    activeId = id;
    for (const t of tabs.values()) {
      const on = t.id === id;
      t.button.classList.toggle('active', on);
      t.view.hidden = !on;
    }
    host.call('goapi_set_active_session', tab.sessionId || '');
    if (tab.onShow) tab.onShow();
  }

  // Adds a tab: { id, title, icon: { light, dark } or null, closable, sessionId, view, onShow,
  // onClosing (the close started), onClose (the tab is gone), agentId (the remote agent of a
  // session tab) }. The first tab added becomes active.
  function add({ id, title = '', icon = null, closable = false, sessionId = '', agentId = '', view, onShow, onClosing, onClose }) {
    const button = fromHTML(`
      <div class="tab" role="tab">
        <img class="tab-icon" alt="" hidden>
        <span class="tab-title"></span>
        <span class="tab-close" title="">×</span>
      </div>`);
    button.dataset.tab = id;
    button.title = title;
    button.querySelector('.tab-title').textContent = title;
    button.querySelector('.tab-close').hidden = !closable;
    view.classList.add('view');
    view.dataset.view = id;
    view.hidden = true;
    const tab = { id, title, icon, closable, sessionId, agentId, view, button, onShow, onClosing, onClose };
    tabs.set(id, tab);
    drawIcon(tab);
    button.addEventListener('click', (e) => {
      if (e.target.closest('.tab-close')) close(id);
      else activate(id);
    });
    bar.appendChild(button);
    views.appendChild(view);
    if (tabs.size === 1) activate(id);
    return tab;
  }

  // Closing a session's tab first finishes the session at the host and waits for it.
  async function close(id) {
    const tab = tabs.get(id);
    if (!tab || !tab.closable) return;
    if (tab.onClosing) tab.onClosing();
    if (tab.sessionId) await host.call('goapi_close_session', tab.sessionId);
    if (!tabs.has(id)) return;
    tabs.delete(id);
    tab.button.remove();
    tab.view.remove();
    if (tab.onClose) tab.onClose();
    if (activeId === id) {
      activeId = '';
      activate(homeId);
    }
  }

  return {
    add,
    activate,
    close,
    has: (id) => tabs.has(id),
    get: (id) => tabs.get(id),
    active: () => activeId,
    ids: () => [...tabs.keys()],
    all: () => [...tabs.values()],
    retitle(id, title) {
      const tab = tabs.get(id);
      if (!tab) return;
      tab.title = title;
      tab.button.title = title;
      tab.button.querySelector('.tab-title').textContent = title;
    },
    setTheme(t) {
      theme = t;
      for (const tab of tabs.values()) drawIcon(tab);
    },
  };
}
