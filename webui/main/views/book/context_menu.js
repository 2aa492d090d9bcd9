// The tree's context menu: placed at the pointer and kept at least 8 px inside the window;
// closed by any click, by the window losing focus, by a resize or by any scroll.
import { fromHTML } from '../dom.js';

const MARGIN = 8;

export function createContextMenu() {
  const el = fromHTML('<div class="book-menu" role="menu" hidden></div>');
  document.body.appendChild(el);
  const close = () => {
    el.hidden = true;
  };

  // `items`: [{ text, danger, run }].
  function open(x, y, items) {
    el.replaceChildren(...items.map((item) => {
      const b = fromHTML('<button type="button" class="sess-menu-item book-menu-item" role="menuitem"></button>');
      b.textContent = item.text;
      b.classList.toggle('danger', !!item.danger);
      b.addEventListener('click', () => {
        close();
        item.run();
      });
      return b;
    }));
    el.hidden = false;
    el.style.left = '0px';
    el.style.top = '0px';
    const r = el.getBoundingClientRect();
    const left = Math.max(MARGIN, Math.min(x, window.innerWidth - r.width - MARGIN));
    const top = Math.max(MARGIN, Math.min(y, window.innerHeight - r.height - MARGIN));
    el.style.left = left + 'px';
    el.style.top = top + 'px';
  }

  document.addEventListener('click', (e) => {
    if (!el.contains(e.target)) close();
  });
  window.addEventListener('blur', close);
  window.addEventListener('resize', close);
  window.addEventListener('scroll', close, true);
  return { open, close, element: el, isOpen: () => !el.hidden };
}
