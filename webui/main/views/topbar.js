// The top bar: brand and agent status, the menu, minimise, window mode and close; dragging
// the window by the bar and double-clicking it to switch the window mode.
import { byId, setPicture, setText, isField } from './dom.js';
import { picture } from '../core/pictures.js';
import { statusChip, windowModeButton } from '../core/shown.js';
import { openDialog } from './dialog.js';

const MENU_WIDTH = 200;

export function createTopBar({ host, getUI, open }) {
  const bar = byId('topbar');
  const menu = byId('menu');
  const menuButton = byId('btnMenu');

  // A button without its picture shows its glyph.
  const buttonPicture = (btn, url) => {
    setPicture(btn.querySelector('img'), url);
    btn.classList.toggle('no-picture', !url);
  };
  for (const [id, name] of [['btnMenu', 'MENU_ICON'], ['btnMinimize', 'MINIMIZE_ICON'], ['btnClose', 'CLOSE_ICON']]) {
    buttonPicture(byId(id), picture(name));
  }

  // The drop-down menu: right-aligned under its button, at least 8 px from the left edge.
  function openMenu() {
    const r = menuButton.getBoundingClientRect();
    menu.style.width = MENU_WIDTH + 'px';
    menu.style.left = Math.max(8, r.right - MENU_WIDTH) + 'px';
    menu.style.top = r.bottom + 6 + 'px';
    menu.hidden = false;
  }
  const closeMenu = () => {
    menu.hidden = true;
  };
  menuButton.addEventListener('click', (e) => {
    e.stopPropagation();
    if (menu.hidden) openMenu();
    else closeMenu();
  });
  menu.addEventListener('click', (e) => {
    const item = e.target.closest('[data-open]');
    if (!item) return;
    closeMenu();
    open(item.dataset.open);
  });
  document.addEventListener('mousedown', (e) => {
    if (!menu.hidden && !menu.contains(e.target) && !menuButton.contains(e.target)) closeMenu();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') closeMenu();
  });

  byId('btnMinimize').addEventListener('click', () => host.call('Minimize'));
  byId('btnWindowMode').addEventListener('click', () => host.call('ToggleCompact'));
  byId('btnClose').addEventListener('click', () => closeWindow(host, getUI().closePref));

  // A press of the left button on the bar (or above its lower edge) moves the window, unless
  // it is on a control; a double-click switches the window mode.
  const onControl = (t) => !!(t.closest && t.closest('button, .menu, .tab, .tabbar')) || isField(t);
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.detail > 1 || onControl(e.target)) return;
    if (e.clientY > bar.getBoundingClientRect().bottom) return;
    host.call('Drag');
  });
  bar.addEventListener('dblclick', (e) => {
    if (!onControl(e.target)) host.call('ToggleCompact');
  });

  return {
    render(ui) {
      const chip = statusChip(ui.agentStatus);
      setText(byId('agentStatusText'), chip.text);
      setPicture(byId('agentStatusIcon'), picture(chip.picture));
      const mode = windowModeButton(ui.windowMode);
      const btn = byId('btnWindowMode');
      if (btn.title !== mode.title) btn.title = mode.title;
      btn.dataset.mode = ui.windowMode === 'compact' ? 'compact' : 'full';
      buttonPicture(btn, picture(mode.picture));
    },
  };
}

// "Закрыть": a remembered choice applies at once; otherwise the operator chooses.
export async function closeWindow(host, closePref) {
  if (!host.has('Close_choice')) {
    host.call('Close');
    return;
  }
  if (closePref) {
    host.call('Close_choice', closePref, false);
    return;
  }
  const a = await openDialog({
    title: 'Закрыть приложение?',
    message: 'Свернуть в трей или завершить приложение.',
    checkbox: 'Запомнить выбор',
    buttons: [
      { id: 'cancel', text: 'Отмена' },
      { id: 'tray', text: 'Свернуть в трей' },
      { id: 'exit', text: 'Закрыть', primary: true },
    ],
  });
  if (a.button === 'tray' || a.button === 'exit') host.call('Close_choice', a.button, a.checked);
}
