'use strict';
// A private coturn for one test, started by the project's launcher (brokerd/run-coturn.sh, the
// one scripts/run uses): loopback only, REST shared-secret credentials (username "expiry:id",
// password Base64(HMAC-SHA1(secret, username))), the secret in its configuration file.
const crypto = require('crypto');
const dgram = require('dgram');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnTracked, stopChild, waitFor, log } = require('./harness');

// One STUN binding request; resolves true when the server answers.
function stunPing(port, host = '127.0.0.1', timeoutMs = 300) {
  return new Promise((resolve) => {
    const sock = dgram.createSocket('udp4');
    const msg = Buffer.alloc(20);
    msg.writeUInt16BE(0x0001, 0);
    msg.writeUInt16BE(0, 2);
    msg.writeUInt32BE(0x2112a442, 4);
    crypto.randomBytes(12).copy(msg, 8);
    const done = (v) => { clearTimeout(timer); try { sock.close(); } catch { } resolve(v); };
    const timer = setTimeout(() => done(false), timeoutMs);
    sock.on('message', (m) => done(m.length >= 20 && m.readUInt16BE(0) === 0x0101));
    sock.on('error', () => done(false));
    sock.send(msg, port, host);
  });
}

function restCredentials(secret, id, ttlSeconds = 3600) {
  const username = `${Math.floor(Date.now() / 1000) + ttlSeconds}:${id}`;
  const credential = crypto.createHmac('sha1', secret).update(username).digest('base64');
  return { username, credential };
}

const LAUNCHER = path.join(__dirname, '..', '..', '..', 'brokerd', 'run-coturn.sh');

async function startCoturn({ port = 3478, secret = crypto.randomBytes(16).toString('hex'), realm = 'velkor.test' } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-turn-'));
  const secretFile = path.join(dir, 'turn-secret');
  fs.writeFileSync(secretFile, secret, { mode: 0o600 });
  const minPort = 49152 + Math.floor(Math.random() * 8000);
  const proc = spawnTracked('turnserver', LAUNCHER, [
    '--dir', path.join(dir, 'turn'), '--secret-file', secretFile, '--listen', '127.0.0.1', '--port', String(port),
    '--min-port', String(minPort), '--max-port', String(minPort + 200), '--realm', realm,
  ], { onLine: (stream, line) => { if (/^run-coturn:/.test(line)) log(line); } });
  await waitFor('coturn to answer STUN', () => stunPing(port), 10000, 100);
  log(`coturn listening on 127.0.0.1:${port}`);
  const logFile = path.join(dir, 'turn', 'turnserver.log');
  return {
    port,
    secret,
    pid: proc.pid,
    dir,
    stunUrl: `stun:127.0.0.1:${port}`,
    turnUrl: `turn:127.0.0.1:${port}?transport=udp`,
    logFile,
    credentials: (id, ttl) => restCredentials(secret, id, ttl),
    stop: async () => { await stopChild(proc); fs.rmSync(dir, { recursive: true, force: true }); },
  };
}

module.exports = { startCoturn, restCredentials, stunPing };
