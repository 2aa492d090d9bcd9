// Signalling of the page's peer: the host's bridge functions where it has them, otherwise
// the same requests straight to the broker with the viewer's ID and secret of the start info.
// Every function rejects with an Error whose text says what failed.
const trimBase = (url) => String(url || '').replace(/\/+$/, '');

function parse(text, what) {
  if (text && typeof text === 'object') return text;
  try {
    return JSON.parse(String(text));
  } catch (e) {
    throw new Error(what + ': ' + e.message);
  }
}

async function brokerCall(fetchFn, url, { method = 'GET', headers = {}, body } = {}) {
  const init = { method, headers: { ...headers }, cache: 'no-store' };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const res = await fetchFn(url, init);
  const text = await res.text();
  return { status: res.status, text };
}

// The broker's own requests. The broker checks the viewer's secret on every signal request,
// so it goes along with the viewer's ID.
export function directBroker(fetchFn, { brokerURL, viewerID, viewerSecret }) {
  const base = trimBase(brokerURL);
  const viewer = { 'X-Viewer-ID': viewerID, 'X-Client-Secret': viewerSecret };
  const sessionPath = (sid) => base + '/api/v1/sessions/' + encodeURIComponent(sid);
  return {
    async turn() {
      const r = await brokerCall(fetchFn, base + '/api/v1/turn', { headers: { 'X-Client-ID': viewerID, 'X-Client-Secret': viewerSecret } });
      if (r.status !== 200) throw new Error('turn failed: ' + r.status + ' ' + r.text.trim());
      return parse(r.text, 'turn');
    },
    async post(sid, type, payloadText) {
      const r = await brokerCall(fetchFn, sessionPath(sid) + '/signals', { method: 'POST', headers: viewer, body: { payload: payloadText, type } });
      if (r.status !== 200) throw new Error('post signal failed: ' + r.status + ' ' + r.text);
    },
    async poll(sid, after, waitMs) {
      const q = '?after=' + after + '&limit=50&wait_ms=' + waitMs;
      const r = await brokerCall(fetchFn, sessionPath(sid) + '/signals' + q, { headers: viewer });
      if (r.status !== 200) throw new Error('get signals failed: ' + r.status + ' ' + r.text);
      const list = parse(r.text, 'signals').signals;
      return Array.isArray(list) ? list : [];
    },
  };
}

// The session record as the broker has it now: { ok, record } | { status } | { failed }.
export async function fetchSession(fetchFn, brokerURL, sid) {
  try {
    const r = await brokerCall(fetchFn, trimBase(brokerURL) + '/api/v1/sessions/' + encodeURIComponent(sid));
    if (r.status === 200) return { ok: true, record: parse(r.text, 'session') };
    return { status: r.status, failed: true };
  } catch {
    return { failed: true };
  }
}

const DIRECT_POLL_WAIT_MS = 15000;

// `host`: the page's host module; `info`: { brokerURL, viewerID, viewerSecret } (may be empty).
export function createSignalling(host, sid, info, fetchFn) {
  const direct = info && info.brokerURL ? directBroker(fetchFn, info) : null;
  const need = (name) => {
    if (!direct) throw new Error(name + ' missing and no broker info');
  };
  return {
    async turn() {
      if (host.has('Webrtc_turn')) {
        const t = parse(await host.invoke('Webrtc_turn'), 'turn');
        if (!t || typeof t !== 'object') throw new Error('turn: no answer');
        if (t.error) throw new Error(String(t.error));
        return t;
      }
      need('Webrtc_turn');
      return direct.turn();
    },
    async post(type, payload) {
      const text = JSON.stringify(payload ?? {});
      if (host.has('Webrtc_post_signal')) {
        const err = await host.invoke('Webrtc_post_signal', sid, type, text);
        if (err) throw new Error(String(err));
        return;
      }
      need('Webrtc_post_signal');
      await direct.post(sid, type, text);
    },
    async poll(after) {
      if (host.has('Webrtc_get_signals')) {
        const list = parse(await host.invoke('Webrtc_get_signals', sid, after, 0), 'signals');
        return Array.isArray(list) ? list : [];
      }
      need('Webrtc_get_signals');
      return direct.poll(sid, after, DIRECT_POLL_WAIT_MS);
    },
  };
}
