'use strict';
// A private velkor-broker for one test: loopback port, data folder of its own, TURN REST
// credentials for the test's coturn.
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { spawnTracked, stopChild, waitFor, log } = require('./harness');

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => { const { port } = srv.address(); srv.close(() => resolve(port)); });
  });
}

async function startBroker({ binary = process.env.VELKOR_BROKER_BIN, turnUrls = [], turnSecret = '', extraArgs = [] } = {}) {
  if (!binary) throw new Error('startBroker: no broker executable (pass --broker or set VELKOR_BROKER_BIN)');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-broker-'));
  const port = await freePort();
  const args = ['--listen', `127.0.0.1:${port}`, '--data', path.join(dir, 'data'), '--access-log', path.join(dir, 'access.log')];
  if (turnSecret) {
    const f = path.join(dir, 'turn-secret');
    fs.writeFileSync(f, turnSecret, { mode: 0o600 });
    args.push('--turn-secret-file', f);
  }
  for (const u of turnUrls) args.push('--turn-url', u);
  args.push(...extraArgs);
  const proc = spawnTracked('broker', binary, args);
  const baseUrl = `http://127.0.0.1:${port}`;
  await waitFor('broker /healthz', async () => {
    try { return (await fetch(`${baseUrl}/healthz`)).status === 200; } catch { return false; }
  }, 20000, 100);
  log(`broker listening on ${baseUrl}`);
  return { baseUrl, port, dir, stop: async () => { await stopChild(proc, 5000); fs.rmSync(dir, { recursive: true, force: true }); } };
}

module.exports = { startBroker };
