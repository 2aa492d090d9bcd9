'use strict';
// The desktop application under test: `velkor -gui` with a private home against the test's
// broker, its page engine reachable over DevTools on a loopback port (tests only), attached
// with playwright-core. Also the X screen as a picture (FFmpeg x11grab).
const fs = require('fs');
const os = require('os');
const path = require('path');
const net = require('net');
const { execFile } = require('child_process');
const { chromium } = require('playwright-core');
const { spawnTracked, stopChild, waitFor, log } = require('./harness');
const { processTree } = require('./agent');

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
    s.on('error', reject);
  });
}

// The engine is Chrome 102: playwright's visibility checks need Element.checkVisibility.
const CHECK_VISIBILITY_POLYFILL = `if (!Element.prototype.checkVisibility) {
  Element.prototype.checkVisibility = function () {
    const s = getComputedStyle(this);
    return s.display !== 'none' && s.visibility !== 'hidden' && this.getClientRects().length > 0;
  };
}`;

class DesktopProcess {
  // `home` may be given to keep the configuration across runs.
  static async start(binary, brokerUrl, { name = 'desk', home, env = {}, args = ['-gui'], devtools = true } = {}) {
    const d = new DesktopProcess();
    d.home = home || fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-desk-'));
    d.ownHome = !home;
    d.runtimeDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-run-'));
    fs.chmodSync(d.runtimeDir, 0o700);
    d.port = await freePort();
    d.lines = [];
    d.lineTimes = [];
    d.startedAt = Date.now();
    d.proc = spawnTracked('velkor-gui', binary, [...args, '-name', name, '-broker', brokerUrl], {
      env: {
        HOME: d.home,
        XDG_CONFIG_HOME: path.join(d.home, 'config'),
        XDG_DATA_HOME: path.join(d.home, 'data'),
        XDG_RUNTIME_DIR: d.runtimeDir,
        ...(devtools ? { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${d.port}` } : {}),
        QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
        VELKOR_ICE_LOCAL_ADDR: '127.0.0.1',
        ...env,
      },
      onLine: (stream, line) => {
        d.lines.push(line);
        d.lineTimes.push(Date.now() - d.startedAt);
        if (!/^\s*(frame|size)=/.test(line)) log(`velkor-gui${stream === 'stderr' ? '!' : ''}: ${line}`);
      },
    });
    d.pid = d.proc.pid;
    return d;
  }

  get configPath() { return path.join(this.home, 'config', 'velkor-agent', 'config.json'); }
  config() {
    try { return JSON.parse(fs.readFileSync(this.configPath, 'utf8')); } catch { return {}; }
  }

  // Attaches over DevTools and answers the main page (the one loaded from a file).
  async attach(timeoutMs = 30000) {
    const { browser, page } = await attachDevTools(this.port, timeoutMs);
    this.browser = browser;
    this.page = page;
    return page;
  }

  children() { return processTree(this.pid); }

  async stop() {
    if (this.browser) { try { await this.browser.close(); } catch { } }
    await stopChild(this.proc, 5000);
    fs.rmSync(this.runtimeDir, { recursive: true, force: true });
    if (this.ownHome) fs.rmSync(this.home, { recursive: true, force: true });
  }
}

// Attaches playwright to a desktop application's page engine on DevTools port `port` and
// answers { browser, page } with its main page (the one loaded from a file).
async function attachDevTools(port, timeoutMs = 30000) {
  const url = `http://127.0.0.1:${port}`;
  await waitFor('DevTools endpoint', async () => {
    try { return (await fetch(`${url}/json/version`)).ok; } catch { return false; }
  }, timeoutMs, 100);
  const browser = await chromium.connectOverCDP(url, { noDefaults: true });
  const page = await waitFor('main page', () => {
    for (const c of browser.contexts()) {
      for (const p of c.pages()) if (p.url().startsWith('file://')) return p;
    }
    return null;
  }, timeoutMs, 100);
  await page.evaluate(CHECK_VISIBILITY_POLYFILL);
  return { browser, page };
}

// The engine is Chrome 102: Playwright's own clicks and fills need APIs it lacks, so tests click
// and type through the DOM, as the page's handlers see it.
const dom = {
  click: (page, sel) => page.evaluate((s) => document.querySelector(s).click(), sel),
  fill: (page, sel, value) => page.evaluate(([s, v]) => {
    const e = document.querySelector(s);
    e.value = v;
    e.dispatchEvent(new Event('input', { bubbles: true }));
    e.dispatchEvent(new Event('change', { bubbles: true }));
  }, [sel, value]),
  text: (page, sel) => page.evaluate((s) => { const e = document.querySelector(s); return e ? e.textContent : null; }, sel),
};

// The whole X screen as a PNG file.
function screenshotScreen(file, size = '1920x1080') {
  return new Promise((resolve) => {
    execFile('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'x11grab', '-video_size', size, '-i', process.env.DISPLAY || ':0',
      '-frames:v', '1', file], (err) => {
      if (err) log(`screenshot ${file}: ${err.message}`);
      resolve(!err);
    });
  });
}

module.exports = { DesktopProcess, attachDevTools, dom, screenshotScreen, freePort, CHECK_VISIBILITY_POLYFILL };
