// The view of one session tab: the session bar (ID chip, display picker, tool bar with its
// menus, status chip), the password prompt and the black remote area with its media. DOM
// only; what the clicks mean is the session's business (`on` handlers).
import { fromHTML, setShown, setText, setPicture } from '../dom.js';
import { picture } from '../../core/pictures.js';
import { TOOLS, MENUS } from './menus.js';

function menuItem(item, on) {
  if (item.kind === 'sep') return fromHTML('<div class="sess-menu-sep"></div>');
  if (item.kind === 'head') {
    const h = fromHTML('<div class="sess-menu-head"></div>');
    h.textContent = item.text;
    return h;
  }
  if (item.kind === 'sub') {
    const sub = fromHTML('<div class="sess-menu-item sess-submenu"><span class="sess-menu-text"></span><span class="sess-menu-arrow">›</span><div class="sess-menu sess-menu-nested"></div></div>');
    sub.querySelector('.sess-menu-text').textContent = item.text;
    const nested = sub.querySelector('.sess-menu-nested');
    for (const i of item.items) nested.appendChild(menuItem(i, on));
    return sub;
  }
  const el = fromHTML('<button type="button" class="sess-menu-item"><span class="sess-menu-mark"></span><span class="sess-menu-text"></span></button>');
  el.querySelector('.sess-menu-text').textContent = item.text;
  if (item.kind === 'inert') {
    el.classList.add('inert');
    el.setAttribute('aria-disabled', 'true');
    return el;
  }
  if (item.kind === 'radio') {
    el.classList.add('radio');
    el.dataset.group = item.group;
    el.dataset.value = item.value;
    el.addEventListener('click', () => on.radio(item.group, item.value));
  } else if (item.kind === 'check') {
    el.classList.add('check');
    el.dataset.option = item.option;
    el.addEventListener('click', () => on.check(item.option));
  } else {
    el.dataset.action = item.action;
    el.addEventListener('click', () => on.action(item.action));
  }
  return el;
}

