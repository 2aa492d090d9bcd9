'use strict';
// Drives tests/webrtc's webrtc_peer_probe (the WebRTC layer as an answering peer) and pairs it
// with a Mailbox, so the viewer page talks to it exactly as it would through the broker.
const readline = require('readline');
const { spawn } = require('child_process');
const { log, waitFor } = require('./harness');
const { Mailbox } = require('./mailbox');

function startProbe(probePath, { stun, turn, user, pass, env = {} }) {
  const args = [];
  if (stun) args.push('--stun', stun);
  if (turn) args.push('--turn', turn, '--user', user, '--pass', pass);
  const child = spawn(probePath, args, { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  const mailbox = new Mailbox();
  const events = [];
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  readline.createInterface({ input: child.stderr }).on('line', (l) => log(`probe: ${l}`));
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    let m;
    try { m = JSON.parse(line); } catch { log(`probe (not json): ${line}`); return; }
    if (m.signal) {
      mailbox.post('agent', m.signal.type, m.signal.payload);
    } else if (m.event) {
      m.at = Date.now();
      events.push(m);
      if (m.event !== 'dc_message' && m.event !== 'dc_buffered') log(`probe event: ${JSON.stringify(m).slice(0, 300)}`);
    }
  });
  const write = (obj) => child.stdin.write(JSON.stringify(obj) + '\n');
  return {
    child,
    mailbox,
    events,
    exited,
    // The viewer page's transport backend.
    backend: {
      post: (type, payloadText) => { mailbox.post('viewer', type, payloadText); write({ type, payload: payloadText }); },
      poll: (after) => mailbox.list(after),
    },
    command: (cmd) => write({ cmd }),
    find: (pred) => events.find(pred),
    waitEvent: (what, pred, timeoutMs = 30000) => waitFor(what, () => events.find(pred), timeoutMs),
    kill: () => { try { child.kill('SIGKILL'); } catch { } },
  };
}

module.exports = { startProbe };
