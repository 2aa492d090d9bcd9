'use strict';
// The session's file manager tab as the operator uses it, over DevTools: open it from the tools
// menu, type a path into a pane, pick an entry's context-menu action, read and press the task
// cards. Also the trees the tests copy and their fingerprints.
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { waitFor } = require('./harness');

// Files (relative path -> size) and empty folders of a tree, for building and comparing.
function writeTree(root, { files, dirs = [] }) {
  for (const d of dirs) fs.mkdirSync(path.join(root, d), { recursive: true });
  for (const [rel, size] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    const fd = fs.openSync(path.join(root, rel), 'w');
    for (let left = size; left > 0;) {
      const n = Math.min(left, 1 << 20);
      fs.writeSync(fd, crypto.randomBytes(n));
      left -= n;
    }
    fs.closeSync(fd);
  }
}

// Every entry below `root`: "d rel" for folders, "f rel size sha256" for files, sorted.
function fingerprint(root) {
  const out = [];
  const walk = (dir, rel) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const r = rel ? `${rel}/${e.name}` : e.name;
      const full = path.join(dir, e.name);
      if (e.isDirectory()) {
        out.push(`d ${r}`);
        walk(full, r);
      } else {
        const h = crypto.createHash('sha256').update(fs.readFileSync(full)).digest('hex');
        out.push(`f ${r} ${fs.statSync(full).size} ${h}`);
      }
    }
  };
  walk(root, '');
  return out.sort();
}

function fileManager(page, s) {
  const view = `.files-view[data-sid="${s.sid}"]`;
  const fm = {
    view,
    open: async () => {
      await s.menu('tools', '[data-action="openFiles"]');
      await waitFor('the file manager tab', () => page.evaluate((v) => { const e = document.querySelector(v); return !!e && !e.hidden; }, view), 15000, 100);
    },
    // Lists `dir` in a pane ("local" or "remote") by typing it, and waits for `name` to show
    // (or for the listing to end when no name is given).
    go: async (side, dir, name = '') => {
      await page.evaluate(([v, sd, d]) => {
        const input = document.querySelector(`${v} .files-pane[data-side="${sd}"] .files-path`);
        input.value = d;
        input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      }, [view, side, dir]);
      return waitFor(`${side} pane lists ${dir}`, () => page.evaluate(([v, sd, d, n]) => {
        const pane = document.querySelector(`${v} .files-pane[data-side="${sd}"]`);
        if (pane.querySelector('.files-path').value !== d) return null;
        const labels = [...pane.querySelectorAll('.files-row .files-label')].map((e) => e.textContent);
        if (n) return labels.includes(n) ? labels : null;
        return pane.querySelector('.files-note') && /Загрузка/.test(pane.querySelector('.files-note').textContent) ? null : labels;
      }, [view, side, dir, name]), 30000, 100);
    },
    note: (side) => page.evaluate(([v, sd]) => {
      const n = document.querySelector(`${v} .files-pane[data-side="${sd}"] .files-note`);
      return n ? n.textContent : '';
    }, [view, side]),
    // The context menu of an entry and one of its actions ("upload", "download", "rename",
    // "delete", "properties"); answers the menu's texts.
    act: (side, name, action) => page.evaluate(([v, sd, n, a]) => {
      const rows = [...document.querySelectorAll(`${v} .files-pane[data-side="${sd}"] .files-row`)];
      const row = rows.find((r) => r.querySelector('.files-label').textContent === n);
      if (!row) throw new Error(`no row ${n}`);
      const r = row.getBoundingClientRect();
      row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: r.left + 20, clientY: r.top + 5 }));
      const items = [...document.querySelectorAll('.files-menu .files-menu-item')];
      const texts = items.map((i) => i.textContent);
      const item = items.find((i) => i.dataset.action === a);
      if (!item) throw new Error(`no ${a} in ${texts}`);
      item.click();
      return texts;
    }, [view, side, name, action]),
    tasks: () => page.evaluate((v) => [...document.querySelectorAll(`${v} .files-task`)].map((c) => ({
      id: c.dataset.task,
      name: c.querySelector('.files-task-name').textContent,
      direction: c.dataset.direction,
      status: c.dataset.status,
      statusText: c.querySelector('.files-task-status').textContent,
      error: c.querySelector('.files-task-status').title,
      done: Number(c.dataset.done),
      total: Number(c.dataset.total),
      buttons: [...c.querySelectorAll('button')].map((b) => b.textContent + (b.disabled ? ' (disabled)' : '')),
    })), view),
    press: (taskId, action) => page.evaluate(([v, id, a]) => {
      const b = document.querySelector(`${v} .files-task[data-task="${id}"] button[data-action="${a}"]`);
      if (!b) throw new Error(`no ${a} button on ${id}`);
      b.click();
    }, [view, taskId, action]),
    // Waits until `count` tasks exist and none is unfinished; answers them.
    settled: (count, ms = 180000) => waitFor(`${count} tasks finished`, async () => {
      const list = await fm.tasks();
      return list.length >= count && list.every((t) => ['done', 'error', 'canceled'].includes(t.status)) ? list : null;
    }, ms, 100),
    // Hides every finished task and waits until the panel shows none.
    // (A copy can still be closing its file when its result is already visible elsewhere, e.g.
    // on the clipboard: wait for every task to finish first.)
    hideAll: async () => {
      const list = await waitFor('every task finished', async () => {
        const all = await fm.tasks();
        return all.every((t) => ['done', 'error', 'canceled'].includes(t.status)) ? all : null;
      }, 30000, 50);
      for (const t of list) await fm.press(t.id, 'hide');
      await waitFor('no task cards', async () => (await fm.tasks()).length === 0, 10000, 50);
    },
  };
  return fm;
}

module.exports = { fileManager, writeTree, fingerprint };
