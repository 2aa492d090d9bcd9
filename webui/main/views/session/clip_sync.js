// Clipboard synchronisation of one session: the local clipboard polled every 800 ms through
// the host, changes sent on the control channel, the agent's changes written here, echoes
// suppressed. File lists need the file channel's transfer engine, which this build does not
// have: they are logged and skipped.
import { createClipState, localChange, sent, remoteChange, received, TICK_MS } from '../../core/session/clipboard.js';

function parseAnswer(v) {
  if (v && typeof v === 'object') return v;
  try {
    return JSON.parse(String(v));
  } catch {
    return null;
  }
}

export function createClipSync(s, { host, send, log, syncId }) {
  const st = createClipState(s.sid);

  async function tick() {
    if (!s.opts.clipboard || st.busy) return;
    st.busy = true;
    try {
      if (!host.has('Clipboard_get')) return;
      const reading = parseAnswer(await host.invoke('Clipboard_get'));
      const change = localChange(st, reading, Date.now());
      if (!change) return;
      if (change.kind === 'files') {
        log('clipboard files skipped sid=' + s.sid + ': no file transfer');
        return;
      }
      if (send({ t: 'clip', sid: s.sid, src: syncId, kind: 'text', text: change.text })) sent(st, change.hash, Date.now());
    } catch (e) {
      log('clipboard read err: ' + ((e && e.message) || e));
    } finally {
      st.busy = false;
    }
  }

  async function write(text) {
    if (host.has('Clipboard_set')) {
      const a = parseAnswer(await host.invoke('Clipboard_set', JSON.stringify({ kind: 'text', text })));
      if (a && a.error) throw new Error(String(a.error));
      return;
    }
    await navigator.clipboard.writeText(text);
  }

  return {
    state: st,
    running: () => !!st.timer,
    start() {
      if (!s.opts.clipboard || st.timer || s.closed) return;
      st.timer = setInterval(tick, TICK_MS);
      tick();
    },
    stop() {
      if (st.timer) clearInterval(st.timer);
      st.timer = null;
    },
    async onMessage(msg) {
      if (msg.src === syncId || !s.opts.clipboard) return;
      this.start();
      const change = remoteChange(st, msg, syncId, Date.now());
      if (!change) return;
      if (change.kind === 'files') {
        log('clipboard files from agent skipped sid=' + s.sid + ': no file transfer');
        return;
      }
      try {
        await write(change.text);
        received(st, change.hash, Date.now());
      } catch (e) {
        log('clipboard write err: ' + ((e && e.message) || e));
      }
    },
  };
}
