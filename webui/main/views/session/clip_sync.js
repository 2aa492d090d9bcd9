// Clipboard synchronisation of one session: the local clipboard polled every 800 ms through
// the host, changes sent on the control channel, the agent's changes written here, echoes
// suppressed. File lists are copied over the session's "file" channel by the file manager's
// transfer engine (app.files), and the other side's clipboard gets the copies' paths.
import { app } from '../../app.js';
import { createClipState, localChange, sent, remoteChange, received, clipHash, TICK_MS } from '../../core/session/clipboard.js';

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
        const paths = await copyFiles('toAgent', change.files);
        if (paths.length && send({ t: 'clip', sid: s.sid, src: syncId, kind: 'files', files: paths })) sent(st, clipHash('files', paths), Date.now());
        return;
      }
      if (send({ t: 'clip', sid: s.sid, src: syncId, kind: 'text', text: change.text })) sent(st, change.hash, Date.now());
    } catch (e) {
      log('clipboard read err: ' + ((e && e.message) || e));
    } finally {
      st.busy = false;
    }
  }

  // Copies the files of a clipboard change to the other side; the paths that arrived there.
  async function copyFiles(way, paths) {
    const files = app.files;
    if (!files) return [];
    files.register(s.sid, s, s.peer);
    const out = await files.clip[way](s.sid, paths);
    log('clipboard files ' + way + ' sid=' + s.sid + ': ' + out.length + ' of ' + paths.length);
    return out;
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
      try {
        if (change.kind === 'files') {
          const local = await copyFiles('toLocal', change.files);
          if (!local.length) return;
          // Marked before writing: a local reading between the write and its answer is our own.
          received(st, clipHash('files', local), Date.now());
          const a = parseAnswer(await host.invoke('Clipboard_set', JSON.stringify({ kind: 'files', files: local })));
          if (a && a.error) throw new Error(String(a.error));
          return;
        }
        received(st, change.hash, Date.now());
        await write(change.text);
      } catch (e) {
        log('clipboard write err: ' + ((e && e.message) || e));
      }
    },
  };
}
