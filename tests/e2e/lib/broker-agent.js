'use strict';
// The agent's broker calls, for tests of the harness before (or instead of) the real agent:
// register as an agent, wait for a pending session, accept it, and bridge its signal mailbox
// to a peer such as the layer's probe (agent signals are posted with client credentials,
// viewer signals are read with the cursor and handed on).
const { sortKeys } = require('./broker-client');
const { log, sleep } = require('./harness');

class BrokerAgent {
  constructor(baseUrl) {
    this.base = baseUrl.replace(/\/+$/, '');
    this.id = '';
    this.secret = '';
  }

  async call(method, path, { body, creds = true } = {}) {
    const headers = {};
    if (body !== undefined) headers['content-type'] = 'application/json';
    if (creds) { headers['X-Client-ID'] = this.id; headers['X-Client-Secret'] = this.secret; }
    const res = await fetch(this.base + path, { method, headers, body: body === undefined ? undefined : (typeof body === 'string' ? body : JSON.stringify(body)) });
    const text = await res.text();
    if (res.status !== 200) throw new Error(`${method} ${path} failed: ${res.status} ${text.trim()}`);
    return text ? JSON.parse(text) : {};
  }

  async register(displayName, machineId) {
    const r = await this.call('POST', '/api/v1/client/register', { body: { role: 'agent', display_name: displayName, machine_id: machineId }, creds: false });
    this.id = r.client.id;
    this.secret = (r.client_secret || '').trim();
    return r;
  }

  async waitPending(timeoutMs = 30000) {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      const r = await this.call('GET', `/api/v1/sessions?agent_id=${this.id}&status=pending&limit=10`);
      if (r.sessions && r.sessions.length) return r.sessions[0].id;
      await sleep(200);
    }
    throw new Error('no pending session');
  }

  accept(sid) { return this.call('POST', `/api/v1/sessions/${sid}/accept`, { body: '{}' }); }
  turn() { return this.call('GET', '/api/v1/turn'); }

  postSignal(sid, type, payloadText) {
    const payload = JSON.stringify(sortKeys(payloadText ? JSON.parse(payloadText) : {}));
    return this.call('POST', `/api/v1/sessions/${sid}/signals`, { body: { type, payload } });
  }

  async getSignals(sid, after) {
    const r = await this.call('GET', `/api/v1/sessions/${sid}/signals?after=${after}&limit=50`);
    return r.signals || [];
  }

  // Polls the session's mailbox without pause and hands each viewer signal to `onSignal(type,
  // payloadText)`; ends (resolving with the error) when a poll fails, e.g. once the session is finished.
  async pump(sid, onSignal, shouldStop = () => false) {
    let after = 0;
    while (!shouldStop()) {
      let signals;
      try {
        signals = await this.getSignals(sid, after);
      } catch (e) {
        return e;
      }
      for (const s of signals) {
        if (s.id > after) after = s.id;
        if (String(s.sender_role).toLowerCase() === 'agent') continue;
        onSignal(s.type, s.payload);
      }
      if (!signals.length) await sleep(20);
    }
    return null;
  }
}

// Bridges a probe (lib/probe.js) to an accepted session: probe signals go to the broker as the
// agent's, viewer signals go to the probe.
function bridgeProbe(agent, sid, probe) {
  let stopped = false;
  // One post at a time, in the probe's order: two requests in flight may reach the broker in
  // either order, and a viewer must see the answer before the candidates that follow it.
  let posting = Promise.resolve();
  probe.onSignal = (type, payloadText) => {
    posting = posting.then(() => agent.postSignal(sid, type, payloadText))
      .catch((e) => log(`agent post ${type}: ${e.message}`));
  };
  const done = agent.pump(sid, (type, payloadText) => probe.sendSignal(type, payloadText), () => stopped);
  return { done, stop: () => { stopped = true; } };
}

module.exports = { BrokerAgent, bridgeProbe };
