'use strict';
// Serves tests/e2e/pages on a loopback port (a page needs an http origin for WebRTC and fetch).
const fs = require('fs');
const http = require('http');
const path = require('path');

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css' };

async function servePages(root = path.join(__dirname, '..', 'pages')) {
  const base = fs.realpathSync(root);
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.resolve(base, '.' + rel);
    if (!file.startsWith(base + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream', 'cache-control': 'no-store' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  // Chromium keeps idle connections open; close them so the server stops at once.
  return { url, close: () => new Promise((r) => { server.close(r); server.closeAllConnections(); }) };
}

module.exports = { servePages };
