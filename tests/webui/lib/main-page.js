'use strict';
// The main page as the desktop shows it, without the desktop: assembled, its pictures put in
// the way the host does, served on loopback, with a stub host that answers the page's calls
// from the test and pushes state the way the host's state push does.
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { servePages } = require('../../e2e/lib/page-server.js');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const PICTURES = path.join(ROOT, 'webui', 'pictures');

// Stand-in pictures for placeholders that have no drawing in webui/pictures yet, so the
// screenshots show where each picture goes.
const STROKE = (d, colour) => `<path d="${d}" fill="none" stroke="${colour}" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>`;
const GLYPHS = {
  MENU_ICON: 'M5 7h14M5 12h14M5 17h14',
  MINIMIZE_ICON: 'M6 17h12',
  WINDOW_ICON: 'M6 6h12v12H6z',
  FULL_ICON: 'M5 9V5h4M15 5h4v4M19 15v4h-4M9 19H5v-4',
  CLOSE_ICON: 'M6 6l12 12M18 6L6 18',
  ICON_HOME: 'M4 11l8-7 8 7M6 10v9h12v-9',
  ICON_RECORD: 'M4 7h11v10H4zM15 10l5-3v10l-5-3',
  ICON_BOOK: 'M6 4h11a1 1 0 0 1 1 1v15H7a2 2 0 0 1-2-2V5a1 1 0 0 1 1-1zM5 18a2 2 0 0 1 2-2h11',
};
const DOTS = { ICON_IDLE: '#22a35a', ICON_CONNECTING: '#f0a020', ICON_RECONNECTING: '#f0a020', ICON_DISCONNECTED: '#9aa3b1', ICON_ADM_CONNECT: '#2f6bff' };

function standIn(name) {
  const svg = (body) => `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">${body}</svg>`;
  if (name === 'BG_IMG') return svg('');
  if (DOTS[name]) return svg(`<circle cx="12" cy="12" r="7" fill="${DOTS[name]}"/>`);
  const base = name.replace(/_(LIGHT|DARK)$/, '');
  const colour = name.endsWith('_DARK') ? '#d5dbe5' : '#3b4656';
  return svg(STROKE(GLYPHS[base] || 'M5 5h14v14H5z', colour));
}

function pictureURL(name) {
  for (const ext of ['svg', 'png', 'gif']) {
    const file = path.join(PICTURES, `${name.toLowerCase()}.${ext}`);
    if (fs.existsSync(file)) {
      const mime = ext === 'svg' ? 'image/svg+xml' : `image/${ext}`;
      return `data:${mime};base64,${fs.readFileSync(file).toString('base64')}`;
    }
  }
  return `data:image/svg+xml;base64,${Buffer.from(standIn(name)).toString('base64')}`;
}

// Assembles webui/main into `dir`/index.html with every placeholder replaced (BG_GIF and
// BG_MP4 by the empty text); returns the placeholder names found.
function buildPage(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const raw = path.join(dir, 'raw.html');
  execFileSync(path.join(ROOT, 'webui', 'assemble'), ['main', raw], { stdio: 'inherit' });
  const text = fs.readFileSync(raw, 'utf8');
  const names = [...new Set([...text.matchAll(/\{\{([A-Z0-9_]+)\}\}/g)].map((m) => m[1]))];
  const html = text.replace(/\{\{([A-Z0-9_]+)\}\}/g, (_, n) => (n === 'BG_GIF' || n === 'BG_MP4' ? '' : pictureURL(n)));
  fs.writeFileSync(path.join(dir, 'index.html'), html);
  return { names, raw: text };
}

// The host's state push, as a script with the state as an object literal.
function pushScript(state) {
  return `(function (s) {
    try {
      if (typeof window.updateState !== 'function') {
        window.__pendingState = s;
        window.updateState = function (x) { window.__pendingState = x; };
      }
      window.updateState(s);
    } catch (e) { console.error(e); }
  })(${JSON.stringify(state)});`;
}

// The stub host: every bound name calls back into the test (`answer(name, args)` gives the
// result); `withGoapi` decides whether window.goapi is made like the desktop's shim does.
function hostScript(bindings, withGoapi) {
  return `(function () {
    const bindings = ${JSON.stringify(bindings)};
    for (const [name] of bindings) {
      window[name] = (...args) => window.__velkorHostCall(name, args);
    }
    if (${withGoapi}) {
      const table = {};
      for (const [name, key] of bindings) if (key) table[key] = typeof window[name] === 'function' ? window[name] : null;
      window.goapi = table;
    }
  })();`;
}

async function loadBindings() {
  const mod = await import(path.join(ROOT, 'webui', 'main', 'core', 'bindings.js'));
  return mod.BINDINGS;
}

// A served page plus the record of host calls. `answers` maps a binding name to a function of
// its arguments (default: no result); `omit` lists global names the stub host leaves out.
async function openMainPage(browser, dir, { initialState, withGoapi = true, answers = {}, colorScheme = 'light', viewport, omit = [] } = {}) {
  const server = await servePages(dir);
  const bindings = (await loadBindings()).filter(([name]) => !omit.includes(name));
  const page = await browser.context.newPage();
  await page.setViewportSize(viewport || { width: 1200, height: 760 });
  await page.emulateMedia({ colorScheme });
  const calls = [];
  await page.exposeBinding('__velkorHostCall', (_src, name, args) => {
    calls.push({ name, args });
    const fn = answers[name];
    return fn ? fn(...args) : undefined;
  });
  await page.addInitScript(hostScript(bindings, withGoapi));
  if (initialState) await page.addInitScript(pushScript(initialState));
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(server.url + '/index.html');
  return {
    page,
    url: server.url + '/index.html',
    calls,
    answers,
    errors,
    callsOf: (name) => calls.filter((c) => c.name === name).map((c) => c.args),
    push: (state) => page.evaluate(pushScript(state)),
    close: async () => {
      await page.close().catch(() => {});
      await server.close();
    },
  };
}

module.exports = { buildPage, openMainPage, pushScript, ROOT };
