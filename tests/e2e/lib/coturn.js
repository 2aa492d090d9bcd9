'use strict';
// A private coturn for one test: loopback only, REST shared-secret credentials
// (username "expiry:id", password Base64(HMAC-SHA1(secret, username))), no configuration file.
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

async function startCoturn({ port = 3478, secret = crypto.randomBytes(16).toString('hex'), realm = 'velkor.test' } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-turn-'));
  const minPort = 49152 + Math.floor(Math.random() * 8000);
  const args = [
    '-n', '--listening-ip=127.0.0.1', '--relay-ip=127.0.0.1', `--listening-port=${port}`,
    `--min-port=${minPort}`, `--max-port=${minPort + 200}`, '--fingerprint', '--use-auth-secret',
    `--static-auth-secret=${secret}`, `--realm=${realm}`, '--allow-loopback-peers', '--no-multicast-peers',
    '--no-tls', '--no-dtls', '--no-cli', '--no-software-attribute', '--simple-log',
    `--pidfile=${path.join(dir, 'turn.pid')}`, `--log-file=${path.join(dir, 'turn.log')}`,
  ];
  const proc = spawnTracked('turnserver', 'turnserver', args, { onLine: () => { } });
  await waitFor('coturn to answer STUN', () => stunPing(port), 10000, 100);
  log(`coturn listening on 127.0.0.1:${port}`);
  return {
    port,
    secret,
    stunUrl: `stun:127.0.0.1:${port}`,
    turnUrl: `turn:127.0.0.1:${port}?transport=udp`,
    logFile: path.join(dir, 'turn.log'),
    credentials: (id, ttl) => restCredentials(secret, id, ttl),
    stop: async () => { await stopChild(proc); fs.rmSync(dir, { recursive: true, force: true }); },
  };
}

module.exports = { startCoturn, restCredentials, stunPing };
