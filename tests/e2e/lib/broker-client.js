'use strict';
// The viewer's broker calls, for end-to-end tests against the real broker server: register as a
// viewer, create a session, wait for acceptance, TURN credentials, post and poll signals.
// Payloads are posted as JSON text inside the JSON body, keys in alphabetical order.
function sortKeys(v) {
  if (Array.isArray(v)) return v.map(sortKeys);
  if (v && typeof v === 'object') return Object.fromEntries(Object.keys(v).sort().map((k) => [k, sortKeys(v[k])]));
  return v;
}

class BrokerViewer {
  constructor(baseUrl) {
    this.base = baseUrl.replace(/\/+$/, '');
    this.viewerId = '';
    this.secret = '';
    this.sessionId = '';
  }

  async call(method, path, { body, headers = {} } = {}) {
    const res = await fetch(this.base + path, {
      method, headers: { ...(body !== undefined ? { 'content-type': 'application/json' } : {}), ...headers },
      body: body === undefined ? undefined : (typeof body === 'string' ? body : JSON.stringify(body)),
    });
    const text = await res.text();
    if (res.status !== 200) throw new Error(`${method} ${path} failed: ${res.status} ${text.trim()}`);
    return text ? JSON.parse(text) : {};
  }

  async register(displayName, machineId) {
    const r = await this.call('POST', '/api/v1/client/register', { body: { role: 'viewer', display_name: displayName, machine_id: machineId } });
    this.viewerId = r.client.id;
    this.secret = (r.client_secret || '').trim();
    return r;
  }

  async createSession(agentId) {
    const r = await this.call('POST', '/api/v1/sessions', { body: { agent_id: agentId, viewer_id: this.viewerId } });
    this.sessionId = r.session.id;
    return this.sessionId;
  }

  async waitAccepted(timeoutMs = 30000) {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      try {
        const r = await this.call('GET', `/api/v1/sessions/${this.sessionId}`);
        const st = String((r.session && r.session.status) || '').toLowerCase();
        if (st === 'accepted') return;
        if (st === 'rejected') throw new Error('session rejected');
      } catch (e) {
        if (/rejected/.test(e.message)) throw e;
      }
      await new Promise((res) => setTimeout(res, 300));
    }
    throw new Error('session not accepted in time');
  }

  turn() {
    return this.call('GET', '/api/v1/turn', { headers: { 'X-Client-ID': this.viewerId, 'X-Client-Secret': this.secret } });
  }

  async postSignal(type, payloadText) {
    const payload = JSON.stringify(sortKeys(payloadText ? JSON.parse(payloadText) : {}));
    await this.call('POST', `/api/v1/sessions/${this.sessionId}/signals`, {
      body: { payload, type }, headers: { 'X-Viewer-ID': this.viewerId },
    });
  }

  async getSignals(after, waitMs = 0) {
    const w = Math.max(0, Math.min(15000, waitMs));
    const r = await this.call('GET', `/api/v1/sessions/${this.sessionId}/signals?after=${after}&limit=50&wait_ms=${w}`, {
      headers: { 'X-Viewer-ID': this.viewerId },
    });
    return r.signals || [];
  }

  async finish(reason, agentId, agentSecret) {
    await this.call('POST', `/api/v1/sessions/${this.sessionId}/finish`, {
      body: { reason }, headers: { 'X-Client-ID': agentId, 'X-Client-Secret': agentSecret },
    });
  }

  // The viewer page's transport backend for this session.
  get backend() {
    return { post: (type, payloadText) => this.postSignal(type, payloadText), poll: (after) => this.getSignals(after, 0) };
  }
}

module.exports = { BrokerViewer, sortKeys };