export function createSessionLayout({ sid, peer, on }) {
  const view = fromHTML(`
    <section class="session-view">
      <div class="sess-bar">
        <div class="sess-left">
          <div class="sess-anchor">
            <button type="button" class="chip sess-id"></button>
            <div class="sess-menu sess-id-menu" hidden>
              <div class="sess-menu-head">Данные сессии</div>
              <div class="kv sess-kv"><span class="k">ID</span><span class="v" data-row="peer"></span></div>
              <div class="kv sess-kv"><span class="k">Сессия</span><span class="v" data-row="sid"></span></div>
              <div class="kv sess-kv"><span class="k">В адресной книге</span><span class="v" data-row="book">-</span></div>
              <div class="sess-menu-sep"></div>
            </div>
          </div>
          <div class="sess-displays" hidden></div>
        </div>
        <div class="sess-tools" hidden></div>
        <div class="sess-right">
          <div class="sess-anchor">
            <button type="button" class="chip sess-status">connecting</button>
            <div class="sess-menu sess-status-menu" hidden>
              <div class="sess-menu-head">Статус потока</div>
              <div class="sess-status-rows"></div>
            </div>
          </div>
        </div>
      </div>
      <div class="sess-auth" hidden>
        <span class="sess-auth-label">Пароль для подключения (если требуется)</span>
        <input class="input sess-auth-input" type="password" placeholder="Пароль" autocomplete="off">
        <button type="button" class="btn btn-primary btn-small sess-auth-send">Отправить пароль</button>
      </div>
      <div class="sess-remote scale-adaptive" tabindex="0">
        <video class="sess-video" muted autoplay playsinline></video>
        <img class="sess-picture" alt="" tabindex="0" hidden>
        <audio class="sess-audio" autoplay hidden></audio>
        <div class="sess-overlay" hidden></div>
      </div>
    </section>`);
  const q = (sel) => view.querySelector(sel);
  const idChip = q('.sess-id');
  const idMenu = q('.sess-id-menu');
  const statusChip = q('.sess-status');
  const statusMenu = q('.sess-status-menu');
  const tools = q('.sess-tools');
  const displays = q('.sess-displays');
  const area = q('.sess-remote');
  const video = q('.sess-video');
  const pic = q('.sess-picture');
  const audio = q('.sess-audio');
  const overlay = q('.sess-overlay');
  const authBox = q('.sess-auth');
  const authInput = q('.sess-auth-input');

  view.dataset.sid = sid;
  video.muted = true;
  setText(idChip, 'ID: ' + peer);
  setText(q('[data-row="peer"]'), peer);
  setText(q('[data-row="sid"]'), sid);
  const addBook = menuItem({ kind: 'action', text: 'Добавить в адресную книгу', action: 'addToAddressBook' }, on);
  idMenu.appendChild(addBook);

  for (let n = 1; n <= 9; n++) {
    const b = fromHTML('<button type="button" class="sess-display"><img alt="" hidden><span class="sess-display-n"></span></button>');
    b.dataset.display = String(n - 1);
    b.title = 'Дисплей ' + n;
    setText(b.querySelector('.sess-display-n'), String(n));
    const url = picture(`VIEWER_DISPLAY_${n}_ICON`);
    setPicture(b.querySelector('img'), url);
    b.querySelector('.sess-display-n').hidden = !!url;
    b.addEventListener('click', () => on.display(n - 1));
    displays.appendChild(b);
  }

  const menus = new Map(); // key -> menu element
  for (const t of TOOLS) {
    const wrap = fromHTML('<div class="sess-anchor"><button type="button" class="icon-btn sess-tool"><img alt="" hidden></button><div class="sess-menu" hidden></div></div>');
    const btn = wrap.querySelector('.sess-tool');
    btn.title = t.title;
    btn.dataset.tool = t.key;
    btn.dataset.glyph = t.glyph;
    setPicture(btn.querySelector('img'), picture(t.icon));
    btn.classList.toggle('no-picture', !picture(t.icon));
    const menu = wrap.querySelector('.sess-menu');
    menu.dataset.menu = t.key;
    for (const item of MENUS[t.key]) menu.appendChild(menuItem(item, on));
    btn.addEventListener('click', () => toggleMenu(menu));
    menus.set(t.key, menu);
    tools.appendChild(wrap);
  }
  const allMenus = () => [...menus.values(), idMenu, statusMenu];

  function toggleMenu(menu) {
    const open = menu.hidden;
    closeMenus();
    menu.hidden = !open;
    if (open && menu === statusMenu) on.statusOpened();
  }
  function closeMenus() {
    for (const m of allMenus()) m.hidden = true;
  }
  idChip.addEventListener('click', () => toggleMenu(idMenu));
  statusChip.addEventListener('click', () => toggleMenu(statusMenu));
  // A click in the view outside the bar's own controls closes the menus.
  view.addEventListener('click', (e) => {
    if (e.target.closest('.sess-tools, .sess-menu, .sess-status, .sess-id')) return;
    closeMenus();
  });
  // A click inside a menu on something that acts closes it too (not on a submenu's title).
  for (const m of allMenus()) {
    m.addEventListener('click', (e) => {
      const item = e.target.closest('button.sess-menu-item');
      if (item && !item.classList.contains('inert')) closeMenus();
    });
  }

  const sendAuth = () => {
    const pwd = authInput.value;
    if (pwd) on.auth(pwd);
  };
  q('.sess-auth-send').addEventListener('click', sendAuth);
  authInput.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      sendAuth();
    }
  });

  return {
    view,
    area,
    video,
    picture: pic,
    audio,
    overlay,
    menus,
    closeMenus,
    statusMenuOpen: () => !statusMenu.hidden,
    setStatus(text, showControls) {
      setText(statusChip, text);
      setShown(tools, showControls);
      displays.dataset.allowed = showControls ? '1' : '';
      this.drawDisplays();
    },
    displaysState: { count: 1, index: 0, all: false, ready: false },
    drawDisplays(d = this.displaysState) {
      this.displaysState = d;
      setShown(displays, d.ready && displays.dataset.allowed === '1');
      for (const b of displays.children) {
        const n = Number(b.dataset.display);
        b.hidden = n >= d.count;
        b.classList.toggle('selected', !d.all && n === d.index);
      }
    },
    // Marks radio and check items from the session's state.
    drawMarks({ scale, codec, quality, checks }) {
      const current = { scale, codec, quality };
      for (const el of view.querySelectorAll('.sess-menu-item.radio')) {
        el.classList.toggle('on', current[el.dataset.group] === el.dataset.value);
      }
      for (const el of view.querySelectorAll('.sess-menu-item.check')) {
        el.classList.toggle('on', !!checks[el.dataset.option]);
      }
    },
    setStatusRows(rows) {
      const box = statusMenu.querySelector('.sess-status-rows');
      box.textContent = '';
      for (const [k, v] of rows) {
        const row = fromHTML('<div class="kv sess-kv"><span class="k"></span><span class="v"></span></div>');
        row.dataset.row = k;
        row.querySelector('.k').textContent = k;
        row.querySelector('.v').textContent = v;
        box.appendChild(row);
      }
    },
    setBookRow(text) {
      setText(q('[data-row="book"]'), text);
    },
    showAuth(prefill) {
      if (authBox.hidden && prefill && !authInput.value) authInput.value = prefill;
      authBox.hidden = false;
    },
    setScale(mode) {
      area.classList.remove('scale-adaptive', 'scale-original', 'scale-stretch');
      area.classList.add('scale-' + mode);
    },
  };
}
